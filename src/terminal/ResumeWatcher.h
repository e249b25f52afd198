#pragma once

#include <QObject>

// Has every connected SSH session check its link when the machine wakes from suspend, when a link
// that died during the sleep would otherwise be noticed only after three keep-alive intervals. The
// signal is logind's PrepareForSleep(false) on the system bus; without a system bus or logind nothing
// is watched.
class ResumeWatcher : public QObject
{
    Q_OBJECT

public:
    explicit ResumeWatcher(QObject* parent = nullptr);

private Q_SLOTS:
    void prepareForSleep(bool sleeping);
};
