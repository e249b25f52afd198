#include "NameLookup.h"

#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// What the lookup thread and the waiter share; whichever lets go last frees it.
struct Pending
{
    std::mutex mutex;
    NameLookup::Addresses found;
    int doneFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    ~Pending() { ::close(doneFd); }
};

std::mutex& testingMutex()
{
    static std::mutex mutex;
    return mutex;
}

NameLookup::Resolver& testingResolver()
{
    static NameLookup::Resolver resolver;
    return resolver;
}

} // namespace

void NameLookup::setResolverForTesting(Resolver resolver)
{
    std::lock_guard lock(testingMutex());
    testingResolver() = std::move(resolver);
}

NameLookup::Addresses NameLookup::resolve(const QByteArray& host, const QByteArray& service,
                                          const addrinfo& hints, int cancelFd, Resolver resolver)
{
    if (!resolver) {
        std::lock_guard lock(testingMutex());
        resolver = testingResolver();
    }
    if (!resolver)
        resolver = ::getaddrinfo;
    auto pending = std::make_shared<Pending>();
    if (pending->doneFd < 0) {
        Addresses failed;
        failed.status = EAI_SYSTEM;
        failed.systemError = errno;
        return failed;
    }
    std::thread([pending, host, service, hints, resolver = std::move(resolver)] {
        addrinfo* list = nullptr;
        const int status = resolver(host.constData(), service.constData(), &hints, &list);
        const int systemError = errno;
        {
            std::lock_guard lock(pending->mutex);
            pending->found.status = status;
            pending->found.systemError = systemError;
            if (status == 0 && list)
                pending->found.first = std::shared_ptr<addrinfo>(list, ::freeaddrinfo);
        }
        const uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(pending->doneFd, &one, sizeof one);
    }).detach();

    pollfd fds[2] = {{pending->doneFd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const nfds_t count = cancelFd >= 0 ? 2 : 1;
    for (;;) {
        if (::poll(fds, count, -1) < 0 && errno != EINTR)
            break;
        if (fds[0].revents != 0)
            break;
        if (count == 2 && fds[1].revents != 0) {
            Addresses cancelled;
            cancelled.cancelled = true;
            return cancelled;
        }
    }
    std::lock_guard lock(pending->mutex);
    return pending->found;
}
