#pragma once

#include <utility>

#include "support/net.hpp"

namespace varnolink {

// Parks the calling coroutine until `initiation(handler, args...)` hands the handler a value:
// the one way the primitives here (channel, lock, own-thread job) wait. The result is an
// awaitable that does nothing until it is awaited; an error code in the completion is thrown
// as boost::system::system_error (operation_aborted for a cancelled wait).
//
// g++ 12 miscompiles some coroutine code; every coroutine in the program follows these rules:
// - No capturing temporary inside a co_await expression (g++ 12 destroys it twice): build the
//   wait first as a named local, then `co_await std::move(wait)`:
//       auto wait = suspend_for<bool>([state = state_](auto handler) { ... });
//       co_return co_await std::move(wait);
// - No co_await inside `?:`; no immediately-invoked capturing lambda coroutine.
// - No structured bindings whose names live across a co_await (their lifetime is cut short),
//   and no variable declared in an `if`/`while` condition when the body suspends: declare a
//   named local on its own line.
//
// With a connected `stop` slot, that slot cancels the wait instead of the coroutine's own:
// a task that must be woken from some of its waits, but not cut short anywhere else, passes
// it to just those waits.
template <class T, class Initiation, class... Args>
[[nodiscard]] net::awaitable<T> suspend_for(net::cancellation_slot stop, Initiation&& initiation,
                                            Args&&... args) {
    using Signature = void(boost::system::error_code, T);
    if (stop.is_connected()) {
        auto token = net::bind_cancellation_slot(stop, net::use_awaitable);
        return net::async_initiate<decltype(token), Signature>(std::forward<Initiation>(initiation),
                                                               token, std::forward<Args>(args)...);
    }
    return net::async_initiate<decltype(net::use_awaitable), Signature>(
        std::forward<Initiation>(initiation), net::use_awaitable, std::forward<Args>(args)...);
}

template <class T, class Initiation, class... Args>
[[nodiscard]] net::awaitable<T> suspend_for(Initiation&& initiation, Args&&... args) {
    return suspend_for<T>(net::cancellation_slot(), std::forward<Initiation>(initiation),
                          std::forward<Args>(args)...);
}

}  // namespace varnolink
