#pragma once

#include <cstddef>

namespace varnolink {

// Number of logical processors this process may run on (its CPU affinity,
// which taskset and container limits narrow); at least 1.
std::size_t usable_processor_count();

}  // namespace varnolink
