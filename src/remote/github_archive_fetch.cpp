// GitHubStore::fetchMany: many notes come from the repository's archive, in one download, rather
// than one request each. The archive is untrusted input (archive_reader.h takes only regular
// files whose path is a listed note's name and whose blob id is the listed sha); whatever it does
// not give, or gives wrong, is fetched on its own afterwards, so a sync completes whatever the
// archive holds.
#include <algorithm>
#include <map>
#include <utility>

#include "remote/archive_reader.h"
#include "remote/github_store.h"
#include "remote/github_wire.h"

namespace vesk {
namespace {

// From this many notes to fetch on, the archive is downloaded instead. Measured with
// `bench/github_rtt.py --threshold` (first syncs of N small notes through bench/latency_proxy.py
// at 20 ms of round trip): per-note fetches cost about 0.12 s + 0.022 s a note (N = 2: 0.17 s,
// 8: 0.30 s, 20: 0.58 s), the archive about 0.19 s whatever N (10: 0.18 s, 50: 0.21 s: the API's
// redirect, a connection to the archive host, its answer). The archive is ahead from N = 3 or 4
// on, so the threshold is the least allowed for it, 10; the archive also costs one request of
// the rate limit in place of N.
constexpr std::size_t kArchiveMinNotes = 10;

// Hands a note's content from the archive on to the sink that the sync gave for it.
class SinkFromArchive : public NoteSink {
 public:
  SinkFromArchive(ByteSink sink, std::function<void()> kept, std::function<void()> abandoned)
      : sink_(std::move(sink)), kept_(std::move(kept)), abandoned_(std::move(abandoned)) {}

  Outcome write(std::string_view bytes) override {
    if (sink_(bytes.data(), bytes.size())) return Outcome::success();
    return Outcome::failure("stopped");
  }
  Outcome finish() override {
    kept_();
    return Outcome::success();
  }
  void abandon() override { abandoned_(); }

 private:
  ByteSink sink_;
  std::function<void()> kept_;
  std::function<void()> abandoned_;
};

}  // namespace

// One fetchMany: which notes are settled (done told of them), which the archive is still
// awaited for, and which were left for a fetch of their own.
class GitHubStore::ArchiveFetch {
 public:
  ArchiveFetch(GitHubStore& store, const std::vector<ListedNote>& notes,
               const std::function<ByteSink(std::size_t)>& sinkFor,
               const std::function<bool(std::size_t)>& mayStart,
               const std::function<void(std::size_t, FetchResult)>& done)
      : store_(store),
        notes_(notes),
        sinkFor_(sinkFor),
        mayStart_(mayStart),
        done_(done),
        state_(notes.size(), State::Left) {}

  void run() {
    if (notes_.size() >= kArchiveMinNotes) readArchive();
    for (std::size_t i = 0; i < notes_.size(); ++i) {
      if (state_[i] == State::Settled) continue;
      if (!mayStart_(i)) return;  // nothing is on its way: the caller wants no more
      fetchOne(i);
    }
  }

 private:
  enum class State { Awaited, Settled, Left };

  void readArchive() {
    const std::optional<std::string> url = gitHubArchiveUrl(store_.apiBase_);
    if (!url) return;
    WantedNotes wanted;
    for (std::size_t i = 0; i < notes_.size(); ++i) {
      const ListedNote& note = notes_[i];
      if (note.sha.empty() || !indexOf_.emplace(note.name, i).second) continue;
      wanted.emplace(note.name, note.sha);
      state_[i] = State::Awaited;
      byName_.push_back(i);
      ++awaited_;
    }
    std::sort(byName_.begin(), byName_.end(),
              [&](std::size_t a, std::size_t b) { return notes_[a].name < notes_[b].name; });
    if (wanted.empty()) return;

    // GitHub answers with a redirect to another host; the stream follows it without the token.
    HttpStream stream = store_.http_.openStream(store_.requestFor("GET", *url));
    if (!stream.response().transport || stream.response().status != 200) return;
    const ArchiveSource source = [&](std::string_view& chunk) {
      if (awaited_ == 0) {
        // Every note is settled: the rest of the archive is not read.
        chunk = {};
        return Outcome::success();
      }
      return stream.read(chunk);
    };
    // What the archive did not give, or not whole, is fetched on its own by run(): a broken
    // archive is no failure of the sync.
    readNotesFromArchive(source, wanted, [&](const std::string& name) { return sinkFor(name); });
    for (std::size_t i : byName_) leave(i);
  }

  std::unique_ptr<NoteSink> sinkFor(const std::string& noteName) {
    const std::size_t i = indexOf_.find(noteName)->second;
    if (state_[i] != State::Awaited) return nullptr;
    catchUpTo(noteName);
    // Too far ahead of the notes settled: fetched on its own afterwards rather than wait.
    if (!mayStart_(i)) {
      leave(i);
      return nullptr;
    }
    return std::make_unique<SinkFromArchive>(
        sinkFor_(i),
        [this, i] {
          settle(i);
          done_(i, FetchResult{});
        },
        // Not the listed content (the note changed since the listing), or not whole.
        [this, i] { fetchOne(i); });
  }

  // GitHub's archive holds a folder's files in the byte order of their names, so a wanted note
  // whose name comes before one the archive gives now is not in it: it is fetched on its own
  // now, so that the notes after it need not wait. (An archive in another order only costs
  // requests: a note fetched so is no longer taken from it.)
  void catchUpTo(const std::string& noteName) {
    while (passed_ < byName_.size() && notes_[byName_[passed_]].name < noteName) {
      const std::size_t i = byName_[passed_++];
      if (state_[i] != State::Awaited) continue;
      if (mayStart_(i)) {
        fetchOne(i);
      } else {
        leave(i);
      }
    }
  }

  void fetchOne(std::size_t i) {
    settle(i);
    done_(i, store_.fetch(notes_[i].name, sinkFor_(i)));
  }

  void settle(std::size_t i) {
    if (state_[i] == State::Awaited) --awaited_;
    state_[i] = State::Settled;
  }

  void leave(std::size_t i) {
    if (state_[i] != State::Awaited) return;
    --awaited_;
    state_[i] = State::Left;
  }

  GitHubStore& store_;
  const std::vector<ListedNote>& notes_;
  const std::function<ByteSink(std::size_t)>& sinkFor_;
  const std::function<bool(std::size_t)>& mayStart_;
  const std::function<void(std::size_t, FetchResult)>& done_;
  std::vector<State> state_;
  std::size_t awaited_ = 0;                                  // notes in state Awaited
  std::map<std::string, std::size_t, std::less<>> indexOf_;  // the wanted notes by name
  std::vector<std::size_t> byName_;  // the wanted notes' indexes, in the byte order of their names
  std::size_t passed_ = 0;           // byName_ before this were passed by the archive
};

void GitHubStore::fetchMany(const std::vector<ListedNote>& notes,
                            const std::function<ByteSink(std::size_t)>& sinkFor,
                            const std::function<bool(std::size_t)>& mayStart,
                            const std::function<void(std::size_t, FetchResult)>& done) {
  ArchiveFetch(*this, notes, sinkFor, mayStart, done).run();
}

}  // namespace vesk
