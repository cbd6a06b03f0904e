/*
 * Drives the global kit library through its commands and checks the answers as well as the files
 * they leave in the global kits folder. The in-process tests send a payload with upsert, ok or
 * fails, then read the result back through library() and asset(), or straight from disk. Records
 * live in library.json there, pictures lie beside it under names built from the kit id, and
 * deleted kits pass through the trash index. KitRoundTrip walks the main path again with a new
 * process for each command, so a step can rely only on what the steps before it wrote to disk.
 */
#include "core/clock.h"
#include "core/subprocess.h"
#include "kits/kits.h"
#include "kits_env.h"
#include "store/trash_index.h"

namespace kv::kits {
namespace {

using kv::testing::read_text;
using kv::testing::write_text;

// These wrappers go through ok, so a refusal is reported as a test failure and yields a null json.
// Tests that expect a refusal use call or fails instead.
class GlobalKits : public kv::testing::KitEnv {
 protected:
  static json upsert(const json& kit) { return ok("cmd_upsert_global_kit", {{"payload", kit}}); }
  static json library() { return ok("cmd_list_global_kits", json::object()); }
  static json asset(const std::string& id, const char* kind) {
    return ok("cmd_global_kit_asset", {{"payload", {{"kitId", id}, {"kind", kind}}}});
  }
};

// The rows run in order against one library that is not reset between them, so an accepted row
// must land in front of the earlier ones, and the pictures of c3 can still be checked after the
// loop.
TEST_F(GlobalKits, StoreRules) {
  struct Case {
    const char* kit;
    const char* want;  // the stored record's keys that are checked; "ERR <text>" for a refusal
  };
  // Ids and names are trimmed ("  c1 " becomes "c1"), a blank or non-string name gets the default,
  // and unknown keys are kept. The scope comes out as local even when "cloud" is sent. Without a
  // data URL the picture paths stay as sent, even the number 7; with one they are replaced by the
  // id plus a suffix, as in c3. In c5 the payload is "!", which is byte 33 at offset 0.
  const Case cases[] = {
      {"{}", R"({"name": "未命名套件", "scope": "local"})"},
      {R"({"id": "   ", "name": 5})", R"({"name": "未命名套件"})"},
      {R"({"id": "  c1 ", "name": " N ", "scope": "cloud", "createdAt": null, "roi": {"k": [1]}, "x": 1})",
       R"({"id": "c1", "name": "N", "scope": "local", "createdAt": null, "roi": {"k": [1]}, "x": 1})"},
      {R"({"id": "c2", "stillPath": "elsewhere.jpg", "maskPath": 7})",
       R"({"stillPath": "elsewhere.jpg", "maskPath": 7})"},
      {R"({"id": "c3", "stillPath": "elsewhere.jpg", "stillDataUrl": "data:image/png;base64,U1RJTEw=",
           "maskDataUrl": "data:,TUFTSw=="})",
       R"({"stillPath": "c3_still.jpg", "maskPath": "c3_mask.png"})"},
      {R"({"id": "c4", "stillDataUrl": ""})", R"({})"},
      {R"({"id": "c5", "stillDataUrl": "data:,!"})", "ERR 截图解码失败: Invalid symbol 33, offset 0."},
      {R"([{"id": "c6"}])", "ERR 套件须为对象"},
      {R"("c7")", "ERR 套件须为对象"},
      {R"({"id": "../x", "stillDataUrl": "data:,U1RJTEw="})", "ERR 套件 id 无效"},
      {R"({"id": " a/b "})", "ERR 套件 id 无效"},
  };
  for (const auto& c : cases) {
    const json sent = json::parse(c.kit);
    // Uses call rather than ok because some rows must be refused.
    auto r = call("cmd_upsert_global_kit", {{"payload", sent}});
    if (std::string_view(c.want).starts_with("ERR ")) {
      // Both outcomes are turned into one string, so a row that wrongly succeeds shows the stored
      // record in the failure message.
      EXPECT_EQ(r ? r->dump() : "ERR " + r.error(), c.want) << c.kit;
      continue;
    }
    ASSERT_TRUE(r) << c.kit << r.error();
    const json want = json::parse(c.want);
    // Only the keys named in the row are compared, so {} for c4 leaves just the general checks
    // below. Indexing a mutable json adds a missing key as null, which would then also upset the
    // whole-record comparison at the end of the loop.
    for (const auto& [key, value] : want.items()) EXPECT_EQ((*r)[key], value) << c.kit << key;
    EXPECT_FALSE(r->contains("stillDataUrl") || r->contains("maskDataUrl")) << c.kit;
    EXPECT_EQ((*r)["scope"], "local");
    EXPECT_FALSE((*r)["updatedAt"].get<std::string>().empty());
    // The test is for the key, not its value: c1 sends createdAt as null, and that null is kept
    // instead of being filled with the update time.
    if (!sent.contains("createdAt")) {
      EXPECT_EQ((*r)["createdAt"], (*r)["updatedAt"]);
    }
    // contains must come first, since sent is const and indexing a const json with a missing key
    // is undefined.
    if (!sent.contains("id") || sent["id"] == "   ") {
      EXPECT_TRUE((*r)["id"].get<std::string>().starts_with("kit_"));
    }
    // The answer and the stored record must be equal in full, and the newest kit comes first.
    EXPECT_EQ(library()["items"][0], *r);
  }
  EXPECT_EQ(read_text(global() / "c3_still.jpg"), "STILL");
  EXPECT_EQ(read_text(global() / "c3_mask.png"), "MASK");
  // An empty data URL counts as no picture, and one that fails to decode leaves no file behind.
  EXPECT_FALSE(fs::exists(global() / "c4_still.jpg"));
  EXPECT_FALSE(fs::exists(global() / "c5_still.jpg"));
  // This is where "../x" would have put its still: one level above the kits folder.
  EXPECT_FALSE(fs::exists(data() / "x_still.jpg"));
  // The media type follows the role of the picture, not what was sent: c3's still arrived as
  // image/png and is read back as image/jpeg.
  EXPECT_EQ(asset("c3", "still")["dataUrl"], "data:image/jpeg;base64,U1RJTEw=");
  EXPECT_EQ(asset("c3", "mask")["dataUrl"], "data:image/png;base64,TUFTSw==");
}

// Storing a, b and then a again must give [a, b], not three entries. A createdAt in the payload is
// taken over as it is.
TEST_F(GlobalKits, SameIdReplacesAndMovesToTheFront) {
  upsert({{"id", "a"}, {"name", "first"}});
  upsert({{"id", "b"}});
  const json again = upsert({{"id", "a"}, {"name", "second"}, {"createdAt", "2020-01-01T00:00:00+00:00"}});
  const json items = library()["items"];
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], again);
  EXPECT_EQ(again["name"], "second");
  EXPECT_EQ(again["createdAt"], "2020-01-01T00:00:00+00:00");
  EXPECT_EQ(items[1]["id"], "b");
}

// The library holds 80 kits. k0 to k80 make 81, so k0 drops off the end and the list runs from k80
// at index 0 to k1 at index 79.
TEST_F(GlobalKits, EightyFirstKitPushesTheOldestOut) {
  upsert({{"id", "k0"}, {"stillDataUrl", data_url("OLD")}});
  for (int i = 1; i <= 80; ++i) upsert({{"id", "k" + std::to_string(i)}});
  const json items = library()["items"];
  ASSERT_EQ(items.size(), 80u);
  EXPECT_EQ(items[0]["id"], "k80");
  EXPECT_EQ(items[79]["id"], "k1");
  // Only the record is pushed out; the picture of k0 stays on disk.
  EXPECT_EQ(read_text(global() / "k0_still.jpg"), "OLD");
}

// A missing file and valid JSON that is not an object both read as an empty library, while text
// that does not parse is an error for every command tried here.
TEST_F(GlobalKits, LibraryFileShapes) {
  EXPECT_EQ(library(), (json{{"items", json::array()}}));
  write_text(global() / "library.json", "[1, 2]");
  EXPECT_EQ(library(), (json{{"items", json::array()}}));
  // Storing a kit replaces the unusable array with a proper library.
  upsert({{"id", "a"}});
  EXPECT_EQ(library()["items"].size(), 1u);

  // Top-level keys other than items must survive a rewrite of the file.
  write_text(global() / "library.json", R"({"items": [{"id": "a"}], "owner": "me"})");
  upsert({{"id", "b"}});
  EXPECT_EQ(library()["owner"], "me");

  // The text is 11 characters long and stops inside the array, hence column 11 in the parser's
  // message.
  write_text(global() / "library.json", "{\"items\": [");
  const std::string want = "EOF while parsing a value at line 1 column 11";
  EXPECT_EQ(fails("cmd_list_global_kits", json::object()), want);
  EXPECT_EQ(fails("cmd_upsert_global_kit", {{"payload", {{"id", "c"}, {"stillDataUrl", data_url("S")}}}}), want);
  EXPECT_EQ(fails("cmd_delete_global_kit", {{"payload", {{"kitId", "a"}}}}), want);
  EXPECT_EQ(fails("cmd_global_kit_asset", {{"payload", {{"kitId", "a"}}}}), want);
  // The refused upsert carried a still. It must not reach the disk, or it would lie there without
  // a record.
  EXPECT_FALSE(fs::exists(global() / "c_still.jpg"));
}

// Kit names and descriptions have bounds, in both libraries.
TEST_F(GlobalKits, NamesAndDescriptionsAreBounded) {
  const std::string p = new_project();
  // Each string is one character over its limit of 200 or 2000.
  const std::string long_name(201, 'k'), long_text(2001, 't');
  // A valid kit is saved first so that the update rows have a target. It is also the one kit
  // expected in the project's list after the refusals.
  ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}}}});
  const std::string kit = ok("cmd_list_kits", {{"id", p}})["items"][0]["id"];
  struct Case {
    const char* command;
    json payload;
    const char* want;
  };
  // A summary that is too long is refused with the same text and limit as a description.
  const Case cases[] = {
      {"cmd_save_kit", {{"id", p}, {"cameraId", "A"}, {"name", long_name}}, "套件名称过长（最多 200 个字符）"},
      {"cmd_save_kit", {{"id", p}, {"cameraId", "A"}, {"description", long_text}}, "套件说明过长（最多 2000 个字符）"},
      {"cmd_update_kit", {{"id", p}, {"kitId", kit}, {"name", long_name}}, "套件名称过长（最多 200 个字符）"},
      {"cmd_update_kit", {{"id", p}, {"kitId", kit}, {"summary", long_text}}, "套件说明过长（最多 2000 个字符）"},
      {"cmd_upsert_global_kit", {{"id", "g1"}, {"name", long_name}}, "套件名称过长（最多 200 个字符）"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.command, {{"payload", c.payload}}), c.want) << c.command;
  EXPECT_EQ(ok("cmd_list_kits", {{"id", p}})["items"].size(), 1u);
  EXPECT_TRUE(library()["items"].empty());
  // Exactly 200 characters is still accepted, which fixes the limit as inclusive.
  EXPECT_EQ(upsert({{"id", "g1"}, {"name", std::string(200, 'k')}})["name"], std::string(200, 'k'));
}

// The kit has both pictures so that the restore can be checked for the record and the files. g2
// stays in the library throughout and shows that delete and restore touch one entry only.
TEST_F(GlobalKits, DeleteThenRestoreBringsBackTheSameKit) {
  const json kit = upsert({{"id", "g1"}, {"name", "门"}, {"stillDataUrl", data_url("S")}, {"maskDataUrl", data_url("M")}});
  upsert({{"id", "g2"}});
  EXPECT_EQ(fails("cmd_delete_global_kit", {{"payload", {{"kitId", "nope"}}}}), "套件不存在");
  // An id with a path in it gets the same answer as an unknown one, and neither removes anything.
  EXPECT_EQ(fails("cmd_delete_global_kit", {{"payload", {{"kitId", "../g1"}}}}), "套件不存在");
  EXPECT_EQ(library()["items"].size(), 2u);

  EXPECT_EQ(ok("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}}), (json{{"ok", true}, {"id", "g1"}}));
  EXPECT_EQ(library()["items"].size(), 1u);
  EXPECT_EQ(fails("cmd_global_kit_asset", {{"payload", {{"kitId", "g1"}}}}), "套件不存在");
  const auto index = *trash::load_index();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].name, "门");
  // The trash entry carries the complete kit record besides its id, so name and createdAt can come
  // back after the library has dropped them.
  EXPECT_EQ(index[0].meta, (json{{"kitId", "g1"}, {"kit", kit}}));

  // Stored meanwhile under the same id: the restored kit replaces it.
  upsert({{"id", "g1"}, {"name", "impostor"}});
  // Restore takes the id of the trash entry, not the kit id, which sits in the entry's meta.
  ok("cmd_trash_restore", {{"id", index[0].id}});
  const json items = library()["items"];
  // Still two kits: the restored g1 took the place of the impostor instead of standing beside it,
  // and it moved to the front.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["id"], "g1");
  EXPECT_EQ(items[0]["name"], "门");
  EXPECT_EQ(items[0]["createdAt"], kit["createdAt"]);
  EXPECT_EQ(asset("g1", "still")["dataUrl"], data_url("S", "image/jpeg"));
  EXPECT_EQ(asset("g1", "mask")["dataUrl"], data_url("M"));
  EXPECT_TRUE(trash::load_index()->empty());
}

// If the trash index cannot be parsed, the delete must fail with the kit still listed. Otherwise
// the kit would be in neither the library nor the trash.
TEST_F(GlobalKits, DeleteKeepsTheKitWhenTheTrashCannotRecordIt) {
  upsert({{"id", "g1"}});
  write_text(data() / "trash" / "index.json", "{");
  EXPECT_EQ(fails("cmd_delete_global_kit", {{"payload", {{"kitId", "g1"}}}}), "EOF while parsing an object at line 1 column 1");
  EXPECT_EQ(library()["items"][0]["id"], "g1");
}

TEST_F(GlobalKits, GeneratedIdsAvoidPicturesOfKitsInTheTrash) {
  // A kit in the trash still owns its pictures; a new kit must not take its id and overwrite them.
  const auto now = unix_millis();
  // Takes the generated names for the next 200 milliseconds. With now at 1000, the stills of
  // kit_1000 to kit_1199 exist, so the new id must be kit_1200 or later.
  for (std::uint64_t ms = now; ms < now + 200; ++ms) write_text(global() / ("kit_" + std::to_string(ms) + "_still.jpg"), "T");
  const json kit = upsert({{"stillDataUrl", data_url("NEW")}});
  EXPECT_EQ(read_text(global() / kit["stillPath"].get<std::string>()), "NEW");
  const std::string id = kit["id"];
  // substr(4) drops "kit_" and leaves the milliseconds. A bound is used, not an exact value,
  // because a slow run may pass the reserved span before the upsert.
  EXPECT_GE(std::stoull(id.substr(4)), now + 200);
}

// The whole road through korvane-call, one process per command as a script would run it.
class KitRoundTrip : public kv::testing::KitEnv {
 protected:
  // The arguments travel as one JSON string on the command line. Success means exit code 0, and
  // only then is the output parsed; a failure reports the error output, or the spawn error if the
  // process never ran, and yields null.
  static json cli(const std::string& command, const json& args) {
    auto r = run_capture(SpawnOptions{{KORVANE_CALL, command, args.dump()}});
    EXPECT_TRUE(r && r->status.code == 0) << command << ": " << (r ? r->err : r.error());
    return r && r->status.code == 0 ? json::parse(r->out) : json();
  }
};

// One kit goes from a sample project to the global library, from there onto another project's
// camera, then into the trash and back. Its pictures must hold the same bytes at each stop.
TEST_F(KitRoundTrip, SampleKitThroughTheGlobalLibraryAndTheTrash) {
  fake_video_probe();
  const json sample_rois = json::parse(R"({"cam1": {"goals": [{"id": "near", "polygon": [[1,1],[9,1],[9,9],[1,9]]}]}})");
  write_text(sample / "match.mp4", "not really a video");
  write_text(sample / "goal_clip" / "config" / "rois.json", sample_rois.dump());
  const std::string p1 = cli("cmd_create_sample_project", json::object())["id"];
  ASSERT_FALSE(p1.empty());
  // The mask has to be in place before the kit is saved, because saving copies the project's
  // current mask into the kit.
  write_text(dir_of(p1) / "config" / "ignore_mask.png", "MASK BYTES");

  const json kit = cli("cmd_save_kit", {{"payload", {{"id", p1}, {"cameraId", "cam1"}, {"sourceMedia", "match.mp4"},
                                                     {"stillDataUrl", data_url("STILL BYTES", "image/jpeg")}}}});
  EXPECT_EQ(kit["roi"], sample_rois["cam1"]);
  EXPECT_EQ(kit["name"], "cam1 · 近端球门 ROI+蒙层");
  const std::string kit_id = kit["id"];
  const auto project_asset = [&](const char* kind) {
    return cli("cmd_kit_asset", {{"payload", {{"id", p1}, {"kitId", kit_id}, {"kind", kind}}}})["dataUrl"];
  };
  // Pictures cross over as data URLs, since the paths in a project's kit are relative to that
  // project. They are erased here, and the upsert sets new ones without the "kits/" prefix.
  json global_kit = kit;
  global_kit["stillDataUrl"] = project_asset("still");
  global_kit["maskDataUrl"] = project_asset("mask");
  global_kit.erase("stillPath");
  global_kit.erase("maskPath");
  const json stored = cli("cmd_upsert_global_kit", {{"payload", global_kit}});
  EXPECT_EQ(stored["id"], kit_id);
  EXPECT_EQ(stored["maskPath"], kit_id + "_mask.png");

  const std::string p2 = cli("cmd_create_project", {{"payload", {{"cameraType", "fixed"}}}})["id"];
  const json applied = cli("cmd_apply_global_kit", {{"payload", {{"id", p2}, {"kitId", kit_id}, {"targetCameraId", "cam2"}}}});
  // The calibration saved from cam1 is filed under the target camera, so the second project gets
  // cam2 with the same goals.
  EXPECT_EQ(applied["rois"], (json{{"cam2", sample_rois["cam1"]}}));
  EXPECT_EQ(read_text(dir_of(p2) / "config" / "ignore_mask.png"), "MASK BYTES");
  EXPECT_EQ(applied["project"]["status"]["roi"], true);
  EXPECT_EQ(applied["project"]["status"]["mask"], true);

  const auto global_asset = [&](const char* kind) {
    return cli("cmd_global_kit_asset", {{"payload", {{"kitId", kit_id}, {"kind", kind}}}})["dataUrl"];
  };
  // Read before the delete, to be compared with what the restore brings back.
  const json still = global_asset("still"), mask = global_asset("mask");
  EXPECT_EQ(still, data_url("STILL BYTES", "image/jpeg"));
  EXPECT_EQ(mask, data_url("MASK BYTES"));

  cli("cmd_delete_global_kit", {{"payload", {{"kitId", kit_id}}}});
  EXPECT_TRUE(cli("cmd_list_global_kits", json::object())["items"].empty());
  const json trash = cli("cmd_trash_list", json::object());
  ASSERT_EQ(trash["items"].size(), 1u);
  EXPECT_EQ(trash["items"][0]["kind"], "kit");
  // An entry put in the trash moments ago is expected to show 29 days.
  EXPECT_EQ(trash["items"][0]["daysLeft"], 29);
  cli("cmd_trash_restore", {{"id", trash["items"][0]["id"]}});

  const json items = cli("cmd_list_global_kits", json::object())["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], kit_id);
  EXPECT_EQ(global_asset("still"), still);
  EXPECT_EQ(global_asset("mask"), mask);
  EXPECT_TRUE(cli("cmd_trash_list", json::object())["items"].empty());
}

}  // namespace
}  // namespace kv::kits
