// A fresh home for one test of the store: HOME, XDG_DATA_HOME and XDG_CONFIG_HOME inside a
// temporary folder, an engine folder holding config/params.json, and a sample folder setting
// (the folder itself is made by the tests that need it).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/json_reader.h"
#include "core/main_loop.h"
#include "core/settings.h"
#include "core/subprocess.h"
#include "shell/dispatcher.h"

namespace kv::testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class StoreEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    set_main_thread();
    char tmpl[] = "/tmp/kv-store-XXXXXX";
    root = mkdtemp(tmpl);
    home = root / "home";
    engine = root / "engine";
    sample = root / "assets" / "video" / "sample";
    fs::create_directories(home);
    write_text(engine / "config" / "params.json", kParams);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("KORVANE_ENGINE_DIR", engine.c_str(), 1);
    setenv("KORVANE_SAMPLE_DIR", sample.c_str(), 1);
    reload_settings();
    saved_path = getenv("PATH");
  }
  void TearDown() override {
    if (path_set) setenv("PATH", saved_path.c_str(), 1);
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root, ec);
  }

  fs::path data() const { return home / "data" / "Korvane"; }
  fs::path projects() const { return data() / "projects"; }

  // One command through the real dispatcher: the answer, or "ERR " and the text.
  static Result<json> call(const std::string& name, const json& args) {
    Context cx;
    auto w = dispatch_and_wait(command_table(), cx, name, Parsed::of(args), std::chrono::seconds(60));
    if (!w.found) return err(not_found_text(name));
    if (!w.answer) return err("<no answer>");
    return std::move(*w.answer);
  }

  // The folder of a project that has no record yet: the store completes and writes into the
  // folders of projects that exist, and never makes one itself.
  void make_project_folder(const std::string& id) const { fs::create_directories(projects() / id); }

  // A new project through cmd_create_project; its id.
  static std::string new_project(json payload = json::object()) {
    if (!payload.contains("cameraType")) payload["cameraType"] = "fixed";
    auto r = call("cmd_create_project", {{"payload", payload}});
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["id"].get<std::string>() : "";
  }

  // A program named `name` first on PATH, running the shell text `body`.
  void fake_tool(const std::string& name, const std::string& body) {
    const fs::path bin = root / "bin";
    write_text(bin / name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    if (!path_set) {
      setenv("PATH", (bin.string() + ":" + getenv("PATH")).c_str(), 1);
      path_set = true;
    }
  }

  // An ffprobe that reads every file as ten seconds of video without tags.
  void fake_video_probe() {
    fake_tool("ffprobe", R"(echo '{"format": {"format_name": "mov,mp4,m4a,3gp,3g2,mj2", "duration": "10.0"}, "streams": [{"codec_type": "video"}]}')");
  }

  // One korvane-call process per list of calls ({"cmd": ..., "args": ...}), all running at
  // once on this test's data root; the answer lines of each.
  std::vector<std::vector<json>> run_processes(const std::vector<std::vector<json>>& calls) {
    std::vector<std::shared_ptr<Subprocess>> running;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const fs::path lines = root / ("calls-" + std::to_string(i));
      std::string text;
      for (const auto& c : calls[i]) text += c.dump() + "\n";
      write_text(lines, text);
      SpawnOptions opts;
      opts.argv = {"/bin/sh", "-c", "exec \"$0\" - < \"$1\" > \"$1.out\"", KORVANE_CALL, lines.string()};
      opts.capture_stdout = opts.capture_stderr = false;
      auto child = Subprocess::spawn(opts);
      EXPECT_TRUE(child) << child.error();
      if (child) running.push_back(*child);
    }
    for (auto& child : running) EXPECT_TRUE(child->wait().success());
    std::vector<std::vector<json>> answers;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      std::istringstream out(read_text(root / ("calls-" + std::to_string(i) + ".out")));
      answers.emplace_back();
      for (std::string line; std::getline(out, line);) answers.back().push_back(json::parse(line));
    }
    return answers;
  }

  static constexpr const char* kParams = R"({"frame_step": 2, "fps_process": 12.5})";

  fs::path root, home, engine, sample;
  std::string saved_path;
  bool path_set = false;
};

}  // namespace kv::testing
