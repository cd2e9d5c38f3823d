// The request file of a loopback mail in the inbound folder, a shared folder: whatever stands at
// its name when it is written (a request still waiting, written since the mailbox check began, or
// a link or FIFO another account planted) is never replaced, followed or waited on.
#include "mailintake/loopbackmail.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFileInfo>

namespace tavro {
namespace {

TEST(LoopbackMail, WhatStandsAtTheRequestsNameIsNeverReplaced)
{
    const QByteArray waiting("UNIQUEID=first\r\nEMAILRETURN==ops@council.example\r\n");
    for (const char* standing : {"request", "link", "fifo"}) {
        SCOPED_TRACE(standing);
        test::TempDir inbound;
        test::TempDir outside;
        const QString path = inbound.file(QStringLiteral("LOOPBACK.TXT"));
        const QString target = outside.file(QStringLiteral("target"));
        if (qstrcmp(standing, "request") == 0)
            ASSERT_TRUE(inbound.write(QStringLiteral("LOOPBACK.TXT"), waiting));
        else
            ASSERT_TRUE(
                test::plant(qstrcmp(standing, "link") == 0 ? test::Plant::Link : test::Plant::Fifo, path, target));

        const Outcome<void> written = subWriteLoopbackFile(path, QStringLiteral("[[LOOPBACKTEST]]=second"),
                                                           QStringLiteral("[EMAILRETURN=thief@elsewhere.example]"));
        EXPECT_EQ(written.kind(), Fault::Busy) << written.error().toStdString();
        if (qstrcmp(standing, "request") == 0) {
            EXPECT_EQ(inbound.read(QStringLiteral("LOOPBACK.TXT")), waiting);
        }
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(QDir(inbound.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  QStringList{"LOOPBACK.TXT"});  // no temporary left beside it
    }
}

}  // namespace
}  // namespace tavro
