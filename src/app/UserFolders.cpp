/*
 * Gives the home directory as a file URL for file choosers.
 */
#include "UserFolders.h"

#include <QDir>

QUrl UserFolders::home()
{
    return QUrl::fromLocalFile(QDir::homePath());
}
