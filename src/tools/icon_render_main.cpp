// vesk-icon-render SOURCE OUT_DIR NAME SIZE...
// Writes OUT_DIR/<SIZE>x<SIZE>/apps/NAME.png for every size: the source image (any format the
// image loaders read, SVG among them) scaled into a square, centred when it is not square.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

struct PixbufDeleter {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufDeleter>;

int fail(const std::string& message) {
  std::fprintf(stderr, "vesk-icon-render: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s SOURCE OUT_DIR NAME SIZE...\n", argv[0]);
    return 2;
  }
  const char* source = argv[1];
  const char* out_dir = argv[2];
  const char* name = argv[3];
  for (int i = 4; i < argc; ++i) {
    char* end = nullptr;
    const long size = std::strtol(argv[i], &end, 10);
    if (*end != '\0' || size < 1 || size > 4096) return fail(std::string("bad size ") + argv[i]);
    GError* raw = nullptr;
    // Vector sources are drawn at the size itself, raster sources are scaled down (or up).
    Pixbuf image(gdk_pixbuf_new_from_file_at_scale(source, static_cast<int>(size), static_cast<int>(size), TRUE, &raw));
    if (!image) {
      const std::string why = raw != nullptr ? raw->message : "unknown error";
      g_clear_error(&raw);
      return fail(std::string("cannot load ") + source + ": " + why);
    }
    Pixbuf square(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(size), static_cast<int>(size)));
    gdk_pixbuf_fill(square.get(), 0);
    const int w = gdk_pixbuf_get_width(image.get());
    const int h = gdk_pixbuf_get_height(image.get());
    Pixbuf rgba(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
    gdk_pixbuf_copy_area(rgba.get(), 0, 0, w, h, square.get(), (static_cast<int>(size) - w) / 2,
                         (static_cast<int>(size) - h) / 2);
    const std::string dir = std::string(out_dir) + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps";
    if (g_mkdir_with_parents(dir.c_str(), 0755) != 0) return fail("cannot create " + dir);
    const std::string path = dir + "/" + name + ".png";
    if (!gdk_pixbuf_save(square.get(), path.c_str(), "png", &raw, nullptr)) {
      const std::string why = raw != nullptr ? raw->message : "unknown error";
      g_clear_error(&raw);
      return fail("cannot write " + path + ": " + why);
    }
  }
  return 0;
}
