// The entry: one multi-threaded runtime, the program as one task on it.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/error_report.hpp"
#include "main/program.hpp"
#include "support/net.hpp"
#include "support/platform_console.hpp"
#include "support/platform_process.hpp"
#include "support/processor_count.hpp"
#include "support/unexpected_failure.hpp"

namespace {

using varnolink::Error;
using varnolink::exception_text;

// Sanitizer builds end the orderly way, so the leak check at exit sees every
// task's memory given back.
#ifdef VARNOLINK_ORDERLY_EXIT
constexpr bool orderly_exit = true;
#else
constexpr bool orderly_exit = false;
#endif

// Runs the context until it is stopped; a stray exception from some task is
// reported, and the thread goes back to work instead of ending the process.
void run_worker(net::io_context& context) {
    while (true) {
        try {
            context.run();
            return;
        } catch (...) {
            // Whatever a task let escape (a bug): reported, and the worker goes on.
            varnolink::print_error_report(
                Error("a task failed unexpectedly", {exception_text(std::current_exception())}));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    varnolink::prepare_console_streams();
    const std::size_t threads = varnolink::usable_processor_count();
    std::optional<net::io_context> context;
    try {
        context.emplace(static_cast<int>(threads));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 1;
    }

    // The workers wait for the main task, which is spawned only once every
    // worker exists: a runtime that cannot be completed runs nothing.
    auto work = net::make_work_guard(*context);
    std::vector<std::jthread> workers;
    try {
        for (std::size_t i = 1; i < threads; ++i) {
            workers.emplace_back([&context] { run_worker(*context); });
        }
    } catch (const std::exception& e) {
        context->stop();
        workers.clear();
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 1;
    }

    std::vector<std::string> args = varnolink::utf8_arguments(argc, argv);
    int status = 1;
    net::co_spawn(*context, varnolink::run_program(std::move(args)),
                  [&](std::exception_ptr exception, int result) {
                      if (exception) {
                          varnolink::print_error_report(Error("the program failed unexpectedly",
                                                              {exception_text(exception)}));
                          result = 1;
                      }
                      if constexpr (!orderly_exit) {
                          // The program's work is done and written out: what is
                          // left (idle workers, abandoned tasks, static objects)
                          // only holds memory and descriptors the system takes
                          // back anyway. Ending here, with the workers still
                          // waiting for work, skips waking and joining them and
                          // running every destructor, which short commands would
                          // otherwise wait for. (Workers woken to end would also
                          // race the process's own end, which Wine's exit does
                          // not always survive.)
                          std::fflush(nullptr);
                          std::_Exit(result);
                      }
                      status = result;
                      // Ending the program ends every task still running.
                      context->stop();
                  });
    work.reset();
    run_worker(*context);
    workers.clear();
    return status;
}
