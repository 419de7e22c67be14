/*
 * Runs each fuzz input through one of the app's readers and parsers, and aborts when a result
 * breaks a property checked here. Most targets feed the raw bytes straight in. window_state and
 * site_permissions write what they read, read it back and compare the texts. download_name also
 * reserves real files in one scratch folder per process, which it empties after each input.
 * target_named maps a corpus directory name to its function.
 */
#include "targets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "core/bridge_message.h"
#include "core/commands.h"
#include "core/config.h"
#include "core/download_address.h"
#include "core/downloads.h"
#include "core/file_drop.h"
#include "core/shortcut.h"
#include "core/site_permissions.h"
#include "core/window_state.h"

namespace vesk::fuzz {
namespace {

// Aborting is what turns a broken invariant into a crash the fuzzer reports; the message on stderr
// names the check that failed.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// Views the bytes as text without copying, so embedded NUL bytes and invalid UTF-8 reach the
// readers unchanged; the view is valid only while data is.
std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A scratch download folder, made once per process and emptied between inputs.
const std::filesystem::path& scratch_dir() {
  // The lambda runs once, on the first call; mkdtemp rewrites the XXXXXX in place, so pattern
  // becomes the real folder name. A failure aborts rather than fuzzing without a folder.
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "vesk-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace

// Only a configuration that reads and has a first window gets the page-form check;
// read_shell_config runs on the same text only for crashes, its result dropped.
void config_reader(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  if (auto config = read_vesk_config(text)) {
    if (const WindowConfig* window = config.value().first_window()) {
      // The page form is script text: it must always be JSON that parses back.
      const std::string form = page_form(*window);
      require(nlohmann::json::accept(form), "page form is JSON");
    }
  }
  (void)read_shell_config(text);
}

void bridge_args(const std::uint8_t* data, std::size_t size) {
  // The bridge's own order: bounds first, then the parser, then each command's reader.
  const std::string_view text = text_of(data, size);
  // Text refused by the bounds check never reaches the JSON parser, as in the bridge.
  if (!check_args_text(text)) return;
  // With no callback and exceptions off, bad JSON gives a discarded value instead of throwing;
  // every reader below then gets the same value whatever its shape, and only crashes count.
  const nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
  if (args.is_discarded()) return;
  (void)read_download_params(args);
  (void)read_notification_params(args);
  (void)read_badge_count(args);
  (void)read_badge_label(args);
  (void)read_theme_mode(args);
}

void download_name(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  // Input refused as a name ends this input, with nothing to check.
  auto name = download_output_name(text);
  if (!name) return;
  const std::string& file = name.value();
  require(!file.empty() && file != "." && file != "..", "name is a real component");
  // The explicit length of 3 keeps the NUL byte in the set; a plain literal would end at it.
  require(file.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos, "single component");
  require(!file.starts_with('.'), "not hidden");
  require(file.size() <= kMaxDownloadNameBytes, "fits with the counter and the temporary's ends");
  // Cleaning an accepted name again must give it back unchanged.
  require(clean_download_name(file) == file, "cleaning is done in one pass");
  const std::filesystem::path& dir = scratch_dir();
  // Take the name twice: the second must move to a new name in the same folder.
  auto first = reserve_download_file(dir.string(), file);
  if (!first) return;  // too long for the file system, and the like
  // first is still held here, so this call finds the name taken.
  auto second = reserve_download_file(dir.string(), file);
  if (second) {
    require(second.value().path() != first.value().path(), "second reservation gets a new name");
    require(std::filesystem::path(second.value().path()).parent_path() == dir, "stays in the folder");
    // Asked about a path that now exists, check_file_or_append must give a different one.
    require(check_file_or_append(second.value().path()) != second.value().path(), "taken name moves on");
  }
  // Removal errors are ignored so one stuck file does not end the run; the folder itself stays for
  // the next input.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) std::filesystem::remove(entry, ignored);
}

void window_state(const std::uint8_t* data, std::size_t size) {
  // Any bytes give some file. The first serialize may differ from the input, which can be in any
  // form; only the second pass must match it exactly.
  const WindowStateFile file = WindowStateFile::parse(text_of(data, size));
  const std::string written = file.serialize();
  const WindowStateFile again = WindowStateFile::parse(written);
  require(again.serialize() == written, "serialize is stable");
}

void shortcut(const std::uint8_t* data, std::size_t size) {
  auto parsed = parse_shortcut(text_of(data, size));
  if (!parsed) return;
  // A shortcut that parses must have a non-empty key.
  require(!parsed.value().key.empty(), "a shortcut has a key");
}

void site_permissions(const std::uint8_t* data, std::size_t size) {
  // Refused files get no round trip; permission_origin and permission_host below take the raw
  // input only for crashes.
  auto file = SitePermissions::from_json(text_of(data, size));
  if (!file) return;
  const std::string written = file.value().to_json();
  auto again = SitePermissions::from_json(written);
  require(static_cast<bool>(again), "a written file reads back");
  require(again.value().to_json() == written, "writing is stable");
  (void)permission_origin(text_of(data, size));
  (void)permission_host(text_of(data, size));
}

void uri_list(const std::uint8_t* data, std::size_t size) {
  for (const std::string& path : local_paths_from_uri_list(text_of(data, size))) {
    require(!path.empty() && path.front() == '/', "a dropped path is absolute");
    require(path.find('\0') == std::string::npos, "a dropped path holds no NUL byte");
    require(file_name_of(path).find('/') == std::string::npos, "a file name holds no slash");
  }
}

namespace {

// An accepted address has one reading: nothing before its path that a user name, a backslash or
// a fragment could hide in, and parsing it again gives it back unchanged.
void check_address(const ParsedAddress& parsed) {
  // For a refusal, only its message is checked.
  if (!parsed) {
    require(!parsed.rejection.message.empty(), "a refusal says why");
    return;
  }
  const DownloadAddress& a = *parsed.address;
  const std::string prefix = a.scheme + "://" + a.host;
  require(a.url.starts_with(prefix), "the address starts with its scheme and host");
  const std::string_view rest = std::string_view(a.url).substr(prefix.size());
  require(rest.empty() || rest.front() == ':' || rest.front() == '/' || rest.front() == '?', "the host ends there");
  const std::string_view port = rest.substr(0, rest.find_first_of("/?"));
  require(port.find_first_not_of(":0123456789") == std::string_view::npos, "only a port follows the host");
  // Backslashes are allowed only from the query on.
  require(rest.substr(0, rest.find('?')).find('\\') == std::string_view::npos, "no backslash before the query");
  // Normalizing must be done in one pass: parsing the result again gives the same url.
  const ParsedAddress again = parse_download_address(a.url);
  require(again && again.address->url == a.url, "the normalized address is a fixed point");
  require(!download_site(a).empty(), "every address has a site");
}

}  // namespace

void download_address(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = text_of(data, size);
  check_address(parse_download_address(text));
  // Parsed once per process from a fixed address, so each input is also tried as a reference
  // resolved against a base with a path and a query.
  static const DownloadAddress base = *parse_download_address("http://a.example/d/e?q").address;
  check_address(resolve_download_address(base, text));
  (void)document_site(text);
}

// Each name is its function's own name; an unknown name gives nullptr.
Target target_named(std::string_view name) {
  if (name == "config_reader") return config_reader;
  if (name == "bridge_args") return bridge_args;
  if (name == "download_name") return download_name;
  if (name == "window_state") return window_state;
  if (name == "shortcut") return shortcut;
  if (name == "site_permissions") return site_permissions;
  if (name == "uri_list") return uri_list;
  if (name == "download_address") return download_address;
  return nullptr;
}

}  // namespace vesk::fuzz
