#include "mailreader/mimeparse.h"

#include "mailreader/mimeshape.h"
#include "platform/mailreaderclient.h"
#include "platform/notifier.h"
#include "platform/vmimestreams.h"

#include <QBuffer>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>
#include <vmime/contentDispositionField.hpp>
#include <vmime/contentTypeField.hpp>
#include <vmime/utility/seekableInputStreamRegionAdapter.hpp>
#include <vmime/vmime.hpp>

namespace tavro::mailreader {

using platform::countMimeParse;
using platform::DateFields;
using platform::dateOf;
using platform::fromUtf8;
using platform::kMailKeyHeader;
using platform::kMimeTextBytes;
using platform::logLine;
using platform::MailRecipient;
using platform::MimeAttachment;
using platform::MimeBounds;
using platform::mimeBounds;
using platform::MimeDataSink;
using platform::MimeMessage;
using platform::ReaderFound;
using platform::RegularFileInput;
using platform::SinkStream;

namespace {

QString textOf(const vmime::text& t) { return fromUtf8(t.getConvertedText(vmime::charsets::UTF_8)); }
QString wordOf(const vmime::word& w) { return fromUtf8(w.getConvertedText(vmime::charsets::UTF_8)); }

MailRecipient recipientOf(const vmime::mailbox& mb)
{
    return {textOf(mb.getName()), fromUtf8(mb.getEmail().toString())};
}

QList<MailRecipient> recipientsOf(const std::shared_ptr<const vmime::addressList>& list)
{
    QList<MailRecipient> out;
    if (!list)
        return out;
    const auto mailboxes = list->toMailboxList();
    for (size_t i = 0; i < mailboxes->getMailboxCount(); ++i)
        out << recipientOf(*mailboxes->getMailboxAt(i));
    return out;
}

QByteArray extract(const std::shared_ptr<const vmime::contentHandler>& data)
{
    std::ostringstream out;
    vmime::utility::outputStreamAdapter os(out);
    data->extract(os);
    const std::string s = out.str();
    return QByteArray(s.data(), static_cast<qsizetype>(s.size()));
}

// A file stream whose reads give at most a mebibyte at once. The parser reads a part's header by
// asking for the whole part in one read; given a piece it parses the header from that piece and
// never holds the part (a header over a mebibyte is cut there). Every other reader reads on until
// the end it wants.
class PieceReads : public vmime::utility::seekableInputStream {
public:
    explicit PieceReads(std::shared_ptr<vmime::utility::seekableInputStream> inner) : m_inner(std::move(inner)) {}
    [[nodiscard]] bool eof() const override { return m_inner->eof(); }
    void reset() override { m_inner->reset(); }
    size_t read(vmime::byte_t* const data, const size_t count) override
    {
        return m_inner->read(data, std::min(count, kPiece));
    }
    size_t skip(const size_t count) override { return m_inner->skip(count); }
    size_t getPosition() const override { return m_inner->getPosition(); }
    void seek(const size_t pos) override { m_inner->seek(pos); }

private:
    static constexpr size_t kPiece = size_t(1) << 20;
    std::shared_ptr<vmime::utility::seekableInputStream> m_inner;
};

// How deep the parsed message's multiparts nest and how many parts it holds, counted without
// recursion.
MimeBounds parsedCounts(const std::shared_ptr<const vmime::bodyPart>& root)
{
    MimeBounds counted;
    std::vector<std::pair<std::shared_ptr<const vmime::bodyPart>, qint64>> left{{root, 0}};
    while (!left.empty()) {
        const auto [part, depth] = left.back();
        left.pop_back();
        const auto body = part->getBody();
        const qint64 inside = body->getPartCount() > 0 ? depth + 1 : depth;
        counted.depth = std::max(counted.depth, inside);
        counted.parts += qint64(body->getPartCount());
        for (size_t i = 0; i < body->getPartCount(); ++i)
            left.emplace_back(body->getPartAt(i), inside);
    }
    return counted;
}

// The transfer encodings RFC 2045 defines: the only ones a mail's content is ever decoded from.
[[nodiscard]] bool standardEncoding(const QByteArray& name)
{
    static const char* const kStandard[] = {"7bit", "8bit", "binary", "quoted-printable", "base64"};
    return std::any_of(std::begin(kStandard), std::end(kStandard),
                       [&](const char* known) { return name.trimmed().compare(known, Qt::CaseInsensitive) == 0; });
}

QByteArray encodingName(const vmime::encoding& encoding)
{
    const std::string& name = encoding.getName();
    return QByteArray(name.data(), qsizetype(name.size()));
}

// What makes a part's content its raw bytes: `length` bytes from `offset` of the parsed message.
using RawContent = std::function<std::shared_ptr<vmime::contentHandler>(size_t offset, size_t length)>;

// A part whose content is in a transfer encoding RFC 2045 does not define (x-uuencode, or a name
// no one knows) is opaque data (RFC 2045, 6.4): its content becomes its bytes as they stand, with
// no encoding, before anything reads it, so nothing (the text's reader, the attachments', the
// parser's own look into an HTML part) hands them to a decoder.
void keepOpaqueParts(const std::shared_ptr<vmime::bodyPart>& root, const RawContent& raw)
{
    std::vector<std::shared_ptr<vmime::bodyPart>> left{root};
    while (!left.empty()) {
        const std::shared_ptr<vmime::body> body = left.back()->getBody();
        left.pop_back();
        const auto contents = body->getContents();
        if (!standardEncoding(encodingName(contents->getEncoding())))
            body->setContents(raw(body->getParsedOffset(), contents->getLength()));
        for (size_t i = 0; i < body->getPartCount(); ++i)
            left.push_back(body->getPartAt(i));
    }
}

// The message of a file, parsed from the file: each part's content stays a region of the file
// (the stream is seekable and its length known), read only when it is decoded. The shape walk
// comes first (mimeshape.h): a mail it finds over the bounds is never parsed; one it can't follow
// is, and what the parser built is counted against the bounds.
Outcome<std::shared_ptr<vmime::message>> parseMail(const QString& name, std::unique_ptr<QIODevice> file,
                                                   const MimeBounds& bounds)
{
    if (auto shaped = checkMimeShape(*file, bounds); !shaped && shaped.kind() != Fault::Damaged)
        return shaped.failure();
    const qint64 size = file->size();
    if (!file->seek(0))
        return Failure::of(Fault::File, QStringLiteral("The message %1 can't be read").arg(name));
    auto input = std::make_shared<RegularFileInput>(name, std::move(file));
    auto msg = std::make_shared<vmime::message>();
    if (size > 0)
        msg->parse(std::make_shared<PieceReads>(input), static_cast<size_t>(size));
    if (const std::optional<Failure> failed = input->failure())
        return *failed;
    if (auto counted = checkMimeCounts(parsedCounts(msg), bounds); !counted)
        return counted.failure();
    keepOpaqueParts(msg, [&input](size_t offset, size_t length) {
        return std::make_shared<vmime::streamContentHandler>(
            std::make_shared<vmime::utility::seekableInputStreamRegionAdapter>(input, offset, length), length);
    });
    return msg;
}

// An address as a mail server is told it: as text, so a local part that is not ASCII reads as
// itself, not as an encoded word.
QString envelopeAddressOf(const vmime::mailbox& box) { return textOf(box.getEmail().toText()); }

QStringList envelopeAddressesOf(const std::shared_ptr<const vmime::addressList>& list)
{
    QStringList out;
    const auto mailboxes = list->toMailboxList();
    for (size_t i = 0; i < mailboxes->getMailboxCount(); ++i)
        out << envelopeAddressOf(*mailboxes->getMailboxAt(i));
    return out;
}

void readHeader(const vmime::message& msg, MimeMessage& out)
{
    const auto header = msg.getHeader();
    if (auto f = header->findField(vmime::fields::SUBJECT))
        out.subject = textOf(*f->getValue<vmime::text>());
    if (auto f = header->findField(vmime::fields::FROM)) {
        out.from = recipientOf(*f->getValue<vmime::mailbox>());
        out.envelope.from = envelopeAddressOf(*f->getValue<vmime::mailbox>());
    }
    if (auto f = header->findField(vmime::fields::TO)) {
        out.to = recipientsOf(f->getValue<vmime::addressList>());
        out.envelope.to = envelopeAddressesOf(f->getValue<vmime::addressList>());
    }
    if (auto f = header->findField(vmime::fields::CC)) {
        out.cc = recipientsOf(f->getValue<vmime::addressList>());
        out.envelope.cc = envelopeAddressesOf(f->getValue<vmime::addressList>());
    }
    if (auto f = header->findField(vmime::fields::BCC))
        out.envelope.bcc = envelopeAddressesOf(f->getValue<vmime::addressList>());
    if (auto f = header->findField(kMailKeyHeader))
        out.key = fromUtf8(f->getValue()->generate()).trimmed();
}

std::optional<DateFields> dateFieldsOf(const vmime::message& msg)
{
    const auto f = msg.getHeader()->findField(vmime::fields::DATE);
    if (!f)
        return std::nullopt;
    const auto d = f->getValue<vmime::datetime>();
    return DateFields{d->getYear(),   d->getMonth(),  d->getDay(), d->getHour(),
                      d->getMinute(), d->getSecond(), d->getZone()};
}

// The text part's first kMimeTextBytes, decoded and converted: a longer text is never held whole.
void readText(const std::shared_ptr<vmime::message>& msg, MimeMessage& out)
{
    const vmime::messageParser parser(msg);
    std::shared_ptr<const vmime::textPart> textPart;
    for (const auto& part : parser.getTextPartList()) {
        if (part->getType().getSubType() == vmime::mediaTypes::TEXT_PLAIN) {
            textPart = part;
            break;
        }
        if (!textPart)
            textPart = part;
    }
    if (!textPart)
        return;
    std::string bytes;
    const MimeDataSink keep = [&bytes](const char* data, qint64 size) -> Outcome<void> {
        bytes.append(data, size_t(std::min<qint64>(size, kMimeTextBytes - qint64(bytes.size()))));
        if (qint64(bytes.size()) >= kMimeTextBytes)
            return Failure::of(Fault::OverLimit, QStringLiteral("the rest of the text is not read"));
        return {};
    };
    SinkStream text(&keep);
    textPart->getText()->extract(text);
    text.finish();
    std::string converted;
    try {
        vmime::charset::convert(bytes, converted, textPart->getCharset(), vmime::charsets::UTF_8);
    } catch (const vmime::exception&) {
        converted = bytes;  // a charset the converter does not know, or a text cut inside a character
    }
    out.text = fromUtf8(converted);
}

// The name a part's sender gave its file: Content-Disposition's filename, else the Content-Type's
// name (RFC 2183, 2.3 with RFC 2045), with RFC 2231 continuations and encoded words decoded.
void readAttachmentNames(const vmime::header& partHeader, MimeAttachment& a)
{
    if (auto ct = partHeader.findField<vmime::contentTypeField>(vmime::fields::CONTENT_TYPE))
        if (auto p = ct->findParameter("name"))
            a.shortName = wordOf(p->getValue());
    if (auto cd = partHeader.findField<vmime::contentDispositionField>(vmime::fields::CONTENT_DISPOSITION);
        cd && cd->hasFilename())
        a.longName = wordOf(cd->getFilename());
    if (a.longName.isEmpty())
        a.longName = a.shortName;
}

// The attachments' names, where each one's content lies in the message, and each one's data
// decoded whole (withData) or only counted.
void readAttachments(const std::shared_ptr<vmime::message>& msg, MimeMessage& out, bool withData)
{
    for (const auto& att : vmime::attachmentHelper::findAttachmentsInMessage(msg)) {
        MimeAttachment a;
        if (const auto partHeader = att->getHeader())
            readAttachmentNames(*partHeader, a);
        if (const auto part = vmime::dynamicCast<const vmime::bodyPart>(att->getPart())) {
            const auto body = part->getBody();
            const std::string encoding = body->getContents()->getEncoding().getName();
            a.place = {qint64(body->getParsedOffset()), qint64(body->getContents()->getLength()),
                       QByteArray(encoding.data(), qsizetype(encoding.size()))};
        }
        if (withData) {
            a.data = extract(att->getData());
            a.size = a.data.size();
        } else {
            SinkStream counter(nullptr);
            att->getData()->extract(counter);
            a.size = counter.written();
        }
        out.attachments << a;
    }
}

}  // namespace

ReaderFound readMailQuietly(const QString& name, std::unique_ptr<QIODevice> file, const MimeBounds& bounds)
{
    ReaderFound found;
    try {
        const Outcome<std::shared_ptr<vmime::message>> msg = parseMail(name, std::move(file), bounds);
        if (!msg) {
            found.failure = msg.failure();
            return found;
        }
        found.date = dateFieldsOf(**msg);
        readHeader(**msg, found.message);
        readAttachments(*msg, found.message, false);
        readText(*msg, found.message);
    } catch (const vmime::exception& e) {
        found.damage = QString::fromUtf8(e.what());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        found.failure =
            Failure::of(Fault::Damaged, QStringLiteral("The mail can't be read: %1").arg(QString::fromUtf8(e.what())));
    }
    return found;
}

MimeMessage parseMimeMessage(const QByteArray& raw)
{
    MimeMessage out;
    QBuffer source;
    source.setData(raw);
    if (!source.open(QBuffer::ReadOnly))  // a buffer in memory, no file
        return out;
    // Given to the parser here, in this process, only when the walk could follow it whole.
    if (auto shaped = checkMimeShape(source, mimeBounds()); !shaped) {
        logLine(QStringLiteral("A mail message could not be read: %1").arg(shaped.error()), true);
        return out;
    }
    try {
        auto msg = std::make_shared<vmime::message>();
        platform::countMimeParse();
        const std::string text(raw.constData(), static_cast<size_t>(raw.size()));
        msg->parse(text);
        keepOpaqueParts(msg, [&text](size_t offset, size_t length) {
            return std::make_shared<vmime::stringContentHandler>(text, offset, offset + length);
        });
        out.date = dateOf(dateFieldsOf(*msg));
        readHeader(*msg, out);
        readText(msg, out);
        readAttachments(msg, out, true);
    } catch (const vmime::exception& e) {
        logLine(QStringLiteral("A mail message could not be read whole: %1").arg(QString::fromUtf8(e.what())), true);
    } catch (const std::exception& e) {
        logLine(QStringLiteral("A mail message could not be read: %1").arg(QString::fromUtf8(e.what())), true);
    }
    return out;
}

}  // namespace tavro::mailreader
