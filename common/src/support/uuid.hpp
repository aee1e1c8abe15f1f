#pragma once

#include <string>

namespace varnolink {

// A random (version 4) UUID in lower-case hyphenated form, from the system's
// secure random source.
std::string new_uuid_v4();

}  // namespace varnolink
