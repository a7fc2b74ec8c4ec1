#include "devices/bounded_call.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace tarnvik {

namespace {

struct CallEnd {
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
};

}  // namespace

bool bounded_call(std::function<void()> call, std::chrono::milliseconds limit) {
  auto end = std::make_shared<CallEnd>();
  auto shared_call = std::make_shared<std::function<void()>>(std::move(call));
  try {
    std::thread([end, shared_call]() mutable {
      (*shared_call)();
      // A call that returned in time is gone with what it captured once bounded_call returns.
      shared_call.reset();
      {
        std::lock_guard<std::mutex> guard(end->lock);
        end->done = true;
      }
      end->ended.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    (*shared_call)();
    return true;
  }
  std::unique_lock<std::mutex> lk(end->lock);
  return end->ended.wait_for(lk, limit, [&] { return end->done; });
}

}  // namespace tarnvik
