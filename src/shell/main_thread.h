// Hand-off between the main (GTK) thread and worker threads.
#pragma once

#include <functional>
#include <future>
#include <type_traits>
#include <utility>

namespace vesk {

bool on_main_thread();

// Queues `job` to the main loop; runs it there, in queue order. Returns false when the
// main loop is gone and the job was not queued.
bool run_on_main(std::function<void()> job);

// Runs `fn` on the main thread and waits for its result. Called on the main thread, it
// just calls `fn`. Never call it from the main thread's own nested loops with locks held.
template <typename F>
auto call_on_main(F fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  std::future<R> result = task->get_future();
  run_on_main([task] { (*task)(); });
  return result.get();
}

// Runs `work` on the async runtime of task commands: a small fixed pool of worker threads
// (kTaskWorkers), started on first use, that takes queued tasks in order. A flood of tasks
// queues instead of taking a thread each; none blocks the main loop. A task must not wait for
// another task (it might be queued behind it); waiting for the main thread is fine.
inline constexpr unsigned kTaskWorkers = 4;
void run_task(std::function<void()> work);

}  // namespace vesk
