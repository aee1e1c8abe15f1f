#include <malloc.h>

#include "support/free_memory.hpp"

namespace varnolink {

void release_free_memory() {
    // Trims every arena, not only the top of the main heap (0: keep no pad).
    ::malloc_trim(0);
}

}  // namespace varnolink
