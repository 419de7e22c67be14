// Addresses that leave the app: handed to the desktop's default handler (the system browser for
// web addresses, the mail or phone program for mailto: and tel:).
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace vesk {

// Opens `address` with the desktop's default handler when the open rule accepts it and the
// shared rate limit allows; `done` gets the error text, or nullopt once the handler started.
void open_outside(const std::string& address, std::function<void(std::optional<std::string> error)> done);

// Takes the navigations of `view` that the user started towards the outside (a click on a link
// the page scripts route out of the app, a mail or telephone link) out of the web view and opens
// them with open_outside; the same requests started by a script alone go nowhere.
void route_user_links_outside(WebKitWebView* view);

}  // namespace vesk
