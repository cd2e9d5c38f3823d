// The walk of a mail's shape before the MIME parser is given it: it counts at least the depth and
// the parts the parser builds (judged against the parser itself, on the shapes where a walk could
// count low), refuses what it can't read as the parser would, and keeps the parser from a nested
// mail that would end the process; a reader apart tells a mail whose reading ends its reader.
#include "platform/mailstore.h"
#include "platform/mimeshape.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <QBuffer>

#include <functional>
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
    return checkMimeShape(source, bounds);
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

TEST(MimeShape, AMailCarryingMailsIsNotCountedForWhatTheyNest)
{
    const QByteArray raw = "Subject: a\nContent-Type: multipart/mixed; boundary=\"r1\"\n\n--r1\n"
                           "Content-Type: message/rfc822\n\nSubject: inner\nContent-Type: multipart/mixed; "
                           "boundary=\"r2\"\n\n--r2\nContent-Type: multipart/mixed; boundary=\"r3\"\n\n--r3\n"
                           "Content-Type: text/plain\n\nx\n--r3--\n--r2--\n--r1--\n";
    EXPECT_TRUE(walked(raw, {1, 2}));
}

TEST(MimeShape, WhatTheWalkCantReadAsTheParserWouldIsRefused)
{
    const QByteArray head = "Subject: a\nContent-Type: multipart/mixed; ";
    const QList<Shape> shapes = {
        {"a header of a mebibyte", "Subject: a\nX-Big: " + QByteArray(1 << 20, 'a') + "\n\nbody\n"},
        {"a line of a header that starts with a bare CR",
         head + "boundary=h1\n\n--h1\nX-A: 1\n\rjunk\nContent-Type: multipart/mixed; boundary=h2\n\n--h2\n\nx\n"},
        {"a boundary in pieces", head + "boundary*0=\"a\"; boundary*1=\"b\"\n\n--ab\n\nx\n"},
        {"a boundary given twice", head + "boundary=\"d1\"; boundary=\"d2\"\n\n--d1\n\nA\n--d2\n\nB\n"},
        {"a boundary quoted to the end", head + "boundary=\"q1\n\n--q1\n\nA\n--q1--\n"},
        {"a boundary of 1001 characters", head + "boundary=" + QByteArray(1001, 'x') + "\n\n--x\n\nA\n"},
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
    void raiseBounds()
    {
        for (const char* limit : {kMailNestingDepthLimit, kMailPartsLimit})
            ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/") + QLatin1String(limit), 100000));
    }
    QString nested() const { return m_dir.file(QStringLiteral("nested.eml")); }

    test::TempDir m_config;
    test::TempDir m_dir;
    test::EnvVars m_env;
};

TEST_F(NestedMail, IsRefusedBeforeTheParserIsGivenIt)
{
    const Outcome<MimeMessage> read = readMimeMessageFile(nested());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.kind(), Fault::OverLimit);
    EXPECT_TRUE(read.error().contains(QStringLiteral("nest more than 50 deep (Limits/MailNestingDepth)")))
        << read.error().toStdString();
    const Outcome<qint64> decoded =
        decodeMimeAttachment(nested(), 0, [](const char*, qint64) -> Outcome<void> { return {}; });
    EXPECT_EQ(decoded.kind(), Fault::OverLimit);
}

TEST_F(NestedMail, GivenToTheParserItEndsOnlyAReaderApart)
{
    raiseBounds();
    EXPECT_TRUE(readMimeMessageFileApart(m_dir.file(QStringLiteral("plain.eml")), 60));
    {
        const test::SmallStack small;
        const Outcome<void> crashed = readMimeMessageFileApart(m_dir.file(QStringLiteral("shorter.eml")), 60);
        ASSERT_FALSE(crashed);
        EXPECT_EQ(crashed.kind(), Fault::Damaged);
        EXPECT_TRUE(crashed.error().contains(QStringLiteral("signal 11"))) << crashed.error().toStdString();
    }
    // With the whole stack the parser takes most of a minute before it overflows.
    const Outcome<void> stopped = readMimeMessageFileApart(nested(), 1);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.kind(), Fault::TimedOut);
}

}  // namespace
}  // namespace tavro::platform
