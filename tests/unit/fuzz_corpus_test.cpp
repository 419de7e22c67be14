// Replays the fuzzers' seed corpus and every crashing input they ever found, so that what a
// fuzzer once broke stays fixed in the ordinary test run (built with any compiler).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "targets.h"

namespace {

namespace fs = std::filesystem;

TEST(FuzzCorpus, EveryKeptInputRunsCleanly) {
  const fs::path root = VESK_FUZZ_CORPUS_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::size_t replayed = 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    const std::string name = folder.path().filename().string();
    const auto target = vesk::fuzz::target_named(name);
    ASSERT_NE(target, nullptr) << "corpus folder without a target: " << name;
    for (const auto& input : fs::directory_iterator(folder.path())) {
      std::ifstream in(input.path(), std::ios::binary);
      const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      SCOPED_TRACE(input.path().string());
      target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u);
}

}  // namespace
