// Notification icons: fetched into memory with libcurl and decoded with GdkPixbuf, both on a
// worker of the task runtime, never on the main loop.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/notifications_dbus.h"

namespace vesk {

// One request: a single hop. Redirects are not followed; they come back as Redirect so that
// the caller can check the next address and look up its cookies.
struct IconFetchRequest {
  std::string url;            // absolute http(s), as curl's URL parser wrote it
  std::string cookie_header;  // the Cookie header's value; "" for none
  std::string user_agent;
  std::string proxy;  // "" for none
  bool verify_tls = true;
  // The whole hop (connection included) ends by then; a hop started later fails at once.
  std::chrono::steady_clock::time_point deadline;
};

struct IconFetchResult {
  enum class Kind { Image, Redirect, Failed };
  Kind kind = Kind::Failed;
  NotificationImage image;  // Image
  std::string location;     // Redirect: the Location header as the server sent it
};

// Runs the hop on a task worker: at most kMaxIconBytes of body, decoded as a PNG or JPEG image
// of at most kMaxIconSide a side, scaled to fit kShownIconSide. `done` runs on the main thread,
// unless the main loop is gone. Any thread.
void fetch_icon(IconFetchRequest request, std::function<void(IconFetchResult)> done);

// Decodes `bytes` (a data: image) on a task worker; `done` runs on the main thread with the
// image, or nullopt when it is not one the app shows. Any thread.
void decode_icon(std::string bytes, std::function<void(std::optional<NotificationImage>)> done);

// The decoding both use: only PNG and JPEG, recognised and measured from their header before
// any decoder sees them, so that a small file cannot make the decoder allocate a huge image.
// Any thread.
std::optional<NotificationImage> decode_icon_image(std::string_view bytes);

}  // namespace vesk
