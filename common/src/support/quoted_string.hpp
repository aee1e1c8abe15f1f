#pragma once

#include <string>
#include <string_view>

namespace varnolink {

// How a double-quoted string literal escapes what it cannot hold as is. JSON
// and TOML basic strings share the quote, backslash and the five short control
// escapes; they differ in whether DEL is escaped and in the case of the hex
// digits of the \u00XX form.
struct QuotedStringStyle {
    bool escape_delete = false;
    bool upper_case_hex = false;
};

// Appends s between double quotes. Unescaped runs are copied in one go, so
// ordinary text costs one scan and one append; every other byte, UTF-8
// included, is copied unchanged.
template <QuotedStringStyle Style>
void append_quoted_string(std::string& out, std::string_view s) {
    constexpr const char* hex = Style.upper_case_hex ? "0123456789ABCDEF" : "0123456789abcdef";
    out.push_back('"');
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const bool plain =
            c >= 0x20 && c != '"' && c != '\\' && !(Style.escape_delete && c == 0x7F);
        if (plain) continue;
        out.append(s.data() + run_start, i - run_start);
        run_start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(s.data() + run_start, s.size() - run_start);
    out.push_back('"');
}

}  // namespace varnolink
