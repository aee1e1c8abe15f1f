#include <sched.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "support/processor_count.hpp"

namespace varnolink {
namespace {

struct CpuSetFree {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

}  // namespace

std::size_t usable_processor_count() {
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
    const unsigned int online = std::thread::hardware_concurrency();
    return online > 0 ? online : 1;
}

}  // namespace varnolink
