/*
 * Scores how alike two strings are and picks the best-scoring candidate for a mistyped word.
 * closest_match runs jaro_similarity once per candidate and keeps only the running best, so the
 * work grows with the number of candidates.
 */
#include "main/string_similarity.hpp"

#include <algorithm>
#include <vector>

namespace varnolink {

double jaro_similarity(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return 1.0;
    if (a.empty() || b.empty()) return 0.0;
    const std::size_t longer = std::max(a.size(), b.size());
    // Without the guard, a longest length of 1 would compute 0 - 1 and wrap to a huge unsigned
    // value.
    const std::size_t window = longer / 2 == 0 ? 0 : longer / 2 - 1;

    std::vector<bool> a_matched(a.size(), false);
    std::vector<bool> b_matched(b.size(), false);
    std::size_t matches = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t from = i > window ? i - window : 0;
        const std::size_t to = std::min(b.size(), i + window + 1);
        for (std::size_t j = from; j < to; ++j) {
            // A character of b can be claimed once only, so repeated letters in a don't inflate
            // the count.
            if (b_matched[j] || a[i] != b[j]) continue;
            a_matched[i] = b_matched[j] = true;
            ++matches;
            break;
        }
    }
    // The formula below divides by the match count.
    if (matches == 0) return 0.0;

    // Matched characters that appear in a different order count half each.
    std::size_t out_of_order = 0;
    std::size_t j = 0;
    // Walks both matched sequences in step; each holds exactly `matches` flags, so j finds a
    // partner before b ends. "martha" and "marhta" have window 2 and 6 matches, with t/h and h/t
    // out of order: 2 / 2 = 1 transposition, giving (1 + 1 + 5/6) / 3, about 0.944.
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!a_matched[i]) continue;
        while (!b_matched[j]) ++j;
        if (a[i] != b[j]) ++out_of_order;
        ++j;
    }
    const double m = static_cast<double>(matches);
    const double transpositions = static_cast<double>(out_of_order / 2);
    return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) +
            (m - transpositions) / m) /
           3.0;
}

std::optional<std::string_view> closest_match(std::string_view word,
                                              std::span<const std::string_view> candidates) {
    constexpr double similarity_threshold = 0.7;
    std::optional<std::string_view> best;
    double best_score = similarity_threshold;
    for (const std::string_view candidate : candidates) {
        const double score = jaro_similarity(word, candidate);
        // Strictly greater: a score of exactly 0.7 is refused, and on a tie the earlier candidate
        // stays.
        if (score > best_score) {
            best_score = score;
            best = candidate;
        }
    }
    return best;
}

}  // namespace varnolink
