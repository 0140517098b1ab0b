#include "platform/ordered_work.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system.h"  // WorkerThreads
#include "support/scratch.h"

namespace qvl::platform {
namespace {

std::string Made(std::size_t k) { return "job " + std::to_string(k) + std::string(k % 7, '.'); }

// Whatever the threads, window and budget: every job taken gives what prepare
// makes for it or nothing (then no worker ever started it), jobs passed over
// are dropped, and no job starts further ahead than the window and the budget
// allow.
TEST(OrderedWorkTest, TakesInOrderWithinTheWindowAndBudget) {
  struct TCase {
    unsigned threads;
    std::size_t window;  // 0: the default
    std::size_t budget;
    std::size_t step;  // every step-th job is taken
  } cases[] = {
      {1, 0, 1000, 1}, {2, 0, 1000, 1}, {4, 0, 1000, 1}, {8, 3, 1000, 1},
      {3, 0, 1000, 3}, {4, 2, 0, 1},    {4, 8, 0, 2},    {16, 0, 1000, 1},
  };
  for (const TCase& c : cases) {
    for (int round = 0; round < 10; ++round) {  // the workers' timing varies
      constexpr std::size_t kJobs = 60;
      const std::size_t window = c.window != 0 ? c.window : 2 * c.threads;
      std::atomic<std::size_t> asking{0};  // the job after the last one asked for
      std::atomic<int> tooFar{0};
      std::vector<std::atomic<int>> started(kJobs);
      {
        TOrderedWork<std::string> work(
            kJobs, c.threads,
            [&](std::size_t k) {
              ++started[k];
              // The budget lets nothing wait past the next job when it is 0.
              const std::size_t reach = c.budget == 0 ? 1 : window;
              if (k >= asking.load() + reach) ++tooFar;
              return Made(k);
            },
            [](const std::string&) { return std::size_t{1}; }, c.window, c.budget);
        for (std::size_t k = 0; k < kJobs; k += c.step) {
          asking = k + 1;
          const std::optional<std::string> got = work.Take(k);
          if (got) {
            EXPECT_EQ(*got, Made(k)) << c.threads;
          }
          if (c.threads == 1) {
            EXPECT_FALSE(got);
          }
        }
      }
      EXPECT_EQ(tooFar.load(), 0) << c.threads << " " << c.window << " " << c.budget;
      for (std::size_t k = 0; k < kJobs; ++k) EXPECT_LE(started[k].load(), 1) << k;
    }
  }
}

TEST(OrderedWorkTest, ARaisedErrorComesOutOfTake) {
  for (int round = 0; round < 20; ++round) {
    TOrderedWork<int> work(10, 3, [](std::size_t k) {
      if (k == 4) throw std::runtime_error("four");
      return static_cast<int>(k);
    });
    for (std::size_t k = 0; k < 10; ++k) {
      if (k == 4) {
        try {
          const auto got = work.Take(k);
          EXPECT_FALSE(got);  // the caller did it itself: no worker got to it
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "four");
        }
      } else {
        const auto got = work.Take(k);
        if (got) {
          EXPECT_EQ(*got, static_cast<int>(k));
        }
      }
    }
  }
}

TEST(OrderedWorkTest, StopsCleanlyWhateverWasTaken) {
  for (const std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{25}}) {
    std::atomic<int> running{0};
    {
      TOrderedWork<std::vector<int>> work(100, 4, [&](std::size_t k) {
        ++running;
        std::vector<int> v(1000, static_cast<int>(k));
        --running;
        return v;
      });
      for (std::size_t k = 0; k < taken; ++k) work.Take(k);
    }  // the workers end the job they hold, then stop
    EXPECT_EQ(running.load(), 0);
  }
}

TEST(OrderedWorkTest, ThreadCountFromTheEnvironment) {
  struct TCase {
    const char* value;
    unsigned expected;  // 0: the number of processors
  } cases[] = {{nullptr, 0}, {"", 0},  {"1", 1},  {"4", 4},   {"0", 0},   {"-2", 0},
               {"3x", 0},    {"x", 0}, {" 2", 0}, {"64", 64}, {"65", 64}, {"99999999999", 64}};
  for (const TCase& c : cases) {
    test::SetEnv("QUARVEL_THREADS", c.value);
    const unsigned processors = std::max(std::thread::hardware_concurrency(), 1u);
    EXPECT_EQ(WorkerThreads(), c.expected != 0 ? c.expected : std::min(processors, 64u))
        << (c.value ? c.value : "unset");
  }
  test::SetEnv("QUARVEL_THREADS", nullptr);
}

}  // namespace
}  // namespace qvl::platform
