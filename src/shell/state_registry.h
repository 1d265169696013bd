// Shared application state, one value per type, reachable from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace tidewick::shell {

class StateRegistry {
 public:
  // Registers the one value of type T. A second value of the same type is a
  // programming error and throws std::logic_error.
  template <typename T, typename... Args>
  T& manage(Args&&... args) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.try_emplace(std::type_index(typeid(T)));
    if (!inserted) {
      throw std::logic_error(std::string("state of this type is already managed: ") +
                             typeid(T).name());
    }
    auto value = std::make_shared<T>(std::forward<Args>(args)...);
    T& ref = *value;
    it->second = std::move(value);
    return ref;
  }

  // The value of type T, or nullptr when none was registered.
  template <typename T>
  T* find() const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace tidewick::shell
