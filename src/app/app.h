// The application handle: configuration, services and the windows' shared web context.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/context.h"
#include "core/config.h"
#include "shell/gref.h"
#include "shell/web_sandbox.h"
#include "shell/window_state_service.h"

namespace vesk {

struct App {
  VeskConfig config;
  ShellConfig shell;
  AppContext context;
  GtkApplication* gtk_app = nullptr;
  std::unique_ptr<WindowStateService> window_state;
  // One web context for all windows, made with the first window (it needs the app directory).
  GRef<WebKitWebContext> web_context;
  // Whether web processes can run in the sandbox: checked from early in the start on, answered
  // before the web context is made.
  WebSandboxProbe web_sandbox;

  // Values taken from the configuration before the application starts.
  bool hide_on_close = false;
  bool start_fullscreen = false;
  bool tray_enabled = false;
  bool start_hidden = false;
  bool single_instance = true;
  std::string activation_shortcut;

  // The activation token (or X11 startup id) that came with the launch or with the request from
  // another launch being handled; used by the next focusing show of the main window, and
  // forgotten once that request has been handled.
  std::string activation_token;

  // Labels handed out to windows other than the main one ("vesk-1", "vesk-2", ...).
  std::atomic<std::uint32_t> window_counter{0};

  // The window with this label, or nullptr.
  GtkWindow* find_window(std::string_view label) const;
  GtkWindow* main_window() const;
};

// The next label for a window other than the main one: "vesk-1", "vesk-2", ...
std::string next_window_label(App& app);

// The label a window was built with ("vesk", "vesk-1", ...), or "" for other windows.
std::string window_label(GtkWindow* window);

}  // namespace vesk
