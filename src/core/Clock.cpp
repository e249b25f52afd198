/*
 * Returns the current time in milliseconds, or the value of a test-installed source while one is
 * set.
 */
#include "Clock.h"

#include <chrono>

namespace {
std::function<qint64()>& override()
{
    static std::function<qint64()> source;
    return source;
}
} // namespace

namespace Clock {

qint64 nowMs()
{
    if (const auto& source = override())
        return source();
    using namespace std::chrono;
    // Integer division truncates the microseconds to whole milliseconds.
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1000;
}

void setForTesting(std::function<qint64()> source)
{
    override() = std::move(source);
}

void reset()
{
    override() = nullptr;
}

} // namespace Clock
