#pragma once

#include "core/Json.h"

#include <QCoroTask>
#include <QString>
#include <optional>

struct ConfirmOptions;

// The public key line of a stored key record, for copying, exporting and installing it. Derived from the
// record's private key with its stored passphrase; when the key is encrypted and that passphrase is
// missing or wrong, the user is asked for it (Dialogs::askText), once: a derived line is remembered for
// the rest of the run (by a digest of the key text, so nothing secret is kept). Failures go to the red
// notice bar as "Failed to read public key: " + the error's text, and give none; so does cancelling the
// question.
namespace PublicKeyOfRecord {

QCoro::Task<std::optional<QString>> lineFor(Json keyRecord);

// The passphrase question for the key titled `title`.
ConfirmOptions passphraseDialog(const QString& title);

// Forgets the remembered lines (tests).
void resetForTesting();

} // namespace PublicKeyOfRecord
