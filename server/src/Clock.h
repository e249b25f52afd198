#pragma once
#include <cstdint>
#include <string>

namespace orvelle::server {

// Wall-clock time in ms since the Unix epoch. For tests only, an offset file can shift it: the file holds a
// signed number of milliseconds that is added to the system clock, re-read on every call.
class Clock
{
public:
    static void setOffsetFile(std::string path);
    static int64_t nowMs();
};

} // namespace orvelle::server
