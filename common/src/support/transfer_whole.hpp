#pragma once

#include <cstddef>
#include <limits>

#include <boost/system/error_code.hpp>

namespace varnolink {

// A completion condition for net::async_write that writes everything, like
// net::transfer_all, but lets each system call take as much of the gathered
// buffers as the kernel accepts. net::transfer_all hands the socket at most
// 64 KiB per call, so a large gathered write would cost a system call and a
// trip through the event loop per 64 KiB.
struct TransferWhole {
    std::size_t operator()(const boost::system::error_code& error, std::size_t) const noexcept {
        return error ? 0 : std::numeric_limits<std::size_t>::max();
    }
};

}  // namespace varnolink
