/*
 * Turns a parsed shortcut and bus names into the text forms the desktop portal's global shortcuts
 * interface takes.
 */
#include "core/portal_trigger.h"

#include <algorithm>

namespace vesk {

std::string portal_trigger(const Shortcut& shortcut) {
  std::string text;
  // The order here is Control, Alt, Shift, Logo, unlike the accelerator's Shift-first order, so
  // Control with Shift gives "CTRL+SHIFT+k".
  if (shortcut.modifiers & kModControl) text += "CTRL+";
  if (shortcut.modifiers & kModAlt) text += "ALT+";
  if (shortcut.modifiers & kModShift) text += "SHIFT+";
  if (shortcut.modifiers & kModSuper) text += "LOGO+";
  return text + shortcut.key;
}

bool is_object_path_element(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string sender_path_element(const std::string& unique_name) {
  std::string element = unique_name.starts_with(':') ? unique_name.substr(1) : unique_name;
  std::replace(element.begin(), element.end(), '.', '_');
  return element;
}

}  // namespace vesk
