// The support-chat window: an outside page in a window of its own, with its own web context
// (no built-in scheme, no message handler). The page can ask the application for a deep link
// or to close the chat only through bridge addresses, which the window's navigation hook
// cancels and forwards to the main page as "support-bridge". With a headless fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kv::platform {

inline constexpr const char* kSupportLabel = "support-chat";
inline constexpr const char* kSupportTitle = "联系客服";
inline constexpr int kSupportWidth = 420, kSupportHeight = 720;
inline constexpr const char* kSupportBridgeEvent = "support-bridge";
// The report that the window is gone, with the address it was opened on in "url".
inline constexpr const char* kSupportClosedHref = "korvane-bridge://closed";

// "korvane-bridge://..." or "korvane://...".
bool is_bridge_address(std::string_view address);
// Whether the hook forwards a bridge address met while the window shows `page_url`: a close
// always; a deep link only from a page on one of `hosts`.
bool forwards(std::string_view address, std::string_view page_url, const std::vector<std::string>& hosts);

// The init script of every document of the window's main frame.
const std::string& support_init_script();

struct SupportWindowOptions {
  std::string url;
  // Deep links are forwarded only while the window's top page is on one of these hosts.
  std::vector<std::string> deep_link_hosts;
};

class SupportWindow {
 public:
  virtual ~SupportWindow() = default;
  virtual bool is_open() = 0;
  // Asks the window to close, as if the user had; carried out by the event loop.
  virtual void request_close() = 0;
  // A new window (replacing one still closing); failure: the shell's description.
  virtual Status open(const SupportWindowOptions& options) = 0;
};

class FakeSupportWindow : public SupportWindow {
 public:
  bool is_open() override { return open_; }
  void request_close() override {
    calls.push_back("close");
    open_ = false;
  }
  Status open(const SupportWindowOptions& options) override {
    if (open_failure) return err(*open_failure);
    calls.push_back("open " + options.url);
    opened.push_back(options);
    open_ = true;
    return ok_status();
  }
  std::vector<std::string> calls;
  std::vector<SupportWindowOptions> opened;
  std::optional<std::string> open_failure;

 private:
  bool open_ = false;
};

}  // namespace kv::platform
