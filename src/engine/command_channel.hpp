#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnvik {

namespace detail {
template <typename T>
struct ChannelState {
  std::mutex lock;
  std::deque<T> queue;
  bool receiver_alive = true;
};
}  // namespace detail

// The receiving end of an unbounded first-in-first-out channel. Destroying it makes
// every later send fail.
template <typename T>
class ChannelReceiver {
 public:
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // The oldest message, or nothing when the queue is empty. A channel whose senders
  // are all gone reads like an empty one.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::lock_guard<std::mutex> guard(state_->lock);
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

 private:
  void close() {
    if (!state_) return;
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->receiver_alive = false;
    state_->queue.clear();
  }
  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A sending end; copies share the one channel.
template <typename T>
class ChannelSender {
 public:
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> state)
      : state_(std::move(state)) {}

  // False when the receiving end is gone; the message is then dropped.
  bool send(T value) const {
    std::lock_guard<std::mutex> guard(state_->lock);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(value));
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(state), ChannelReceiver<T>(state)};
}

}  // namespace tarnvik
