// A document's chain of revisions for an application registered beforehand, each step a _REV of
// PLANR: its letter A sent again with a new file, the letter B, B again with a new file, then C.
// Every step is applied once: the current record carries the step's letter and file, the record
// it replaces goes to the archive under its own number with its file, and every earlier file
// stays there, in the application's folder. Taken in by the program itself as cron starts it,
// with the scan ended at every point (then run clean, and FAILED put back), and by two scans at
// once.
#include "support/crashwalk/crashwalk.h"

#include <limits>

namespace {

class RevisionChain : public NeverLose {
protected:
    struct Step {
        const char* letter;  // "" sends no RevisionNumber: A
        const char* file;
    };
    static constexpr Step kChain[] = {
        {"", "corrected at A"}, {"B", "revision B"}, {"B", "revision B corrected"}, {"C", "revision C"}};
    static constexpr int kSteps = int(std::size(kChain));

    static QString letterOf(int step)
    {
        const QString letter = step == 0 ? QString() : QString::fromLatin1(kChain[step - 1].letter);
        return letter.isEmpty() ? QStringLiteral("A") : letter;
    }

    // What PLANR holds after the step (0: as registered).
    static QByteArray planR(const Application& a, int step)
    {
        QByteArray bytes = "%PDF-1.4 plan R of " + a.ref.toLatin1();
        return step == 0 ? bytes : bytes + ", " + kChain[step - 1].file;
    }

    static Application chainApplication(const QString& ref)
    {
        Application a = makeApplication(ref);
        a.files.insert(QStringLiteral("PLANR.PDF"), planR(a, 0));
        return a;
    }

    static QString revisionName(const Application& a) { return a.ref + QStringLiteral("_REV.QVX"); }

    QByteArray stepPackage(const Application& a, int step)
    {
        return documentsPackageBytes({{QStringLiteral("PLANR.PDF"), planR(a, step)}}, m_root.path(),
                                     QString::fromLatin1(kChain[step - 1].letter));
    }

    // Takes application i through its first steps.at(i) steps in every slot, one clean scan a
    // step; what the slots then hold is what each run starts from.
    void reviseBeforehand(const QList<Application>& applications, const QList<int>& steps)
    {
        for (int step = 1; step <= kSteps; ++step) {
            QList<Application> due;
            for (int i = 0; i < applications.size(); ++i)
                if (steps.value(i) >= step)
                    due << applications.at(i);
            if (due.isEmpty())
                return;
            for (const Slot& s : m_slots) {
                if (m_pg) {
                    ASSERT_TRUE(db().exec(QStringLiteral("DROP DATABASE IF EXISTS ") + s.runDb
                                          + QStringLiteral(" WITH (FORCE)")));
                    ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.runDb + copyOf(s.templateDb)))
                        << db().lastError().text.toStdString();
                }
                for (const Application& a : due)
                    ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + revisionName(a), stepPackage(a, step)));
            }
            children(QStringLiteral("scan"), {});
            for (const Slot& s : m_slots) {
                for (const Application& a : due) {
                    ASSERT_TRUE(!waiting(s, revisionName(a)) && !inFailed(s, revisionName(a)))
                        << a.ref.toStdString() << " step " << step << "\n"
                        << dayLog(s).toStdString();
                }
                closeLooks(s);
                if (m_pg) {
                    ASSERT_TRUE(
                        db().exec(QStringLiteral("DROP DATABASE ") + s.templateDb + QStringLiteral(" WITH (FORCE)")));
                    ASSERT_TRUE(db().exec(QStringLiteral("CREATE DATABASE ") + s.templateDb + copyOf(s.runDb)))
                        << db().lastError().text.toStdString();
                }
            }
        }
    }

    // PLANR as the chain leaves it after `steps` steps: "current" and "archived" lines of number
    // and file, sorted.
    static QStringList expectedAfter(const Application& a, const QString& sub, int steps)
    {
        QStringList lines;
        for (int step = 0; step <= steps; ++step)
            lines << QLatin1String(step == steps ? "current " : "archived ") + sub + QStringLiteral("-3-PLANR/")
                         + letterOf(step) + QLatin1Char(' ') + QString::fromLatin1(planR(a, step));
        lines.sort();
        return lines;
    }

    // PLANR as the slot holds it, in the form of expectedAfter; the submission number in `sub`.
    QStringList chainState(const Slot& s, const Application& a, QString& sub)
    {
        const auto docs = submissionDocuments(s, a.ref, sub);
        QStringList lines;
        for (auto it = docs.cbegin(); it != docs.cend(); ++it)
            if (it.key().contains(QLatin1String("-PLANR/")))
                lines << QStringLiteral("current ") + it.key().section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ')
                             + QString::fromLatin1(it->first);
        for (const QStringList& d : archivedDocuments(s))
            if (d.at(0).startsWith(sub + QLatin1Char('-')) && d.at(0).contains(QLatin1String("-PLANR/")))
                lines << QStringLiteral("archived ") + d.at(0) + QLatin1Char(' ')
                             + QString::fromLatin1(readFile(d.at(2) + d.at(3)));
        lines.sort();
        return lines;
    }

    // PLANR's attachment rows of the submission.
    qint64 planRows(const Slot& s, const QString& sub)
    {
        platform::DbConnection& server = serverLook(s);
        const QList<QVariantList> found =
            rows(server,
                 QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND UPPER(%3) = 'PLANR.PDF'")
                     .arg(server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))),
                          server.quoteName(QStringLiteral("SUBID")), server.quoteName(QStringLiteral("ATTACHNAME"))),
                 {sub});
        return found.isEmpty() ? -1 : found.first().first().toLongLong();
    }

    // The numbers filed in the application form's folder.
    QSet<QString> filedUnderForm(const Slot& s, const QString& sub)
    {
        platform::DbConnection& reg = registerLook(s);
        QSet<QString> filed;
        for (const QVariantList& r :
             rows(reg,
                  QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                      .arg(reg.quoteName(QStringLiteral("cDwgNo")), reg.quoteName(QStringLiteral("FOLDERTBL")),
                           reg.quoteName(QStringLiteral("Fdwgno"))),
                  {sub + QStringLiteral("/A")}))
            filed.insert(r.first().toString().trimmed());
        return filed;
    }

    // The application went through `before` steps before its package of the next: PLANR holds
    // what those steps left, or once the package is done (neither waiting nor in FAILED) what the
    // next one leaves, each file once, every version with its attachment row and in the folder.
    QStringList judgeChain(const Slot& s, const Application& a, int before)
    {
        QString sub;
        const QStringList found = chainState(s, a, sub);
        if (sub.isEmpty())
            return {a.ref + QStringLiteral(" has no one submission")};
        const bool done = !waiting(s, revisionName(a)) && !inFailed(s, revisionName(a));
        int steps = before + 1;
        if (found != expectedAfter(a, sub, steps)) {
            steps = before;
            if (done || found != expectedAfter(a, sub, before))
                return {a.ref
                        + QStringLiteral(" (step %1, %2): PLANR holds\n  ")
                              .arg(before + 1)
                              .arg(QLatin1String(done ? "done" : "kept"))
                        + found.join(QStringLiteral("\n  "))};
        }
        QStringList faults;
        if (const qint64 logged = planRows(s, sub); logged != steps + 1)
            faults << a.ref + QStringLiteral(": %1 attachment rows of PLANR after %2 steps").arg(logged).arg(steps);
        const QSet<QString> filed = filedUnderForm(s, sub);
        for (int step = 0; step <= steps; ++step)
            if (!filed.contains(sub + QStringLiteral("-3-PLANR/") + letterOf(step)))
                faults << a.ref + QStringLiteral(": PLANR/%1 is in no folder").arg(letterOf(step));
        return faults;
    }
};

// The scheduled inbound-folder check; it ends 0, or 5 while the receipts wait in the Outbox.
TEST_P(RevisionChain, TheProgramAppliesEveryStepOnce)
{
    const QStringList scheduledScan{QStringLiteral("[START=CHECKQVX]"), QStringLiteral("[END=AUTO]")};
    const Application a = chainApplication(QStringLiteral("{RC-0001}"));
    registerBeforehand(a);
    ASSERT_FALSE(HasFatalFailure());
    const Slot& s = m_slots.first();
    for (int step = 1; step <= kSteps; ++step) {
        SCOPED_TRACE(kChain[step - 1].file);
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + revisionName(a), stepPackage(a, step)));
        QByteArray output;
        const int status = runScheduled(QStringLiteral(TAVRO_SERVER), s, scheduledScan, output);
        EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString();
        EXPECT_FALSE(waiting(s, revisionName(a)) || inFailed(s, revisionName(a))) << dayLog(s).toStdString();
        const QStringList faults = judgeChain(s, a, step - 1) + documentsWithoutFile(s);
        ASSERT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString() << dayLog(s).toStdString();
    }
    // The last step sent again is done and changes nothing.
    ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + revisionName(a), stepPackage(a, kSteps)));
    QByteArray output;
    const int again = runScheduled(QStringLiteral(TAVRO_SERVER), s, scheduledScan, output);
    EXPECT_TRUE(again == 0 || again == 5) << again << output.toStdString();
    EXPECT_TRUE(dayLog(s).contains(QStringLiteral("is already at revision C with this file")))
        << dayLog(s).toStdString();
    const QStringList faults = judgeChain(s, a, kSteps - 1);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

// One application at each step of the chain: the scan of their four packages is ended at every
// point, run clean, and what went to FAILED is put back and scanned again.
TEST_P(RevisionChain, EachStepEndedAtAnyPointThenRunCleanAndPutBackIsAppliedOnce)
{
    m_densePoints = std::numeric_limits<qint64>::max();
    QList<Application> applications;
    QList<int> before;
    for (int i = 0; i < kSteps; ++i) {
        applications << chainApplication(QStringLiteral("{RW-%1}").arg(i + 1, 4, 10, QLatin1Char('0')));
        before << i;
    }
    registerBeforehand(applications);
    ASSERT_FALSE(HasFatalFailure());
    reviseBeforehand(applications, before);
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots)
        for (int i = 0; i < kSteps; ++i)
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + revisionName(applications.at(i)),
                                  stepPackage(applications.at(i), i + 1)));
    keepAsPristine();

    const auto check = [&](const Slot& s) {
        QStringList faults = judge(s, {}, {}) + documentsWithoutFile(s);
        for (int i = 0; i < kSteps; ++i)
            faults += judgeChain(s, applications.at(i), before.at(i));
        return faults;
    };
    m_complete = [&](const Slot& s) {
        QStringList kept;
        for (const Application& a : applications)
            if (waiting(s, revisionName(a)) || inFailed(s, revisionName(a)))
                kept << a.ref;
        return kept;
    };
    m_checkExitStatus = true;
    const qint64 end = walkFaultPoints(QStringLiteral("scan"), 1, check);
    EXPECT_GT(end, 1) << "the scan passed no fault point";
}

// Two scans of one installation at once, a step of the chain and a new application each round:
// each step is applied once by one of the two.
TEST_P(RevisionChain, TwoScansAtOnceApplyEachStepOnce)
{
    const Slot& s = m_slots.first();
    const Application a = chainApplication(QStringLiteral("{RT-0001}"));
    registerBeforehand(a);
    ASSERT_FALSE(HasFatalFailure());
    keepAsPristine();
    restorePristine(s);
    ASSERT_FALSE(HasFatalFailure());
    QProcessEnvironment env = baseEnv(s);
    for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
        env.insert(it.key(), it.value());
    QList<Application> applications;
    for (int step = 1; step <= kSteps; ++step) {
        applications << makeApplication(QStringLiteral("{RT-%1}").arg(step + 1, 4, 10, QLatin1Char('0')), false);
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + applications.last().packageName,
                              packageBytes(applications.last(), m_root.path())));
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + revisionName(a), stepPackage(a, step)));
        for (const auto& [status, output] : crashRuns({{QStringLiteral("scan"), env}, {QStringLiteral("scan"), env}}))
            ASSERT_TRUE(status == 0 || status == 5 || status == 6) << "status " << status << "\n"
                                                                   << output.toStdString();
        QStringList faults = judge(s, applications, {}) + judgeChain(s, a, step - 1);
        if (waiting(s, revisionName(a)) || inFailed(s, revisionName(a)))
            faults << QStringLiteral("the package of step %1 is not done").arg(step);
        ASSERT_TRUE(faults.isEmpty()) << "step " << step << ": " << faults.join(QLatin1Char('\n')).toStdString()
                                      << dayLog(s).toStdString();
    }
    EXPECT_TRUE(notRegistered(s, applications).isEmpty());
}

TAVRO_INSTANTIATE_BACKENDS(RevisionChain);

}  // namespace
