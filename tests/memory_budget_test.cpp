// The batch command's shared memory budget, with threads standing in for files.
#include "runner/memory_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <unistd.h>

namespace sorvane {
namespace {

using namespace std::chrono_literals;

TEST(SharedBudget, AFileThatCouldNeverFitIsTooLargeAtOnce) {
  SharedBudget budget(100);
  SharedBudget::Account other(budget, 0);
  other.Acquire(50);
  SharedBudget::Account file(budget, 1);
  file.Acquire(40);
  try {
    file.Acquire(61);
    FAIL() << "no error";
  } catch (const RepairError& error) {
    EXPECT_EQ(error.kind(), FailureKind::kTooLarge);
  }
  EXPECT_EQ(budget.used(), 90);  // nothing taken by the refused request
  other.Release(50);
  file.Release(40);
  EXPECT_EQ(budget.used(), 0);
}

TEST(SharedBudget, AFileThatWouldPassTheBudgetWaitsForAnotherToGiveBack) {
  SharedBudget budget(100);
  SharedBudget::Account first(budget, 0);
  first.Acquire(70);
  std::atomic<bool> got{false};
  std::jthread second([&] {
    SharedBudget::Account account(budget, 1);
    account.Acquire(50);
    got = true;
    account.Release(50);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(got) << "took memory that was not there";
  first.Release(70);
  second.join();
  EXPECT_TRUE(got);
}

TEST(SharedBudget, WhenEveryFileWaitsTheLatestBacksOffAndTheEarliestGoesOn) {
  SharedBudget budget(100);
  SharedBudget::Account early(budget, 3);
  early.Acquire(60);
  std::atomic<bool> backedOff{false};
  std::atomic<bool> lateDone{false};
  std::jthread late([&] {
    SharedBudget::Account account(budget, 7);
    account.Acquire(30);
    try {
      account.Acquire(30);  // 120 of 100 with the early file's: both wait
    } catch (const MemoryBackoff& backoff) {
      EXPECT_EQ(backoff.needed, 60);
      backedOff = true;
      account.Release(30);  // what the file held goes as it unwinds
      account.WaitToRestart(backoff.needed);
      account.Acquire(60);  // the second try, once the early file is done
      account.Release(60);
      lateDone = true;
    }
  });
  std::this_thread::sleep_for(20ms);
  early.Acquire(30);  // waits until the late file has backed off
  EXPECT_TRUE(backedOff);
  EXPECT_FALSE(lateDone);
  early.Release(90);
  late.join();
  EXPECT_TRUE(lateDone);
  EXPECT_EQ(budget.used(), 0);
}

TEST(SharedBudget, TheDefaultLimitIsBelowPhysicalMemory) {
  const int64_t limit = DefaultMemoryLimit();
  EXPECT_GE(limit, int64_t{64} << 20);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGE_SIZE);
  EXPECT_LT(limit, static_cast<int64_t>(pages) * size);
}

}  // namespace
}  // namespace sorvane
