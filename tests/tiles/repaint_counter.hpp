#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnvik::test {

// Stands in for the UI's repaint request and lets a test wait for a number of them.
class RepaintCounter {
 public:
  std::function<void()> callable() {
    auto state = state_;
    return [state] {
      std::lock_guard lock(state->mutex);
      ++state->count;
      state->changed.notify_all();
    };
  }

  // True when at least `n` repaints arrived within `limit`, which only turns a hang into a
  // failure: downloads over TLS may crawl on a busy machine under a sanitizer.
  bool wait_for(int n, std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->count >= n; });
  }

  int count() {
    std::lock_guard lock(state_->mutex);
    return state_->count;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarnvik::test
