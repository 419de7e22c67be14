// What a build of the app embeds, for tests that link the app layer without being a build of it.
#include "app/embedded.h"

namespace vesk::embedded {
std::string_view vesk_json() { return "{}"; }
std::string_view shell_json() { return "{}"; }
vesk::DownloadLimits download_limits() { return vesk::DownloadLimits{}; }
bool mock_capture_devices() { return false; }
}  // namespace vesk::embedded
