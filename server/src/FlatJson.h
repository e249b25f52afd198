#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace orvelle::server {

// A quick reader for the common shape of request bodies: one JSON object whose values are plain strings
// (printable ASCII without escapes) or non-negative integers. Request bodies carry vaults of tens of
// kilobytes, which the general parser reads one character at a time; this one copies each string in one go.
// Anything else (escapes, other bytes, nesting, other numbers, literals) gives nullopt, and the caller uses
// the general parser; where both accept a text, they give the same value.
std::optional<nlohmann::ordered_json> parseFlatObject(std::string_view text);

// Whether every byte is printable ASCII other than '"' and '\\': such text stands in a JSON string as it is.
bool isPlainJsonText(std::string_view text);

} // namespace orvelle::server
