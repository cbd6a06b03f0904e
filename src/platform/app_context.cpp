/*
 * Assembles the start-up context in a fixed order: the bridge key is made first, the init script
 * embeds it, and the content policy takes the script's digest, so the policy has to come last of
 * the three.
 */
#include "platform/app_context.h"

#include "core/settings.h"
#include "platform/bridge.h"
#include "platform/shell_script.h"
#include "platform/ui_assets.h"
#include "platform/ui_scheme.h"

namespace kv::platform {

Result<AppContext> build_app_context() {
  if (!find_ui_asset("/index.html")) return err("the built-in interface has no /index.html");
  const Settings& s = settings();
  AppContext cx;
  cx.product_name = "Korvane";
  cx.version = "0.1.0";
  cx.identifier = s.bundle_id;
  cx.description = "Korvane — football goal discovery & clipping";
  cx.windows.push_back(WindowDecl{"main", std::string(interface_start_url()), "Korvane", 1280, 840, 1024, 700, "#0c0d0e"});
  cx.bridge_key = fresh_bridge_key();
  cx.init_script = shell_init_script(cx.bridge_key, page_hosts_json(s));
  std::vector<std::string> hashes(ui_inline_script_hashes().begin(), ui_inline_script_hashes().end());
  // The digest is taken over the finished script, key included; changing cx.init_script after this
  // would leave it without a matching hash.
  hashes.push_back(script_digest(cx.init_script));
  cx.policy = builtin_content_policy(s, hashes);
  cx.asset_scope = AssetScope::for_user();
  return cx;
}

}  // namespace kv::platform
