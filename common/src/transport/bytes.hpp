#pragma once

#include <concepts>
#include <cstddef>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>

namespace varnolink {

// An immutable, reference-counted byte range. Copies and slices share the one
// underlying allocation, which lives as long as any view of it.
//
// Thread safety: a Bytes value may be copied and read from any thread at once
// (the storage never changes and the count is atomic).
class Bytes {
public:
    Bytes() = default;

    // Copies the bytes into one new allocation.
    static Bytes copy_from(std::string_view bytes);
    static Bytes copy_from(std::span<const std::byte> bytes);
    // Any other contiguous range of char (std::vector<char>, std::span<char>, ...).
    template <std::ranges::contiguous_range Range>
    requires std::same_as < std::ranges::range_value_t<Range>,
    char > &&(!std::convertible_to<const Range&, std::string_view>)static Bytes
           copy_from(const Range& bytes) {
        return copy_from(std::string_view(std::ranges::data(bytes), std::ranges::size(bytes)));
    }
    // Takes the string's buffer over without copying.
    static Bytes from_string(std::string&& text);
    // Takes an allocation over whose first `size` bytes are already written.
    static Bytes adopt(std::shared_ptr<const char[]> storage, std::size_t size);

    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    std::string_view view() const noexcept { return {data_.get(), size_}; }
    std::span<const std::byte> bytes() const noexcept {
        return {reinterpret_cast<const std::byte*>(data_.get()), size_};
    }
    const char* begin() const noexcept { return data_.get(); }
    const char* end() const noexcept { return data_.get() + size_; }
    unsigned char operator[](std::size_t i) const noexcept {
        return static_cast<unsigned char>(data_.get()[i]);
    }

    // A view of [offset, offset + length) sharing this allocation; both are
    // clamped to the range so a slice never reaches past the end.
    Bytes slice(std::size_t offset, std::size_t length) const;
    Bytes slice(std::size_t offset) const { return slice(offset, size_); }

    // Content equality, not identity.
    friend bool operator==(const Bytes& a, const Bytes& b) noexcept { return a.view() == b.view(); }

private:
    Bytes(std::shared_ptr<const char> data, std::size_t size)
        : data_(std::move(data)), size_(size) {}

    // Aliasing pointer: owns the allocation, points at the first byte of the view.
    std::shared_ptr<const char> data_;
    std::size_t size_ = 0;
};

}  // namespace varnolink
