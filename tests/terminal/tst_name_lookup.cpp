// The name lookup beneath every connection: addresses and the system's errors come back as getaddrinfo()
// gives them, and a lookup that hangs (a name server that never answers) is given up at once on cancel.
#include "terminal/NameLookup.h"

#include <QTest>
#include <future>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

addrinfo streamHints(int flags = 0)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    return hints;
}

} // namespace

class NameLookupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolvesAndReportsFailures_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("family"); // AF_UNSPEC: no address
        QTest::newRow("IPv4") << QByteArray("127.0.0.1") << 0 << AF_INET;
        QTest::newRow("IPv6") << QByteArray("::1") << 0 << AF_INET6;
        // Numeric only, so the failure never waits on a name server.
        QTest::newRow("not an address") << QByteArray("no such host") << int(AI_NUMERICHOST) << AF_UNSPEC;
    }
    void resolvesAndReportsFailures()
    {
        QFETCH(QByteArray, host);
        QFETCH(int, flags);
        QFETCH(int, family);
        const NameLookup::Addresses found = NameLookup::resolve(host, "22", streamHints(flags), -1);
        QVERIFY(!found.cancelled);
        if (family == AF_UNSPEC) {
            QCOMPARE(found.status, EAI_NONAME);
            QVERIFY(!found.first);
            return;
        }
        QCOMPARE(found.status, 0);
        QVERIFY(found.first);
        QCOMPARE(found.first->ai_family, family);
    }

    void aHangingLookupIsGivenUpOnCancel()
    {
        std::promise<void> entered;
        std::promise<void> release;
        std::promise<void> returned;
        auto released = release.get_future().share();
        const NameLookup::Resolver hanging = [&, released](const char*, const char* service,
                                                           const addrinfo* hints, addrinfo** result) {
            entered.set_value();
            released.wait();
            const int status = ::getaddrinfo("127.0.0.1", service, hints, result);
            returned.set_value();
            return status;
        };
        const int cancelFd = ::eventfd(0, EFD_CLOEXEC);
        NameLookup::Addresses found;
        std::thread waiter(
            [&] { found = NameLookup::resolve("hangs.example", "22", streamHints(), cancelFd, hanging); });
        entered.get_future().wait();
        const uint64_t one = 1;
        QCOMPARE(::write(cancelFd, &one, sizeof one), ssize_t(sizeof one));
        waiter.join(); // returns while the resolver still hangs
        QVERIFY(found.cancelled);
        QVERIFY(!found.first);
        // The lookup left behind finishes later and frees what it found on its own.
        release.set_value();
        returned.get_future().wait();
        ::close(cancelFd);
    }
};

QTEST_GUILESS_MAIN(NameLookupTest)
#include "tst_name_lookup.moc"
