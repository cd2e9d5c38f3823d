// File numbers and finding documents by their files.
#include "register/fileno.h"
#include "support/data/registerdb.h"
#include "support/statementfaults.h"

#include <QFile>

namespace tavro {
namespace {

TEST(FileNumbers, BuildersByCase)
{
    test::RecordingNotifier boxes;
    struct Case {
        const char* shortNo;
        const char* dwg;
        const char* sheet;
        const char* rev;
        const char* made;  // subMakeFileNo
        const char* fresh;  // GetNewFileNo without the duplicate check
    };
    const Case cases[] = {
        {"", "P+Q.R/S1", "2", "1", "P-Q-R-S_02_1", "P+Q-R-S_02_1"},
        {"", "12", "3", "A", "1_03_A", "12_03_A"},  // short numbers keep their end only in GetNewFileNo
        {"", "AB-C", "1", "C", "AB_01_C", "AB_01_C"},
        {"", "AB.12/C", "1", "C", "AB-12_01_C", "AB-12_01_C"},
        {"", "S100/A", "01", "A", "S100_01_A", "S100_01_A"},
        {"", "X1", "A", "", "X1_A_", "X1_A_"},
        {"", "X1", "001", "", "X1_01_", "X1_01_"},
        {"", "X1", "12", "", "X1_12_", "X1_12_"},
        {" XY ", "", "7", "B", "XY_07_B", "XY_07_B"},
    };
    for (const Case& c : cases) {
        QString made = "unset";
        EXPECT_TRUE(subMakeFileNo(c.shortNo, c.dwg, c.sheet, c.rev, made));
        EXPECT_EQ(made, c.made) << c.dwg;
        QString fresh = "unset";
        EXPECT_TRUE(GetNewFileNo(c.shortNo, c.dwg, c.sheet, c.rev, fresh, true));
        EXPECT_EQ(fresh, c.fresh) << c.dwg;
    }
    EXPECT_TRUE(boxes.asked().isEmpty());
}

TEST(FileNumbers, ShortNumbersAndSheets)
{
    EXPECT_EQ(fnShortDwgNo("ABC+1", "1", false), "ABC");
    EXPECT_EQ(fnShortDwgNo("ABC+1", "1", true), "ABC+");
    EXPECT_EQ(fnShortDwgNo("ABC123B", "B", false), "ABC123");
    EXPECT_EQ(fnShortDwgNo("ABC", "", false), "ABC");
    EXPECT_EQ(fnShortDwgNo("A", "AB", false), "");
    QString sheetWithNul = QStringLiteral("1") + QChar(0);
    QString made;
    EXPECT_TRUE(subMakeFileNo("", "D1", sheetWithNul, "", made));
    EXPECT_EQ(made, "D1__");
    EXPECT_TRUE(GetNewFileNo("", "D1", sheetWithNul, "", made, true));
    EXPECT_EQ(made, "D1_01_");
}

TEST(FileNumbers, RevisionLongerThanTheNumberLeavesTheFileNumber)
{
    test::RecordingNotifier boxes;
    QString fileNo = "kept";
    EXPECT_FALSE(subMakeFileNo("", "AB", "1", "ABC", fileNo));
    EXPECT_FALSE(GetNewFileNo("", "ABC", "1", "ABCD", fileNo, true));
    EXPECT_EQ(fileNo, "kept");
    EXPECT_EQ(boxes.texts(), QStringList{"GetNewFileNo:Invalid procedure call or argument"});
}

class FileNoTest : public test::RegisterTest {
protected:
    void addDoc(const char* logical, const char* dwg, const char* drgNo, const char* rev, const char* fileDesc = "")
    {
        insertRow(logical, "NEWMAIN",
                  {{"DWGNO", dwg},
                   {"SHEETNO", "01"},
                   {"DRGNO", drgNo},
                   {"REVDESCRIPTION", rev},
                   {"FILEDESC", fileDesc},
                   {"REV", 0},
                   {"ARCHIVE", 0}});
    }

    // Renames the register's NEWMAIN away, so that a statement on it fails, or back.
    void hideDocuments(const char* logical, bool hidden)
    {
        QString table = "NEWMAIN";
        platform::DbConnection cn = connectionFor(logical, table);
        const QString away = table + "-HIDDEN";
        ASSERT_TRUE(cn.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                                .arg(cn.quoteName(hidden ? table : away), cn.quoteName(hidden ? away : table))))
            << cn.lastError().text.toStdString();
    }
};

// A file number another document holds is refused; the document's own, which the intake gave it,
// is no clash.
TEST_P(FileNoTest, DuplicateFileNumberIsPrevented)
{
    test::RecordingNotifier boxes;
    addDoc("MAIN", "OLD-AB/C", "AB_01_C.PDF", "C");
    addDoc("MAIN", "1-2-PLAN1/A", "1-2-PLAN1_01_A", "A");  // an intake document's own number
    addDoc("MAIN", "OLD-XY/C", "XY_01_C-OLD", "C");
    addDoc("MAIN", "OLD-QQ/C", "QQX01X0", "C");  // "_" of a file number is no wildcard
    struct Case {
        const char* dwg;
        const char* sheet;
        bool ok;
    };
    for (const Case& c : {Case{"AB/C", "01", false}, Case{"ab/c", "01", false}, Case{"1-2-PLAN1/A", "01", true},
                          Case{"1-2-plan1/a", "01", true}, Case{"1-2-PLAN1/A", "1", false}, Case{"XY/C", "01", true},
                          Case{"QQ/0", "01", true}}) {
        boxes.clear();
        QString fileNo = "before";
        const QString rev = QString::fromLatin1(c.dwg).right(1);
        EXPECT_EQ(GetNewFileNo("", c.dwg, c.sheet, rev, fileNo, false), c.ok) << c.dwg << " " << c.sheet;
        if (c.ok) {
            EXPECT_NE(fileNo, "before");
            EXPECT_TRUE(boxes.asked().isEmpty());
        } else {
            EXPECT_EQ(fileNo, "before") << c.dwg;
            ASSERT_EQ(boxes.asked().size(), 1);
            EXPECT_EQ(boxes.asked().front().text,
                      "The filename trying to be used already exists. It is being prevented");
            EXPECT_EQ(boxes.asked().front().title, "Nimbra");
        }
    }
}

// Any revision of the same length, with or without a version mark on either side.
TEST_P(FileNoTest, FindByFileNumberTakesAnyRevisionOfTheSameLength)
{
    addDoc("MAIN", "AB-1/D", "AB-1_01_D", "D");
    addDoc("MAIN", "AB-1/B", "AB-1_01_B", "B");
    addDoc("MAIN", "AB-1/CC", "AB-1_01_CC", "CC");
    addDoc("MAIN", "ABX1/E", "ABX1X01XE", "E");
    addDoc("ARCH", "ZZ-9/A", "ZZ-9_01_A", "A");
    // A stored file number with a version mark (a letter revised at its own letter), on either side.
    addDoc("MAIN", "PL-1/B", "PL-1_01_B-1A2B3C4D", "B");
    addDoc("ARCH", "PL-1/A", "PL-1_01_A", "A");
    addDoc("ARCH", "PL-1/A", "PL-1_01_A-99AA00BB", "A");
    addDoc("MAIN", "PL-2/C", "PL-2_01_C-1A2B3C4D-2", "C");
    addDoc("MAIN", "PL-3/BB", "PL-3_01_BB", "BB");
    addDoc("MAIN", "PL-4/A", "PL-4_01_A-XY", "A");  // no mark: a revision of four characters
    struct Case {
        const char* name;
        bool found;
        const char* dwg;
        const char* source;
    };
    const Case cases[] = {
        {" AB-1_01_C ", true, "AB-1/D", "MAIN"},
        {"AB-1_01_XY", true, "AB-1/CC", "MAIN"},
        {"ab-1_01_c", true, "AB-1/D", "MAIN"},
        {"ZZ-9_01_B", true, "ZZ-9/A", "ARCH"},
        {"AB%1_01_C", false, "", ""},
        {"QQ-1_01_C", false, "", ""},
        {"PL-1_01_A", true, "PL-1/B", "MAIN"},
        {"PL-1_01_A-99AA00BB", true, "PL-1/B", "MAIN"},
        {"PL-2_01_A", true, "PL-2/C", "MAIN"},
        {"PL-2_01_A-00000000-7", true, "PL-2/C", "MAIN"},
        {"PL-3_01_A-1A2B3C4D", false, "", ""},
        {"PL-3_01_XY", true, "PL-3/BB", "MAIN"},
        {"PL-4_01_A", false, "", ""},
        {"PL-4_01_B-ZZ", true, "PL-4/A", "MAIN"},
    };
    for (const Case& c : cases) {
        QString name = c.name;
        const Outcome<std::optional<DocumentRec>> doc = subFindDocByFileName(name);
        EXPECT_EQ(name, QString::fromLatin1(c.name).trimmed());
        ASSERT_TRUE(doc.ok()) << c.name;
        ASSERT_EQ(doc->has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ((*doc)->DWGNO, c.dwg) << c.name;
            EXPECT_EQ((*doc)->DBSOURCE, c.source) << c.name;
        }
    }
}

// A file number names one stored file for good: one a record of the register or the archive holds
// takes the version mark of the file's content, and a count after it when that is held too.
TEST_P(FileNoTest, AFileNumberHeldElsewhereTakesAVersionMark)
{
    // The case's database lacks the table NEWMAIN: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    const QString file = central + "/plan.pdf";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("plan");  // SHA-256 begins 64879F7D
    }
    addDoc("MAIN", "M/A", "M_01_A", "A");
    addDoc("ARCH", "R/A", "R_01_A", "A");
    addDoc("MAIN", "E/A", "E_01_A.PDF", "A");
    addDoc("MAIN", "T/A", "T_01_A", "A");
    addDoc("ARCH", "T/A", "T_01_A-64879F7D", "A");
    addDoc("ARCH", "T/A", "T_01_A-64879F7D-2", "A");
    struct Case {
        const char* fileNo;
        const char* unused;
    };
    const Case cases[] = {
        {"F_01_A", "F_01_A"},          {"M_01_A", "M_01_A-64879F7D"},   {"r_01_a", "r_01_a-64879F7D"},
        {"E_01_A", "E_01_A-64879F7D"}, {"T_01_A", "T_01_A-64879F7D-3"},
    };
    for (const Case& c : cases) {
        const Outcome<QString> unused = fnUnusedFileNo(c.fileNo, file);
        ASSERT_TRUE(unused.ok()) << c.fileNo << ": " << unused.error().toStdString();
        EXPECT_EQ(*unused, c.unused) << c.fileNo;
    }
    const Outcome<QString> unreadable = fnUnusedFileNo("M_01_A", central + "/gone.pdf");
    EXPECT_FALSE(unreadable.ok());
    hideDocuments("ARCH", true);
    const Outcome<QString> blind = fnUnusedFileNo("F_01_A", file);
    hideDocuments("ARCH", false);
    ASSERT_FALSE(blind.ok());
    EXPECT_EQ(blind.kind(), Fault::Database);
}

TEST_P(FileNoTest, FindByStoredPathTriesRevisionLettersDownward)
{
    addDoc("MAIN", "DOC123/D", "x", "D", "/reg/P1/DOC123D1");
    addDoc("ARCH", "OLD1/C", "y", "C", "/arch/OLD1C1");
    addDoc("MAIN", "PCT/A", "z", "A", "/reg/P%CTA1");
    struct Case {
        const char* name;
        bool found;
        const char* dwg;
    };
    for (const Case& c : {Case{"DOC123B1", true, "DOC123/D"}, Case{"DOC123E1", false, ""},
                          Case{"OLD1A1", true, "OLD1/C"}, Case{"P_CTA1", false, ""}, Case{"DOC123b1", false, ""}}) {
        QString name = c.name;
        const Outcome<std::optional<DocumentRec>> doc = subFindDocByFileName(name);
        ASSERT_TRUE(doc.ok()) << c.name;
        ASSERT_EQ(doc->has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ((*doc)->DWGNO, c.dwg) << c.name;
        }
    }
}

// A register that can't be read fails the look-up under the look-up's name, for either form of
// the name: the archived copy never stands in for a main register that can't be read, and an
// archive that can't be read is never taken for one without the document. A match in the main
// register is answered before the archive is read.
TEST_P(FileNoTest, ARegisterThatCannotBeReadFailsTheLookUp)
{
    // The case's database lacks the table NEWMAIN: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::RecordingNotifier boxes;
    addDoc("MAIN", "AB-1/D", "AB-1_01_D", "D", "/reg/P1/AB-1D1");
    addDoc("ARCH", "AB-1/C", "AB-1_01_C", "C", "/arch/AB-1C1");
    struct Case {
        const char* hidden;
        const char* name;
        const char* failure;  // how the failure starts; nullptr: the main register's AB-1/D
    };
    const Case cases[] = {
        {"MAIN", "AB-1_01_C", "subFindDocByFileNo:MAIN: "},
        {"MAIN", "AB-1C1", "fnFindDocByFileDesc:MAIN: "},
        {"ARCH", "AB-1_01_C", nullptr},
        {"ARCH", "QQ-1_01_C", "subFindDocByFileNo:ARCH: "},
        {"ARCH", "AB-1B1", "fnFindDocByFileDesc:ARCH: "},  // Z is tried in both registers before D
    };
    for (const Case& c : cases) {
        hideDocuments(c.hidden, true);
        QString name = c.name;
        const Outcome<std::optional<DocumentRec>> doc = subFindDocByFileName(name);
        hideDocuments(c.hidden, false);
        if (!c.failure) {
            ASSERT_TRUE(doc.ok()) << c.name << ": " << doc.error().toStdString();
            ASSERT_TRUE(doc->has_value()) << c.name;
            EXPECT_EQ((*doc)->DWGNO, "AB-1/D") << c.name;
            EXPECT_EQ((*doc)->DBSOURCE, "MAIN") << c.name;
            continue;
        }
        ASSERT_FALSE(doc.ok()) << c.hidden << " hidden, " << c.name << " answered "
                               << (doc->has_value() ? (*doc)->DWGNO.toStdString() : "nothing");
        EXPECT_EQ(doc.kind(), Fault::Database) << c.name;
        EXPECT_TRUE(doc.error().startsWith(c.failure)) << c.name << ": " << doc.error().toStdString();
    }
}

TAVRO_INSTANTIATE_BACKENDS(FileNoTest);

}  // namespace
}  // namespace tavro
