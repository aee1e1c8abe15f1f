#include "support/processor_count.hpp"

#include <bit>
#include <cstdint>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>

#include <cerrno>
#include <memory>
#endif

namespace varnolink {

#if defined(__linux__)
namespace {
struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
}  // namespace
#endif

std::size_t usable_processor_count() {
#if defined(_WIN32)
    // The processors in this process's affinity mask (its processor group, as the
    // runtime's threads can use no other without asking).
    DWORD_PTR process_mask = 0;
    DWORD_PTR system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) &&
        process_mask != 0) {
        return static_cast<std::size_t>(std::popcount(static_cast<std::uint64_t>(process_mask)));
    }
#elif defined(__linux__)
    // The affinity mask may be wider than cpu_set_t on very large machines:
    // grow it until the kernel accepts it.
    for (int cpus = CPU_SETSIZE; cpus <= (1 << 20); cpus *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(cpus));
        if (!set) break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            return count > 0 ? static_cast<std::size_t>(count) : 1;
        }
        if (errno != EINVAL) break;
    }
#endif
    const unsigned int online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

}  // namespace varnolink
