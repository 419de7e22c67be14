#include "shell/main_thread.h"

#include <glib.h>

#include <thread>

namespace vesk {
namespace {
const std::thread::id kMainThread = std::this_thread::get_id();  // set while the program loads
}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == kMainThread; }

bool run_on_main(std::function<void()> job) {
  auto* boxed = new std::function<void()>(std::move(job));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  return true;
}

void run_task(std::function<void()> work) { std::thread(std::move(work)).detach(); }

}  // namespace vesk
