#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "transport/frame_splitter.hpp"

namespace varnolink {
namespace {

std::string prefix(std::uint32_t size) {
    return {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
            static_cast<char>(size >> 8), static_cast<char>(size)};
}

std::string body_of(std::size_t size, char seed) {
    std::string body(size, '\0');
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>(seed + i * 7);
    return body;
}

// Writes up to `limit` bytes of `bytes` across the targets in turn, as one
// scattered read would, and returns how many it wrote.
std::size_t fill_targets(std::span<const std::span<char>> targets, std::string_view bytes,
                         std::size_t limit) {
    std::size_t written = 0;
    for (const auto target : targets) {
        EXPECT_FALSE(target.empty());
        const std::size_t n = std::min({target.size(), bytes.size() - written, limit - written});
        std::memcpy(target.data(), bytes.data() + written, n);
        written += n;
        if (written == limit || written == bytes.size()) break;
    }
    return written;
}

// Feeds `stream` in reads of at most `chunk` bytes (the splitter may accept
// fewer) and collects every body it returns.
std::vector<std::string> split_all(FrameSplitter& splitter, std::string_view stream,
                                   std::size_t chunk) {
    std::vector<std::string> bodies;
    std::size_t fed = 0;
    while (true) {
        while (true) {
            auto body = splitter.next();
            EXPECT_TRUE(body.ok());
            if (!body.ok() || !body.value()) break;
            bodies.emplace_back(body.value()->view());
        }
        if (fed == stream.size()) return bodies;
        const std::size_t count = fill_targets(splitter.read_targets(), stream.substr(fed), chunk);
        splitter.commit(count);
        fed += count;
    }
}

TEST(FrameSplitter, ReturnsEveryBodyWhateverTheReadSizes) {
    const std::vector<std::string> bodies = {body_of(1, 'a'),     "",
                                             body_of(9, 'b'),     body_of(8191, 'c'),
                                             body_of(8192, 'd'),  body_of(3, 'e'),
                                             body_of(20000, 'f'), body_of(13, 'g')};
    std::string stream;
    for (const auto& body : bodies)
        stream += prefix(static_cast<std::uint32_t>(body.size())) + body;

    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, std::size_t{4096},
          std::size_t{8191}, std::size_t{8192}, std::size_t{100000}}) {
        FrameSplitter splitter;
        EXPECT_EQ(split_all(splitter, stream, chunk), bodies) << "chunk " << chunk;
        EXPECT_TRUE(splitter.at_frame_boundary());
    }
}

TEST(FrameSplitter, SplitAtEveryBoundaryOfASmallStream) {
    const std::string stream = prefix(3) + "abc" + prefix(0) + prefix(1) + "z";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        FrameSplitter splitter;
        auto first = split_all(splitter, stream.substr(0, cut), stream.size());
        auto rest = split_all(splitter, stream.substr(cut), stream.size());
        first.insert(first.end(), rest.begin(), rest.end());
        EXPECT_EQ(first, (std::vector<std::string>{"abc", "", "z"})) << "cut at " << cut;
    }
}

TEST(FrameSplitter, KnowsWhetherAnEndFallsBetweenFrames) {
    struct Case {
        std::string stream;
        bool at_boundary;
    };
    const Case cases[] = {
        {"", true},
        {prefix(2) + "ok", true},
        {prefix(2).substr(0, 2), false},
        {prefix(2), false},
        {prefix(2) + "o", false},
        {prefix(2) + "ok" + prefix(1).substr(0, 1), false},
    };
    for (const auto& c : cases) {
        FrameSplitter splitter;
        split_all(splitter, c.stream, 1);
        EXPECT_EQ(splitter.at_frame_boundary(), c.at_boundary);
    }
}

TEST(FrameSplitter, RejectsAnOversizePrefixBeforeItsBody) {
    struct Case {
        std::uint32_t size;
        bool accepted;
    };
    for (const Case c :
         {Case{16'777'216, true}, Case{16'777'217, false}, Case{0xFFFFFFFF, false}}) {
        FrameSplitter splitter;
        const std::string announced = prefix(c.size);
        const auto target = splitter.read_target();
        std::memcpy(target.data(), announced.data(), announced.size());
        splitter.commit(announced.size());
        auto body = splitter.next();
        if (c.accepted) {
            ASSERT_TRUE(body.ok());
            EXPECT_FALSE(body.value().has_value());  // waiting for the body
            // A large body is read straight into its own allocation.
            EXPECT_EQ(splitter.read_target().size(), c.size);
        } else {
            ASSERT_FALSE(body.ok());
            EXPECT_EQ(body.error().kind(), IoErrorKind::InvalidData);
            EXPECT_EQ(body.error().message(), "frame size too big");
        }
    }
}

TEST(FrameSplitter, AcceptsTheLargestBody) {
    const std::string body = body_of(16'777'216, 'x');
    FrameSplitter splitter;
    const auto bodies = split_all(splitter, prefix(16'777'216) + body, 1 << 20);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_TRUE(bodies[0] == body);
}

TEST(FrameSplitter, SharesTheReadBufferOnlyWithBodiesThatFillHalfOfIt) {
    // The first buffer holds 8 KiB: a view of it keeps all 8 KiB alive, so only a body that with
    // its prefix fills 4 KiB is handed out as one; a smaller body is a copy of its own size.
    struct Case {
        std::size_t size;
        bool shared;
    };
    for (const Case c :
         {Case{1, false}, Case{3, false}, Case{4091, false}, Case{4092, true}, Case{8188, true}}) {
        const std::string body = body_of(c.size, 'b');
        const std::string stream = prefix(static_cast<std::uint32_t>(c.size)) + body;
        FrameSplitter splitter;
        const auto target = splitter.read_target();
        ASSERT_EQ(target.size(), FrameSplitter::initial_buffer_size);
        std::memcpy(target.data(), stream.data(), stream.size());
        splitter.commit(stream.size());
        const Bytes got = splitter.next().value().value();
        EXPECT_EQ(got.view(), body) << c.size;
        const bool inside =
            got.data() >= target.data() && got.data() < target.data() + target.size();
        EXPECT_EQ(inside, c.shared) << c.size;
        if (c.shared) {
            EXPECT_EQ(got.data(), target.data() + 4) << c.size;
        }
    }
}

TEST(FrameSplitter, ReadsARunOfFullChunksInFewReadsWithoutCopies) {
    // Frames as a relay sends a bulk transfer: each a full chunk of stream data.
    constexpr std::size_t body_size = full_chunk_frame_size - frame_prefix_size;
    constexpr int frames = 256;
    std::string stream;
    for (int i = 0; i < frames; ++i) {
        stream += prefix(body_size) + body_of(body_size, static_cast<char>(i));
    }
    // Reads of any size: the kernel hands over what has arrived.
    for (const std::size_t read_size :
         {std::size_t{1} << 20, std::size_t{100000}, full_chunk_frame_size}) {
        SCOPED_TRACE(read_size);
        FrameSplitter splitter;
        std::vector<std::span<char>> read_into;
        std::vector<Bytes> bodies;  // kept, so every buffer a body shares stays alive
        std::size_t fed = 0;
        std::size_t reads = 0;
        while (fed < stream.size()) {
            const auto targets = splitter.read_targets();
            read_into.insert(read_into.end(), targets.begin(), targets.end());
            const std::size_t count =
                fill_targets(targets, std::string_view(stream).substr(fed), read_size);
            splitter.commit(count);
            fed += count;
            ++reads;
            while (auto body = splitter.next().value()) bodies.push_back(std::move(*body));
        }
        ASSERT_EQ(bodies.size(), static_cast<std::size_t>(frames));
        std::size_t copied = 0;
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            EXPECT_EQ(bodies[i].view(), body_of(body_size, static_cast<char>(i)));
            const auto at = reinterpret_cast<std::uintptr_t>(bodies[i].data());
            const bool in_a_read_buffer =
                std::any_of(read_into.begin(), read_into.end(), [&](auto t) {
                    const auto begin = reinterpret_cast<std::uintptr_t>(t.data());
                    return at >= begin && at + body_size <= begin + t.size();
                });
            if (!in_a_read_buffer) ++copied;
        }
        // A few reads while the buffer grows, then one per read_size bytes.
        EXPECT_LE(reads, 6 + stream.size() / std::min(read_size, 8 * full_chunk_frame_size));
        // Each chunk is handed on from the buffer it was read into, the first one or
        // two (read while the buffer grows) aside.
        EXPECT_LE(copied, 2u);
    }
}

TEST(FrameSplitter, FramesStraddlingScatteredBuffersArriveWhole) {
    // Odd sizes around the buffer size, so frames cross from one filled buffer
    // into the next, some by a part of the prefix only.
    std::vector<std::string> expected;
    std::string stream;
    for (int i = 0; i < 300; ++i) {
        const std::size_t size =
            (i % 7 == 0) ? 0 : (i * 4099 + 13) % (3 * FrameSplitter::max_buffer_size / 2);
        expected.push_back(body_of(size, static_cast<char>(i)));
        stream += prefix(static_cast<std::uint32_t>(size)) + expected.back();
    }
    for (const std::size_t read_size :
         {std::size_t{1} << 20, std::size_t{65537}, std::size_t{30001}}) {
        FrameSplitter splitter;
        EXPECT_EQ(split_all(splitter, stream, read_size), expected) << "reads of " << read_size;
        EXPECT_TRUE(splitter.at_frame_boundary());
    }
}

TEST(FrameSplitter, BodiesOutliveTheBufferMovingOn) {
    // Bodies kept while far more than one buffer's worth is read after them.
    std::vector<std::string> expected;
    std::string stream;
    for (int i = 0; i < 200; ++i) {
        expected.push_back(body_of(static_cast<std::size_t>(1000 + i * 37), static_cast<char>(i)));
        stream += prefix(static_cast<std::uint32_t>(expected.back().size())) + expected.back();
    }
    FrameSplitter splitter;
    std::vector<Bytes> kept;
    std::size_t fed = 0;
    while (fed < stream.size()) {
        const auto target = splitter.read_target();
        // Odd read sizes, so frames straddle every buffer boundary.
        const std::size_t count = std::min({target.size(), stream.size() - fed, std::size_t{7001}});
        std::memcpy(target.data(), stream.data() + fed, count);
        splitter.commit(count);
        fed += count;
        while (auto body = splitter.next().value()) kept.push_back(*body);
    }
    ASSERT_EQ(kept.size(), expected.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].view(), expected[i]) << i;
}

}  // namespace
}  // namespace varnolink
