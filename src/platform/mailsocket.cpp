#include "platform/mailsocket.h"

#include <string>
#include <utility>

namespace tavro::platform {

namespace {

constexpr size_t kHeldLimit = 64 * 1024;

class HeldWritesSocket final : public vmime::net::socket {
public:
    HeldWritesSocket(std::shared_ptr<vmime::net::socket> inner, BeforeRead beforeRead)
        : m_inner(std::move(inner)), m_beforeRead(std::move(beforeRead))
    {
    }

    void connect(const vmime::string& address, const vmime::port_t port) override
    {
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
    bool isConnected() const override { return m_inner->isConnected(); }

    bool waitForRead(const int msecs) override
    {
        flushForReading();
        return m_inner->waitForRead(msecs);
    }
    bool waitForWrite(const int msecs) override
    {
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

private:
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
    void flushForReading()
    {
        flush();
        if (m_beforeRead && *m_beforeRead) {
            const std::function<void()> step = std::exchange(*m_beforeRead, {});  // once
            step();
        }
    }

    std::shared_ptr<vmime::net::socket> m_inner;
    BeforeRead m_beforeRead;
    std::string m_held;
};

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

}  // namespace

std::shared_ptr<vmime::net::socketFactory> heldWritesSocketFactory(std::shared_ptr<vmime::net::socketFactory> inner,
                                                                   BeforeRead beforeRead)
{
    return std::make_shared<HeldWritesFactory>(std::move(inner), std::move(beforeRead));
}

}  // namespace tavro::platform
