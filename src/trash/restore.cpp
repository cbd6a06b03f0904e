// Restoring trash entries. Every restore first works out what it will do and refuses while
// anything it needs is missing, so that a refused restore changes nothing.
#include "trash/restore.h"

#include <algorithm>

#include "core/files.h"
#include "core/text.h"
#include "kits/kits.h"
#include "store/path_checks.h"
#include "store/projects.h"

namespace kv::trash {
namespace {

Result<std::string> project_id_of(const TrashItem& e) {
  const json& id = member(e.meta, "projectId");
  if (!id.is_string()) return err("缺少 projectId");
  return id.get<std::string>();
}

// Renames, or copies and removes the original where a rename cannot cross file systems.
Status move_file(const fs::path& from, const fs::path& to) {
  auto moved = rename_path(from, to);
  if (moved) return moved;
  std::error_code ec;
  if (!fs::copy_file(from, to, fs::copy_options::none, ec)) return moved;
  return remove_path(from);
}

Result<ProjectPlan> plan_project(const TrashItem& e) {
  KV_TRY(std::string id, project_id_of(e));
  KV_TRY(fs::path target, store::project_dir(id));
  if (store::exists_entry(target)) return err("同名项目已存在，无法还原");
  KV_TRY(fs::path bag, bag_dir(e.id));
  if (!store::is_dir_followed(bag)) return err("项目文件已不在回收站，无法还原");
  return ProjectPlan{bag, target};
}

Result<MediaPlan> plan_media(const TrashItem& e) {
  KV_TRY(std::string id, project_id_of(e));
  auto project = store::read_project(id);
  if (!project) return err("原项目已不在，无法还原素材");
  if (!e.meta.contains("media")) return err("缺少素材快照");
  KV_TRY(store::MediaItem item, store::media_item_from_json(e.meta["media"]));
  if (!is_one_component(item.name)) return err("无效文件名");
  const auto& media = project->media;
  if (std::any_of(media.begin(), media.end(), [&](const store::MediaItem& m) { return m.name == item.name; }))
    return err("项目里已有同名素材");
  KV_TRY(fs::path dir, store::project_dir(id));
  KV_TRY(fs::path bag, bag_dir(e.id));
  MediaPlan plan{std::move(*project), std::move(item)};
  plan.bag = bag;
  plan.in_bag = bag / plan.item.name;
  plan.target = dir / "media" / plan.item.name;
  plan.item.path = lossy_utf8(plan.target.string());
  plan.file_in_bag = store::is_regular_followed(plan.in_bag);
  if (plan.file_in_bag && store::exists_entry(plan.target)) return err("目标文件已存在");
  return plan;
}

Result<KitPlan> plan_kit(const TrashItem& e) {
  if (!e.meta.contains("kit")) return err("缺少套件快照");
  const json& kit = e.meta["kit"];
  if (!kit.is_object()) return err("套件须为对象");
  const json& id = member(kit, "id");
  if (id.is_string()) {
    const std::string trimmed = trim(id.get_ref<const std::string&>());
    if (!trimmed.empty() && !is_one_component(trimmed)) return err("套件 id 无效");
  }
  KV_TRY(fs::path bag, bag_dir(e.id));
  return KitPlan{kit, bag};
}

Status restore(const ProjectPlan& plan) {
  if (rename_path(plan.bag, plan.target)) {
    drop_records(plan.target);
    return ok_status();
  }
  std::error_code ec;
  if (auto copied = copy_dir(plan.bag, plan.target); !copied) {
    // The bag still holds everything: take the partial copy away so that a later try finds
    // the place free.
    fs::remove_all(plan.target, ec);
    return copied;
  }
  fs::remove_all(plan.bag, ec);
  drop_records(plan.target);
  return ok_status();
}

// The record is written first, with the bag marked: from then on the item counts as back, and a
// listing after a kill puts its file in place (see reconcile.h).
Status restore(MediaPlan& plan) {
  KV_CHECK(make_dirs(plan.target.parent_path()));
  KV_CHECK(make_dirs(plan.bag));
  KV_CHECK(atomic_write(plan.bag / kRestoringFile, ""));
  plan.project.media.push_back(plan.item);
  plan.project.updatedAt = store::now();
  if (auto written = store::write_project(plan.project); !written) {
    (void)remove_path(plan.bag / kRestoringFile);
    return std::move(written).take_error();
  }
  if (auto back = put_media_back(plan.in_bag, plan.target, plan.item.source); !back) {
    plan.project.media.pop_back();
    if (store::write_project(plan.project)) (void)remove_path(plan.bag / kRestoringFile);
    return back;
  }
  return ok_status();
}

Status restore(KitPlan& plan) {
  KV_CHECK(make_dirs(plan.bag));
  KV_CHECK(atomic_write(plan.bag / kRestoringFile, ""));
  if (auto stored = kits::upsert_global_kit(std::move(plan.kit)); !stored) {
    (void)remove_path(plan.bag / kRestoringFile);
    return std::move(stored).take_error();
  }
  return ok_status();
}

Status restore(std::monostate) { return ok_status(); }

}  // namespace

void drop_records(const fs::path& project) {
  (void)remove_path(project / kEntryFile);
  (void)remove_path(project / kRecordFile);
}

Status put_media_back(const fs::path& in_bag, const fs::path& target, const std::string& source) {
  if (store::exists_entry(target)) return ok_status();
  if (store::is_regular_followed(in_bag)) return move_file(in_bag, target);
  // The item was a link (its file never went into the bag): it comes back as one.
  if (!source.empty()) return make_symlink(source, target);
  return ok_status();
}

Result<fs::path> project_dir_of(const TrashItem& entry) {
  KV_TRY(std::string id, project_id_of(entry));
  return store::project_dir(id);
}

Result<RestorePlan> check_restore(const TrashItem& entry) {
  if (entry.kind == "project") {
    KV_TRY(ProjectPlan plan, plan_project(entry));
    return RestorePlan(std::move(plan));
  }
  if (entry.kind == "media") {
    KV_TRY(MediaPlan plan, plan_media(entry));
    return RestorePlan(std::move(plan));
  }
  if (entry.kind == "kit") {
    KV_TRY(KitPlan plan, plan_kit(entry));
    return RestorePlan(std::move(plan));
  }
  return RestorePlan();
}

Status restore_item(RestorePlan plan) {
  return std::visit([](auto& p) { return restore(p); }, plan);
}

}  // namespace kv::trash
