// vesk-config-check VESK_JSON SHELL_JSON
// Reads both files with the app's own readers and checks them as one build would: prints
// nothing and exits 0 when they are fine, prints the error on stderr and exits 1 otherwise.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/config_check.h"

namespace {

bool read_file(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s VESK_JSON SHELL_JSON\n", argv[0]);
    return 2;
  }
  std::string vesk_json;
  std::string shell_json;
  for (int i = 1; i < 3; ++i) {
    if (!read_file(argv[i], i == 1 ? vesk_json : shell_json)) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
  }
  const vesk::Status status = vesk::check_config_texts(vesk_json, shell_json);
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
