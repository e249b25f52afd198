#pragma once

// The state each test of a screen's controllers starts from, for tests that drive controllers without a
// window: a new vault in temporary documents with "/home" shown, no notice, dialog or sheet, the
// editors' pauses off and the clock standing at `now`.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "core/Clock.h"
#include "editors/EditorSheet.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QTest>
#include <chrono>
#include <memory>

namespace TestSupport {

class ScreensFixture
{
public:
    // The clock's "now" in every test.
    static constexpr qint64 now = 1700000000000;
    static inline const QString password = QStringLiteral("Orvelle#2024");

    // From the test class's init() and cleanup().
    void init()
    {
        m_docs = std::make_unique<TempDocumentsDir>();
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/home")));
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
        EditorSheet::setPausesForTesting(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
        Clock::setForTesting([] { return now; });
        awaitTask(VaultService::instance().createVault(password));
    }

    void cleanup()
    {
        Sheets::resetForTesting();
        Dialogs::resetForTesting();
        Navigator::resetForTesting();
        Clock::reset();
        m_docs.reset();
    }

private:
    std::unique_ptr<TempDocumentsDir> m_docs;
};

} // namespace TestSupport
