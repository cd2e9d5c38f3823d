#include "platform/mailreaderprotocol.h"

#include <QDataStream>
#include <QTimeZone>

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavro::platform {

namespace {

// The last word: a reader of one mail, or one that serves headers.
constexpr const char* kReadsOne = "one";
constexpr const char* kServes = "serves";

}  // namespace

QStringList readerWords(const ReaderArguments& args)
{
    return {QString::number(args.parent),
            QString::number(args.limits.memoryBytes),
            QString::number(args.limits.stackBytes),
            QString::number(args.limits.bounds.depth),
            QString::number(args.limits.bounds.parts),
            args.name,
            QLatin1String(args.serves ? kServes : kReadsOne)};
}

std::optional<ReaderArguments> readerArguments(int argc, char** argv)
{
    if (argc != 8)
        return std::nullopt;
    bool ok[5] = {};
    ReaderArguments args;
    args.parent = pid_t(QByteArray(argv[1]).toLongLong(&ok[0]));
    args.limits.memoryBytes = QByteArray(argv[2]).toLongLong(&ok[1]);
    args.limits.stackBytes = QByteArray(argv[3]).toLongLong(&ok[2]);
    args.limits.bounds = {QByteArray(argv[4]).toLongLong(&ok[3]), QByteArray(argv[5]).toLongLong(&ok[4])};
    args.name = QString::fromLocal8Bit(argv[6]);
    args.serves = qstrcmp(argv[7], kServes) == 0;
    if (!args.serves && qstrcmp(argv[7], kReadsOne) != 0)
        return std::nullopt;
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return std::nullopt;
    return args;
}

QDateTime dateOf(const std::optional<DateFields>& d)
{
    if (!d)
        return {};
    const QDateTime date(QDate(d->year, d->month, d->day), QTime(d->hour, d->minute, d->second),
                         QTimeZone(d->zone * 60));
    return date.isValid() ? date : QDateTime();
}

QByteArray packedReply(const ReaderFound& found)
{
    QByteArray reply;
    QDataStream out(&reply, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << bool(found.failure);
    if (found.failure) {
        out << qint32(found.failure->kind) << found.failure->text;
        return reply;
    }
    const MimeMessage& m = found.message;
    const auto recipients = [&out](const QList<MailRecipient>& list) {
        out << qint32(list.size());
        for (const MailRecipient& r : list)
            out << r.name << r.address;
    };
    out << found.damage << m.subject << m.text << m.from.name << m.from.address;
    recipients(m.to);
    recipients(m.cc);
    const DateFields date = found.date.value_or(DateFields());
    out << bool(found.date) << date.year << date.month << date.day << date.hour << date.minute << date.second
        << date.zone;
    out << m.key << m.envelope.from;
    for (const QStringList* field : {&m.envelope.to, &m.envelope.cc, &m.envelope.bcc}) {
        out << qint32(field->size());
        for (const QString& address : *field)
            out << address;
    }
    out << qint32(m.attachments.size());
    for (const MimeAttachment& a : m.attachments)
        out << a.longName << a.shortName << a.size << a.place.offset << a.place.length << a.place.encoding;
    return reply;
}

namespace {

// An answer of the reader that does not fit the mail it was given: the mail's fault, as a reader
// that crashed is (only a reader the mail took over writes one).
Failure unfitAnswer(const QString& why)
{
    return Failure::of(Fault::Damaged, QStringLiteral("its reader's answer does not fit the mail: %1").arg(why));
}

// The failures a reader answers: what it found of the mail (over the bounds, damaged) or of the
// machine (its mail could not be read, its sandbox could not be set up).
[[nodiscard]] bool readerFailureKind(qint32 kind)
{
    return kind == qint32(Fault::OverLimit) || kind == qint32(Fault::Damaged) || kind == qint32(Fault::File)
           || kind == qint32(Fault::Failed);
}

// Reads a list of an answer: its count, from 0 to `most` (never taken as a size to make room for),
// then each of its items.
template <typename T> [[nodiscard]] bool readList(QDataStream& in, QList<T>& list, qint64 most)
{
    qint32 n = 0;
    in >> n;
    if (n < 0 || n > most)
        return false;
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        T item;
        if constexpr (std::is_same_v<T, MailRecipient>)
            in >> item.name >> item.address;
        else
            in >> item;
        list << item;
    }
    return true;
}

// An honest reader's attachments are leaves of the mail: their places never overlap, so their
// bytes and their decoded sizes add up to no more than the mail. A reader a mail took over could
// name one place many times and have the mail written out as often.
Outcome<void> overlappingAnswers(const QList<MimeAttachment>& list, qint64 mailSize)
{
    std::vector<std::pair<qint64, qsizetype>> starts;
    qint64 total = 0;
    for (qsizetype i = 0; i < list.size(); ++i) {
        total += list[i].size;
        if (total > mailSize)
            return unfitAnswer(QStringLiteral("its attachments add up to %1 bytes or more, more than the mail's %2 "
                                              "bytes")
                                   .arg(total)
                                   .arg(mailSize));
        if (list[i].place.offset >= 0 && list[i].place.length > 0)
            starts.emplace_back(list[i].place.offset, i);
    }
    std::sort(starts.begin(), starts.end());
    for (size_t k = 1; k < starts.size(); ++k) {
        const MimeContentPlace& before = list[starts[k - 1].second].place;
        if (starts[k].first < before.offset + before.length)
            return unfitAnswer(QStringLiteral("attachments %1 and %2 lie in the same bytes of the mail")
                                   .arg(std::min(starts[k - 1].second, starts[k].second) + 1)
                                   .arg(std::max(starts[k - 1].second, starts[k].second) + 1));
    }
    return {};
}

// Reads the attachments of an answer, each checked against the mail of `mailSize` bytes: a place
// inside it (or none), a decoded size no larger than its place's bytes (no transfer encoding makes
// its content longer), at most `most` of them. Its failure says which does not fit.
Outcome<void> readAttachmentAnswers(QDataStream& in, QList<MimeAttachment>& list, qint64 mailSize, qint64 most)
{
    qint32 n = 0;
    in >> n;
    if (n < 0 || n > most)
        return unfitAnswer(QStringLiteral("%1 attachments, more than the %2 parts a mail may hold").arg(n).arg(most));
    for (qint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        MimeAttachment a;
        in >> a.longName >> a.shortName >> a.size >> a.place.offset >> a.place.length >> a.place.encoding;
        const MimeContentPlace& p = a.place;
        const bool placed = p.offset >= 0;
        if ((placed && (p.length < 0 || p.offset > mailSize || p.length > mailSize - p.offset))
            || (!placed && (p.offset != -1 || p.length != 0)))
            return unfitAnswer(QStringLiteral("attachment %1 lies at %2 bytes from %3, outside the mail's %4 bytes")
                                   .arg(i + 1)
                                   .arg(p.length)
                                   .arg(p.offset)
                                   .arg(mailSize));
        if (a.size < 0 || (placed && a.size > p.length))
            return unfitAnswer(QStringLiteral("attachment %1 is said to be %2 bytes from %3 bytes")
                                   .arg(i + 1)
                                   .arg(a.size)
                                   .arg(p.length));
        list << a;
    }
    return overlappingAnswers(list, mailSize);
}

}  // namespace

Outcome<ReaderFound> unpackedReply(const QByteArray& reply, qint64 mailSize, const MailReadLimits& limits)
{
    ReaderFound found;
    QDataStream in(reply);
    in.setVersion(QDataStream::Qt_6_0);
    bool failed = false;
    in >> failed;
    if (failed) {
        qint32 kind = 0;
        QString text;
        in >> kind >> text;
        if (!readerFailureKind(kind))
            return unfitAnswer(QStringLiteral("a failure of a kind no reader answers (%1): %2").arg(kind).arg(text));
        found.failure = Failure::of(Fault(kind), text);
    } else {
        MimeMessage& m = found.message;
        in >> found.damage >> m.subject >> m.text >> m.from.name >> m.from.address;
        // Each address takes a byte of the mail at least.
        const auto tooMany = [mailSize] {
            return unfitAnswer(QStringLiteral("more addresses than the mail's %1 bytes hold").arg(mailSize));
        };
        if (!readList(in, m.to, mailSize) || !readList(in, m.cc, mailSize))
            return tooMany();
        bool dated = false;
        DateFields date;
        in >> dated >> date.year >> date.month >> date.day >> date.hour >> date.minute >> date.second >> date.zone;
        if (dated)
            found.date = date;
        m.date = dateOf(found.date);
        in >> m.key >> m.envelope.from;
        for (QStringList* field : {&m.envelope.to, &m.envelope.cc, &m.envelope.bcc})
            if (!readList(in, *field, mailSize))
                return tooMany();
        if (auto attachments = readAttachmentAnswers(in, m.attachments, mailSize, limits.bounds.parts); !attachments)
            return attachments.failure();
        if (m.text.size() > kMimeTextBytes)
            return unfitAnswer(QStringLiteral("a text longer than the %1 bytes read of it").arg(kMimeTextBytes));
    }
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return unfitAnswer(QStringLiteral("it came back cut, or with more than it holds"));
    return found;
}

}  // namespace tavro::platform
