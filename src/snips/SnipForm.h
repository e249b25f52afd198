#pragma once

#include "core/Json.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The two fields of a new snip, as the snip editor and the drawer's inline form hold them: the texts as
// typed (the fields refuse input beyond 20 and 500 user-perceived characters) and their counters.
class SnipForm : public QObject
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY descriptionChanged)
    Q_PROPERTY(QString command READ command WRITE setCommand NOTIFY commandChanged)
    Q_PROPERTY(QString descriptionCounter READ descriptionCounter NOTIFY descriptionChanged)
    Q_PROPERTY(QString commandCounter READ commandCounter NOTIFY commandChanged)

public:
    using QObject::QObject;

    QString description() const { return m_description; }
    QString command() const { return m_command; }
    // An edit of a field; what the field refuses is left out (see SnipStore::limitInput).
    void setDescription(const QString& text);
    void setCommand(const QString& text);
    QString descriptionCounter() const;
    QString commandCounter() const;

    void clear();
    // The first failing save check's message, or an empty text.
    QString check() const;
    // The record to store for the trimmed texts.
    Json record(bool withUpdatedAt) const;

Q_SIGNALS:
    void descriptionChanged();
    void commandChanged();

private:
    QString m_description;
    QString m_command;
};
