/*
 * Runs the application-context builder on a pthread with a larger stack and hands its result back
 * to the caller. A ContextJob on the caller's stack carries the store in and the built context
 * out. The caller joins the thread before it reads that context. If the context is still empty,
 * the builder failed, and the process ends after the thread's own panic report.
 */
#include "shell/context_thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <source_location>
#include <string>

#include "framework/panic.h"

namespace velmio {
namespace {

struct ContextJob {
  AssetStore store;
  const ContextBody* body;
  std::optional<AppContext> context;
};

void report_panic(std::string_view message, const std::source_location& where) {
  const std::string report = skiff::panic_report(kContextThreadName, message, where);
  // Flushed at once so the report comes before the fixed line written after the join.
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

void* run_context_job(void* argument) {
  auto* job = static_cast<ContextJob*>(argument);
  pthread_setname_np(pthread_self(), std::string(kContextThreadName).c_str());
  try {
    auto built = (*job->body)(std::move(job->store));
    if (built) {
      job->context.emplace(std::move(built).value());
    } else {
      report_panic(built.error().message, std::source_location::current());
    }
  } catch (const std::exception& error) {
    report_panic(error.what(), std::source_location::current());
  } catch (...) {
    report_panic("the context build threw a value that is not an exception",
                 std::source_location::current());
  }
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attributes_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

AppContext build_context_on_thread(AssetStore store, const ContextBody& body) {
  ContextJob job{std::move(store), &body, std::nullopt};

  ThreadAttributes attributes;
  int error = pthread_attr_setstacksize(attributes.get(), kContextThreadStackSize);
  pthread_t thread{};
  // Creation is tried only when the stack size was accepted, so one error code covers both steps.
  if (error == 0) error = pthread_create(&thread, attributes.get(), run_context_job, &job);
  if (error != 0) {
    skiff::panic("unable to create thread with 8MiB stack: " + std::string(std::strerror(error)));
  }
  pthread_join(thread, nullptr);

  if (!job.context) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kContextPanicLine.size()),
                 kContextPanicLine.data());
    std::fflush(stderr);
    // _Exit skips destructors and exit handlers, so the process ends directly after the fixed
    // line.
    std::_Exit(skiff::kPanicExitStatus);
  }
  return std::move(*job.context);
}

}  // namespace velmio
