// The shell's current folder (OSC 7) in the terminal model: the latest file: URL reported, split into
// host and path and percent-decoded, whole or cut anywhere; what is not a folder report leaves it be.
#include "terminal/model/TerminalModel.h"

#include <QTest>
#include <string>

// ESC and ST are macros rather than constants so they join neighbouring string literals by
// adjacent-literal concatenation; ST is the two-byte terminator ESC backslash.
#define ESC "\x1b"
#define ST ESC "\\"

class TerminalReportedFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void latestReport_data();
    void latestReport();
};

// Each row gives the bytes fed and the host and path expected afterwards; an empty QByteArray in
// both columns means no folder is recorded.
void TerminalReportedFolderTest::latestReport_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QByteArray>("path");

    // The "$ " after BEL is ordinary output, which is why the final check also accepts "$" in row
    // 0.
    QTest::newRow("ended by BEL") << QByteArray(ESC "]7;file://box/home/ann\a$ ") << QByteArray("box")
                                  << QByteArray("/home/ann");
    QTest::newRow("ended by ST") << QByteArray(ESC "]7;file://box/srv" ST) << QByteArray("box")
                                 << QByteArray("/srv");
    // "%20" becomes a space and "%C3%A9" two UTF-8 bytes forming é, while a "%" followed by "/"
    // and the invalid "%zz" are expected to stay exactly as written.
    QTest::newRow("percent-encoded") << QByteArray(ESC "]7;file://my%20box/a%20b/caf%C3%A9/100%/%zz\a")
                                     << QByteArray("my box") << QByteArray("/a b/café/100%/%zz");
    // Three slashes give an empty authority, so the host is expected empty while the path is still
    // taken.
    QTest::newRow("no host") << QByteArray(ESC "]7;file:///tmp\a") << QByteArray() << QByteArray("/tmp");
    QTest::newRow("scheme in capitals")
        << QByteArray(ESC "]7;FILE://box/x\a") << QByteArray("box") << QByteArray("/x");
    QTest::newRow("the latest counts") << QByteArray(ESC "]7;file://box/one\a" ESC "]7;file://box/two\a")
                                       << QByteArray("box") << QByteArray("/two");
    // Not folder reports: they leave the last one in place.
    QTest::newRow("another scheme") << QByteArray(ESC "]7;file://box/kept\a" ESC
                                                      "]7;kitty-shell-cwd://box/x\a")
                                    << QByteArray("box") << QByteArray("/kept");
    QTest::newRow("no path") << QByteArray(ESC "]7;file://box/kept\a" ESC "]7;file://box\a")
                             << QByteArray("box") << QByteArray("/kept");
    // CAN (0x18) aborts the sequence before any terminator, so nothing is recorded.
    QTest::newRow("cancelled") << QByteArray(ESC "]7;file://box/x\x18") << QByteArray() << QByteArray();
    // A path of 5000 bytes is expected to leave no folder at all, not a shortened one.
    QTest::newRow("too long") << QByteArray(ESC "]7;file://box/") + QByteArray(5000, 'x') + QByteArray("\a")
                              << QByteArray() << QByteArray();
    // OSC 2 sets a title; its payload starting "7;" must not be read as a folder report.
    QTest::newRow("a title") << QByteArray(ESC "]2;7;file://box/x\a") << QByteArray() << QByteArray();
}

void TerminalReportedFolderTest::latestReport()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, host);
    QFETCH(QByteArray, path);
    // Whole, and a byte at a time.
    for (const bool piecewise : {false, true}) {
        // A fresh 4-row, 20-column model on each pass keeps the first pass's report from leaking
        // into the second.
        TerminalModel model(4, 20);
        if (piecewise) {
            for (const char c : input)
                model.feed(std::string_view(&c, 1));
        } else {
            model.feed(input.toStdString());
        }
        auto reader = model.read();
        QCOMPARE(QByteArray::fromStdString(reader.folder().host), host);
        QCOMPARE(QByteArray::fromStdString(reader.folder().path), path);
        // The report itself shows nothing.
        QVERIFY(reader.rowText(0) == "" || reader.rowText(0) == "$");
    }
}

QTEST_GUILESS_MAIN(TerminalReportedFolderTest)
#include "tst_terminal_reported_folder.moc"
