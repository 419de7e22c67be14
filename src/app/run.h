// Program entry: reads the embedded configuration, starts the application and runs it.
#pragma once

namespace vesk {

// Does not return: the process ends inside the event loop or through a fatal error.
[[noreturn]] void run_app();
[[noreturn]] void run();

}  // namespace vesk
