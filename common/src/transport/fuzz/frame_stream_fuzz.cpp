// The length-prefix splitter on an arbitrary byte stream delivered in
// arbitrary pieces: the bodies it returns are exactly those a straight
// reading of the prefixes gives, whatever the piece sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "transport/frame_splitter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using varnolink::FrameSplitter;
    if (size < 1) return 0;
    // The first byte chooses the piece size, the rest is the stream.
    const std::size_t piece = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    // Reference: walk the prefixes directly.
    std::vector<std::string_view> expected;
    bool expect_error = false;
    std::size_t at = 0;
    while (stream.size() - at >= 4) {
        const auto* p = reinterpret_cast<const unsigned char*>(stream.data() + at);
        const std::size_t length =
            (std::size_t{p[0]} << 24) | (std::size_t{p[1]} << 16) | (std::size_t{p[2]} << 8) | p[3];
        if (length > FrameSplitter::max_body_size) {
            expect_error = true;
            break;
        }
        if (stream.size() - at - 4 < length) break;
        expected.push_back(stream.substr(at + 4, length));
        at += 4 + length;
    }

    FrameSplitter splitter;
    std::size_t fed = 0;
    std::size_t returned = 0;
    bool failed = false;
    while (!failed) {
        while (true) {
            auto body = splitter.next();
            if (!body.ok()) {
                failed = true;
                break;
            }
            if (!body.value()) break;
            if (returned >= expected.size() || body.value()->view() != expected[returned]) {
                std::abort();
            }
            ++returned;
        }
        if (failed || fed == stream.size()) break;
        // One read may fill several targets in turn, as a scattered read does.
        std::size_t count = 0;
        for (const auto target : splitter.read_targets()) {
            if (target.empty()) std::abort();
            const std::size_t n =
                std::min({piece - count, target.size(), stream.size() - fed - count});
            std::memcpy(target.data(), stream.data() + fed + count, n);
            count += n;
            if (count == piece || fed + count == stream.size()) break;
        }
        splitter.commit(count);
        fed += count;
    }
    if (failed != expect_error || returned != expected.size()) std::abort();
    if (!failed && splitter.at_frame_boundary() != (at == stream.size())) std::abort();
    return 0;
}
