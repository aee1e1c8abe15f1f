#pragma once

#include <optional>
#include <string_view>

namespace varnolink {

// The kind of a tunnel; JSON "http" or "tcp".
enum class TunnelProtocol { Http, Tcp };

// The JSON name: "http" or "tcp".
std::string_view json_name(TunnelProtocol protocol) noexcept;
// The variant name used in diagnostics: Http or Tcp.
std::string_view variant_name(TunnelProtocol protocol) noexcept;
// Exact, case-sensitive match of the JSON name.
std::optional<TunnelProtocol> tunnel_protocol_from_json(std::string_view name) noexcept;

}  // namespace varnolink
