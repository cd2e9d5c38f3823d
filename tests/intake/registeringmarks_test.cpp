// Registering marks beside packages in the shared inbound folder, as the scheduled scan meets them
// ([START=CHECKQVX] [END=AUTO] on a sample installation). The server keeps its marks in a folder
// of its own: a mark in the shared folder is never trusted, whoever seems to have written it (even
// a file of the server's own account with one name, which another account of the group can rename
// there from the day's log or the intake lock and write), nor is one naming no number the counter
// has issued. Each is logged and ignored, and its package is registered as a new arrival under
// the number the counter gives it.
#include "support/crashwalk/crashwalk.h"

namespace {

class RegisteringMarks : public NeverLose {
protected:
    // The SUB counter of the slot's server database set to `last`, as though it had issued that many.
    void issueSubmissionNumbers(const Slot& s, int last)
    {
        platform::DbConnection& server = serverLook(s);
        ASSERT_TRUE(server.open()) << server.lastError().text.toStdString();
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(server.quoteName(serverTable(QStringLiteral("COUNTERS"))),
                                         server.quoteName(QStringLiteral("SUBID"))),
                                {last}))
            << server.lastError().text.toStdString();
    }
};

TEST_P(RegisteringMarks, AMarkOfOtherHandsIsLoggedAndIgnored)
{
    const Slot& s = m_slots.first();
    saveMailProfile(s);  // the receipts wait in its Outbox
    keepAsPristine();
    restorePristine(s);  // on the server kind this makes the run's database
    ASSERT_FALSE(HasFatalFailure());
    issueSubmissionNumbers(s, 5);
    ASSERT_FALSE(HasFatalFailure());
    const QString outside = m_root.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    struct Case {
        const char* what;
        QByteArray mark;
        bool anotherAccount;
    };
    // The packages are taken in name order and given 6 onwards by the counter.
    QList<Case> cases{
        {"a number never issued, twice interrupted", "77\r\n2\r\n", false},
        {"the next number but one", "8\r\n1\r\n", false},
        {"a path", QByteArray("../").repeated(40) + outside.mid(1).toUtf8() + "/x\r\n1\r\n", false},
        {"this account's, naming an issued number twice interrupted", "2\r\n2\r\n", false},
        {"this account's, naming an issued number to carry on under", "3\r\n1\r\n", false},
    };
    if (::geteuid() == 0)
        cases.append({"another account's, naming an issued number twice interrupted", "3\r\n2\r\n", true});
    QList<Application> applications;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        applications << makeApplication(QStringLiteral("{RM-%1}").arg(i + 1, 4, 10, QLatin1Char('0')), false);
        const QString package = s.inbound + QLatin1Char('/') + applications.last().packageName;
        ASSERT_TRUE(writeFile(package, packageBytes(applications.last(), m_root.path())));
        const QString mark =
            s.inbound + QStringLiteral("/.") + applications.last().packageName + QStringLiteral(".registering");
        ASSERT_TRUE(writeFile(mark, cases.at(i).mark));
        if (cases.at(i).anotherAccount) {
            ASSERT_EQ(::chown(QFile::encodeName(mark).constData(), 65534, 65534), 0);
        }
    }

    QByteArray output;
    const int status = serverRun(s, {QStringLiteral("[START=CHECKQVX]")}, output);
    // 5 while the receipts wait in the Outbox of a sample without a mail server.
    EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString() << dayLog(s).toStdString();
    const QString log = dayLog(s);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases.at(i).what);
        const Application& a = applications.at(i);
        EXPECT_FALSE(inFailed(s, a.packageName)) << log.toStdString();
        EXPECT_FALSE(waiting(s, a.packageName)) << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral(".%1.REGISTERING IS NOT TRUSTED").arg(a.packageName.toUpper())))
            << log.toStdString();
    }
    // Each under the number the counter gave it, none under a number a mark named.
    QStringList given;
    platform::DbConnection& server = serverLook(s);
    for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1 FROM %2")
                                                  .arg(server.quoteName(QStringLiteral("SUBID")),
                                                       server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))))))
        given << r.first().toString().trimmed();
    given.sort();
    QStringList expected;
    for (qsizetype i = 0; i < cases.size(); ++i)
        expected << QString::number(6 + i);
    expected.sort();
    EXPECT_EQ(given, expected);
    EXPECT_TRUE(notRegistered(s, applications).isEmpty()) << notRegistered(s, applications).join(' ').toStdString();
    EXPECT_TRUE(judge(s, applications, {}).isEmpty()) << judge(s, applications, {}).join('\n').toStdString();
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TAVRO_INSTANTIATE_BACKENDS(RegisteringMarks);

}  // namespace
