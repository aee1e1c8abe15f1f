// devrelay: a relay for local development, tests, the quick start and benchmarks.
#include <cstdio>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "console.hpp"
#include "relay_options.hpp"
#include "relay_server.hpp"
#include "support/platform_console.hpp"
#include "support/platform_process.hpp"
#include "support/processor_count.hpp"

namespace {

// One worker per processor this process may run on (taskset/cgroups included).
unsigned worker_count() {
    return static_cast<unsigned>(varnolink::usable_processor_count());
}

}  // namespace

int main(int argc, char** argv) {
    using namespace devrelay;
    varnolink::prepare_console_streams();
    auto parsed = parse_options(argc, argv);
    if (std::holds_alternative<ShowHelp>(parsed)) {
        std::fputs(help_text, stdout);
        return 0;
    }
    if (auto* usage = std::get_if<UsageError>(&parsed)) {
        fmt::print(stderr, "devrelay: {}\nTry 'devrelay --help'.\n", usage->message);
        return 2;
    }
    const auto options = std::get<RelayOptions>(parsed);
    enable_logging(options.verbose);
    // A closed stdout must not kill the relay; writes then just fail.
    varnolink::ignore_broken_pipe_signal();

    const unsigned threads = options.threads != 0 ? options.threads : worker_count();
    net::io_context io(static_cast<int>(threads));
    RelayServer server(io, options);
    if (auto ec = server.listen()) {
        fmt::print(stderr, "devrelay: cannot listen on 127.0.0.1:{}: {}\n", options.port,
                   ec.message());
        return 1;
    }
    print_line(fmt::format("devrelay listening on 127.0.0.1:{}", server.port()));

    // Ctrl-C and SIGTERM end every session; the pool then runs out of work.
    net::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&server](boost::system::error_code ec, int) {
        if (!ec) server.shutdown();
    });
    net::co_spawn(server.acceptor_executor(), server.accept_loop(), [](std::exception_ptr e) {
        if (e) log("accept loop failed");
    });

    std::vector<std::jthread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
    io.run();
    return 0;
}
