// Threads, sleeping, a monotonic clock and one-shot reply channels.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "weft/result.h"

namespace weft {

struct ThreadOptions {
  std::size_t stack_size = 0;  // 0: the system's default
  std::string name;            // at most 15 bytes are kept
};

// A thread whose body's value comes back through join(). A body that throws
// has failed: the thread writes its own failure report to standard error and
// join() gives no value. join() itself fails only when the thread cannot be joined.
template <class T>
class JoinHandle {
 public:
  struct Shared {
    std::function<T()> body;
    std::optional<T> value;
  };
  JoinHandle(unsigned long thread, std::shared_ptr<Shared> shared) : thread_(thread), shared_(std::move(shared)) {}
  Result<std::optional<T>> join();

 private:
  unsigned long thread_;
  std::shared_ptr<Shared> shared_;
};

namespace detail {
void report_thread_failure(const std::string& what);
Result<unsigned long> start_thread(const ThreadOptions& options, std::function<void()> body);
Result<void> join_thread(unsigned long thread);
}  // namespace detail

template <class T>
Result<JoinHandle<T>> spawn_thread(std::function<T()> body, const ThreadOptions& options) {
  auto shared = std::make_shared<typename JoinHandle<T>::Shared>();
  shared->body = std::move(body);
  auto started = detail::start_thread(options, [shared] {
    try {
      shared->value.emplace(shared->body());
    } catch (const std::exception& e) {
      detail::report_thread_failure(e.what());
    } catch (...) {
      detail::report_thread_failure("unknown failure");
    }
  });
  if (!started) return started.error();
  return JoinHandle<T>(started.value(), shared);
}

template <class T>
Result<std::optional<T>> JoinHandle<T>::join() {
  if (auto joined = detail::join_thread(thread_); !joined) return joined.error();
  return std::move(shared_->value);
}

// Starts a detached thread with the default stack; stops the program when no thread can be started.
void spawn_detached(std::function<void()> body, const std::string& name = {});

// Sleeps the whole duration, resuming after interruptions.
void sleep_for(std::chrono::nanoseconds duration);
std::chrono::steady_clock::time_point monotonic_now();

// A channel for one value: the receiver waits until a value arrives, the
// deadline passes, or every sender is gone.
template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<T> value;
    int senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    Sender(const Sender& other) : Sender(other.state_) {}
    Sender& operator=(const Sender&) = delete;
    ~Sender() {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->changed.notify_all();
    }
    // False when the value cannot be delivered: one is already waiting, or the receiver is gone.
    bool send(T value) const {
      std::lock_guard lock(state_->mutex);
      if (state_.use_count() == state_->senders || state_->value) return false;
      state_->value.emplace(std::move(value));
      state_->changed.notify_all();
      return true;
    }

   private:
    std::shared_ptr<State> state_;
  };

  Channel() : state_(std::make_shared<State>()) {}
  Sender sender() const { return Sender(state_); }

  std::optional<T> receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_until(lock, deadline, [&] { return state_->value || state_->senders == 0; });
    return std::exchange(state_->value, std::nullopt);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace weft
