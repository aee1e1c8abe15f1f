#pragma once

#include <string_view>

namespace varnolink {

// The inspector's single page, embedded at build time from page.html: the same bytes on
// every call.
std::string_view inspector_page() noexcept;

}  // namespace varnolink
