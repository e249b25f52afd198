#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

// The user's own folders, as URLs for the file choosers to start in (without a folder of their own they
// would start at the root of the file system, where a user cannot write).
class UserFolders : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl home READ home CONSTANT)

public:
    using QObject::QObject;

    static QUrl home();
};
