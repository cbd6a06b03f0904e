// The application's folders: what the start-up says when the data root cannot be used.
#include "core/app_dirs.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "core/text.h"

namespace kv {
namespace {

TEST(DataRootUnusable, NamesTheFolderAndWhatIsWrongWithIt) {
  struct Case {
    int errnum;
    const char* want;
  };
  const Case cases[] = {
      {EROFS, "Korvane 无法启动：资料目录 /mnt/card/Korvane 在只读的磁盘上，请换一个可写的位置（设置 XDG_DATA_HOME）后再启动。"},
      {ENOENT, "Korvane 无法启动：资料目录 /mnt/card/Korvane 不存在，也无法创建，请确认它所在的磁盘已接上，或换一个位置（设置 XDG_DATA_HOME）后再启动。"},
      {EACCES, "Korvane 无法启动：没有写入资料目录 /mnt/card/Korvane 的权限，请检查该目录的权限后再启动。"},
      {ENOSPC, "Korvane 无法启动：资料目录 /mnt/card/Korvane 所在的磁盘已满，请清理磁盘空间后再启动。"},
      {EIO, "Korvane 无法启动：资料目录 /mnt/card/Korvane 无法使用，请检查该目录后再启动。"},
  };
  for (const auto& c : cases) EXPECT_EQ(data_root_unusable("/mnt/card/Korvane", c.errnum), c.want) << c.errnum;
  // As the lock's failure text carries the number.
  EXPECT_EQ(os_errno_in(os_error_text(EROFS)), EROFS);
  EXPECT_EQ(os_errno_in("open: x (os error 2): then (os error 30)"), EROFS);
  EXPECT_EQ(os_errno_in("正被另一个实例使用"), 0);
}

}  // namespace
}  // namespace kv
