// Desktop notifications through org.freedesktop.Notifications on the session bus.
//
// Every step is an asynchronous D-Bus call: a slow or hung notification daemon never
// holds up the main loop (libnotify's notify_notification_show would).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/result.h"

namespace vesk {

// Decoded pixels for the "image-data" hint: 8 bits a sample, rows of `rowstride` bytes.
struct NotificationImage {
  int width = 0;
  int height = 0;
  int rowstride = 0;
  bool has_alpha = false;
  int channels = 0;
  std::string pixels;  // rowstride * height bytes
};

struct DesktopNotification {
  std::string app_name;       // the product name
  std::string summary;        // title, shown as plain text by every daemon
  std::string body;           // plain text (see escape_notification_body)
  std::string icon;           // app_icon, handed over unchanged: an icon-theme name or ""
  std::string desktop_entry;  // "desktop-entry" hint: the desktop id without ".desktop"
  std::optional<NotificationImage> image;  // "image-data" hint, when there is one
};

// The answer of the daemon: the notification id, or the daemon's error text (a D-Bus
// remote error without its "GDBus.Error:<name>: " prefix).
using NotificationDone = std::function<void(Result<std::uint32_t>)>;

// Calls Notify (replaces_id 0, expire_timeout -1), with the "default" action when the daemon
// announces "actions". The daemon's capabilities are asked once, before its first notification
// (again only when another daemon takes over the name, or when the question failed). `done`
// runs once, on the main thread, when the daemon has answered or the call has failed. May be
// called from any thread.
void send_desktop_notification(DesktopNotification notification, NotificationDone done);

// What a click on one of our notifications (ActionInvoked "default" from the daemon that owns
// the notification name) runs, on the main thread; the notification is closed afterwards.
// Main thread only.
void set_notification_click_handler(std::function<void()> handler);

// Daemons that announce "body-markup" read the body as markup; page text must show as
// written there, so &, < and > become entities. Other daemons get the text as it is.
std::string escape_notification_body(const std::string& body, bool daemon_reads_markup);

}  // namespace vesk
