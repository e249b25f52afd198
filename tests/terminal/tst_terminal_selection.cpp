// The terminal view's selection and scrollback in a real (offscreen) window: drags in every direction,
// word and line clicks, Shift+click, the text staying put while output arrives and through a re-wrap, the
// scroll keys and the scrollbar.

#include "terminal/TerminalView.h"
#include "terminal/model/TerminalModel.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>
#include <memory>

// Drives a TerminalView inside a shown QQuickWindow with synthesized mouse and key events, then
// checks the selected text, visible text and scroll offset that result. init builds a fresh
// window, a TerminalModel, a handle on that model and a view sized to a 40-column, 10-row grid, so
// each test starts from an empty terminal with focus in the view. Terminal output reaches the
// model through feed. Mouse input goes to the window through mouse, which press, release and move
// wrap using the cell-centred positions from at. Every mouse event draws on one running clock in
// m_time.
class TerminalSelectionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void selections_data();
    void selections();
    void selectionStaysOnItsTextWhileOutputArrives();
    void selectionFollowsItsTextThroughARewrap();
    void dragPastTheTopScrollsAndSelects();
    void scrollbackHoldsStillWhileOutputArrives();
    void scrollbarDrags();
    void clearScrollback();
    void primarySelectionAndMiddleClick();

private:
    void feed(const QByteArray& bytes);
    QPoint at(int row, int column) const;
    // One mouse event with its own timestamp, so presses in a row count as double and triple clicks.
    void mouse(QEvent::Type type, QPoint point, Qt::KeyboardModifiers modifiers = {});
    void press(int row, int column, Qt::KeyboardModifiers modifiers = {});
    void release(int row, int column);
    void move(QPoint point);

    std::unique_ptr<QQuickWindow> m_window;
    std::shared_ptr<TerminalModel> m_model;
    TerminalModelHandle* m_handle = nullptr;
    TerminalView* m_view = nullptr;
    // Starting value of the shared mouse clock; each event adds 10 before it is stamped, so the
    // first event carries 1010.
    ulong m_time = 1000;
};

void TerminalSelectionTest::init()
{
    m_window = std::make_unique<QQuickWindow>();
    m_model = std::make_shared<TerminalModel>(10, 40, 200);
    m_handle = new TerminalModelHandle(m_model, m_window.get());
    m_view = new TerminalView(m_window->contentItem());
    // The extra two pixels go beyond the 40 by 10 cells, and the QCOMPAREs below confirm the view
    // derived exactly that grid from this size.
    m_view->setSize(QSizeF(40 * m_view->cellWidth() + 2, 10 * m_view->cellHeight() + 2));
    m_view->setTerminal(m_handle);
    m_window->resize(m_view->size().toSize());
    m_window->show();
    // The grid checks run only after the window is exposed; if the wait fails, QVERIFY returns
    // from init at this point.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_view->columns(), 40);
    QCOMPARE(m_view->rows(), 10);
    // Focus in the view lets the QTest::keyClick calls on the window reach it, such as
    // Shift+PageUp and plain typing.
    m_view->forceActiveFocus();
}

void TerminalSelectionTest::cleanup()
{
    // The window, which holds the view, is destroyed before the test's own reference to the model
    // is dropped.
    m_window.reset();
    m_model.reset();
}

void TerminalSelectionTest::feed(const QByteArray& bytes)
{
    // The raw bytes go straight to the model, with escape sequences and UTF-8 untouched; nothing
    // is decoded as a QString here.
    m_model->feed(std::string_view(bytes.constData(), size_t(bytes.size())));
}

QPoint TerminalSelectionTest::at(int row, int column) const
{
    // Aims at the centre of the cell so toPoint's rounding cannot land on a neighbour; row 0,
    // column 6 maps to (6.5 × cellWidth, 0.5 × cellHeight) in view coordinates before it is mapped
    // to the scene.
    return m_view
        ->mapToScene(QPointF((column + 0.5) * m_view->cellWidth(), (row + 0.5) * m_view->cellHeight()))
        .toPoint();
}

void TerminalSelectionTest::mouse(QEvent::Type type, QPoint point, Qt::KeyboardModifiers modifiers)
{
    // Press and move report the left button as held, so a move between press and release is a
    // drag; the release reports no buttons held.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, m_window->mapToGlobal(point), button, buttons, modifiers);
    // Steps of 10 keep clicks close in time: press 1010, release 1020, press 1030 fall within the
    // double-click interval, so the view counts a double click.
    event.setTimestamp(m_time += 10);
    // Delivery is synchronous, so the view has handled the event before the caller's next line
    // runs.
    QCoreApplication::sendEvent(m_window.get(), &event);
}

void TerminalSelectionTest::press(int row, int column, Qt::KeyboardModifiers modifiers)
{
    mouse(QEvent::MouseButtonPress, at(row, column), modifiers);
}

void TerminalSelectionTest::release(int row, int column)
{
    mouse(QEvent::MouseButtonRelease, at(row, column));
}

void TerminalSelectionTest::move(QPoint point)
{
    mouse(QEvent::MouseMove, point);
}

namespace {

// Rows of the 40-column screen the selections run over; rows 2 and 3 are one wrapped line.
const QByteArray screen = "alpha beta gamma\r\n"
                          "see http://h:80/a-b_c.d~e%20+f@g now\r\n"
                          "01234567890123456789012345678901234567890123456789\r\n"
                          "last line   \r\n"
                          "\xe4\xb8\xad\xe6\x96\x87 wide";

} // namespace

void TerminalSelectionTest::selections_data()
{
    // Steps: "p r,c" press, "m r,c" drag to, "r r,c" release, "s r,c" Shift+press; a press right after a
    // release at the same place is a double (then triple) click.
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("text");

    // Row 0 reads "alpha beta gamma", so column 6 is the 'b' and column 9 is the 'a' of "beta";
    // the end cell is inclusive.
    QTest::newRow("drag right") << "p0,6 m0,8 m0,9 r0,9"
                                << "beta";
    QTest::newRow("drag left") << "p0,9 m0,7 m0,6 r0,6"
                               << "beta";
    // Dragging from 1,2, the last 'e' of "see", up to 0,11, the 'g' of "gamma", gives the same
    // text as the downward drag on the next row; only the order of the ends differs.
    QTest::newRow("drag up across lines") << "p1,2 m0,11 r0,11"
                                          << "gamma\nsee";
    QTest::newRow("drag down across lines") << "p0,11 m1,2 r1,2"
                                            << "gamma\nsee";
    // Row 2 holds the first 40 digits, so columns 38 and 39 are "89", and row 3 continues with
    // "01"; a soft wrap adds no newline.
    QTest::newRow("drag over the wrap joins the line") << "p2,38 m3,1 r3,1"
                                                       << "8901";
    // Row 4 is "last line" with three blanks after it, in columns 9 to 11, and column 12 lies past
    // them.
    QTest::newRow("trailing blanks dropped") << "p4,0 m4,12 r4,12"
                                             << "last line";
    // Each of the two CJK characters fills two cells, so columns 0 to 3 cover both.
    QTest::newRow("wide characters") << "p5,0 m5,3 r5,3"
                                     << "中文";
    QTest::newRow("double click: word") << "p0,7 r0,7 p0,7 r0,7"
                                        << "beta";
    QTest::newRow("double click: address with -._~/:@%+") << "p1,10 r1,10 p1,10 r1,10"
                                                          << "http://h:80/a-b_c.d~e%20+f@g";
    QTest::newRow("double click: word across the wrap")
        << "p3,2 r3,2 p3,2 r3,2"
        << "01234567890123456789012345678901234567890123456789";
    // The press at 0,2 falls inside "alpha" and the drag ends inside "gamma"; word mode widens
    // both ends to whole words.
    QTest::newRow("double click then drag: by words") << "p0,2 r0,2 p0,2 m0,12 r0,12"
                                                      << "alpha beta gamma";
    QTest::newRow("triple click: the wrapped line") << "p2,5 r2,5 p2,5 r2,5 p2,5 r2,5"
                                                    << "01234567890123456789012345678901234567890123456789";
    // The drag selects "alpha" from column 0 to 4; the Shift+press at column 9 moves the far end
    // onto the 'a' of "beta".
    QTest::newRow("Shift+click extends") << "p0,0 m0,4 r0,4 s0,9 r0,9"
                                         << "alpha beta";
    // The anchor stays at column 15, the end of "gamma", while Shift+press at column 6 moves the
    // start back to "beta".
    QTest::newRow("Shift+click extends backwards") << "p0,11 m0,15 r0,15 s0,6 r0,6"
                                                   << "beta gamma";
}

void TerminalSelectionTest::selections()
{
    QFETCH(QString, steps);
    QFETCH(QString, text);
    feed(screen);
    for (const QString& step : steps.split(QLatin1Char(' '))) {
        // A step such as "m0,12" drops its letter and splits "0,12" into row 0 and column 12.
        const QStringList cell = step.mid(1).split(QLatin1Char(','));
        const int row = cell[0].toInt();
        const int column = cell[1].toInt();
        // A letter other than p, s, m or r matches no case, so that step is skipped.
        switch (step[0].toLatin1()) {
        case 'p':
            press(row, column);
            break;
        case 's':
            press(row, column, Qt::ShiftModifier);
            break;
        case 'm':
            move(at(row, column));
            break;
        case 'r':
            release(row, column);
            break;
        }
    }
    QVERIFY(m_view->hasSelection());
    QCOMPARE(m_view->selectedText(), text);
}

void TerminalSelectionTest::selectionStaysOnItsTextWhileOutputArrives()
{
    feed(screen);
    press(0, 6);
    move(at(0, 9));
    release(0, 9);
    QCOMPARE(m_view->selectedText(), QStringLiteral("beta"));
    // Twenty lines scroll "alpha beta gamma" off the screen into the scrollback.
    for (int i = 0; i < 20; ++i)
        feed("\r\nmore output " + QByteArray::number(i));
    // The selection stays on the text it covered, now in the scrollback, rather than on screen
    // rows that hold new output.
    QCOMPARE(m_view->selectedText(), QStringLiteral("beta"));
}

void TerminalSelectionTest::selectionFollowsItsTextThroughARewrap()
{
    feed(screen);
    press(2, 38);
    move(at(3, 1));
    release(3, 1);
    QCOMPARE(m_view->selectedText(), QStringLiteral("8901"));
    // At 25 columns, characters 38 to 41 of the 50-digit line all fall in its second row, which
    // spans 25 to 49, so the selection no longer crosses a wrap.
    m_view->setWidth(25 * m_view->cellWidth() + 2);
    // The column count changes after the resize is processed, hence QTRY.
    QTRY_COMPARE(m_view->columns(), 25);
    QCOMPARE(m_view->selectedText(), QStringLiteral("8901"));
    m_view->setWidth(40 * m_view->cellWidth() + 2);
    QTRY_COMPARE(m_view->columns(), 40);
    QCOMPARE(m_view->selectedText(), QStringLiteral("8901"));
}

void TerminalSelectionTest::dragPastTheTopScrollsAndSelects()
{
    for (int i = 0; i < 30; ++i)
        feed("line " + QByteArray::number(i) + "\r\n");
    press(2, 3);
    // Holding the drag one row above the view makes the view keep scrolling upward.
    move(QPoint(at(0, 0).x(), -int(m_view->cellHeight())));
    QTRY_VERIFY(m_view->scrollOffset() > 0);
    // Thirty lines plus the empty cursor row make 31 rows; on a 10-row screen that leaves 21 above
    // it.
    QTRY_COMPARE(m_view->scrollOffset(), 21); // all the way up
    release(0, 0);
    QVERIFY(m_view->selectedText().startsWith(QLatin1String("line 0\nline 1\n")));
    QVERIFY(m_view->selectedText().endsWith(QLatin1String("line 22\nline")));
}

void TerminalSelectionTest::scrollbackHoldsStillWhileOutputArrives()
{
    for (int i = 0; i < 30; ++i)
        feed("line " + QByteArray::number(i) + "\r\n");
    QTest::keyClick(m_window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    QCOMPARE(m_view->scrollOffset(), 9);
    QVERIFY(m_view->scrollbarShown());
    const QString shown = m_view->visibleText();
    QVERIFY2(shown.startsWith(QLatin1String("line 12\n")), qPrintable(shown));

    // Output arrives below: what the user reads does not move.
    for (int i = 30; i < 35; ++i)
        feed("line " + QByteArray::number(i) + "\r\n");
    // Five new lines push five more rows into the scrollback, so the offset rises from 9 to 14 and
    // the same rows stay on screen.
    QTRY_COMPARE(m_view->scrollOffset(), 14);
    QCOMPARE(m_view->visibleText(), shown);

    QTest::keyClick(m_window.get(), Qt::Key_Home, Qt::ShiftModifier);
    QVERIFY(m_view->visibleText().startsWith(QLatin1String("line 0\n")));
    QTest::keyClick(m_window.get(), Qt::Key_PageDown, Qt::ShiftModifier);
    QVERIFY(m_view->visibleText().startsWith(QLatin1String("line 9\n")));
    QTest::keyClick(m_window.get(), Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(m_view->scrollOffset(), 0);
    QVERIFY(!m_view->scrollbarShown());

    // Typing returns to the bottom.
    QTest::keyClick(m_window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    QVERIFY(m_view->scrollOffset() > 0);
    QTest::keyClick(m_window.get(), Qt::Key_X);
    QCOMPARE(m_view->scrollOffset(), 0);
}

void TerminalSelectionTest::scrollbarDrags()
{
    for (int i = 0; i < 100; ++i)
        feed("line " + QByteArray::number(i) + "\r\n");
    QTest::keyClick(m_window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    const QRectF thumb = m_view->scrollbarThumb();
    QVERIFY(!thumb.isEmpty());
    QVERIFY(thumb.width() <= TerminalView::scrollbarWidth);
    const QPoint grab = m_view->mapToScene(thumb.center()).toPoint();
    mouse(QEvent::MouseButtonPress, grab);
    move(QPoint(grab.x(), 0));
    // A hundred lines plus the cursor row on a 10-row screen leave 91 scrollback rows, the full
    // offset.
    QTRY_COMPARE(m_view->scrollOffset(), 91); // the top
    QVERIFY(m_view->visibleText().startsWith(QLatin1String("line 0\n")));
    // Dragging below the view sets the offset to the bottom.
    move(QPoint(grab.x(), int(m_view->height()) + 50));
    mouse(QEvent::MouseButtonRelease, QPoint(grab.x(), int(m_view->height()) + 50));
    QCOMPARE(m_view->scrollOffset(), 0);
    QVERIFY(!m_view->hasSelection()); // dragging the scrollbar selects nothing
}

void TerminalSelectionTest::clearScrollback()
{
    for (int i = 0; i < 30; ++i)
        feed("line " + QByteArray::number(i) + "\r\n");
    const QString screenBefore = m_view->visibleText();
    QTest::keyClick(m_window.get(), Qt::Key_PageUp, Qt::ShiftModifier);
    m_view->clearScrollback();
    QCOMPARE(m_model->read().scrollbackLines(), 0);
    QCOMPARE(m_view->scrollOffset(), 0);
    // Only the scrollback is emptied; the rows on screen stay as they were.
    QCOMPARE(m_view->visibleText(), screenBefore);
    feed("after\r\n");
    QTRY_VERIFY(m_view->visibleText().contains(QLatin1String("after")));
}

void TerminalSelectionTest::primarySelectionAndMiddleClick()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The check depends on a primary selection, so without one the test is skipped.
    if (!clipboard->supportsSelection())
        QSKIP("this platform has no primary selection (X11 has)");
    QByteArray sent;
    // Collects every byte the model sends out, which is where a middle-click paste lands.
    m_model->setOutputHandler([&](const TerminalOutput& output) {
        sent.append(output.bytes.data(), qsizetype(output.bytes.size()));
    });
    feed(screen);
    press(0, 7);
    release(0, 7);
    press(0, 7);
    release(0, 7);
    // A double click on "beta" fills the primary selection; QTRY waits until the clipboard reports
    // it.
    QTRY_COMPARE(clipboard->text(QClipboard::Selection), QStringLiteral("beta"));
    QTest::mouseClick(m_window.get(), Qt::MiddleButton, {}, at(4, 0));
    // The middle click at row 4 pastes the primary selection as input to the model, not the text
    // under the pointer.
    QCOMPARE(sent, QByteArray("beta"));
}

QTEST_MAIN(TerminalSelectionTest)
#include "tst_terminal_selection.moc"
