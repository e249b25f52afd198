#pragma once

#include <QString>
#include <QTemporaryDir>

namespace TestSupport {

// Points the application documents directory at a fresh temporary directory for the lifetime of the
// object and starts from a locked vault service; both are restored on destruction.
class TempDocumentsDir
{
public:
    TempDocumentsDir();
    ~TempDocumentsDir();
    TempDocumentsDir(const TempDocumentsDir&) = delete;
    TempDocumentsDir& operator=(const TempDocumentsDir&) = delete;

    QString path() const { return m_dir.path(); }
    QString vaultDirectory() const { return m_dir.path() + QStringLiteral("/orvelle"); }
    QString vaultFile() const { return vaultDirectory() + QStringLiteral("/vault.encrypted"); }

private:
    QTemporaryDir m_dir;
};

} // namespace TestSupport
