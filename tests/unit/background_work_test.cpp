#include "common/background_work.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vesk {
namespace {

TEST(BackgroundWork, WorksBesideTheCallerAndGivesBackOnItsThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> given;
  bool workedElsewhere = true;
  {
    BackgroundWork work;
    for (int i = 0; i < 50; ++i) {
      work.submit([i, caller, &given, &workedElsewhere]() -> std::function<void()> {
        const bool elsewhere = std::this_thread::get_id() != caller;
        return [i, elsewhere, caller, &given, &workedElsewhere] {
          workedElsewhere = workedElsewhere && elsewhere;
          EXPECT_EQ(std::this_thread::get_id(), caller);
          given.push_back(i * i);
        };
      });
      if (i % 10 == 0) work.collect();
    }
    work.finish();
    EXPECT_EQ(given.size(), 50u);  // every piece given back once finish() returns
    work.finish();                 // nothing left: returns at once
  }
  EXPECT_TRUE(workedElsewhere);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(given[i], i * i);  // one thread: in the order handed over
}

}  // namespace
}  // namespace vesk
