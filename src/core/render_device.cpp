/*
 * Scans a directory for a DRM render node this process can open, stopping at the first one that
 * qualifies.
 */
#include "core/render_device.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vesk {
namespace {

bool is_render_node_name(std::string_view name) {
  constexpr std::string_view kPrefix = "renderD";
  // "renderD128" passes; "renderD" alone, "renderDx" and "card0" fail.
  if (name.size() <= kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) return false;
  name.remove_prefix(kPrefix.size());
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

bool has_gpu_render_node(const std::string& dri_dir) {
  DIR* dir = opendir(dri_dir.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    if (!is_render_node_name(entry->d_name)) continue;
    const std::string path = dri_dir + "/" + entry->d_name;
    struct stat st {};
    // stat follows links, so the target must be a character device; access then checks read and
    // write for the process's real ids.
    if (stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && access(path.c_str(), R_OK | W_OK) == 0) {
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace vesk
