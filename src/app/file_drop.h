// Files dragged from another program (a file manager) and dropped on a page.
//
// WebKitGTK hands a page's own drop handler the drag's types but not its files (a file input
// does get them), so the shell hands them over itself. A script in a script world of its own,
// in every frame, asks the shell on each trusted dragenter whether the drag carries files from
// another program. When the trusted drop event then comes with no files, over anything but a
// file input, the script holds it back from the page and asks the shell for the files of that
// drop. The shell reads them off the main thread (regular files only, at most kMaxDropBytes
// together) and the script dispatches a drop event with a DataTransfer holding them on the
// same target at the same point. The page never names a file: the shell answers only with the
// files of the drop the user just made, once, to the frame the drop event went to.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace vesk {

// The script world of the drop script.
inline constexpr char kFileDropWorld[] = "vesk-drop";

// Adds the drop script and its message channel to `scripts` (once per content manager) and
// watches the drags that reach `view`.
void install_file_drop(WebKitUserContentManager* scripts, WebKitWebView* view);

}  // namespace vesk
