// COM objects made from C++ callables, for the web view's handler interfaces,
// and a holder that releases the interfaces the control hands out. MinGW has
// no WRL, and its __uuidof knows none of the SDK's interfaces.
#pragma once

// windows.h first: the other Windows headers rely on it.
#include <windows.h>

#include <unknwn.h>

#include <atomic>
#include <type_traits>
#include <utility>

namespace tidewick::win32 {

// The identifier of `Interface`, given for each interface in use with
// TIDEWICK_INTERFACE_ID (inside namespace tidewick::win32).
template <typename Interface>
const IID& interface_id() = delete;

#define TIDEWICK_INTERFACE_ID(Interface)        \
  template <>                                   \
  inline const IID& interface_id<Interface>() { \
    return IID_##Interface;                     \
  }

// Owns one reference to a COM object.
template <typename Interface>
class ComPtr {
 public:
  ComPtr() = default;
  // Shares `object`: takes a reference of its own.
  explicit ComPtr(Interface* object) : object_(object) {
    if (object_) object_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.object_) {}
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over the reference the caller holds.
  static ComPtr adopt(Interface* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }

  Interface* get() const { return object_; }
  Interface* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // For an out parameter that hands over a reference.
  Interface** put() {
    reset();
    return &object_;
  }

  void reset() {
    if (object_) std::exchange(object_, nullptr)->Release();
  }

  // The same object as `Other`; empty when it does not implement that.
  template <typename Other>
  ComPtr<Other> query() const {
    ComPtr<Other> other;
    if (object_)
      object_->QueryInterface(interface_id<Other>(), reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  Interface* object_ = nullptr;
};

namespace com_detail {

template <typename Interface, typename Function, typename Invoke>
class Callback;

// Implements `Interface`, whose only method is Invoke, by calling `Function`
// with Invoke's arguments. The last Release deletes it.
// COM objects are never deleted through an interface pointer: the interfaces
// have no virtual destructor, and need none.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename Function, typename... Args>
class Callback<Interface, Function, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  explicit Callback(Function function) : function_(std::move(function)) {}
  Callback(const Callback&) = delete;
  Callback& operator=(const Callback&) = delete;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == interface_id<Interface>()) {
      *object = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }

  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // An exception must not unwind through the control's frames: it ends the
  // program here instead.
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override { return function_(args...); }

 private:
  ~Callback() = default;  // only Release deletes

  Function function_;
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

}  // namespace com_detail

// A new handler object for `Interface` that runs `function` with the
// arguments of Interface::Invoke, e.g.
//   make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
//       [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {…});
template <typename Interface, typename Function>
ComPtr<Interface> make_callback(Function&& function) {
  using Object =
      com_detail::Callback<Interface, std::decay_t<Function>, decltype(&Interface::Invoke)>;
  return ComPtr<Interface>::adopt(new Object(std::forward<Function>(function)));
}

}  // namespace tidewick::win32
