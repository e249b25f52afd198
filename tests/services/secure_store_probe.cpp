// Test helper: stores one entry in the secure store and prints "stored" or the error's text.
#include "core/AppError.h"
#include "services/SecureStore.h"
#include "support/AwaitTask.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    SecureStore::setServiceForTesting(QStringLiteral("orvelle-tests-probe"));
    try {
        TestSupport::awaitTask(SecureStore::write(SecureStore::kAccessToken, QStringLiteral("probe-token")));
        std::puts("stored");
    } catch (const std::exception& error) {
        std::printf("%s\n", qPrintable(errorText(error)));
    }
    return 0;
}
