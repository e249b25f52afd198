#include "Clock.h"

#include <chrono>
#include <fstream>

namespace orvelle::server {

namespace {
std::string gOffsetFile;
}

void Clock::setOffsetFile(std::string path)
{
    gOffsetFile = std::move(path);
}

int64_t Clock::nowMs()
{
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (!gOffsetFile.empty()) {
        std::ifstream in(gOffsetFile);
        long long offset = 0;
        if (in >> offset)
            now += offset;
    }
    return now;
}

} // namespace orvelle::server
