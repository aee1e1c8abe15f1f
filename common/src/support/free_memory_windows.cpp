#include <malloc.h>

#include "support/free_memory.hpp"

namespace varnolink {

void release_free_memory() {
    // Decommits the C runtime heap's free blocks.
    ::_heapmin();
}

}  // namespace varnolink
