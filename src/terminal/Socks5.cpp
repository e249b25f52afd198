/*
 * Parses the two client messages of a SOCKS5 handshake from a buffer that may hold only part of
 * them. Each parser returns Incomplete, the default, until enough bytes are present, BadVersion
 * when the first byte is not version 5, and otherwise Done with consumed set so the caller can
 * drop exactly those bytes. The greeting accepts only the no-authentication method. The request's
 * length depends on its address type, and unsupported commands or address types are still reported
 * as Done with a failing reply.
 */
#include "Socks5.h"

#include <QHostAddress>

namespace Socks5 {

namespace {

constexpr unsigned char kVersion = 0x05;
constexpr unsigned char kNoAuthentication = 0x00;
constexpr unsigned char kNoAcceptableMethod = 0xFF;
constexpr unsigned char kConnect = 0x01;
constexpr unsigned char kIPv4 = 0x01;
constexpr unsigned char kDomainName = 0x03;
constexpr unsigned char kIPv6 = 0x04;

// The cast keeps bytes of 0x80 and above from turning negative.
unsigned char at(const QByteArray& bytes, int index)
{
    return static_cast<unsigned char>(bytes.at(index));
}

} // namespace

Greeting parseGreeting(const QByteArray& bytes)
{
    Greeting greeting;
    if (bytes.isEmpty())
        return greeting;
    if (at(bytes, 0) != kVersion) {
        greeting.parse = Parse::BadVersion;
        return greeting;
    }
    // For example, the bytes 05 02 00 announce two methods and need 4 bytes, so with 3 present the
    // parse stays Incomplete.
    if (bytes.size() < 2 || bytes.size() < 2 + at(bytes, 1))
        return greeting;
    const int methods = at(bytes, 1);
    for (int i = 0; i < methods; ++i)
        greeting.acceptable = greeting.acceptable || at(bytes, 2 + i) == kNoAuthentication;
    greeting.parse = Parse::Done;
    greeting.consumed = 2 + methods;
    greeting.answer = QByteArray(1, char(kVersion)) +
                      QByteArray(1, char(greeting.acceptable ? kNoAuthentication : kNoAcceptableMethod));
    return greeting;
}

Request parseRequest(const QByteArray& bytes)
{
    Request request;
    if (bytes.isEmpty())
        return request;
    if (at(bytes, 0) != kVersion) {
        request.parse = Parse::BadVersion;
        return request;
    }
    // Five bytes cover the version, command, reserved byte, address type and the first address
    // byte, which holds a domain's length.
    if (bytes.size() < 5)
        return request;
    const unsigned char type = at(bytes, 3);
    int addressLength = 0;
    switch (type) {
    case kIPv4:
        addressLength = 4;
        break;
    case kIPv6:
        addressLength = 16;
        break;
    case kDomainName:
        addressLength = 1 + at(bytes, 4);
        break;
    default:
        // The length of an unknown address cannot be known: answer at once.
        request.parse = Parse::Done;
        // The whole buffer is consumed, since where this request ends is unknown.
        request.consumed = int(bytes.size());
        request.reply = Reply::AddressTypeNotSupported;
        return request;
    }
    // The header takes 4 bytes, then the address, then a 2-byte port: an IPv4 request is 4 + 4 + 2
    // = 10 bytes, and the domain "a.io" gives 4 + 5 + 2 = 11.
    const int total = 4 + addressLength + 2;
    if (bytes.size() < total)
        return request;
    request.parse = Parse::Done;
    request.consumed = total;
    // Other commands are parsed in full so the reply can go out, then refused.
    if (at(bytes, 1) != kConnect) {
        request.reply = Reply::CommandNotSupported;
        return request;
    }
    const char* address = bytes.constData() + 4;
    if (type == kIPv4) {
        // The four address bytes are read in network (big-endian) order.
        request.host = QHostAddress(quint32((at(bytes, 4) << 24) | (at(bytes, 5) << 16) |
                                            (at(bytes, 6) << 8) | at(bytes, 7)))
                           .toString();
    } else if (type == kIPv6) {
        Q_IPV6ADDR raw;
        for (int i = 0; i < 16; ++i)
            raw[i] = quint8(address[i]);
        request.host = QHostAddress(raw).toString();
    } else {
        // The domain follows its length byte; a zero length leaves the host empty and the request
        // is refused.
        request.host = QString::fromUtf8(address + 1, addressLength - 1);
        if (request.host.isEmpty())
            request.reply = Reply::HostUnreachable;
    }
    // The port is big-endian in the last two bytes; 0x1F 0x90 gives 8080.
    request.port = (at(bytes, total - 2) << 8) | at(bytes, total - 1);
    return request;
}

QByteArray reply(Reply code)
{
    // Ten bytes: version, code, a zero reserved byte, the IPv4 type, then four zero address bytes
    // and two zero port bytes.
    QByteArray answer(10, '\0');
    answer[0] = char(kVersion);
    answer[1] = char(code);
    answer[3] = char(kIPv4);
    return answer;
}

} // namespace Socks5
