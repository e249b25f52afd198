// Finding text in the terminal (logical lines, case, scrollback, re-wrapping) and recognising URLs in it.

#include "terminal/TerminalSearch.h"
#include "terminal/TerminalUrls.h"
#include "terminal/model/TerminalModel.h"

#include <QTest>

namespace {

// A match as "startRow:startColumn-endRow:endColumn", rows counted from the screen's top (negative: the
// scrollback).
QString describe(const TerminalModel::Reader& reader, const TerminalTextRange& match)
{
    // Rows come from the reader's line numbers and both columns are inclusive: with 10 columns,
    // "hijk" starts at column 7 of row 0 and ends at column 0 of row 1, giving "0:7-1:0".
    return QStringLiteral("%1:%2-%3:%4")
        .arg(reader.rowOfLineNumber(match.startLine))
        .arg(match.startColumn)
        .arg(reader.rowOfLineNumber(match.endLine))
        .arg(match.endColumn);
}

} // namespace

// QTest runs each private slot; a slot ending in _data supplies the rows for the slot of the same
// name, which reads them with QFETCH.
class TerminalTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void search_data();
    void search();
    void urls_data();
    void urls();
    void schemesThatOpen();
};

void TerminalTextTest::search_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<QByteArray>("output");
    // A resize changes how the logical lines are cut into rows, so the expected positions below
    // assume the new width.
    QTest::addColumn<int>("newColumns"); // resized to this before searching, 0: not resized
    QTest::addColumn<QString>("needle");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<QStringList>("matches");

    const QByteArray mixed("Foo foo FOO\r\n");
    QTest::newRow("any case") << 20 << mixed << 0 << "foo" << false
                              << QStringList{"0:0-0:2", "0:4-0:6", "0:8-0:10"};
    QTest::newRow("exact case") << 20 << mixed << 0 << "FOO" << true << QStringList{"0:8-0:10"};
    QTest::newRow("not there") << 20 << mixed << 0 << "bar" << false << QStringList{};
    // A line wrapped by the terminal is searched as one: the match goes on in the next row.
    const QByteArray wrapped("abcdefghijklmnopqrstuvwxyz\r\n");
    // In 10 columns the 26 letters take rows "abcdefghij", "klmnopqrst" and "uvwxyz", so h is at
    // column 7 and k opens row 1.
    QTest::newRow("across a wrap") << 10 << wrapped << 0 << "hijk" << false << QStringList{"0:7-1:0"};
    // i is the last cell of row 0 and u the first of row 2, so the match spans all of row 1.
    QTest::newRow("across two wraps")
        << 10 << wrapped << 0 << "ijklmnopqrstu" << false << QStringList{"0:8-2:0"};
    // A line break the program wrote is not a wrap.
    QTest::newRow("written break") << 10 << QByteArray("abc\r\ndef") << 0 << "cd" << false << QStringList{};
    // At 30 columns the line fits one row again, so the same match ends on row 0 at column 10.
    QTest::newRow("after widening") << 10 << wrapped << 30 << "hijk" << false << QStringList{"0:7-0:10"};
    // At 4 columns the line needs 7 rows plus the cursor's row. On a 4-row screen that puts "abcd"
    // at -4, "efgh" at -3 (h in column 3) and "ijkl" at -2 (k in column 2).
    QTest::newRow("after narrowing") << 10 << wrapped << 4 << "hijk" << false << QStringList{"-3:3--2:2"};
    // Scrollback and screen, oldest first; matches do not overlap.
    QTest::newRow("scrollback") << 20 << QByteArray("aaaa 1\r\nx\r\nx\r\nx\r\nx\r\naaaa 2") << 0 << "aa"
                                << false << QStringList{"-2:0--2:1", "-2:2--2:3", "3:0-3:1", "3:2-3:3"};
    // Wide glyphs take two cells; a combining mark stays with its letter.
    QTest::newRow("wide glyphs") << 20 << QByteArray("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e x") << 0
                                 << QString::fromUtf8("\xe6\x9c\xac\xe8\xaa\x9e") << false
                                 << QStringList{"0:2-0:5"};
    // Only the decomposed e with its mark matches, in one cell. The precomposed é later in the
    // line is not found.
    QTest::newRow("combining mark") << 20 << QByteArray("cafe\xcc\x81 caf\xc3\xa9") << 0
                                    << QString::fromUtf8("e\xcc\x81") << false << QStringList{"0:3-0:3"};
    // Blanks inside a line are spaces, the ones at its end are not there.
    QTest::newRow("blanks") << 20 << QByteArray("a\x1b[5Gb   ") << 0 << "a   b" << false
                            << QStringList{"0:0-0:4"};
    // "a   " holds only "a" as text, so a needle that needs a space after it finds nothing.
    QTest::newRow("trailing blanks") << 20 << QByteArray("a   ") << 0 << "a " << false << QStringList{};
}

void TerminalTextTest::search()
{
    QFETCH(int, columns);
    QFETCH(QByteArray, output);
    QFETCH(int, newColumns);
    QFETCH(QString, needle);
    QFETCH(bool, caseSensitive);
    QFETCH(QStringList, matches);

    // The screen is 4 rows high, which the negative rows expected in the data depend on.
    TerminalModel model(4, columns, 100);
    model.feed(output.toStdString());
    if (newColumns > 0)
        model.resize(4, newColumns);
    auto reader = model.read();
    const Qt::CaseSensitivity sensitivity = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
    std::vector<TerminalTextRange> found;
    // The range is wider than any line here. The returned row is where the search stopped, clamped
    // to the end of the screen.
    const int end = TerminalSearch::searchRows(reader, needle, sensitivity, -1000, 1000, found);
    QCOMPARE(end, reader.rows());
    QStringList described;
    for (const TerminalTextRange& match : found)
        described.append(describe(reader, match));
    QCOMPARE(described, matches);

    // Searched a row at a time, each call going on where the last one ended, the matches are the same.
    std::vector<TerminalTextRange> piecewise;
    // The loop starts at the oldest scrollback row. A call may return past row + 1 when a match
    // runs on through wrapped rows, and the next call starts there.
    for (int row = -reader.scrollbackLines(); row < reader.rows();)
        row = TerminalSearch::searchRows(reader, needle, sensitivity, row, row + 1, piecewise);
    // Equality shows a match crossing a wrap is neither split nor found twice when rows are
    // searched one at a time.
    QVERIFY(piecewise == found);
}

void TerminalTextTest::urls_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("urls");

    QTest::newRow("plain") << "see https://example.com/a/b?c=1&d=2#e here"
                           << QStringList{"https://example.com/a/b?c=1&d=2#e"};
    QTest::newRow("each scheme") << "http://a.test ftp://b.test/pub file:///etc/hosts mailto:me@c.test"
                                 << QStringList{"http://a.test", "ftp://b.test/pub", "file:///etc/hosts",
                                                "mailto:me@c.test"};
    // Closing punctuation after a URL (".", ",", "!?") is left out of it.
    QTest::newRow("end of a sentence") << "Go to https://a.test/x. Or http://b.test/y, or http://c.test!?"
                                       << QStringList{"https://a.test/x", "http://b.test/y", "http://c.test"};
    QTest::newRow("in parentheses") << "(see https://a.test/x) and [http://b.test/]"
                                    << QStringList{"https://a.test/x", "http://b.test/"};
    // Parentheses that open inside the URL stay with it, while the sentence's final period is
    // dropped.
    QTest::newRow("parentheses of its own") << "https://en.wikipedia.org/wiki/Rust_(language)."
                                            << QStringList{"https://en.wikipedia.org/wiki/Rust_(language)"};
    QTest::newRow("own parentheses inside others")
        << "(https://a.test/f(x))" << QStringList{"https://a.test/f(x)"};
    QTest::newRow("brackets of its own") << "https://a.test/list[1]" << QStringList{"https://a.test/list[1]"};
    QTest::newRow("quoted") << "'http://a.test/q' \"http://b.test/r\" <http://c.test/s>"
                            << QStringList{"http://a.test/q", "http://b.test/r", "http://c.test/s"};
    QTest::newRow("scheme in capitals") << "HTTPS://A.TEST/X" << QStringList{"HTTPS://A.TEST/X"};
    QTest::newRow("colon and port") << "at http://127.0.0.1:8080/: done"
                                    << QStringList{"http://127.0.0.1:8080/"};
    // Schemes outside the accepted set, a bare scheme with nothing after it, and a scheme joined
    // to a preceding letter are all rejected.
    QTest::newRow("not a link")
        << "gopher://a.test ssh://b.test javascript:alert(1) http:// mailto: xhttp://c.test" << QStringList{};
}

void TerminalTextTest::urls()
{
    QFETCH(QString, text);
    QFETCH(QStringList, urls);
    QStringList found;
    // Each result is an offset and a length into the searched text, so the test cuts the matched
    // strings out of the text itself.
    for (const TerminalUrls::Found& url : TerminalUrls::find(text))
        found.append(text.mid(url.start, url.length));
    QCOMPARE(found, urls);
}

void TerminalTextTest::schemesThatOpen()
{
    // Only these schemes open, and the scheme is compared in any case.
    for (const char* url :
         {"http://a.test/", "HTTPS://a.test/", "ftp://a.test/", "file:///tmp/x", "mailto:a@b.test"})
        QVERIFY2(TerminalUrls::opens(QUrl(QString::fromLatin1(url))), url);
    // An empty URL and a relative path with no scheme are refused along with the unlisted schemes.
    for (const char* url :
         {"javascript:alert(1)", "ssh://a.test", "smb://a.test/share", "x-scheme:y", "", "/tmp/x"})
        QVERIFY2(!TerminalUrls::opens(QUrl(QString::fromLatin1(url))), url);
}

// Runs the test cases without a GUI application.
QTEST_GUILESS_MAIN(TerminalTextTest)
#include "tst_terminal_text.moc"
