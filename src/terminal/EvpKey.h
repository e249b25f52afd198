#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

struct evp_pkey_st;

// An OpenSSL private key, as the PKCS#8 and PuTTY readers produce it before it is handed to the SSH
// library.
struct EvpKeyFree
{
    void operator()(evp_pkey_st* key) const;
};
using EvpKey = std::unique_ptr<evp_pkey_st, EvpKeyFree>;

namespace EvpKeys {

// The key's SSH type name when this client can use it ("ssh-rsa", "ssh-ed25519",
// "ecdsa-sha2-nistp256", "-nistp384", "-nistp521"); empty otherwise.
QByteArray sshType(evp_pkey_st* key);

// A short name of the key's algorithm for messages: "DSA", "X25519", "EC secp256k1", ...
QString algorithmName(evp_pkey_st* key);

// The key as unencrypted text the SSH library imports completely: PKCS#8 PEM, except for Ed25519, whose
// public half the library only fills in from its own OpenSSH format. The caller wipes it.
QByteArray toLibraryText(evp_pkey_st* key);

} // namespace EvpKeys
