// The one place that knows how the C library gives freed memory back.
#include "support/free_memory.hpp"

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace varnolink {

void release_free_memory() {
#if defined(__GLIBC__)
    // Trims every arena, not only the top of the main heap (0: keep no pad).
    ::malloc_trim(0);
#elif defined(_WIN32)
    // Decommits the C runtime heap's free blocks.
    ::_heapmin();
#endif
}

}  // namespace varnolink
