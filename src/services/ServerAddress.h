#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;

// The address of a sync server as a user types it, and the check that an Orvelle sync server answers
// there before the address is kept.
namespace ServerAddress {

struct Parsed
{
    QUrl url;      // the origin to use (scheme, host, port, maybe a path prefix); empty on failure
    QString error; // the message to show; empty on success
};

// Reads "https://sync.example.org", "sync.example.org" (https assumed), "127.0.0.1:8787" (http
// assumed for this computer) and the like. Plain http is refused except for loopback hosts.
Parsed parse(const QString& text);

// GET <url>/healthz: an empty text when an Orvelle sync server answers that it is ready, else the
// message to show.
QCoro::Task<QString> check(QNetworkAccessManager& network, QUrl url,
                           std::chrono::milliseconds timeout = std::chrono::seconds(10));

} // namespace ServerAddress
