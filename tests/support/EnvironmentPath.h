#pragma once

#include <QString>

namespace TestSupport {

// A path the build knows and a test needs (a helper program, the server binary, a data folder, where
// screenshots go), handed to the test at run time in the environment variable `name`: CTest sets it
// from the test's ENVIRONMENT property. Such paths never go into the compiled code, as they differ in
// every checkout and would keep a second clone from reusing the first one's cached objects.
// Ends the test with a message naming the variable when it is unset (the binary was run outside CTest).
QString environmentPath(const char* name);

} // namespace TestSupport
