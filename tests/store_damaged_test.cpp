#include "store/projects.h"
#include "store_env.h"

namespace kv::store {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class Damaged : public kv::testing::StoreEnv {
 protected:
  void SetUp() override {
    StoreEnv::SetUp();
    make_project_folder("p1");
  }
  // The files kept aside beside `file`, by name.
  static std::vector<fs::path> kept_aside(const fs::path& file) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(file.parent_path(), ec))
      if (e.path().filename().string().starts_with(file.filename().string() + ".damaged-")) found.push_back(e.path());
    return found;
  }
};

struct ProjectFile {
  const char* rel;
  const char* what;
  const char* get;
  const char* save;
  json payload;  // of the save, besides the id
};

const ProjectFile kFiles[] = {
    {"out/review_state.json", "复核记录", "cmd_get_review_state", "cmd_save_review_state", {{"confirmed", {"a|t:1.000"}}}},
    {"out/export_draft.json", "导出草稿", "cmd_get_export_draft", "cmd_save_export_draft", {{"draft", {{"order", {1}}}}}},
};

struct Damage {
  std::string text;
  const char* why;
};

const Damage kDamages[] = {
    {"{bad", "key must be a string at line 1 column 2"},
    {"", "EOF while parsing a value at line 1 column 0"},
    {"[1, 2]", "不是 JSON 对象"},
    {"{\"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
};

// A file that cannot be used is never read as empty and then overwritten: the read sets it
// aside and says where; a save that meets one does the same before it writes.
TEST_F(Damaged, FilesAreSetAsideAndNamed) {
  for (const auto& f : kFiles) {
    for (const auto& d : kDamages) {
      SCOPED_TRACE(std::string(f.rel) + " holding " + d.text);
      const fs::path file = projects() / "p1" / f.rel;
      for (const auto& old : kept_aside(file)) fs::remove(old);
      write_text(file, d.text);
      auto got = call(f.get, {{"id", "p1"}});
      ASSERT_FALSE(got);
      auto aside = kept_aside(file);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_text(aside[0]), d.text);
      EXPECT_FALSE(fs::exists(file));
      const std::string rel_aside = "out/" + aside[0].filename().string();
      EXPECT_EQ(got.error(), std::string(f.what) + " " + f.rel + " 无法使用（" + d.why + "），已另存为 " + rel_aside);
      // Told once: the file is gone, the next read is of a project without one.
      EXPECT_TRUE(call(f.get, {{"id", "p1"}}));

      fs::remove(aside[0]);
      write_text(file, d.text);
      json payload = f.payload;
      payload["id"] = "p1";
      auto saved = call(f.save, {{"payload", payload}});
      ASSERT_TRUE(saved) << saved.error();
      aside = kept_aside(file);
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(read_text(aside[0]), d.text);
      EXPECT_EQ((*saved)["setAside"],
                std::string(f.what) + " " + f.rel + " 无法使用（" + d.why + "），已另存为 out/" + aside[0].filename().string());
      EXPECT_TRUE(read_json("p1", f.rel)->is_object());
    }
  }
}

// One that cannot be read at all stays where it is, and neither a read nor a save pretends.
TEST_F(Damaged, UnreadableFilesStay) {
  for (const auto& f : kFiles) {
    SCOPED_TRACE(f.rel);
    const fs::path file = projects() / "p1" / f.rel;
    fs::create_directories(file);
    EXPECT_EQ(call(f.get, {{"id", "p1"}}).error(), "Is a directory (os error 21)");
    json payload = f.payload;
    payload["id"] = "p1";
    EXPECT_EQ(call(f.save, {{"payload", payload}}).error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(kept_aside(file).empty());
  }
}

}  // namespace
}  // namespace kv::store
