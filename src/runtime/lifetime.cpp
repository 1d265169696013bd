/*
 * Ending takes the shared state's mutex exclusively and token checks take it shared, so end()
 * returns only after the calls running under it finish.
 */
#include "runtime/lifetime.h"

#include <mutex>

namespace tidewick::runtime {

Lifetime::Lifetime() : state_(std::make_shared<State>()) {}

Lifetime::~Lifetime() { end(); }

LifetimeToken Lifetime::token() const { return LifetimeToken(state_); }

void Lifetime::end() {
  std::unique_lock lock(state_->mutex);
  state_->alive = false;
}

bool LifetimeToken::alive() const {
  if (!state_) return false;
  std::shared_lock lock(state_->mutex);
  return state_->alive;
}

}  // namespace tidewick::runtime
