// Program entry: reads the embedded configuration, starts the application and runs it.
#pragma once

namespace vesk {

// Does not return: the process ends inside the event loop or through a fatal error. The
// command line takes one switch, --toggle (see run.cpp).
[[noreturn]] void run_app(int argc, char** argv);
[[noreturn]] void run(int argc, char** argv);

}  // namespace vesk
