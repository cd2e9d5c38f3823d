#include "intake/registration.h"
#include "intake/revisions.h"
#include "intakedb.h"
#include "submission/packagexml.h"
#include "support/data/sampledatabases.h"
#include "support/statementfaults.h"

#include <QDir>
#include <QFile>

#include <functional>

namespace tavro {
namespace {

// Application S101 registered from its package (the form S101/A, S101-2-PLAN1/A and
// S101-3-PLAN2/A in the project folder, filed under the form), with an archive register beside
// the main one, and a folder for the replacement or revision package that follows.
class RevisionsTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        addArchiveRegister();
        if (HasFatalFailure())
            return;
        projectFolder = central.path() + QStringLiteral("/projects/BC");
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                               {QStringLiteral("Path"), projectFolder},
                                                               {QStringLiteral("ENABLED"), QStringLiteral("True")}}));

        const QString appFolder = central.path() + QStringLiteral("/QVX/QVXInbound/{AB12-CD34}_APP/");
        ASSERT_TRUE(QDir().mkpath(appFolder));
        writeIn(appFolder, QStringLiteral("AF{AB12-CD34}FORM.PDF"), "form");
        writeIn(appFolder, QStringLiteral("PLAN1.PDF"), "plan 1");
        writeIn(appFolder, QStringLiteral("PLAN2.PDF"), "plan 2");
        writeIn(appFolder, QStringLiteral("QVX.XML"),
                "<A><PhysicalDocuments><FileName>AF{AB12-CD34}FORM.PDF</FileName><DocNo>F</DocNo></PhysicalDocuments>"
                "<PhysicalDocuments><FileName>PLAN1.PDF</FileName><DocNo>PLAN1</DocNo><SheetNo>01</SheetNo>"
                "<Description>Site plan</Description></PhysicalDocuments>"
                "<PhysicalDocuments><FileName>PLAN2.PDF</FileName><DocNo>PLAN2</DocNo><SheetNo>01</SheetNo>"
                "</PhysicalDocuments></A>");
        const PackageXml xml = fnLoadPackageXml(appFolder + QStringLiteral("QVX.XML"));
        ASSERT_TRUE(xml.loaded);
        application.SubID = QStringLiteral("S101");
        Outcome<PackageDocuments> read = AssignQVXAttachMentsXML(xml.doc, application.SubID, QString(), appFolder,
                                                                 application, QString(), false, false);
        ASSERT_TRUE(read) << read.error().toStdString();
        PackageDocuments& documents = *read;
        RegistrationRequest request;
        request.subId = application.SubID;
        request.project = QStringLiteral("BC");
        ASSERT_TRUE(subRegisterQVXAttachMents(request, documents).ok());

        packageFolder = central.path() + QStringLiteral("/QVX/QVXInbound/{AB12-CD34}_REV/");
        ASSERT_TRUE(QDir().mkpath(packageFolder));
    }

    static void writeIn(const QString& folder, const QString& name, const QByteArray& bytes)
    {
        QFile f(folder + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The package's description: one (FileName, DocNo, RevNo) per document, sheet "01".
    void describe(const QList<std::tuple<QString, QString, QString>>& documents)
    {
        QString xml = QStringLiteral("<Revisions>");
        for (const auto& [file, docNo, rev] : documents)
            xml += QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo><RevNo>%3</RevNo>"
                                  "<SheetNo>01</SheetNo></PhysicalDocuments>")
                       .arg(file, docNo, rev);
        writeIn(packageFolder, QStringLiteral("QVX.XML"), (xml + QStringLiteral("</Revisions>")).toUtf8());
    }

    qint16 apply(bool revise)
    {
        return AddReplacementDocs(application, packageFolder, revise).valueOr(-1);
    }  // -1: failed

    static QByteArray content(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QByteArray stored(const QString& name) { return content(projectFolder + QLatin1Char('/') + name); }
    QByteArray archivedFile(const QString& name) { return content(central.path() + QStringLiteral("/OLDIDG/") + name); }

    QVariantList live(const QString& column = QStringLiteral("DWGNO"))
    {
        return columnValues(main(QStringLiteral("NEWMAIN")), column,
                            QStringLiteral("1=1 ORDER BY ") + db().quoteName(QStringLiteral("DWGNO")));
    }
    QVariantList liveOf(const QString& dwgNo, const QString& column)
    {
        return columnValues(main(QStringLiteral("NEWMAIN")), column, db().textEquals(QStringLiteral("DWGNO")), {dwgNo});
    }
    QVariantList archived()
    {
        DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
        EXPECT_TRUE(table.ok());
        QVariantList out;
        platform::Query q(table.connection());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
                               .arg(table.connection().quoteName(QStringLiteral("DWGNO")), table.quotedTable())));
        while (q.next())
            out << q.value(0);
        return out;
    }
    // The archive's records: number and what its stored file holds, sorted.
    QStringList archivedVersions()
    {
        DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
        EXPECT_TRUE(table.ok());
        platform::DbConnection& cn = table.connection();
        QStringList out;
        platform::Query q(cn);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1, %2, %3 FROM %4")
                               .arg(cn.quoteName(QStringLiteral("DWGNO")), cn.quoteName(QStringLiteral("FILEDESC")),
                                    cn.quoteName(QStringLiteral("EXT")), table.quotedTable())));
        while (q.next())
            out << q.value(0).toString().trimmed() + QLatin1Char(' ')
                       + QString::fromLatin1(
                           content(q.value(1).toString().trimmed() + q.value(2).toString().trimmed()));
        out.sort();
        return out;
    }
    // What the stored file of the main register's document holds.
    QByteArray currentFile(const QString& dwgNo)
    {
        return content(liveOf(dwgNo, QStringLiteral("FILEDESC")).value(0).toString().trimmed()
                       + liveOf(dwgNo, QStringLiteral("EXT")).value(0).toString().trimmed());
    }
    // The numbers of the register's HISTORY rows, sorted.
    QStringList historyOf(const QString& logicalName)
    {
        DbTableAccess table(logicalName, QStringLiteral("HISTORY"));
        EXPECT_TRUE(table.ok());
        QStringList out;
        platform::Query q(table.connection());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT %1 FROM %2")
                               .arg(table.connection().quoteName(QStringLiteral("Dwgno")), table.quotedTable())));
        while (q.next())
            out << q.value(0).toString().trimmed();
        out.sort();
        return out;
    }
    QVariantList attachRows()
    {
        return columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("DWGNO"),
                            QStringLiteral("1=1 ORDER BY 1"));
    }
    QVariantList filedUnderForm()
    {
        return columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("cDwgNo"),
                            db().textEquals(QStringLiteral("Fdwgno")) + QStringLiteral(" ORDER BY 1"),
                            {QStringLiteral("S101/A")});
    }

    const QVariantList registeredAtFirst{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                         QStringLiteral("S101/A")};
    SubLogRecord application;
    QString projectFolder;
    QString packageFolder;
};

TEST_P(RevisionsTest, BaseDocumentNumbers)
{
    struct Case {
        const char* dwgNo;
        const char* rev;
        const char* base;
        bool lacksSuffix;
    };
    const Case cases[] = {
        {"S1-2-PLAN/B", "B", "PLAN", false},
        {"S1-2-PLAN", "B", "PLAN", true},
        {"S1-2-PLAN-X/P1", "P1", "PLAN-X", false},
        {"S1/A", "A", "", false},
        {"AB", "XYZ", "", false},
        {"S1-2/A", "A", "", false},
    };
    for (const Case& c : cases) {
        bool lacks = !c.lacksSuffix;
        EXPECT_EQ(fnReturnBaseDocNo(QString::fromUtf8(c.dwgNo), QString::fromUtf8(c.rev), lacks),
                  QString::fromUtf8(c.base))
            << c.dwgNo;
        EXPECT_EQ(lacks, c.lacksSuffix) << c.dwgNo;
    }
}

TEST_P(RevisionsTest, AReplacementOverwritesTheStoredFileAndNothingElse)
{
    writeIn(packageFolder, QStringLiteral("plan1-new.pdf"), "plan 1 replaced");
    describe({{QStringLiteral("PLAN1-NEW.PDF"), QStringLiteral("plan1"), QStringLiteral("C")}});
    const QVariantList attachBefore = attachRows();
    EXPECT_EQ(apply(false), 1);
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan 1 replaced");
    EXPECT_EQ(stored(QStringLiteral("S101-3-PLAN2_01_A.PDF")), "plan 2");
    EXPECT_EQ(live(), registeredAtFirst);
    EXPECT_EQ(liveOf(QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("REVDESCRIPTION")),
              QVariantList{QStringLiteral("A")});
    EXPECT_EQ(attachRows(), attachBefore);
    EXPECT_TRUE(archived().isEmpty());

    // Run again, the stored file already holds the new content and is left alone.
    logged.clear();
    EXPECT_EQ(apply(false), 1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("S101-2-PLAN1/A already holds this file")))
        << loggedText().toStdString();
    EXPECT_FALSE(loggedText().contains(QStringLiteral("Replacement Success")));
}

TEST_P(RevisionsTest, ARevisionArchivesTheOldAndRegistersTheNew)
{
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("b")}});
    EXPECT_EQ(apply(true), 1);

    EXPECT_EQ(live(), (QVariantList{QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("S101-3-PLAN2/A"),
                                    QStringLiteral("S101/A")}));
    EXPECT_EQ(liveOf(QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("REVDESCRIPTION")),
              QVariantList{QStringLiteral("B")});
    EXPECT_EQ(liveOf(QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("TITLE")),
              QVariantList{QStringLiteral("Site plan:Rev supplied post app.")});
    EXPECT_EQ(liveOf(QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("DRGNO")),
              QVariantList{QStringLiteral("S101-2-PLAN1_01_B")});
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_B.PDF")), "plan 1 rev B");
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "<missing>");
    EXPECT_EQ(archived(), QVariantList{QStringLiteral("S101-2-PLAN1/A")});
    EXPECT_EQ(archivedFile(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan 1");
    // The new revision joins the form's folder; the archived one stays listed there as before.
    EXPECT_EQ(filedUnderForm(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-2-PLAN1/B"),
                                              QStringLiteral("S101-3-PLAN2/A"), QStringLiteral("S101/A")}));
    EXPECT_EQ(attachRows(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-2-PLAN1/B"),
                                          QStringLiteral("S101-3-PLAN2/A"), QStringLiteral("S101/A")}));

    // The same package again finds the document at that revision already and changes nothing.
    EXPECT_EQ(apply(true), 1);
    EXPECT_EQ(archived().size(), 1);
    EXPECT_EQ(attachRows().size(), 4);

    // The next revision is found through the archived first one; its title keeps one mark.
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev C");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("C")}});
    EXPECT_EQ(apply(true), 1);
    EXPECT_EQ(liveOf(QStringLiteral("S101-2-PLAN1/C"), QStringLiteral("TITLE")),
              QVariantList{QStringLiteral("Site plan:Rev supplied post app.")});
    EXPECT_EQ(archived(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-2-PLAN1/B")}));
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_C.PDF")), "plan 1 rev C");
}

// A document revised at its own letter, again at it (once with a file it had before), then past
// it, at the next letter's own letter and past that: every step is applied (the current record
// carries the package's letter and file, the record it replaces goes to the archive under its own
// number with its file), every earlier file stays in the archive with its history and folder
// links, and each step sent again changes nothing.
TEST_P(RevisionsTest, ARevisionChainAtAndPastItsOwnLetterKeepsEveryVersion)
{
    const QString planA = QStringLiteral("S101-2-PLAN1/A");
    ASSERT_TRUE(insert(main(QStringLiteral("HISTORY")), {{QStringLiteral("Dwgno"), planA},
                                                         {QStringLiteral("Sheetno"), QStringLiteral("01")},
                                                         {QStringLiteral("Revto"), QStringLiteral("A")}}));
    struct Step {
        const char* rev;
        const char* bytes;
        const char* number;  // the current record's after the step
    };
    const Step chain[] = {
        {"a", "plan 1 corrected", "S101-2-PLAN1/A"}, {"A", "plan 1 corrected twice", "S101-2-PLAN1/A"},
        {"A", "plan 1 corrected", "S101-2-PLAN1/A"},  // a file this letter had before
        {"B", "plan 1 rev B", "S101-2-PLAN1/B"},     {"B", "plan 1 rev B corrected", "S101-2-PLAN1/B"},
        {"C", "plan 1 rev C", "S101-2-PLAN1/C"},
    };
    QStringList versions;  // what the archive holds: number and file
    QString before = planA + QStringLiteral(" plan 1");
    for (const Step& step : chain) {
        SCOPED_TRACE(step.bytes);
        writeIn(packageFolder, QStringLiteral("PLAN1.PDF"), step.bytes);
        describe({{QStringLiteral("PLAN1.PDF"), QStringLiteral("PLAN1"), QString::fromLatin1(step.rev)}});
        versions << before;
        versions.sort();
        for (int sent = 1; sent <= 2; ++sent) {
            EXPECT_EQ(apply(true), 1) << sent << loggedText().toStdString();
            EXPECT_EQ(live(), (QVariantList{QString::fromLatin1(step.number), QStringLiteral("S101-3-PLAN2/A"),
                                            QStringLiteral("S101/A")}));
            EXPECT_EQ(currentFile(step.number), step.bytes);
            EXPECT_EQ(archivedVersions(), versions);
        }
        before = QString::fromLatin1(step.number) + QLatin1Char(' ') + QString::fromLatin1(step.bytes);
    }
    const QString planC = QStringLiteral("S101-2-PLAN1/C");
    EXPECT_EQ(liveOf(planC, QStringLiteral("DRGNO")), QVariantList{QStringLiteral("S101-2-PLAN1_01_C")});
    EXPECT_EQ(liveOf(planC, QStringLiteral("TITLE")), QVariantList{QStringLiteral("Site plan:Rev supplied post app.")});
    // Each version has a file of its own in the archive's folder; none replaced another.
    EXPECT_EQ(QDir(central.path() + QStringLiteral("/OLDIDG")).entryList(QDir::Files).size(), 6);
    const QVariantList numbers = attachRows();
    EXPECT_EQ(numbers.count(planA), 4);
    EXPECT_EQ(numbers.count(QStringLiteral("S101-2-PLAN1/B")), 2);
    EXPECT_EQ(numbers.count(planC), 1);
    EXPECT_EQ(historyOf(QStringLiteral("ARCH")), (QStringList{planA, QStringLiteral("S101-2-PLAN1/B")}));
    EXPECT_EQ(historyOf(QStringLiteral("MAIN")), QStringList{planC});
    EXPECT_EQ(filedUnderForm(), (QVariantList{planA, QStringLiteral("S101-2-PLAN1/B"), planC,
                                              QStringLiteral("S101-3-PLAN2/A"), QStringLiteral("S101/A")}));
}

// Each failure fails the package and leaves the register, its files and the archive as they were.
TEST_P(RevisionsTest, AFailedDocumentFailsThePackageAndChangesNothing)
{
    struct Case {
        const char* name;
        bool revise;
        const char* docNo;
        const char* listedFile;
        std::function<void()> arrange;
        const char* expected;  // a text of the log
    };
    const QString outside = central.path() + QStringLiteral("/elsewhere/PLAN1");
    const Case cases[] = {
        {"no earlier document", true, "NOPE", "NEW.PDF", [] {}, "ERR:UNABLE TO FIND EXISTING DOCUMENT FOR REPLACEMENT"},
        {"no earlier document to replace", false, "NOPE", "NEW.PDF", [] {},
         "ERR:UNABLE TO FIND EXISTING DOCUMENT FOR REPLACEMENT"},
        {"listed file not in the package", true, "PLAN1", "GONE.PDF", [] {}, "GONE.PDF attachment is not in place"},
        {"file name with a folder", false, "PLAN1", "../NEW.PDF", [] {}, "attachment is not in place"},
        {"revision whose copy fails", true, "PLAN1", "NEW.PDF",
         [this] { ASSERT_TRUE(QDir().mkpath(projectFolder + QStringLiteral("/S101-2-PLAN1_01_B.PDF"))); },
         "NEW.PDF could not be copied to"},
        {"stored file outside the project folder", false, "PLAN1", "NEW.PDF",
         [&] {
             ASSERT_TRUE(QDir().mkpath(central.path() + QStringLiteral("/elsewhere")));
             writeIn(central.path() + QStringLiteral("/elsewhere/"), QStringLiteral("PLAN1.PDF"), "not ours");
             ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                                       .arg(db().quoteName(main(QStringLiteral("NEWMAIN"))),
                                            db().quoteName(QStringLiteral("FILEDESC")),
                                            db().textEquals(QStringLiteral("DWGNO"))),
                                   {outside, QStringLiteral("S101-2-PLAN1/A")}));
         },
         "ERR:REPLACEMENT FAILED"},
    };
    writeIn(packageFolder, QStringLiteral("NEW.PDF"), "new");
    const QVariantList attachBefore = attachRows();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logged.clear();
        c.arrange();
        describe({{QString::fromUtf8(c.listedFile), QString::fromUtf8(c.docNo), QStringLiteral("B")}});
        EXPECT_EQ(apply(c.revise), -1);
        EXPECT_TRUE(loggedText().contains(QString::fromUtf8(c.expected))) << loggedText().toStdString();
        EXPECT_EQ(live(), registeredAtFirst);
        EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan 1");
        EXPECT_TRUE(archived().isEmpty());
        EXPECT_EQ(attachRows(), attachBefore);
    }
    EXPECT_EQ(content(outside + QStringLiteral(".PDF")), "not ours");
    EXPECT_EQ(columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ERRORTYPE")),
              QVariantList{QStringLiteral("ReplaceQVXAttachMentsXML")});
    EXPECT_EQ(columnValues(server(QStringLiteral("ERRORLOG")), QStringLiteral("ERRORACTION")),
              QVariantList{QStringLiteral("Replacement Aborted")});
}

// A revision at its own letter found again with one of its number's two attachment rows gone (a run
// ended before storing it): the archive says whether the number was kept. An archive that can't be
// read fails the package, never taken for one without the number (which left the row missing and
// the package reported done).
TEST_P(RevisionsTest, AnArchiveThatCannotBeReadFailsTheCheckOfARevisionsRow)
{
    // The case's database lacks the table NEWMAIN: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    writeIn(packageFolder, QStringLiteral("PLAN1.PDF"), "plan 1 corrected");
    describe({{QStringLiteral("PLAN1.PDF"), QStringLiteral("PLAN1"), QStringLiteral("a")}});
    ASSERT_EQ(apply(true), 1);
    const QString plan = QStringLiteral("S101-2-PLAN1/A");
    const QVariantList ids = columnValues(server(QStringLiteral("ATTACHLOG")), QStringLiteral("AttachID"),
                                          db().textEquals(QStringLiteral("DWGNO")), {plan});
    ASSERT_EQ(ids.size(), 2);
    ASSERT_TRUE(db().exec(
        QStringLiteral("DELETE FROM %1 WHERE %2")
            .arg(db().quoteName(server(QStringLiteral("ATTACHLOG"))), db().textEquals(QStringLiteral("AttachID"))),
        {ids.last()}));
    {
        DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
        ASSERT_TRUE(table.ok());
        ASSERT_TRUE(table.connection().exec(QStringLiteral("DROP TABLE %1").arg(table.quotedTable())));
    }
    logged.clear();
    EXPECT_EQ(apply(true), -1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("S101-2-PLAN1/A: ITS ATTACHMENT ROW CAN'T BE CHECKED: READRDB:")))
        << loggedText().toStdString();
    EXPECT_EQ(attachRows().count(plan), 1);  // nothing logged on a guess
    EXPECT_EQ(live(), registeredAtFirst);
}

// A document revised before is found again through its archived copy's file: a main register
// that can't be searched for that file fails the package as a register that can't be read, never
// as a document that is not there (which named the wrong fault in the problem mail).
TEST_P(RevisionsTest, AMainRegisterThatCannotBeSearchedIsNoMissingDocument)
{
    // The case's database lacks the column DRGNO: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("b")}});
    ASSERT_EQ(apply(true), 1);
    const QVariantList before = live();
    {
        // The documents can still be read by their numbers, but not searched by their files.
        DbTableAccess table(QStringLiteral("MAIN"), QStringLiteral("NEWMAIN"));
        ASSERT_TRUE(table.ok());
        ASSERT_TRUE(table.connection().exec(QStringLiteral("ALTER TABLE %1 DROP COLUMN %2")
                                                .arg(table.quotedTable(), db().quoteName(QStringLiteral("DRGNO")))));
    }
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev C");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("C")}});
    logged.clear();
    const Outcome<qint16> revised = AddReplacementDocs(application, packageFolder, true);
    ASSERT_FALSE(revised.ok());
    EXPECT_TRUE(
        revised.error().startsWith(QStringLiteral("PLAN1B.PDF: the register can't be read: subFindDocByFileNo:MAIN: ")))
        << revised.error().toStdString();
    EXPECT_FALSE(loggedText().contains(QStringLiteral("Unable to find existing document")))
        << loggedText().toStdString();
    EXPECT_EQ(live(), before);
    EXPECT_EQ(archived(), QVariantList{QStringLiteral("S101-2-PLAN1/A")});
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_B.PDF")), "plan 1 rev B");
}

// The earlier revision's history that can't be moved to the archive fails the package; the
// revision itself stays.
TEST_P(RevisionsTest, AHistoryThatDoesNotFollowTheRevisionFailsThePackage)
{
    // The case's database lacks the table HISTORY: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(insert(main(QStringLiteral("HISTORY")), {{QStringLiteral("Dwgno"), QStringLiteral("S101-2-PLAN1/A")},
                                                         {QStringLiteral("Sheetno"), QStringLiteral("01")},
                                                         {QStringLiteral("Revto"), QStringLiteral("A")}}));
    {
        DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("HISTORY"));
        ASSERT_TRUE(table.ok());
        ASSERT_TRUE(table.connection().exec(QStringLiteral("DROP TABLE %1").arg(table.quotedTable())));
    }
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("B")}});
    EXPECT_EQ(apply(true), -1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("THE HISTORY OF S101-2-PLAN1/A DID NOT FOLLOW")))
        << loggedText().toStdString();
    EXPECT_EQ(liveOf(QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("DWGNO")).size(), 1);
    EXPECT_EQ(columnValues(main(QStringLiteral("HISTORY")), QStringLiteral("Dwgno"),
                           db().textEquals(QStringLiteral("Dwgno")), {QStringLiteral("S101-2-PLAN1/A")})
                  .size(),
              1);  // it stays where it was
}

// The archive refusing the earlier revision (it holds a record of the stored file the earlier
// revision's would take) takes the new one back, record and file.
TEST_P(RevisionsTest, ARefusedArchiveTakesTheNewRevisionBack)
{
    {
        DbTableAccess table(QStringLiteral("ARCH"), QStringLiteral("NEWMAIN"));
        ASSERT_TRUE(table.ok());
        platform::DbConnection& cn = table.connection();
        ASSERT_TRUE(cn.exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES ('S101-2-PLAN1/A', '01', ?)")
                                .arg(table.quotedTable(), cn.quoteName(QStringLiteral("DWGNO")),
                                     cn.quoteName(QStringLiteral("SHEETNO")), cn.quoteName(QStringLiteral("FILEDESC"))),
                            {central.path() + QStringLiteral("/OLDIDG/S101-2-PLAN1_01_A")}));
    }
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("B")}});
    EXPECT_EQ(apply(true), -1);
    EXPECT_EQ(live(), registeredAtFirst);
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan 1");
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_B.PDF")), "<missing>");
    EXPECT_EQ(archivedFile(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "<missing>");
    EXPECT_EQ(archived().size(), 1);
}

// A package kept after one document failed runs again once the cause is gone: what was done the
// first time is not done a second time.
TEST_P(RevisionsTest, ARerunAfterAPartialFailureDoesNotDouble)
{
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B");
    writeIn(packageFolder, QStringLiteral("PLAN2B.PDF"), "plan 2 rev B");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("B")},
              {QStringLiteral("PLAN2B.PDF"), QStringLiteral("PLAN2"), QStringLiteral("B")}});
    const QString blocker = projectFolder + QStringLiteral("/S101-3-PLAN2_01_B.PDF");
    ASSERT_TRUE(QDir().mkpath(blocker));
    EXPECT_EQ(apply(true), -1);
    EXPECT_EQ(live(), (QVariantList{QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("S101-3-PLAN2/A"),
                                    QStringLiteral("S101/A")}));
    EXPECT_EQ(stored(QStringLiteral("S101-3-PLAN2_01_A.PDF")), "plan 2");

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    EXPECT_EQ(apply(true), 1);
    EXPECT_EQ(live(), (QVariantList{QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("S101-3-PLAN2/B"),
                                    QStringLiteral("S101/A")}));
    EXPECT_EQ(archived(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A")}));
    EXPECT_EQ(attachRows(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-2-PLAN1/B"),
                                          QStringLiteral("S101-3-PLAN2/A"), QStringLiteral("S101-3-PLAN2/B"),
                                          QStringLiteral("S101/A")}));
    EXPECT_EQ(stored(QStringLiteral("S101-3-PLAN2_01_B.PDF")), "plan 2 rev B");

    // Replacements alike: the first document is replaced once, the unmatched second keeps failing.
    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B corrected");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("B")},
              {QStringLiteral("PLAN2B.PDF"), QStringLiteral("NOPE"), QStringLiteral("B")}});
    EXPECT_EQ(apply(false), -1);
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_B.PDF")), "plan 1 rev B corrected");
    logged.clear();
    EXPECT_EQ(apply(false), -1);
    EXPECT_TRUE(loggedText().contains(QStringLiteral("S101-2-PLAN1/B already holds this file")))
        << loggedText().toStdString();
}

// An element without a document number matches the row whose base part is empty on the same
// sheet: the application form. Its new revision heads the folder in its place.
TEST_P(RevisionsTest, TheApplicationFormIsRevisedByItsSheet)
{
    writeIn(packageFolder, QStringLiteral("FORM-B.PDF"), "form rev B");
    writeIn(packageFolder, QStringLiteral("QVX.XML"),
            "<R><PhysicalDocuments><FileName>FORM-B.PDF</FileName><RevNo>B</RevNo><SheetNo>AF</SheetNo>"
            "</PhysicalDocuments></R>");
    EXPECT_EQ(apply(true), 1);
    EXPECT_EQ(live(), (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"),
                                    QStringLiteral("S101/B")}));
    EXPECT_EQ(stored(QStringLiteral("S101_AF_B.PDF")), "form rev B");
    EXPECT_EQ(archived(), QVariantList{QStringLiteral("S101/A")});
    EXPECT_EQ(
        columnValues(main(QStringLiteral("FOLDERTBL")), QStringLiteral("cDwgNo"),
                     db().textEquals(QStringLiteral("Fdwgno")) + QStringLiteral(" ORDER BY 1"),
                     {QStringLiteral("S101/B")}),
        (QVariantList{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-3-PLAN2/A"), QStringLiteral("S101/B")}));
    EXPECT_TRUE(filedUnderForm().isEmpty());
}

// A run that ended after it saved the new revision and before the earlier one left the register
// is carried on by the next run; a different document under the new number is not touched.
TEST_P(RevisionsTest, ARevisionLeftHalfDoneIsCarriedOn)
{
    writeIn(projectFolder + QLatin1Char('/'), QStringLiteral("S101-2-PLAN1_01_B.PDF"), "plan 1 rev B");
    ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")),
                       {{QStringLiteral("DWGNO"), QStringLiteral("S101-2-PLAN1/B")},
                        {QStringLiteral("SHEETNO"), QStringLiteral("01")},
                        {QStringLiteral("REVDESCRIPTION"), QStringLiteral("B")},
                        {QStringLiteral("DRGNO"), QStringLiteral("S101-2-PLAN1_01_B")},
                        {QStringLiteral("FILEDESC"), projectFolder + QStringLiteral("/S101-2-PLAN1_01_B")},
                        {QStringLiteral("EXT"), QStringLiteral(".PDF")},
                        {QStringLiteral("PROJECT"), QStringLiteral("BC")},
                        {QStringLiteral("DBSOURCE"), QStringLiteral("MAIN")}}));
    const QVariantList both{QStringLiteral("S101-2-PLAN1/A"), QStringLiteral("S101-2-PLAN1/B"),
                            QStringLiteral("S101-3-PLAN2/A"), QStringLiteral("S101/A")};

    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "another plan 1 rev B");
    describe({{QStringLiteral("PLAN1B.PDF"), QStringLiteral("PLAN1"), QStringLiteral("B")}});
    EXPECT_EQ(apply(true), -1);
    EXPECT_EQ(live(), both);
    EXPECT_EQ(stored(QStringLiteral("S101-2-PLAN1_01_B.PDF")), "plan 1 rev B");
    EXPECT_TRUE(archived().isEmpty());

    writeIn(packageFolder, QStringLiteral("PLAN1B.PDF"), "plan 1 rev B");
    EXPECT_EQ(apply(true), 1);
    EXPECT_EQ(live(), (QVariantList{QStringLiteral("S101-2-PLAN1/B"), QStringLiteral("S101-3-PLAN2/A"),
                                    QStringLiteral("S101/A")}));
    EXPECT_EQ(archived(), QVariantList{QStringLiteral("S101-2-PLAN1/A")});
    EXPECT_EQ(archivedFile(QStringLiteral("S101-2-PLAN1_01_A.PDF")), "plan 1");
    EXPECT_TRUE(filedUnderForm().contains(QStringLiteral("S101-2-PLAN1/B")));
    EXPECT_EQ(attachRows().count(QStringLiteral("S101-2-PLAN1/B")), 1);
}

TAVRO_INSTANTIATE_BACKENDS(RevisionsTest);

}  // namespace
}  // namespace tavro
