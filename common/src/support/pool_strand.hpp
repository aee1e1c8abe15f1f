#pragma once

#include "support/net.hpp"

namespace varnolink {

// A new strand over the pool behind `pool`. Made over the io_context's own
// executor whenever `pool` wraps one: that strand is small enough to live
// inside an any_io_executor, while a strand over an any_io_executor lives on
// the heap, and every post, resume and work-tracking copy of it allocates or
// copies it again (a fifth of the client's instructions per request went
// there).
inline net::any_io_executor make_pool_strand(const net::any_io_executor& pool) {
    using Plain = net::io_context::executor_type;
    using Tracked =
        decltype(net::require(std::declval<Plain>(), net::execution::outstanding_work.tracked));
    if (const auto* io = pool.target<Plain>()) return net::make_strand(*io);
    if (const auto* io = pool.target<Tracked>()) return net::make_strand(*io);
    return net::make_strand(pool);
}

}  // namespace varnolink
