// The key row's latches: how they change typed keys (and leave the terminal's own replies and pastes alone)
// and the key row's own sequences, and the row's keys.

#include "terminal/TerminalInput.h"
#include "terminal/model/TerminalModel.h"

#include <QTest>

// Checks TerminalInput::outgoing through a real TerminalModel, plus the key row's sequences and
// layout.
class TerminalInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedKeysUnderLatches_data();
    void typedKeysUnderLatches();
    void repliesAndPastesIgnoreTheLatches();
    void keyRowSequencesUnderLatches_data();
    void keyRowSequencesUnderLatches();
    void keyRowHasTheTwentySixKeysInOrder();
};

namespace {

using Key = TerminalModel::Key;

// A model whose bytes for the server go out through the screen's latch rules, as the terminal screen sends
// them.
struct LatchedModel
{
    TerminalModel model;
    // The latches are read on every output, so setting them after construction affects every later
    // write.
    bool ctrl = false;
    bool alt = false;
    QByteArray sent;
    // Counts handler calls, which lets a test check that one press produced exactly one write.
    int writes = 0;

    LatchedModel()
    {
        // The handler holds this, so a LatchedModel must stay where it was built and must not be
        // copied or moved.
        model.setOutputHandler([this](const TerminalOutput& output) {
            sent += TerminalInput::outgoing(output, ctrl, alt);
            ++writes;
        });
    }
};

} // namespace

void TerminalInputTest::typedKeysUnderLatches_data()
{
    QTest::addColumn<QByteArray>("typed"); // text typed through the view's text path
    QTest::addColumn<int>("key");          // or a key (when typed is empty)
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<QByteArray>("sent");

    // A placeholder key for rows that type text; the test sends the key only when typed is empty.
    const int text = 0;
    QTest::newRow("no latch: unchanged")
        << QByteArray("ls -l") << text << false << false << QByteArray("ls -l");
    // 'c' is 0x63 and becomes 0x03; the expected letters all keep only their low five bits, so 'C'
    // (0x43) gives the same byte.
    QTest::newRow("Ctrl c") << QByteArray("c") << text << true << false << QByteArray("\x03");
    QTest::newRow("Ctrl C") << QByteArray("C") << text << true << false << QByteArray("\x03");
    QTest::newRow("Ctrl a, z, A, Z") << QByteArray("azAZ") << text << true << false
                                     << QByteArray("\x01\x1a\x01\x1a");
    // On this path, Ctrl changes only letters; digits and brackets pass through unchanged.
    QTest::newRow("Ctrl 1 and [ stay") << QByteArray("1[") << text << true << false << QByteArray("1[");
    // Alt adds one ESC per typed character, so "ab" becomes four bytes.
    QTest::newRow("Alt ab: ESC before each typed character") << QByteArray("ab") << text << false << true
                                                             << QByteArray("\x1b"
                                                                           "a"
                                                                           "\x1b"
                                                                           "b");
    // The ESC comes before the Ctrl-changed byte: ESC, then 0x03.
    QTest::newRow("Ctrl+Alt c") << QByteArray("c") << text << true << true << QByteArray("\x1b\x03");
    // 0x08 is sent as 0x7f even with no latch set.
    QTest::newRow("backspace 0x08 becomes DEL")
        << QByteArray("\x08") << text << false << false << QByteArray("\x7f");
    // Ctrl turns 'h' (0x68) into 0x08, which then becomes DEL like a typed backspace.
    QTest::newRow("Ctrl h becomes DEL") << QByteArray("h") << text << true << false << QByteArray("\x7f");
    // The ESC is added per character, not per byte: the two UTF-8 bytes of é get a single ESC.
    QTest::newRow("Alt e acute: one ESC for its two bytes")
        << QByteArray("\xc3\xa9") << text << false << true << QByteArray("\x1b\xc3\xa9");
    QTest::newRow("Alt emoji: one ESC for its four bytes")
        << QByteArray("\xf0\x9f\x98\x80") << text << false << true << QByteArray("\x1b\xf0\x9f\x98\x80");
    // Keys whose sequence is several bytes: Alt puts one ESC in front of the whole sequence.
    QTest::newRow("Alt cursor up") << QByteArray() << int(Key::Up) << false << true
                                   << QByteArray("\x1b\x1b[A");
    // The ESC goes in front of the whole "\x1b[15~", not in front of each byte.
    QTest::newRow("Alt F5") << QByteArray() << int(Key::F5) << false << true << QByteArray("\x1b\x1b[15~");
    QTest::newRow("Alt Enter") << QByteArray() << int(Key::Enter) << false << true << QByteArray("\x1b\r");
    QTest::newRow("Alt Backspace") << QByteArray() << int(Key::Backspace) << false << true
                                   << QByteArray("\x1b\x7f");
    QTest::newRow("Alt Escape") << QByteArray() << int(Key::Escape) << false << true
                                << QByteArray("\x1b\x1b");
    // Ctrl changes the letters of a key's sequence: the [ stays, the A becomes 0x01.
    QTest::newRow("Ctrl cursor up") << QByteArray() << int(Key::Up) << true << false
                                    << QByteArray("\x1b[\x01");
    // Alt's ESC comes first, then the Ctrl-changed sequence ending in 0x01.
    QTest::newRow("Ctrl+Alt cursor up")
        << QByteArray() << int(Key::Up) << true << true << QByteArray("\x1b\x1b[\x01");
}

void TerminalInputTest::typedKeysUnderLatches()
{
    QFETCH(QByteArray, typed);
    QFETCH(int, key);
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    QFETCH(QByteArray, sent);
    LatchedModel terminal;
    terminal.ctrl = ctrl;
    terminal.alt = alt;
    // An empty typed value selects the key path; otherwise the text path is used.
    if (typed.isEmpty())
        terminal.model.sendKey(Key(key));
    else
        terminal.model.sendText(typed.toStdString());
    // Compared as hex so that a failure shows readable bytes.
    QCOMPARE(terminal.sent.toHex(' '), sent.toHex(' '));
    QCOMPARE(terminal.writes, 1); // one key press or one typed text: one write
}

void TerminalInputTest::repliesAndPastesIgnoreTheLatches()
{
    // Both latches are set, so any change they made to a reply or paste would show up in the bytes
    // sent.
    LatchedModel terminal;
    terminal.ctrl = true;
    terminal.alt = true;
    // Focus reporting and bracketed paste on, the cursor at row 2, column 3.
    terminal.model.feed("\x1b[?1004h\x1b[?2004h\r\nab");
    // Turning modes on and printing text send nothing to the server.
    QCOMPARE(terminal.sent, QByteArray());

    terminal.model.feed("\x1b[6n"); // cursor position report
    // After "\r\n" and "ab", the cursor is at row 2, column 3, and the reply goes out with no ESC
    // prefix and no Ctrl change.
    QCOMPARE(terminal.sent, QByteArray("\x1b[2;3R"));
    terminal.sent.clear();
    terminal.model.feed("\x1b[c"); // device attributes
    // The exact attribute reply is not fixed here; a 0x03 byte would mean Ctrl had turned its
    // final 'c' into a control code.
    QVERIFY2(terminal.sent.startsWith("\x1b[?") && terminal.sent.endsWith('c') &&
                 !terminal.sent.contains('\x03'),
             terminal.sent.toHex(' ').constData());
    terminal.sent.clear();
    terminal.model.focusChanged(false);
    terminal.model.focusChanged(true);
    QCOMPARE(terminal.sent, QByteArray("\x1b[O\x1b[I"));
    terminal.sent.clear();
    // The newline is sent as \r inside the bracketed-paste markers, and the latches change neither
    // the markers nor the text.
    terminal.model.paste("echo hi\n");
    QCOMPARE(terminal.sent.toHex(' '), QByteArray("\x1b[200~echo hi\r\x1b[201~").toHex(' '));
    terminal.sent.clear();

    // The latches were not used up by any of that: the next key still goes out with both.
    terminal.model.sendText("c");
    QCOMPARE(terminal.sent.toHex(' '), QByteArray("\x1b\x03").toHex(' '));
}

void TerminalInputTest::keyRowSequencesUnderLatches_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<QByteArray>("sent");

    // The key row's plain sequences by label; each is sent unchanged when no latch is set.
    struct Plain
    {
        const char* label;
        const char* sequence;
    };
    const Plain plain[] = {
        {"Esc", "\x1b"},     {"Tab", "\t"},       {"-", "-"},          {"/", "/"},         {":", ":"},
        {"Home", "\x1b[H"},  {"Up", "\x1b[A"},    {"End", "\x1b[F"},   {"Left", "\x1b[D"}, {"Down", "\x1b[B"},
        {"Right", "\x1b[C"}, {"F1", "\x1bOP"},    {"F2", "\x1bOQ"},    {"F3", "\x1bOR"},   {"F4", "\x1bOS"},
        {"F5", "\x1b[15~"},  {"F6", "\x1b[17~"},  {"F7", "\x1b[18~"},  {"F8", "\x1b[19~"}, {"F9", "\x1b[20~"},
        {"F10", "\x1b[21~"}, {"F11", "\x1b[23~"}, {"F12", "\x1b[24~"},
    };
    // Each label is also the row's name, which keeps the names unique.
    for (const Plain& key : plain)
        QTest::addRow("%s", key.label)
            << QString::fromLatin1(key.label) << false << false << QByteArray(key.sequence);

    // For key row arrows, Ctrl gives the xterm modifier form "1;5", unlike the typed path, where
    // Ctrl masks the final letter.
    QTest::newRow("Ctrl Up") << "Up" << true << false << QByteArray("\x1b[1;5A");
    QTest::newRow("Ctrl Down") << "Down" << true << false << QByteArray("\x1b[1;5B");
    QTest::newRow("Ctrl Right") << "Right" << true << false << QByteArray("\x1b[1;5C");
    QTest::newRow("Ctrl Left") << "Left" << true << false << QByteArray("\x1b[1;5D");
    // Ctrl changes only the four arrows; Home, Esc, Tab, "-" and F5 keep their plain bytes.
    QTest::newRow("Ctrl leaves Home") << "Home" << true << false << QByteArray("\x1b[H");
    QTest::newRow("Ctrl leaves Esc") << "Esc" << true << false << QByteArray("\x1b");
    QTest::newRow("Ctrl leaves Tab") << "Tab" << true << false << QByteArray("\t");
    QTest::newRow("Ctrl leaves -") << "-" << true << false << QByteArray("-");
    QTest::newRow("Ctrl leaves F5") << "F5" << true << false << QByteArray("\x1b[15~");
    // Alt puts one ESC in front of the key's whole sequence.
    QTest::newRow("Alt F5") << "F5" << false << true << QByteArray("\x1b\x1b[15~");
    QTest::newRow("Alt /") << "/" << false << true << QByteArray("\x1b/");
    // Both latches: the ESC comes first, then the Ctrl arrow form.
    QTest::newRow("Ctrl+Alt Left") << "Left" << true << true << QByteArray("\x1b\x1b[1;5D");
}

void TerminalInputTest::keyRowSequencesUnderLatches()
{
    QFETCH(QString, label);
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    QFETCH(QByteArray, sent);
    QString sequence;
    // The last key with a matching label wins; if no label matches, the sequence stays empty and
    // the QVERIFY below fails.
    for (const auto& key : TerminalInput::virtualKeys()) {
        if (key.label == label)
            sequence = key.sequence;
    }
    QVERIFY(!sequence.isEmpty());
    QCOMPARE(TerminalInput::virtualKeyBytes(sequence, ctrl, alt).toHex(' '), sent.toHex(' '));
}

void TerminalInputTest::keyRowHasTheTwentySixKeysInOrder()
{
    QStringList labels;
    QStringList kinds;
    for (const QVariant& key : TerminalInput::virtualKeysForView()) {
        labels << key.toMap().value(QStringLiteral("label")).toString();
        kinds << key.toMap().value(QStringLiteral("kind")).toString();
    }
    QCOMPARE(labels, QStringList({"Hide", "Esc", "Tab",  "Ctrl", "Alt",   "-",   "/",   ":",  "Home",
                                  "Up",   "End", "Left", "Down", "Right", "F1",  "F2",  "F3", "F4",
                                  "F5",   "F6",  "F7",   "F8",   "F9",    "F10", "F11", "F12"}));
    // Only the first eight kinds are fixed; the next check requires exactly two toggles in the
    // whole row.
    QCOMPARE(kinds.mid(0, 8), QStringList({"action", "action", "action", "toggle", "toggle", "character",
                                           "character", "character"}));
    QCOMPARE(kinds.count(QStringLiteral("toggle")), 2);
    // Hide, Ctrl and Alt send nothing themselves.
    for (const auto& key : TerminalInput::virtualKeys())
        QCOMPARE(key.sequence.isEmpty(), key.label == "Hide" || key.label == "Ctrl" || key.label == "Alt");
}

// No window is needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TerminalInputTest)
#include "tst_terminal_input.moc"
