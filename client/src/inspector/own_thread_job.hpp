#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "support/async_wait.hpp"
#include "support/net.hpp"
#include "support/pending_completion.hpp"
#include "support/unexpected_failure.hpp"

namespace varnolink {

// Owns the threads of blocking jobs started from an execution context (an io_context). Each
// job gets a thread of its own, so a slow job never holds up the context's threads or another
// job. The threads are owned here, never detached: when the context shuts down, every running
// job is told to abort and its thread is joined before the context's handlers are destroyed.
//
// Thread safety: every member may be called from any thread at once.
class OwnThreadJobService : public net::execution_context::service {
public:
    using key_type = OwnThreadJobService;
    static net::execution_context::id id;

    explicit OwnThreadJobService(net::execution_context& context);
    ~OwnThreadJobService() override;

    // Flag a job polls to give up early; set on shutdown or when the awaiting operation is
    // cancelled.
    using AbortFlag = std::atomic<bool>;

    // Runs `work` on a new thread and completes `handler` (through its executor) with the result,
    // or with net::error::operation_aborted when the wait was cancelled or `work` threw (which
    // is reported on stderr: the exception stays on the job's thread).
    template <class R, class Handler>
    void start(std::function<R(const AbortFlag&)> work, Handler handler);

private:
    struct Job {
        std::thread thread;
        AbortFlag abort{false};
        bool finished = false;                    // guarded by mutex_
        std::shared_ptr<void> parked_completion;  // guarded by mutex_; set after shutdown
        void cancel_waiter(std::uint64_t) { abort = true; }
    };

    void shutdown() override;
    // Joins threads whose jobs are done. Called with mutex_ held; they no longer need it.
    void reap_finished();

    std::mutex mutex_;
    bool shut_down_ = false;
    std::list<std::shared_ptr<Job>> jobs_;
};

template <class R, class Handler>
void OwnThreadJobService::start(std::function<R(const AbortFlag&)> work, Handler handler) {
    auto job = std::make_shared<Job>();
    connect_cancellation(handler, job, 0);
    PendingCompletion<boost::system::error_code, R> completion(std::move(handler));

    std::lock_guard lk(mutex_);
    if (shut_down_) {
        std::move(completion).post(net::error::operation_aborted, R{});
        return;
    }
    reap_finished();
    // The thread touches only the job, the service (which joins it before going away) and what
    // it owns.
    job->thread = std::thread(
        [this, job, work = std::move(work), completion = std::move(completion)]() mutable {
            std::optional<R> result;
            try {
                result.emplace(work(job->abort));
            } catch (...) {
                report_unexpected_failure("own-thread job", std::current_exception());
            }
            const bool cancelled = job->abort.load() || !result;
            std::lock_guard lk(mutex_);
            job->finished = true;
            if (!shut_down_) {
                if (cancelled) {
                    std::move(completion).post(net::error::operation_aborted, R{});
                } else {
                    std::move(completion).post({}, std::move(*result));
                }
                return;
            }
            // Shutting down: the handler (and the coroutine it would resume) is destroyed by
            // shutdown() on its own thread, not here.
            job->parked_completion = std::make_shared<decltype(completion)>(std::move(completion));
        });
    jobs_.push_back(std::move(job));
}

// Runs `work(abort)` on a thread owned by the calling coroutine's execution context and returns
// its result to the coroutine on its own executor.
template <class R>
net::awaitable<R> run_on_own_thread(std::function<R(const OwnThreadJobService::AbortFlag&)> work) {
    auto executor = co_await net::this_coro::executor;
    auto& service =
        net::use_service<OwnThreadJobService>(net::query(executor, net::execution::context));
    auto* service_ptr = &service;
    auto wait = suspend_for<R>(
        [service_ptr](auto handler, std::function<R(const OwnThreadJobService::AbortFlag&)> w) {
            service_ptr->template start<R>(std::move(w), std::move(handler));
        },
        std::move(work));
    co_return co_await std::move(wait);
}

}  // namespace varnolink
