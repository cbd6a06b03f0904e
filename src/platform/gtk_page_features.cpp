/*
 * Walks the features the linked WebKit offers, disables those whose identifier is on the caller's
 * list and hands back the names left over.
 */
#include "platform/gtk_page_features.h"

#include <algorithm>
#include <memory>

namespace kv::platform {

std::vector<std::string> turn_off_features(WebKitSettings* settings, const std::vector<std::string>& names) {
  std::vector<std::string> missing = names;
  const std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)> all(webkit_settings_get_all_features(),
                                                                                     webkit_feature_list_unref);
  for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); i++) {
    WebKitFeature* feature = webkit_feature_list_get(all.get(), i);
    const auto at = std::find(missing.begin(), missing.end(), webkit_feature_get_identifier(feature));
    if (at == missing.end()) continue;
    webkit_settings_set_feature_enabled(settings, feature, FALSE);
    // A matched name leaves the list, so what remains at the end matched no feature and was not
    // switched off.
    missing.erase(at);
  }
  return missing;
}

}  // namespace kv::platform
