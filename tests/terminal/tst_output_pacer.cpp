// The pacer between a session's output and the terminal model: idle output goes straight through, a flood
// is fed in stretches with turns of the event loop between them, nothing is lost or reordered, and every
// byte is reported consumed exactly once. Several pacers (tabs) share one budget, the shown tab's first.
#include "terminal/OutputPacer.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

namespace {

// A consumer that takes about a millisecond per piece, like the model parsing a busy screen.
struct SlowConsumer
{
    QByteArray fed;
    qint64 consumed = 0;
    QByteArray* log = nullptr; // when set, each piece fed adds this consumer's name to it
    char name = '?';

    OutputPacer::Feed feed()
    {
        return [this](std::string_view bytes) {
            fed.append(bytes.data(), qsizetype(bytes.size()));
            if (log)
                log->append(name);
            QElapsedTimer busy;
            busy.start();
            while (busy.nsecsElapsed() < 1'000'000) {
            }
        };
    }
    OutputPacer::Consumed counter()
    {
        return [this](qint64 bytes) { consumed += bytes; };
    }
};

QByteArray flood(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char('a' + i % 26);
    return bytes;
}

} // namespace

class OutputPacerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void idleOutputIsFedAtOnce()
    {
        SlowConsumer consumer;
        OutputPacer pacer(consumer.feed(), consumer.counter(), std::chrono::milliseconds(8));
        pacer.append("prompt$ ");
        QCOMPARE(consumer.fed, QByteArray("prompt$ "));
        QCOMPARE(consumer.consumed, 8);
        QTest::qWait(20); // idle for longer than the budget: the next output is fed at once too
        pacer.append("ls\r\n");
        QCOMPARE(consumer.fed, QByteArray("prompt$ ls\r\n"));
        QCOMPARE(pacer.pending(), 0);
    }

    void floodLetsTheEventLoopRunAndKeepsOrder()
    {
        SlowConsumer consumer;
        OutputPacer pacer(consumer.feed(), consumer.counter(), std::chrono::milliseconds(8));
        const QByteArray input = flood(50 * 8 * 1024); // about 50 ms of feeding
        int turnsWhileFeeding = 0;
        QTimer frame;
        frame.setInterval(0);
        connect(&frame, &QTimer::timeout, &frame, [&] {
            if (pacer.pending() > 0)
                ++turnsWhileFeeding;
        });
        frame.start();
        // In chunks, as a session delivers them; later chunks queue behind the stretch in progress.
        for (qsizetype at = 0; at < input.size(); at += 32 * 1024)
            pacer.append(input.mid(at, 32 * 1024));
        QVERIFY(pacer.pending() > 0);
        QTRY_COMPARE(pacer.pending(), 0);
        QCOMPARE(consumer.fed, input);
        QCOMPARE(consumer.consumed, input.size());
        QVERIFY2(turnsWhileFeeding >= 2, qPrintable(QString::number(turnsWhileFeeding)));
    }

    void flushFeedsTheRestNowAndClearDropsIt()
    {
        const QByteArray input = flood(40 * 8 * 1024);
        {
            SlowConsumer consumer;
            OutputPacer pacer(consumer.feed(), consumer.counter(), std::chrono::milliseconds(8));
            pacer.append(input);
            QVERIFY(pacer.pending() > 0);
            pacer.flush();
            QCOMPARE(pacer.pending(), 0);
            QCOMPARE(consumer.fed, input);
            QCOMPARE(consumer.consumed, input.size());
        }
        SlowConsumer consumer;
        OutputPacer pacer(consumer.feed(), consumer.counter(), std::chrono::milliseconds(8));
        pacer.append(input);
        const qsizetype fedBefore = consumer.fed.size();
        QVERIFY(fedBefore < input.size());
        pacer.clear();
        QCOMPARE(pacer.pending(), 0);
        QCOMPARE(consumer.consumed, input.size()); // what was dropped counts as consumed
        QTest::qWait(20); // nothing to watch: the turn the pacer had yielded for comes and goes
        QCOMPARE(consumer.fed, input.left(fedBefore)); // and is never fed
    }

    void floodingPacersShareOneBudgetTheShownFirst()
    {
        constexpr qsizetype piece = 8 * 1024;
        QByteArray log;
        std::vector<std::unique_ptr<SlowConsumer>> consumers;
        std::vector<std::unique_ptr<OutputPacer>> pacers;
        for (char name : {'a', 'b', 'c', 's'}) {
            auto& consumer = consumers.emplace_back(std::make_unique<SlowConsumer>());
            consumer->log = &log;
            consumer->name = name;
            pacers.emplace_back(std::make_unique<OutputPacer>(consumer->feed(), consumer->counter(),
                                                              std::chrono::milliseconds(40)));
        }
        OutputPacer& shown = *pacers.back();
        shown.setFirst(true);
        // Three tabs behind the shown one flood at once: together they are fed for an eighth of one budget
        // (a piece takes a millisecond at least, and the last one may run over).
        const QByteArray input = flood(60 * piece);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 3; ++i)
            pacers[size_t(i)]->append(input);
        QVERIFY2(log.size() <= 7, log.constData());
        // The shown tab's output is not held back by them: it is fed at once.
        shown.append(flood(piece));
        QCOMPARE(log.count('s'), 1);
        // The tabs behind take turns, each getting somewhere in every turn...
        const qsizetype before = log.size();
        QTRY_VERIFY(log.size() > before + 3);
        QVERIFY2(log.mid(before).contains('a') && log.mid(before).contains('b') &&
                     log.mid(before).contains('c'),
                 log.constData());
        // ...and while they flood, a flood of the shown tab gets the rest of each turn.
        shown.append(flood(20 * piece));
        QTRY_COMPARE(shown.pending(), 0);
        for (auto& pacer : pacers)
            QTRY_VERIFY_WITH_TIMEOUT(pacer->pending() == 0, 10000);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(consumers[size_t(i)]->fed, input);
        // 180 ms of feeding behind the shown tab took about eight times as long (less the allowance they
        // start with): the rest of the thread's time was left to everything else.
        QVERIFY2(clock.elapsed() >= 7 * 180, qPrintable(QString::number(clock.elapsed())));
    }
};

QTEST_GUILESS_MAIN(OutputPacerTest)
#include "tst_output_pacer.moc"
