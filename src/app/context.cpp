/*
 * Builds the AppContext from the shell configuration, failing when the embedded page-script bundle
 * is absent. A factory of that kind can also be run on a dedicated thread with an 8 MiB stack; the
 * caller waits for it, and the process aborts if the thread cannot start or the factory yields no
 * value.
 */
#include "app/context.h"

#include <glib.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "shell/gref.h"
#include "shell/resources.h"

namespace vesk {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

struct ThreadJob {
  // Borrowed from the caller of make_context_on_thread, which joins the thread before returning,
  // so it outlives the job.
  const std::function<Result<AppContext>()>* make;
  std::optional<Result<AppContext>> result;
};

void* run_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  job->result.emplace((*job->make)());
  return nullptr;
}

}  // namespace

Result<AppContext> make_context(const ShellConfig& shell) {
  // The bundle is registered by the executable; without it no page script can be injected.
  if (!resource_bytes("scripts/toast.js")) return Result<AppContext>::error("the page-script bundle is missing");
  AppContext context;
  context.product_name = shell.product_name;
  context.identifier = shell.identifier;
  context.version = shell.version;
  // The state directory is the user data directory with the identifier appended as its last
  // component.
  GCharPtr dir(g_build_filename(g_get_user_data_dir(), shell.identifier.c_str(), nullptr));
  context.state_dir = dir.get();
  return context;
}

AppContext make_context_on_thread(const std::function<Result<AppContext>()>& make) {
  ThreadJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::abort();
  }
  pthread_join(thread, nullptr);
  // No stored result and an error result both end the process, so a returned context is always a
  // value.
  if (!job.result || !job.result->ok()) {
    std::fprintf(stderr, "%s\n", job.result ? job.result->error().c_str() : "context thread ended without a result");
    std::abort();
  }
  return std::move(job.result->value());
}

}  // namespace vesk
