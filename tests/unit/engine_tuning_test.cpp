// The engine settings the app sets that no page can observe: the cache model of its web
// context, and the rendering policy on a machine without a graphics device.

#include "app/engine_tuning.h"

#include <gtest/gtest.h>

#include "core/render_device.h"

namespace vesk {
namespace {

TEST(EngineTuning, TheContextUsesTheDocumentBrowserCacheModel) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = new_tuned_web_context(data);
  EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  g_object_unref(context);
  g_object_unref(data);
}

TEST(EngineTuning, WithoutARenderNodeNothingIsComposited) {
  WebKitSettings* settings = webkit_settings_new();
  const WebKitHardwareAccelerationPolicy engine_default = webkit_settings_get_hardware_acceleration_policy(settings);
  tune_view_settings(settings);
  // The machine's own device decides: with a GPU, WebKit's default stays.
  EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
            has_gpu_render_node("/dev/dri") ? engine_default : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  EXPECT_NE(engine_default, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_object_unref(settings);
}

}  // namespace
}  // namespace vesk
