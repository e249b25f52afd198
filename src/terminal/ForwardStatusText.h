#pragma once

#include "terminal/ForwardRule.h"

#include <QList>
#include <QString>
#include <QVariantList>

// How the terminal screen's header shows the port forwarding rules of a session.
namespace ForwardStatusText {

// "512 B", "1.5 KB", "12.3 MB", "1.1 GB" (units of 1024).
QString bytes(qint64 count);

// One entry per rule: {"title", "state" ("starting", "listening", "failed"), "detail" ("Listening",
// "Failed: Port 8080 is already in use"), "connections", "traffic" ("2 connections · 1.5 KB")}.
QVariantList entries(const QList<ForwardStatus>& statuses);

// "1 forward", "3 forwards".
QString summary(qsizetype count);

} // namespace ForwardStatusText
