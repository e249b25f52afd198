#pragma once

#include <QByteArray>
#include <QString>

// The server side of a SOCKS5 handshake (RFC 1928) without authentication: the greeting, then one
// request. Only CONNECT is served, to an IPv4 address, an IPv6 address or a domain name.
namespace Socks5 {

enum class Reply : unsigned char
{
    Succeeded = 0x00,
    GeneralFailure = 0x01,
    NotAllowed = 0x02,
    NetworkUnreachable = 0x03,
    HostUnreachable = 0x04,
    ConnectionRefused = 0x05,
    CommandNotSupported = 0x07,
    AddressTypeNotSupported = 0x08,
};

enum class Parse
{
    Incomplete, // more bytes are needed
    Done,
    BadVersion, // not SOCKS5: the connection is dropped without an answer
};

// The client's greeting (version, methods). `answer` is what to send back: "no authentication" when the
// client offers it, else "no acceptable method" (after which the connection ends).
struct Greeting
{
    Parse parse = Parse::Incomplete;
    int consumed = 0;
    bool acceptable = false;
    QByteArray answer;
};
Greeting parseGreeting(const QByteArray& bytes);

// The client's request. With `reply` Succeeded the target is host:port and the connection goes on once it
// is reached; otherwise reply(reply) goes back and the connection ends.
struct Request
{
    Parse parse = Parse::Incomplete;
    int consumed = 0;
    Reply reply = Reply::Succeeded;
    QString host;
    int port = 0;
};
Request parseRequest(const QByteArray& bytes);

// A reply to a request, with an all-zero IPv4 bound address.
QByteArray reply(Reply code);

} // namespace Socks5
