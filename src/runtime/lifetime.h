// How work that may come back later finds out whether what it was for is
// still there. An object that hands work to another thread, to the main
// thread or to a callback it does not cancel owns a Lifetime and gives the
// work a token; the work reaches the object only through the token, and does
// nothing once the object is gone. Ending waits for a call running under a
// token on another thread, so no call sees the object half destroyed.
#pragma once

#include <memory>
#include <shared_mutex>
#include <utility>

namespace tidewick::runtime {

class LifetimeToken;

class Lifetime {
 public:
  Lifetime();
  // Ends it, as end() does.
  ~Lifetime();
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // A token for work that may outlive the owner. Any thread.
  LifetimeToken token() const;

  // From now on every token finds its owner gone. Waits for the calls that
  // run under a token on other threads; must not be called from inside one
  // (it would wait for itself). The owner calls it first in its destructor,
  // while all it has is still whole, or leaves it to the member's own
  // destructor by declaring the Lifetime last.
  void end();

 private:
  struct State {
    std::shared_mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<State> state_;

  friend class LifetimeToken;
};

class LifetimeToken {
 public:
  LifetimeToken() = default;  // one whose owner is gone already

  // Runs `use` while the owner lives, and keeps it from ending until `use`
  // returns; returns whether it ran. Any thread; `use` must not end the
  // owner, and should be short (ending waits for it).
  template <typename Use>
  bool run_if_alive(Use&& use) const {
    if (!state_) return false;
    std::shared_lock lock(state_->mutex);
    if (!state_->alive) return false;
    std::forward<Use>(use)();
    return true;
  }

  // Whether the owner has not ended. Meant for the thread the owner ends on
  // (the main thread, for the window's parts), where the answer cannot
  // change before the caller acts on it.
  bool alive() const;

 private:
  friend class Lifetime;
  explicit LifetimeToken(std::shared_ptr<Lifetime::State> state) : state_(std::move(state)) {}

  std::shared_ptr<Lifetime::State> state_;
};

}  // namespace tidewick::runtime
