/*
 * Reads the named environment variable and aborts the test process with qFatal when it is unset or
 * empty.
 */
#include "support/EnvironmentPath.h"

#include <QtGlobal>

namespace TestSupport {

QString environmentPath(const char* name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty())
        qFatal("%s is not set: run this test through ctest (ctest --test-dir build -R <test>), which sets it",
               name);
    return value;
}

} // namespace TestSupport
