/*
 * Reads handler arguments leniently and delivers answers. The getters go through get(), which
 * yields a shared null for a missing key, so a missing value and one of the wrong type both end in
 * the fallback or an empty optional. Copies of a Reply share one State, whose flag lets a single
 * answer through to the sink on the main thread.
 */
#include "core/command.h"

#include "core/main_loop.h"

namespace kv {

namespace {
// Needs static lifetime, since get() returns a reference to it and record() keeps its address.
const json kNull = nullptr;
}

bool Fields::has(std::string_view key) const { return obj_ && obj_->is_object() && obj_->contains(key); }

const json& Fields::get(std::string_view key) const {
  if (!obj_ || !obj_->is_object()) return kNull;
  const auto it = obj_->find(key);
  return it == obj_->end() ? kNull : *it;
}

std::string Fields::text(std::string_view key, std::string_view fallback) const {
  const json& v = get(key);
  return v.is_string() ? v.get<std::string>() : std::string(fallback);
}

double Fields::f64(std::string_view key, double fallback) const {
  const json& v = get(key);
  return v.is_number() ? v.get<double>() : fallback;
}

std::uint64_t Fields::u64(std::string_view key, std::uint64_t fallback) const {
  const json& v = get(key);
  // A negative or floating-point number takes the fallback, even 3.0; converting -1 would give a
  // huge value.
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0) ? v.get<std::uint64_t>()
                                                                                          : fallback;
}

bool Fields::boolean(std::string_view key, bool fallback) const {
  const json& v = get(key);
  return v.is_boolean() ? v.get<bool>() : fallback;
}

std::optional<std::string> Fields::opt_text(std::string_view key) const {
  const json& v = get(key);
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

std::optional<double> Fields::opt_f64(std::string_view key) const {
  const json& v = get(key);
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}

std::optional<bool> Fields::opt_bool(std::string_view key) const {
  const json& v = get(key);
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

std::vector<std::string> Fields::texts(std::string_view key) const {
  std::vector<std::string> out;
  const json& v = get(key);
  if (v.is_array())
    for (const auto& e : v)
      if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// For a missing key the view lies over the shared null, so its getters answer their fallbacks
// without a check by the caller.
Fields Fields::record(std::string_view key) const { return Fields(&get(key)); }

json Args::take(std::string_view key) const {
  if (!values_ || !values_->is_object()) return nullptr;
  const auto it = values_->find(key);
  // A moved-from json is null, and the values are shared between copies, so a second take of the
  // key yields null.
  return it == values_->end() ? json(nullptr) : std::move(*it);
}

struct Reply::State {
  std::string command;
  Sink sink;
  std::atomic<bool> done{false};
  ~State() {
    // Runs when the last copy of the Reply goes; the exchange tells whether an answer was already
    // given.
    if (!done.exchange(true)) deliver(sink, Error{"命令未应答：" + command});
  }
  static void deliver(Sink& sink, Result<json> r) {
    if (on_main_thread()) {
      sink(std::move(r));
      return;
    }
    // Held by pointer so that copying the callable does not copy the json.
    auto shared = std::make_shared<Result<json>>(std::move(r));
    post_to_main([sink = std::move(sink), shared]() mutable { sink(std::move(*shared)); });
  }
};

Reply::Reply(std::string command, Sink sink) : s_(std::make_shared<State>()) {
  s_->command = std::move(command);
  s_->sink = std::move(sink);
}

void Reply::answer(Result<json> r) const {
  // The atomic exchange picks one winner among threads; later answers are dropped silently.
  if (s_->done.exchange(true)) return;
  State::deliver(s_->sink, std::move(r));
}

}  // namespace kv
