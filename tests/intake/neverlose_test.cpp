// Never lose, never twice: a scheduled check is ended at its N-th file write, rename, delete or
// database statement, for N = 1, 2, … until a check runs to its end; after each crash a clean
// check runs and every application must be registered exactly once (one submission row, its
// documents and their files), or still be waiting (in the inbound folder or the mailbox), or be
// in FAILED/ with its reason; no submission number serves two packages, and no success line in
// the day's log stands for something that did not happen. Each N starts from the same
// installation (a sample installation laid out once and copied back; on PostgreSQL a database
// made afresh from a template), and the check runs in a child process (tavro-crashrun).
// Besides: further documents (_ADD, _REP, _REV; a revision at the letter a document has, with a
// new file or the same; an application form among additional documents) for applications
// registered beforehand count once or wait; every submission has exactly one receipt; and once every package in FAILED is put
// back and scanned again, all of this still holds. The scan's clean runs end with the exit status
// the installation's table gives them, and no register record stands without its stored file.
#include "platform/mimebuild.h"
#include "support/crashwalk/applicationfolder.h"
#include "support/crashwalk/crashwalk.h"

#include <algorithm>

namespace {

TEST_P(NeverLose, AScanEndedAtAnyPointLosesAndDoublesNothing)
{
    // Few points keep the walk short: a form and a plan, then a form alone.
    const QList<Application> applications{makeApplication(QStringLiteral("{NL-0001}")),
                                          makeApplication(QStringLiteral("{NL-0002}"), false)};
    const QString damaged = QStringLiteral("{NL-0003}_APP.QVX");
    // Registered beforehand; the walk brings them further documents of each kind: to the first
    // an addition, a replacement and a revision to B; to the second a revision at A with a new
    // file and an application form among additional documents; to the third a revision at A with
    // the file it has.
    Application earlier = makeApplication(QStringLiteral("{NL-0009}"));
    earlier.files.insert(QStringLiteral("PLANR.PDF"), QByteArray("%PDF-1.4 plan R of {NL-0009}"));
    Application atLetter = makeApplication(QStringLiteral("{NL-0008}"));
    atLetter.files.insert(QStringLiteral("PLANR.PDF"), QByteArray("%PDF-1.4 plan R of {NL-0008}"));
    Application sameFile = makeApplication(QStringLiteral("{NL-0007}"));
    sameFile.files.insert(QStringLiteral("PLANR.PDF"), QByteArray("%PDF-1.4 plan R of {NL-0007}"));
    registerBeforehand({earlier, atLetter, sameFile});
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray corrected("%PDF-1.4 plan R of {NL-0008}, corrected at A");
    const QByteArray added("%PDF-1.4 plan 2 of {NL-0009}");
    const QByteArray replaced("%PDF-1.4 plan 1 of {NL-0009}, replaced");
    const QByteArray revised("%PDF-1.4 plan R of {NL-0009}, revision B");
    for (const Slot& s : m_slots) {
        for (const Application& a : applications)
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + a.packageName, packageBytes(a, m_root.path())));
        // A damaged package must end in FAILED with its reason, never be lost or retried for ever.
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + damaged, QByteArray("PK\x03\x04 not a zip", 16)));
        const QString further = s.inbound + QLatin1Char('/') + earlier.ref;
        ASSERT_TRUE(writeFile(further + QStringLiteral("_ADD.QVX"),
                              documentsPackageBytes({{QStringLiteral("PLAN2.PDF"), added}}, m_root.path())));
        ASSERT_TRUE(writeFile(further + QStringLiteral("_REP.QVX"),
                              documentsPackageBytes({{QStringLiteral("PLAN1.PDF"), replaced}}, m_root.path())));
        ASSERT_TRUE(writeFile(
            further + QStringLiteral("_REV.QVX"),
            documentsPackageBytes({{QStringLiteral("PLANR.PDF"), revised}}, m_root.path(), QStringLiteral("B"))));
        const QString second = s.inbound + QLatin1Char('/') + atLetter.ref;
        ASSERT_TRUE(writeFile(second + QStringLiteral("_REV.QVX"),
                              documentsPackageBytes({{QStringLiteral("PLANR.PDF"), corrected}}, m_root.path())));
        ASSERT_TRUE(writeFile(second + QStringLiteral("_ADD.QVX"),
                              documentsPackageBytes({{QStringLiteral("AF{NL-0008}FORM-B.PDF"), "%PDF-1.4 form B"}},
                                                    m_root.path(), QStringLiteral("B"))));
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + sameFile.ref + QStringLiteral("_REV.QVX"),
                              documentsPackageBytes({{QStringLiteral("PLANR.PDF"), sameFile.files.value("PLANR.PDF")}},
                                                    m_root.path(), QStringLiteral("A"))));
    }
    keepAsPristine();

    m_complete = [&](const Slot& s) { return notRegistered(s, applications); };
    m_checkExitStatus = true;
    const qint64 end = walkFaultPoints(QStringLiteral("scan"), 1, [&](const Slot& s) {
        QStringList faults = judge(s, applications, {}) + judgeFurtherDocuments(s, earlier, added, replaced)
                             + documentsWithoutFile(s) + judgeRevisionAtItsLetter(s, atLetter, corrected)
                             + judgeFormAmongAdditional(s, atLetter)
                             + judgeRevisionAtItsLetter(s, sameFile, sameFile.files.value(QStringLiteral("PLANR.PDF")));
        if (!waiting(s, damaged) && !inFailed(s, damaged))
            faults << QStringLiteral("the damaged package is lost");
        return faults;
    });
    EXPECT_GT(end, 1) << "the scan passed no fault point";
}

// The mail road: application mails in the submissions mailbox, the check ended at every point
// between reading a mail and deleting it, and on through the folder scan that registers them.
// After a clean check each mail's application is registered once, or its mail is still in the
// Inbox, or its package waits or is in FAILED; a further clean check registers nothing twice.
TEST_P(NeverLose, AMailboxCheckEndedAtAnyPointLosesAndDoublesNothing)
{
    // The third mail carries its package twice under one name in two letter cases.
    const QList<Application> applications{makeApplication(QStringLiteral("{NM-0001}")),
                                          makeApplication(QStringLiteral("{NM-0002}")),
                                          makeApplication(QStringLiteral("{NM-0003}"), false)};
    for (const Slot& s : m_slots) {
        const QString store = s.inst + QStringLiteral("/mail/Submissions");
        saveMailProfile(s);
        ASSERT_FALSE(HasFatalFailure());
        platform::Maildir maildir(store);
        const Outcome<void> opened = maildir.open();
        ASSERT_TRUE(opened) << opened.error().toStdString();
        // Only the applications judged here.
        for (const QString& id : maildir.messageIds(platform::Maildir::inboxName())) {
            const Outcome<void> removed = maildir.remove(platform::Maildir::inboxName(), id);
            ASSERT_TRUE(removed) << removed.error().toStdString();
        }
        for (const Application& a : applications) {
            platform::MimeDraft d;
            d.from = {QStringLiteral("Agent"), QStringLiteral("agent@sample.invalid")};  // an accepted sender
            d.to << platform::MailRecipient{QString(), QStringLiteral("submissions@council.example")};
            d.subject = a.ref;
            d.text = QStringLiteral("Application ") + a.ref;
            const QByteArray bytes = packageBytes(a, m_root.path());
            d.attachments << platform::MimeAttachmentSource{a.packageName.toLower(), QString(), bytes};
            if (a.ref == QLatin1String("{NM-0003}"))
                d.attachments << platform::MimeAttachmentSource{a.packageName, QString(), bytes};
            const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
            ASSERT_TRUE(raw) << raw.error().toStdString();
            const Outcome<QString> added = maildir.addMessage(platform::Maildir::inboxName(), *raw);
            ASSERT_TRUE(added) << added.error().toStdString();
        }
    }
    keepAsPristine();

    const auto stillMailed = [&](const Slot& s) {
        const platform::Maildir maildir(s.inst + QStringLiteral("/mail/Submissions"));
        QSet<QString> refs;
        for (const QString& id : maildir.messageIds(platform::Maildir::inboxName())) {
            const QByteArray raw = readFile(maildir.messagePath(platform::Maildir::inboxName(), id));
            for (const Application& a : applications)
                if (raw.contains("Subject: " + a.ref.toLatin1()))
                    refs.insert(a.ref);
        }
        return refs;
    };
    // Two clean checks: a mail kept because its package was still waiting is taken by the second
    // one, and meets the duplicate guard.
    m_complete = [&](const Slot& s) { return notRegistered(s, applications); };
    const qint64 end = walkFaultPoints(QStringLiteral("mail"), 2, [&](const Slot& s) {
        QStringList faults = judge(s, applications, stillMailed(s));
        return faults;
    });
    EXPECT_GT(end, 1) << "the walk passed no fault point";
}

// Two scans of one installation at once (the window's scan and cron's, or two computers on one
// central folder): a new package each round, two processes side by side; every package is
// registered once, and the scan that finds the other running is refused and registers nothing.
// Some rounds bring further documents too (a revision at the letter a document has, with a new
// file and with the same file; an application form among additional documents).
TEST_P(NeverLose, TwoScansAtOnceRegisterEachPackageOnce)
{
    const Slot& s = m_slots.first();
    // Registered beforehand: further documents come for them in some rounds.
    Application atLetter = makeApplication(QStringLiteral("{TW-0100}"));
    atLetter.files.insert(QStringLiteral("PLANR.PDF"), QByteArray("%PDF-1.4 plan R of {TW-0100}"));
    Application sameFile = makeApplication(QStringLiteral("{TW-0101}"));
    sameFile.files.insert(QStringLiteral("PLANR.PDF"), QByteArray("%PDF-1.4 plan R of {TW-0101}"));
    registerBeforehand({atLetter, sameFile});  // the receipts wait in the Outbox of its profile
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray corrected("%PDF-1.4 plan R of {TW-0100}, corrected at A");
    const QMap<int, std::pair<QString, QByteArray>> further{
        {4,
         {atLetter.ref + QStringLiteral("_REV.QVX"),
          documentsPackageBytes({{QStringLiteral("PLANR.PDF"), corrected}}, m_root.path())}},
        {8,
         {atLetter.ref + QStringLiteral("_ADD.QVX"),
          documentsPackageBytes({{QStringLiteral("AF{TW-0100}FORM-B.PDF"), "%PDF-1.4 form B"}}, m_root.path(),
                                QStringLiteral("B"))}},
        {12,
         {sameFile.ref + QStringLiteral("_REV.QVX"),
          documentsPackageBytes({{QStringLiteral("PLANR.PDF"), sameFile.files.value(QStringLiteral("PLANR.PDF"))}},
                                m_root.path(), QStringLiteral("A"))}}};
    keepAsPristine();
    restorePristine(s);  // on the server kind this makes the run's database
    ASSERT_FALSE(HasFatalFailure());
    QProcessEnvironment env = baseEnv(s);
    for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    QList<Application> applications;
    for (int round = 1; round <= 20; ++round) {
        applications << makeApplication(QStringLiteral("{TW-%1}").arg(round, 4, 10, QLatin1Char('0')), false);
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + applications.last().packageName,
                              packageBytes(applications.last(), m_root.path())));
        if (further.contains(round)) {
            ASSERT_TRUE(
                writeFile(s.inbound + QLatin1Char('/') + further.value(round).first, further.value(round).second));
        }
        const auto runs = crashRuns({{QStringLiteral("scan"), env}, {QStringLiteral("scan"), env}});
        for (const auto& [status, output] : runs) {
            // A normal end (5 while the receipts wait in the Outbox), or refused by the other's lock.
            ASSERT_TRUE(status == 0 || status == 5 || status == 6) << "status " << status << "\n"
                                                                   << output.toStdString();
            // Two start-ups at once both make the key indexes; the one that loses is not an error.
            EXPECT_FALSE(output.contains("ER:SUBENSUREKEYINDEXES")) << output.toStdString();
        }
        // A further package counts as done once it is neither waiting nor in FAILED: judged from its round.
        QStringList faults = judge(s, applications, {});
        if (round >= 4)
            faults += judgeRevisionAtItsLetter(s, atLetter, corrected);
        if (round >= 8)
            faults += judgeFormAmongAdditional(s, atLetter);
        if (round >= 12)
            faults += judgeRevisionAtItsLetter(s, sameFile, sameFile.files.value(QStringLiteral("PLANR.PDF")));
        ASSERT_TRUE(faults.isEmpty()) << "round " << round << ": " << faults.join(QLatin1Char('\n')).toStdString();
    }
    // Each package was taken by one of the two, and none waits.
    EXPECT_TRUE(notRegistered(s, applications).isEmpty())
        << notRegistered(s, applications).join(QLatin1Char(' ')).toStdString();
    for (const auto& [name, bytes] : further)
        EXPECT_TRUE(!waiting(s, name) && !inFailed(s, name)) << name.toStdString() << dayLog(s).toStdString();
}

// An additional package that fails part-way (a file of another document stands at the stored
// name of one of its documents), its scan ended at every point; then another additional package of
// the application is taken, the cause is mended and FAILED put back. Each document is registered
// at most once, under a running number of its own, with an attachment row exactly when it is
// registered; NUMDOCS counts the numbers given out; once the package is done every document is
// registered and in the application's folder.
TEST_P(NeverLose, AnAdditionalPackagePutBackAfterAnotherRegistersNothingTwice)
{
    const Application a = makeApplication(QStringLiteral("{NL-0010}"));
    registerBeforehand(a);
    ASSERT_FALSE(HasFatalFailure());
    const QString name = a.ref + QStringLiteral("_ADD.QVX");
    const QByteArray good("%PDF-1.4 good of {NL-0010}"), bad("%PDF-1.4 bad of {NL-0010}"),
        other("%PDF-1.4 other of {NL-0010}");
    // BAD comes first in the package: wherever its numbers start (after the plan's 2, or at it),
    // BAD meets another document's file.
    const auto foreignFiles = [&](const Slot& s) {
        QString sub;
        submissionDocuments(s, a.ref, sub);
        const QString folder = s.inst + QStringLiteral("/central/PROJECTS/SAMPLE/") + sub;
        return QStringList{folder + QStringLiteral("-2-BAD_01_A.PDF"), folder + QStringLiteral("-3-BAD_01_A.PDF")};
    };
    for (const Slot& s : m_slots) {
        for (const QString& path : foreignFiles(s))
            ASSERT_TRUE(writeFile(path, "%PDF-1.4 another document's file"));
        ASSERT_TRUE(
            writeFile(s.inbound + QLatin1Char('/') + name,
                      documentsPackageBytes({{QStringLiteral("GOOD.PDF"), good}, {QStringLiteral("BAD.PDF"), bad}},
                                            m_root.path())));
    }
    keepAsPristine();
    m_checkExitStatus = true;
    m_beforePutBack = [&] {
        for (const Slot& s : m_slots) {
            if (!waiting(s, name)) {
                ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + name,
                                      documentsPackageBytes({{QStringLiteral("OTHER.PDF"), other}}, m_root.path())));
            }
        }
        for (const ChildRun& run : children(QStringLiteral("scan"), {}))
            ASSERT_GE(run.points, 0) << run.output.toStdString();
        for (const Slot& s : m_slots)
            for (const QString& path : foreignFiles(s))
                ASSERT_TRUE(QFile::remove(path));
    };
    const qint64 end = walkFaultPoints(QStringLiteral("scan"), 1, [&](const Slot& s) {
        QString sub;
        const auto docs = submissionDocuments(s, a.ref, sub);
        if (sub.isEmpty())
            return QStringList{a.ref + QStringLiteral(" has no one submission")};
        QStringList faults = documentsWithoutFile(s);
        QMap<QString, QString> running;  // running number -> document
        QMap<QByteArray, int> held;  // content -> documents holding it
        for (auto it = docs.cbegin(); it != docs.cend(); ++it) {
            ++held[it->first];
            if (!it.key().startsWith(sub + QLatin1Char('-')))
                continue;
            const QString number = it.key().mid(sub.size() + 1).section(QLatin1Char('-'), 0, 0);
            if (running.contains(number))
                faults << QStringLiteral("%1 and %2 share a running number").arg(running.value(number), it.key());
            running.insert(number, it.key());
        }
        platform::DbConnection& server = serverLook(s);
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        const auto first = [&](const QString& sql, const QVariantList& values) {
            const QList<QVariantList> found = rows(server, sql, values);
            return found.isEmpty() ? -1 : found.first().first().toInt();
        };
        const bool done = !waiting(s, name) && !inFailed(s, name);
        for (const auto& [file, content] : {std::pair{"GOOD.PDF", good}, {"BAD.PDF", bad}, {"OTHER.PDF", other}}) {
            const int logged =
                first(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND UPPER(%3) = ?")
                          .arg(server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))), c("SUBID"), c("ATTACHNAME")),
                      {sub, QString::fromLatin1(file)});
            if (held.value(content) > 1 || logged != held.value(content) || (done && held.value(content) != 1))
                faults << QStringLiteral("%1: registered %2 times, %3 attachment rows")
                              .arg(QLatin1String(file))
                              .arg(held.value(content))
                              .arg(logged);
        }
        const int numDocs =
            first(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(c("NUMDOCS"), server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))), c("SUBID")),
                  {sub});
        if (numDocs != 2 && numDocs != 4 && numDocs != 5)
            faults << QStringLiteral("NUMDOCS is %1").arg(numDocs);
        if (done && numDocs != 5)
            faults << QStringLiteral("the packages are done but NUMDOCS is %1").arg(numDocs);
        return faults + applicationFolderFaults(registerLook(s), sub, sub + QStringLiteral("/A AF"));
    });
    EXPECT_GT(end, 1) << "the scan passed no fault point";
}

TAVRO_INSTANTIATE_BACKENDS(NeverLose);

// Additional documents beside a copy of the application's form at the letter it is registered at,
// for applications registered beforehand: with the form's own bytes, with other bytes (FAILED, and
// again after each put-back), and with its own bytes after an earlier _ADD left a form at B that
// heads no folder. Each copy's extra is registered once at most (once its package is done), the
// application's form keeps its file, and every document is in the folder that form heads.
class FormCopyWalk : public NeverLose {
protected:
    struct Copy {
        Application application;
        bool ownBytes;
    };

    // The first two registered beforehand; the third with them, its _ADD at B taken by the same scan.
    void registerApplications()
    {
        const Application& afterB = m_copies.at(2).application;
        for (const Slot& s : m_slots) {
            ASSERT_TRUE(
                writeFile(s.inbound + QLatin1Char('/') + afterB.packageName, packageBytes(afterB, m_root.path())));
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + packageName(m_copies.at(2)),
                                  formAtBPackageBytes(afterB, m_root.path())));
        }
        registerBeforehand({m_copies.at(0).application, m_copies.at(1).application});
    }

    static QString packageName(const Copy& c) { return c.application.ref + QStringLiteral("_ADD.QVX"); }

    void writeCopy(const Slot& s, const Copy& c)
    {
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + packageName(c),
                              formCopyPackageBytes(c.application, c.ownBytes, m_root.path())));
    }

    QStringList judgeCopy(const Slot& s, const Copy& c)
    {
        const Application& a = c.application;
        QString sub;
        const auto docs = submissionDocuments(s, a.ref, sub);
        if (sub.isEmpty())
            return {a.ref + QStringLiteral(" has no one submission")};
        const QString form = sub + QStringLiteral("/A AF");
        QStringList faults;
        if (docs.value(form).first != a.files.value(formFileOf(a)))
            faults << a.ref
                          + QStringLiteral(": the application's form holds \"%1\"")
                                .arg(QString::fromLatin1(docs.value(form).first));
        const auto extras = std::count_if(docs.keyBegin(), docs.keyEnd(),
                                          [](const QString& key) { return key.contains(QLatin1String("-EXTRA/A ")); });
        const bool done = !waiting(s, packageName(c)) && !inFailed(s, packageName(c));
        if (extras > 1 || (c.ownBytes && done && extras != 1))
            faults << a.ref + QStringLiteral(": the extra is registered %1 times").arg(extras);
        if (!c.ownBytes && done)
            faults << a.ref + QStringLiteral(": the copy of the form with other bytes is gone as done");
        return faults + applicationFolderFaults(registerLook(s), sub, form);
    }

    QStringList judgeCopies(const Slot& s, qsizetype count)
    {
        QStringList faults = documentsWithoutFile(s);
        for (qsizetype k = 0; k < count; ++k)
            faults += judgeCopy(s, m_copies.at(k));
        return faults;
    }

    const QList<Copy> m_copies{{makeApplication(QStringLiteral("{FC-0001}"), false), true},
                               {makeApplication(QStringLiteral("{FC-0002}"), false), false},
                               {makeApplication(QStringLiteral("{FC-0003}"), false), true}};
};

// The scan ended at every point, then clean scans; after each, FAILED is put back and scanned again.
TEST_P(FormCopyWalk, AScanEndedAtAnyPointLeavesEveryDocumentInTheApplicationsFolder)
{
    registerApplications();
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots)
        for (const Copy& c : m_copies)
            writeCopy(s, c);
    keepAsPristine();
    m_checkExitStatus = true;
    const qint64 end =
        walkFaultPoints(QStringLiteral("scan"), 1, [&](const Slot& s) { return judgeCopies(s, m_copies.size()); });
    EXPECT_GT(end, 1) << "the scan passed no fault point";
}

// Two scans of one installation at once, a copy of a form arriving each round, then the failed one
// put back.
TEST_P(FormCopyWalk, TwoScansAtOnceLeaveEveryDocumentInTheApplicationsFolder)
{
    registerApplications();
    ASSERT_FALSE(HasFatalFailure());
    const Slot& s = m_slots.first();
    keepAsPristine();
    restorePristine(s);  // on the server kind this makes the run's database
    ASSERT_FALSE(HasFatalFailure());
    QProcessEnvironment env = baseEnv(s);
    for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    for (qsizetype round = 0; round <= m_copies.size(); ++round) {
        if (round < m_copies.size())
            writeCopy(s, m_copies.at(round));
        else
            putBackFailed(s);
        for (const auto& [status, output] : crashRuns({{QStringLiteral("scan"), env}, {QStringLiteral("scan"), env}}))
            // A normal end (5 while the receipts wait in the Outbox or a copy failed), or refused by the other's lock.
            ASSERT_TRUE(status == 0 || status == 5 || status == 6) << "status " << status << "\n"
                                                                   << output.toStdString();
        const QStringList faults = judgeCopies(s, std::min(round + 1, m_copies.size()));
        ASSERT_TRUE(faults.isEmpty()) << "round " << round << ": " << faults.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(inFailed(s, packageName(m_copies.at(1)))) << dayLog(s).toStdString();
    for (const Copy& c : {m_copies.at(0), m_copies.at(2)})
        EXPECT_TRUE(!waiting(s, packageName(c)) && !inFailed(s, packageName(c))) << dayLog(s).toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(FormCopyWalk);

}  // namespace
