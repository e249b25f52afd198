#pragma once

#include <QtGlobal>
#include <functional>

// "Now" in milliseconds since the Unix epoch (UTC) for ids and time stamps. Tests can replace it.
namespace Clock {

qint64 nowMs();

// Replaces the clock until reset() is called. Not thread-safe: set it before the code under test runs.
void setForTesting(std::function<qint64()> source);
void reset();

} // namespace Clock
