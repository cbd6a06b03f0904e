// The project check: is the project ready for a detection scan, and what to do when not.
#include "store/commands.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::store {

Result<json> check_project(const Args& a, Context&) {
  const std::string id = a.text("id");
  // Runs before the record and rois.json are read, so that the roi flag and the file tested below
  // belong to the same change.
  KV_CHECK(settle_calibration(id));
  auto repaired = repair_broken_media_links(id);
  // A failed repair does not end the check: the record is read as it stands and its unreadable
  // items are reported below. The check itself fails when that read fails too.
  KV_TRY(Project p, repaired ? std::move(repaired) : read_project(id));

  json issues = json::array();
  std::size_t blockers = 0;
  for (std::size_t i = 0; i < p.media.size(); ++i) {
    const MediaItem& m = p.media[i];
    if (media_item_readable(m)) continue;
    // The index keeps the issue ids apart even when two items share a name.
    issues.push_back({{"id", "media_missing_" + std::to_string(i)},
                      {"level", "block"},
                      {"title", "素材不可读：" + m.name},
                      {"detail", "path=" + m.path + " source=" + m.source + "。可能是符号链接目标被移走，请重新导入该文件。"},
                      {"action", "relink_media"},
                      {"mediaName", m.name}});
    ++blockers;
  }
  if (p.media.empty()) {
    issues.push_back({{"id", "no_media"},
                      {"level", "block"},
                      {"title", "没有素材"},
                      {"detail", "请导入至少一段视频，或用演示样例新建。"},
                      {"action", "add_media"}});
    // The loop above had nothing to count here, so this is the one blocker.
    blockers = 1;
  }
  KV_TRY(fs::path dir, project_dir(id));
  // The flag and the file must both be there. A warning leaves `blockers` alone, so "ok" can be
  // true while `issues` is not empty.
  if (!p.status.roi || !is_regular_followed(dir / "config" / "rois.json"))
    issues.push_back({{"id", "no_roi"},
                      {"level", "warn"},
                      {"title", "尚未标定球门"},
                      {"detail", "检测前需要球门 ROI。可导入样例标定，或在「球门」模式手动标注。"},
                      {"action", "seed_or_roi"}});
  return json{{"ok", blockers == 0}, {"blockers", blockers}, {"projectId", id}, {"issues", std::move(issues)}};
}

}  // namespace kv::store
