#pragma once

#include <QByteArray>
#include <cstdint>

// bcrypt-pbkdf, the key derivation OpenSSH uses for passphrase-protected private keys ("kdfname"
// "bcrypt"): PBKDF2-like rounds of a bcrypt hash over SHA-512 digests, the output spread over the result
// non-linearly. Returns `length` bytes (1 to 1024), or an empty array for an empty passphrase, an empty
// salt, zero rounds or a length out of range.
QByteArray bcryptPbkdf(const QByteArray& passphrase, const QByteArray& salt, uint32_t rounds, int length);
