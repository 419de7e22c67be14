/*
 * Checks has_gpu_render_node against temporary folders built to look like a DRI device folder.
 * Each case writes regular files and symbolic links to /dev/null, asks whether a render node is
 * present, then removes what it made. A missing folder is checked on its own.
 */
#include "core/render_device.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace vesk {
namespace {

struct DriCase {
  const char* what;
  std::vector<std::string> files;    // regular files
  std::vector<std::string> devices;  // symbolic links to /dev/null, a character device anyone may open
  bool expected;
};

class RenderNode : public ::testing::TestWithParam<DriCase> {};

TEST_P(RenderNode, FoundOnlyAsAnOpenableCharacterDevice) {
  const DriCase& c = GetParam();
  // g_dir_make_tmp fills the XXXXXX template with a unique name; the path is copied into root
  // before g_free, so the paths built below outlive the returned string.
  gchar* dir = g_dir_make_tmp("vesk-dri-XXXXXX", nullptr);
  ASSERT_NE(dir, nullptr);
  const std::string root = dir;
  g_free(dir);
  for (const std::string& name : c.files) std::ofstream(root + "/" + name) << "x";
  for (const std::string& name : c.devices) ASSERT_EQ(symlink("/dev/null", (root + "/" + name).c_str()), 0);

  // Only a character device named renderD followed by digits counts, so card0 alone, a regular
  // file and the near-miss names all give false.
  EXPECT_EQ(has_gpu_render_node(root), c.expected) << c.what;

  for (const std::string& name : c.files) g_unlink((root + "/" + name).c_str());
  for (const std::string& name : c.devices) g_unlink((root + "/" + name).c_str());
  g_rmdir(root.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderNode,
    ::testing::Values(DriCase{"empty folder", {}, {}, false},
                      DriCase{"a card node alone (display only)", {}, {"card0"}, false},
                      DriCase{"render node", {}, {"card0", "renderD128"}, true},
                      DriCase{"a regular file with the name", {"renderD128"}, {}, false},
                      DriCase{"names that only start like one", {}, {"renderD", "renderD12x", "xrenderD128"}, false}));

TEST(RenderNode, MissingFolderMeansNone) { EXPECT_FALSE(has_gpu_render_node("/nonexistent/vesk/dri")); }

}  // namespace
}  // namespace vesk
