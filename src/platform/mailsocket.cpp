/*
 * Carries the mail client's conversation over TCP through two stackable sockets, each made by its
 * own factory. The outer one gathers writes and hands them to the inner one as a single block
 * before the client reads or waits; the inner one owns the descriptor, tries a host's addresses in
 * turn and sends and receives without blocking. Its waiting goes through waitFor, which polls in
 * short slices and asks the timeout handler between them, so a limit surfaces as an exception from
 * whichever call was waiting. The rest finds this machine's address and the name it greets a
 * server with.
 */
#include "platform/mailsocket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vmime/exception.hpp>

namespace tavro::platform {

namespace {

constexpr size_t kHeldLimit = 64 * 1024;

// Wraps another socket and sends through it. Reads and waits must go through this wrapper, not
// straight to the inner socket, or the server would be waited on for an answer to bytes that are
// still held here.
class HeldWritesSocket final : public vmime::net::socket {
public:
    HeldWritesSocket(std::shared_ptr<vmime::net::socket> inner, BeforeRead beforeRead)
        : m_inner(std::move(inner)), m_beforeRead(std::move(beforeRead))
    {
    }

    void connect(const vmime::string& address, const vmime::port_t port) override
    {
        // Bytes left from an earlier connection must not become the first words of the new one.
        m_held.clear();
        m_inner->connect(address, port);
    }
    void disconnect() override
    {
        try {
            flush();
        } catch (...) {
            // The connection is going anyway; what was held (a QUIT) is not waited for.
        }
        m_held.clear();
        m_inner->disconnect();
    }
    [[nodiscard]] bool isConnected() const override { return m_inner->isConnected(); }

    [[nodiscard]] bool waitForRead(const int msecs) override
    {
        flushForReading();
        return m_inner->waitForRead(msecs);
    }
    [[nodiscard]] bool waitForWrite(const int msecs) override
    {
        // Only the held bytes go here; the beforeRead step stays set, since a wait for room to
        // write is not yet a wait for the server's answer.
        flush();
        return m_inner->waitForWrite(msecs);
    }
    void receive(vmime::string& buffer) override
    {
        flushForReading();
        m_inner->receive(buffer);
    }
    size_t receiveRaw(vmime::byte_t* buffer, const size_t count) override
    {
        flushForReading();
        return m_inner->receiveRaw(buffer, count);
    }

    void send(const vmime::string& buffer) override { hold(buffer.data(), buffer.size()); }
    void send(const char* str) override { hold(str, std::char_traits<char>::length(str)); }
    void sendRaw(const vmime::byte_t* buffer, const size_t count) override
    {
        hold(reinterpret_cast<const char*>(buffer), count);
    }
    size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override
    {
        // Bytes held earlier go first, or this direct write would overtake them and the server
        // would get them out of order.
        flush();
        return m_inner->sendRawNonBlocking(buffer, count);
    }

    size_t getBlockSize() const override { return m_inner->getBlockSize(); }
    unsigned int getStatus() const override { return m_inner->getStatus(); }
    const vmime::string getPeerName() const override { return m_inner->getPeerName(); }
    const vmime::string getPeerAddress() const override { return m_inner->getPeerAddress(); }
    std::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override { return m_inner->getTimeoutHandler(); }
    void setTracer(std::shared_ptr<vmime::net::tracer> tracer) override { m_inner->setTracer(tracer); }
    std::shared_ptr<vmime::net::tracer> getTracer() override { return m_inner->getTracer(); }

    const vmime::net::socket& inner() const { return *m_inner; }

private:
    // The piece is appended before the size is checked, so it is never split: with 65,530 bytes
    // held, 10 more make 65,540, which passes the limit of 65,536 and all of them go in one write.
    // A write error can therefore surface from a plain send() or only from a later read.
    void hold(const char* data, size_t size)
    {
        m_held.append(data, size);
        if (m_held.size() >= kHeldLimit)
            flush();
    }
    void flush()
    {
        if (m_held.empty())
            return;
        std::string out;
        out.swap(m_held);  // held bytes go once, even when the write throws
        m_inner->sendRaw(reinterpret_cast<const vmime::byte_t*>(out.data()), out.size());
    }
    // The held bytes go before the step runs, so the server is already at work on them while the
    // step takes its time. If either throws, the read that asked for this does not take place.
    void flushForReading()
    {
        flush();
        if (m_beforeRead && *m_beforeRead) {
            // The slot is emptied before the call, so a step that throws, or that itself reads
            // through this socket, is not run a second time.
            const std::function<void()> step = std::exchange(*m_beforeRead, {});  // once
            step();
        }
    }

    std::shared_ptr<vmime::net::socket> m_inner;
    // The pointer is shared with the caller and with the factory's other sockets: the caller can
    // fill the slot after the socket was made, and the first of them to read takes the step.
    BeforeRead m_beforeRead;
    std::string m_held;
};

// Gives the sockets it makes the same beforeRead slot, and passes a timeout handler on to the
// inner socket, which is the one that waits.
class HeldWritesFactory final : public vmime::net::socketFactory {
public:
    HeldWritesFactory(std::shared_ptr<vmime::net::socketFactory> inner, BeforeRead beforeRead)
        : m_inner(std::move(inner)), m_beforeRead(std::move(beforeRead))
    {
    }
    std::shared_ptr<vmime::net::socket> create() override
    {
        return std::make_shared<HeldWritesSocket>(m_inner->create(), m_beforeRead);
    }
    std::shared_ptr<vmime::net::socket> create(std::shared_ptr<vmime::net::timeoutHandler> th) override
    {
        return std::make_shared<HeldWritesSocket>(m_inner->create(th), m_beforeRead);
    }

private:
    std::shared_ptr<vmime::net::socketFactory> m_inner;
    BeforeRead m_beforeRead;
};

// Owns one non-blocking descriptor; m_fd is -1 whenever there is none. Failures of the system
// calls are thrown as VMime exceptions, while "nothing yet" is told by a count of 0 with
// STATUS_WOULDBLOCK.
class PlainSocket final : public vmime::net::socket {
public:
    PlainSocket(std::shared_ptr<vmime::net::timeoutHandler> timeout, HostResolver resolve)
        : m_timeout(std::move(timeout)), m_limit(std::dynamic_pointer_cast<LimitTimeout>(m_timeout)),
          m_resolve(std::move(resolve))
    {
    }
    ~PlainSocket() override { disconnect(); }

    void connect(const vmime::string& address, const vmime::port_t port) override;
    // Can be called at any time and more than once: connect() calls it first, a failed attempt
    // calls it to drop its descriptor, and so does the destructor. Setting m_fd to -1 keeps a
    // number the system may have reused from being closed twice.
    void disconnect() override
    {
        if (m_fd < 0)
            return;
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_fd = -1;
    }
    // Tells only that a descriptor is held. When the server closes the connection, receiveRaw
    // throws but leaves the descriptor to disconnect().
    [[nodiscard]] bool isConnected() const override { return m_fd >= 0; }
    [[nodiscard]] bool waitForRead(const int msecs) override { return waitFor(POLLIN, msecs); }
    [[nodiscard]] bool waitForWrite(const int msecs) override { return waitFor(POLLOUT, msecs); }
    void receive(vmime::string& buffer) override
    {
        vmime::byte_t piece[16384];
        const size_t got = receiveRaw(piece, sizeof piece);
        // When nothing arrived in time the buffer becomes empty, and getStatus() tells that from
        // data.
        buffer.assign(reinterpret_cast<const char*>(piece), got);
    }
    size_t receiveRaw(vmime::byte_t* buffer, const size_t count) override;
    void send(const vmime::string& buffer) override
    {
        sendRaw(reinterpret_cast<const vmime::byte_t*>(buffer.data()), buffer.size());
    }
    void send(const char* str) override
    {
        sendRaw(reinterpret_cast<const vmime::byte_t*>(str), std::char_traits<char>::length(str));
    }
    void sendRaw(const vmime::byte_t* buffer, const size_t count) override;
    size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override;

    size_t getBlockSize() const override { return 16384; }
    // Belongs to the latest raw read or write, each of which clears it at its start, so it must be
    // asked before the next one.
    unsigned int getStatus() const override { return m_status; }
    const vmime::string getPeerName() const override { return m_host; }
    const vmime::string getPeerAddress() const override;
    std::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override { return m_timeout; }
    void setTracer(std::shared_ptr<vmime::net::tracer> tracer) override { m_tracer = std::move(tracer); }
    std::shared_ptr<vmime::net::tracer> getTracer() override { return m_tracer; }

    std::string localAddress() const;

private:
    // Waits up to msecs for the events; at the handler's limit the wait is a timeout.
    [[nodiscard]] bool waitFor(short events, int msecs);
    // Connects to one address within `share`; 0 when connected, else why not (an errno).
    int connectTo(const HostAddress& to, std::chrono::milliseconds share);
    // The error is passed in as a value, so building the message can't change it by way of errno.
    [[noreturn]] static void fail(const char* what, int error)
    {
        throw vmime::exceptions::socket_exception(std::string(what) + ": " + std::strerror(error));
    }

    // Must stay declared before m_limit, which is initialised from this member because the
    // constructor's parameter has been moved from by then.
    std::shared_ptr<vmime::net::timeoutHandler> m_timeout;
    std::shared_ptr<LimitTimeout> m_limit;  // the same, when it is one: the connection's shares
    HostResolver m_resolve;
    std::shared_ptr<vmime::net::tracer> m_tracer;
    vmime::string m_host;
    int m_fd = -1;
    unsigned int m_status = 0;
};

// Returns true when poll reports anything, an error or a hang-up included: the recv, send or
// getsockopt that follows then tells what it was. Returns false after msecs without an event, and
// throws once the handler's limit is reached and it declines to go on.
bool PlainSocket::waitFor(short events, int msecs)
{
    // Counts slices, not clock time, and polls at least once: msecs of 50 gives the slices 0, 10,
    // 20, 30, 40 and 50, six polls or about 60 ms.
    for (int waited = 0; waited <= msecs; waited += 10) {
        pollfd fd{m_fd, events, 0};
        // The short slice lets a stopped send be noticed within about 10 ms. A poll broken off by
        // a signal counts as a slice without an event.
        const int ready = ::poll(&fd, 1, 10);
        if (ready < 0 && errno != EINTR)
            fail("poll", errno);
        if (ready > 0)
            return true;
        // Asked only when nothing is ready, so bytes that have already arrived are still read
        // after the limit has passed.
        if (m_timeout && m_timeout->isTimeOut() && !m_timeout->handleTimeOut())
            throw vmime::exceptions::operation_timed_out();
    }
    return false;
}

// Blocks the calling thread until the lookup ends; the timeout handler is not asked meanwhile. The
// addresses keep the order getaddrinfo gives them, which is the order they are tried in.
Outcome<std::vector<HostAddress>> resolveByGetaddrinfo(const std::string& host, vmime::port_t port)
{
    addrinfo hints{};
    // Takes IPv4 and IPv6 alike. Naming the stream type below keeps an address from being listed
    // once for each socket type, and the port is already a number, so no service name is looked
    // up.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (const int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); resolved != 0)
        return Failure::of(Fault::NotFound,
                           QStringLiteral("The host %1 can't be found: %2")
                               .arg(QString::fromStdString(host), QString::fromUtf8(::gai_strerror(resolved))));
    std::vector<HostAddress> addresses;
    for (const addrinfo* at = found; at; at = at->ai_next) {
        // An address larger than the storage would be copied past its end.
        if (at->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        HostAddress address;
        std::memcpy(&address.address, at->ai_addr, at->ai_addrlen);
        address.length = at->ai_addrlen;
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

// On success m_fd holds the connected descriptor; on any other end it is -1 again, which the loop
// in connect() relies on to go on to the next address.
int PlainSocket::connectTo(const HostAddress& to, std::chrono::milliseconds share)
{
    const auto until = std::chrono::steady_clock::now() + share;
    // Non-blocking, so that connect returns at once with EINPROGRESS and the wait can be limited
    // here. Close-on-exec keeps the connection out of programs this process starts.
    m_fd = ::socket(to.address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0)
        return errno;
    int error = 0;
    if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&to.address), to.length) != 0)
        error = errno;
    if (error == EINPROGRESS) {
        try {
            // Stands unless the loop gets an answer: if the share runs out first, this is the
            // reason returned.
            error = ETIMEDOUT;
            while (std::chrono::steady_clock::now() < until) {
                // The share is checked between these waits, so an address may overrun it by about
                // one of them; the handler's own limit is still checked inside each.
                if (waitFor(POLLOUT, 100)) {
                    socklen_t length = sizeof error;
                    // A socket becomes writable on a failed connection too. SO_ERROR tells which
                    // it was and overwrites ETIMEDOUT with 0 for connected or with the real error.
                    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
                        error = errno;
                    break;
                }
            }
        } catch (...) {
            disconnect();  // the whole limit ran out
            throw;
        }
    }
    if (error != 0)
        disconnect();
    return error;
}

// Each call starts afresh: an open connection is dropped first, and the name is kept as given even
// when the lookup fails.
void PlainSocket::connect(const vmime::string& address, const vmime::port_t port)
{
    disconnect();
    m_host = address;
    const Outcome<std::vector<HostAddress>> found =
        m_resolve ? m_resolve(address, port) : resolveByGetaddrinfo(address, port);
    if (!found)
        throw vmime::exceptions::connection_error(found.error().toStdString());
    // The limit starts after the lookup, so a slow resolver does not use up the time meant for
    // connecting.
    if (m_timeout)
        m_timeout->resetTimeOut();
    // The reason given when the resolver returns an empty list and the loop never runs.
    int error = ECONNREFUSED;
    const std::vector<HostAddress>& addresses = *found;
    for (size_t i = 0; i < addresses.size() && m_fd < 0; ++i) {
        // What is left is divided among the addresses not yet tried. With 30 s and three addresses
        // the first gets 10 s; if it uses them all, the second gets 20 / 2 = 10 s, but if it
        // refuses at once, the second gets 30 / 2 = 15 s. The cast to a signed type keeps a
        // negative remainder negative, so a spent limit gives a share that is already over.
        const std::chrono::milliseconds share =
            m_limit ? std::chrono::milliseconds(m_limit->remaining().count() / std::int64_t(addresses.size() - i))
                    : std::chrono::hours(24);  // the handler's own limit ends the wait
        error = connectTo(addresses[i], share);
    }
    // Every address waited for to the end of the limit: the host did not answer within it.
    if (m_fd < 0 && error == ETIMEDOUT && m_limit && m_limit->remaining() <= std::chrono::milliseconds(0))
        throw vmime::exceptions::operation_timed_out();
    // With several addresses the error named is that of the last one tried.
    if (m_fd < 0)
        throw vmime::exceptions::connection_error("Error while connecting socket: "
                                                  + std::string(std::strerror(error)));
}

// Waits a short while and returns 0 with STATUS_WOULDBLOCK when nothing came, so the caller asks
// again. The handler is not started again here, so repeated calls all count against one deadline.
size_t PlainSocket::receiveRaw(vmime::byte_t* buffer, const size_t count)
{
    m_status = 0;
    if (!waitFor(POLLIN, 50)) {
        m_status = STATUS_WOULDBLOCK;
        return 0;
    }
    const ssize_t got = ::recv(m_fd, buffer, count, 0);
    if (got < 0) {
        // Even after poll reported data a read can find none, or be broken off by a signal; both
        // are answered as "nothing yet", not as a lost connection.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            fail("recv", errno);
        m_status = STATUS_WOULDBLOCK;
        return 0;
    }
    if (got == 0)
        fail("recv", ENOTCONN);  // the server closed the connection
    return size_t(got);
}

// Returns only when every byte was taken by the system, going on from where a partial write
// stopped: if 10,000 of 16,384 bytes are taken, the next round offers the remaining 6,384. When it
// throws, part of the data may already have gone.
void PlainSocket::sendRaw(const vmime::byte_t* buffer, const size_t count)
{
    m_status = 0;
    size_t sent = 0;
    while (sent < count) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it the
        // SIGPIPE signal would by default end the process.
        const ssize_t n = ::send(m_fd, buffer + sent, count - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            if (m_timeout)
                m_timeout->resetTimeOut();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            fail("send", errno);
        } else {
            (void)waitFor(POLLOUT, 50);  // a wait at the limit throws; otherwise try again
        }
    }
}

// Makes one attempt and may take fewer bytes than offered; the caller must offer the rest again.
// It does not wait, so the handler's limit is not checked here.
size_t PlainSocket::sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count)
{
    m_status = 0;
    const ssize_t n = ::send(m_fd, buffer, count, MSG_NOSIGNAL);
    if (n > 0 && m_timeout)
        m_timeout->resetTimeOut();  // a piece taken: a TLS layer's writes wait for the next as the plain ones do
    if (n >= 0)
        return size_t(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        fail("send", errno);
    m_status = STATUS_WOULDBLOCK;
    return 0;
}

const vmime::string PlainSocket::getPeerAddress() const
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    char text[INET6_ADDRSTRLEN] = {};
    if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        fail("getpeername", errno);
    // The address lies at a different place in the IPv4 and IPv6 structures, so the family decides
    // which one is read.
    const void* at = peer.ss_family == AF_INET6
                         ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                         : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr);
    ::inet_ntop(peer.ss_family, at, text, sizeof text);
    return text;
}

std::string PlainSocket::localAddress() const
{
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (m_fd < 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return {};
    char text[INET6_ADDRSTRLEN] = {};
    if (local.ss_family == AF_INET)
        return ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text) ? text
                                                                                                                : "";
    if (local.ss_family != AF_INET6)
        return {};
    // The structure is used only after the family was checked to be AF_INET6.
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&local)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return ::inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text) ? text : "";
    return ::inet_ntop(AF_INET6, &v6, text, sizeof text) ? text : "";
}

// A socket made without a handler has no limit of its own: each address gets the 24-hour share,
// and sendRaw keeps trying until the bytes are taken or the connection fails.
class PlainFactory final : public vmime::net::socketFactory {
public:
    explicit PlainFactory(HostResolver resolve) : m_resolve(std::move(resolve)) {}
    std::shared_ptr<vmime::net::socket> create() override { return std::make_shared<PlainSocket>(nullptr, m_resolve); }
    std::shared_ptr<vmime::net::socket> create(std::shared_ptr<vmime::net::timeoutHandler> th) override
    {
        return std::make_shared<PlainSocket>(std::move(th), m_resolve);
    }

private:
    HostResolver m_resolve;
};

// A domain name of at least two labels, each of letters, digits and inner hyphens, the last not all
// digits: a name in dotted-decimal form is an address, never a host name (RFC 1123, 2.1).
[[nodiscard]] bool isDottedDomain(std::string_view name)
{
    if (name.size() > 253)
        return false;
    int labels = 0;
    // labels counts the dots passed so far: "mail.example.org" reaches its last label with 2,
    // while "vm" reaches it with 0 and is refused.
    for (size_t from = 0;; ++labels) {
        const size_t dot = name.find('.', from);
        const std::string_view label = name.substr(from, dot == std::string_view::npos ? dot : dot - from);
        // The check for an empty label comes first because front() and back() need a character. It
        // also refuses an empty name, two dots in a row and a dot at the end.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-'
            || !std::all_of(label.cbegin(), label.cend(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
            return false;
        // Only the last label is held to the digits rule: "10.1" is refused, "1.example" is not.
        if (dot == std::string_view::npos)
            return labels >= 1 && !std::all_of(label.cbegin(), label.cend(), [](char c) {
                       return std::isdigit(static_cast<unsigned char>(c));
                   });
        from = dot + 1;
    }
}

// True when the literal's inside starts with the tag "IPv6:", in any case (RFC 5321, 4.1.3: the
// grammar's strings are case-blind).
[[nodiscard]] bool hasIpv6Tag(const std::string& inner)
{
    static constexpr std::string_view tag = "ipv6:";
    // A tag with nothing after it is refused too, and the loop below can't run past the end.
    if (inner.size() <= tag.size())
        return false;
    for (size_t i = 0; i < tag.size(); ++i) {
        const char c = inner[i];
        // Folds only A to Z by hand, so the result does not depend on the locale.
        if ((c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != tag[i])
            return false;
    }
    return true;
}

// "[192.0.2.7]" or "[IPv6:2001:db8::7]".
[[nodiscard]] bool isAddressLiteral(const std::string& name)
{
    if (name.size() < 3 || name.front() != '[' || name.back() != ']')
        return false;
    // For "[IPv6:2001:db8::7]" this leaves "IPv6:2001:db8::7"; the 5 characters of the tag are
    // then skipped and inet_pton judges "2001:db8::7".
    const std::string inner = name.substr(1, name.size() - 2);
    in_addr v4{};
    in6_addr v6{};
    if (hasIpv6Tag(inner))
        return ::inet_pton(AF_INET6, inner.c_str() + 5, &v6) == 1;
    return ::inet_pton(AF_INET, inner.c_str(), &v4) == 1;
}

// The machine's own name is tried first, so the resolver, which may be slow, is asked only when
// that name is a bare one.
std::string findFullyQualifiedHostName()
{
    // Zeroed and filled to one less than its size, so the name ends in a zero byte even if
    // gethostname cuts it short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return {};
    if (isGreetingName(host))
        return host;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host, nullptr, &hints, &found) != 0)
        return {};
    // The canonical name is carried by the first entry. It is copied into the string here because
    // freeaddrinfo releases the memory it lies in.
    std::string name = found && found->ai_canonname && isGreetingName(found->ai_canonname) ? found->ai_canonname : "";
    ::freeaddrinfo(found);
    return name;
}

}  // namespace

std::shared_ptr<vmime::net::socketFactory> plainSocketFactory(HostResolver resolve)
{
    return std::make_shared<PlainFactory>(std::move(resolve));
}

std::string localAddressOf(const vmime::net::socket& socket)
{
    const vmime::net::socket* at = &socket;
    // Looks through one layer of held writes. Any other wrapper, such as a TLS socket, is not
    // looked into and gives an empty answer.
    if (const auto* held = dynamic_cast<const HeldWritesSocket*>(at))
        at = &held->inner();
    const auto* plain = dynamic_cast<const PlainSocket*>(at);
    return plain ? plain->localAddress() : std::string();
}

bool isGreetingName(const std::string& name) { return isDottedDomain(name) || isAddressLiteral(name); }

std::string fullyQualifiedHostName()
{
    // The first call may wait on the resolver; calls from other threads wait for it meanwhile. An
    // empty result is kept as well, so a lookup that failed is not tried again in this process.
    static const std::string name = findFullyQualifiedHostName();
    return name;
}

std::shared_ptr<vmime::net::socketFactory> heldWritesSocketFactory(std::shared_ptr<vmime::net::socketFactory> inner,
                                                                   BeforeRead beforeRead)
{
    return std::make_shared<HeldWritesFactory>(std::move(inner), std::move(beforeRead));
}

}  // namespace tavro::platform
