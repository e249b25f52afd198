#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <netdb.h>

// Resolves a host name on a thread of its own, so that whoever waits for it can give up at once: the
// system's resolver cannot be interrupted (a name server that does not answer holds it for seconds). A
// lookup given up on finishes on its own and frees what it found.
class NameLookup
{
public:
    // getaddrinfo() by default; a test may put a resolver of its own in its place.
    using Resolver =
        std::function<int(const char* host, const char* service, const addrinfo* hints, addrinfo** result)>;

    struct Addresses
    {
        std::shared_ptr<addrinfo> first; // the list, freed with the last copy
        int status = 0;                  // getaddrinfo()'s; 0 when resolved
        int systemError = 0;             // errno, for EAI_SYSTEM
        bool cancelled = false;
    };

    // Waits for the addresses of `host` at `service`, or until `cancelFd` becomes readable (then
    // `cancelled`); -1 means no cancellation. Without a resolver of its own, the one set for testing or
    // getaddrinfo() looks the name up.
    static Addresses resolve(const QByteArray& host, const QByteArray& service, const addrinfo& hints,
                             int cancelFd, Resolver resolver = {});
    // Puts `resolver` in the place of getaddrinfo() for every lookup from now on; an empty one restores it.
    static void setResolverForTesting(Resolver resolver);
};
