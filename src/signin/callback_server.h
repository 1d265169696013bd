// The loopback callback server of one sign-in attempt: a listener on
// 127.0.0.1 with a port the system picks, and the thread that waits on it for
// the browser's redirect, answers it with the result page and hands the code
// over.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "signin/code_channel.h"

namespace tidewick::signin {

class LoopbackListener {
 public:
  struct Impl;
  LoopbackListener(std::unique_ptr<Impl> impl, std::uint16_t port);
  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }

 private:
  friend Status start_callback_thread(LoopbackListener listener, CodeSender sender,
                                      std::chrono::milliseconds read_limit);
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

// Listens on 127.0.0.1:0 (IPv4 loopback only). Fails with the system's text.
Result<LoopbackListener> open_loopback_listener();

// How long one connection may take to send its request before it is dropped,
// so a silent connection cannot stand in the way of the browser's.
inline constexpr std::chrono::milliseconds kCallbackReadLimit = std::chrono::seconds(10);

// Starts the callback thread, which owns the listener from now on, and
// returns at once. The thread answers the first well-formed HTTP request with
// the result page and then sends its code (possibly empty) into `sender`.
// Connections that send something that is not HTTP get a 400 and are closed,
// and the thread goes on waiting. Nobody joins the thread: it ends after the
// callback, or when the listener fails (then without sending).
Status start_callback_thread(LoopbackListener listener, CodeSender sender,
                             std::chrono::milliseconds read_limit = kCallbackReadLimit);

}  // namespace tidewick::signin
