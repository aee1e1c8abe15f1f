// Frame::decode on arbitrary bodies: never crashes, and a decoded frame
// encodes to a body that decodes to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transport/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using varnolink::Bytes;
    using varnolink::Frame;
    const Bytes body =
        Bytes::copy_from(std::span<const char>(reinterpret_cast<const char*>(data), size));
    auto frame = Frame::decode(body);
    if (!frame.ok()) {
        (void)frame.error().message();
        (void)frame.error().debug_text();
        return 0;
    }
    (void)frame.value().debug_text();
    auto encoded = frame.value().encode();
    if (!encoded.ok()) std::abort();  // everything decoded is writable
    auto again = Frame::decode(encoded.value());
    if (!again.ok() || !(again.value() == frame.value())) std::abort();
    return 0;
}
