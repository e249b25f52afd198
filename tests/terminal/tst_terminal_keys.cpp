// The terminal view's keys: the bytes each press sends, checked against the sequences xterm documents
// (ctlseqs: "PC-Style Function Keys", "VT220-Style Function Keys", the keypad and the C0 controls), and
// which presses are the view's own commands on desktops and on touch platforms.

#include "terminal/TerminalKeys.h"
#include "terminal/model/TerminalModel.h"

#include <QTest>

// Command must be a registered metatype to serve as a QTest data column type.
Q_DECLARE_METATYPE(TerminalKeys::Command)

class TerminalKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keyBytes_data();
    void keyBytes();
    void commands_data();
    void commands();
};

namespace {

// Short modifier names keep the data rows on one line each.
const auto Shift = Qt::ShiftModifier;
const auto Ctrl = Qt::ControlModifier;
const auto Alt = Qt::AltModifier;
const auto Keypad = Qt::KeypadModifier;

// Modes the server turns on before the key is pressed.
const QByteArray cursorApplication = "\x1b[?1h"; // DECCKM
const QByteArray keypadApplication = "\x1b=";    // DECKPAM

} // namespace

void TerminalKeysTest::keyBytes_data()
{
    QTest::addColumn<QByteArray>("modes");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    auto row = [](const char* name, const QByteArray& modes, int key, Qt::KeyboardModifiers modifiers,
                  const QString& text, const QByteArray& bytes) {
        QTest::newRow(name) << modes << key << modifiers << text << bytes;
    };
    // A default-constructed flags value means no modifier is held.
    const Qt::KeyboardModifiers none;

    // Typed text, and Alt as an ESC prefix.
    row("a", {}, Qt::Key_A, none, "a", "a");
    row("Shift+a", {}, Qt::Key_A, Shift, "A", "A");
    // The bytes come from the text, not the key code: é is sent as its two UTF-8 bytes.
    row("é", {}, 0xc9, none, "é", "\xc3\xa9");
    row("Alt+x", {}, Qt::Key_X, Alt, "x", "\x1bx");
    row("Alt+Shift+x", {}, Qt::Key_X, Alt | Shift, "X", "\x1bX");
    row("Alt+é", {}, 0xc9, Alt, "é", "\x1b\xc3\xa9");

    // C0 controls: Ctrl with a letter, Space, @ [ \ ] ^ _ / ? and the digits 2 to 8.
    row("Ctrl+a", {}, Qt::Key_A, Ctrl, "\x01", "\x01");
    row("Ctrl+v", {}, Qt::Key_V, Ctrl, "\x16", "\x16");
    row("Ctrl+z", {}, Qt::Key_Z, Ctrl, "\x1a", "\x1a");
    row("Ctrl+Shift+x", {}, Qt::Key_X, Ctrl | Shift, "\x18", "\x18");
    // The text is a space, yet NUL is sent, so for Ctrl the key decides, not the text.
    row("Ctrl+Space", {}, Qt::Key_Space, Ctrl, " ", QByteArray(1, '\0'));
    row("Ctrl+@", {}, Qt::Key_At, Ctrl | Shift, "@", QByteArray(1, '\0'));
    row("Ctrl+[", {}, Qt::Key_BracketLeft, Ctrl, "\x1b", "\x1b");
    row("Ctrl+\\", {}, Qt::Key_Backslash, Ctrl, "\x1c", "\x1c");
    row("Ctrl+]", {}, Qt::Key_BracketRight, Ctrl, "\x1d", "\x1d");
    row("Ctrl+^", {}, Qt::Key_AsciiCircum, Ctrl | Shift, "\x1e", "\x1e");
    row("Ctrl+_", {}, Qt::Key_Underscore, Ctrl | Shift, "\x1f", "\x1f");
    // The text stays "/" but 0x1f is sent, the same byte as Ctrl+_.
    row("Ctrl+/", {}, Qt::Key_Slash, Ctrl, "/", "\x1f");
    row("Ctrl+?", {}, Qt::Key_Question, Ctrl | Shift, "?", "\x7f");
    // Digits 2 to 8 map to NUL, ESC, 0x1c to 0x1f and DEL, so Ctrl+3 sends the same byte as
    // Ctrl+[.
    row("Ctrl+2", {}, Qt::Key_2, Ctrl, "2", QByteArray(1, '\0'));
    row("Ctrl+3", {}, Qt::Key_3, Ctrl, "3", "\x1b");
    row("Ctrl+4", {}, Qt::Key_4, Ctrl, "4", "\x1c");
    row("Ctrl+5", {}, Qt::Key_5, Ctrl, "5", "\x1d");
    row("Ctrl+6", {}, Qt::Key_6, Ctrl, "6", "\x1e");
    row("Ctrl+7", {}, Qt::Key_7, Ctrl, "7", "\x1f");
    row("Ctrl+8", {}, Qt::Key_8, Ctrl, "8", "\x7f");
    // Digits and marks with no control mapping send their text unchanged.
    row("Ctrl+1 types 1", {}, Qt::Key_1, Ctrl, "1", "1");
    row("Ctrl+. types .", {}, Qt::Key_Period, Ctrl, ".", ".");
    // Alt adds ESC in front of the control byte, as it does for plain text.
    row("Ctrl+Alt+a", {}, Qt::Key_A, Ctrl | Alt, "\x01", "\x1b\x01");

    // Enter, Tab, Backspace, Escape.
    row("Enter", {}, Qt::Key_Return, none, "\r", "\r");
    row("Alt+Enter", {}, Qt::Key_Return, Alt, "\r", "\x1b\r");
    row("Tab", {}, Qt::Key_Tab, none, "\t", "\t");
    // Backtab has no text; its bytes come from the key alone.
    row("Shift+Tab", {}, Qt::Key_Backtab, Shift, "", "\x1b[Z");
    // Backspace sends DEL even though its text is 0x08.
    row("Backspace", {}, Qt::Key_Backspace, none, "\x08", "\x7f");
    row("Alt+Backspace", {}, Qt::Key_Backspace, Alt, "\x08", "\x1b\x7f");
    row("Escape", {}, Qt::Key_Escape, none, "\x1b", "\x1b");

    // Cursor keys: CSI in normal mode, SS3 in application mode, CSI 1;m with modifiers in both.
    row("Up", {}, Qt::Key_Up, none, "", "\x1b[A");
    row("Up, application", cursorApplication, Qt::Key_Up, none, "", "\x1bOA");
    // The modifier number is 1 plus Shift 1, Alt 2 and Ctrl 4: Shift gives 2, Alt 3, Ctrl 5, and
    // all three give 1+1+2+4 = 8.
    row("Shift+Up", {}, Qt::Key_Up, Shift, "", "\x1b[1;2A");
    row("Alt+Down", {}, Qt::Key_Down, Alt, "", "\x1b[1;3B");
    row("Ctrl+Right", {}, Qt::Key_Right, Ctrl, "", "\x1b[1;5C");
    // With a modifier held, the CSI form is used even in application cursor mode.
    row("Ctrl+Left, application", cursorApplication, Qt::Key_Left, Ctrl, "", "\x1b[1;5D");
    row("Ctrl+Shift+Alt+Up", {}, Qt::Key_Up, Ctrl | Shift | Alt, "", "\x1b[1;8A");
    row("Home", {}, Qt::Key_Home, none, "", "\x1b[H");
    row("End, application", cursorApplication, Qt::Key_End, none, "", "\x1bOF");
    // Home and End follow the cursor-key rule: CSI 1;m with a final letter.
    row("Ctrl+End", {}, Qt::Key_End, Ctrl, "", "\x1b[1;5F");

    // Editing keys: CSI n ~, CSI n;m ~ with modifiers.
    row("Insert", {}, Qt::Key_Insert, none, "", "\x1b[2~");
    row("Delete", {}, Qt::Key_Delete, none, "", "\x1b[3~");
    row("Ctrl+Delete", {}, Qt::Key_Delete, Ctrl, "", "\x1b[3;5~");
    row("PageUp", {}, Qt::Key_PageUp, none, "", "\x1b[5~");
    // The modifier goes after the key number: PageDown is 6 and Alt is 3, so the sequence is 6;3~.
    row("Alt+PageDown", {}, Qt::Key_PageDown, Alt, "", "\x1b[6;3~");

    // Function keys: F1-F4 SS3 P-S (CSI 1;m P-S with modifiers), F5-F12 CSI n ~.
    row("F1", {}, Qt::Key_F1, none, "", "\x1bOP");
    row("F4", {}, Qt::Key_F4, none, "", "\x1bOS");
    // F1 to F4 leave the SS3 form when a modifier is held and use CSI 1;m with the same final
    // letters P to S.
    row("Shift+F1", {}, Qt::Key_F1, Shift, "", "\x1b[1;2P");
    row("Ctrl+F4", {}, Qt::Key_F4, Ctrl, "", "\x1b[1;5S");
    row("F5", {}, Qt::Key_F5, none, "", "\x1b[15~");
    // The numbers are not consecutive: F6 is 17, and F11 is 23.
    row("F6", {}, Qt::Key_F6, none, "", "\x1b[17~");
    row("F10", {}, Qt::Key_F10, none, "", "\x1b[21~");
    row("F11", {}, Qt::Key_F11, none, "", "\x1b[23~");
    row("F12", {}, Qt::Key_F12, none, "", "\x1b[24~");
    row("Shift+F5", {}, Qt::Key_F5, Shift, "", "\x1b[15;2~");
    // Ctrl+Alt gives 1 + 2 + 4 = 7.
    row("Ctrl+Alt+F12", {}, Qt::Key_F12, Ctrl | Alt, "", "\x1b[24;7~");

    // The keypad types in normal mode and sends SS3 forms in application mode.
    row("keypad 5", {}, Qt::Key_5, Keypad, "5", "5");
    row("keypad 5, application", keypadApplication, Qt::Key_5, Keypad, "5", "\x1bOu");
    row("keypad 0, application", keypadApplication, Qt::Key_0, Keypad, "0", "\x1bOp");
    row("keypad +, application", keypadApplication, Qt::Key_Plus, Keypad, "+", "\x1bOk");
    row("keypad -, application", keypadApplication, Qt::Key_Minus, Keypad, "-", "\x1bOm");
    row("keypad *, application", keypadApplication, Qt::Key_Asterisk, Keypad, "*", "\x1bOj");
    row("keypad /, application", keypadApplication, Qt::Key_Slash, Keypad, "/", "\x1bOo");
    row("keypad ., application", keypadApplication, Qt::Key_Period, Keypad, ".", "\x1bOn");
    row("keypad Enter", {}, Qt::Key_Enter, Keypad, "\r", "\r");
    row("keypad Enter, application", keypadApplication, Qt::Key_Enter, Keypad, "\r", "\x1bOM");
    // With Alt held, application keypad Enter sends ESC followed by \r instead of the SS3 form.
    row("Alt+keypad Enter, application", keypadApplication, Qt::Key_Enter, Keypad | Alt, "\r", "\x1b\r");
    // With Num Lock off, keypad Home sends the same bytes as the main Home key.
    row("keypad Home (Num Lock off)", {}, Qt::Key_Home, Keypad, "", "\x1b[H");
}

void TerminalKeysTest::keyBytes()
{
    QFETCH(QByteArray, modes);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    TerminalModel model;
    QByteArray sent;
    model.setOutputHandler([&](const TerminalOutput& output) {
        sent.append(output.bytes.data(), qsizetype(output.bytes.size()));
    });
    // The mode sequences are fed before the key; the clear below keeps only the key's bytes in
    // sent.
    model.feed(std::string_view(modes.constData(), size_t(modes.size())));
    sent.clear();
    // send() must report the press as handled for every row.
    QVERIFY(TerminalKeys::send(model, key, modifiers, text));
    QCOMPARE(sent.toHex(' '), bytes.toHex(' '));
}

void TerminalKeysTest::commands_data()
{
    using C = TerminalKeys::Command;
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<C>("desktop");
    QTest::addColumn<C>("touch");

    auto row = [](const char* name, int key, Qt::KeyboardModifiers modifiers, C desktop, C touch) {
        QTest::newRow(name) << key << modifiers << desktop << touch;
    };
    row("Ctrl+Shift+C", Qt::Key_C, Ctrl | Shift, C::Copy, C::Copy);
    // On touch, plain Ctrl+V pastes instead (see the Ctrl+V row), so Ctrl+Shift+V is no command
    // there.
    row("Ctrl+Shift+V", Qt::Key_V, Ctrl | Shift, C::Paste, C::None);
    row("Shift+Insert", Qt::Key_Insert, Shift, C::Paste, C::None);
    row("Ctrl+Shift+A", Qt::Key_A, Ctrl | Shift, C::SelectAll, C::None);
    row("Ctrl+V", Qt::Key_V, Ctrl, C::None, C::Paste);
    row("Ctrl+A", Qt::Key_A, Ctrl, C::None, C::SelectAll);
    // Ctrl+C is never a command on either platform and goes to the terminal.
    row("Ctrl+C", Qt::Key_C, Ctrl, C::None, C::None);
    // An extra Alt means no command, even with Ctrl+Shift+C.
    row("Ctrl+Alt+Shift+C", Qt::Key_C, Ctrl | Alt | Shift, C::None, C::None);
    row("Shift+PageUp", Qt::Key_PageUp, Shift, C::ScrollPageUp, C::ScrollPageUp);
    row("Shift+PageDown", Qt::Key_PageDown, Shift, C::ScrollPageDown, C::ScrollPageDown);
    row("Shift+Home", Qt::Key_Home, Shift, C::ScrollToTop, C::ScrollToTop);
    row("Shift+End", Qt::Key_End, Shift, C::ScrollToBottom, C::ScrollToBottom);
    row("PageUp", Qt::Key_PageUp, {}, C::None, C::None);
    // Scrolling needs Shift alone; adding Ctrl gives no command.
    row("Ctrl+Shift+PageUp", Qt::Key_PageUp, Ctrl | Shift, C::None, C::None);
    row("Ctrl+Shift+F", Qt::Key_F, Ctrl | Shift, C::Find, C::Find);
    row("Ctrl+F", Qt::Key_F, Ctrl, C::None, C::None);
    row("Ctrl+=", Qt::Key_Equal, Ctrl, C::ZoomIn, C::ZoomIn);
    row("Ctrl++", Qt::Key_Plus, Ctrl | Shift, C::ZoomIn, C::ZoomIn);
    row("Ctrl+-", Qt::Key_Minus, Ctrl, C::ZoomOut, C::ZoomOut);
    // Shift with minus arrives as Underscore, which is no zoom command, while Ctrl++ with Shift
    // still zooms in.
    row("Ctrl+_", Qt::Key_Underscore, Ctrl | Shift, C::None, C::None);
    row("Ctrl+0", Qt::Key_0, Ctrl, C::ZoomReset, C::ZoomReset);
    // Alt added to Ctrl+0 means no command, even though Ctrl+0 alone resets zoom.
    row("Ctrl+Alt+0", Qt::Key_0, Ctrl | Alt, C::None, C::None);
}

void TerminalKeysTest::commands()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(TerminalKeys::Command, desktop);
    QFETCH(TerminalKeys::Command, touch);
    // The third argument chooses the touch table: false for desktop, true for touch.
    QCOMPARE(TerminalKeys::command(key, modifiers, false), desktop);
    QCOMPARE(TerminalKeys::command(key, modifiers, true), touch);
}

QTEST_GUILESS_MAIN(TerminalKeysTest)
#include "tst_terminal_keys.moc"
