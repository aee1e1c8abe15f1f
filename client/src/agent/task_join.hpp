#pragma once

#include <exception>
#include <utility>

#include "support/bounded_channel.hpp"
#include "support/net.hpp"
#include "support/result.hpp"

namespace varnolink {

// Waits for tasks started with co_spawn, without the cancellation that
// parallel groups bring along: each task's completion handler holds one
// sending end of a channel, and the waiter sees the channel end once every
// handler has run (and so been destroyed).
//
// Thread safety: completion() and wait() on one strand; the handlers may run
// anywhere.
class TaskJoin {
public:
    TaskJoin() : channel_(make_bounded_channel<Ok>(1)) {}

    // A completion handler for co_spawn. What the task threw is dropped: the
    // tasks joined here catch what they expect themselves.
    auto completion() {
        return [held = channel_.first](std::exception_ptr) { static_cast<void>(held); };
    }

    // Returns once every task given a completion() has ended. Call once.
    net::awaitable<void> wait() {
        { const ChannelSender<Ok> own = std::move(channel_.first); }
        co_await channel_.second.recv();
    }

private:
    std::pair<ChannelSender<Ok>, ChannelReceiver<Ok>> channel_;
};

}  // namespace varnolink
