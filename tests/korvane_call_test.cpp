// korvane-call as scripts use it: one call from the command line, or many from standard input.
#include <gtest/gtest.h>

#include "core/subprocess.h"

namespace kv {
namespace {

// With input, sh receives the program as $0 and the input as $1, so the quotes and braces of JSON
// lines reach the pipe without the shell interpreting them. Only argv[0] is carried over in that
// case, followed by "-"; further arguments would be lost.
Captured run(std::vector<std::string> argv, const std::string& input = "") {
  SpawnOptions o{std::move(argv)};
  if (!input.empty()) {
    o.argv = {"/bin/sh", "-c", "printf '%s' \"$1\" | \"$0\" -", o.argv[0], input};
  }
  return *run_capture(o);
}

TEST(KorvaneCall, OneCall) {
  auto ok = run({KORVANE_CALL, "cmd_camera_types", "{}"});
  EXPECT_EQ(ok.status.code, 0);
  EXPECT_NE(ok.out.find("\"fixed\""), std::string::npos);

  auto missing = run({KORVANE_CALL, "cmd_get_project", "{}"});
  EXPECT_EQ(missing.status.code, 1);
  // Standard error is compared whole, newline included, and standard output must stay empty.
  EXPECT_EQ(missing.err,
            "invalid args `id` for command `cmd_get_project`: command cmd_get_project missing required key id\n");
  EXPECT_EQ(missing.out, "");

  auto unknown = run({KORVANE_CALL, "cmd_nope", "{}"});
  EXPECT_EQ(unknown.status.code, 1);
  EXPECT_EQ(unknown.err, "Command cmd_nope not found\n");
}

TEST(KorvaneCall, LinesFromStandardInput) {
  auto r = run({KORVANE_CALL},
               "{\"cmd\": \"cmd_camera_types\"}\n{\"sleep\": 10}\n"
               "{\"cmd\": \"cmd_rename_project\", \"args\": {\"payload\": {\"id\": \"a\", \"id\": \"b\", \"name\": \"n\"}}}\n");
  // The third line fails, yet the exit code is 0: here errors are reported in the output, one
  // object per line.
  EXPECT_EQ(r.status.code, 0);
  const auto first = r.out.substr(0, r.out.find('\n'));
  EXPECT_EQ(first.rfind("{\"ok\":[", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("{\"error\":\"invalid args `payload` for command `cmd_rename_project`: duplicate field `id`\"}"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace kv
