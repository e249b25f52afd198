#pragma once

#include <functional>

class SshClient;

// Carries the next hop's SSH transport through a jump host: relays bytes between the jump host's
// direct-tcpip channel (the client's channel) and `fd`, our end of a socket pair whose other end the
// next hop's SSH client uses as its socket. Returns when either side ends or `stopped()` says so; the
// caller then closes the jump host's client, which ends the next hop's transport too.
void relayJumpChannel(SshClient& jumpHost, int fd, const std::function<bool()>& stopped);
