#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>
#include <vector>

// Links in terminal text: URLs written out in it, and which links the terminal opens at all.
namespace TerminalUrls {

struct Found
{
    qsizetype start;
    qsizetype length;
};

// The URLs (http, https, ftp, file, mailto) in a line of text, in order. A URL ends at a blank, a quote or
// an angle bracket; punctuation at its end (. , ; : ! ?) and a closing parenthesis or bracket that does not
// close one inside it belong to the sentence around it, not to the URL.
std::vector<Found> find(QStringView text);

// Whether the terminal opens a link to this address: only the schemes above.
bool opens(const QUrl& url);

} // namespace TerminalUrls
