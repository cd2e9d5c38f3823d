// The SMTP socket holds writes until the client next waits for the server: the order of bytes
// and reads stays as written, and nothing held is lost or left waiting. Its plain socket tries
// each address of a host in turn within the limit.
#include "platform/mailsocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tavro::platform {

namespace {

// Records what reaches the wire: "w:<bytes>" for a write, "r" for a read or wait, "nb:<bytes>"
// for a non-blocking write, "x" for the disconnect.
class WireLog final : public vmime::net::socket {
public:
    explicit WireLog(std::vector<std::string>& log) : m_log(log) {}
    void connect(const vmime::string&, const vmime::port_t) override {}
    void disconnect() override { m_log.push_back("x"); }
    bool isConnected() const override { return true; }
    bool waitForRead(const int) override { return m_log.push_back("r"), true; }
    bool waitForWrite(const int) override { return true; }
    void receive(vmime::string& buffer) override { m_log.push_back("r"), buffer = "250 OK\r\n"; }
    size_t receiveRaw(vmime::byte_t*, const size_t) override { return m_log.push_back("r"), 0; }
    void send(const vmime::string& buffer) override { m_log.push_back("w:" + buffer); }
    void send(const char* str) override { m_log.push_back(std::string("w:") + str); }
    void sendRaw(const vmime::byte_t* buffer, const size_t count) override
    {
        m_log.push_back("w:" + std::string(reinterpret_cast<const char*>(buffer), count));
    }
    size_t sendRawNonBlocking(const vmime::byte_t* buffer, const size_t count) override
    {
        m_log.push_back("nb:" + std::string(reinterpret_cast<const char*>(buffer), count));
        return count;
    }
    size_t getBlockSize() const override { return 16384; }
    unsigned int getStatus() const override { return 0; }
    const vmime::string getPeerName() const override { return "localhost"; }
    const vmime::string getPeerAddress() const override { return "127.0.0.1"; }
    std::shared_ptr<vmime::net::timeoutHandler> getTimeoutHandler() override { return nullptr; }
    void setTracer(std::shared_ptr<vmime::net::tracer>) override {}
    std::shared_ptr<vmime::net::tracer> getTracer() override { return nullptr; }

private:
    std::vector<std::string>& m_log;
};

class WireLogFactory final : public vmime::net::socketFactory {
public:
    explicit WireLogFactory(std::vector<std::string>& log) : m_log(log) {}
    std::shared_ptr<vmime::net::socket> create() override { return std::make_shared<WireLog>(m_log); }
    std::shared_ptr<vmime::net::socket> create(std::shared_ptr<vmime::net::timeoutHandler>) override
    {
        return create();
    }

private:
    std::vector<std::string>& m_log;
};

using Steps = std::function<void(vmime::net::socket&)>;

TEST(HeldWritesSocket, BytesGoInOrderBeforeTheClientWaitsOrLeaves)
{
    const std::string big(70 * 1024, 'x');
    const struct {
        const char* name;
        Steps steps;
        std::vector<std::string> wire;
    } cases[] = {
        {"a message and its end-of-data line go in one write",
         [](vmime::net::socket& s) {
             vmime::string reply;
             s.send("DATA\r\n");
             s.receive(reply);
             const std::string message = "Subject: x\r\n\r\nbody";
             s.sendRaw(reinterpret_cast<const vmime::byte_t*>(message.data()), message.size());
             s.send("\r\n.\r\n");
             s.receive(reply);
         },
         {"w:DATA\r\n", "r", "w:Subject: x\r\n\r\nbody\r\n.\r\n", "r"}},
        {"a wait for the reply sends first",
         [](vmime::net::socket& s) {
             s.send(vmime::string("RSET\r\n"));
             s.waitForRead(1000);
         },
         {"w:RSET\r\n", "r"}},
        {"QUIT goes before the disconnect",
         [](vmime::net::socket& s) {
             s.send("QUIT\r\n");
             s.disconnect();
         },
         {"w:QUIT\r\n", "x"}},
        {"a TLS layer's non-blocking write comes after what was held",
         [](vmime::net::socket& s) {
             s.send("STARTTLS\r\n");
             s.sendRawNonBlocking(reinterpret_cast<const vmime::byte_t*>("hello"), 5);
         },
         {"w:STARTTLS\r\n", "nb:hello"}},
        {"64 KiB held go without a read", [&big](vmime::net::socket& s) { s.send(big); }, {"w:" + big}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> wire;
        const auto socket = heldWritesSocketFactory(std::make_shared<WireLogFactory>(wire))->create();
        c.steps(*socket);
        EXPECT_EQ(wire, c.wire) << c.name;
    }
}

// A step set while the mail goes (the hand-over mark made durable) runs once, after the end of
// the mail reached the wire and before the client waits for the server's answer.
TEST(HeldWritesSocket, AStepSetBeforeTheEndRunsOnceAfterItWentAndBeforeTheWait)
{
    std::vector<std::string> wire;
    const auto beforeRead = std::make_shared<std::function<void()>>();
    const auto socket = heldWritesSocketFactory(std::make_shared<WireLogFactory>(wire), beforeRead)->create();
    vmime::string reply;
    socket->send("DATA\r\n");
    socket->receive(reply);
    socket->send("body");
    *beforeRead = [&wire] { wire.push_back("step"); };
    socket->send("\r\n.\r\n");
    socket->receive(reply);
    socket->send("QUIT\r\n");
    socket->waitForRead(1000);
    const std::vector<std::string> expected{"w:DATA\r\n", "r", "w:body\r\n.\r\n", "step", "r", "w:QUIT\r\n", "r"};
    EXPECT_EQ(wire, expected);
}

// A listening socket on loopback, closed with it; with `full` its queue of connections is
// filled, so a further connection is never answered (as a dead address is not).
class LoopbackListener {
public:
    explicit LoopbackListener(bool full)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) != 0
            || ::listen(m_fd, full ? 0 : 8) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length) != 0)
            return;
        m_ready = !full || fill();
    }
    ~LoopbackListener()
    {
        for (const int fd : m_fillers)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    [[nodiscard]] bool ready() const { return m_ready; }
    int port() const { return ntohs(m_address.sin_port); }
    HostAddress address() const
    {
        HostAddress to;
        std::memcpy(&to.address, &m_address, sizeof m_address);
        to.length = sizeof m_address;
        return to;
    }

private:
    // Connects until one connection waits in the queue and the next is left unanswered.
    [[nodiscard]] bool fill()
    {
        for (int n = 0; n < 2; ++n) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            m_fillers.push_back(fd);
            if (fd < 0
                || (::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) != 0
                    && errno != EINPROGRESS))
                return false;
            pollfd connected{fd, POLLOUT, 0};
            const bool answered = ::poll(&connected, 1, 1000) > 0;
            if (answered != (n == 0))
                return false;  // the first is taken into the queue, the second never answered
        }
        return true;
    }

    int m_fd = -1;
    sockaddr_in m_address{};
    std::vector<int> m_fillers;
    bool m_ready = false;
};

// A host whose first address never answers (a dead IPv6 record) is reached at its next one
// within the limit: each address has its share of the wait, not the whole of it.
TEST(PlainSocket, TriesEachAddressOfTheHostWithinTheLimit)
{
    LoopbackListener dead(true);
    LoopbackListener alive(false);
    ASSERT_TRUE(dead.ready());
    ASSERT_TRUE(alive.ready());
    const HostResolver resolve = [&](const std::string&, vmime::port_t) -> Outcome<std::vector<HostAddress>> {
        return std::vector<HostAddress>{dead.address(), alive.address()};
    };
    const auto limit = std::make_shared<LimitTimeout>(std::make_shared<int>(4));
    const auto socket = plainSocketFactory(resolve)->create(limit);
    try {
        socket->connect("mail.council.example", 25);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    EXPECT_TRUE(socket->isConnected());
    EXPECT_EQ(localAddressOf(*socket), "127.0.0.1");
    EXPECT_EQ(socket->getPeerName(), "mail.council.example");  // the name a certificate must give
}

}  // namespace
}  // namespace tavro::platform
