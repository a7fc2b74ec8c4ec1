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
  std::thread worker;
  try {
    worker = std::thread([end, shared_call]() mutable {
      (*shared_call)();
      // A call that returned in time is gone with what it captured once bounded_call returns.
      shared_call.reset();
      {
        std::lock_guard<std::mutex> guard(end->lock);
        end->done = true;
      }
      end->ended.notify_all();
    });
  } catch (const std::system_error&) {
    (*shared_call)();
    return true;
  }
  bool in_time = false;
  {
    std::unique_lock<std::mutex> lk(end->lock);
    in_time = end->ended.wait_for(lk, limit, [&] { return end->done; });
  }
  // A worker whose call returned is joined, so that its thread has ended (and the C library
  // has freed what that thread held, such as the loader's error text) before the caller
  // goes on; only a worker given up is left to run on by itself.
  if (in_time)
    worker.join();
  else
    worker.detach();
  return in_time;
}

}  // namespace tarnvik
