#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "inspector/request_record.hpp"

namespace varnolink {

// The history as an HTTP Archive 1.2 document: one entry per record, oldest first (the store
// lists newest first). Requests are addressed to the local service, as replay sends them.
// Bodies the capture may have cut short are said so in the entry's comment.
std::string har_document(const std::vector<RequestRecord>& newest_first,
                         std::string_view creator_version);

// varnolink-<UTC time as 20250301T091500Z>.har: no characters a file system refuses.
std::string har_file_name(std::chrono::sys_time<std::chrono::nanoseconds> now);

}  // namespace varnolink
