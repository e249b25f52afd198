#pragma once

#include "EvpKey.h"

#include <QByteArray>
#include <QString>
#include <optional>

// PuTTY's private key files (.ppk), versions 2 and 3: a first line "PuTTY-User-Key-File-<v>: <type>",
// then "Name: value" lines (Encryption, Comment, the public and private blobs as counted Base64 lines,
// version 3's Argon2 parameters) and a closing "Private-MAC" over the whole key.
//
// Version 2 encrypts with AES-256-CBC under a key made of two SHA-1 hashes of the passphrase and MACs
// with HMAC-SHA-1; version 3 derives key, IV and MAC key with the Argon2 variant the file names and
// MACs with HMAC-SHA-256. Failures are AppErrors with the key parser's messages (see SshKeyParser.h).
namespace PuttyKeyFormat {

// Argon2 costs a file may ask for. The file chooses them, so without a bound one file could make the
// parser allocate gigabytes or keep it busy for minutes. puttygen writes 8 MiB and a pass count
// measured to take about a tenth of a second.
struct Argon2Limits
{
    quint32 memoryKiB = 256 * 1024;
    quint32 passes = 1000;
    quint32 parallelism = 16;
};

// Whether the text is meant as a .ppk file (its first line names the format).
bool looksLikePuttyKey(const QString& text);

// What a .ppk file states in the clear: its version, key type and comment. None when the text is no
// .ppk file.
struct Header
{
    int version = 0;
    QByteArray keyType;
    QString comment;
};
std::optional<Header> readHeader(const QString& text);

// The private key, decrypted and checked against the file's MAC. `passphrase`: none, or non-empty.
EvpKey read(const QString& text, const std::optional<QByteArray>& passphrase, const Argon2Limits& limits);

} // namespace PuttyKeyFormat
