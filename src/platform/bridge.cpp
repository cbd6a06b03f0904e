#include "platform/bridge.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <array>

#include "core/text.h"
#include "platform/ui_scheme.h"

namespace kv::platform {

std::string Bridge::envelope(const Result<json>& r) {
  if (!r) return dump_compact(json{{"err", r.error()}});
  // Written around the answer as it stands: copying a project's thousands of events into an
  // envelope first cost the main loop more than writing them out.
  return "{\"ok\":" + dump_compact(r.value()) + "}";
}

void Bridge::call(BridgeCall c, std::function<void(std::string)> answer) {
  auto sink = [answer = std::move(answer)](Result<json> r) { answer(envelope(r)); };
  const bool key_ok = c.key.size() == key_.size() && CRYPTO_memcmp(c.key.data(), key_.data(), key_.size()) == 0;
  if (!key_ok || !is_builtin_url(c.page_url)) {
    sink(err(not_allowed_text(c.command)));
    return;
  }
  auto parsed = parse_json(c.args);
  if (!parsed) {
    sink(err("invalid arguments of " + c.command + ": " + parsed.error()));
    return;
  }
  if (auto it = internal_.find(c.command); it != internal_.end()) {
    it->second(parsed->value, Reply(c.command, std::move(sink)));
    return;
  }
  Call call{c.command, std::move(parsed).value(), "main", sink};
  if (!route_(call, cx_)) sink(err(not_found_text(c.command)));
}

std::string fresh_bridge_key() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), bytes.size()) != 1) std::abort();  // no randomness: no safe key
  return lower_hex(bytes);
}

}  // namespace kv::platform
