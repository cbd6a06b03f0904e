// The store's test home plus what kit and trash tests reach for: a project with a calibration
// (config/rois.json and config/ignore_mask.png written directly), the global kits folder and the
// trash folders.
#pragma once

#include "core/base64.h"
#include "store_env.h"

namespace kv::testing {

class KitEnv : public StoreEnv {
 protected:
  fs::path dir_of(const std::string& project) const { return projects() / project; }
  fs::path global() const { return data() / "kits"; }
  fs::path bags() const { return data() / "trash" / "bags"; }

  // A new project whose rois.json is `rois` and whose mask holds `mask` (none when empty).
  std::string calibrated(const json& rois, const std::string& mask = "") {
    const std::string id = new_project();
    write_text(dir_of(id) / "config" / "rois.json", rois.dump());
    if (!mask.empty()) write_text(dir_of(id) / "config" / "ignore_mask.png", mask);
    return id;
  }

  static std::string data_url(const std::string& bytes, const char* type = "image/png") {
    return std::string("data:") + type + ";base64," + base64_encode(bytes);
  }

  // The answer of a call that must succeed.
  static json ok(const std::string& name, const json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << r.error();
    return r ? *r : json();
  }
  // The failure text of a call that must fail.
  static std::string fails(const std::string& name, const json& args) {
    auto r = call(name, args);
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? "" : r.error();
  }

  static json goal(const char* id, int points) {
    json polygon = json::array();
    for (int i = 0; i < points; ++i) polygon.push_back({i, i});
    return {{"id", id}, {"polygon", polygon}};
  }
};

}  // namespace kv::testing
