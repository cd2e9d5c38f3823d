#pragma once
// The SMTP transport's socket: what the client writes is held until it next waits for the
// server, then goes in one write. The mail transfer client writes a message's last piece and the
// end-of-data line apart; on their own, the second write waits under Nagle's rule for the
// server's delayed acknowledgement of the first (about 40 ms a mail, on loopback too). The
// conversation is a command and its reply, so nothing waits on bytes held here: they go before
// any read, any wait, a non-blocking write (a TLS layer above), a disconnect, or once 64 KiB are
// held.
//
// `beforeRead`, when given, is a step set while the socket is in use: it runs once, right after
// the held bytes went and before the next read or wait (the transmission makes a mark durable
// while the server answers the end of the mail it has just been sent).

#include <functional>
#include <memory>
#include <vmime/net/socket.hpp>

namespace tavro::platform {

using BeforeRead = std::shared_ptr<std::function<void()>>;

std::shared_ptr<vmime::net::socketFactory> heldWritesSocketFactory(std::shared_ptr<vmime::net::socketFactory> inner,
                                                                   BeforeRead beforeRead = {});

// Plain TCP sockets for the transport: the host is resolved by getaddrinfo in the calling thread
// (VMime's own sockets resolve through getaddrinfo_a, whose helper thread a forked child takes
// for its own and waits on for ever), the connection and every wait end at the timeout handler's
// limit, and the peer's name is the host as given, which a certificate must name.
std::shared_ptr<vmime::net::socketFactory> plainSocketFactory();

}  // namespace tavro::platform
