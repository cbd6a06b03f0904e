#include "platform/gtk_page_features.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/painting.h"

namespace kv::platform {
namespace {

bool enabled(WebKitSettings* settings, const std::string& name) {
  const std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)> all(webkit_settings_get_all_features(),
                                                                                     webkit_feature_list_unref);
  for (gsize i = 0; i < webkit_feature_list_get_length(all.get()); i++) {
    WebKitFeature* f = webkit_feature_list_get(all.get(), i);
    if (name == webkit_feature_get_identifier(f)) return webkit_settings_get_feature_enabled(settings, f);
  }
  ADD_FAILURE() << "this WebKit has no feature " << name;
  return false;
}

// A WebKit that renames or drops a feature would leave it on without a word: the names the
// window turns off on the CPU must be this WebKit's, and go off.
TEST(PageFeatures, TheOnesTurnedOffOnTheCpuAreThisWebKitsAndGoOff) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display (run through tests/preview_display.sh)";
  const std::unique_ptr<WebKitSettings, decltype(&g_object_unref)> settings(webkit_settings_new(), g_object_unref);
  const std::vector<std::string> names = page_features_off(true);
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) EXPECT_TRUE(enabled(settings.get(), name)) << name << " is on by default";
  EXPECT_EQ(turn_off_features(settings.get(), names), std::vector<std::string>{});
  for (const std::string& name : names) EXPECT_FALSE(enabled(settings.get(), name)) << name;
  EXPECT_EQ(turn_off_features(settings.get(), {"NoSuchFeature"}), std::vector<std::string>{"NoSuchFeature"});
  EXPECT_TRUE(page_features_off(false).empty());
}

}  // namespace
}  // namespace kv::platform
