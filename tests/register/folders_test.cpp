// Folder links, on both backends.
#include "register/folders.h"
#include "support/data/registerdb.h"
#include "support/statementfaults.h"

namespace tavro {
namespace {

// A row of FOLDERTBL links a folder, in the F columns, to a member, in the c columns. A row whose
// member is the folder itself is the folder's header and carries the project. The helpers write
// such rows directly and read them back as text.
class FoldersTest : public test::RegisterTest {
protected:
    void addLink(const char* logical, const char* fDwg, const char* fSheet, const char* project, const char* cDwg,
                 const char* cSheet, const char* cSource = "MAIN")
    {
        insertRow(logical, "FOLDERTBL",
                  {{"Fdwgno", fDwg},
                   {"Fsheetno", fSheet},
                   {"Fproject", project},
                   {"FDBSOURCE", logical},
                   {"cDwgNo", cDwg},
                   {"cSheetNo", cSheet},
                   {"cdbsource", cSource}});
    }
    QStringList rows(const char* logical)
    {
        // The name is handed over in a variable and quoted only after connectionFor has had it, as
        // the look-up may change it.
        QString table = "FOLDERTBL";
        platform::DbConnection cn = connectionFor(QString::fromLatin1(logical), table);
        platform::Query q(cn);
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1").arg(cn.quoteName(table))));
        QStringList out;
        while (q.next()) {
            out << QStringLiteral("%1/%2>%3/%4 [%5] %6>%7")
                       .arg(q.value("FDWGNO").toString(), q.value("FSHEETNO").toString(), q.value("CDWGNO").toString(),
                            q.value("CSHEETNO").toString(), q.value("FPROJECT").toString(),
                            q.value("FDBSOURCE").toString(), q.value("CDBSOURCE").toString());
        }
        // The SELECT names no order, so the texts are sorted to make the comparison independent of
        // the backend. The order in which rows were written is therefore not visible in the
        // result.
        out.sort();
        return out;
    }
};

TEST_P(FoldersTest, AddingLinksAndHeaders)
{
    test::RecordingNotifier boxes;
    // A blank folder source and an empty member source both end up as MAIN.
    EXPECT_TRUE(Addtofold("F1", "1", "  ", "C1", "1", ""));
    EXPECT_TRUE(Addtofold("f1 ", "1", "MAIN", "c1", "1", "ARCH"));  // the link exists: nothing added
    EXPECT_TRUE(subCreateFolderRecord("F1", "1", "P1", "MAIN"));  // rows of the folder exist: no header
    EXPECT_TRUE(subCreateFolderRecord("F2", "1", "P2", "MAIN"));
    // The header from the call before is found, so the project stays P2 and P9 is dropped.
    EXPECT_TRUE(subCreateFolderRecord("F2", "1", "P9", "MAIN"));
    EXPECT_EQ(rows("MAIN"), (QStringList{"F1/1>C1/1 [] MAIN>MAIN", "F2/1>F2/1 [P2] MAIN>MAIN"}));
    EXPECT_TRUE(fnHasDwgGotChildren("F1", "1", "MAIN"));
    // C1 occurs only as a member, and F1 is a folder in MAIN only: both the side of the link and
    // the source count.
    EXPECT_FALSE(fnHasDwgGotChildren("C1", "1", "MAIN"));
    EXPECT_FALSE(fnHasDwgGotChildren("F1", "1", "ARCH"));
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST_P(FoldersTest, DeletingLinks)
{
    addLink("MAIN", "F1", "1", "P1", "F1", "1");
    addLink("MAIN", "F1", "1", "", "C1", "1");
    addLink("MAIN", "F2", "1", "", "F1", "1");
    // Deletes by the member side. The header goes too because its member is F1 itself; the row for
    // C1 stays, as F1 is only its folder.
    EXPECT_TRUE(subDeleteChildLinks("F1", "1"));  // its own header and its place in F2
    EXPECT_EQ(rows("MAIN"), QStringList{"F1/1>C1/1 [] MAIN>MAIN"});
    // Deletes by the folder side, and finds F1 under "f1".
    EXPECT_TRUE(subDeleteFolderLinks("f1", "1"));
    EXPECT_TRUE(rows("MAIN").isEmpty());
}

TEST_P(FoldersTest, ArchivingCopiesTheHeaderFirstAndDeletesOnlyTheFolderRows)
{
    // The content row was written before the header.
    addLink("MAIN", "F1", "1", "", "C1", "1");
    addLink("MAIN", "F1", "1", "P1", "F1", "1");
    addLink("MAIN", "F2", "1", "", "F1", "1");
    EXPECT_TRUE(ArchiveFolder("F1", "1"));
    // The folder's source turns to ARCH in both rows. The header's member is the folder, so that
    // source turns as well, while C1 keeps MAIN. F2's link to F1 stays behind in MAIN.
    EXPECT_EQ(rows("ARCH"), (QStringList{"F1/1>C1/1 [] ARCH>MAIN", "F1/1>F1/1 [P1] ARCH>ARCH"}));
    EXPECT_EQ(rows("MAIN"), QStringList{"F2/1>F1/1 [] MAIN>MAIN"});
    // A folder without rows is no failure, and nothing is deleted for it.
    EXPECT_TRUE(ArchiveFolder("NONE", "1"));
    EXPECT_EQ(rows("MAIN").size(), 1);
}

TEST_P(FoldersTest, DuplicatingForANewRevision)
{
    // S1/A has a header, one member with an empty source, and places in other folders. The copy
    // for S1/B gets its own header with the new project P7, and the member as AB-1 with source
    // MAIN; the rows of S1/A stay as they were.
    addLink("MAIN", "S1/A", "01", "P1", "S1/A", "01");
    addLink("MAIN", "S1/A", "01", "", "ab-1", "1", "");
    addLink("MAIN", "F2", "1", "", "S1/A", "01", "MAIN");
    addLink("ARCH", "F3", "1", "", "S1/A", "01");
    addLink("MAIN", "F3", "1", "", "S1/A", "01", "ARCH");  // written into the archive's folder table
    EXPECT_TRUE(DupeFolder("S1/A", "01", "P7", "S1/B", "01", "MAIN"));
    EXPECT_EQ(rows("MAIN"),
              (QStringList{"F2/1>S1/A/01 [] MAIN>MAIN", "F2/1>S1/B/01 [] MAIN>MAIN", "F3/1>S1/A/01 [] MAIN>ARCH",
                           "S1/A/01>S1/A/01 [P1] MAIN>MAIN", "S1/A/01>ab-1/1 [] MAIN>", "S1/B/01>AB-1/1 [] MAIN>MAIN",
                           "S1/B/01>S1/B/01 [P7] MAIN>MAIN"}));
    // S1/B joins F2 in MAIN and F3 in ARCH. Of the two F3 links, the one in MAIN names the
    // archived S1/A and gains no partner there; the archive ends with a single row for S1/B.
    EXPECT_EQ(rows("ARCH"), (QStringList{"F3/1>S1/A/01 [] ARCH>MAIN", "F3/1>S1/B/01 [] ARCH>MAIN"}));
}

TEST_P(FoldersTest, FailureIsReportedAndDeletesNothing)
{
    // The case's database lacks the table FOLDERTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    addLink("MAIN", "F1", "1", "P1", "F1", "1");
    QString table = "FOLDERTBL";
    platform::DbConnection arch = connectionFor("ARCH", table);
    // Without the archive's table the copy can't be written, so the row in MAIN must survive:
    // deleting has to wait for the copy.
    ASSERT_TRUE(arch.dropTable(table));
    EXPECT_FALSE(ArchiveFolder("F1", "1"));
    EXPECT_EQ(rows("MAIN").size(), 1);
    ASSERT_EQ(boxes.asked().size(), 1);
    EXPECT_TRUE(boxes.asked().front().text.startsWith("ArchiveFolder:"));
    boxes.clear();
    // The folder's source decides which register is written, so ARCH leads to the dropped table
    // although the member is in MAIN.
    EXPECT_FALSE(Addtofold("F1", "1", "ARCH", "C1", "1", "MAIN"));
    EXPECT_TRUE(boxes.texts().front().startsWith("Addtofold:"));
}

TAVRO_INSTANTIATE_BACKENDS(FoldersTest);

}  // namespace
}  // namespace tavro
