// The configuration documents and build settings compiled into this build (generated per build of the template).
#pragma once

#include <string_view>

#include "core/downloads.h"

namespace vesk::embedded {
std::string_view vesk_json();
std::string_view shell_json();
// The time limits of a download (a build setting: nothing is read at run time).
vesk::DownloadLimits download_limits();
// Whether the web views get WebKit's fake capture devices (test builds only).
bool mock_capture_devices();
}  // namespace vesk::embedded
