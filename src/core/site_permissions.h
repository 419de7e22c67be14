// Site permissions without the toolkit: the kinds of access a page may ask for, the remembered
// decisions (per origin and kind) and their file, and the text of the question put to the user.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk {

// What a page asks for. Each kind is asked and remembered on its own; one request may ask for
// several (a call asks for camera and microphone together).
enum class PermissionKind {
  Camera,
  Microphone,
  ScreenCapture,
  Location,
  ClipboardRead,
  DeviceEnumeration,
  StorageAccess,
};

// The name of a kind in the decisions file ("camera", "microphone", "screen", "location",
// "clipboard-read", "device-info", "storage-access"), and back.
std::string_view permission_kind_name(PermissionKind kind);
std::optional<PermissionKind> permission_kind_from_name(std::string_view name);

enum class PermissionAnswer { Allow, Deny, Ask };

// The origin a decision is kept under: "scheme://host[:port]" with scheme and host lower-cased
// and the scheme's default port left out. Nullopt for an address without a host (about:blank,
// data:, file:), which is never remembered.
std::optional<std::string> permission_origin(std::string_view address);

// The host of an origin or address, as the question names it ("meet.example.com"); the whole
// text when it has no host.
std::string permission_host(std::string_view address);

// Remembered decisions: origin -> kind -> allowed.
class SitePermissions {
 public:
  // Allow when every kind is allowed, Deny when any is denied, otherwise Ask.
  PermissionAnswer answer(const std::string& origin, const std::vector<PermissionKind>& kinds) const;
  // Remembers the decision for each of the kinds.
  void remember(const std::string& origin, const std::vector<PermissionKind>& kinds, bool allowed);
  void clear() { decisions_.clear(); }
  bool empty() const { return decisions_.empty(); }

  // The file: {"version":1,"origins":{"<origin>":{"<kind>":"allow"|"deny"}}}.
  std::string to_json() const;
  // A file that is not this format (damaged, cut short, another version) is an error: the
  // caller then starts with no decisions, so every question is asked again. Entries of
  // unknown kinds or values inside a valid file are skipped.
  static Result<SitePermissions> from_json(std::string_view text);

 private:
  std::map<std::string, std::map<PermissionKind, bool>> decisions_;
};

// The question: "127.0.0.1 wants to use your camera and microphone." and the like; `embedder`
// names the site a storage-access request is made on ("… while you are on accounts.example").
std::string permission_question(const std::string& host, const std::vector<PermissionKind>& kinds,
                                const std::string& embedder = "");

}  // namespace vesk
