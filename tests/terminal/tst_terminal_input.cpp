// The key row's latches: how they change typed text and the key row's own sequences, and the row's keys.

#include "terminal/TerminalInput.h"

#include <QTest>

class TerminalInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void typedTextUnderLatches_data();
    void typedTextUnderLatches();
    void keyRowSequencesUnderLatches_data();
    void keyRowSequencesUnderLatches();
    void keyRowHasTheTwentySixKeysInOrder();
};

void TerminalInputTest::typedTextUnderLatches_data()
{
    QTest::addColumn<QByteArray>("typed");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("no latch: unchanged") << QByteArray("ls -l\r") << false << false << QByteArray("ls -l\r");
    QTest::newRow("Ctrl c") << QByteArray("c") << true << false << QByteArray("\x03");
    QTest::newRow("Ctrl C") << QByteArray("C") << true << false << QByteArray("\x03");
    QTest::newRow("Ctrl a, z, A, Z") << QByteArray("azAZ") << true << false << QByteArray("\x01\x1a\x01\x1a");
    QTest::newRow("Ctrl 1 stays") << QByteArray("1") << true << false << QByteArray("1");
    QTest::newRow("Ctrl [ and @ stay") << QByteArray("[@") << true << false << QByteArray("[@");
    QTest::newRow("Alt ab") << QByteArray("ab") << false << true << QByteArray("\x1b" "a" "\x1b" "b");
    QTest::newRow("Ctrl+Alt c") << QByteArray("c") << true << true << QByteArray("\x1b\x03");
    QTest::newRow("backspace 0x08 becomes DEL") << QByteArray("\x08") << false << false << QByteArray("\x7f");
    QTest::newRow("DEL stays DEL") << QByteArray("\x7f") << false << false << QByteArray("\x7f");
    QTest::newRow("Ctrl h becomes DEL") << QByteArray("h") << true << false << QByteArray("\x7f");
    QTest::newRow("Ctrl H becomes DEL") << QByteArray("H") << true << false << QByteArray("\x7f");
    QTest::newRow("e acute is two bytes") << QByteArray("\xc3\xa9") << false << false << QByteArray("\xc3\xa9");
    QTest::newRow("Alt e acute: one ESC per character") << QByteArray("\xc3\xa9") << false << true << QByteArray("\x1b\xc3\xa9");
    QTest::newRow("Ctrl leaves e acute") << QByteArray("\xc3\xa9") << true << false << QByteArray("\xc3\xa9");
    QTest::newRow("four-byte character under Alt") << QByteArray("\xf0\x9f\x98\x80") << false << true
                                                   << QByteArray("\x1b\xf0\x9f\x98\x80");
    // The view's cursor-up key in normal cursor mode, with the Ctrl latch: the [ stays, the A becomes 0x01.
    QTest::newRow("Ctrl cursor up from the view") << QByteArray("\x1b[A") << true << false << QByteArray("\x1b[\x01");
    QTest::newRow("Alt cursor up from the view") << QByteArray("\x1b[A") << false << true
                                                 << QByteArray("\x1b\x1b\x1b[\x1b" "A");
    QTest::newRow("malformed byte passes through") << QByteArray("\xff" "a") << true << false << QByteArray("\xff\x01");
}

void TerminalInputTest::typedTextUnderLatches()
{
    QFETCH(QByteArray, typed);
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    QFETCH(QByteArray, sent);
    QCOMPARE(TerminalInput::applyLatches(typed, ctrl, alt).toHex(' '), sent.toHex(' '));
}

void TerminalInputTest::keyRowSequencesUnderLatches_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("ctrl");
    QTest::addColumn<bool>("alt");
    QTest::addColumn<QByteArray>("sent");

    struct Plain
    {
        const char* label;
        const char* sequence;
    };
    const Plain plain[] = {
        {"Esc", "\x1b"}, {"Tab", "\t"}, {"-", "-"}, {"/", "/"}, {":", ":"}, {"Home", "\x1b[H"}, {"Up", "\x1b[A"},
        {"End", "\x1b[F"}, {"Left", "\x1b[D"}, {"Down", "\x1b[B"}, {"Right", "\x1b[C"}, {"F1", "\x1bOP"},
        {"F2", "\x1bOQ"}, {"F3", "\x1bOR"}, {"F4", "\x1bOS"}, {"F5", "\x1b[15~"}, {"F6", "\x1b[17~"},
        {"F7", "\x1b[18~"}, {"F8", "\x1b[19~"}, {"F9", "\x1b[20~"}, {"F10", "\x1b[21~"}, {"F11", "\x1b[23~"},
        {"F12", "\x1b[24~"},
    };
    for (const Plain& key : plain)
        QTest::addRow("%s", key.label) << QString::fromLatin1(key.label) << false << false << QByteArray(key.sequence);

    QTest::newRow("Ctrl Up") << "Up" << true << false << QByteArray("\x1b[1;5A");
    QTest::newRow("Ctrl Down") << "Down" << true << false << QByteArray("\x1b[1;5B");
    QTest::newRow("Ctrl Right") << "Right" << true << false << QByteArray("\x1b[1;5C");
    QTest::newRow("Ctrl Left") << "Left" << true << false << QByteArray("\x1b[1;5D");
    QTest::newRow("Ctrl leaves Home") << "Home" << true << false << QByteArray("\x1b[H");
    QTest::newRow("Ctrl leaves Esc") << "Esc" << true << false << QByteArray("\x1b");
    QTest::newRow("Ctrl leaves Tab") << "Tab" << true << false << QByteArray("\t");
    QTest::newRow("Ctrl leaves -") << "-" << true << false << QByteArray("-");
    QTest::newRow("Ctrl leaves F5") << "F5" << true << false << QByteArray("\x1b[15~");
    QTest::newRow("Alt F5") << "F5" << false << true << QByteArray("\x1b\x1b[15~");
    QTest::newRow("Alt /") << "/" << false << true << QByteArray("\x1b/");
    QTest::newRow("Ctrl+Alt Left") << "Left" << true << true << QByteArray("\x1b\x1b[1;5D");
}

void TerminalInputTest::keyRowSequencesUnderLatches()
{
    QFETCH(QString, label);
    QFETCH(bool, ctrl);
    QFETCH(bool, alt);
    QFETCH(QByteArray, sent);
    QString sequence;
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
    QCOMPARE(labels, QStringList({"Hide", "Esc", "Tab", "Ctrl", "Alt", "-", "/", ":", "Home", "Up", "End", "Left", "Down",
                                  "Right", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"}));
    QCOMPARE(kinds.mid(0, 8), QStringList({"action", "action", "action", "toggle", "toggle", "character", "character",
                                           "character"}));
    QCOMPARE(kinds.count(QStringLiteral("toggle")), 2);
    // Hide, Ctrl and Alt send nothing themselves.
    for (const auto& key : TerminalInput::virtualKeys())
        QCOMPARE(key.sequence.isEmpty(), key.label == "Hide" || key.label == "Ctrl" || key.label == "Alt");
}

QTEST_GUILESS_MAIN(TerminalInputTest)
#include "tst_terminal_input.moc"
