/*
 * Runs posted tasks on a fixed number of Boost.Asio threads.
 */
#include "runtime/worker_pool.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace tidewick::runtime {

WorkerPool::WorkerPool(std::size_t threads)
    : pool_(std::make_unique<boost::asio::thread_pool>(threads)) {}

// join() lets queued tasks finish; the thread_pool's own destructor would first stop the pool and
// drop those not yet started.
WorkerPool::~WorkerPool() { pool_->join(); }

void WorkerPool::post(std::function<void()> task) { boost::asio::post(*pool_, std::move(task)); }

}  // namespace tidewick::runtime
