// How the web engine is set up for one site: the cache model, the web-process sandbox, the rendering policy on machines
// without a graphics device, and spell-checking that waits for the first key press.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/web_sandbox.h"

namespace vesk {

// Keeps web processes off the accessibility bus when the user turned the toolkit's
// accessibility bridge off (NO_AT_BRIDGE=1). Changes the environment: before any thread starts.
void follow_accessibility_bridge_choice();

// On a machine without a GPU, keeps the UI process off OpenGL (see the definition). Changes the
// environment for a moment: before any thread starts.
void keep_ui_process_off_software_gl();

// A new web context over `data`, with the cache model of a single-site app.
WebKitWebContext* new_tuned_web_context(WebKitWebsiteDataManager* data);

// Runs the context's web processes in WebKit's sandbox when `probe` finds that it can run here;
// otherwise says on standard error why pages run without it. Before the context's first web view.
void confine_web_processes(WebKitWebContext* context, WebSandboxProbe& probe);

// Engine settings of every web view.
void tune_view_settings(WebKitSettings* settings);

// Spell-checking of `view`'s context is turned on by the first key press in any of its views:
// loading the dictionaries costs the start about 6 MiB and a sixth of a second of the UI
// process, and is needed only once the user types. `enable` turns it on.
void enable_spell_checking_on_first_key(WebKitWebView* view, void (*enable)(WebKitWebContext*));

}  // namespace vesk
