/*
 * Subclasses GtkApplication so an XDG activation token travels with remote requests. A launching
 * instance adds its own token to the platform data it sends; the running instance copies the token
 * of the request it is handling into App::activation_token just before the request is dispatched
 * and clears it right after. The App is found through object data set by new_application.
 */
#include "app/application.h"

#include <string>

#include "shell/display_kind.h"

namespace vesk {
namespace {

constexpr char kActivationTokenKey[] = "activation-token";
constexpr char kStartupIdKey[] = "desktop-startup-id";
constexpr char kAppKey[] = "vesk-app";

std::string& launch_token() {
  static std::string* token = new std::string();  // lives until the process ends
  return *token;
}

// Set by class_init when the type is first instantiated, before any override below can run; each
// override chains up through it so GTK still sends and reads its own platform data.
GApplicationClass* parent_class = nullptr;

void add_platform_data(GApplication* application, GVariantBuilder* builder) {
  parent_class->add_platform_data(application, builder);
  const std::string& token = launch_token();
  if (!token.empty()) g_variant_builder_add(builder, "{sv}", kActivationTokenKey, g_variant_new_string(token.c_str()));
}

// Null for an application object not made by new_application, which both emit hooks tolerate.
App* app_of(GApplication* application) { return static_cast<App*>(g_object_get_data(G_OBJECT(application), kAppKey)); }

void before_emit(GApplication* application, GVariant* platform_data) {
  parent_class->before_emit(application, platform_data);
  App* app = app_of(application);
  if (app == nullptr) return;
  const char* token = nullptr;
  // A Wayland compositor takes activation tokens; an X11 window manager startup ids (a launcher
  // on Wayland sets both to the same token).
  if (display_is_wayland()) g_variant_lookup(platform_data, kActivationTokenKey, "&s", &token);
  // The startup id is the fallback on Wayland when no activation token came, and the only source
  // elsewhere; "&s" borrows the string from platform_data, so it is copied at once below.
  if (token == nullptr) g_variant_lookup(platform_data, kStartupIdKey, "&s", &token);
  app->activation_token = token != nullptr ? token : "";
}

void after_emit(GApplication* application, GVariant* platform_data) {
  // A token is good for the request it came with only.
  if (App* app = app_of(application)) app->activation_token.clear();
  parent_class->after_emit(application, platform_data);
}

void class_init(gpointer klass, gpointer) {
  parent_class = G_APPLICATION_CLASS(g_type_class_peek_parent(klass));
  GApplicationClass* application = G_APPLICATION_CLASS(klass);
  application->add_platform_data = add_platform_data;
  application->before_emit = before_emit;
  application->after_emit = after_emit;
}

// The static makes the registration happen once; registering the same type name a second time
// would fail.
GType application_type() {
  static GType type = g_type_register_static_simple(GTK_TYPE_APPLICATION, "VeskApplication",
                                                    sizeof(GtkApplicationClass), class_init, sizeof(GtkApplication),
                                                    nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

void take_launch_activation_token(App& app) {
  const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
  if (token == nullptr) return;
  // An empty or non-UTF-8 value is not kept, yet it is still removed from the environment.
  if (*token != '\0' && g_utf8_validate(token, -1, nullptr)) launch_token() = token;
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  app.activation_token = launch_token();
}

GtkApplication* new_application(App& app, const char* id, GApplicationFlags flags) {
  auto* application =
      GTK_APPLICATION(g_object_new(application_type(), "application-id", id, "flags", flags, nullptr));
  // The App is not owned by the application and must outlive it.
  g_object_set_data(G_OBJECT(application), kAppKey, &app);
  return application;
}

}  // namespace vesk
