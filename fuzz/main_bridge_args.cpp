/*
 * Fuzzer entry point that hands every input to the bridge_args target, always returning 0.
 */
#include "targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vesk::fuzz::bridge_args(data, size);
  return 0;
}
