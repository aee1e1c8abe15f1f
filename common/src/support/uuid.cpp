#include "support/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace varnolink {

std::string new_uuid_v4() {
    // random_generator is not thread-safe and opens the random source once:
    // one per thread keeps it cheap and race-free.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace varnolink
