#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

#include "support/processor_count.hpp"

namespace varnolink {

std::size_t usable_processor_count() {
    // The processors in this process's affinity mask (its processor group, as the
    // runtime's threads can use no other without asking).
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
    const unsigned int online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

}  // namespace varnolink
