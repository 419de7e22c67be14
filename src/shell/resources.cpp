/*
 * Reads files bundled as GResources under kResourceRoot, either as the raw GBytes or copied into a
 * string.
 */
#include "shell/resources.h"

#include <gio/gio.h>

namespace vesk {

GBytesPtr resource_bytes(std::string_view relative_path) {
  std::string path(kResourceRoot);
  path.append(relative_path);
  return GBytesPtr(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
}

std::optional<std::string> resource_text(std::string_view relative_path) {
  GBytesPtr bytes = resource_bytes(relative_path);
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // GLib may give null data for an empty resource, so "" keeps the string constructor valid.
  return std::string(data ? data : "", size);
}

}  // namespace vesk
