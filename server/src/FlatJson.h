#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvelle::server {

// A quick reader for the common shape of request bodies: one JSON object whose values are plain strings
// (printable ASCII without escapes) or non-negative integers. Request bodies carry vaults of tens of
// kilobytes, which the general parser reads one character at a time; this one copies each string in one go.
// Anything else (escapes, other bytes, nesting, other numbers, literals) gives nullopt, and the caller uses
// the general parser; where both accept a text, they give the same value.
std::optional<nlohmann::ordered_json> parseFlatObject(std::string_view text);

// The same reading without building a document: the members in their order, each a plain string (a view into
// `text`, which must outlive it) or a non-negative integer. A repeated key appears each time; the last
// counts.
using FlatValue = std::variant<std::string_view, std::uint64_t>;
using FlatMembers = std::vector<std::pair<std::string_view, FlatValue>>;
std::optional<FlatMembers> readFlatObject(std::string_view text);
// The value of the last member named `key`, or null.
const FlatValue* findMember(const FlatMembers& members, std::string_view key);

// Whether every byte is printable ASCII other than '"' and '\\': such text stands in a JSON string as it is.
bool isPlainJsonText(std::string_view text);

} // namespace orvelle::server
