/*
 * Fuzzer entry point that hands every input to the download_address target, always returning 0.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::download_address(data, size);
  return 0;
}
