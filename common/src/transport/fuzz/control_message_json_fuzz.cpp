// The JSON reader on arbitrary text: never crashes, reports errors with a
// position inside the text, and whatever it accepts is written back to JSON
// that reads as the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/control_json.hpp"
#include "transport/debug_text.hpp"

namespace {

template <class T, class Read>
void check(std::string_view text, Read read) {
    auto value = read(text);
    if (!value.ok()) {
        const auto& error = value.error();
        if (error.line == 0 || error.line > text.size() + 1 || error.column > text.size()) {
            std::abort();
        }
        return;
    }
    (void)varnolink::debug_text(value.value());
    auto json = varnolink::to_json(value.value());
    if (!json.ok()) std::abort();
    auto again = read(json.value());
    if (!again.ok() || !(again.value() == value.value())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check<varnolink::ControlMessage>(
        text, [](std::string_view t) { return varnolink::read_control_message(t); });
    check<varnolink::StreamOpenPayload>(
        text, [](std::string_view t) { return varnolink::read_stream_open_payload(t); });
    return 0;
}
