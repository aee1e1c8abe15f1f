# Writes OUTPUT, a C++ source that returns the bytes of INPUT from inspector_page().
# Run with cmake -P by the build whenever page.html changes.
file(READ "${INPUT}" page_hex HEX)
string(LENGTH "${page_hex}" hex_length)
math(EXPR page_size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," page_bytes "${page_hex}")
# Keep lines short enough for editors and compilers' diagnostics.
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n" page_bytes "${page_bytes}")
file(WRITE "${OUTPUT}" "// Generated from page.html by embed_page.cmake; do not edit.
#include \"inspector/inspector_page.hpp\"

#include <cstddef>

namespace varnolink {
namespace {
constexpr std::size_t page_size = ${page_size};
// One extra NUL so an empty page still makes a valid array.
constexpr char page_bytes[page_size + 1] = {
${page_bytes}'\\0'};
}  // namespace

std::string_view inspector_page() noexcept { return {page_bytes, page_size}; }

}  // namespace varnolink
")
