// One package, one commit: a scan of one new application is ended at its N-th fault point for
// every N, then a clean scan runs; the installation must then hold what a scan that met no fault
// leaves: the same submission and attachment numbers, the same register documents and the same
// stored files, nothing more. The numbers are issued inside the package's transaction, so a
// crash gives them back and the re-run issues them again.
#include "support/crashwalk/applicationfolder.h"
#include "support/crashwalk/crashwalk.h"

#include <QCryptographicHash>

#include <limits>

namespace {

class PackageWalk : public NeverLose {
protected:
    // What the slot holds, its own folder taken out of stored paths.
    QStringList snapshot(const Slot& s)
    {
        QStringList lines;
        platform::DbConnection& server = serverLook(s);
        platform::DbConnection& reg = registerLook(s);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened")};
        const auto sc = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        const auto rc = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        const auto add = [&lines, &s](const char* what, const QList<QVariantList>& found) {
            for (const QVariantList& row : found) {
                QStringList values;
                for (const QVariant& v : row)
                    values << v.toString().trimmed().replace(s.inst, QStringLiteral("<inst>"), Qt::CaseInsensitive);
                lines << QLatin1String(what) + QLatin1Char(' ') + values.join(QLatin1Char('|'));
            }
        };
        add("submission", rows(server, QStringLiteral("SELECT %1, %2, %3 FROM %4")
                                           .arg(sc("SUBID"), sc("KVNREF"), sc("NUMDOCS"),
                                                server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))))));
        add("attachment", rows(server, QStringLiteral("SELECT %1, %2, %3 FROM %4")
                                           .arg(sc("ATTACHID"), sc("SUBID"), sc("ATTACHNAME"),
                                                server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))))));
        add("document", rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4")
                                      .arg(rc("DWGNO"), rc("FILEDESC"), rc("EXT"), rc("NEWMAIN"))));
        add("folder", rows(reg, QStringLiteral("SELECT %1, %2, %3, %4 FROM %5")
                                    .arg(rc("Fdwgno"), rc("Fsheetno"), rc("cDwgNo"), rc("cSheetNo"), rc("FOLDERTBL"))));
        for (const QStringList& d : archivedDocuments(s))
            lines << QStringLiteral("archived ") + d.at(0) + QLatin1Char('|')
                         + QString(d.at(2)).replace(s.inst, QStringLiteral("<inst>")) + QLatin1Char('|') + d.at(3);
        // The project folders and the archive's folder.
        const QString central = s.inst + QStringLiteral("/central");
        for (const char* folder : {"/PROJECTS", "/OLDIDG"}) {
            QDirIterator it(central + QLatin1String(folder), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                lines << QStringLiteral("file ") + QDir(central).relativeFilePath(path) + QLatin1Char(' ')
                             + QString::fromLatin1(
                                 QCryptographicHash::hash(readFile(path), QCryptographicHash::Sha1).toHex());
            }
        }
        lines.sort();
        return lines;
    }

    // Ends the scan at every point, then runs it clean: each slot must then hold `faultless`.
    void walkEveryPoint(const QStringList& faultless)
    {
        const qint64 end = walkFaultPoints(QStringLiteral("scan"), 1, [&](const Slot& s) {
            const QStringList found = snapshot(s);
            if (found == faultless)
                return QStringList();
            QStringList faults{QStringLiteral("the installation differs from the faultless scan's:")};
            for (const QString& line : found)
                if (!faultless.contains(line))
                    faults << QStringLiteral("  more: ") + line;
            for (const QString& line : faultless)
                if (!found.contains(line))
                    faults << QStringLiteral("  missing: ") + line;
            return faults;
        });
        EXPECT_GT(end, 1) << "the scan passed no fault point";
    }
};

TEST_P(PackageWalk, AScanEndedAtAnyPointThenRunCleanLeavesWhatAFaultlessScanLeaves)
{
    // Every point, and nothing in FAILED to put back.
    m_densePoints = std::numeric_limits<qint64>::max();
    m_putBackFailed = false;
    const Application application = makeApplication(QStringLiteral("{PW-0001}"));
    for (const Slot& s : m_slots)
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + application.packageName,
                              packageBytes(application, m_root.path())));
    keepAsPristine();
    restoreSlots(m_slots);
    ASSERT_FALSE(HasFatalFailure());
    // The sample installation sends no receipts: the check may say so, but it runs to its end.
    for (const ChildRun& run : children(QStringLiteral("scan"), {}))
        ASSERT_GE(run.points, 0) << run.output.toStdString();
    const QStringList faultless = snapshot(m_slots.first());
    ASSERT_EQ(faultless.filter(QRegularExpression(QStringLiteral("^submission "))).size(), 1)
        << faultless.join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(faultless.filter(QRegularExpression(QStringLiteral("^file "))).size(), application.files.size())
        << faultless.join(QLatin1Char('\n')).toStdString();
    walkEveryPoint(faultless);
}

// Further documents for an application registered beforehand: a revision at the letter its
// document has, with a new file, and an application form among additional documents.
TEST_P(PackageWalk, FurtherDocumentsEndedAtAnyPointThenRunCleanLeaveWhatAFaultlessScanLeaves)
{
    m_densePoints = std::numeric_limits<qint64>::max();
    m_putBackFailed = false;
    Application application = makeApplication(QStringLiteral("{PW-0002}"));
    application.files.insert(QStringLiteral("PLANR.PDF"), QByteArray("%PDF-1.4 plan R of {PW-0002}"));
    registerBeforehand(application);
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots) {
        const QString further = s.inbound + QLatin1Char('/') + application.ref;
        ASSERT_TRUE(writeFile(
            further + QStringLiteral("_REV.QVX"),
            documentsPackageBytes({{QStringLiteral("PLANR.PDF"), "%PDF-1.4 plan R, corrected at A"}}, m_root.path())));
        ASSERT_TRUE(writeFile(further + QStringLiteral("_ADD.QVX"),
                              documentsPackageBytes({{QStringLiteral("AF{PW-0002}FORM-B.PDF"), "%PDF-1.4 form B"}},
                                                    m_root.path(), QStringLiteral("B"))));
    }
    keepAsPristine();
    restoreSlots(m_slots);
    ASSERT_FALSE(HasFatalFailure());
    for (const ChildRun& run : children(QStringLiteral("scan"), {}))
        ASSERT_GE(run.points, 0) << run.output.toStdString();
    const QStringList faultless = snapshot(m_slots.first());
    // The form, the plan, the corrected plan, the earlier plan (archived) and the additional form.
    ASSERT_EQ(faultless.filter(QRegularExpression(QStringLiteral("^file "))).size(), 5)
        << faultless.join(QLatin1Char('\n')).toStdString();
    walkEveryPoint(faultless);
}

// Additional documents beside a copy of the application's form at its letter: with the form's
// own bytes (done), with other bytes (FAILED once what it registered is committed and filed), and
// after an earlier additional package left a form at B that heads no folder; and a package one of
// whose documents fails (a file of another document at its stored name) while the other is
// registered. Every document of the faultless scan is in the folder its application's form heads.
TEST_P(PackageWalk, AdditionalDocumentsBesideACopyOfTheFormEndedAtAnyPointThenRunCleanLeaveWhatAFaultlessScanLeaves)
{
    m_densePoints = std::numeric_limits<qint64>::max();
    m_putBackFailed = false;
    const Application own = makeApplication(QStringLiteral("{PW-0003}"), false);
    const Application other = makeApplication(QStringLiteral("{PW-0004}"), false);
    const Application afterB = makeApplication(QStringLiteral("{PW-0005}"), false);
    const Application partly = makeApplication(QStringLiteral("{PW-0006}"), false);
    for (const Slot& s : m_slots) {
        // Registered with the others, its _ADD at B taken by the same scan.
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + afterB.packageName, packageBytes(afterB, m_root.path())));
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + afterB.ref + QStringLiteral("_ADD.QVX"),
                              formAtBPackageBytes(afterB, m_root.path())));
    }
    registerBeforehand({own, other, partly});
    ASSERT_FALSE(HasFatalFailure());
    for (const Slot& s : m_slots) {
        for (const auto& [a, ownBytes] : {std::pair{own, true}, {other, false}, {afterB, true}})
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + a.ref + QStringLiteral("_ADD.QVX"),
                                  formCopyPackageBytes(a, ownBytes, m_root.path())));
        // The form is the application's one document: the package's numbers start at 2.
        QString sub;
        submissionDocuments(s, partly.ref, sub);
        ASSERT_FALSE(sub.isEmpty());
        ASSERT_TRUE(
            writeFile(s.inst + QStringLiteral("/central/PROJECTS/SAMPLE/") + sub + QStringLiteral("-2-BAD_01_A.PDF"),
                      "%PDF-1.4 another document's file"));
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + partly.ref + QStringLiteral("_ADD.QVX"),
                              documentsPackageBytes({{QStringLiteral("GOOD.PDF"), "%PDF-1.4 good"},
                                                     {QStringLiteral("BAD.PDF"), "%PDF-1.4 bad"}},
                                                    m_root.path())));
    }
    keepAsPristine();
    restoreSlots(m_slots);
    ASSERT_FALSE(HasFatalFailure());
    for (const ChildRun& run : children(QStringLiteral("scan"), {}))
        ASSERT_GE(run.points, 0) << run.output.toStdString();
    const Slot& first = m_slots.first();
    ASSERT_TRUE(inFailed(first, other.ref + QStringLiteral("_ADD.QVX"))) << dayLog(first).toStdString();
    ASSERT_TRUE(inFailed(first, partly.ref + QStringLiteral("_ADD.QVX"))) << dayLog(first).toStdString();
    for (const Application& a : {own, other, afterB, partly}) {
        QString sub;
        submissionDocuments(first, a.ref, sub);
        ASSERT_FALSE(sub.isEmpty()) << a.ref.toStdString();
        const QStringList misfiled = applicationFolderFaults(registerLook(first), sub, sub + QStringLiteral("/A AF"));
        ASSERT_TRUE(misfiled.isEmpty()) << misfiled.join(QLatin1Char('\n')).toStdString();
    }
    const QStringList faultless = snapshot(first);
    // The four forms, the form at B and the extra beside it, the extra of each copy, the good
    // document and the other document's file.
    ASSERT_EQ(faultless.filter(QRegularExpression(QStringLiteral("^file "))).size(), 11)
        << faultless.join(QLatin1Char('\n')).toStdString();
    walkEveryPoint(faultless);
}

TAVRO_INSTANTIATE_BACKENDS(PackageWalk);

}  // namespace
