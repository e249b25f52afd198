/*
 * Gives each test a fresh temporary documents directory: the constructor resets the vault service
 * and redirects VaultFile there, and the destructor resets the service again and clears the
 * override.
 */
#include "support/TempDocumentsDir.h"

#include "services/VaultFile.h"
#include "services/VaultService.h"

#include <stdexcept>

namespace TestSupport {

TempDocumentsDir::TempDocumentsDir()
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary documents directory");
    VaultService::resetForTesting();
    VaultFile::setDocumentsDirectoryForTesting(m_dir.path());
}

TempDocumentsDir::~TempDocumentsDir()
{
    VaultService::resetForTesting();
    VaultFile::setDocumentsDirectoryForTesting(QString());
}

} // namespace TestSupport
