/*
 * Checks that isDiskFull knows a full disk by the system's error text for ENOSPC or EDQUOT, alone
 * or after a prefix.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "common/files.h"

namespace vesk {
namespace {

// The texts come from errorText, so the table holds whatever words the platform uses.
TEST(IsDiskFull, TellsAFullDiskByTheSystemsWords) {
  const struct {
    const char* what;
    Outcome outcome;
    bool full;
  } cases[] = {
      {"success", Outcome::success(), false},
      {"no space, as a write reports it",
       Outcome::failure("could not write /h/vesk/a.md: " + errorText(ENOSPC)), true},
      {"a used-up quota", Outcome::failure(errorText(EDQUOT)), true},
      {"another write failure", Outcome::failure("could not write a.md: " + errorText(EACCES)),
       false},
      {"a transfer failure", Outcome::failure("HTTP 507"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isDiskFull(c.outcome), c.full) << c.what;
  }
}

}  // namespace
}  // namespace vesk
