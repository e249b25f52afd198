#pragma once
#include <cstdint>
#include <string>

namespace orvelle::server {

// One line per call on stdout, written whole even when several threads log at once.
void logLine(const std::string& line);
std::string isoTime(int64_t ms);

} // namespace orvelle::server
