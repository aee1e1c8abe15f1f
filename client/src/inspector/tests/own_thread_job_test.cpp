#include "inspector/own_thread_job.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "support/tests/coroutine_harness.hpp"

namespace varnolink {
namespace {

using Work = std::function<std::string(const OwnThreadJobService::AbortFlag&)>;

TEST(OwnThreadJob, TheResultReachesTheWaitingCoroutine) {
    net::io_context io;
    std::string got;
    Work work = [](const auto&) { return std::string("answer"); };
    auto task = testing::spawn(
        io, [&got, work]() -> net::awaitable<void> { got = co_await run_on_own_thread(work); });
    io.run();
    ASSERT_TRUE(task->done);
    EXPECT_FALSE(task->error);
    EXPECT_EQ(got, "answer");
}

// A throwing job must not take the process down with it (std::terminate on its thread): the
// failure is reported once and the waiter ends as an aborted wait.
TEST(OwnThreadJob, AJobThatThrowsIsReportedAndItsWaitEndsAborted) {
    net::io_context io;
    Work work = [](const auto&) -> std::string { throw std::runtime_error("disk on fire"); };
    ::testing::internal::CaptureStderr();
    auto task =
        testing::spawn(io, [work]() -> net::awaitable<void> { co_await run_on_own_thread(work); });
    io.run();
    const std::string errors = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(task->done);
    EXPECT_EQ(task->error_code(), net::error::operation_aborted);
    EXPECT_EQ(errors, "varnolink: own-thread job failed unexpectedly: disk on fire\n");
}

}  // namespace
}  // namespace varnolink
