// Hyperlinks (OSC 8) in the terminal model: which cells carry a link, through pieces of input, pen
// changes, erasing, scrolling and re-wrapping, and what is not taken as a link.
#include "terminal/model/TerminalModel.h"

#include <QTest>
#include <string>

#define ESC "\x1b"
#define ST ESC "\\"

namespace {

std::string linkAt(const TerminalModel& model, int row, int col)
{
    auto reader = model.read();
    const TerminalLine* line = reader.line(row);
    return line && col < line->width() ? reader.hyperlink(line->cell(col)) : std::string();
}

// The link of each column of a row, as one letter per cell: '.' for none, then 'a', 'b', ... in the order
// the links first appear on the row.
std::string linkMap(const TerminalModel& model, int row, int width)
{
    std::string map;
    std::vector<std::string> seen;
    for (int col = 0; col < width; ++col) {
        const std::string uri = linkAt(model, row, col);
        if (uri.empty()) {
            map += '.';
            continue;
        }
        auto found = std::find(seen.begin(), seen.end(), uri);
        if (found == seen.end())
            found = seen.insert(seen.end(), uri);
        map += char('a' + (found - seen.begin()));
    }
    return map;
}

} // namespace

class TerminalHyperlinksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cellsUnderALink_data();
    void cellsUnderALink();
    void keptThroughScrollbackAndRewrap();
    void idsAreReusedOnceNoCellRefersToThem();
};

void TerminalHyperlinksTest::cellsUnderALink_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("map");   // of row 0, 12 columns
    QTest::addColumn<QByteArray>("first"); // the URI of the first linked cell

    QTest::newRow("ended by ST") << QByteArray("x" ESC "]8;;http://a.test/" ST "link" ESC "]8;;" ST "y")
                                 << QByteArray(".aaaa.......") << QByteArray("http://a.test/");
    QTest::newRow("ended by BEL") << QByteArray(ESC "]8;;https://b.test/\alongtext" ESC "]8;;\a!")
                                  << QByteArray("aaaaaaaa....") << QByteArray("https://b.test/");
    // The link is not part of the pen's colours: SGR changes and resets keep it.
    QTest::newRow("through SGR") << QByteArray(ESC "]8;;http://c.test/" ST "ab\x1b[1;31mcd\x1b[0mef" ESC
                                                   "]8;;" ST)
                                 << QByteArray("aaaaaa......") << QByteArray("http://c.test/");
    // Erased cells carry no link, even with one open.
    QTest::newRow("erase") << QByteArray(ESC "]8;;http://d.test/" ST "abc\x1b[K\x1b[5Gz")
                           << QByteArray("aaa.a.......") << QByteArray("http://d.test/");
    QTest::newRow("two links") << QByteArray(ESC "]8;;http://e.test/" ST "ee" ESC "]8;;http://f.test/" ST
                                                 "ff" ESC "]8;;" ST)
                               << QByteArray("aabb........") << QByteArray("http://e.test/");
    QTest::newRow("id parameter") << QByteArray(ESC "]8;id=7:x=1;http://g.test/" ST "ab" ESC "]8;;" ST
                                                    "--" ESC "]8;id=7;http://g.test/" ST "cd" ESC "]8;;" ST)
                                  << QByteArray("aa..aa......") << QByteArray("http://g.test/");
    // Other strings are not links; a string cut by CAN is dropped; an over-long one is ignored.
    QTest::newRow("title") << QByteArray(ESC "]2;8;http://h.test/" ST "abc") << QByteArray("............")
                           << QByteArray();
    QTest::newRow("clipboard write") << QByteArray(ESC "]52;c;aGVsbG8=" ST "abc")
                                     << QByteArray("............") << QByteArray();
    QTest::newRow("cancelled") << QByteArray(ESC "]8;;http://i.test/\x18"
                                                 "abc")
                               << QByteArray("............") << QByteArray();
    QTest::newRow("too long") << QByteArray(ESC "]8;;http://j.test/") + QByteArray(5000, 'x') +
                                     QByteArray(ST "abc")
                              << QByteArray("............") << QByteArray();
}

void TerminalHyperlinksTest::cellsUnderALink()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, map);
    QFETCH(QByteArray, first);
    // Whole, and a byte at a time: strings cut anywhere end up the same.
    for (const bool piecewise : {false, true}) {
        TerminalModel model(4, 12);
        if (piecewise) {
            for (const char c : input)
                model.feed(std::string_view(&c, 1));
        } else {
            model.feed(input.toStdString());
        }
        QCOMPARE(QByteArray::fromStdString(linkMap(model, 0, 12)), map);
        const qsizetype at = map.indexOf('a');
        if (at >= 0)
            QCOMPARE(QByteArray::fromStdString(linkAt(model, 0, int(at))), first);
    }
}

void TerminalHyperlinksTest::keptThroughScrollbackAndRewrap()
{
    TerminalModel model(3, 10, 100);
    // A link that wraps onto a second line, then enough lines to push it into the scrollback.
    model.feed("ab" ESC "]8;;file:///tmp/x" ST "0123456789" ESC "]8;;" ST "cd\r\n1\r\n2\r\n3\r\n4");
    const auto topRow = [&] { return -model.read().scrollbackLines(); };
    QCOMPARE(topRow(), -3);
    QCOMPARE(linkMap(model, -3, 10), std::string("..aaaaaaaa"));
    QCOMPARE(linkMap(model, -2, 10), std::string("aa........"));
    model.resize(3, 20);
    QCOMPARE(linkMap(model, topRow(), 20), std::string("..aaaaaaaaaa........"));
    QCOMPARE(linkAt(model, topRow(), 2), std::string("file:///tmp/x"));
    model.resize(3, 5);
    QCOMPARE(linkMap(model, topRow(), 5), std::string("..aaa"));
    QCOMPARE(linkMap(model, topRow() + 1, 5), std::string("aaaaa"));
    QCOMPARE(linkMap(model, topRow() + 2, 5), std::string("aa..."));
}

void TerminalHyperlinksTest::idsAreReusedOnceNoCellRefersToThem()
{
    // More distinct links than there are ids, on a small screen that keeps few of them: the ones scrolled
    // away give their ids back, and those still shown keep their own URI.
    TerminalModel model(2, 20, 4);
    for (int i = 0; i < 6000; ++i) {
        const std::string uri = "http://n.test/" + std::to_string(i);
        model.feed("\r\n" ESC "]8;;" + uri + ST "x" ESC "]8;;" ST);
        if (i % 997 == 0 || i >= 5998)
            QCOMPARE(linkAt(model, 1, 0), uri);
    }
    QCOMPARE(linkAt(model, 0, 0), std::string("http://n.test/5998"));
    QCOMPARE(linkAt(model, -1, 0), std::string("http://n.test/5997"));
}

QTEST_GUILESS_MAIN(TerminalHyperlinksTest)
#include "tst_terminal_hyperlinks.moc"
