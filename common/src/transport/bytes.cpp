/*
 * Builds Bytes values over shared storage, either copied, taken over or cut from another value,
 * with empty results holding no storage.
 */
#include "transport/bytes.hpp"

#include <algorithm>
#include <cstring>

namespace varnolink {

Bytes Bytes::copy_from(std::string_view bytes) {
    if (bytes.empty()) return {};
    auto storage = std::make_shared_for_overwrite<char[]>(bytes.size());
    std::memcpy(storage.get(), bytes.data(), bytes.size());
    return adopt(std::move(storage), bytes.size());
}

Bytes Bytes::copy_from(std::span<const std::byte> bytes) {
    return copy_from(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Bytes Bytes::from_string(std::string&& text) {
    if (text.empty()) return {};
    // The string moves to its final place before its pointer is taken, because a short string
    // keeps its characters inside the object itself.
    auto owner = std::make_shared<const std::string>(std::move(text));
    const char* first = owner->data();
    const std::size_t size = owner->size();
    return Bytes(std::shared_ptr<const char>(std::move(owner), first), size);
}

Bytes Bytes::adopt(std::shared_ptr<const char[]> storage, std::size_t size) {
    const char* first = storage.get();
    return Bytes(std::shared_ptr<const char>(std::move(storage), first), size);
}

Bytes Bytes::slice(std::size_t offset, std::size_t length) const {
    offset = std::min(offset, size_);
    // With offset clamped first, this subtraction cannot wrap: on 10 bytes, slice(8, 5) gives 2
    // bytes and slice(12, 1) gives none.
    length = std::min(length, size_ - offset);
    if (length == 0) return {};
    return Bytes(std::shared_ptr<const char>(data_, data_.get() + offset), length);
}

}  // namespace varnolink
