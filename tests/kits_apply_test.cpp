/*
 * Checks that applying a kit replaces a camera's regions and the project's mask together, with the
 * status flags following both. Kits come from the project's saved kits or directly in the payload,
 * and the results are read from disk as well as from the answer. Refused applies must leave the
 * files unchanged. The last test cuts an apply short at successive file steps and checks that the
 * next read settles on one complete kit.
 */
#include "kill_points.h"
#include "kits/kits.h"
#include "kits_env.h"
#include "store/projects.h"

namespace kv::kits {
namespace {

using kv::testing::completes_when_killed_at;
using kv::testing::read_text;
using kv::testing::write_text;

TEST(NearGoal, EveryGoalIsLookedAt) {
  struct Case {
    const char* kit;
    bool want;
  };
  // A near goal needs the exact id "near" and a polygon that is an array of at least three
  // elements. The second row shows that a short polygon does not end the search, as a later goal
  // with the same id still counts. Entries and kits of the wrong type give false instead of an
  // error.
  const Case cases[] = {
      {R"({"roi": {"goals": [{"id": "near", "polygon": [1, 2, 3]}]}})", true},
      {R"({"roi": {"goals": [{"id": "near", "polygon": [1, 2]}, {"id": "near", "polygon": [1, 2, 3, 4]}]}})", true},
      {R"({"roi": {"goals": [{"id": "near", "polygon": [1, 2]}]}})", false},
      {R"({"roi": {"goals": [{"id": "far", "polygon": [1, 2, 3]}, 5, {"id": "Near", "polygon": [1, 2, 3]}]}})", false},
      {R"({"roi": {"goals": [{"id": "near", "polygon": {"a": 1, "b": 2, "c": 3}}]}})", false},
      {R"({"roi": {"goals": {"id": "near"}}})", false},
      {R"({"roi": []})", false},
      {R"({"name": "no roi"})", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_near_goal(json::parse(c.kit)), c.want) << c.kit;
}

class ApplyKits : public kv::testing::KitEnv {
 protected:
  // Reads the file directly, so it shows what is on disk without going through cmd_get_rois.
  json rois_of(const std::string& p) { return json::parse(read_text(dir_of(p) / "config" / "rois.json")); }
  fs::path mask_of(const std::string& p) { return dir_of(p) / "config" / "ignore_mask.png"; }
  json apply(const std::string& p, const std::string& kit_id, const char* camera) {
    return ok("cmd_apply_kit", {{"payload", {{"id", p}, {"kitId", kit_id}, {"targetCameraId", camera}}}});
  }
  json apply_payload(const std::string& p, const json& kit, const char* camera = "B") {
    return ok("cmd_apply_kit_payload", {{"payload", {{"id", p}, {"kit", kit}, {"targetCameraId", camera}}}});
  }
  // A triangle is the smallest polygon that counts as a near goal, so applying this sets the roi
  // flag.
  static json near_roi() { return json::parse(R"({"goals": [{"id": "near", "polygon": [[0,0],[1,0],[1,1]]}]})"); }
};

TEST_F(ApplyKits, KitOfCameraAOnCameraB) {
  const json a_roi = near_roi();
  const std::string p = calibrated({{"A", a_roi}}, "MASK");
  const json kit = ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}}}});
  const std::string id = kit["id"];
  // Changing the project's mask after the save proves that the apply restores the kit's own copy:
  // "MASK" must come back.
  write_text(mask_of(p), "OTHER");
  const json r = apply(p, id, "B");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["kit"], kit);
  // Only camera B is written; A keeps its regions.
  EXPECT_EQ(r["rois"], (json{{"A", a_roi}, {"B", a_roi}}));
  EXPECT_EQ(rois_of(p), r["rois"]);
  EXPECT_EQ(read_text(mask_of(p)), "MASK");
  EXPECT_EQ(r["project"]["status"]["roi"], true);
  EXPECT_EQ(r["project"]["status"]["mask"], true);
  EXPECT_EQ(store::to_json(*store::read_project(p)), r["project"]);
  const json h = ok("cmd_list_history", {{"id", p}})[0];
  EXPECT_EQ(h["type"], "kit_apply");
  EXPECT_EQ(h["label"], "应用套件「" + kit["name"].get<std::string>() + "」→ B（覆盖球门+蒙层）");
  EXPECT_EQ(h["kitId"], id);
  EXPECT_EQ(h["cameraId"], "B");
}

TEST_F(ApplyKits, KitWithoutMaskRemovesTheProjectsMask) {
  const std::string p = calibrated({{"A", {{"goals", json::array()}}}});
  const json plain = ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}}}});
  write_text(mask_of(p), "MASK");
  const json with_mask = ok("cmd_save_kit", {{"payload", {{"id", p}, {"cameraId", "A"}}}});
  // This kit still names a mask file that is now gone, which must act like a kit saved without
  // one.
  fs::remove(dir_of(p) / with_mask["maskPath"].get<std::string>());
  for (const json& kit : {plain, with_mask}) {
    // Written again for each kit, because the previous apply removed it.
    write_text(mask_of(p), "MASK");
    const json r = apply(p, kit["id"], "C");
    EXPECT_FALSE(fs::exists(mask_of(p))) << kit;
    EXPECT_EQ(r["project"]["status"]["mask"], false);
    EXPECT_EQ(r["project"]["status"]["roi"], false);
    EXPECT_EQ(r["rois"]["C"], (json{{"goals", json::array()}}));
  }
}

TEST_F(ApplyKits, RefusedApplyChangesNothing) {
  const std::string p = calibrated({{"A", near_roi()}}, "MASK");
  // The raw text is compared, so even a rewrite that changed just one field of project.json would
  // show.
  const std::string before = read_text(dir_of(p) / "project.json");
  struct Case {
    const char* command;
    json payload;
    const char* want;
  };
  // The third row has good regions but a bad mask: "@" is byte 64 and no base64 symbol. Its
  // regions must not be saved, so the mask has to be decoded before anything is written.
  const Case cases[] = {
      {"cmd_apply_kit", {{"id", p}, {"kitId", "kit_1"}, {"targetCameraId", "B"}}, "套件不存在"},
      {"cmd_apply_global_kit", {{"id", p}, {"kitId", "kit_1"}, {"targetCameraId", "B"}}, "本机套件不存在"},
      {"cmd_apply_kit_payload",
       {{"id", p}, {"kit", {{"roi", near_roi()}, {"maskDataUrl", "data:,@"}}}, {"targetCameraId", "B"}},
       "截图解码失败: Invalid symbol 64, offset 0."},
      {"cmd_apply_kit_payload", {{"id", p}, {"kit", {{"maskDataUrl", "none"}}}, {"targetCameraId", "B"}},
       "无效截图 dataUrl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fails(c.command, {{"payload", c.payload}}), c.want) << c.command;
    EXPECT_EQ(rois_of(p), (json{{"A", near_roi()}}));
    EXPECT_EQ(read_text(mask_of(p)), "MASK");
    EXPECT_EQ(read_text(dir_of(p) / "project.json"), before);
  }
  // An unknown project is refused without its folder being created.
  EXPECT_EQ(fails("cmd_apply_kit_payload", {{"payload", {{"id", "p_none"}, {"kit", json::object()}, {"targetCameraId", "B"}}}}),
            "项目不存在");
  EXPECT_FALSE(fs::exists(projects() / "p_none"));
}

TEST_F(ApplyKits, RoisFileThatHoldsNoCamerasIsReplaced) {
  // Broken text, a list, null and an absent file (the nullptr) all count as no cameras, so only
  // camera B remains after the apply.
  const char* files[] = {"{oops", "[1, 2]", "null", nullptr};
  for (const char* text : files) {
    const std::string p = new_project();
    if (text) write_text(dir_of(p) / "config" / "rois.json", text);
    else fs::remove(dir_of(p) / "config" / "rois.json");
    apply_payload(p, {{"roi", {{"k", 1}}}});
    EXPECT_EQ(rois_of(p), (json{{"B", {{"k", 1}}}})) << (text ? text : "missing");
  }
}

TEST_F(ApplyKits, PayloadMaskSources) {
  write_text(global() / "g_mask.png", "GLOBAL");
  // The same name also exists in each project's kits folder with other content, which shows which
  // folder is searched first.
  write_text(global() / "both.png", "GLOBAL BOTH");
  write_text(root / "outside.png", "OUTSIDE");
  struct Case {
    json kit;
    const char* want_mask;  // null: no mask
  };
  // maskDataUrl decides whenever it is present, even when empty, which means no mask. Otherwise
  // maskPath is looked up in the project's kits folder and then the global one, with or without a
  // leading "kits/". Absolute paths, paths that climb out and files elsewhere in the project give
  // no mask, as does a missing file.
  const Case cases[] = {
      {{{"maskDataUrl", data_url("NEW")}, {"maskPath", "g_mask.png"}}, "NEW"},
      {{{"maskDataUrl", ""}, {"maskPath", "g_mask.png"}}, nullptr},
      {{{"maskPath", "g_mask.png"}}, "GLOBAL"},
      {{{"maskPath", "kits/p_mask.png"}}, "PROJECT"},
      {{{"maskPath", "both.png"}}, "PROJECT BOTH"},
      {{{"maskPath", "kits/g_mask.png"}}, "GLOBAL"},
      {{{"maskPath", (root / "outside.png").string()}}, nullptr},
      {{{"maskPath", "../../../../outside.png"}}, nullptr},
      {{{"maskPath", "kits/../../../../../outside.png"}}, nullptr},
      {{{"maskPath", "project_root.png"}}, nullptr},
      {{{"maskPath", "gone.png"}}, nullptr},
      {json("a text"), nullptr},
  };
  for (const auto& c : cases) {
    // Each row starts with an old mask and a near goal on B, so anything left over from before
    // would show.
    const std::string p = calibrated({{"B", near_roi()}}, "OLD");
    write_text(dir_of(p) / "kits" / "p_mask.png", "PROJECT");
    write_text(dir_of(p) / "kits" / "both.png", "PROJECT BOTH");
    write_text(dir_of(p) / "project_root.png", "ROOT");
    const json r = apply_payload(p, c.kit);
    EXPECT_EQ(r["kit"], c.kit);
    EXPECT_EQ(r["project"]["status"]["mask"], c.want_mask != nullptr) << c.kit;
    if (c.want_mask) {
      EXPECT_EQ(read_text(mask_of(p)), c.want_mask) << c.kit;
    } else {
      EXPECT_FALSE(fs::exists(mask_of(p))) << c.kit;
    }
    // A kit without regions clears the camera's old ones instead of keeping them.
    EXPECT_EQ(r["rois"]["B"], json::object());
    EXPECT_EQ(r["project"]["status"]["roi"], false);
    const json h = ok("cmd_list_history", {{"id", p}})[0];
    // A kit without a name gets the default label 套件, and a payload kit has no id to record.
    EXPECT_EQ(h["label"], "应用套件「套件」→ B（覆盖球门+蒙层）");
    EXPECT_FALSE(h.contains("kitId"));
  }
  EXPECT_EQ(read_text(root / "outside.png"), "OUTSIDE");
}

// ---- A kill at any step ----
// An apply runs in a child process killed before its first, second, ... file step (every
// rename and removal, and the rename inside each atomic write) until one run gets through them
// all. After each kill the next reader finds one kit's regions with that same kit's mask, and
// flags that say so: the kit applied before, or the new one, never halves of both.

TEST_F(ApplyKits, KilledAtAnyStepLeavesOneKitWhole) {
  struct Kit {
    json roi;
    const char* mask;  // null: none
  };
  const Kit first{near_roi(), "MASK ONE"};
  struct Case {
    const char* what;
    Kit next;
  };
  // Both next kits have regions different from the first kit's, as the regions tell which kit a
  // read found.
  const Case cases[] = {
      {"a kit with another mask", {{{"goals", json::array({goal("near", 4)})}}, "MASK TWO"}},
      {"a kit without a mask", {{{"goals", json::array()}}, nullptr}},
  };
  // The empty maskDataUrl states that the kit has no mask.
  const auto kit_json = [&](const Kit& k) {
    json kit = {{"roi", k.roi}, {"maskDataUrl", k.mask ? data_url(k.mask) : ""}};
    return kit;
  };
  for (const auto& c : cases) {
    int n = 1;
    for (; n < 40; ++n) {
      SCOPED_TRACE(std::string(c.what) + ", killed before step " + std::to_string(n));
      // Each kill gets a new project, so leftovers of an earlier cut cannot affect this one.
      const std::string p = new_project();
      // Applied in the parent, where no kill is armed, so the first kit is complete before the
      // child starts.
      apply_payload(p, kit_json(first), "A");
      const bool completed = completes_when_killed_at(n, [&] {
        (void)call("cmd_apply_kit_payload", {{"payload", {{"id", p}, {"kit", kit_json(c.next)}, {"targetCameraId", "A"}}}});
      });
      // What the next session reads: the regions (which settles what the kill left), the mask
      // and the flags.
      const json rois = ok("cmd_get_rois", {{"id", p}});
      // Must come after cmd_get_rois, since that read may still change the mask while settling the
      // interrupted apply.
      const bool mask = fs::exists(mask_of(p));
      // Regions matching neither kit select the next kit here and then fail the comparison below.
      const Kit& seen = rois["A"] == first.roi ? first : c.next;
      EXPECT_EQ(rois["A"], seen.roi);
      EXPECT_EQ(mask, seen.mask != nullptr);
      if (mask && seen.mask) {
        EXPECT_EQ(read_text(mask_of(p)), seen.mask);
      }
      const auto project = *store::read_project(p);
      EXPECT_EQ(project.status.mask, mask);
      EXPECT_EQ(project.status.roi, has_near_goal({{"roi", seen.roi}}));
      // Once the read has settled things, no .calibration entry may remain for a later read to act
      // on.
      EXPECT_FALSE(fs::exists(dir_of(p) / "config" / ".calibration"));
      // A run that got through all its steps must show the new kit; the old one is acceptable only
      // after a kill.
      if (completed) {
        EXPECT_EQ(rois["A"], c.next.roi);
        break;
      }
    }
    // Finishing at n means the steps before it were each cut, so at least three kills took place.
    // If the hook never fired, the first run would complete and n would still be 1.
    EXPECT_GT(n, 3) << c.what << ": no step was cut";
  }
}

}  // namespace
}  // namespace kv::kits
