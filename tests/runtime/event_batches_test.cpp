#include "runtime/event_batches.h"

#include "runtime/thread_hand_off.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tidewick::runtime {
namespace {

std::vector<std::string> names(const std::vector<PageEvent>& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(e.event);
  return out;
}

// What reached the main thread's queue, in order: flushes and tasks.
struct MainQueue {
  std::vector<std::string> posted;
  std::function<void()> flush() {
    return [this] { posted.push_back("flush"); };
  }
};

TEST(EventBatches, EventsJoinTheOpenBatchUntilATaskIsPostedOrItIsFull) {
  EventBatches batches;
  MainQueue queue;
  const auto add = [&](const char* name) { batches.add({name, ""}, queue.flush()); };
  add("a");  // begins a batch: one flush is posted
  add("b");
  batches.seal_then([&] { queue.posted.push_back("task"); });
  add("c");
  EXPECT_EQ(queue.posted, (std::vector<std::string>{"flush", "task", "flush"}));
  EXPECT_EQ(names(batches.take()), (std::vector<std::string>{"a", "b"}));
  add("d");  // c's batch is still waiting
  EXPECT_EQ(names(batches.take()), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(batches.take().empty());
  queue.posted.clear();
  add("e");  // nothing waits: a new batch and flush
  for (std::size_t i = 1; i < EventBatches::kMaxBatch; ++i) add("f");
  add("g");  // a full batch lets the main loop breathe
  EXPECT_EQ(queue.posted, (std::vector<std::string>{"flush", "flush"}));
  EXPECT_EQ(batches.take().size(), EventBatches::kMaxBatch);
  EXPECT_EQ(names(batches.take()), (std::vector<std::string>{"g"}));
}

TEST(EventBatches, EveryEventFromManyThreadsArrivesOnce_InEachThreadsOrder) {
  EventBatches batches;
  constexpr int kThreads = 4;
  constexpr int kEach = 20000;
  std::atomic<int> flushes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        batches.add({std::to_string(t), std::to_string(i)}, [&] { ++flushes; });
        if (i % 997 == 0) batches.seal_then([] {});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  int taken = 0;
  for (int f = 0; f < flushes; ++f) {
    for (const auto& e : batches.take()) {
      const int t = std::stoi(e.event);
      EXPECT_EQ(std::stoi(e.payload_json), next[t]++);
      ++taken;
    }
  }
  EXPECT_EQ(taken, kThreads * kEach);
  EXPECT_TRUE(batches.take().empty());
}

// The shells' hand-off, with a queue of its own for the main thread: what a
// worker hands over arrives in the order it was handed over, events batched.
TEST(ThreadHandOff, AWorkersEventsAndTasksReachTheMainThreadInOrder) {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::function<void()>> main_queue;
  std::vector<std::string> seen;  // main thread only
  ThreadHandOff hand_off(
      [&](std::function<void()> task) {
        {
          std::lock_guard lock(mutex);
          main_queue.push_back(std::move(task));
        }
        posted.notify_one();
      },
      // How events group into batches depends on when the main thread runs;
      // only their order against the tasks is promised.
      [&](const std::vector<PageEvent>& batch) {
        for (const auto& e : batch) seen.push_back(e.event + e.payload_json);
      });
  hand_off.run_in_background([&] {
    hand_off.emit("a", "1");
    hand_off.emit("b", "2");
    hand_off.run_on_main([&] { seen.emplace_back("task"); });
    hand_off.emit("c", "3");
    hand_off.run_on_main([&] { seen.emplace_back("done"); });
  });
  while (seen.empty() || seen.back() != "done") {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex);
      posted.wait(lock, [&] { return !main_queue.empty(); });
      task = std::move(main_queue.front());
      main_queue.pop_front();
    }
    task();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"a1", "b2", "task", "c3", "done"}));
}

}  // namespace
}  // namespace tidewick::runtime
