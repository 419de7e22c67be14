// Site permissions in the web views: camera, microphone and screen for calls, location,
// clipboard read, device lists and storage access are asked of the user in a prompt attached to
// the window and remembered per origin and kind; the other requests WebKit makes get fixed
// answers. Also the web views' media settings and spell-checking.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

#include "app/app.h"

namespace vesk {

// Reads the remembered decisions (a damaged file means none) and adds the application action
// "reset_site_permissions", which forgets them all.
void register_site_permissions(App& app);

// Answers the permission requests and permission queries of `view`.
void connect_site_permissions(App& app, WebKitWebView* view);

// Evaluates `script` in `view` as a paste the user asked for (a menu item): the clipboard read
// it makes while it runs is allowed without a prompt and without being remembered. Pages
// themselves read the clipboard only with a user gesture and the user's permission.
void run_as_user_paste(WebKitWebView* view, std::string_view script);

// Keeps documents of another origin than their window's top one from reading the clipboard:
// WebKit's clipboard request does not say which frame asks.
void add_frame_clipboard_guard(WebKitUserContentManager* scripts);

// Storage access for embedded sites as the web has it: cross-site frames get no cookies or
// storage of their own until they ask (document.requestStorageAccess()) and the user allows.
void enable_storage_access_prompts(WebKitWebsiteDataManager* data);

// Media streams, WebRTC and media capture on (WebKit's fake devices in test builds).
void enable_media_capture(WebKitSettings* settings);

// Spell-checking in the languages of the user's locale.
void enable_spell_checking(WebKitWebContext* context);

}  // namespace vesk
