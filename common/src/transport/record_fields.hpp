#pragma once

#include <optional>
#include <type_traits>
#include <vector>

#include <boost/describe/members.hpp>

namespace varnolink {

// What the JSON codec and the diagnostic text both need to walk a described
// record: its fields in declared order, and which field types are optional or
// repeated.

template <class T>
using RecordFields = boost::describe::describe_members<T, boost::describe::mod_public>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

}  // namespace varnolink
