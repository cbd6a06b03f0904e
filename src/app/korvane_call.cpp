// korvane-call: runs commands through the real dispatcher without a window, for tests,
// scripts and benchmarks.
//
//   korvane-call <command> '<json args>'   prints the answer, or the error text on stderr (exit 1)
//   korvane-call -                          one call a line on stdin: {"cmd": ..., "args": {...}}
//                                           or {"sleep": <ms>}; prints {"ok": ...} / {"error": ...}
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "core/json_reader.h"
#include "core/main_loop.h"
#include "core/open_files.h"
#include "core/pool.h"
#include "platform/desktop.h"
#include "shell/dispatcher.h"

namespace {

using namespace kv;

// Runs one call to its answer on this thread's main loop.
Result<json> call_one(Context& cx, const std::string& name, Parsed args) {
  auto w = dispatch_and_wait(command_table(), cx, name, std::move(args), std::chrono::hours(24));
  if (!w.found) return err(not_found_text(name));
  if (!w.answer) return err("no answer from " + name);
  return std::move(*w.answer);
}

int run_lines(Context& cx) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parse_json(line);
    json out;
    if (!parsed || !parsed->value.is_object()) {
      out = {{"error", parsed ? std::string("a line must be a JSON object") : parsed.error()}};
    } else if (parsed->value.contains("sleep")) {
      const auto ms = parsed->value["sleep"].is_number() ? parsed->value["sleep"].get<double>() : 0.0;
      run_main_until([] { return false; }, std::chrono::milliseconds(static_cast<long long>(ms)));
      continue;
    } else {
      json& v = parsed->value;
      const std::string name = v.value("cmd", "");
      // Moving the arguments out keeps their members' storage, which the duplicate-key table
      // refers to.
      Parsed args{v.contains("args") ? std::move(v["args"]) : json::object(), parsed->duplicates};
      auto r = call_one(cx, name, std::move(args));
      out = r ? json{{"ok", std::move(r).value()}} : json{{"error", r.error()}};
    }
    std::cout << dump_compact(out) << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  set_main_thread();
  raise_open_files_limit();
  platform::HeadlessDesktop desktop;
  Context cx{&desktop};
  int status;
  if (argc == 2 && std::string(argv[1]) == "-") {
    status = run_lines(cx);
  } else if (argc == 2 || argc == 3) {
    auto args = parse_json(argc == 3 ? argv[2] : "{}");
    if (!args) {
      std::cerr << "korvane-call: arguments: " << args.error() << "\n";
      return 2;
    }
    auto r = call_one(cx, argv[1], std::move(*args));
    if (r) {
      std::cout << dump_pretty(*r) << std::endl;
      status = 0;
    } else {
      std::cerr << r.error() << std::endl;
      status = 1;
    }
  } else {
    std::cerr << "usage: korvane-call <command> ['<json args>'] | korvane-call -\n";
    return 2;
  }
  shutdown_pool();
  return status;
}
