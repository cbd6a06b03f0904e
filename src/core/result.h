// Result<T>: a value or a message text. Handlers answer failures as values, never by throwing
// across module boundaries.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace kv {

// A type of its own, so that a Result<std::string> can tell a failure text from a value.
struct Error {
  std::string text;
};

inline Error err(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a failure std::get throws std::bad_variant_access, so test ok() first; error() and
  // take_error() throw likewise on a success.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace kv

// Propagates the failure of a Result expression: `KV_TRY(auto p, read_project(id));`
#define KV_CAT_(a, b) a##b
// The extra step expands __LINE__ before ## joins it, which gives each line's temporary its own
// name.
#define KV_CAT(a, b) KV_CAT_(a, b)
#define KV_TRY(decl, expr) KV_TRY_(KV_CAT(kv_try_, __LINE__), decl, expr)
// Expands to several statements, so it needs braces under an `if`, and `decl` stays in scope after
// it. The failure is returned as an Error, which converts to a Result of another value type.
#define KV_TRY_(tmp, decl, expr)                     \
  auto tmp = (expr);                                 \
  if (!tmp) return ::kv::Error{tmp.error()};         \
  decl = std::move(tmp).value()
// Forms a single statement with its own scope, and drops the value on success.
#define KV_CHECK(expr)                                       \
  do {                                                       \
    auto kv_check_ = (expr);                                 \
    if (!kv_check_) return ::kv::Error{kv_check_.error()};   \
  } while (0)
