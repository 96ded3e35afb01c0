#include "remote/key_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/text.h"

namespace vesk {
namespace {

constexpr std::string_view kStoreLine = "# vesk store: ";
constexpr std::string_view kKeyIdLine = "# vesk store key: ";

// Printable ASCII but "%" stays, so that a store's name never ends its comment line early.
std::string escapedName(std::string_view text) {
  return percentEscape(
      text, [](unsigned char byte) { return byte >= 0x20 && byte < 0x7F && byte != '%'; });
}

// The key file, held for this process alone until it goes: other runs adding an identity wait.
// The lock is on the file that the name leads to now; a file renamed over it meanwhile is taken
// afresh.
class KeyFileTurn {
 public:
  explicit KeyFileTurn(const std::string& path) {
    for (;;) {
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ < 0) break;
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      int locked = 0;
      while ((locked = fcntl(fd_, F_SETLKW, &whole)) != 0 && errno == EINTR) {
      }
      if (locked != 0) break;
      struct stat held {};
      struct stat named {};
      if (fstat(fd_, &held) == 0 && stat(path.c_str(), &named) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        status_ = Outcome::success();
        return;
      }
      close(fd_);
      fd_ = -1;
    }
    status_ = Outcome::failure(errorText(errno));
  }
  ~KeyFileTurn() {
    if (fd_ >= 0) close(fd_);
  }
  KeyFileTurn(const KeyFileTurn&) = delete;
  KeyFileTurn& operator=(const KeyFileTurn&) = delete;

  const Outcome& status() const { return status_; }

 private:
  int fd_ = -1;
  Outcome status_ = Outcome::failure("not locked");
};

}  // namespace

std::vector<KeyFileEntry> parseKeyFile(std::string_view text) {
  std::vector<KeyFileEntry> entries;
  std::string store;
  std::string keyId;
  for (const std::string_view line : textLines(text)) {
    if (startsWith(line, kStoreLine)) {
      store = percentDecode(line.substr(kStoreLine.size())).value_or("");
      keyId.clear();
      continue;
    }
    if (startsWith(line, kKeyIdLine)) {
      keyId = std::string(line.substr(kKeyIdLine.size()));
      continue;
    }
    if (line.empty() || line.front() == '#') continue;
    KeyFileEntry entry;
    if (AgeIdentity::parse(line, entry.identity)) {
      entry.store = store;
      entry.keyId = keyId;
      entries.push_back(std::move(entry));
    }
    // What named the store belongs to this identity alone.
    store.clear();
    keyId.clear();
  }
  return entries;
}

const KeyFileEntry* identityFor(const std::vector<KeyFileEntry>& entries, std::string_view store,
                                std::string_view keyId) {
  const KeyFileEntry* found = nullptr;
  for (const KeyFileEntry& entry : entries) {
    if (entry.store.empty() || entry.store != store || entry.keyId.empty()) continue;
    if (keyId.empty() || entry.keyId == keyId) found = &entry;
  }
  return found;
}

std::string keyFileEntryText(std::string_view store, std::string_view keyId,
                             const AgeIdentity& identity) {
  std::string text;
  text.reserve(256);  // grown in place: no copy of the secret is left behind in freed memory
  text += std::string(kStoreLine) + escapedName(store) + "\n";
  text += std::string(kKeyIdLine) + escapedName(keyId) + "\n";
  text += "# public key: " + identity.recipient().text() + "\n";
  SecretBytes secret(identity.text());
  text += secret.view();
  text += "\n";
  return text;
}

std::string keyFileWith(std::string_view oldText, std::string_view entryText) {
  std::string text;
  text.reserve(oldText.size() + entryText.size() + 1);
  text.append(oldText);
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += entryText;
  return text;
}

Outcome readKeyFile(const std::string& path, std::vector<KeyFileEntry>& entries) {
  entries.clear();
  if (!pathExists(path)) return Outcome::success();
  std::string text;
  const Outcome read = readWholeFile(path, text);
  if (read) entries = parseKeyFile(text);
  wipe(text);
  return read;
}

Outcome addToKeyFile(const std::string& path, std::string_view store, std::string_view keyId,
                     const AgeIdentity& identity) {
  KeyFileTurn turn(path);
  if (!turn.status()) return turn.status();
  std::string oldText;
  if (Outcome read = readWholeFile(path, oldText); !read) return read;
  std::string entry = keyFileEntryText(store, keyId, identity);
  std::string text = keyFileWith(oldText, entry);
  wipe(oldText);
  wipe(entry);
  ReplacementFile file(path, 0600, /*forceMode=*/true);
  // The identity exists nowhere else on this machine: it must be on the disk before it counts.
  Outcome written =
      file.write(text.data(), text.size()) ? file.commit(/*flushToDisk=*/true) : file.status();
  wipe(text);
  return written;
}

}  // namespace vesk
