/*
 * Turns page addresses into the origin keys that decisions are stored under, answers and records
 * decisions per origin and kind, and writes and reads them as versioned JSON. permission_origin
 * and permission_host both go through split_address, which yields a lower-cased scheme and host
 * and a digits-only port. SitePermissions keeps a map from origin to a map from kind to allowed:
 * remember writes it, answer reads it, and to_json and from_json convert it through the names in
 * kKindNames. permission_question builds the prompt text from a host and the requested kinds.
 */
#include "core/site_permissions.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

using nlohmann::json;

// from_json rejects any file whose version is not exactly this number, so raising it turns every
// older file into an error and every question is asked again.
constexpr int kFileVersion = 1;

// These are the names written in the decisions file; renaming one makes stored entries of that
// kind unknown, and from_json then skips them.
constexpr std::array<std::pair<PermissionKind, std::string_view>, 7> kKindNames = {{
    {PermissionKind::Camera, "camera"},
    {PermissionKind::Microphone, "microphone"},
    {PermissionKind::ScreenCapture, "screen"},
    {PermissionKind::Location, "location"},
    {PermissionKind::ClipboardRead, "clipboard-read"},
    {PermissionKind::DeviceEnumeration, "device-info"},
    {PermissionKind::StorageAccess, "storage-access"},
}};

// Each byte is cast to unsigned char so that std::tolower stays defined for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Parts {
  std::string scheme;
  std::string host;  // as written, brackets of an IPv6 address included
  std::string port;  // digits, or empty
};

// scheme "://" [userinfo "@"] host [":" port] [path...]; nullopt without a host.
std::optional<Parts> split_address(std::string_view address) {
  const auto sep = address.find("://");
  // A missing "://", or one at the very start, means there is no scheme, so "about:blank" and
  // "data:" addresses give nullopt.
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  Parts parts;
  parts.scheme = lower(address.substr(0, sep));
  if (!std::all_of(parts.scheme.begin(), parts.scheme.end(),
                   [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view rest = address.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // rfind takes the last '@', so userinfo that itself holds an '@' is dropped whole: "u@v@host:8"
  // leaves "host:8".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  std::string_view host = rest;
  std::string_view port;
  // Only a ':' directly after ']' may start the port: "[::1]:8080" gives host "[::1]" and port
  // "8080", while "[::1]x" is rejected.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, close + 1);
    if (close + 1 < rest.size()) {
      if (rest[close + 1] != ':') return std::nullopt;
      port = rest.substr(close + 2);
    }
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  parts.host = lower(host);
  parts.port = std::string(port);
  return parts;
}

// Words are joined with commas and a final " and ": {"camera","microphone","screen"} gives
// "camera, microphone and screen", and a single word stands alone.
std::string join_kinds(const std::vector<std::string_view>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += (i + 1 == words.size()) ? " and " : ", ";
    text += words[i];
  }
  return text;
}

}  // namespace

// This is a linear search over the table; a kind that is not in it gives an empty view.
std::string_view permission_kind_name(PermissionKind kind) {
  for (const auto& [k, name] : kKindNames)
    if (k == kind) return name;
  return "";
}

// Matching is exact and case-sensitive, so "Camera" gives nullopt.
std::optional<PermissionKind> permission_kind_from_name(std::string_view name) {
  for (const auto& [k, n] : kKindNames)
    if (n == name) return k;
  return std::nullopt;
}

std::optional<std::string> permission_origin(std::string_view address) {
  auto parts = split_address(address);
  if (!parts) return std::nullopt;
  std::string port = parts->port;
  if ((parts->scheme == "http" && port == "80") || (parts->scheme == "https" && port == "443")) port.clear();
  std::string origin = parts->scheme + "://" + parts->host;
  if (!port.empty()) origin += ":" + port;
  return origin;
}

std::string permission_host(std::string_view address) {
  auto parts = split_address(address);
  // Without a host, the whole input comes back, so the question still names something, such as
  // "about:blank".
  return parts ? parts->host : std::string(address);
}

// One denied kind returns Deny at once, even when others are unknown; otherwise any kind without a
// decision makes the answer Ask. For example, camera allowed with microphone unknown gives Ask,
// and camera unknown with microphone denied gives Deny.
PermissionAnswer SitePermissions::answer(const std::string& origin, const std::vector<PermissionKind>& kinds) const {
  const auto site = decisions_.find(origin);
  if (kinds.empty() || site == decisions_.end()) return PermissionAnswer::Ask;
  bool all_allowed = true;
  for (PermissionKind kind : kinds) {
    const auto decision = site->second.find(kind);
    if (decision == site->second.end()) {
      all_allowed = false;
    } else if (!decision->second) {
      return PermissionAnswer::Deny;
    }
  }
  return all_allowed ? PermissionAnswer::Allow : PermissionAnswer::Ask;
}

void SitePermissions::remember(const std::string& origin, const std::vector<PermissionKind>& kinds, bool allowed) {
  // operator[] creates the origin's map on first use; an empty kinds list adds nothing, and a
  // later decision for the same kind overwrites the earlier one.
  for (PermissionKind kind : kinds) decisions_[origin][kind] = allowed;
}

std::string SitePermissions::to_json() const {
  json origins = json::object();
  for (const auto& [origin, kinds] : decisions_) {
    json entry = json::object();
    for (const auto& [kind, allowed] : kinds) entry[std::string(permission_kind_name(kind))] = allowed ? "allow" : "deny";
    origins[origin] = std::move(entry);
  }
  // std::map keeps origins and kinds sorted, so equal stores give identical text; dump(2) indents
  // by two spaces.
  return json{{"version", kFileVersion}, {"origins", std::move(origins)}}.dump(2) + "\n";
}

Result<SitePermissions> SitePermissions::from_json(std::string_view text) {
  using R = Result<SitePermissions>;
  // With exceptions off, a parse error gives a discarded value instead of throwing, and the next
  // check turns that into an error.
  const json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return R::error("not a JSON object");
  const auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer() || version->get<long long>() != kFileVersion)
    return R::error("unknown version");
  const auto origins = doc.find("origins");
  if (origins == doc.end() || !origins->is_object()) return R::error("no origins");
  SitePermissions store;
  for (const auto& [origin, kinds] : origins->items()) {
    // One origin entry of the wrong type fails the whole file, unlike a bad kind inside an entry,
    // which is only skipped.
    if (!kinds.is_object()) return R::error("origin entry is not an object");
    for (const auto& [name, value] : kinds.items()) {
      const auto kind = permission_kind_from_name(name);
      if (!kind || !value.is_string()) continue;
      const std::string& decision = value.get_ref<const std::string&>();
      // Values other than exactly "allow" or "deny" are dropped; an origin whose entries are all
      // dropped never gets a map entry, because only this assignment creates one.
      if (decision == "allow" || decision == "deny") store.decisions_[origin][*kind] = decision == "allow";
    }
  }
  return store;
}

// Camera, microphone and screen are gathered into one list. Each other kind overwrites `other`, so
// only the last of them in `kinds` is used, and only when no device kind was asked for. For
// example, host "h" with {Camera, Microphone} gives "h wants to use your camera and microphone."
std::string permission_question(const std::string& host, const std::vector<PermissionKind>& kinds,
                                const std::string& embedder) {
  std::vector<std::string_view> uses;
  std::string_view other;
  for (PermissionKind kind : kinds) {
    switch (kind) {
      case PermissionKind::Camera: uses.push_back("camera"); break;
      case PermissionKind::Microphone: uses.push_back("microphone"); break;
      case PermissionKind::ScreenCapture: uses.push_back("screen"); break;
      case PermissionKind::Location: other = "wants to know your location"; break;
      case PermissionKind::ClipboardRead: other = "wants to read your clipboard"; break;
      case PermissionKind::DeviceEnumeration: other = "wants to list your cameras and microphones"; break;
      case PermissionKind::StorageAccess: other = "wants to use its cookies and site data"; break;
    }
  }
  std::string text = host + " ";
  if (!uses.empty()) {
    text += "wants to use your " + join_kinds(uses);
  } else {
    text += other;
  }
  // The embedder clause is added for any kinds whenever the embedder is not empty.
  if (!embedder.empty()) text += " while you are on " + embedder;
  return text + ".";
}

}  // namespace vesk
