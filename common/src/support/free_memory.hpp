#pragma once

namespace varnolink {

// Hands back to the system the memory the allocator keeps for reuse after it
// was freed. The allocator holds on to the pages of its busiest moment; after
// a burst has ended this lets an idle process shrink again. Costs a walk over
// the heap: call it after bursts, not per operation. Does nothing where the C
// library offers no such call.
void release_free_memory();

}  // namespace varnolink
