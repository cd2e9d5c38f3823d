// Archiving documents into ARCH and deleting them with a chosen set of what belongs to them, on
// both backends, with real files in the project folder and the archive folder.
#include "partsregister.h"
#include "register/archive.h"
#include "register/partslists.h"
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "support/statementfaults.h"

#include <QDir>
#include <QFile>

namespace tavro {
namespace {

class ArchiveTest : public test::PartsRegisterTest {
protected:
    void SetUp() override
    {
        test::PartsRegisterTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        project = central + "/proj";
        QDir().mkpath(project);
        insertRow("MAIN", "PROJECTBL", {{"Project", "P"}, {"Path", project}, {"ENABLED", "True"}});
    }

    // A document with two stored files and something of everything around it.
    DocumentRec addDocument(const QString& registerName = "MAIN", const char* dwg = "D1")
    {
        for (const char* ext : {".pdf", ".dwg"}) {
            QFile f(project + "/DRG1" + ext);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(ext);
        }
        saveDoc(registerName, dwg, "01", [&](DocumentRec& d) {
            d.DRGNO = "DRG1";
            d.FILEDESC = project + "/DRG1";
            d.EXT = ".pdf";
            d.PROJECT = "P";
            d.PARTNO = "PN1";
            d.REVDESCRIPTION = "A";
        });
        const test::ColumnValues key = {{"Dwgno", dwg}, {"Sheetno", "01"}};
        insertRow("MAIN", "FOLDERTBL",
                  {{"Fdwgno", dwg},
                   {"Fsheetno", "01"},
                   {"Fproject", "P"},
                   {"FDBSOURCE", "MAIN"},
                   {"cDwgNo", dwg},
                   {"cSheetNo", "01"},
                   {"cdbsource", "MAIN"}});
        insertRow("MAIN", "HISTORY", key + test::ColumnValues{{"Revto", "A"}});
        insertRow("MAIN", "DEVHISTORY", key + test::ColumnValues{{"Revfrom", "A"}});
        insertRow("MAIN", "DISTRIBUTION", key + test::ColumnValues{{"Name", "ann"}});
        insertRow("MAIN", "TREEGROUP", key + test::ColumnValues{{"Container", "N1"}});
        insertRow("PARTSDB", "PARTSLISTBL",
                  key + test::ColumnValues{{"PartNo", "X"}, {"Quantity", 1}, {"Dwlabel", "A"}});
        insertRow("PARTSDB", "PARTS", {{"PartNo", "PN1"}, {"DESC", "part"}, {"Group", "G"}});
        QString reg = registerName;
        const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwg, "01", reg);
        EXPECT_TRUE(read.ok() && read->has_value());
        return read.valueOr(std::nullopt).value_or(DocumentRec{});
    }

    // Empties the register and the folders between the cases of a table.
    void clearAll()
    {
        resetServerSettings();
        const QList<std::pair<const char*, QStringList>> tables = {
            {"MAIN", {"NEWMAIN", "FOLDERTBL", "HISTORY", "DEVHISTORY", "DISTRIBUTION", "TREEGROUP"}},
            {"ARCH", {"NEWMAIN", "FOLDERTBL", "HISTORY", "DEVHISTORY", "DISTRIBUTION", "TREEGROUP"}},
            {"ARCHDB", {"PARTSLISTBL", "PARTS"}},
            {"SCAN", {"NEWMAIN"}},
            {"PARTSDB", {"PARTSLISTBL", "PARTS", "GROUPTBL"}}};
        for (const auto& [logical, names] : tables) {
            for (const QString& table : names) {
                QString stored = table;
                platform::DbConnection cn = connectionFor(logical, stored);
                ASSERT_TRUE(cn.exec(QStringLiteral("DELETE FROM %1").arg(cn.quoteName(stored))));
            }
        }
        QFile::remove(central + "/OLDIDG");
        QDir(central + "/OLDIDG").removeRecursively();
        QDir(project).removeRecursively();
        QDir().mkpath(project);
    }

    // Takes the table away, so that each statement on it fails.
    ::testing::AssertionResult dropTable(const QString& logical, const QString& table)
    {
        QString stored = table;
        platform::DbConnection cn = connectionFor(logical, stored);
        if (!cn.exec(QStringLiteral("DROP TABLE %1").arg(cn.quoteName(stored))))
            return ::testing::AssertionFailure() << cn.lastError().text.toStdString();
        return ::testing::AssertionSuccess();
    }
    bool exists(const QString& path) { return QFile::exists(path); }
    int rowsOf(const QString& logical, const char* table) { return rowCount(logical, table); }
    // Where the document and what stands around it live: register of NEWMAIN, FOLDERTBL,
    // HISTORY, DEVHISTORY, TREEGROUP, PARTSLISTBL, as "M" (main, or parts database), "A" or "-".
    QString where()
    {
        QString out;
        const auto place = [&](const QString& live, const QString& archive, const char* table) {
            out += rowsOf(live, table) > 0 ? (rowsOf(archive, table) > 0 ? "?" : "M")
                                           : (rowsOf(archive, table) > 0 ? "A" : "-");
        };
        place("MAIN", "ARCH", "NEWMAIN");
        for (const char* table : {"FOLDERTBL", "HISTORY", "DEVHISTORY", "TREEGROUP"})
            place("MAIN", "ARCH", table);
        place("PARTSDB", "ARCHDB", "PARTSLISTBL");
        return out;
    }

    QString project;
};

TEST_P(ArchiveTest, ArchivingMovesTheFileTheRecordAndWhatStandsAroundIt)
{
    test::RecordingNotifier boxes;
    DocumentRec doc = addDocument();
    // A shown list gets the archived row.
    docListState().gblnDeskListShown = true;
    docListState().gstrDeskColumns = {"SELECT", "APPSICON", "ACCESS", "NONE", "DWGNO", "SHEETNO"};
    DocListModel list(7);
    const Outcome<void> archivedDoc = subArchiveDocument(doc, false, &list);
    resetDocListState();
    EXPECT_TRUE(archivedDoc.ok()) << archivedDoc.error().toStdString();
    ASSERT_EQ(list.rowCount(), 1);
    EXPECT_EQ(list.row(0).cells.value(3), "10");
    EXPECT_EQ(where(), "AAAAAA");
    EXPECT_EQ(rowsOf("MAIN", "DISTRIBUTION"), 1);  // distribution stays with the live register
    const QString archived = central + "/OLDIDG/DDRG1";
    EXPECT_TRUE(exists(archived + ".pdf") && exists(archived + ".dwg"));
    EXPECT_FALSE(exists(project + "/DRG1.pdf") || exists(project + "/DRG1.dwg"));
    EXPECT_EQ(columnValues("ARCH", "NEWMAIN", "ISSUE"), QVariantList{"ARCHIVED"});
    EXPECT_EQ(columnValues("ARCH", "NEWMAIN", "FILEDESC"), QVariantList{archived});
    EXPECT_EQ(columnValues("ARCH", "NEWMAIN", "DRGNO"), QVariantList{"DRG1"});
    EXPECT_EQ(rowTexts("ARCHDB", "PARTSLISTBL", {"Sheetno"}), QStringList{"1"});
    EXPECT_EQ(doc.DBSOURCE, "ARCH");
    EXPECT_EQ(doc.FILEDESC, archived);
    EXPECT_TRUE(doc.ARCHIVE);

    // Once in the archive it is left alone.
    const DocumentRec before = doc;
    const Outcome<void> again = subArchiveDocument(doc, false);
    EXPECT_EQ(again.kind(), Fault::Refused);
    EXPECT_EQ(doc.FILEDESC, before.FILEDESC);
    EXPECT_EQ(rowsOf("ARCH", "NEWMAIN"), 1);
}

TEST_P(ArchiveTest, AStepAroundTheDocumentThatFailsIsShownAndTheArchivingGoesOn)
{
    // The case's database lacks the table HISTORY: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    DocumentRec doc = addDocument();
    ASSERT_TRUE(dropTable("ARCH", "HISTORY"));
    const Outcome<void> archivedDoc = subArchiveDocument(doc, false);
    EXPECT_TRUE(archivedDoc.ok()) << archivedDoc.error().toStdString();
    EXPECT_EQ(rowsOf("MAIN", "NEWMAIN"), 0);
    EXPECT_EQ(rowsOf("MAIN", "HISTORY"), 1);  // its copy failed, so it stays
    EXPECT_EQ(rowsOf("MAIN", "TREEGROUP"), 0);  // the steps after it ran
    EXPECT_EQ(boxes.texts().filter("AddHistoryItem").size(), 1) << boxes.texts().join('\n').toStdString();
}

TEST_P(ArchiveTest, RealNamesGiveTheFileANewNumber)
{
    test::RecordingNotifier boxes;
    gudtServerSettings().RealNames = true;
    DocumentRec doc = addDocument();
    const Outcome<void> archivedDoc = subArchiveDocument(doc, false);
    ASSERT_TRUE(archivedDoc.ok()) << archivedDoc.error().toStdString();
    EXPECT_NE(doc.DRGNO, "DRG1");
    EXPECT_EQ(doc.FILEDESC, central + "/OLDIDG/" + doc.DRGNO);
    EXPECT_TRUE(exists(doc.FILEDESC + ".pdf"));
    EXPECT_EQ(columnValues("ARCH", "NEWMAIN", "DRGNO"), QVariantList{doc.DRGNO});
}

TEST_P(ArchiveTest, AFailureHalfWayLeavesTheDocumentLive)
{
    struct Case {
        const char* name;
        std::function<void(DocumentRec&)> spoil;
    };
    const QList<Case> cases = {
        {"archive folder cannot be made",
         [this](DocumentRec&) {
             QFile f(central + "/OLDIDG");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         }},
        {"archive holds the stored file",
         [this](DocumentRec&) {
             saveDoc("ARCH", "D9", "01", [this](DocumentRec& d) { d.FILEDESC = central + "/OLDIDG/DDRG1"; });
         }},
        {"stored path outside the project", [this](DocumentRec& d) { d.FILEDESC = central + "/elsewhere/DRG1"; }},
        {"stored path climbing out", [this](DocumentRec& d) { d.FILEDESC = project + "/../DRG1"; }},
        {"relative stored path", [](DocumentRec& d) { d.FILEDESC = "proj/DRG1"; }},
        {"file number with a separator", [](DocumentRec& d) { d.DRGNO = "../DRG1"; }},
        {"empty file number", [](DocumentRec& d) { d.DRGNO = ""; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAll();
        test::RecordingNotifier boxes;
        DocumentRec doc = addDocument();
        c.spoil(doc);
        const int archRows = rowsOf("ARCH", "NEWMAIN");
        const DocumentRec before = doc;
        EXPECT_FALSE(subArchiveDocument(doc, false).ok());
        EXPECT_EQ(rowsOf("MAIN", "NEWMAIN"), 1);
        EXPECT_EQ(rowsOf("ARCH", "NEWMAIN"), archRows);
        EXPECT_EQ(where().mid(1), "MMMMM");
        EXPECT_TRUE(exists(project + "/DRG1.pdf") && exists(project + "/DRG1.dwg"));
        EXPECT_FALSE(exists(central + "/OLDIDG/DDRG1.pdf"));
        EXPECT_EQ(doc.DBSOURCE, before.DBSOURCE);
        EXPECT_EQ(doc.FILEDESC, before.FILEDESC);
        EXPECT_FALSE(boxes.texts().isEmpty());
    }
}

TEST_P(ArchiveTest, AScannedDocumentLeavesItsOwnRegister)
{
    test::RecordingNotifier boxes;
    DocumentRec doc = addDocument("SCAN");
    saveDoc("MAIN", "D1", "01");  // a live document of the same number in the main register stays
    const Outcome<void> archivedDoc = subArchiveDocument(doc, false);
    EXPECT_TRUE(archivedDoc.ok()) << archivedDoc.error().toStdString();
    EXPECT_EQ(rowsOf("SCAN", "NEWMAIN"), 0);
    EXPECT_EQ(rowsOf("MAIN", "NEWMAIN"), 1);
    EXPECT_EQ(rowsOf("ARCH", "NEWMAIN"), 1);
}

TEST_P(ArchiveTest, ArchivingTheRecordAlone)
{
    test::RecordingNotifier boxes;
    DocumentRec doc = addDocument();
    DocumentRec copy = doc;
    ASSERT_TRUE(ArchiveDocumentRec(copy));
    EXPECT_EQ(copy.FILEDESC, central + "/OLDIDG/DRG1");
    EXPECT_EQ(copy.ISSUE, "ARCHIVED");
    EXPECT_TRUE(exists(central + "/OLDIDG/DRG1.pdf"));
    EXPECT_EQ(rowsOf("ARCH", "NEWMAIN"), 1);
    EXPECT_EQ(rowsOf("MAIN", "NEWMAIN"), 1);  // the caller deletes the live record

    // A second archive of the same stored file fails before any file moves.
    DocumentRec again = doc;
    again.FILEDESC = central + "/OLDIDG/DRG1";
    EXPECT_FALSE(ArchiveDocumentRec(again));
    EXPECT_EQ(again.ISSUE, doc.ISSUE);
    EXPECT_TRUE(exists(central + "/OLDIDG/DRG1.pdf"));
}

// The archive keeps one record per stored file: a number and sheet archived again with another
// file (its letter revised at its own letter) stand there twice, each with its file; a stored
// file an archived record has already is refused, and no archived file is ever replaced.
TEST_P(ArchiveTest, TheArchiveKeepsAVersionForEachStoredFileOfANumber)
{
    test::RecordingNotifier boxes;
    const auto write = [this](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    const auto content = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    const DocumentRec doc = addDocument();
    DocumentRec first = doc;
    ASSERT_TRUE(ArchiveDocumentRec(first));
    write(project + "/DRG1-2.pdf", "second");
    DocumentRec second = doc;
    second.DRGNO = "DRG1-2";
    second.FILEDESC = project + "/DRG1-2";
    ASSERT_TRUE(ArchiveDocumentRec(second)) << boxes.texts().join('\n').toStdString();
    QString arch = "ARCH";
    const Outcome<QList<DocumentRec>> versions = fnReadDocVersions("D1", "01", arch);
    ASSERT_TRUE(versions.ok()) << versions.error().toStdString();
    QStringList files;
    for (const DocumentRec& v : *versions)
        files << v.FILEPATH;
    files.sort();
    EXPECT_EQ(files, (QStringList{central + "/OLDIDG/DRG1-2.pdf", central + "/OLDIDG/DRG1.pdf"}));
    EXPECT_EQ(content(central + "/OLDIDG/DRG1.pdf"), ".pdf");
    EXPECT_EQ(content(central + "/OLDIDG/DRG1-2.pdf"), "second");

    write(project + "/DRG1.pdf", "third");
    DocumentRec third = doc;
    EXPECT_FALSE(ArchiveDocumentRec(third));
    EXPECT_EQ(third.FILEDESC, project + "/DRG1");
    EXPECT_EQ(rowsOf("ARCH", "NEWMAIN"), 2);
    EXPECT_EQ(content(central + "/OLDIDG/DRG1.pdf"), ".pdf");
    EXPECT_EQ(content(project + "/DRG1.pdf"), "third");

    // Taking one version back leaves the other.
    ASSERT_TRUE(fnDeleteArchivedDoc(second).ok());
    EXPECT_EQ(columnValues("ARCH", "NEWMAIN", "DRGNO"), QVariantList{"DRG1"});
}

TEST_P(ArchiveTest, DeleteSwitchesByCase)
{
    // Presence after the delete of: record, history, distribution, development history, part,
    // parts list, folder links, stored file.
    struct Case {
        const char* name;
        DeleteSwitches switches;
        bool partsEnabled;
        const char* dwg;
        const char* left;
    };
    const QList<Case> cases = {
        {"none", {}, true, "D1", "11111111"},
        {"record", {.record = true}, true, "D1", "01111111"},
        {"history", {.history = true}, true, "D1", "10111111"},
        {"distribution", {.distribution = true}, true, "D1", "11011111"},
        {"development history", {.devHistory = true}, true, "D1", "11101111"},
        {"part", {.part = true}, true, "D1", "11110111"},
        {"part without the parts module", {.part = true}, false, "D1", "11111111"},
        {"parts list", {.partsList = true}, true, "D1", "11111011"},
        {"folder links", {.folderLinks = true}, true, "D1", "11111101"},
        {"file", {.file = true}, true, "D1", "11111110"},
        {"all but history", {true, false, true, true, true, true, true, true}, true, "D1", "01000000"},
        {"all", {true, true, true, true, true, true, true, true}, true, "D1", "00000000"},
        {"unknown document", {true, true, true, true, true, true, true, true}, true, "NONE", "11111111"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearAll();
        test::RecordingNotifier boxes;
        addDocument();
        gudtServerSettings().PartsEnabled = c.partsEnabled;
        QString reg = " ";
        const Outcome<void> deleted = subDeleteDocument(c.dwg, "01", reg, c.switches);
        EXPECT_TRUE(deleted.ok()) << deleted.failure().text.toStdString();
        QString left;
        for (const char* table : {"NEWMAIN", "HISTORY", "DISTRIBUTION", "DEVHISTORY"})
            left += rowsOf("MAIN", table) > 0 ? "1" : "0";
        left += rowsOf("PARTSDB", "PARTS") > 0 ? "1" : "0";
        left += rowsOf("PARTSDB", "PARTSLISTBL") > 0 ? "1" : "0";
        left += rowsOf("MAIN", "FOLDERTBL") > 0 ? "1" : "0";
        left += exists(project + "/DRG1.pdf") ? "1" : "0";
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(reg, "MAIN");
    }
}

// The part writer stores a part number with the blanks of its whole field, and a key may be held
// in another case: the delete finds the rows as the register's readers find them.
TEST_P(ArchiveTest, ADeleteFindsItsRowsAsTheRegisterComparesKeys)
{
    test::RecordingNotifier boxes;
    addDocument();
    // The document's part, PN1, as the part writer stores it.
    QString partsTable = QStringLiteral("PARTS");
    platform::DbConnection parts = connectionFor("PARTSDB", partsTable);
    ASSERT_TRUE(parts.exec(QStringLiteral("DELETE FROM %1").arg(parts.quoteName(partsTable))));
    PartRec part = PartRec::empty();
    subSetPartField(part, "PartNo", "PN1");
    subSetPartField(part, "DESC", "part");
    subSetPartField(part, "Group", "G");
    ASSERT_TRUE(fnSavePart(part, "MAIN").ok());
    ASSERT_EQ(columnValues("PARTSDB", "PARTS", "PartNo"), QVariantList{QString("PN1").leftJustified(25)});
    insertRow("MAIN", "HISTORY", {{"Dwgno", "d1"}, {"Sheetno", "01 "}, {"Revto", "B"}});
    gudtServerSettings().PartsEnabled = true;
    QString reg = "MAIN";
    DeleteSwitches switches;
    switches.part = switches.history = true;
    const Outcome<void> deleted = subDeleteDocument("D1", "01", reg, switches);
    EXPECT_TRUE(deleted.ok()) << deleted.failure().text.toStdString();
    EXPECT_EQ(rowCount("PARTSDB", "PARTS"), 0);
    EXPECT_EQ(rowCount("MAIN", "HISTORY"), 0);
}

TEST_P(ArchiveTest, ADeleteThatLosesAPartSaysSoAndStillTriesTheRest)
{
    // The case's database lacks the table DISTRIBUTION: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    addDocument();
    ASSERT_TRUE(dropTable("MAIN", "DISTRIBUTION"));
    QString reg = "MAIN";
    const Outcome<void> deleted = subDeleteDocument("D1", "01", reg, {true, true, true, true, true, true, true, true});
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.failure().text.startsWith("subDeleteDocument:")) << deleted.failure().text.toStdString();
    EXPECT_EQ(rowsOf("MAIN", "NEWMAIN"), 0);
    EXPECT_EQ(rowsOf("MAIN", "HISTORY"), 0);
    EXPECT_FALSE(exists(project + "/DRG1.pdf"));
}

TEST_P(ArchiveTest, ADeleteThatMissesItsFolderLinksOrItsRegisterFails)
{
    // The case's database lacks the table FOLDERTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    addDocument();
    ASSERT_TRUE(dropTable("MAIN", "FOLDERTBL"));
    QString reg = "MAIN";
    const Outcome<void> deleted = subDeleteDocument("D1", "01", reg, {.record = true, .folderLinks = true});
    ASSERT_FALSE(deleted.ok());
    EXPECT_TRUE(deleted.failure().text.startsWith("subDeleteDocument:Its folder"))
        << deleted.failure().text.toStdString();
    EXPECT_EQ(rowsOf("MAIN", "NEWMAIN"), 0);  // the record's delete was still tried

    // A register that can't be read is no missing document.
    reg = "NOREG";
    EXPECT_FALSE(subDeleteDocument("D1", "01", reg, {.record = true}).ok());
}

TAVRO_INSTANTIATE_BACKENDS(ArchiveTest);

}  // namespace
}  // namespace tavro
