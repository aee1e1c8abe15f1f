#pragma once

#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

#include "support/net.hpp"

namespace varnolink {

// The completion handler of a suspended wait, type-erased so the async primitives can keep
// waiters of any coroutine in one queue. It keeps its executor busy while pending and is
// always resumed by posting to that executor: never inline, so a primitive can complete a
// waiter right after dropping its internal mutex without running foreign code on its stack.
template <class... Args>
class PendingCompletion {
public:
    PendingCompletion() = default;

    template <class Handler>
    explicit PendingCompletion(Handler handler)
        : impl_(std::make_unique<Holder<Handler>>(std::move(handler))) {}

    explicit operator bool() const noexcept { return impl_ != nullptr; }

    void post(Args... args) && {
        auto impl = std::move(impl_);
        impl->post(std::move(args)...);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void post(Args&&... args) = 0;
    };

    template <class Handler>
    struct Holder final : Base {
        explicit Holder(Handler h)
            : handler(std::move(h)),
              work(net::prefer(net::get_associated_executor(handler),
                               net::execution::outstanding_work.tracked)) {}

        void post(Args&&... args) override {
            auto executor = net::get_associated_executor(handler);
            net::post(executor, [h = std::move(handler),
                                 bound = std::make_tuple(std::move(args)...)]() mutable {
                std::apply(std::move(h), std::move(bound));
            });
        }

        Handler handler;
        std::decay_t<decltype(net::prefer(std::declval<net::associated_executor_t<Handler>>(),
                                          net::execution::outstanding_work.tracked))>
            work;
    };

    std::unique_ptr<Base> impl_;
};

// Connects a waiter to its handler's cancellation slot. The slot handler only holds a weak
// reference and the waiter's id: if it fires after the waiter was already served (or the
// primitive is gone) it finds nothing and does nothing, so the slot never needs clearing from
// a foreign thread.
template <class State, class Handler>
void connect_cancellation(Handler& handler, const std::shared_ptr<State>& state,
                          std::uint64_t waiter_id) {
    auto slot = net::get_associated_cancellation_slot(handler);
    if (!slot.is_connected()) return;
    struct OnCancel {
        std::weak_ptr<State> state;
        std::uint64_t id;
        void operator()(net::cancellation_type type) const {
            if (type == net::cancellation_type::none) return;
            if (auto s = state.lock()) s->cancel_waiter(id);
        }
    };
    slot.template emplace<OnCancel>(OnCancel{state, waiter_id});
}

}  // namespace varnolink
