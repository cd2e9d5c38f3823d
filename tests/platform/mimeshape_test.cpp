// The walk of a mail's shape before the MIME parser is given it: it counts at least the depth and
// the parts the parser builds (judged against the parser itself, on the shapes where a walk could
// count low: a boundary the parser trims, decodes, takes the last of, or guesses across lines),
// and says where it can't follow the parser. The reader apart reads every mail: its limits (time,
// memory, stack) and its count of what the parser built decide, and it hands back what it read;
// an attachment is then decoded from its place in the file, never by parsing the mail again.
#include "mailreader/mimeparse.h"
#include "mailreader/mimeshape.h"
#include "platform/faultpoints.h"
#include "platform/mailreaderclient.h"
#include "platform/mailtransport.h"
#include "platform/mimebounds.h"
#include "platform/mimemessage.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vmime/vmime.hpp>

namespace tavro::platform {
namespace {

constexpr qint64 kMany = 1000000;

// What the parser built of the mail: how deep its multiparts nest and how many parts it holds.
MimeBounds parsedShape(const QByteArray& raw)
{
    auto msg = std::make_shared<vmime::message>();
    msg->parse(raw.toStdString());
    MimeBounds shape;
    std::function<void(const std::shared_ptr<const vmime::bodyPart>&, qint64)> walk = [&](const auto& part,
                                                                                          qint64 depth) {
        const auto body = part->getBody();
        const qint64 inside = body->getPartCount() > 0 ? depth + 1 : depth;
        shape.depth = std::max(shape.depth, inside);
        for (size_t i = 0; i < body->getPartCount(); ++i) {
            ++shape.parts;
            walk(body->getPartAt(i), inside);
        }
    };
    walk(msg, 0);
    return shape;
}

Outcome<void> walked(const QByteArray& raw, const MimeBounds& bounds)
{
    QBuffer source;
    source.setData(raw);
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    return mailreader::checkMimeShape(source, bounds);
}

struct Shape {
    const char* what;
    QByteArray raw;
};

QByteArray crlf(QByteArray raw) { return raw.replace("\n", "\r\n"); }

TEST(MimeShape, CountsAtLeastTheDepthAndThePartsTheParserBuilds)
{
    const QByteArray nested = "Subject: a\nContent-Type: multipart/mixed; boundary=\"b1\"\n\nprolog\n--b1\n"
                              "Content-Type: multipart/mixed; boundary=b2\n\n--b2\nContent-Type: text/plain\n\nhi\n"
                              "--b2--\n--b1\nContent-Type: text/plain\n\nx\n--b1--\n";
    const QByteArray guessed = "Subject: a\nContent-Type: multipart/mixed\n\npro\n--g1\nContent-Type: multipart/mixed\n"
                               "\n--g2\nContent-Type: text/plain\n\nx\n--g2--\n--g1--\n";
    const QList<Shape> shapes = {
        {"nested, each with its boundary", nested},
        {"the same with CR LF line ends", crlf(nested)},
        {"boundaries that never come: each multipart is read as one part from its start",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"z1\"\n\nContent-Type: multipart/mixed; "
         "boundary=\"z2\"\n\nContent-Type: multipart/mixed; boundary=\"z3\"\n\nhello\n"},
        {"no boundary given: each guessed from the first line that starts with dashes", guessed},
        {"guessed, with CR LF line ends", crlf(guessed)},
        {"blanks between the dashes and the boundary",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"p1\"\n\n--   p1\nContent-Type: multipart/mixed; "
         "boundary=\"p2\"\n\n--\tp2\nContent-Type: text/plain\n\nx\n"},
        {"a boundary line with a blank after the boundary is content",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"t1\"\n\n--t1\nContent-Type: text/plain\n\nA\n--t1 \n"
         "Content-Type: text/plain\n\nB\n--t1\nContent-Type: text/plain\n\nC\n--t1--\n"},
        {"a dash after the boundary still ends a part",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"t1\"\n\n--t1\n\nA\n--t1x\n\nB\n--t1-x\n\nC\n--t1--\n"},
        {"an outer boundary ends the parts inside it",
         "Subject: a\nContent-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: multipart/mixed; boundary=i\n\n"
         "--i\n\nA\n--o\nContent-Type: multipart/mixed; boundary=j\n\n--j\n\nB\n--j\n\nC\n--o--\n"},
        {"the first of two Content-Type fields counts",
         "Subject: a\nContent-Type: multipart/mixed; boundary=w1\nContent-Type: multipart/mixed; boundary=w2\n\n"
         "--w1\n\nA\n--w1\n\nB\n--w2\n\nC\n--w1--\n"},
        {"a folded Content-Type, names in any case, a blank before the colon",
         "Subject: a\r\nCONTENT-TYPE : Multipart/Mixed;\r\n\tBOUNDARY=\"f1\"\r\n\r\n--f1\r\nContent-Type:multipart/"
         "alternative;boundary=u2\r\n\r\n--u2\r\n\r\nx\r\n--u2--\r\n--f1\r\n\r\nB\r\n--f1--\r\n"},
        {"a quoted boundary with an escaped quote",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"e\\\"1\"\n\n--e\"1\n\nA\n--e\"1\n\nB\n--e\"1--\n"},
        {"a quoted boundary with blanks around it, which the parser trims",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"  q1 \"\n\n--q1\nContent-Type: multipart/mixed; "
         "boundary=\" q2\"\n\n--q2\n\nx\n--q2--\n--q1--\n"},
        {"a boundary in RFC 2231 form, whole and in pieces",
         "Subject: a\nContent-Type: multipart/mixed; boundary*=''b1\n\n--b1\nContent-Type: multipart/mixed; "
         "boundary*0=\"b\"; boundary*1=\"2\"\n\n--b2\n\nx\n--b2--\n--b1--\n"},
        {"a comment in the type, and a boundary given twice: the last counts",
         "Subject: a\nContent-Type: multipart/mixed (c; boundary=zz); boundary=c1\n\n--c1\nContent-Type: "
         "multipart/mixed; boundary=\"d1\"; boundary=\"d2\"\n\n--d2\n\nA\n--d2\n\nB\n--c1--\n"},
        {"a boundary quoted to the end of its header",
         "Subject: a\nContent-Type: multipart/mixed; boundary=\"u1\n\n--u1\n\nA\n--u1\n\nB\n--u1--\n"},
        {"a guessed boundary on the line after a bare line of dashes",
         crlf("Subject: a\nContent-Type: multipart/mixed\n\n--\nm1\n--m1\nContent-Type: multipart/mixed\n\n"
              "pro\n--\n  \n m2\n--m2\n\nx\n--m2--\n--m1--\n")},
        {"a header line that starts with a bare CR, and one of blanks that ends the header",
         "Subject: a\nContent-Type: multipart/mixed; boundary=h1\n\n--h1\nX-A: 1\n\rjunk\nContent-Type: "
         "multipart/mixed; boundary=h2\n\n--h2\n\nx\n--h1\n \t\nContent-Type: multipart/mixed; boundary=h3\n\n"
         "--h3\n\ny\n--h1\nContent-Type: multipart/mixed; boundary=h4\n\n--h4\n\nz\n--h1--\n"},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        const MimeBounds built = parsedShape(s.raw);
        ASSERT_GT(built.parts, 0);
        EXPECT_EQ(walked(s.raw, {built.depth - 1, kMany}).kind(), Fault::OverLimit);
        EXPECT_EQ(walked(s.raw, {kMany, built.parts - 1}).kind(), Fault::OverLimit);
        EXPECT_TRUE(walked(s.raw, {kMany, kMany}));
    }
}

// Random mails of the shapes senders and hostile senders write (each way of giving, trimming,
// splitting or leaving out a boundary; prologues, blanks and dashes; multiparts that never close),
// judged against the parser: where the walk follows a mail, it counts at least what the parser
// builds, and it follows nearly all of them.
class RandomMail {
public:
    explicit RandomMail(quint32 seed) : m_random(seed) {}

    QByteArray next()
    {
        m_boundaries = 0;
        m_eol = pick(2) ? "\r\n" : "\n";
        QByteArray raw = "Subject: random" + m_eol;
        level(raw, 0);
        return raw;
    }

private:
    int pick(int n) { return int(m_random.bounded(n)); }
    void line(QByteArray& raw, const QByteArray& text) { raw += text + m_eol; }

    // A Content-Type of a multipart and the boundary its content uses (empty: none is given).
    QByteArray multipartType(QByteArray& boundary)
    {
        boundary = "b" + QByteArray::number(++m_boundaries);
        switch (pick(9)) {
        case 0:
            return "multipart/mixed; boundary=" + boundary;
        case 1:
            return "multipart/mixed; boundary=\"  " + boundary + " \"";
        case 2:
            return "multipart/mixed; boundary*=''" + boundary;
        case 3:
            return "multipart/mixed; boundary*0=\"b\"; boundary*1=\"" + boundary.mid(1) + "\"";
        case 4:
            return "multipart/mixed (c; boundary=zz); boundary=" + boundary;
        case 5:
            return "multipart/mixed; boundary=\"zz\"; boundary=\"" + boundary + "\"";
        case 6:
            return "multipart/mixed;" + m_eol + "\tboundary=\"" + boundary + "\"";
        case 7:
            boundary.clear();
            return "multipart/mixed";
        default:
            return "multipart/mixed; boundary=\"" + boundary + "\"";
        }
    }

    void junk(QByteArray& raw)
    {
        static const char* const lines[] = {"text", "", "--", "-- ", "--x", " ", "--b1x", "---"};
        for (int n = pick(3); n > 0; --n)
            line(raw, lines[pick(8)]);
    }

    void level(QByteArray& raw, int depth)
    {
        if (depth >= 5 || pick(3) == 0) {
            line(raw, "Content-Type: text/plain");
            line(raw, "");
            junk(raw);
            line(raw, "leaf");
            return;
        }
        static const char* const headerLines[] = {"X-A: 1", "\rjunk", " \t", "Content-Type: text/plain", "junk"};
        for (int n = pick(4) == 0 ? 1 + pick(2) : 0; n > 0; --n)
            line(raw, headerLines[pick(5)]);
        QByteArray boundary;
        line(raw, "Content-Type: " + multipartType(boundary));
        line(raw, "");
        if (boundary.isEmpty()) {  // the parser guesses it from the first line of dashes
            boundary = "g" + QByteArray::number(++m_boundaries);
            if (pick(2))
                line(raw, "prologue");
            static const char* const between[] = {"", "  ", "\t", "\r"};
            line(raw, pick(2) ? "--" + QByteArray(between[pick(4)]) + boundary
                              : "--" + QByteArray(between[pick(4)]) + m_eol + between[pick(4)] + boundary);
        } else {
            junk(raw);
        }
        for (int parts = 1 + pick(3); parts > 0; --parts) {
            line(raw, "--" + QByteArray(pick(3) == 0 ? 2 : 0, ' ') + boundary);
            level(raw, depth + 1);
        }
        if (pick(4))
            line(raw, "--" + boundary + "--");
        junk(raw);
    }

    QRandomGenerator m_random;
    QByteArray m_eol;
    int m_boundaries = 0;
};

TEST(MimeShape, ARandomMailIsCountedAtLeastAsTheParserBuildsIt)
{
    RandomMail mails(64);
    int followed = 0;
    constexpr int kMails = 3000;
    for (int i = 0; i < kMails; ++i) {
        const QByteArray raw = mails.next();
        SCOPED_TRACE(raw.toStdString());
        const Outcome<void> whole = walked(raw, {kMany, kMany});
        if (!whole) {
            ASSERT_EQ(whole.kind(), Fault::Damaged) << whole.error().toStdString();
            continue;
        }
        ++followed;
        const MimeBounds built = parsedShape(raw);
        if (built.depth > 0) {
            ASSERT_EQ(walked(raw, {built.depth - 1, kMany}).kind(), Fault::OverLimit);
        }
        if (built.parts > 0) {
            ASSERT_EQ(walked(raw, {kMany, built.parts - 1}).kind(), Fault::OverLimit);
        }
    }
    EXPECT_GT(followed, kMails * 9 / 10);
}

TEST(MimeShape, AMailCarryingMailsIsNotCountedForWhatTheyNest)
{
    const QByteArray raw = "Subject: a\nContent-Type: multipart/mixed; boundary=\"r1\"\n\n--r1\n"
                           "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: multipart/mixed; "
                           "boundary=\"r2\"\n\n--r2\nContent-Type: multipart/mixed; boundary=\"r3\"\n\n--r3\n"
                           "Content-Type: text/plain\n\nx\n--r3--\n--r2--\n--r1--\n";
    EXPECT_TRUE(walked(raw, {1, 2}));
}

// A device of many bytes in one line, counting what is read of it.
class LongLine : public QIODevice {
public:
    explicit LongLine(QByteArray start) : m_start(std::move(start)) { (void)open(QIODevice::ReadOnly); }
    qint64 taken = 0;

protected:
    qint64 readData(char* data, qint64 most) override
    {
        const qint64 n = std::min(most, kLength - taken);
        for (qint64 i = 0; i < n; ++i)
            data[i] = taken + i < m_start.size() ? m_start.at(taken + i) : 'x';
        taken += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    static constexpr qint64 kLength = qint64(64) << 20;
    QByteArray m_start;
};

// A set-aside mail is named by its Subject as the first bytes of its header hold it: however long
// its lines, no more than those bytes are read.
TEST(MimeShape, AMailsSubjectIsReadFromItsFirstBytesAlone)
{
    LongLine subjectFirst("Subject: {LONG-1}\r\nX-Long: ");
    EXPECT_EQ(rawMimeSubject(subjectFirst), QStringLiteral("{LONG-1}"));
    EXPECT_LE(subjectFirst.taken, qint64(64) << 10);
    LongLine lineFirst("X-Long: ");
    EXPECT_EQ(rawMimeSubject(lineFirst), QString());
    EXPECT_LE(lineFirst.taken, qint64(64) << 10);
}

TEST(MimeShape, WhereTheWalkCantFollowTheParserItSaysSo)
{
    const QByteArray head = "Subject: a\nContent-Type: multipart/mixed";
    const QList<Shape> shapes = {
        {"a header of a mebibyte", "Subject: a\nX-Big: " + QByteArray(1 << 20, 'a') + "\n\nbody\n"},
        {"a boundary of 1001 characters", head + "; boundary=" + QByteArray(1001, 'x') + "\n\n--x\n\nA\n"},
        {"a boundary guessed from the dashes that end its part",
         head + "; boundary=o\n\n--o\nContent-Type: multipart/mixed\n\ntext\n--\n--o--\n"},
        {"a boundary guessed from blanks up to its part's end",
         head + "; boundary=o\n\n--o\nContent-Type: multipart/mixed\n\n--  \n\n--o--\n"},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(walked(s.raw, {kMany, kMany}).kind(), Fault::Damaged);
    }
}

class NestedMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_env.set("XDG_CONFIG_HOME", m_config.path());
        ASSERT_TRUE(m_dir.write(QStringLiteral("nested.eml"), test::nestedMail(5000, QStringLiteral("{NEST-0001}"))));
        // Deep enough to overflow a small stack, short enough to overflow it soon.
        ASSERT_TRUE(m_dir.write(QStringLiteral("shorter.eml"), test::nestedMail(2000, QStringLiteral("{NEST-0002}"))));
        ASSERT_TRUE(m_dir.write(QStringLiteral("plain.eml"), "Subject: fine\r\n\r\nhello\r\n"));
    }
    // The reader's bounds raised past the nested mail, so the parser is given it.
    static MailReadLimits raised()
    {
        MailReadLimits limits;
        limits.bounds = {100000, 100000};
        return limits;
    }
    QString nested() const { return m_dir.file(QStringLiteral("nested.eml")); }

    test::TempDir m_config;
    test::TempDir m_dir;
    test::EnvVars m_env;
};

TEST_F(NestedMail, IsRefusedBeforeTheParserIsGivenIt)
{
    const Outcome<MimeMessage> read = readMailInReader(nested());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.kind(), Fault::OverLimit);
    EXPECT_TRUE(mailItselfAtFault(read.failure()));
    EXPECT_TRUE(read.error().contains(QStringLiteral("nest more than 50 deep (Limits/MailNestingDepth)")))
        << read.error().toStdString();
}

// Where the walk can't follow the parser, what the parser built is counted: a nested mail of 60
// levels under a header of a mebibyte is over the bounds all the same.
TEST_F(NestedMail, WhatTheParserBuiltIsCountedWhereTheWalkCantFollow)
{
    QByteArray raw = "Subject: big\r\nContent-Type: multipart/mixed; boundary=\"n0\"\r\nX-Big: "
                     + QByteArray(1 << 20, 'a') + "\r\n\r\n";
    for (int i = 0; i < 60; ++i)
        raw += "--n" + QByteArray::number(i) + "\r\nContent-Type: multipart/mixed; boundary=\"n"
               + QByteArray::number(i + 1) + "\"\r\n\r\n";
    raw += "deep\r\n";
    ASSERT_TRUE(m_dir.write(QStringLiteral("big.eml"), raw));
    EXPECT_EQ(walked(raw, {kMany, kMany}).kind(), Fault::Damaged) << "the walk can't read such a header";
    const Outcome<MimeMessage> read = readMailInReader(m_dir.file(QStringLiteral("big.eml")));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.kind(), Fault::OverLimit);
    EXPECT_TRUE(read.error().contains(QStringLiteral("nest more than 50 deep"))) << read.error().toStdString();
}

TEST_F(NestedMail, GivenToTheParserItEndsOnlyAReaderApart)
{
    EXPECT_TRUE(readMailInReader(m_dir.file(QStringLiteral("plain.eml")), raised()));
    MailReadLimits small = raised();
    small.stackBytes = qint64(512) << 10;
    const Outcome<MimeMessage> crashed = readMailInReader(m_dir.file(QStringLiteral("shorter.eml")), small);
    ASSERT_FALSE(crashed);
    EXPECT_EQ(crashed.kind(), Fault::Damaged);
    EXPECT_TRUE(mailItselfAtFault(crashed.failure()));
    EXPECT_TRUE(crashed.error().contains(QStringLiteral("signal 11"))) << crashed.error().toStdString();
    // With a whole stack the parser takes long before it overflows.
    MailReadLimits brief = raised();
    brief.seconds = 1;
    brief.stackBytes = qint64(64) << 20;
    const Outcome<MimeMessage> stopped = readMailInReader(nested(), brief);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.kind(), Fault::TimedOut);
    EXPECT_TRUE(mailItselfAtFault(stopped.failure()));
}

// A reading that needs more memory than its limit ends its reader alone, as a mail over the
// bounds.
TEST_F(NestedMail, AReadingOverItsMemoryIsOverTheBounds)
{
    QByteArray to = "To: ";
    for (int i = 0; i < 20000; ++i)
        to += "a" + QByteArray::number(i) + "@b.example, ";
    ASSERT_TRUE(m_dir.write(QStringLiteral("many.eml"), "Subject: many\r\n" + to + "\r\n\r\nhello\r\n"));
    EXPECT_TRUE(readMailInReader(m_dir.file(QStringLiteral("many.eml"))));
    MailReadLimits tight;
    tight.memoryBytes = qint64(1) << 20;
    const Outcome<MimeMessage> read = readMailInReader(m_dir.file(QStringLiteral("many.eml")), tight);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.kind(), Fault::OverLimit) << read.error().toStdString();
    EXPECT_TRUE(read.error().contains(QStringLiteral("(Limits/MailReadMegabytes)"))) << read.error().toStdString();
}

// A fault of the machine says nothing of the mail: a reader that can't be started or a file that
// can't be opened now (no access, no descriptor left) is never the mail's fault.
TEST_F(NestedMail, AFaultOfTheMachineIsNotTheMails)
{
    const struct {
        PassingFault point;
        int error;
        const char* says;
    } cases[] = {{PassingFault::ProcessStart, EAGAIN, "its reader can't be started"},
                 {PassingFault::MailOpen, EACCES, "can't be opened"},
                 {PassingFault::MailOpen, EMFILE, "can't be opened"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        armPassingFault(c.point, c.error);
        const Outcome<MimeMessage> read = readMailInReader(m_dir.file(QStringLiteral("plain.eml")));
        armPassingFault(c.point, 0);
        ASSERT_FALSE(read);
        EXPECT_FALSE(mailItselfAtFault(read.failure())) << read.error().toStdString();
        EXPECT_TRUE(read.error().contains(QLatin1String(c.says))) << read.error().toStdString();
        EXPECT_TRUE(read.error().contains(QString::fromLocal8Bit(std::strerror(c.error))));
    }
    const Outcome<MimeMessage> gone = readMailInReader(m_dir.file(QStringLiteral("gone.eml")));
    EXPECT_EQ(gone.kind(), Fault::NotFound);
}

// One reading hands back the message; each attachment is then decoded from its place in the file,
// never by parsing the mail again, and a long text is read only up to its bound.
TEST_F(NestedMail, OneReadingGivesEveryAttachmentAndABoundedText)
{
    // A text of three-byte characters: its bound cuts one.
    QByteArray raw = "Subject: many\r\nContent-Type: multipart/mixed; boundary=\"m\"\r\n\r\n--m\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                     + QString(1 << 20, QChar(0x20AC)).toUtf8() + "\r\n";
    QList<QByteArray> contents;
    for (int i = 0; i < 5; ++i) {
        contents << QByteArray(100000 + i, char('a' + i));
        // In each transfer encoding a sender uses: base64, quoted-printable (soft line breaks), as it is.
        static const char* const encodings[] = {"binary", "base64", "quoted-printable"};
        QByteArray encoded = contents.last();
        if (i % 3 == 1)
            encoded = encoded.toBase64();
        for (qsizetype at = 75; i % 3 == 2 && at < encoded.size(); at += 78)
            encoded.insert(at, "=\r\n");
        raw += "--m\r\nContent-Type: application/octet-stream; name=\"P" + QByteArray::number(i)
               + "_APP.QVX\"\r\nContent-Transfer-Encoding: " + encodings[i % 3] + "\r\n\r\n" + encoded + "\r\n";
    }
    raw += "--m--\r\n";
    ASSERT_TRUE(m_dir.write(QStringLiteral("many.eml"), raw));
    const qint64 before = mimeParses();
    const Outcome<MimeMessage> read = readMailInReader(m_dir.file(QStringLiteral("many.eml")));
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->text.left(kMimeTextBytes / 3), QString(kMimeTextBytes / 3, QChar(0x20AC)));
    EXPECT_LE(read->text.size(), kMimeTextBytes / 3 + 1);
    ASSERT_EQ(read->attachments.size(), contents.size());
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const MimeAttachment& a = read->attachments.at(i);
        EXPECT_EQ(a.longName, QStringLiteral("P%1_APP.QVX").arg(i)) << "the Content-Type's name";
        QByteArray decoded;
        const Outcome<qint64> n =
            decodeMimeAttachment(m_dir.file(QStringLiteral("many.eml")), a, [&](const char* data, qint64 size) {
                decoded.append(data, size);
                return Outcome<void>();
            });
        ASSERT_TRUE(n) << n.error().toStdString();
        EXPECT_EQ(*n, a.size);
        EXPECT_TRUE(decoded == contents.at(i)) << i;
    }
    EXPECT_EQ(mimeParses() - before, 1);
}

// A part in a transfer encoding RFC 2045 does not define (x-uuencode, a name no one knows) is
// opaque data: the reader hands back its bytes as they stand and the attachment is those bytes,
// never given to a decoder, nor is an HTML text in such an encoding; the program's own mails are
// read the same in its process.
TEST_F(NestedMail, AnEncodingRfc2045DoesNotDefineIsKeptAsItsBytes)
{
    const QByteArray uu = "begin 644 P_APP.QVX\r\nM4$L#!!0````(`)*X7#\r\n`\r\nend";
    const QByteArray other = "UEsDBBQAAAAIAA==";
    const QByteArray raw =
        "Subject: opaque\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/html\r\n"
        "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
        + uu
        + "\r\n--b\r\nContent-Type: application/octet-stream; name=\"P_APP.QVX\"\r\n"
          "Content-Transfer-Encoding: x-uuencode\r\n\r\n"
        + uu
        + "\r\n--b\r\nContent-Type: application/octet-stream; name=\"Q_APP.QVX\"\r\n"
          "Content-Transfer-Encoding: X-Whatever\r\n\r\n"
        + other + "\r\n--b--\r\n";
    ASSERT_TRUE(m_dir.write(QStringLiteral("opaque.eml"), raw));
    const QList<QByteArray> contents{uu, other};

    const Outcome<MimeMessage> read = readMailInReader(m_dir.file(QStringLiteral("opaque.eml")));
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(read->text, QString::fromLatin1(uu));
    ASSERT_EQ(read->attachments.size(), contents.size());
    for (qsizetype i = 0; i < contents.size(); ++i) {
        const MimeAttachment& a = read->attachments.at(i);
        EXPECT_EQ(a.size, contents.at(i).size()) << i;
        QByteArray decoded;
        const Outcome<qint64> n =
            decodeMimeAttachment(m_dir.file(QStringLiteral("opaque.eml")), a, [&](const char* data, qint64 size) {
                decoded.append(data, size);
                return Outcome<void>();
            });
        ASSERT_TRUE(n) << n.error().toStdString();
        EXPECT_EQ(decoded, contents.at(i)) << i;
    }

    const MimeMessage own = mailreader::parseMimeMessage(raw);
    EXPECT_EQ(own.text, QString::fromLatin1(uu));
    ASSERT_EQ(own.attachments.size(), contents.size());
    for (qsizetype i = 0; i < contents.size(); ++i)
        EXPECT_EQ(own.attachments.at(i).data, contents.at(i)) << i;
}

// A mail's copy takes no more than the mail may be: a file larger than the bound (a sparse one
// costs its sender nothing) is copied no further than its header's first mebibyte, from which it is
// named, and is over the bounds, naming its size; a reading of such a file starts no reader; a
// file within the bound is copied whole.
TEST_F(NestedMail, AMailIsCopiedNoFurtherThanItsBound)
{
    const QString sparse = m_dir.file(QStringLiteral("sparse.eml"));
    ASSERT_TRUE(m_dir.write(QStringLiteral("sparse.eml"), "Subject: {HUGE-1}\r\n\r\n"));
    constexpr qint64 kSparseBytes = qint64(64) << 20;
    ASSERT_EQ(::truncate(QFile::encodeName(sparse).constData(), kSparseBytes), 0);
    constexpr qint64 kMost = qint64(2) << 20;
    const QString copy = m_dir.file(QStringLiteral("copy.eml"));

    const Outcome<void> copied = copyMessageFile(sparse, copy, kMost);
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.kind(), Fault::OverLimit);
    EXPECT_TRUE(mailItselfAtFault(copied.failure()));
    EXPECT_TRUE(copied.error().contains(
        QStringLiteral("the mail is %1 bytes, more than the 2 MB a mail may be (Limits/MailSizeMegabytes)")
            .arg(kSparseBytes)))
        << copied.error().toStdString();
    EXPECT_EQ(QFileInfo(copy).size(), kMimeHeadBytes);
    QFile named(copy);
    ASSERT_TRUE(named.open(QIODevice::ReadOnly));
    EXPECT_EQ(rawMimeSubject(named), QStringLiteral("{HUGE-1}"));

    MailReadLimits small;
    small.mailBytes = kMost;
    const qint64 before = mimeParses();
    const Outcome<MimeMessage> read = readMailInReader(sparse, small);
    EXPECT_EQ(read.kind(), Fault::OverLimit) << read.error().toStdString();
    EXPECT_EQ(mimeParses(), before) << "no reader for a mail over its bound";

    const QString whole = m_dir.file(QStringLiteral("whole.eml"));
    ASSERT_TRUE(copyMessageFile(m_dir.file(QStringLiteral("nested.eml")), whole, kMost));
    EXPECT_EQ(m_dir.read(QStringLiteral("whole.eml")), m_dir.read(QStringLiteral("nested.eml")));
}

// A file that grows while it is copied (another account appending to it as fast as it can) is
// copied no further than the size it had when it was opened: never past the bound.
TEST_F(NestedMail, AMailThatGrowsWhileCopiedIsCopiedNoFurtherThanItsBound)
{
    const QString growing = m_dir.file(QStringLiteral("growing.eml"));
    ASSERT_TRUE(m_dir.write(QStringLiteral("growing.eml"), "Subject: {GROW-1}\r\n\r\n" + QByteArray(1 << 20, 'a')));
    constexpr qint64 kMost = qint64(4) << 20;
    std::atomic<bool> stop{false};
    std::thread appender([&] {
        QFile file(growing);
        if (!file.open(QIODevice::Append))
            return;
        const QByteArray piece(1 << 16, 'b');
        for (qint64 added = 0; !stop && added < (qint64(256) << 20); added += piece.size())
            file.write(piece);
    });
    const QString copy = m_dir.file(QStringLiteral("copy.eml"));
    const Outcome<void> copied = copyMessageFile(growing, copy, kMost);
    stop = true;
    appender.join();
    EXPECT_TRUE(copied || copied.kind() == Fault::OverLimit) << copied.error().toStdString();
    EXPECT_LE(QFileInfo(copy).size(), kMost);
    EXPECT_EQ(m_dir.read(QStringLiteral("copy.eml")),
              m_dir.read(QStringLiteral("growing.eml")).left(QFileInfo(copy).size()));
}

// A queued mail's header is read by a reader apart, as an Inbox mail is: its subject, its names
// and the addresses of its envelope (Bcc too; a local part that is not ASCII as itself); a To of
// nested address groups ends only that reader, and the mail is at fault.
TEST_F(NestedMail, AQueuedMailsHeaderIsReadApart)
{
    const QByteArray head = "From: Building Control <submissions@council.example>\r\n"
                            "To: =?utf-8?Q?Ann_=C3=84?= <ann@applicant.example>, j\xc3\xb6rg@example.org\r\n"
                            "Bcc: office@council.example\r\nSubject: =?utf-8?Q?Receipt_=E2=82=AC?=\r\n";
    const qint64 before = mimeParses();
    const Outcome<MimeMessage> read = readHeaderInReader(head);
    ASSERT_TRUE(read) << read.error().toStdString();
    EXPECT_EQ(mimeParses() - before, 1);
    EXPECT_EQ(read->subject, QString::fromUtf8("Receipt \xe2\x82\xac"));
    ASSERT_EQ(read->to.size(), 2);
    EXPECT_EQ(read->to.first().name, QString::fromUtf8("Ann \xc3\x84"));
    EXPECT_EQ(read->envelope.from, QStringLiteral("submissions@council.example"));
    EXPECT_EQ(read->envelope.to,
              (QStringList{QStringLiteral("ann@applicant.example"), QString::fromUtf8("j\xc3\xb6rg@example.org")}));
    EXPECT_EQ(read->envelope.bcc, QStringList{QStringLiteral("office@council.example")});
    const Outcome<MailEnvelope> envelope = mailEnvelope(*read, head);
    ASSERT_TRUE(envelope) << envelope.error().toStdString();
    EXPECT_EQ(envelope->recipients.size(), 3);

    const QByteArray nestedHead = test::nestedGroupMail(20000, QStringLiteral("{GROUPS-1}"));
    const Outcome<MimeMessage> crashed = readHeaderInReader(nestedHead.left(nestedHead.indexOf("\r\n\r\n") + 2));
    ASSERT_FALSE(crashed);
    EXPECT_TRUE(mailItselfAtFault(crashed.failure())) << crashed.error().toStdString();
}

}  // namespace
}  // namespace tavro::platform
