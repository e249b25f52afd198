#pragma once

// What the Hosts screen's tests and the host editor's tests share: host records, the vault they go
// into, and the state every test starts from.

#include "app/Dialogs.h"
#include "app/MainApp.h"
#include "app/Navigator.h"
#include "app/Notices.h"
#include "app/Sheets.h"
#include "core/Clock.h"
#include "hosts/EditorSheet.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"

#include <QStringList>
#include <QTest>

#include <memory>

namespace HostsTest {

using namespace std::chrono_literals;

// The clock's "now" in every test.
constexpr qint64 now = 1700000000000;

inline VaultService& vault()
{
    return VaultService::instance();
}

inline void store(const Json& record)
{
    TestSupport::awaitTask(vault().addHost(record));
}

// A host with the password method.
inline Json host(const char* id, const char* name, const char* hostname, const Json& label = Json())
{
    Json record = {{"id", id}, {"name", name}, {"hostname", hostname}, {"port", 22}, {"username", "root"}};
    if (!label.is_null())
        record["label"] = label;
    record["authMethod"] = "password";
    record["password"] = "pw";
    return record;
}

inline QStringList idsOf(const Json& records)
{
    QStringList ids;
    for (const Json& record : records)
        ids << QString::fromStdString(record.value("id", std::string()));
    return ids;
}

inline QString noticeText()
{
    return Notices::instance().last().text;
}

// Each test starts from a new vault in temporary documents with "/home" shown, no notice, dialog or
// sheet, the editor's pauses off and the clock standing at `now`.
class ScreensFixture
{
public:
    void init()
    {
        m_docs = std::make_unique<TestSupport::TempDocumentsDir>();
        Navigator::resetForTesting();
        navigatorKey().setRouteTable(MainApp::routeTable());
        QVERIFY(navigatorKey().clearAndShow(QStringLiteral("/home")));
        Notices::resetForTesting();
        Dialogs::resetForTesting();
        Sheets::resetForTesting();
        EditorSheet::setPausesForTesting(0ms, 0ms);
        Clock::setForTesting([] { return now; });
        TestSupport::awaitTask(vault().createVault(QStringLiteral("Orvelle#2024")));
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
    std::unique_ptr<TestSupport::TempDocumentsDir> m_docs;
};

} // namespace HostsTest
