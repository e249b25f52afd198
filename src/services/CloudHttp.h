#pragma once

#include "core/Json.h"

// Request and Reply carry JSON values, so this header needs the whole JSON library; the service
// headers only declare CloudHttp::Reply, and the files that send requests include this one.
#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

class QNetworkAccessManager;

// One request to the cloud service and what came back.
namespace CloudHttp {

struct Request
{
    QByteArray method;        // "GET", "POST", "DELETE"
    QString path;             // appended to the cloud base address
    std::optional<QUrl> base; // another address than the cloud base address (a server being checked)
    std::optional<Json> body; // sent as compact JSON, UTF-8
    std::optional<QString> bearerToken; // "Authorization: Bearer <token>"
    bool jsonContentTypeAlways = false; // send "Content-Type: application/json" even without a body
    std::chrono::milliseconds inactivityTimeout{0}; // 0: the network stack's own limits only
};

struct Reply
{
    bool received = false; // a reply with a status came back
    int status = 0;
    QByteArray body;
    std::optional<Json> json; // the body, when the reply's content type is JSON and it parses
    QString failure;          // the client's description of a failure (empty on success)

    bool succeeded() const { return received && status >= 200 && status <= 299; }
};

QCoro::Task<Reply> send(QNetworkAccessManager& network, Request request);

} // namespace CloudHttp
