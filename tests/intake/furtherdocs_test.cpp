// Further documents for an application registered beforehand, taken in by the program itself as
// cron starts it ([START=CHECKQVX] [END=AUTO], no display) on a sample installation: a revision
// at the document's current letter, and an application form among additional documents.
#include "support/crashwalk/applicationfolder.h"
#include "support/crashwalk/crashwalk.h"

#include <algorithm>
#include <tuple>

namespace {

class FurtherDocumentsRun : public NeverLose {
protected:
    // The scheduled inbound-folder check of the first slot; its exit status (0 for a normal end,
    // 5 when it reported a failure such as the receipt left queued by the registration before).
    int checkInbound(QByteArray& output)
    {
        return serverRun(m_slots.first(), {QStringLiteral("[START=CHECKQVX]")}, output);
    }

    QString submissionOf(const Application& a)
    {
        platform::DbConnection& server = serverLook(m_slots.first());
        if (!server.open())
            return {};
        const QList<QVariantList> found = rows(server,
                                               QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                                                   .arg(server.quoteName(QStringLiteral("SUBID")),
                                                        server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))),
                                                        server.quoteName(QStringLiteral("KVNREF"))),
                                               {a.ref});
        return found.size() == 1 ? found.first().first().toString().trimmed() : QString();
    }

    // The submission's documents of the main register (or the archive): number, sheet, what the
    // stored file holds, issue and type.
    QMap<QString, QStringList> documents(const QString& sub, bool archive)
    {
        const Slot& s = m_slots.first();
        platform::DbConnection sqliteArchive;
        if (archive && !m_pg)
            sqliteArchive = platform::DbConnection::sqlite(QStringLiteral("furtherdocs-arch"),
                                                           s.inst + QStringLiteral("/data/ARCHDB.MDB"), false);
        platform::DbConnection& reg = archive && !m_pg ? sqliteArchive : registerLook(s);
        if (!reg.open())
            return {};
        const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        QMap<QString, QStringList> found;
        for (const QVariantList& d :
             rows(reg, QStringLiteral("SELECT %1, %2, %3, %4, %5, %6 FROM %7")
                           .arg(c("DWGNO"), c("SHEETNO"), c("FILEDESC"), c("EXT"), c("ISSUE"), c("DRGTYPE"),
                                reg.quoteName(archive && m_pg ? QStringLiteral("NEWMAIN-ARCH")
                                                              : QStringLiteral("NEWMAIN"))))) {
            const QString dwgNo = d.at(0).toString().trimmed();
            if (!dwgNo.startsWith(sub + QLatin1Char('/')) && !dwgNo.startsWith(sub + QLatin1Char('-')))
                continue;
            found.insert(dwgNo + QLatin1Char(' ') + d.at(1).toString().trimmed(),
                         {QString::fromLatin1(readFile(d.at(2).toString().trimmed() + d.at(3).toString().trimmed())),
                          d.at(4).toString().trimmed(), d.at(5).toString().trimmed()});
        }
        if (sqliteArchive.isValid())
            sqliteArchive.remove();
        return found;
    }

    qint64 attachmentRows(const QString& sub, const QString& name)
    {
        platform::DbConnection& server = serverLook(m_slots.first());
        if (!server.open())
            return -1;
        const QList<QVariantList> found =
            rows(server,
                 QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ? AND UPPER(%3) = ?")
                     .arg(server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))),
                          server.quoteName(QStringLiteral("SUBID")), server.quoteName(QStringLiteral("ATTACHNAME"))),
                 {sub, name.toUpper()});
        return found.isEmpty() ? -1 : found.first().first().toLongLong();
    }

    // The folders each of the submission's documents is in (content -> folder); a folder's header
    // is in itself.
    QMultiMap<QString, QString> folderLinks(const QString& sub)
    {
        platform::DbConnection& reg = registerLook(m_slots.first());
        if (!reg.open())
            return {};
        const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
        QMultiMap<QString, QString> links;
        for (const QVariantList& r : rows(reg, QStringLiteral("SELECT %1, %2, %3, %4 FROM %5")
                                                   .arg(c("Fdwgno"), c("Fsheetno"), c("cDwgNo"), c("cSheetNo"),
                                                        reg.quoteName(QStringLiteral("FOLDERTBL"))))) {
            const QString folder = r.at(0).toString().trimmed() + QLatin1Char(' ') + r.at(1).toString().trimmed();
            const QString content = r.at(2).toString().trimmed() + QLatin1Char(' ') + r.at(3).toString().trimmed();
            if (folder.startsWith(sub) || content.startsWith(sub))
                links.insert(content, folder);
        }
        return links;
    }

    bool packageDone(const QString& name)
    {
        return !waiting(m_slots.first(), name) && !inFailed(m_slots.first(), name);
    }

    // A package whose description lists each (file, its element's children) pair in order.
    QByteArray describedPackageBytes(const QList<std::tuple<QString, QString, QByteArray>>& documents,
                                     const QString& root = QStringLiteral("BuildingApplication"))
    {
        QString xml = QLatin1Char('<') + root
                      + QStringLiteral("><ApplicationDetails><SITE>1 High St</SITE>"
                                       "</ApplicationDetails>");
        QList<platform::ZipEntry> entries;
        for (const auto& [file, children, bytes] : documents) {
            xml +=
                QStringLiteral("<PhysicalDocuments><FileName>%1</FileName>%2</PhysicalDocuments>").arg(file, children);
            entries << platform::ZipEntry{file, bytes};
        }
        entries.prepend(platform::ZipEntry{QStringLiteral("QVX.XML"),
                                           (xml + QStringLiteral("</") + root + QLatin1Char('>')).toUtf8()});
        return zipBytes(entries, m_root.path());
    }

    QString projectFolder() const { return m_slots.first().inst + QStringLiteral("/central/PROJECTS/SAMPLE/"); }

    // The package's reason in FAILED.
    QString failedReason(const QString& name)
    {
        return QString::fromLatin1(
            readFile(m_slots.first().inbound + QStringLiteral("/FAILED/") + name + QStringLiteral(".reason.txt")));
    }
};

// A revision without RevisionNumber (so "A") for a document at A is applied when its file is new,
// the earlier file archived; the same file sent again at A changes nothing.
TEST_P(FurtherDocumentsRun, ARevisionAtTheCurrentLetterIsAppliedOnlyWhenItsFileIsNew)
{
    Application a = makeApplication(QStringLiteral("{FD-0001}"));
    const QByteArray original("%PDF-1.4 plan R of {FD-0001}");
    a.files.insert(QStringLiteral("PLANR.PDF"), original);
    registerBeforehand(a);
    ASSERT_FALSE(HasFatalFailure());
    const Slot& s = m_slots.first();
    const QString sub = submissionOf(a);
    ASSERT_FALSE(sub.isEmpty());
    const QString plan = sub + QStringLiteral("-3-PLANR/A 01");
    ASSERT_EQ(documents(sub, false).value(plan).value(0), QString::fromLatin1(original));

    const QString name = a.ref + QStringLiteral("_REV.QVX");
    const QByteArray corrected("%PDF-1.4 plan R of {FD-0001}, corrected at A");
    ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + name,
                          documentsPackageBytes({{QStringLiteral("PLANR.PDF"), corrected}}, m_root.path())));
    QByteArray output;
    const int status = checkInbound(output);
    EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString();
    EXPECT_TRUE(packageDone(name)) << dayLog(s).toStdString();
    const QMap<QString, QStringList> revised = documents(sub, false);
    EXPECT_EQ(revised.value(plan).value(0), QString::fromLatin1(corrected)) << dayLog(s).toStdString();
    EXPECT_EQ(revised.size(), 3);
    const QMap<QString, QStringList> archived = documents(sub, true);
    EXPECT_EQ(archived.value(plan).value(0), QString::fromLatin1(original));
    EXPECT_EQ(archived.size(), 1);
    EXPECT_EQ(attachmentRows(sub, QStringLiteral("PLANR.PDF")), 2);
    EXPECT_TRUE(documentsWithoutFile(s).isEmpty());

    // The same file again, its letter now given: done, and nothing changes.
    ASSERT_TRUE(
        writeFile(s.inbound + QLatin1Char('/') + name, documentsPackageBytes({{QStringLiteral("PLANR.PDF"), corrected}},
                                                                             m_root.path(), QStringLiteral("A"))));
    const int again = checkInbound(output);
    EXPECT_TRUE(again == 0 || again == 5) << again << output.toStdString();
    EXPECT_TRUE(packageDone(name)) << dayLog(s).toStdString();
    EXPECT_TRUE(dayLog(s).contains(QStringLiteral("is already at revision A with this file")))
        << dayLog(s).toStdString();
    EXPECT_EQ(documents(sub, false), revised);
    EXPECT_EQ(documents(sub, true), archived);
    EXPECT_EQ(attachmentRows(sub, QStringLiteral("PLANR.PDF")), 2);
}

// An application form among additional documents is a plain document filed under the
// application's own form: no folder of its own, not registered as a form, no workflow.
TEST_P(FurtherDocumentsRun, AnApplicationFormAmongAdditionalDocumentsJoinsTheApplicationsFolder)
{
    const Application a = makeApplication(QStringLiteral("{FD-0002}"));
    registerBeforehand(a);
    ASSERT_FALSE(HasFatalFailure());
    const Slot& s = m_slots.first();
    const QString sub = submissionOf(a);
    ASSERT_FALSE(sub.isEmpty());
    const QString form = sub + QStringLiteral("/A AF");

    const QString name = a.ref + QStringLiteral("_ADD.QVX");
    ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + name,
                          documentsPackageBytes({{QStringLiteral("AF{FD-0002}FORM-B.PDF"), "%PDF-1.4 form B"},
                                                 {QStringLiteral("EXTRA.PDF"), "%PDF-1.4 extra"}},
                                                m_root.path(), QStringLiteral("B"))));
    QByteArray output;
    const int status = checkInbound(output);
    EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString();
    EXPECT_TRUE(packageDone(name)) << dayLog(s).toStdString();
    EXPECT_FALSE(dayLog(s).contains(QStringLiteral("Initialising workflow for Application form")))
        << dayLog(s).toStdString();

    const QMap<QString, QStringList> docs = documents(sub, false);
    const QString added = sub + QStringLiteral("/B AF");
    const QString extra = sub + QStringLiteral("-4-EXTRA/B 01");
    EXPECT_EQ(docs.value(added),
              (QStringList{QStringLiteral("%PDF-1.4 form B"), QStringLiteral("ISSUED"), QStringLiteral("ATTACHMENT")}))
        << QStringList(docs.keys()).join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(docs.value(extra).value(0), QStringLiteral("%PDF-1.4 extra"));
    const QMultiMap<QString, QString> links = folderLinks(sub);
    EXPECT_EQ(links.values(added), QStringList{form});
    EXPECT_EQ(links.values(extra), QStringList{form});
    EXPECT_EQ(links.values(form), QStringList{form});  // the application's own header
}

// An _ADD without a form at a letter of its own files every document it registers under the
// application's own form, the form that heads its folder, whatever the package's own rows are
// numbered: with a copy of the form at its registered letter (its own bytes: done; other bytes:
// FAILED), and after an earlier _ADD left a form at B that heads no folder. A package that fails
// leaves no document it registered outside the folder.
TEST_P(FurtherDocumentsRun, AnAdditionalPackageFilesWhatItRegistersUnderTheApplicationsForm)
{
    struct Case {
        const char* what;
        Application application;
        bool earlierAtB;  // an _ADD holding the form at B came first
        bool formsOwnBytes;  // the form at A holds the registered form's bytes, else other bytes
    };
    const Case cases[] = {
        {"the form at its letter with its own bytes", makeApplication(QStringLiteral("{FD-0003}"), false), false, true},
        {"the form at its letter with other bytes", makeApplication(QStringLiteral("{FD-0004}"), false), false, false},
        {"after an earlier _ADD at B", makeApplication(QStringLiteral("{FD-0005}"), false), true, true},
    };
    QList<Application> applications;
    for (const Case& c : cases)
        applications << c.application;
    registerBeforehand(applications);
    ASSERT_FALSE(HasFatalFailure());
    const Slot& s = m_slots.first();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Application& a = c.application;
        const QString sub = submissionOf(a);
        ASSERT_FALSE(sub.isEmpty());
        const QString form = sub + QStringLiteral("/A AF");
        const QString name = a.ref + QStringLiteral("_ADD.QVX");
        QByteArray output;
        if (c.earlierAtB) {
            ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + name, formAtBPackageBytes(a, m_root.path())));
            const int status = checkInbound(output);
            EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString();
            ASSERT_TRUE(packageDone(name)) << dayLog(s).toStdString();
        }
        ASSERT_TRUE(
            writeFile(s.inbound + QLatin1Char('/') + name, formCopyPackageBytes(a, c.formsOwnBytes, m_root.path())));
        const int status = checkInbound(output);
        if (c.formsOwnBytes) {
            EXPECT_TRUE(status == 0 || status == 5) << status << output.toStdString();
            EXPECT_TRUE(packageDone(name)) << dayLog(s).toStdString();
        } else {
            EXPECT_EQ(status, 5) << output.toStdString();
            EXPECT_TRUE(inFailed(s, name)) << dayLog(s).toStdString();
        }

        const QMap<QString, QStringList> docs = documents(sub, false);
        EXPECT_EQ(docs.value(form).value(0), QString::fromLatin1(a.files.value(formFileOf(a))));
        if (c.formsOwnBytes) {
            EXPECT_TRUE(std::any_of(docs.keyBegin(), docs.keyEnd(), [](const QString& key) {
                return key.contains(QLatin1String("-EXTRA/A "));
            })) << QStringList(docs.keys()).join(QLatin1Char(' ')).toStdString();
        }
        const QStringList misfiled = applicationFolderFaults(registerLook(s), sub, form);
        EXPECT_TRUE(misfiled.isEmpty()) << misfiled.join(QLatin1Char('\n')).toStdString();
    }
}

// An _ADD that failed part-way (a file of another document stands at the stored name one of its
// documents takes) and is put back once that is mended, after another _ADD of the application was
// taken meanwhile: what it registered stays the one document under its number, the rest takes the
// numbers it was given, no running number serves two documents, and each has one attachment row.
TEST_P(FurtherDocumentsRun, AnAdditionalPackagePutBackAfterAnotherCarriesOnUnderItsOwnNumbers)
{
    const Application a = makeApplication(QStringLiteral("{FD-0006}"));
    registerBeforehand(a);
    ASSERT_FALSE(HasFatalFailure());
    const Slot& s = m_slots.first();
    const QString sub = submissionOf(a);
    ASSERT_FALSE(sub.isEmpty());
    const QString name = a.ref + QStringLiteral("_ADD.QVX");
    const QString package = s.inbound + QLatin1Char('/') + name;
    // The package lists BAD first: wherever its numbers start (after the plan's 2, or at it), BAD
    // meets another document's file.
    const QStringList foreign{projectFolder() + sub + QStringLiteral("-2-BAD_01_A.PDF"),
                              projectFolder() + sub + QStringLiteral("-3-BAD_01_A.PDF")};
    for (const QString& path : foreign)
        ASSERT_TRUE(writeFile(path, "%PDF-1.4 another document's file"));
    const QMap<QString, QByteArray> first{{QStringLiteral("GOOD.PDF"), "%PDF-1.4 good"},
                                          {QStringLiteral("BAD.PDF"), "%PDF-1.4 bad"}};
    ASSERT_TRUE(writeFile(package, documentsPackageBytes(first, m_root.path())));
    QByteArray output;
    EXPECT_EQ(checkInbound(output), 5) << output.toStdString();
    ASSERT_TRUE(inFailed(s, name)) << dayLog(s).toStdString();
    EXPECT_EQ(attachmentRows(sub, QStringLiteral("BAD.PDF")), 0);

    ASSERT_TRUE(
        writeFile(package, documentsPackageBytes({{QStringLiteral("OTHER.PDF"), "%PDF-1.4 other"}}, m_root.path())));
    const int other = checkInbound(output);
    EXPECT_TRUE(other == 0 || other == 5) << other << output.toStdString();
    ASSERT_FALSE(waiting(s, name)) << dayLog(s).toStdString();

    for (const QString& path : foreign)
        ASSERT_TRUE(QFile::remove(path));
    putBackFailed(s);
    const int again = checkInbound(output);
    EXPECT_TRUE(again == 0 || again == 5) << again << output.toStdString();
    EXPECT_TRUE(packageDone(name)) << dayLog(s).toStdString();

    const QMap<QString, QStringList> docs = documents(sub, false);
    EXPECT_EQ(QStringList(docs.keys()),
              (QStringList{sub + QStringLiteral("-2-PLAN1/A 01"), sub + QStringLiteral("-3-BAD/A 01"),
                           sub + QStringLiteral("-4-GOOD/A 01"), sub + QStringLiteral("-5-OTHER/A 01"),
                           sub + QStringLiteral("/A AF")}))
        << dayLog(s).toStdString();
    EXPECT_EQ(docs.value(sub + QStringLiteral("-3-BAD/A 01")).value(0), QStringLiteral("%PDF-1.4 bad"));
    for (const char* file : {"GOOD.PDF", "BAD.PDF", "OTHER.PDF"})
        EXPECT_EQ(attachmentRows(sub, QLatin1String(file)), 1) << file;
    const QStringList misfiled = applicationFolderFaults(registerLook(s), sub, sub + QStringLiteral("/A AF"));
    EXPECT_TRUE(misfiled.isEmpty()) << misfiled.join(QLatin1Char('\n')).toStdString();
}

// An _ADD for an application whose form is not named AF{...} joins the folder the application
// heads: a form sent as FORM.PDF at sheet AF, and a form revised under another file name. One
// whose application heads no folder registers and logs nothing, and its reason says what to do.
TEST_P(FurtherDocumentsRun, AnAdditionalPackageJoinsTheFolderItsApplicationHeadsWhateverTheFormIsNamed)
{
    const Slot& s = m_slots.first();
    const Application named = makeApplication(QStringLiteral("{FD-0007}"));  // FORM.PDF at sheet AF
    const Application revised = makeApplication(QStringLiteral("{FD-0008}"));
    const Application headless = makeApplication(QStringLiteral("{FD-0009}"));
    registerBeforehand({revised, headless});
    ASSERT_FALSE(HasFatalFailure());
    QByteArray output;
    ASSERT_TRUE(writeFile(
        s.inbound + QLatin1Char('/') + named.packageName,
        describedPackageBytes({{QStringLiteral("FORM.PDF"), QStringLiteral("<DocNo>F</DocNo><SheetNo>AF</SheetNo>"),
                                "%PDF-1.4 form named FORM"},
                               {QStringLiteral("PLAN1.PDF"),
                                QStringLiteral("<DocNo>PLAN1</DocNo><SheetNo>01</SheetNo>"), "%PDF-1.4 plan"}})));
    ASSERT_TRUE(writeFile(
        s.inbound + QLatin1Char('/') + revised.ref + QStringLiteral("_REV.QVX"),
        describedPackageBytes({{QStringLiteral("FORM-B.PDF"), QStringLiteral("<SheetNo>AF</SheetNo><RevNo>B</RevNo>"),
                                "%PDF-1.4 form at B"}})));
    const int taken = checkInbound(output);
    ASSERT_TRUE(taken == 0 || taken == 5) << taken << output.toStdString();
    const QString namedSub = submissionOf(named);
    const QString revisedSub = submissionOf(revised);
    const QString headlessSub = submissionOf(headless);
    ASSERT_FALSE(namedSub.isEmpty() || revisedSub.isEmpty() || headlessSub.isEmpty()) << dayLog(s).toStdString();
    // The headless application's folder header gone, the contents filed under it left.
    platform::DbConnection& reg = registerLook(s);
    ASSERT_TRUE(reg.open()) << reg.lastError().text.toStdString();
    ASSERT_TRUE(reg.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = ? AND %3 = ?")
                             .arg(reg.quoteName(QStringLiteral("FOLDERTBL")), reg.quoteName(QStringLiteral("Fdwgno")),
                                  reg.quoteName(QStringLiteral("cDwgNo"))),
                         {headlessSub + QStringLiteral("/A"), headlessSub + QStringLiteral("/A")}))
        << reg.lastError().text.toStdString();

    struct Case {
        const Application& application;
        QString sub;
        QString header;  // the folder the application heads; empty: none
    };
    const Case cases[] = {
        {named, namedSub, namedSub + QStringLiteral("-1-F/A AF")},
        {revised, revisedSub, revisedSub + QStringLiteral("/B AF")},
        {headless, headlessSub, QString()},
    };
    for (const Case& c : cases)
        ASSERT_TRUE(writeFile(s.inbound + QLatin1Char('/') + c.application.ref + QStringLiteral("_ADD.QVX"),
                              documentsPackageBytes({{QStringLiteral("EXTRA.PDF"), "%PDF-1.4 extra"}}, m_root.path())));
    EXPECT_EQ(checkInbound(output), 5) << output.toStdString();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application.ref.toStdString());
        const QString name = c.application.ref + QStringLiteral("_ADD.QVX");
        const QMap<QString, QStringList> docs = documents(c.sub, false);
        const auto extra = std::find_if(docs.keyBegin(), docs.keyEnd(),
                                        [](const QString& key) { return key.contains(QLatin1String("-EXTRA/A ")); });
        if (c.header.isEmpty()) {
            EXPECT_TRUE(inFailed(s, name)) << dayLog(s).toStdString();
            EXPECT_TRUE(extra == docs.keyEnd());
            EXPECT_EQ(attachmentRows(c.sub, QStringLiteral("EXTRA.PDF")), 0);
            EXPECT_TRUE(failedReason(name).contains(QStringLiteral("heads no folder")))
                << failedReason(name).toStdString();
            EXPECT_TRUE(failedReason(name).contains(QStringLiteral("put the package back")))
                << failedReason(name).toStdString();
            continue;
        }
        EXPECT_TRUE(packageDone(name)) << dayLog(s).toStdString();
        ASSERT_TRUE(extra != docs.keyEnd()) << QStringList(docs.keys()).join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(folderLinks(c.sub).values(*extra), QStringList{c.header});
        EXPECT_EQ(attachmentRows(c.sub, QStringLiteral("EXTRA.PDF")), 1);
    }
}

TAVRO_INSTANTIATE_BACKENDS(FurtherDocumentsRun);

}  // namespace
