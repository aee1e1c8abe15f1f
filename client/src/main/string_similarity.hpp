#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace varnolink {

// Jaro similarity of two strings: 1.0 for equal strings, 0.0 for nothing in common.
double jaro_similarity(std::string_view a, std::string_view b);

// The candidate most similar to `word`, when it is similar enough (Jaro above
// 0.7) to be worth suggesting as a likely typo.
std::optional<std::string_view> closest_match(std::string_view word,
                                              std::span<const std::string_view> candidates);

}  // namespace varnolink
