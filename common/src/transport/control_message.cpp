/*
 * Looks up a control message's tag from the static type_name of the held alternative.
 */
#include "transport/control_message.hpp"

namespace varnolink {

std::string_view ControlMessage::variant_name() const noexcept {
    return std::visit([](const auto& v) { return std::decay_t<decltype(v)>::type_name; }, value);
}

}  // namespace varnolink
