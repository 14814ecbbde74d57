// The report budget: the first `limit` occasions pass, every occasion counts.
#include "runtime/report.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(ReportBudget, FirstOccasionsPassAndAllAreCounted) {
    ReportBudget budget{3};
    int passed = 0;
    for (int i = 0; i < 10; ++i) passed += budget.take() ? 1 : 0;
    EXPECT_EQ(passed, 3);
    EXPECT_EQ(budget.count(), 10u);
    budget.reset();
    EXPECT_EQ(budget.count(), 0u);
    EXPECT_TRUE(budget.take());
}

TEST(ReportBudget, ThreadsTogetherGetExactlyTheLimit) {
    ReportBudget budget{100};
    std::vector<std::thread> threads;
    std::atomic<int> passed{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (budget.take()) passed.fetch_add(1);
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(passed.load(), 100);
    EXPECT_EQ(budget.count(), 8000u);
}

}  // namespace
