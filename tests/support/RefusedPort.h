#pragma once

#include <QUrl>
#include <QtGlobal>

namespace TestSupport {

// A 127.0.0.1 port on which nothing listens, the same one for the whole test process: a socket stays
// bound to it without listening, so connections to it are refused and no other program (a server of
// another test running at the same time) is handed that port meanwhile.
quint16 refusedPort();
// "http://127.0.0.1:<refusedPort()>".
QUrl refusedUrl();

} // namespace TestSupport
