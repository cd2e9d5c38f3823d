#pragma once
// VMime's streams over our own devices and sinks, for the platform's MIME code and the reader's
// parser alone: no header another library includes shows a VMime type (scripts/file-calls.py refuses
// a VMime header read by any other library's object).

#include "platform/mimemessage.h"
#include "platform/outcome.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vmime/utility/inputStream.hpp>
#include <vmime/utility/outputStream.hpp>
#include <vmime/utility/seekableInputStream.hpp>

namespace tavro::platform {

inline QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Hands the decoded data to a sink in pieces of up to a quarter mebibyte (the decoder writes a
// few bytes at a time) and counts it; after the sink's first failure the rest is dropped and the
// failure kept. finish() hands over what is left.
class SinkStream : public vmime::utility::outputStream {
public:
    explicit SinkStream(const MimeDataSink* sink) : m_sink(sink) {}
    void flush() override {}
    qint64 written() const { return m_written; }
    const std::optional<Failure>& failure() const { return m_failure; }

    void finish() { pass(); }

protected:
    void writeImpl(const vmime::byte_t* const data, const size_t count) override
    {
        if (m_failure || count == 0)
            return;
        m_written += qint64(count);
        if (!m_sink)
            return;
        m_pending.append(reinterpret_cast<const char*>(data), qsizetype(count));
        if (m_pending.size() >= kPiece)
            pass();
    }

private:
    static constexpr qsizetype kPiece = qsizetype(1) << 18;

    void pass()
    {
        if (m_failure || !m_sink || m_pending.isEmpty())
            return;
        if (auto taken = (*m_sink)(m_pending.constData(), m_pending.size()); !taken)
            m_failure = taken.failure();
        m_pending.clear();
    }

    const MimeDataSink* m_sink;
    QByteArray m_pending;
    qint64 m_written = 0;
    std::optional<Failure> m_failure;
};

// A mail's file as the parser's stream: opened by durable::openRegular (a mail store may be shared,
// and a link or FIFO at a mail's name is never read), or the reader's descriptor of its mail, read
// through a window of its own. The parser seeks back and peeks a few bytes at every place its
// boundary's text stands (a boundary of one letter stands in most lines of a long part): a seek
// within the window costs no system call. A read that fails is kept: the caller tells it from the
// file's end.
class RegularFileInput : public vmime::utility::seekableInputStream {
public:
    RegularFileInput(QString name, std::unique_ptr<QIODevice> file)
        : m_name(std::move(name)), m_file(std::move(file)), m_size(m_file->size())
    {
    }
    [[nodiscard]] bool eof() const override { return m_pos >= m_size || m_failed; }
    void reset() override { m_pos = 0; }
    size_t read(vmime::byte_t* const data, const size_t count) override
    {
        size_t done = 0;
        while (done < count && m_pos < m_size && !m_failed) {
            if (m_pos < m_windowAt || m_pos >= m_windowAt + m_window.size())
                fill();
            const qint64 from = m_pos - m_windowAt;
            const qint64 n = std::min<qint64>(qint64(count - done), m_window.size() - from);
            if (n <= 0)
                break;
            std::memcpy(data + done, m_window.constData() + from, size_t(n));
            done += size_t(n);
            m_pos += n;
        }
        return done;
    }
    size_t skip(const size_t count) override
    {
        const qint64 from = m_pos;
        m_pos = std::min(m_pos + qint64(count), m_size);
        return size_t(m_pos - from);
    }
    size_t getPosition() const override { return size_t(m_pos); }
    void seek(const size_t pos) override { m_pos = std::min(qint64(pos), m_size); }
    // Why the file could not be read; nothing when every read went well.
    std::optional<Failure> failure() const
    {
        if (!m_failed)
            return std::nullopt;
        return Failure::of(Fault::File,
                           QStringLiteral("The message %1 can't be read: %2").arg(m_name, m_file->errorString()));
    }

private:
    static constexpr qint64 kWindow = qint64(1) << 16;

    void fill()
    {
        m_windowAt = m_pos;
        m_window.resize(qsizetype(std::min(kWindow, m_size - m_pos)));
        const qint64 got = m_file->seek(m_pos) ? m_file->read(m_window.data(), m_window.size()) : -1;
        if (got <= 0) {
            m_failed = true;  // the file is shorter than it was, or can't be read
            m_window.clear();
            return;
        }
        m_window.resize(qsizetype(got));
    }

    QString m_name;
    std::unique_ptr<QIODevice> m_file;
    qint64 m_size = 0;
    qint64 m_pos = 0;
    QByteArray m_window;
    qint64 m_windowAt = 0;
    bool m_failed = false;
};

}  // namespace tavro::platform
