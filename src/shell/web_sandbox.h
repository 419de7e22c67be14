// Whether WebKit's bubblewrap sandbox for web processes can run on this system.
#pragma once

#include <gio/gio.h>

#include <string>

#include "shell/gref.h"

namespace vesk {

// WebKit starts every web process through bubblewrap at a path fixed when WebKit was built, with
// its D-Bus traffic filtered by xdg-dbus-proxy. When either is missing or bubblewrap cannot make
// its namespaces (a container without user namespaces, a kernel that forbids them), WebKit does
// not fall back: it aborts the whole program. So before the sandbox is turned on, bubblewrap is
// started once the way WebKit checks it in containers.
//
// The check runs in the background from start() on, so that it overlaps the toolkit's start;
// wait() collects the answer.
class WebSandboxProbe {
 public:
  // Starts the check.
  void start();
  // Waits for the check (at most a few seconds): "" when the sandbox can run, else why not, in
  // words for a diagnostic line. Also valid without start() (it then runs the check now).
  std::string wait();

 private:
  bool started_ = false;
  std::string early_reason_;  // known without running bubblewrap
  GRef<GSubprocess> process_;
};

}  // namespace vesk
