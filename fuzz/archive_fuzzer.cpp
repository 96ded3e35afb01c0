// A repository archive as a hostile archive host might send it, arriving in pieces. Only wanted
// notes are delivered, each once, each with content whose blob id is the listed one; every sink
// that was opened ends kept or abandoned, once; a reading that stopped early still has a reason.
//
// The first input byte chooses the piece size; the rest is the archive (gzip'd tar or plain tar).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "common/digest.h"
#include "fuzz_check.h"
#include "remote/archive_reader.h"

namespace {

using vesk::fuzz::check;

constexpr std::size_t kPieceSizes[] = {1, 3, 512, 4096, 65536};

// The notes the seeds hold, with the contents the listing names them by.
const vesk::WantedNotes& wantedNotes() {
  static const vesk::WantedNotes wanted = [] {
    vesk::WantedNotes notes;
    for (const auto& [name, content] : std::map<std::string, std::string>{
             {"a.md", "alpha\n"}, {"sub/b.md", "beta\n"}, {"empty.md", ""}, {"x.md", "x\n"}}) {
      std::string id;
      check(vesk::blobId(content, id).ok, "the blob id of a wanted note");
      notes[name] = id;
    }
    return notes;
  }();
  return wanted;
}

struct SinkLog {
  std::size_t opened = 0;
  std::size_t ended = 0;
  std::map<std::string, std::string> kept;
};

class MemorySink : public vesk::NoteSink {
 public:
  MemorySink(SinkLog& log, std::string name) : log_(log), name_(std::move(name)) {}
  vesk::Outcome write(std::string_view bytes) override {
    check(!ended_, "nothing is written after the end");
    content_.append(bytes);
    return vesk::Outcome::success();
  }
  vesk::Outcome finish() override {
    end();
    check(!log_.kept.contains(name_), "a note is kept once");
    log_.kept[name_] = content_;
    return vesk::Outcome::success();
  }
  void abandon() override { end(); }

 private:
  void end() {
    check(!ended_, "a sink ends once");
    ended_ = true;
    ++log_.ended;
  }

  SinkLog& log_;
  std::string name_;
  std::string content_;
  bool ended_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t pieceSize = kPieceSizes[data[0] % std::size(kPieceSizes)];
  const std::string_view archiveBytes = vesk::fuzz::textOf(data + 1, size - 1);
  const vesk::WantedNotes& wanted = wantedNotes();

  std::size_t pulled = 0;
  bool ended = false;
  SinkLog log;
  const vesk::ArchiveReading reading = vesk::readNotesFromArchive(
      [&](std::string_view& chunk) {
        check(!ended, "nothing is pulled after the end");
        chunk = archiveBytes.substr(pulled, pieceSize);
        pulled += chunk.size();
        ended = chunk.empty();
        return vesk::Outcome::success();
      },
      wanted,
      [&](const std::string& name) {
        check(wanted.contains(name), "a sink is asked only for a wanted note");
        ++log.opened;
        return std::make_unique<MemorySink>(log, name);
      });

  check(log.opened == log.ended, "every sink opened ends");
  const std::set<std::string> delivered(reading.delivered.begin(), reading.delivered.end());
  check(delivered.size() == reading.delivered.size(), "nothing is delivered twice");
  check(delivered.size() == log.kept.size(), "what is delivered is what was kept");
  for (const auto& [name, content] : log.kept) {
    check(delivered.contains(name), "a kept note is delivered");
    const auto listed = wanted.find(name);
    check(listed != wanted.end(), "only wanted notes are delivered");
    std::string id;
    check(vesk::blobId(content, id).ok && id == listed->second,
          "a delivered note has the listed blob id");
  }
  check(reading.outcome.ok || !reading.outcome.reason.empty(), "a failure has a reason");
  return 0;
}
