/*
 * Starts, names, joins and detaches POSIX threads that run a std::function. start_thread moves the
 * body to the heap, and run_body, on the new thread, takes ownership of it and deletes it after
 * the call. The thread id is returned as an unsigned long for join_thread or pthread_detach.
 */
#include "weft/thread.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "weft/fatal.h"

namespace weft::detail {

namespace {

void* run_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

void report_thread_failure(const std::string& what) {
  char name[16] = "unnamed";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "thread '%s' failed: %s\n", name, what.c_str());
}

Result<unsigned long> start_thread(const ThreadOptions& options, std::function<void()> body) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // A stack size of zero keeps the default.
  if (options.stack_size != 0) {
    if (int error = pthread_attr_setstacksize(&attributes, options.stack_size); error != 0) {
      pthread_attr_destroy(&attributes);
      return Error{std::strerror(error)};
    }
  }
  auto* owned = new std::function<void()>(std::move(body));
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, run_body, owned);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    // The thread never started, so the body is still owned here and must be freed.
    delete owned;
    return Error{std::strerror(error)};
  }
  // Cut to 15 bytes because the name holds 16 including the terminator; the name is set after the
  // thread starts, so the body may begin running unnamed.
  if (!options.name.empty()) pthread_setname_np(thread, options.name.substr(0, 15).c_str());
  return static_cast<unsigned long>(thread);
}

Result<void> join_thread(unsigned long thread) {
  if (int error = pthread_join(static_cast<pthread_t>(thread), nullptr); error != 0) {
    return Error{std::string("failed to join thread: ") + std::strerror(error)};
  }
  return success();
}

}  // namespace weft::detail

namespace weft {

void spawn_detached(std::function<void()> body, const std::string& name) {
  auto started = detail::start_thread({0, name}, std::move(body));
  if (!started) fatal("failed to spawn thread: " + started.error().message);
  // Detached so that its resources are released when it ends, without anyone joining it.
  pthread_detach(static_cast<pthread_t>(started.value()));
}

void sleep_for(std::chrono::nanoseconds duration) {
  // std::this_thread::sleep_until keeps sleeping after a signal until the deadline.
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + duration);
}

std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

}  // namespace weft
