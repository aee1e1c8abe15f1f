#pragma once

#include <boost/system/system_error.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "support/net.hpp"

namespace varnolink::testing {

// Outcome of one spawned coroutine, inspected after the io_context settled.
struct TaskState {
    bool done = false;
    std::exception_ptr error;

    // The error code the coroutine ended with, or success.
    boost::system::error_code error_code() const {
        if (!error) return {};
        try {
            std::rethrow_exception(error);
        } catch (const boost::system::system_error& e) {
            return e.code();
        }
    }
};

template <class Task>
struct TaskValue {
    using type = typename std::invoke_result_t<Task&>::value_type;
};
template <class T>
struct TaskValue<net::awaitable<T>> {
    using type = T;
};

// Spawns `task` (an awaitable, or a callable returning one, which co_spawn keeps alive for as
// long as the coroutine runs: a capturing lambda must be passed this way), optionally
// cancellable through `signal`.
template <class Task>
std::shared_ptr<TaskState> spawn(net::io_context& io, Task task,
                                 net::cancellation_signal* signal = nullptr) {
    auto state = std::make_shared<TaskState>();
    auto on_done = [state](std::exception_ptr e) {
        state->done = true;
        state->error = e;
    };
    if (signal) {
        net::co_spawn(io, std::move(task), net::bind_cancellation_slot(signal->slot(), on_done));
    } else {
        net::co_spawn(io, std::move(task), on_done);
    }
    return state;
}

// Runs every handler that is ready, until nothing can make progress without outside help.
inline void settle(net::io_context& io) {
    io.restart();
    io.poll();
}

// Runs `task` to completion on the calling thread and returns its value, rethrowing its exception.
template <class Task>
typename TaskValue<Task>::type run_to_end(net::io_context& io, Task task) {
    using T = typename TaskValue<Task>::type;
    std::exception_ptr error;
    bool done = false;
    // Other coroutines may stay suspended (and keep the context busy): stop at this one's end.
    auto run_until_done = [&] {
        io.restart();
        while (!done) io.run_one();
        if (error) std::rethrow_exception(error);
    };
    if constexpr (std::is_void_v<T>) {
        net::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
            done = true;
            error = e;
        });
        run_until_done();
    } else {
        std::optional<T> value;
        net::co_spawn(io, std::move(task), [&](std::exception_ptr e, T v) {
            done = true;
            error = e;
            if (!e) value.emplace(std::move(v));
        });
        run_until_done();
        return std::move(*value);
    }
}

}  // namespace varnolink::testing
