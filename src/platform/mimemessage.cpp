/*
 * Works on mail headers as plain bytes, without the MIME parser, and reduces typed addresses to
 * the bare form a mail server is told. A header read up to its blank line is split into whole
 * fields, and filtering and value lookup both go through that one split and one name match. The
 * put-off list builds on the lookup and on the address check, while the subject is scanned
 * separately from a bounded first read. Nothing is kept between calls.
 */
#include "platform/mimemessage.h"

#include "platform/durablefile.h"

#include <QByteArrayView>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace tavro::platform {

quint32 mailErrorNumber(MailErrorKind kind)
{
    switch (kind) {
    case MailErrorKind::None:
        return 0;
    case MailErrorKind::NotFound:
        return 0x8004010F;
    case MailErrorKind::LogonFailed:
        return 0x80040111;
    case MailErrorKind::UserCancel:
        return 0x80040113;
    // Both kinds give the same number, so it can't be turned back into the kind.
    case MailErrorKind::Busy:
    case MailErrorKind::Failed:
        return 0x80004005;
    }
    return 0x80004005;
}

QString wireAddress(const QString& address)
{
    // "SMTP:" is taken off only as the address's leading type prefix: one inside the text, or a
    // quote on one side only, is what a template made of it, and such text is no address.
    const auto withoutPrefix = [](QString text) {
        text = text.trimmed();
        if (text.startsWith(QLatin1String("SMTP:"), Qt::CaseInsensitive))
            text = text.mid(5).trimmed();
        return text;
    };
    QString a = withoutPrefix(address);
    const qsizetype lt = a.indexOf(QLatin1Char('<'));
    const qsizetype gt = a.indexOf(QLatin1Char('>'), lt + 1);
    if (lt >= 0 && gt > lt)
        a = withoutPrefix(a.mid(lt + 1, gt - lt - 1));
    // Single quotes come off before double ones, each once: '"a@b"' ends as a@b, while "'a@b'"
    // keeps its single quotes and fails the pattern below.
    for (const QChar quote : {QLatin1Char('\''), QLatin1Char('"')})
        if (a.size() >= 2 && a.front() == quote && a.back() == quote)
            a = withoutPrefix(a.mid(1, a.size() - 2));
    // A control character (NUL, ESC, DEL, a C1 one) would reach the server's command line as it is.
    if (std::any_of(a.cbegin(), a.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        return {};
    // Exactly one '@' with text on both sides; a list of addresses or a leftover display name
    // fails. No dot is asked of the domain, so ann@localhost passes.
    static const QRegularExpression plain(
        QStringLiteral("^[^\\s@<>\"',;:()\\[\\]\\\\]+@[^\\s@<>\"',;:()\\[\\]\\\\]+$"));
    if (!plain.match(a).hasMatch())
        return {};
    return a;
}

QByteArray readMimeHead(QFile& file)
{
    QByteArray head;
    while (!file.atEnd() && head.size() < kMimeHeadBytes) {
        const QByteArray line = file.readLine(kMimeHeadBytes - head.size());
        // An empty result means the read gave nothing; stopping there keeps a failing file from
        // looping without end. The blank line itself is consumed but not returned.
        if (line.isEmpty() || line == "\r\n" || line == "\n")
            break;
        head += line;
    }
    return head;
}

QByteArray readMimeHead(const QString& path)
{
    QFile file(path);
    // A file that can't be opened gives the same empty result as one without header lines.
    if (!durable::openRegular(file))
        return {};
    return readMimeHead(file);
}

namespace {

// A header's lines, each field with its folded lines (those that start with a blank) as one.
QList<QByteArray> headerFields(const QByteArray& head)
{
    QList<QByteArray> fields;
    qsizetype from = 0;
    while (from < head.size()) {
        qsizetype end = head.indexOf('\n', from);
        end = end < 0 ? head.size() : end + 1;
        const QByteArray line = head.mid(from, end - from);
        // Line ends stay in the fields, so joined together they give the header back byte for
        // byte. A folded line with no field before it becomes an entry of its own.
        if (!fields.isEmpty() && (line.startsWith(' ') || line.startsWith('\t')))
            fields.last() += line;
        else
            fields << line;
        from = end;
    }
    return fields;
}

[[nodiscard]] bool isField(const QByteArray& field, const QByteArray& name)
{
    // The size test must come first, as it makes the look at the colon's place valid. The colon
    // has to follow the name directly, so a longer name with the same beginning doesn't match.
    return field.size() > name.size() && field.at(name.size()) == ':'
           && qstrnicmp(field.constData(), name.constData(), size_t(name.size())) == 0;
}

}  // namespace

QByteArray withoutHeaderFields(const QByteArray& head, const QList<QByteArray>& names)
{
    QByteArray kept;
    for (const QByteArray& field : headerFields(head))
        if (std::none_of(names.cbegin(), names.cend(), [&](const QByteArray& name) { return isField(field, name); }))
            kept += field;
    return kept;
}

QList<QByteArray> headerFieldValues(const QByteArray& head, const QByteArray& name)
{
    QList<QByteArray> values;
    for (const QByteArray& field : headerFields(head))
        if (isField(field, name))
            values << field.mid(name.size() + 1).replace("\r\n", "").replace('\n', "").trimmed();
    return values;
}

QList<QByteArray> ownHeaderFields()
{
    // kMailKeyHeader is not in this list, so filtering by it leaves that line in the mail.
    return {kMailRefusedHeader, kMailPutOffHeader, kMailPutOffSinceHeader, kMailReferenceHeader,
            kMailProgramTriesHeader};
}

QStringList putOffAddresses(const QByteArray& head)
{
    QStringList addresses;
    for (const QByteArray& line : headerFieldValues(head, kMailPutOffHeader)) {
        const qsizetype close = line.indexOf('>');
        const QString address =
            line.startsWith('<') && close > 0 ? wireAddress(QString::fromUtf8(line.mid(1, close - 1))) : QString();
        if (!address.isEmpty() && !addresses.contains(address, Qt::CaseInsensitive))
            addresses << address;
    }
    return addresses;
}

namespace {

// What the Subject's reader takes of the header at most.
constexpr qsizetype kSubjectHeaderBytes = qsizetype(64) << 10;
constexpr qsizetype kSubjectLength = 200;

[[nodiscard]] bool isBlank(char c) { return c == ' ' || c == '\t'; }
[[nodiscard]] bool isSpace(char c) { return isBlank(c) || c == '\r' || c == '\n'; }

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isSpace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isSpace(text.back()))
        text.chop(1);
    return text;
}

}  // namespace

QString rawMimeSubject(QIODevice& source)
{
    // One read of the first bytes, whatever the lines hold: a first line of gigabytes is cut there.
    const QByteArray head = source.read(kSubjectHeaderBytes);
    QByteArray subject;
    bool inSubject = false;
    bool found = false;
    for (qsizetype from = 0; from < head.size();) {
        const qsizetype lf = head.indexOf('\n', from);
        const qsizetype end = lf < 0 ? head.size() : lf;
        QByteArrayView line(head.constData() + from, end - from);
        from = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            break;
        if (isBlank(line.front())) {
            if (inSubject)
                subject.append(' ').append(trimmed(line));
            continue;
        }
        // Only the first Subject counts: a later one leaves inSubject false, so its folded lines
        // are dropped too. The size test guards first(8).
        inSubject = !found && line.size() >= 8 && line.first(8).compare("subject:", Qt::CaseInsensitive) == 0;
        if (inSubject) {
            found = true;
            subject = trimmed(line.sliced(8)).toByteArray();
        }
    }
    // The cut comes after decoding and counts UTF-16 units, not bytes.
    return QString::fromUtf8(subject).left(kSubjectLength);
}

}  // namespace tavro::platform
