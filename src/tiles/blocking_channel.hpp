#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tarnvik {

// An unbounded single-sender, single-receiver queue between two threads. The channel closes
// when the sending end is destroyed: the receiver then drains what is left and sees nullopt.
template <class T>
struct BlockingChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};

template <class T>
class BlockingSender {
 public:
  explicit BlockingSender(std::shared_ptr<BlockingChannelState<T>> state)
      : state_(std::move(state)) {}
  BlockingSender(BlockingSender&&) noexcept = default;
  BlockingSender& operator=(BlockingSender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~BlockingSender() { close(); }

  // Queues `value`; false when the receiving end is gone.
  bool send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }

  // Takes back every queued value for which `unwanted` holds, before the receiver sees it;
  // returns them in queue order.
  template <class Pred>
  std::vector<T> withdraw_if(Pred unwanted) {
    std::vector<T> out;
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->queue;
    for (auto it = queue.begin(); it != queue.end();) {
      if (unwanted(*it)) {
        out.push_back(std::move(*it));
        it = queue.erase(it);
      } else {
        ++it;
      }
    }
    return out;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->ready.notify_one();
    state_.reset();
  }

  std::shared_ptr<BlockingChannelState<T>> state_;
};

template <class T>
class BlockingReceiver {
 public:
  explicit BlockingReceiver(std::shared_ptr<BlockingChannelState<T>> state)
      : state_(std::move(state)) {}
  BlockingReceiver(BlockingReceiver&&) noexcept = default;
  BlockingReceiver& operator=(BlockingReceiver&&) = delete;
  ~BlockingReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->queue.clear();
  }

  // Blocks for the next value; nullopt once the channel is closed and empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || !state_->sender_alive; });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  std::shared_ptr<BlockingChannelState<T>> state_;
};

template <class T>
std::pair<BlockingSender<T>, BlockingReceiver<T>> make_blocking_channel() {
  auto state = std::make_shared<BlockingChannelState<T>>();
  return {BlockingSender<T>(state), BlockingReceiver<T>(state)};
}

}  // namespace tarnvik
