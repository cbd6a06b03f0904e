#include "core/file_scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/files.h"

namespace kv {
namespace {

class FileScopeOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-scope-XXXXXX";
    dir = fs::canonical(::mkdtemp(tmpl));
    fs::create_directories(dir / "a" / "b");
    fs::create_directories(dir / "out");
    ASSERT_TRUE(atomic_write(dir / "a" / "v.mp4", "v"));
    ASSERT_TRUE(atomic_write(dir / "out" / "o.mp4", "o"));
    fs::create_symlink("a/v.mp4", dir / "in.lnk");
    fs::create_symlink(dir / "out" / "o.mp4", dir / "abs.lnk");
    fs::create_symlink("a", dir / "a.lnk");
    fs::create_symlink("a/b", dir / "deep.lnk");
    fs::create_symlink("a/none.mp4", dir / "dangling.lnk");
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// The resolved path is where the file really is, whichever way the path leads there, and a
// failure is the system's text of the open.
TEST_F(FileScopeOpen, NamesTheFileItReallyOpened) {
  struct Case {
    std::string path;  // below dir, unless absolute
    std::string want;  // below dir, "/" for the root, or "!" and the error text
  };
  const Case cases[] = {
      {"a/v.mp4", "a/v.mp4"},
      {"a/b/../v.mp4", "a/v.mp4"},
      {"a//./v.mp4", "a/v.mp4"},
      {"a/", "a"},
      {"a/b/.", "a/b"},
      {"in.lnk", "a/v.mp4"},                   // a link inside
      {"abs.lnk", "out/o.mp4"},                // an absolute link out
      {"a.lnk/v.mp4", "a/v.mp4"},              // a linked folder on the way
      {"deep.lnk/../v.mp4", "a/v.mp4"},        // ".." after a link goes up from its target
      {"/", "/"},
      {"a/none.mp4", "!No such file or directory (os error 2)"},
      {"dangling.lnk", "!No such file or directory (os error 2)"},
      {"a/v.mp4/x", "!Not a directory (os error 20)"},
      {"a/v.mp4/..", "!Not a directory (os error 20)"},
      {"none/../a/v.mp4", "!No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    const std::string path = c.path.front() == '/' ? c.path : dir.string() + "/" + c.path;
    auto f = open_and_resolve(path);
    if (c.want.front() == '!') {
      EXPECT_EQ(f ? "opened " + f->real.string() : f.error(), c.want.substr(1)) << c.path;
      continue;
    }
    ASSERT_TRUE(f) << c.path << ": " << f.error();
    EXPECT_EQ(f->real, c.want == "/" ? fs::path("/") : dir / c.want) << c.path;
    EXPECT_EQ(f->real, fs::canonical(path)) << c.path;
    struct stat st {};
    ASSERT_EQ(::stat(f->real.c_str(), &st), 0) << c.path;
    EXPECT_EQ(st.st_ino, f->st.st_ino) << c.path;
  }
}

// A relative path is named from the working folder.
TEST_F(FileScopeOpen, RelativePathNamedFromTheWorkingFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir / "a");
  auto f = open_and_resolve("b/../v.mp4");
  fs::current_path(before);
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->real, dir / "a" / "v.mp4");
}


// The user's scope: the home folder, the removable-media folders (their hidden names excepted,
// as everywhere) and the files picked in a native dialog, each one alone, wherever it lies.
TEST_F(FileScopeOpen, UserScopeHoldsRemovableMediaAndPickedFiles) {
  const char* old_home = std::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  fs::create_directories(dir / "home");
  setenv("HOME", (dir / "home").c_str(), 1);
  ASSERT_TRUE(atomic_write(dir / "out" / "wm.png", "w"));
  fs::create_symlink(dir / "out" / "wm.png", dir / "home" / "wm.lnk");
  struct Case {
    fs::path real;
    bool before, after;  // admitted before and after out/o.mp4 was picked through in.lnk's folder
  };
  const Case cases[] = {
      {"/media/alice/STICK/logo.png", true, true},
      {"/run/media/alice/STICK/a/logo.png", true, true},
      {"/media/alice/STICK/.Trash-1000/logo.png", false, false},
      {"/media", false, false},
      {"/mediafiles/logo.png", false, false},
      {"/run/mediax/logo.png", false, false},
      {"/etc/passwd", false, false},
      {dir / "out" / "o.mp4", false, true},
      {dir / "out" / "wm.png", false, false},  // beside the picked file
      {dir / "a" / "v.mp4", false, true},      // picked through a link: the file it leads to
  };
  const FileScope before = FileScope::for_user();
  for (const auto& c : cases) EXPECT_EQ(before.admits(c.real), c.before) << c.real;
  admit_picked_file(dir / "out" / "o.mp4");
  admit_picked_file(dir / "in.lnk");
  admit_picked_file(dir / "gone.png");  // nothing there: nothing admitted
  const FileScope after = FileScope::for_user();
  for (const auto& c : cases) EXPECT_EQ(after.admits(c.real), c.after) << c.real;
  // a scope of its own roots is not widened by what was picked
  EXPECT_FALSE(FileScope({dir / "a"}).admits(dir / "out" / "o.mp4"));
  if (old_home) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

}  // namespace
}  // namespace kv
