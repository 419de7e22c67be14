// Whether the machine has a graphics device the web engine can render with.
#pragma once

#include <string>

namespace vesk {

// True when `dri_dir` (normally /dev/dri) holds a DRM render node ("renderD" and a number) that
// is a character device this process may open for reading and writing. Without one, OpenGL is
// the software rasterizer.
bool has_gpu_render_node(const std::string& dri_dir);

}  // namespace vesk
