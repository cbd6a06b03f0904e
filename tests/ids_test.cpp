/*
 * Checks the text form of both kinds of id, then has four threads draw ids at once for each prefix
 * and counts the distinct ones.
 */
#include "core/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace kv {
namespace {

TEST(Ids, FormsAndUniquenessAcrossThreads) {
  EXPECT_TRUE(std::regex_match(fine_id("p_"), std::regex("p_[0-9]+_[0-9a-f]+")));
  EXPECT_TRUE(std::regex_match(millis_id("job_"), std::regex("job_[0-9]+")));

  for (const char* prefix : {"p_", "job_"}) {
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    // Each thread appends to its own inner vector, so no lock is needed.
    for (auto& out : got)
      threads.emplace_back([&out, prefix] {
        for (int i = 0; i < 2000; ++i) out.push_back(prefix[0] == 'p' ? fine_id(prefix) : millis_id(prefix));
      });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    // 4 threads times 2000 ids; one repeat would shrink the set.
    EXPECT_EQ(all.size(), 8000u) << prefix;
  }
}

}  // namespace
}  // namespace kv
