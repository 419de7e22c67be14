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
  std::uint32_t replaces_id = 0;           // the daemon's id of the notification this one replaces
  bool suppress_sound = false;             // "suppress-sound" hint
  bool persistent = false;                 // expire timeout 0 (never) and the "resident" hint
};

// The answer of the daemon: the notification id, or the daemon's error text (a D-Bus
// remote error without its "GDBus.Error:<name>: " prefix).
using NotificationDone = std::function<void(Result<std::uint32_t>)>;

// Calls Notify (the notification's replaces_id; expire_timeout 0 for a persistent one, else
// -1, the daemon's default), with the "default" action when the daemon
// announces "actions". The daemon's capabilities are asked once, before its first notification
// (again only when another daemon takes over the name, or when the question failed). `done`
// runs once, on the main thread, when the daemon has answered or the call has failed. May be
// called from any thread.
void send_desktop_notification(DesktopNotification notification, NotificationDone done);

// What a click on one of our notifications (ActionInvoked "default" from the daemon that owns
// the notification name) runs, on the main thread, with the daemon's id of the notification;
// the notification is closed afterwards. A click on one the engine showed itself on this
// process's connection (a service worker's) runs it too, and is left to the engine. Starts
// listening to the daemon at once. Main thread only. The handler also gets the activation token
// the daemon sent for the click (ActivationToken, just before ActionInvoked), or "".
void set_notification_click_handler(std::function<void(std::uint32_t, const std::string&)> handler);

// What the end of a notification (NotificationClosed from the daemon that owns the name: it
// expired, the user dismissed it, or it was closed by a call) runs, with the daemon's id. Ids
// are those of any client of the daemon: the handler keeps to the ones it knows. Main thread.
void set_notification_closed_handler(std::function<void(std::uint32_t)> handler);

// Asks the daemon to close one of our notifications (CloseNotification); it answers with
// NotificationClosed. Main thread only; nothing happens without a session bus.
void close_desktop_notification(std::uint32_t id);

// Daemons that announce "body-markup" read the body as markup; page text must show as
// written there, so &, < and > become entities. Other daemons get the text as it is.
std::string escape_notification_body(const std::string& body, bool daemon_reads_markup);

}  // namespace vesk
