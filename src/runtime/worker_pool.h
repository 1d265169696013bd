// The pool of worker threads that runs asynchronous commands and other work
// that may block. Idle workers sleep.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace boost::asio {
class thread_pool;
}

namespace tidewick::runtime {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads);
  ~WorkerPool();  // waits for the tasks already posted
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  std::unique_ptr<boost::asio::thread_pool> pool_;
};

}  // namespace tidewick::runtime
