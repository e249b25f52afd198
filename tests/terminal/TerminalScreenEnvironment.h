#pragma once

#include "app/AppHarness.h"
#include "services/CloudConfig.h"
#include "services/VaultService.h"
#include "support/AwaitTask.h"
#include "support/TempDocumentsDir.h"
#include "terminal/SshSession.h"
#include "terminal/TerminalPage.h"

#include <QTemporaryDir>
#include <chrono>
#include <memory>

namespace TestSupport {

// What a test of the terminal screen runs in: the view tests' settings, a documents folder of its own
// with a new vault, a device settings file of its own, and frames as often as the test asks for them.
// Made in initTestCase(); finish() in cleanupTestCase() waits for every session's worker and puts the
// process-wide settings back.
class TerminalScreenEnvironment
{
public:
    TerminalScreenEnvironment()
    {
        prepareViewTests();
        m_documents = std::make_unique<TempDocumentsDir>();
        CloudConfig::setDeviceSettingsFileForTesting(m_settings.filePath(QStringLiteral("device.ini")));
        awaitTask(VaultService::instance().createVault(QStringLiteral("master password")));
        TerminalPage::setFrameIntervalForTesting(std::chrono::milliseconds(1));
    }

    // False when a session's worker was still running after 30 s.
    bool finish()
    {
        TerminalPage::setFrameIntervalForTesting(TerminalPage::defaultFrameInterval);
        const bool workersDone = SshSession::waitForAllWorkers(std::chrono::seconds(30));
        CloudConfig::setDeviceSettingsFileForTesting(QString());
        m_documents.reset();
        return workersDone;
    }

private:
    std::unique_ptr<TempDocumentsDir> m_documents;
    QTemporaryDir m_settings;
};

} // namespace TestSupport
