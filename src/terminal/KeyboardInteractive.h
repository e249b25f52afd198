#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// One round of keyboard-interactive authentication (one-time codes, PAM prompts): what the server asks,
// answered with one text per prompt, in order.
struct KeyboardInteractiveChallenge
{
    struct Prompt
    {
        QString text;
        bool echo = false; // whether the answer may be shown while it is typed
    };
    QString jumpHost; // the name of the jump host asking; empty when it is the host itself
    QString name;
    QString instruction;
    QList<Prompt> prompts;
};

// Answers a round on the thread that runs the authentication; none cancels the attempt.
using KeyboardInteractiveAnswerer =
    std::function<std::optional<QStringList>(const KeyboardInteractiveChallenge& challenge)>;
