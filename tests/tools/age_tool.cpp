// A test-only program over the age format code: the interoperability tests run it beside the age
// tools, and bench/age_format.py times it. Not installed.
//
//   age_tool keygen                          an identity file on standard output
//   age_tool encrypt -r RECIPIENT            standard input to standard output
//   age_tool encrypt -p [WORK_FACTOR]        passphrase from $AGE_TOOL_PASSPHRASE
//   age_tool decrypt -i KEY_FILE
//   age_tool decrypt -p
//   age_tool bench COUNT SIZE                times COUNT notes of SIZE bytes each way
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/age_format.h"

namespace {

using vesk::AgeIdentity;
using vesk::AgeRecipient;
using vesk::AgeResult;
using vesk::Outcome;

// Writes the reason to standard error, so standard output carries nothing but results, and returns
// 1 so that a command can end with "return fail(...)" as its exit status.
int fail(const std::string& reason) {
  std::cerr << "age_tool: " << reason << "\n";
  return 1;
}

// Reads the rest of the stream byte for byte. The buffer iterators skip no white space, as
// formatted reading with >> would, so binary age files arrive unchanged.
std::string readAll(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Flushes before it tests the stream: a write error that shows up only when the buffer empties,
// such as a full disk, then still reaches the exit status.
int writeAll(const std::string& bytes) {
  std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::cout.flush();
  return std::cout ? 0 : fail("could not write the output");
}

// An unset variable gives the same empty passphrase as an empty one; the null test is needed
// because a std::string must not be built from a null pointer.
std::string passphraseFromEnvironment() {
  const char* value = std::getenv("AGE_TOOL_PASSPHRASE");
  return value != nullptr ? value : "";
}

Outcome identityFromFile(const std::string& path, AgeIdentity& identity) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Outcome::failure("cannot read " + path);
  return vesk::parseIdentityFile(readAll(in), identity);
}

// The steady clock never goes back, so a change of the system time during a run cannot distort a
// figure.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Uses one key pair for all notes and times two whole passes, first encrypting, then decrypting.
// Making the key and the notes stays outside both timings; the check that each note came back is
// inside the second.
int bench(int count, std::size_t size) {
  AgeIdentity identity;
  if (Outcome made = AgeIdentity::generate(identity); !made) return fail(made.reason);
  const AgeRecipient recipient = identity.recipient();
  std::vector<std::string> notes(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Neighbouring notes differ, so a mix-up between them shows in the comparison: note 0 is all
    // "a", note 25 all "z", and note 26 is "a" again.
    notes[i].assign(size, static_cast<char>('a' + i % 26));
  }
  // Sized before the clock starts, so growing the vector is not part of the encryption time.
  std::vector<std::string> files(notes.size());
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (Outcome done = vesk::encryptTo(recipient, notes[i], files[i]); !done) {
      return fail(done.reason);
    }
  }
  const double encryptSeconds = secondsSince(start);
  start = std::chrono::steady_clock::now();
  std::string plaintext;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const AgeResult done = vesk::decryptWith(identity, files[i], plaintext);
    if (!done || plaintext != notes[i]) return fail("a note did not come back: " + done.reason);
  }
  const double decryptSeconds = secondsSince(start);
  std::printf(
      "{\"notes\": %d, \"size\": %zu, \"encrypt_seconds\": %.6f, \"decrypt_seconds\": %.6f}\n",
      count, size, encryptSeconds, decryptSeconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto usage = [] { return fail("usage: see the top of tests/tools/age_tool.cpp"); };
  if (args.empty()) return usage();
  const std::string& command = args[0];

  // Each command tests its exact argument count; a known command with the wrong count matches no
  // branch and ends at the usage message.
  if (command == "keygen" && args.size() == 1) {
    AgeIdentity identity;
    if (Outcome made = AgeIdentity::generate(identity); !made) return fail(made.reason);
    return writeAll(vesk::identityFileText(identity, std::time(nullptr)));
  }
  if (command == "bench" && args.size() == 3) {
    return bench(std::atoi(args[1].c_str()), std::strtoul(args[2].c_str(), nullptr, 10));
  }
  if (command == "encrypt" && args.size() == 3 && args[1] == "-r") {
    AgeRecipient recipient;
    if (Outcome parsed = AgeRecipient::parse(args[2], recipient); !parsed) {
      return fail(parsed.reason);
    }
    std::string file;
    if (Outcome done = vesk::encryptTo(recipient, readAll(std::cin), file); !done) {
      return fail(done.reason);
    }
    return writeAll(file);
  }
  if (command == "encrypt" && args.size() >= 2 && args.size() <= 3 && args[1] == "-p") {
    // A third argument that is not a number becomes 0 here, and encryptWithPassphrase refuses that
    // work factor, so the command fails instead of using the default.
    const int workFactor =
        args.size() == 3 ? std::atoi(args[2].c_str()) : vesk::kDefaultScryptWorkFactor;
    std::string file;
    if (Outcome done = vesk::encryptWithPassphrase(passphraseFromEnvironment(), readAll(std::cin),
                                                   file, workFactor);
        !done) {
      return fail(done.reason);
    }
    return writeAll(file);
  }
  if (command == "decrypt" && args.size() == 3 && args[1] == "-i") {
    AgeIdentity identity;
    if (Outcome read = identityFromFile(args[2], identity); !read) return fail(read.reason);
    std::string plaintext;
    // The plaintext is collected in memory and written only after decryption has succeeded as a
    // whole, so a damaged file puts nothing on standard output.
    if (AgeResult done = vesk::decryptWith(identity, readAll(std::cin), plaintext); !done) {
      return fail(done.reason);
    }
    return writeAll(plaintext);
  }
  if (command == "decrypt" && args.size() == 2 && args[1] == "-p") {
    std::string plaintext;
    if (AgeResult done =
            vesk::decryptWithPassphrase(passphraseFromEnvironment(), readAll(std::cin), plaintext);
        !done) {
      return fail(done.reason);
    }
    return writeAll(plaintext);
  }
  return usage();
}
