#include "shell/main_thread.h"

#include <glib.h>

#include <condition_variable>
#include <deque>
#include <mutex>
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

namespace {

// The task queue and its workers. Never destroyed: the workers sleep in wait() when the process
// ends, and exit() does not wait for them.
class TaskPool {
 public:
  void push(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
      if (started_ < kTaskWorkers && queue_.size() > started_ - busy_) {
        // More waiting tasks than idle workers: one more worker, up to the fixed number.
        ++started_;
        std::thread([this] { serve(); }).detach();
      }
    }
    wake_.notify_one();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      std::function<void()> work = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
      lock.unlock();
      work();
      work = nullptr;  // destroyed outside the lock: its captures may be anything
      lock.lock();
      --busy_;
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  unsigned started_ = 0;
  unsigned busy_ = 0;
};

}  // namespace

void run_task(std::function<void()> work) {
  static TaskPool* pool = new TaskPool;  // NOLINT: lives as long as the process
  pool->push(std::move(work));
}

}  // namespace vesk
