#pragma once

#include <exception>
#include <utility>

#include "support/bounded_channel.hpp"
#include "support/net.hpp"
#include "support/result.hpp"
#include "support/unexpected_failure.hpp"

namespace varnolink {

// Waits for tasks started with co_spawn, without the cancellation that parallel groups bring
// along (a connected cancellation slot would send every queue wait of the tasks down the slow
// path): each task's completion handler holds one sending end of a channel, and the waiter
// sees the channel end once every handler has run (and so been destroyed).
//
// Thread safety: completion() and wait() on one strand; the handlers may run anywhere.
class TaskJoin {
public:
    TaskJoin() : channel_(make_bounded_channel<Ok>(1)) {}

    // A completion handler for co_spawn. The tasks joined here handle every outcome they
    // expect themselves; an exception that still escapes one is a bug and is reported as a
    // failure of `what`.
    auto completion(const char* what) {
        return [held = channel_.first, what](const std::exception_ptr& error) {
            static_cast<void>(held);
            if (error) report_unexpected_failure(what, error);
        };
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
