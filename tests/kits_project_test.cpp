/*
 * Covers kits kept inside a project: what a save derives from the calibration, how updates and
 * deletes change the record, and what happens when the list, the project or a kit id is bad.
 * Records are in config/kits.json and pictures in the project's kits folder, and the tests write
 * these files directly to set up states the commands would not produce. After a change they read
 * the list back, and often the history, whose newest entry comes first. After a refusal they check
 * that nothing was written.
 */
#include <set>

#include "core/clock.h"
#include "kits/kits.h"
#include "kits_env.h"

namespace kv::kits {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

class ProjectKits : public kv::testing::KitEnv {
 protected:
  // extra is taken by value because the project id and a default camera are added to it. The
  // camera is filled in only when the key is absent, so a test can pass an empty cameraId on
  // purpose.
  json save(const std::string& p, json extra = json::object()) {
    extra["id"] = p;
    if (!extra.contains("cameraId")) extra["cameraId"] = "A";
    return ok("cmd_save_kit", {{"payload", extra}});
  }
};

TEST_F(ProjectKits, DefaultContentsNameAndSummaryComeFromTheCalibration) {
  struct Case {
    const char* rois;
    bool mask;
    const char* extra;
    const char* want_contents;
    const char* want_name;
    const char* want_summary;
  };
  const char* near5 = R"({"A": {"goals": [{"id": "near", "polygon": [[0,0],[1,0],[1,1],[0,1],[2,2]]}]}})";
  // The summary joins the full labels with " · ". The default name is the camera plus the labels
  // without their bracketed part, joined with "+": "近端球门 ROI（5 点）" and the mask label give "A ·
  // 近端球门 ROI+蒙层". Contents sent by the caller are stored untouched, but entries without a text
  // label add nothing to name or summary. A blank name or summary counts as not given, and a given
  // one is trimmed.
  const Case cases[] = {
      {near5, true, "{}", R"([{"id": "roi", "label": "近端球门 ROI（5 点）"}, {"id": "mask", "label": "蒙层（检测时屏蔽）"}])",
       "A · 近端球门 ROI+蒙层", "近端球门 ROI（5 点） · 蒙层（检测时屏蔽）"},
      {R"({"B": {"x": 1}})", false, "{}", R"([{"id": "empty", "label": "空标定（未含 ROI/蒙层）"}])", "A · 空标定",
       "空标定（未含 ROI/蒙层）"},
      {R"({"A": {"goals": [{"id": "near", "polygon": [[0,0],[1,1]]}], "k": 1}})", false, "{}",
       R"([{"id": "roi", "label": "近端球门 ROI"}])", "A · 近端球门 ROI", "近端球门 ROI"},
      {R"({"A": {"goals": [{"id": "far", "polygon": [1,2,3]}, {"id": "near", "polygon": [1,2]},
                           {"id": "near", "polygon": [1,2,3,4]}]}})",
       false, "{}", R"([{"id": "roi", "label": "近端球门 ROI"}])", "A · 近端球门 ROI", "近端球门 ROI"},
      {R"({"A": {}})", true, "{}", R"([{"id": "mask", "label": "蒙层（检测时屏蔽）"}])", "A · 蒙层", "蒙层（检测时屏蔽）"},
      {R"({"A": 5})", false, "{}", R"([{"id": "empty", "label": "空标定（未含 ROI/蒙层）"}])", "A · 空标定",
       "空标定（未含 ROI/蒙层）"},
      {"{oops", false, "{}", R"([{"id": "empty", "label": "空标定（未含 ROI/蒙层）"}])", "A · 空标定",
       "空标定（未含 ROI/蒙层）"},
      {near5, true, R"({"contents": []})", "[]", "A · 空标定", ""},
      {near5, false, R"({"contents": [{"id": "x", "label": "  球门（左）"}, {"label": 5}, "s"]})",
       R"([{"id": "x", "label": "  球门（左）"}, {"label": 5}, "s"])", "A · 球门", "  球门（左）"},
      {near5, false, R"({"name": "   ", "summary": " \t", "description": "  "})",
       R"([{"id": "roi", "label": "近端球门 ROI（5 点）"}])", "A · 近端球门 ROI", "近端球门 ROI（5 点）"},
      {near5, false, R"({"name": " 我的 ", "summary": " s ", "cameraId": ""})",
       R"([{"id": "empty", "label": "空标定（未含 ROI/蒙层）"}])", "我的", "s"},
  };
  for (const auto& c : cases) {
    const std::string p = new_project();
    write_text(dir_of(p) / "config" / "rois.json", c.rois);
    if (c.mask) write_text(dir_of(p) / "config" / "ignore_mask.png", "MASK");
    const json extra = json::parse(c.extra);
    const json kit = save(p, extra);
    const std::string camera = extra.value("cameraId", "A");
    // Parsing without exceptions turns "{oops" into a discarded value that is not an object, so
    // the expected roi for that row is {}.
    const json rois = json::parse(c.rois, nullptr, false);
    EXPECT_EQ(kit["contents"], json::parse(c.want_contents)) << c.rois << c.extra;
    EXPECT_EQ(kit["name"], c.want_name) << c.rois << c.extra;
    EXPECT_EQ(kit["summary"], c.want_summary) << c.rois << c.extra;
    EXPECT_EQ(kit["description"], "");
    EXPECT_EQ(kit["cameraId"], camera);
    // The camera's entry is copied whatever its type: the row with "A": 5 must store 5 as its roi,
    // although its contents say the calibration is empty.
    EXPECT_EQ(kit["roi"], rois.is_object() && rois.contains(camera) ? rois[camera] : json::object());
    EXPECT_EQ(kit["createdAt"], kit["updatedAt"]);
    const std::string id = kit["id"];
    // The path is null without a mask; otherwise it names the kit's own copy, whose bytes are
    // checked next.
    EXPECT_EQ(kit["maskPath"], c.mask ? json("kits/" + id + "_mask.png") : json(nullptr));
    if (c.mask) {
      EXPECT_EQ(read_text(dir_of(p) / "kits" / (id + "_mask.png")), "MASK");
    }
    // Each row has its own project, so the list must hold exactly this kit.
    EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"], json::array({kit}));
    const json history = ok("cmd_list_history", {{"id", p}});
    EXPECT_EQ(history[0]["type"], "kit_save");
    EXPECT_EQ(history[0]["label"], "另存动作套件「" + kit["name"].get<std::string>() + "」");
    EXPECT_EQ(history[0]["kitId"], id);
  }
}

TEST_F(ProjectKits, SavedFieldsAndOrder) {
  const std::string p = calibrated({{"A", {{"k", 1}}}});
  // The extra version key must still be there after two saves have rewritten the file.
  write_text(dir_of(p) / "config" / "kits.json", R"({"items": [], "version": 2})");
  const json first = save(p, {{"sourceMedia", "a.mp4"}, {"description", " d "}});
  const json second = save(p, {{"sourceMedia", nullptr}});
  EXPECT_EQ(first["sourceMedia"], "a.mp4");
  EXPECT_EQ(first["description"], "d");
  EXPECT_TRUE(second["sourceMedia"].is_null());
  const json list = ok("cmd_list_kits", {{"id", p}});
  EXPECT_EQ(list["version"], 2);
  // The newest kit comes first.
  EXPECT_EQ(list["items"], json::array({second, first}));
}

TEST_F(ProjectKits, KitIdsNeverRepeat) {
  const std::string p = calibrated(json::object());
  // Ids another process took in the coming milliseconds.
  json items = json::array();
  // Puts the ids of the next 200 milliseconds in the list. Ids are made from the clock, so a save
  // that did not look at the list would run into one of them.
  const auto now = unix_millis();
  for (std::uint64_t ms = now; ms < now + 200; ++ms) items.push_back({{"id", "kit_" + std::to_string(ms)}});
  write_text(dir_of(p) / "config" / "kits.json", json{{"items", items}}.dump());
  std::set<std::string> ids;
  for (const auto& k : items) ids.insert(k["id"]);
  // insert reports false for an id already in the set. Twenty saves in a row can fall into the
  // same millisecond, so this also covers clashes among the new ids.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(ids.insert(save(p)["id"]).second);
}

// Two kinds of damage are told apart. When items is not an array, listing passes the file through
// and every change is refused; when the text does not parse, the list counts as empty and the next
// save writes a new one.
TEST_F(ProjectKits, DamagedOrUnreadableList) {
  const std::string p = calibrated(json::object());
  const auto kits_file = dir_of(p) / "config" / "kits.json";
  write_text(kits_file, R"({"items": {"a": 1}})");
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}}), (json{{"items", {{"a", 1}}}}));
  EXPECT_EQ(fails("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}, {"stillDataUrl", data_url("S")}}}}),
            "kits 损坏");
  EXPECT_EQ(fails("cmd_update_kit", {{"payload", {{"id", p}, {"kitId", "k"}}}}), "kits 损坏");
  EXPECT_EQ(fails("cmd_delete_kit", {{"payload", {{"id", p}, {"kitId", "k"}}}}), "kits 损坏");
  EXPECT_EQ(fails("cmd_apply_kit", {{"payload", {{"id", p}, {"kitId", "k"}, {"targetCameraId", "A"}}}}), "kits 损坏");
  // The refused commands must leave the file as it was, byte for byte.
  EXPECT_EQ(read_text(kits_file), R"({"items": {"a": 1}})");
  // The still sent with the refused save must not have been written.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_of(p) / "kits"), {}), 0);

  write_text(kits_file, "{oops");
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}}), (json{{"items", json::array()}}));
  const json kit = save(p);
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}}), (json{{"items", {kit}}}));
}

TEST_F(ProjectKits, UpdateRules) {
  const std::string p = calibrated(json::object());
  const json kit = save(p, {{"name", "n"}, {"summary", "s"}, {"description", "d"}, {"stillDataUrl", data_url("S")}});
  const json upd = {{"id", p}, {"kitId", kit["id"]}};
  json a = upd;
  // Blank values differ by field: a blank name keeps the old one, since a kit needs a name, while
  // an empty summary clears it. The description is trimmed.
  a.update({{"name", "  "}, {"summary", ""}, {"description", " e "}});
  const json updated = ok("cmd_update_kit", {{"payload", a}});
  EXPECT_EQ(updated["name"], "n");
  EXPECT_EQ(updated["summary"], "");
  EXPECT_EQ(updated["description"], "e");
  // Without a new still in the payload the old one stays.
  EXPECT_EQ(updated["stillPath"], kit["stillPath"]);
  EXPECT_EQ(updated["createdAt"], kit["createdAt"]);
  // Timestamps are compared as text, and equality is allowed because save and update may get the
  // same time.
  EXPECT_GE(updated["updatedAt"].get<std::string>(), kit["updatedAt"].get<std::string>());
  a = upd;
  a["name"] = " m ";
  EXPECT_EQ(ok("cmd_update_kit", {{"payload", a}})["name"], "m");
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"][0]["name"], "m");
  EXPECT_EQ(ok("cmd_list_history", {{"id", p}})[0]["label"], "更新套件「m」");

  a = upd;
  a["stillDataUrl"] = "bad";
  EXPECT_EQ(fails("cmd_update_kit", {{"payload", a}}), "无效截图 dataUrl");
  a = upd;
  a["kitId"] = "kit_0";
  EXPECT_EQ(fails("cmd_update_kit", {{"payload", a}}), "套件不存在");
  // Neither refused update may have changed the stored kit.
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"][0]["name"], "m");
}

// Deleting a project kit removes its record and pictures at once. It makes no trash entry, unlike
// deleting a global kit, so it cannot be restored from there.
TEST_F(ProjectKits, DeleteRemovesRecordAndImages) {
  const std::string p = calibrated(json::object(), "MASK");
  const json kit = save(p, {{"stillDataUrl", data_url("S")}});
  const json other = save(p);
  const std::string id = kit["id"];
  EXPECT_EQ(ok("cmd_delete_kit", {{"payload", {{"id", p}, {"kitId", id}}}}), (json{{"ok", true}, {"id", id}}));
  EXPECT_FALSE(fs::exists(dir_of(p) / "kits" / (id + "_still.jpg")));
  EXPECT_FALSE(fs::exists(dir_of(p) / "kits" / (id + "_mask.png")));
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"], json::array({other}));
  // The history label needs the kit's name, which by then is gone from the list.
  EXPECT_EQ(ok("cmd_list_history", {{"id", p}})[0]["label"], "删除套件「" + kit["name"].get<std::string>() + "」");
  EXPECT_TRUE(ok("cmd_trash_list", json::object())["items"].empty());
  EXPECT_EQ(fails("cmd_delete_kit", {{"payload", {{"id", p}, {"kitId", id}}}}), "套件不存在");

  // Image files already gone do not stop a delete.
  const std::string other_id = other["id"];
  fs::remove(dir_of(p) / "kits" / (other_id + "_mask.png"));
  ok("cmd_delete_kit", {{"payload", {{"id", p}, {"kitId", other_id}}}});
  EXPECT_TRUE(ok("cmd_list_kits", {{"id", p}})["items"].empty());
}

// A deleted project must not come back as an empty folder: that folder would block restoring it.
TEST_F(ProjectKits, CommandsOnAMissingProjectCreateNothing) {
  const std::string p = calibrated(json::object(), "MASK");
  const json kit = save(p, {{"stillDataUrl", data_url("S")}});
  // The answer is kept because its id is what the restore at the end needs.
  const json deleted = ok("cmd_delete_project", {{"id", p}});
  fs::create_directories(projects() / "no_record" / "config");
  // Three ways to be missing: a deleted project, an id that was never used, and a folder without a
  // project record.
  for (const std::string& id : {p, std::string("ghost"), std::string("no_record")}) {
    const json kit_id = {{"id", id}, {"kitId", kit["id"]}};
    // Adds the project and kit ids to the fields of one command.
    const auto with = [&](json extra) {
      extra.update(kit_id);
      return extra;
    };
    struct Case {
      const char* command;
      json args;
    };
    const Case cases[] = {
        {"cmd_list_kits", {{"id", id}}},
        {"cmd_save_kit", {{"payload", {{"id", id}, {"cameraId", "A"}, {"stillDataUrl", data_url("S")}}}}},
        {"cmd_update_kit", {{"payload", with({{"name", "n"}})}}},
        {"cmd_delete_kit", {{"payload", kit_id}}},
        {"cmd_kit_asset", {{"payload", with({{"kind", "still"}})}}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(fails(c.command, c.args), "项目不存在") << c.command << " " << id;
      // Checked after each command, so a folder made by one of them is pinned to that command.
      // Only no_record had a folder to begin with.
      EXPECT_EQ(fs::exists(dir_of(id)), id == "no_record") << c.command << " " << id;
    }
  }
  EXPECT_FALSE(fs::exists(projects() / "no_record" / "config" / "kits.json"));
  // The restore works because no folder stands in its place, and the kit comes back unchanged.
  ok("cmd_trash_restore", {{"id", deleted["id"]}});
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"], json::array({kit}));
}

TEST_F(ProjectKits, KitIdThatIsNoPlainNameIsRefused) {
  const std::string p = calibrated(json::object(), "MASK");
  // The record is written straight into the list, so the id does exist there. Seen from the kits
  // folder, "../x" leads to x_still.jpg in the project folder, the file holding "KEEP" that an
  // update or delete by this id would hit.
  const json items = {{{"id", "../x"}, {"name", "bad"}, {"stillPath", "x_still.jpg"}, {"maskPath", "x_mask.png"}}};
  write_text(dir_of(p) / "config" / "kits.json", json{{"items", items}}.dump());
  write_text(dir_of(p) / "x_still.jpg", "KEEP");
  const json bad = {{"id", p}, {"kitId", "../x"}};
  json still = bad;
  still["stillDataUrl"] = data_url("S");
  EXPECT_EQ(fails("cmd_update_kit", {{"payload", still}}), "套件不存在");
  EXPECT_EQ(fails("cmd_kit_asset", {{"payload", bad}}), "套件不存在");
  EXPECT_EQ(fails("cmd_delete_kit", {{"payload", bad}}), "套件不存在");
  json apply = bad;
  apply["targetCameraId"] = "A";
  EXPECT_EQ(fails("cmd_apply_kit", {{"payload", apply}}), "套件不存在");
  EXPECT_EQ(read_text(dir_of(p) / "x_still.jpg"), "KEEP");
  // The odd record is still listed; it is refused only when a command names it.
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"], items);
  // The refused apply must not have touched the project's mask.
  EXPECT_EQ(read_text(dir_of(p) / "config" / "ignore_mask.png"), "MASK");
}

}  // namespace
}  // namespace kv::kits
