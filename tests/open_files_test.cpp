#include "core/open_files.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(OpenFilesLimit, TheSoftLimitRisesToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 128) GTEST_SKIP() << "hard limit " << before.rlim_max;
  // As a desktop session starts the application: a soft limit well under the hard one.
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raise_open_files_limit(), before.rlim_max);
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  // Already at the hard limit: nothing changes.
  EXPECT_EQ(raise_open_files_limit(), before.rlim_max);
}

}  // namespace
}  // namespace kv
