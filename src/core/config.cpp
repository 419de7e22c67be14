// Reading vesk.json and the shell configuration, and writing the page form of a window entry.
//
// nlohmann's DOM parser keeps only the last of two equal keys and folds number
// spellings together, so the reader drives the SAX interface instead and builds its
// own small tree: objects keep every key in document order (duplicates included),
// and numbers keep their kind (unsigned, negative, fraction) and, for fractions, the
// text as written. The records are then decoded from that tree with strict rules.

#include "core/config.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk {
namespace {

// ---------------------------------------------------------------------------
// Parsed tree

struct Node {
  enum class Kind { Null, Bool, Negative, Unsigned, Fraction, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t negative = 0;  // Kind::Negative: an integer written with a minus sign
  std::uint64_t unsigned_value = 0;
  double fraction = 0.0;  // Kind::Fraction: a number with a fraction part or an exponent
  std::string text;       // Kind::String: the value; Kind::Fraction: the number as written
  std::vector<std::string> keys;  // Kind::Object: keys, parallel to items
  std::vector<Node> items;        // Kind::Array: elements; Kind::Object: member values
};

// Deeper documents are refused rather than risking the stack in the recursive decoder.
constexpr std::size_t kMaxDepth = 128;

// Drops nlohmann's "[json.exception.parse_error.101] " tag; the rest names the position.
std::string without_exception_tag(std::string message) {
  if (!message.empty() && message.front() == '[') {
    const auto end = message.find("] ");
    if (end != std::string::npos) message.erase(0, end + 2);
  }
  return message;
}

// Length of the well-formed UTF-8 sequence at text[i], or 0 if there is none.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;  // range of the second byte
  unsigned char high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (i + length > text.size() || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

// The error texts of the parser quote the input around the fault, which may hold
// bytes that are not UTF-8; those are written as \xNN so the text stays valid UTF-8.
std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::size_t length = utf8_sequence_length(text, i); length > 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      const auto bad = static_cast<unsigned char>(text[i]);
      out += "\\x";
      out += kHex[bad >> 4];
      out += kHex[bad & 0xF];
      ++i;
    }
  }
  return out;
}

class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit TreeBuilder(std::string_view text) : text_(text) {}

  bool null() override { return add(Node{}) != nullptr; }

  bool boolean(bool value) override {
    Node node;
    node.kind = Node::Kind::Bool;
    node.boolean = value;
    return add(std::move(node)) != nullptr;
  }

  bool number_integer(number_integer_t value) override {
    Node node;
    node.kind = Node::Kind::Negative;
    node.negative = value;
    return add(std::move(node)) != nullptr;
  }

  bool number_unsigned(number_unsigned_t value) override {
    Node node;
    node.kind = Node::Kind::Unsigned;
    node.unsigned_value = value;
    return add(std::move(node)) != nullptr;
  }

  bool number_float(number_float_t value, const string_t& written) override {
    Node node;
    node.kind = Node::Kind::Fraction;
    node.fraction = value;
    node.text = written;
    return add(std::move(node)) != nullptr;
  }

  bool string(string_t& value) override {
    Node node;
    node.kind = Node::Kind::String;
    node.text = std::move(value);
    return add(std::move(node)) != nullptr;
  }

  bool binary(binary_t& /*value*/) override {
    error_ = "binary values are not JSON";
    return false;
  }

  bool start_object(std::size_t /*elements*/) override { return open(Node::Kind::Object); }

  bool key(string_t& key) override {
    open_.back()->keys.push_back(std::move(key));
    return true;
  }

  bool end_object() override {
    open_.pop_back();
    return true;
  }

  bool start_array(std::size_t /*elements*/) override { return open(Node::Kind::Array); }

  bool end_array() override {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    error_ = printable(without_exception_tag(ex.what()));
    // Syntax errors carry their line and column; range errors ("number overflow
    // parsing '1e400'") do not, so add them from the byte offset.
    if (error_.find(" at line ") == std::string::npos && error_.find("parse error at ") == std::string::npos) {
      error_ += " at " + line_and_column(position);
    }
    return false;
  }

  std::optional<Node>& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  // Places a finished value into the innermost open container (or as the root).
  // Pointers on the open stack stay valid: a container only grows after its
  // last opened child has been closed.
  Node* add(Node node) {
    if (open_.empty()) {
      root_ = std::move(node);
      return &*root_;
    }
    Node* parent = open_.back();
    parent->items.push_back(std::move(node));
    return &parent->items.back();
  }

  bool open(Node::Kind kind) {
    if (open_.size() >= kMaxDepth) {
      error_ = "nesting deeper than " + std::to_string(kMaxDepth) + " levels";
      return false;
    }
    Node node;
    node.kind = kind;
    open_.push_back(add(std::move(node)));
    return true;
  }

  std::string line_and_column(std::size_t position) const {
    const std::string_view read = text_.substr(0, std::min(position, text_.size()));
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < read.size(); ++i) {
      if (read[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(read.size() - line_start);
  }

  std::string_view text_;
  std::optional<Node> root_;
  std::vector<Node*> open_;
  std::string error_;
};

Result<Node> parse_tree(std::string_view text) {
  TreeBuilder builder(text);
  const bool complete = nlohmann::json::sax_parse(text, &builder);
  if (!complete || !builder.root()) {
    return Result<Node>::error(builder.error().empty() ? "invalid JSON" : builder.error());
  }
  return Result<Node>(std::move(*builder.root()));
}

// ---------------------------------------------------------------------------
// Error texts

using Error = std::optional<std::string>;

// A short rendering of a value for "got ..." in error texts.
std::string describe(const Node& node) {
  switch (node.kind) {
    case Node::Kind::Null:
      return "null";
    case Node::Kind::Bool:
      return node.boolean ? "true" : "false";
    case Node::Kind::Negative:
      return std::to_string(node.negative);
    case Node::Kind::Unsigned:
      return std::to_string(node.unsigned_value);
    case Node::Kind::Fraction:
      return node.text;
    case Node::Kind::String: {
      constexpr std::size_t kShown = 40;
      std::string shown = node.text;
      if (shown.size() > kShown) {
        std::size_t cut = kShown;
        // Never cut a UTF-8 sequence in half.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut;
        shown = shown.substr(0, cut) + "...";
      }
      return "string " + nlohmann::json(shown).dump();
    }
    case Node::Kind::Array:
      return "an array";
    case Node::Kind::Object:
      return "an object";
  }
  return "a value";
}

// " in windows[0]" or nothing at the top level.
std::string in(const std::string& where) { return where.empty() ? std::string() : " in " + where; }

std::string invalid_type(std::string_view key, const std::string& where, std::string_view expected,
                         const Node& got) {
  return "invalid type for `" + std::string(key) + "`" + in(where) + ": expected " + std::string(expected) +
         ", got " + describe(got);
}

std::string invalid_value(std::string_view key, const std::string& where, std::string_view expected,
                          const Node& got) {
  return "invalid value for `" + std::string(key) + "`" + in(where) + ": expected " + std::string(expected) +
         ", got " + describe(got);
}

std::string missing_field(std::string_view key, const std::string& where) {
  return "missing field `" + std::string(key) + "`" + in(where);
}

std::string duplicate_field(std::string_view key, const std::string& where) {
  return "duplicate field `" + std::string(key) + "`" + in(where);
}

// The location of a nested record reached through `key`.
std::string nested(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// ---------------------------------------------------------------------------
// Decoding of single values. Each takes the key and the enclosing location for
// its error text. Declared up front so that the field template below finds them.

Error decode(const Node& node, std::string& out, std::string_view key, const std::string& where);
Error decode(const Node& node, bool& out, std::string_view key, const std::string& where);
Error decode(const Node& node, double& out, std::string_view key, const std::string& where);
Error decode(const Node& node, std::uint32_t& out, std::string_view key, const std::string& where);
Error decode(const Node& node, std::optional<std::string>& out, std::string_view key, const std::string& where);
template <typename T>
Error decode(const Node& node, PlatformSpecific<T>& out, std::string_view key, const std::string& where);
Error decode(const Node& node, std::vector<WindowConfig>& out, std::string_view key, const std::string& where);

Error decode(const Node& node, std::string& out, std::string_view key, const std::string& where) {
  if (node.kind != Node::Kind::String) return invalid_type(key, where, "a string", node);
  out = node.text;
  return std::nullopt;
}

Error decode(const Node& node, bool& out, std::string_view key, const std::string& where) {
  if (node.kind != Node::Kind::Bool) return invalid_type(key, where, "a boolean", node);
  out = node.boolean;
  return std::nullopt;
}

Error decode(const Node& node, double& out, std::string_view key, const std::string& where) {
  switch (node.kind) {
    case Node::Kind::Unsigned:
      out = static_cast<double>(node.unsigned_value);
      return std::nullopt;
    case Node::Kind::Negative:
      out = static_cast<double>(node.negative);
      return std::nullopt;
    case Node::Kind::Fraction:
      out = node.fraction;
      return std::nullopt;
    default:
      return invalid_type(key, where, "a number", node);
  }
}

Error decode(const Node& node, std::uint32_t& out, std::string_view key, const std::string& where) {
  constexpr std::string_view kExpected = "an unsigned 32-bit integer";
  switch (node.kind) {
    case Node::Kind::Unsigned:
      if (node.unsigned_value > std::numeric_limits<std::uint32_t>::max()) {
        return invalid_value(key, where, kExpected, node);
      }
      out = static_cast<std::uint32_t>(node.unsigned_value);
      return std::nullopt;
    case Node::Kind::Negative:
      // Also "-0": an integer written with a minus sign is not an unsigned one.
      return invalid_value(key, where, kExpected, node);
    default:
      return invalid_type(key, where, kExpected, node);
  }
}

Error decode(const Node& node, std::optional<std::string>& out, std::string_view key, const std::string& where) {
  if (node.kind == Node::Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  if (node.kind != Node::Kind::String) return invalid_type(key, where, "a string or null", node);
  out = node.text;
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Records

template <typename T>
struct Field {
  std::string_view key;
  bool required;
  std::function<Error(const Node&, T&, const std::string& where)> read;
};

template <typename T, typename M>
Field<T> field(std::string_view key, M T::*member, bool required = true) {
  return Field<T>{key, required, [key, member](const Node& node, T& out, const std::string& where) {
                    return decode(node, out.*member, key, where);
                  }};
}

template <typename T, typename M>
Field<T> optional_field(std::string_view key, M T::*member) {
  return field(key, member, false);
}

bool is_record(const Node& node) { return node.kind == Node::Kind::Object || node.kind == Node::Kind::Array; }

// Reads one record from an object (by key) or from an array (by position, in
// declaration order). `where` names the record in error texts (empty for the
// document itself). Fields that are not given keep the defaults of a
// value-initialized T.
template <typename T>
Result<T> read_record(const Node& node, const std::vector<Field<T>>& fields, const std::string& where) {
  T out{};
  if (node.kind == Node::Kind::Object) {
    std::vector<bool> seen(fields.size(), false);
    for (std::size_t m = 0; m < node.keys.size(); ++m) {
      std::size_t f = 0;
      while (f < fields.size() && fields[f].key != node.keys[m]) ++f;
      if (f == fields.size()) continue;  // not a key of this record: skipped with its value
      if (seen[f]) return Result<T>::error(duplicate_field(fields[f].key, where));
      seen[f] = true;
      if (auto error = fields[f].read(node.items[m], out, where)) return Result<T>::error(std::move(*error));
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (!seen[f] && fields[f].required) return Result<T>::error(missing_field(fields[f].key, where));
    }
    return Result<T>(std::move(out));
  }

  if (node.kind == Node::Kind::Array) {
    const std::string place = where.empty() ? std::string("the document") : where;
    if (node.items.size() > fields.size()) {
      return Result<T>::error("invalid length of " + place + ": expected at most " + std::to_string(fields.size()) +
                              " values, got " + std::to_string(node.items.size()));
    }
    for (std::size_t f = 0; f < node.items.size(); ++f) {
      if (auto error = fields[f].read(node.items[f], out, where)) return Result<T>::error(std::move(*error));
    }
    for (std::size_t f = node.items.size(); f < fields.size(); ++f) {
      if (fields[f].required) {
        const std::size_t given = node.items.size();
        return Result<T>::error(missing_field(fields[f].key, where) + " (written as an array of " +
                                std::to_string(given) + (given == 1 ? " value)" : " values)"));
      }
    }
    return Result<T>(std::move(out));
  }

  return Result<T>::error("invalid type for " + (where.empty() ? std::string("the document") : where) +
                          ": expected an object, got " + describe(node));
}

template <typename T>
const std::vector<Field<PlatformSpecific<T>>>& platform_fields() {
  using P = PlatformSpecific<T>;
  static const std::vector<Field<P>> fields = {
      field("macos", &P::macos),
      field("linux", &P::linux_),
      field("windows", &P::windows),
  };
  return fields;
}

template <typename T>
Error decode(const Node& node, PlatformSpecific<T>& out, std::string_view key, const std::string& where) {
  if (!is_record(node)) return invalid_type(key, where, "an object with `macos`, `linux` and `windows`", node);
  auto read = read_record(node, platform_fields<T>(), nested(where, key));
  if (!read) return read.error();
  out = std::move(*read);
  return std::nullopt;
}

const std::vector<Field<WindowConfig>>& window_fields() {
  using W = WindowConfig;
  static const std::vector<Field<W>> fields = {
      field("url", &W::url),
      field("hide_title_bar", &W::hide_title_bar),
      field("fullscreen", &W::fullscreen),
      field("maximize", &W::maximize),
      field("width", &W::width),
      field("height", &W::height),
      field("resizable", &W::resizable),
      field("url_type", &W::url_type),
      field("always_on_top", &W::always_on_top),
      field("dark_mode", &W::dark_mode),
      field("disabled_web_shortcuts", &W::disabled_web_shortcuts),
      field("activation_shortcut", &W::activation_shortcut),
      field("hide_on_close", &W::hide_on_close),
      field("incognito", &W::incognito),
      optional_field("title", &W::title),
      field("enable_wasm", &W::enable_wasm),
      field("enable_drag_drop", &W::enable_drag_drop),
      optional_field("new_window", &W::new_window),
      field("start_to_tray", &W::start_to_tray),
      optional_field("force_internal_navigation", &W::force_internal_navigation),
      optional_field("internal_url_regex", &W::internal_url_regex),
      optional_field("enable_find", &W::enable_find),
      optional_field("zoom", &W::zoom),
      optional_field("min_width", &W::min_width),
      optional_field("min_height", &W::min_height),
      optional_field("ignore_certificate_errors", &W::ignore_certificate_errors),
  };
  return fields;
}

Error decode(const Node& node, std::vector<WindowConfig>& out, std::string_view key, const std::string& where) {
  if (node.kind != Node::Kind::Array) return invalid_type(key, where, "a list of window entries", node);
  std::vector<WindowConfig> windows;
  windows.reserve(node.items.size());
  for (std::size_t i = 0; i < node.items.size(); ++i) {
    const Node& item = node.items[i];
    const std::string place = nested(where, key) + "[" + std::to_string(i) + "]";
    if (!is_record(item)) return "invalid type for " + place + ": expected a window entry (an object), got " + describe(item);
    auto window = read_record(item, window_fields(), place);
    if (!window) return window.error();
    windows.push_back(std::move(*window));
  }
  out = std::move(windows);
  return std::nullopt;
}

const std::vector<Field<VeskConfig>>& vesk_fields() {
  using V = VeskConfig;
  static const std::vector<Field<V>> fields = {
      field("windows", &V::windows),
      field("user_agent", &V::user_agent),
      field("system_tray", &V::system_tray),
      field("system_tray_path", &V::system_tray_path),
      field("proxy_url", &V::proxy_url),
      optional_field("multi_instance", &V::multi_instance),
      optional_field("multi_window", &V::multi_window),
  };
  return fields;
}

// The "app" object of the shell configuration; only one of its keys matters here.
struct ShellApp {
  bool with_global_api = false;
};

const std::vector<Field<ShellApp>>& shell_app_fields() {
  static const std::vector<Field<ShellApp>> fields = {
      optional_field("withGlobalApi", &ShellApp::with_global_api),
  };
  return fields;
}

const std::vector<Field<ShellConfig>>& shell_fields() {
  using S = ShellConfig;
  static const std::vector<Field<S>> fields = {
      field("productName", &S::product_name),
      field("identifier", &S::identifier),
      field("version", &S::version),
      optional_field("mainBinaryName", &S::main_binary_name),
      Field<S>{"app", false,
               [](const Node& node, S& out, const std::string& where) -> Error {
                 if (!is_record(node)) return invalid_type("app", where, "an object", node);
                 auto app = read_record(node, shell_app_fields(), nested(where, "app"));
                 if (!app) return app.error();
                 out.with_global_api = app->with_global_api;
                 return std::nullopt;
               }},
  };
  return fields;
}

template <typename T>
Result<T> read_document(std::string_view json_text, const std::vector<Field<T>>& fields) {
  try {
    auto tree = parse_tree(json_text);
    if (!tree) return Result<T>::error(tree.error());
    return read_record(*tree, fields, "");
  } catch (const std::exception& ex) {
    return Result<T>::error(printable(without_exception_tag(ex.what())));
  } catch (...) {
    return Result<T>::error("unexpected failure while reading JSON");
  }
}

}  // namespace

Result<VeskConfig> read_vesk_config(std::string_view json_text) { return read_document(json_text, vesk_fields()); }

Result<ShellConfig> read_shell_config(std::string_view json_text) { return read_document(json_text, shell_fields()); }

std::string page_form(const WindowConfig& window) {
  // nlohmann writes a double that holds a whole number with ".0" (1200 -> 1200.0),
  // very large or small magnitudes in exponent form (1e+300), and non-finite
  // values as null: always valid JSON, and the sizes always read back as numbers
  // with a fraction part or exponent. The strict error handler throws on strings
  // that are not valid UTF-8.
  try {
    nlohmann::ordered_json form = nlohmann::ordered_json::object();
    form["url"] = window.url;
    form["hide_title_bar"] = window.hide_title_bar;
    form["fullscreen"] = window.fullscreen;
    form["maximize"] = window.maximize;
    form["width"] = window.width;
    form["height"] = window.height;
    form["resizable"] = window.resizable;
    form["url_type"] = window.url_type;
    form["always_on_top"] = window.always_on_top;
    form["dark_mode"] = window.dark_mode;
    form["disabled_web_shortcuts"] = window.disabled_web_shortcuts;
    form["activation_shortcut"] = window.activation_shortcut;
    form["hide_on_close"] = window.hide_on_close;
    form["incognito"] = window.incognito;
    form["title"] = window.title ? nlohmann::ordered_json(*window.title) : nlohmann::ordered_json(nullptr);
    form["enable_wasm"] = window.enable_wasm;
    form["enable_drag_drop"] = window.enable_drag_drop;
    form["new_window"] = window.new_window;
    form["start_to_tray"] = window.start_to_tray;
    form["force_internal_navigation"] = window.force_internal_navigation;
    form["internal_url_regex"] = window.internal_url_regex;
    form["enable_find"] = window.enable_find;
    form["zoom"] = window.zoom;
    form["min_width"] = window.min_width;
    form["min_height"] = window.min_height;
    form["ignore_certificate_errors"] = window.ignore_certificate_errors;
    return form.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (...) {
    return "{}";
  }
}

}  // namespace vesk
