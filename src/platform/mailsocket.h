#pragma once
// The SMTP transport's socket: what the client writes is held until it next waits for the
// server, then goes in one write. The mail transfer client writes a message's last piece and the
// end-of-data line apart; on their own, the second write waits under Nagle's rule for the
// server's delayed acknowledgement of the first (about 40 ms a mail, on loopback too). The
// conversation is a command and its reply, so nothing waits on bytes held here: they go before
// any read, any wait, a non-blocking write (a TLS layer above), a disconnect, or once 64 KiB are
// held.
//
// The platform's own header (it shows VMime types): only the transport includes it (and its
// tests); scripts/file-calls.py fails on VMime's headers read by another library's object.
//
// `beforeRead`, when given, is a step set while the socket is in use: it runs once, right after
// the held bytes went and before the next read or wait (the transmission makes a mark durable
// while the server answers the end of the mail it has just been sent).

#include "platform/outcome.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <vector>
#include <vmime/net/socket.hpp>
#include <vmime/net/timeoutHandler.hpp>

namespace tavro::platform {

// The limit of one of the transport's waits, shared by its socket and its reads: started again
// for each wait it limits (the connection, an answer of the server, a piece of the mail taken by
// the server), its seconds read at every check (a step may lengthen them). Bytes that arrive do
// not start it again: an answer has one deadline as a whole, however slowly it comes. A wait
// ends at once when the caller stopped the send (`stop`; the socket asks every few milliseconds).
class LimitTimeout final : public vmime::net::timeoutHandler {
public:
    explicit LimitTimeout(std::shared_ptr<int> seconds, std::shared_ptr<const std::atomic<bool>> stop = {})
        : m_seconds(std::move(seconds)), m_stop(std::move(stop))
    {
        resetTimeOut();
    }
    [[nodiscard]] bool isTimeOut() override
    {
        return (m_stop && m_stop->load()) || remaining() <= std::chrono::milliseconds(0);
    }
    void resetTimeOut() override { m_start = std::chrono::steady_clock::now(); }
    [[nodiscard]] bool handleTimeOut() override { return false; }
    int seconds() const { return std::max(1, *m_seconds); }
    std::chrono::milliseconds remaining() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(m_start + std::chrono::seconds(seconds())
                                                                     - std::chrono::steady_clock::now());
    }

private:
    std::shared_ptr<int> m_seconds;
    std::shared_ptr<const std::atomic<bool>> m_stop;
    std::chrono::steady_clock::time_point m_start;
};

using BeforeRead = std::shared_ptr<std::function<void()>>;

std::shared_ptr<vmime::net::socketFactory> heldWritesSocketFactory(std::shared_ptr<vmime::net::socketFactory> inner,
                                                                   BeforeRead beforeRead = {});

// One address of a host, as connect(2) takes it.
struct HostAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
};
// The addresses of a host in the order they are tried; a failure names why it can't be found.
using HostResolver = std::function<Outcome<std::vector<HostAddress>>(const std::string& host, vmime::port_t port)>;

// Plain TCP sockets for the transport: the host is resolved by `resolve` (default: getaddrinfo in
// the calling thread; VMime's own sockets resolve through getaddrinfo_a, whose helper thread a
// forked child takes for its own and waits on for ever), each of its addresses is tried in turn,
// every wait ends at the timeout handler's limit, and the peer's name is the host as given, which
// a certificate must name. With a LimitTimeout the connection as a whole keeps to its limit: each
// address has an even share of what is left of it, so one that never answers (a dead IPv6 record)
// leaves the others their turn.
std::shared_ptr<vmime::net::socketFactory> plainSocketFactory(HostResolver resolve = {});

// The address this end of a connection made by these factories has ("127.0.0.1", "::1"; an
// IPv4 address mapped into IPv6 as IPv4); empty for another socket or one not connected.
std::string localAddressOf(const vmime::net::socket& socket);

// A name to greet a mail server with (RFC 5321, 4.1.1.1 and 4.1.3), the one rule for a profile's
// HeloName and the machine's own name: a fully qualified domain name (at least two labels joined
// by dots, each of letters, digits and inner hyphens, at most 63 octets; 253 in all; the last not
// all digits) or an address literal ("[192.0.2.7]", "[IPv6:2001:db8::7]"). A bare host name ("vm")
// is none: a relay may refuse it (Postfix's reject_non_fqdn_helo_hostname); nor is an address
// without its brackets ("127.0.0.1", "10.1": RFC 1123, 2.1, a host name is never dotted-decimal).
// Nothing that could end the command line.
[[nodiscard]] bool isGreetingName(const std::string& name);

// The machine's fully qualified domain name: its host name when that is a greeting name, else
// the canonical name the resolver gives that host name when it is one; empty when neither is one.
// Found once per process.
std::string fullyQualifiedHostName();

}  // namespace tavro::platform
