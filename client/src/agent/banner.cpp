/*
 * Composes the start-up banner as one string and prints nothing itself. A framed title comes
 * first, then label and value rows that share one helper, then a closing rule and the log heading.
 * Colour is decided by the caller's flag, which is handed to every styling call.
 */
#include "agent/banner.hpp"

#include <fmt/format.h>

#include "support/console_style.hpp"

namespace varnolink {
namespace {

constexpr std::size_t rule_width = 57;
constexpr std::size_t label_width = 20;

// The value is appended as given, so a caller that wants it coloured must style it first; only the
// label is styled here.
void append_row(std::string& out, bool color, std::string_view label, std::string_view value) {
    out += "  ";
    out += styled(color, label, {Sgr::Bold, Sgr::BrightWhite}, label_width);
    out += ' ';
    out += value;
    out += '\n';
}

}  // namespace

std::string banner_text(bool color, std::string_view public_url, std::uint16_t local_port,
                        TunnelProtocol protocol, std::string_view server_addr) {
    const std::string equals_rule(rule_width, '=');
    const std::string dash_rule(rule_width, '-');
    std::string out = "\n";
    out += styled(color, equals_rule, {Sgr::BrightCyan}) + '\n';
    // The padding is counted by hand: with each lightning sign two columns wide, the title fills
    // the 57 columns of the rules, so changing the text or rule_width means recounting the spaces.
    out += styled(color, "            \u26A1 VARNOLTA TUNNEL ACTIVE \u26A1                 ",
                  {Sgr::Bold, Sgr::BrightCyan}) +
           '\n';
    out += styled(color, equals_rule, {Sgr::BrightCyan}) + '\n';
    append_row(out, color,
               "Session Status:", styled(color, "Online", {Sgr::Bold, Sgr::BrightGreen}));
    append_row(out, color, "Forwarding:",
               styled(color, fmt::format("{} -> http://127.0.0.1:{}", public_url, local_port),
                      {Sgr::BrightYellow}));
    // This address is a literal, not derived from any argument.
    append_row(out, color, "Web Inspector:",
               styled(color, "http://127.0.0.1:4040", {Sgr::Underline, Sgr::BrightCyan}));
    append_row(out, color,
               "Protocol:", protocol == TunnelProtocol::Http ? "HTTP/HTTPS" : "Raw TCP");
    append_row(out, color, "Relay Server:", server_addr);
    append_row(out, color, "Memory / CPU:", "Minimal (lightweight native client)");
    out += styled(color, dash_rule, {Sgr::BrightCyan}) + '\n';
    out += '\n';
    out += styled(color, "Real-time Traffic Log:", {Sgr::Dim}) + '\n';
    return out;
}

}  // namespace varnolink
