/*
 * Exercises the path from a command name and JSON text to an answer, partly against the real
 * command table and partly against small tables built in place. A row is looked up by name, its
 * arguments are read as the row declares them, and then its handler runs. Tests of argument
 * reading alone use read_args; tests that need an answer go through a waiting helper, or through
 * dispatch followed by running the main loop, since a late answer needs that loop. The data folder
 * is chosen by a process-wide environment variable, so tests that set it by hand also clear it.
 */
#include "shell/dispatcher.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/fd.h"
#include "core/main_loop.h"
#include "shell/records.h"
#include "store/projects.h"
#include "store_env.h"

namespace kv {
namespace {

// Dispatches one call and runs the main loop until it is answered.
std::string call(std::span<const Command> table, const std::string& name, const std::string& args) {
  Context cx;
  // The outcome is folded into one string so that a test can compare it in a single step: an
  // unknown name gives the not-found text, a call still open after ten seconds gives a marker, a
  // failure gets the prefix "ERR ", and a success is dumped as JSON. A string result therefore
  // keeps its quotes.
  const auto w = dispatch_and_wait(table, cx, name, *parse_json(args), std::chrono::seconds(10));
  if (!w.found) return not_found_text(name);
  if (!w.answer) return "<no answer>";
  return *w.answer ? (*w.answer)->dump() : "ERR " + w.answer->error();
}

std::string call(const std::string& name, const std::string& args) { return call(command_table(), name, args); }

TEST(Dispatcher, TableHoldsAllCommandsOnce) {
  set_main_thread();
  EXPECT_EQ(command_table().size(), 100u);
  // Comparing addresses, not names, is what proves uniqueness: if two rows shared a name, the
  // lookup could return only one of them and the other row would fail here.
  for (const auto& c : command_table()) EXPECT_EQ(find_command(c.name), &c) << c.name;
}

TEST(Dispatcher, NamesAndArgumentErrors) {
  set_main_thread();
  struct Case {
    const char* name;
    const char* args;
    const char* want;
  };
  // Arguments are kept as JSON text because some cases depend on the spelling: a repeated key
  // would already be merged in a json value, and 1.5, -1 and 5 must each reach the reader as
  // written. The name cases show that letter case and a trailing space count. An array in place of
  // the argument object reads like an object without the key.
  const Case cases[] = {
      {"cmd_no_such", "{}", "Command cmd_no_such not found"},
      {"CMD_CAMERA_TYPES", "{}", "Command CMD_CAMERA_TYPES not found"},
      {"cmd_camera_types ", "{}", "Command cmd_camera_types  not found"},
      {"cmd_get_project", "{}",
       "ERR invalid args `id` for command `cmd_get_project`: command cmd_get_project missing required key id"},
      {"cmd_get_project", "[]",
       "ERR invalid args `id` for command `cmd_get_project`: command cmd_get_project missing required key id"},
      {"cmd_get_project", R"({"id": 5})",
       "ERR invalid args `id` for command `cmd_get_project`: invalid type: integer `5`, expected a string"},
      {"cmd_get_project", R"({"id": null})",
       "ERR invalid args `id` for command `cmd_get_project`: invalid type: null, expected a string"},
      {"cmd_save_rois", R"({"payload": {"id": "p"}})",
       "ERR invalid args `payload` for command `cmd_save_rois`: missing field `rois`"},
      {"cmd_save_rois", "{}",
       "ERR invalid args `payload` for command `cmd_save_rois`: command cmd_save_rois missing required key payload"},
      {"cmd_rename_project", R"({"payload": {"id": "p", "name": "a", "name": "b"}})",
       "ERR invalid args `payload` for command `cmd_rename_project`: duplicate field `name`"},
      {"cmd_reorder_media", R"({"id": "p", "names": ["a", 2]})",
       "ERR invalid args `names` for command `cmd_reorder_media`: invalid type: integer `2`, expected a string"},
      {"read_file_chunk", R"({"path": "/x", "offset": 1.5, "length": 1})",
       "ERR invalid args `offset` for command `read_file_chunk`: invalid type: floating point `1.5`, expected u64"},
      {"read_file_chunk", R"({"path": "/x", "offset": -1, "length": 1})",
       "ERR invalid args `offset` for command `read_file_chunk`: invalid value: integer `-1`, expected u64"},
      {"cmd_preview_set_visible", R"({"visible": "yes"})",
       "ERR invalid args `visible` for command `cmd_preview_set_visible`: invalid type: string \"yes\", expected a boolean"},
      {"cmd_grab_frame", R"({"payload": "x"})",
       "ERR invalid args `payload` for command `cmd_grab_frame`: invalid type: string \"x\", expected struct VideoArg"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.want) << c.name << " " << c.args;

  // Arguments that read correctly reach the handler: whatever it answers (exactly `want` where
  // given), it is not the dispatcher's argument error. The handlers work in a data folder of
  // their own.
  char tmpl[] = "/tmp/kv-dispatch-XXXXXX";
  // mkdtemp writes the final name into its argument, so the template must be a writable array and
  // not a string literal.
  const std::string data = mkdtemp(tmpl);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  // An empty `want` means that only the absence of an argument error is checked. The rows cover
  // unknown extra keys, null for optional arguments, a whole number where a float is declared, and
  // 18446744073709551615, which is 2^64 - 1: it still fits u64, so the refusal of that length
  // comes from the handler.
  const Case reach[] = {
      {"cmd_get_project", R"({"id": "p", "extra": [1, 2]})", ""},
      {"cmd_save_rois", R"({"payload": {"id": "p", "rois": {}, "other": 1}})", ""},
      {"http_request", R"({"method": "GET", "url": "https://x/"})", "ERR 仅允许请求 vav-eroze / 本机"},
      {"http_request", R"({"method": "GET", "url": "https://x/", "headers": null, "body": null})",
       "ERR 仅允许请求 vav-eroze / 本机"},
      {"cmd_preview_seek", R"({"seconds": 3})", "ERR 没有预览"},
      {"read_file_chunk", R"({"path": "/x", "offset": 0, "length": 18446744073709551615})", "ERR 分片大小不合法"},
  };
  for (const auto& c : reach) {
    const std::string got = call(c.name, c.args);
    EXPECT_FALSE(got.starts_with("ERR invalid args")) << c.name << " " << c.args;
    if (*c.want) {
      EXPECT_EQ(got, c.want) << c.name << " " << c.args;
    }
  }
  std::filesystem::remove_all(data);
  unsetenv("XDG_DATA_HOME");
}

TEST(Dispatcher, ArgumentsReadAsDeclared) {
  const Command* c = find_command("http_request");
  // The last argument is the name of the calling window; it is carried along with the values that
  // were read, as the check of `window` at the end of this test shows.
  auto a = read_args(*c, *parse_json(R"({"method": "GET", "url": "u", "headers": null})"), "main");
  ASSERT_TRUE(a);
  // Null and a missing key must end in the same state, so a handler needs to ask only whether the
  // key is there.
  EXPECT_FALSE(a->has("headers"));
  EXPECT_FALSE(a->has("body"));

  auto seek = read_args(*find_command("cmd_preview_seek"), *parse_json(R"({"seconds": 3})"), "main");
  ASSERT_TRUE(seek);
  // The whole number 3 is converted while it is read, so the stored value itself is a float and
  // not merely readable as one.
  EXPECT_TRUE(seek->get("seconds").is_number_float());
  EXPECT_EQ(seek->f64("seconds"), 3.0);

  auto video = read_args(*find_command("cmd_grab_frame"), *parse_json(R"({"payload": {"id": "p"}})"), "w1");
  ASSERT_TRUE(video);
  // The defaults passed here differ from the expected results on purpose. Getting "" instead of
  // "?" and 0.0 instead of -1 shows that the reader filled these fields in, while maxSec has no
  // such value and stays absent.
  EXPECT_EQ(video->payload().text("videoPath", "?"), "");
  EXPECT_EQ(video->payload().f64("startSec", -1), 0.0);
  EXPECT_FALSE(video->payload().has("maxSec"));
  EXPECT_EQ(video->window, "w1");
}

TEST(Dispatcher, VideoArgArrayForms) {
  set_main_thread();
  // Builds a payload in positional form: "p" first, "v" second, 1 third, and null for the rest.
  // For n = 4 that is ["p","v",1,null], and for n = 0 an empty array.
  const auto array_of = [](int n) {
    json a = json::array();
    for (int i = 0; i < n; ++i) a.push_back(i == 0 ? json("p") : json(nullptr));
    if (n > 1) a[1] = "v";
    if (n > 2) a[2] = 1;
    return json{{"payload", a}}.dump();
  };
  const std::string prefix = "ERR invalid args `payload` for command `cmd_grab_frame`: ";
  struct Case {
    int n;
    std::string want;
  };
  // The length in the message is not simply n: one and two elements both report 3, while 0, 24 and
  // 26 report themselves. Only exactly 25 elements get through to the handler.
  const Case cases[] = {
      {0, prefix + "invalid length 0, expected struct VideoArg with 25 elements"},
      {1, prefix + "invalid length 3, expected struct VideoArg with 25 elements"},
      {2, prefix + "invalid length 3, expected struct VideoArg with 25 elements"},
      {24, prefix + "invalid length 24, expected struct VideoArg with 25 elements"},
      // Read in full: the handler runs, and finds no project "p".
      {25, "ERR 项目不存在"},
      {26, prefix + "invalid length 26, expected fewer elements in array"},
  };
  char tmpl[] = "/tmp/kv-dispatch-XXXXXX";
  const std::filesystem::path data = mkdtemp(tmpl);
  // Both variables must be set before the loop, because the row with 25 elements runs the real
  // handler.
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("KORVANE_PYTHON", "/nonexistent/python3", 1);
  for (const auto& c : cases) EXPECT_EQ(call("cmd_grab_frame", array_of(c.n)), c.want) << c.n;
  unsetenv("KORVANE_PYTHON");
  unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(data);
}

// The same value with every member that is null left out, at every level.
json without_nulls(const json& v) {
  if (v.is_array()) {
    json out = json::array();
    // Elements of an array are kept even when they are null, since dropping one would shift those
    // after it. For example {"a": null, "b": [null, {"c": null}]} becomes {"b": [null, {}]}.
    for (const auto& e : v) out.push_back(without_nulls(e));
    return out;
  }
  if (!v.is_object()) return v;
  json out = json::object();
  for (const auto& [k, e] : v.items())
    if (!e.is_null()) out[k] = without_nulls(e);
  return out;
}

// Stops after the argument reading, so no handler runs. The result is text, which lets a payload
// and an argument error be compared in the same way.
std::string read_payload(const std::string& command, const json& args) {
  auto a = read_args(*find_command(command), Parsed::of(args), "main");
  return a ? a->get("payload").dump() : "ERR " + a.error();
}

// A value of each kind, so that a record can be built from its declaration.
json some_value(const Field& f);
// Gives the smallest record the declaration accepts: fields that may be missing, whether optional
// or with a fallback, are left out. It and some_value call each other to fill nested records,
// which is why some_value is declared ahead.
json required_fields(const RecordDecl& d) {
  json out = json::object();
  for (const auto& f : d.fields)
    if (!f.optional && !f.fallback) out[f.key] = some_value(f);
  return out;
}
// None of the listed kinds yields null, and lists are never empty. The record list matters most,
// because the test over the whole table writes into its element 0.
json some_value(const Field& f) {
  switch (f.kind) {
    case Kind::Text: return "x";
    case Kind::F64: return 1.5;
    case Kind::U64:
    case Kind::U32:
    case Kind::I64: return 1;
    case Kind::Bool: return true;
    case Kind::TextList: return json::array({"x"});
    case Kind::TextMap: return json{{"k", "v"}};
    case Kind::Value: return json{{"k", 1}};
    case Kind::ValueList: return json::array({1});
    case Kind::Record: return required_fields(*f.record);
    case Kind::RecordList: return json::array({required_fields(*f.record)});
  }
  return nullptr;
}

using NullFields = testing::StoreEnv;

// An optional field given null reads as absent, also when it has a value for absence; only the
// fields declared to refuse null do so.
TEST_F(NullFields, ReadAsAbsentThroughTheDispatcher) {
  const std::string id = new_project();
  struct Case {
    const char* command;
    json payload;
    const char* refused;  // the argument error, when null is refused
  };
  // The first two rows are used again by index after the loop, so new rows must go below them.
  const Case cases[] = {
      {"cmd_merge_detect_events", {{"id", id}, {"video", "a.mp4"}, {"items", nullptr}}, nullptr},
      {"cmd_save_scan_coverage", {{"id", id}, {"video", "a.mp4"}, {"ranges", nullptr}, {"replace", nullptr}}, nullptr},
      {"cmd_global_kit_asset", {{"kitId", "k"}, {"kind", nullptr}}, nullptr},
      {"cmd_kit_asset", {{"id", id}, {"kitId", "k"}, {"kind", nullptr}}, nullptr},
      {"cmd_preview_set_frame",
       {{"x", 0}, {"y", 0}, {"w", 64}, {"h", 64}, {"ignoreMouse", nullptr}, {"viewportH", nullptr}}, nullptr},
      {"cmd_preview_open",
       {{"path", "/nowhere/a.mp4"}, {"x", 0}, {"y", 0}, {"w", 64}, {"h", 64}, {"ignoreMouse", nullptr},
        {"viewportH", nullptr}},
       nullptr},
      {"cmd_add_cloud_media",
       {{"id", id}, {"entries", json::array({{{"path", "/nowhere/a.jpg"}, {"name", nullptr}, {"videoDeferred", nullptr}}})}},
       nullptr},
      {"cmd_job_start", {{"id", id}, {"command", "nothing"}, {"videoPath", nullptr}, {"maxSec", nullptr}}, nullptr},
      {"cmd_create_project", {{"cameraType", "fixed"}, {"name", nullptr}, {"mediaPaths", nullptr}}, nullptr},
      {"cmd_get_job_log", {{"id", id}, {"jobId", "j"}, {"entry", nullptr}, {"limit", nullptr}}, nullptr},
      // A value for a missing field only: null is a value of the wrong kind.
      {"cmd_grab_frame", {{"id", id}, {"videoPath", nullptr}},
       "invalid args `payload` for command `cmd_grab_frame`: invalid type: null, expected a string"},
      {"cmd_run_detect", {{"id", id}, {"startSec", nullptr}},
       "invalid args `payload` for command `cmd_run_detect`: invalid type: null, expected f64"},
      {"cmd_job_start", {{"id", id}, {"command", "detect"}, {"startSec", nullptr}},
       "invalid args `payload` for command `cmd_job_start`: invalid type: null, expected f64"},
      {"cmd_save_checkpoint", {{"id", id}, {"note", nullptr}},
       "invalid args `payload` for command `cmd_save_checkpoint`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    const json args{{"payload", c.payload}};
    const std::string got = read_payload(c.command, args);
    // A refused payload never reaches a handler, so there is nothing further to call for such a
    // row.
    if (c.refused) {
      EXPECT_EQ(got, "ERR " + std::string(c.refused)) << c.command << " " << c.payload;
      continue;
    }
    EXPECT_EQ(got, read_payload(c.command, {{"payload", without_nulls(c.payload)}})) << c.command << " " << c.payload;
    // Inside this fixture `call` returns a Result and not the text of the helper above. The
    // handler may still fail for its own reasons, as with the paths under /nowhere; only an
    // argument error counts against it.
    auto r = call(c.command, args);
    EXPECT_FALSE(!r && r.error().starts_with("invalid args")) << c.command << " " << r.error();
  }

  const auto merged = call("cmd_merge_detect_events", {{"payload", cases[0].payload}});
  ASSERT_TRUE(merged) << merged.error();
  // Null items must act as an empty list all the way through the handler: nothing is added and the
  // stored list is an array, not null.
  EXPECT_EQ((*merged)["added"], 0);
  EXPECT_EQ((*merged)["items"], json::array());
  const auto saved = call("cmd_save_scan_coverage", {{"payload", cases[1].payload}});
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ((*saved)["coverage"]["videos"]["a.mp4"]["ranges"], json::array());
}

// Over the whole table: every optional argument and every optional record field (those of
// nested records included) reads null as absent.
TEST(Dispatcher, EveryOptionalFieldTakesNull) {
  for (const auto& c : command_table()) {
    json base = json::object();
    for (const auto& a : c.args) {
      // Arguments that do not come from a key of the JSON object cannot be sent by the caller, so
      // they are left out of the base. Optional ones are left out too, which makes the base the
      // "absent" side of the comparison.
      if (a.source != ArgSpec::Source::Key || a.optional) continue;
      base[a.key] = a.record ? required_fields(*a.record) : some_value(Field::req(a.key, a.kind));
    }
    // The ASSERT macros return only from this lambda, so after a failure the loops go on to the
    // next field. `want` is checked first, so that an unusable base is reported as such and not
    // blamed on the null.
    const auto same_as_absent = [&](const json& with_null, const std::string& what) {
      auto got = read_args(c, Parsed::of(with_null), "main");
      auto want = read_args(c, Parsed::of(base), "main");
      ASSERT_TRUE(want) << c.name << ": " << want.error();
      ASSERT_TRUE(got) << c.name << " " << what << ": " << got.error();
      EXPECT_EQ(got->raw(), want->raw()) << c.name << " " << what;
    };
    for (const auto& a : c.args) {
      if (a.source != ArgSpec::Source::Key) continue;
      if (a.optional) {
        json args = base;
        args[a.key] = nullptr;
        same_as_absent(args, a.key);
      }
      if (!a.record) continue;
      for (const auto& f : a.record->fields) {
        if (f.optional) {
          // A fresh copy of the base for each field keeps exactly one null in play, so a failure
          // points at that field.
          json args = base;
          args[a.key][f.key] = nullptr;
          same_as_absent(args, f.key);
        }
        if (f.kind != Kind::RecordList) continue;
        for (const auto& inner : f.record->fields) {
          if (!inner.optional) continue;
          json args = base;
          // For a required list, index 0 is the single record that some_value put there; its other
          // members stay valid while one is set to null.
          args[a.key][f.key][0][inner.key] = nullptr;
          same_as_absent(args, f.key + "." + inner.key);
        }
      }
    }
  }
}

// Asynchronous commands answer when they end, in the order they finish; a synchronous call
// sent meanwhile is answered at once.
Result<json> slow(const Args& a, Context&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(a.f64("ms"))));
  return json(a.text("tag"));
}
Result<json> quick(const Args&, Context&) { return json("quick"); }

TEST(Dispatcher, AsynchronousCallsAnswerInTheOrderTheyFinish) {
  set_main_thread();
  const Command table[] = {
      {"slow", {arg::f64("ms"), arg::text("tag")}, Run::Pool, Lock::None, slow},
      {"quick", {}, Run::Main, Lock::None, quick},
  };
  std::vector<std::string> order;
  Context cx;
  const auto send = [&](const char* name, const char* args) {
    // The result is dereferenced unchecked, which holds because both handlers in this table always
    // succeed.
    Call c{name, *parse_json(args), "main", [&order](Result<json> r) { order.push_back(r->get<std::string>()); }};
    ASSERT_TRUE(dispatch(table, c, cx));
  };
  // The sleeps of 400 and 50 ms make the later call finish about 350 ms earlier. This also needs
  // the pool to run both at once: one after the other, they would answer in the order sent.
  send("slow", R"({"ms": 400, "tag": "first-sent"})");
  send("quick", "{}");
  send("slow", R"({"ms": 50, "tag": "second-sent"})");
  EXPECT_EQ(order, std::vector<std::string>{"quick"});  // synchronous: answered before dispatch returned
  ASSERT_TRUE(run_main_until([&] { return order.size() == 3; }, std::chrono::seconds(10)));
  EXPECT_EQ(order, (std::vector<std::string>{"quick", "second-sent", "first-sent"}));
}

using LongReads = testing::StoreEnv;

// A project's events can be thousands of candidates: reading and parsing them on the main loop
// would hold the window's frames still, so the call answers later, from a pool.
TEST_F(LongReads, EventsAreReadOffTheMainLoop) {
  const std::string id = new_project();
  const auto merged = call("cmd_merge_detect_events",
                           {{"payload", {{"id", id}, {"video", "a.mp4"}, {"items", json::array({{{"t_sec", 12.5}}})}}}});
  ASSERT_TRUE(merged) << merged.error();
  // The optional separates "not answered yet" from an answer that is an error, so the check right
  // after dispatch cannot mistake one for the other.
  std::optional<Result<json>> got;
  Context cx;
  Call c{"cmd_list_events", *parse_json(json{{"id", id}}.dump()), "main", [&got](Result<json> r) { got = std::move(r); }};
  ASSERT_TRUE(dispatch(c, cx));
  EXPECT_FALSE(got) << "answered on the main loop, before dispatch returned";
  ASSERT_TRUE(run_main_until([&] { return got.has_value(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(*got) << got->error();
  // The outer list has one entry, and its items hold the one event merged above.
  ASSERT_EQ((**got).size(), 1u);
  EXPECT_EQ((**got)[0]["items"].size(), 1u);
}

TEST(Dispatcher, EveryCallIsAnsweredExactlyOnce) {
  set_main_thread();
  int answers = 0;
  {
    // The inner block matters: the Reply is destroyed at its end, so the count covers three
    // chances to answer, namely resolve, the late reject and the destructor. Only the first may
    // get through.
    Reply r("cmd_x", [&](Result<json>) { ++answers; });
    r.resolve(1);
    r.reject("late");
  }
  EXPECT_EQ(answers, 1);
  // A Reply destroyed unanswered reports an error naming its command, so a caller is not left
  // waiting when a handler drops it.
  std::string text;
  { Reply dropped("cmd_y", [&](Result<json> r) { text = r.error(); }); }
  EXPECT_EQ(text, "命令未应答：cmd_y");
}

// A row without a handler would end the process at its first call.
TEST(Dispatcher, EveryCommandHasAHandler) {
  for (const auto& c : command_table()) EXPECT_TRUE(c.handler.sync || c.handler.deferred) << c.name;
}

// The run mode says when a command answers, and the lock is taken around a handler that ends
// when it returns: a row that says otherwise than its handler misleads every reader of the table.
TEST(Dispatcher, RunModeAndLockFitTheHandler) {
  for (const auto& c : command_table()) {
    // Later and Async rows need a deferred handler, and the other modes must not have one. A Files
    // lock needs a sync handler, because a deferred one may return before its work is done and the
    // lock would then end too early.
    const bool answers_later = c.run == Run::Later || c.run == Run::Async;
    EXPECT_EQ(answers_later, c.handler.deferred != nullptr) << c.name;
    if (c.lock == Lock::Files) {
      EXPECT_TRUE(c.handler.sync) << c.name;
    }
  }
}

// Whether another process could take the data root's lock while the handler runs.
Result<json> lock_free(const Args&, Context&) {
  const std::filesystem::path path = store::app_data_root() / ".lock";
  // A flock lock belongs to the open file description, so opening the file anew conflicts with a
  // lock held by this same process just as another process would. O_CREAT lets the probe work
  // before anything has made the file.
  Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return err("cannot open " + path.string());
  // LOCK_NB makes a held lock fail at once; a blocking request would wait for the very lock that
  // is held around this handler.
  const bool free = ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
  return json(free);
}

using FilesLockColumn = testing::StoreEnv;

TEST_F(FilesLockColumn, AFilesRowHoldsTheLockAroundItsHandler) {
  // The three rows share one handler and differ only in run mode and lock, so a different answer
  // can come only from those columns.
  const Command table[] = {
      {"none", {}, Run::Main, Lock::None, lock_free},
      {"files", {}, Run::Main, Lock::Files, lock_free},
      {"files_on_pool", {}, Run::Pool, Lock::Files, lock_free},
  };
  // The qualified name is needed because the fixture has its own `call`, which would hide the
  // helper that takes a table. The first row also sets the baseline: without a Files lock the
  // probe succeeds.
  EXPECT_EQ(kv::call(table, "none", "{}"), "true");
  EXPECT_EQ(kv::call(table, "files", "{}"), "false");
  EXPECT_EQ(kv::call(table, "files_on_pool", "{}"), "false");
  EXPECT_EQ(kv::call(table, "none", "{}"), "true") << "the lock outlived the handler";
}

}  // namespace
}  // namespace kv
