// Saving document records, on both backends.
#include "register/readdoc.h"
#include "register/savedoc.h"
#include "store/statuslog.h"
#include "support/data/registerdb.h"
#include "support/store/statuslines.h"

namespace tavro {
namespace {

using platform::DbKind;

// Wraps fnSaveDoc() for cases that only care about mode, record and message, and collects the
// status lines written while a case runs.
class SaveDocTest : public test::RegisterTest {
protected:
    void SetUp() override
    {
        test::RegisterTest::SetUp();
        // A skip or fatal failure in the base SetUp() only returns from that function, so this one
        // has to stop by itself before it uses the fixture.
        if (IsSkipped() || HasFatalFailure())
            return;
        test::captureStatusLines(statusLines);
    }

    // A small valid record. The source decides which register the save goes to, so cases switch
    // registers through it alone.
    static DocumentRec doc(const char* dwg, const char* source = "MAIN")
    {
        DocumentRec d;
        d.DWGNO = QString::fromLatin1(dwg);
        d.SHEETNO = QStringLiteral("1");
        d.DBSOURCE = QString::fromLatin1(source);
        d.TITLE = QStringLiteral("Plan");
        return d;
    }

    // Saves with the key taken from the record; errorText gets the save's notes or its failure,
    // kind (when given) the failure's kind.
    bool save(DocumentRec& d, const char* mode, QString& errorText, Fault* kind = nullptr)
    {
        // Left empty so that the save takes number, sheet and register from the record. What it
        // writes back into them is dropped here; the first case below checks that part by calling
        // fnSaveDoc() directly.
        QString dwg;
        QString sheet;
        QString reg;
        const Outcome<QString> saved = fnSaveDoc(dwg, sheet, QString::fromLatin1(mode), reg, d);
        // One string serves both results: the notes after a success, the failure text otherwise.
        // Callers must look at the returned bool to know which they hold.
        errorText = saved ? *saved : saved.error();
        if (kind)
            *kind = saved.kind();
        return saved.ok();
    }

    // Counts by the exact stored number, so "DUP" does not count a row stored as "dup ".
    int rows(const char* logical, const char* dwg)
    {
        return rowCount(QString::fromLatin1(logical), "NEWMAIN", {{"DWGNO", QString::fromLatin1(dwg)}});
    }

    QStringList statusLines;
};

TEST_P(SaveDocTest, NewRecordGetsItsDefaultsAndTheKeyGoesBackToTheCaller)
{
    DocumentRec d = doc("D1", "IMPORT");
    QString dwg;
    QString sheet;
    // Neither this text nor the record's source IMPORT survives: a new record from IMPORT is
    // stored in MAIN, and the caller is told so through this variable.
    QString reg = "anything";
    const Outcome<QString> saved = fnSaveDoc(dwg, sheet, "new", reg, d);
    ASSERT_TRUE(saved) << saved.error().toStdString();
    const QString& errorText = *saved;
    EXPECT_EQ(dwg, "D1");
    EXPECT_EQ(sheet, "1");
    EXPECT_EQ(reg, "MAIN");
    EXPECT_EQ(d.LOCATION, "ONLINE");
    EXPECT_EQ(d.APP, "INTERNAL");
    EXPECT_EQ(d.APPROVED, " ");
    EXPECT_EQ(d.LOCATIONNOTE, "n/a");
    EXPECT_EQ(d.NOTES, "UNKNOWN");
    EXPECT_TRUE(errorText.isEmpty());

    // Reads with the register name handed back by the save, which proves that the name points to
    // where the row really is.
    const Outcome<std::optional<DocumentRec>> stored = ReadRdb("D1", "1", reg);
    ASSERT_TRUE(stored.ok() && stored->has_value());
    const DocumentRec& read = **stored;
    EXPECT_EQ(read.LOCATION, "ONLINE");
    EXPECT_EQ(read.APP, "INTERNAL");
    EXPECT_EQ(read.TITLE, "Plan");
    // The record had no date, and the stored row reads back as the agreed "no date" value.
    EXPECT_EQ(read.DATE, fnNoDocDate());
}

TEST_P(SaveDocTest, RefusalsByMode)
{
    test::RecordingNotifier boxes;
    insertRow("MAIN", "NEWMAIN",
              {{"DWGNO", "D1"}, {"SHEETNO", "1"}, {"TITLE", "stored"}, {"MOD1", "m"}, {"ARCHIVE", 0}});
    insertRow("MAIN", "NEWMAIN", {{"DWGNO", "DUP"}, {"SHEETNO", "1"}, {"ARCHIVE", 0}});
    // Differs from the row above only in case and a trailing blank. The save treats both as one
    // key, which makes DUP a duplicate.
    insertRow("MAIN", "NEWMAIN", {{"DWGNO", "dup "}, {"SHEETNO", "1"}, {"ARCHIVE", 0}});
    struct Case {
        const char* dwg;
        const char* mode;
        bool result;
        const char* errorText;
        const char* box;
        int rowsAfter;
    };
    // Deleting a missing document succeeds, while updating one is refused. A duplicate stops
    // DELETE and the mode text "null" with a box and an empty error text. A mode that is not known
    // succeeds without writing: D1 keeps its title "stored", as the check after the loop shows.
    const Case cases[] = {
        {"D1", "NEW", false, "An existing record for Document D1 Sht. 1 was found", "", 1},
        {"D2", "OLD", false, "Unable to find Document to Update D2 Sht. 1", "", 0},
        {"D2", "DELETE", true, "", "", 0},
        {"DUP", "DELETE", false, "",
         "A duplicate record for drawing DUP Sht. 1 was found\r\nNotify you system administrator", 2},
        {"DUP", "null", false, "",
         "A duplicate record for drawing DUP Sht. 1 was found\r\nNotify you system administrator", 2},
        {"D1", "SOMETHING", true, "", "", 1},
    };
    for (const Case& c : cases) {
        boxes.clear();
        DocumentRec d = doc(c.dwg);
        QString errorText;
        // Starts at a kind other than the one expected, so Refused must come from the save.
        Fault kind = Fault::Failed;
        EXPECT_EQ(save(d, c.mode, errorText, &kind), c.result) << c.dwg << c.mode;
        if (!c.result) {
            EXPECT_EQ(kind, Fault::Refused) << c.dwg << c.mode;
        }
        EXPECT_EQ(errorText, c.errorText) << c.dwg << c.mode;
        EXPECT_EQ(boxes.texts().join('|'), c.box) << c.dwg << c.mode;
        // The comparison acts as 0 or 1. For DUP the sum is 1 + 1 = 2, for the others the "dup "
        // row is left out.
        EXPECT_EQ(rows("MAIN", c.dwg) + rows("MAIN", "dup ") * (QString(c.dwg) == "DUP"), c.rowsAfter) << c.mode;
    }
    // The refused NEW changed nothing.
    EXPECT_EQ(columnValues("MAIN", "NEWMAIN", "TITLE", {{"DWGNO", "D1"}}), QVariantList{"stored"});
}

TEST_P(SaveDocTest, UpdateWritesOnlyWhatTheRecordHolds)
{
    insertRow("MAIN", "NEWMAIN",
              {{"DWGNO", "D1"}, {"SHEETNO", "1"}, {"TITLE", "old"}, {"MOD1", "kept"}, {"ARCHIVE", 0}});
    QString reg = "MAIN";
    const Outcome<std::optional<DocumentRec>> read = ReadRdb("D1", "1", reg);
    ASSERT_TRUE(read.ok() && read->has_value());
    // Starting from the stored row instead of doc() leaves TITLE as the one field changed, so MOD1
    // has to come through the update as it was.
    DocumentRec d = **read;
    d.TITLE = "new";
    QString errorText;
    ASSERT_TRUE(save(d, "OLD", errorText)) << errorText.toStdString();
    EXPECT_EQ(columnValues("MAIN", "NEWMAIN", "TITLE"), QVariantList{"new"});
    EXPECT_EQ(columnValues("MAIN", "NEWMAIN", "MOD1"), QVariantList{"kept"});
}

TEST_P(SaveDocTest, UpdateOfADuplicateKeyChangesOnlyTheFirstRowAndFails)
{
    insertRow("MAIN", "NEWMAIN", {{"DWGNO", "D1"}, {"SHEETNO", "1"}, {"TITLE", "first"}, {"ARCHIVE", 0}});
    // The same key as the first row once case and trailing blanks are ignored.
    insertRow("MAIN", "NEWMAIN", {{"DWGNO", "d1 "}, {"SHEETNO", "1"}, {"TITLE", "second"}, {"ARCHIVE", 0}});
    DocumentRec d = doc("D1");
    d.TITLE = "changed";
    QString errorText;
    // A failure here does not mean that nothing was written: the first row already has the new
    // title when the duplicate is reported. The lower-case mode also shows that case does not
    // matter in it.
    EXPECT_FALSE(save(d, "old", errorText));
    EXPECT_EQ(errorText, "A duplicate record for Document D1 Sht. 1 was found");
    EXPECT_EQ(columnValues("MAIN", "NEWMAIN", "TITLE"), (QVariantList{"changed", "second"}));
}

TEST_P(SaveDocTest, DeleteSetsTheArchiveFlagByRegister)
{
    struct Case {
        const char* reg;
        bool before;
        bool after;
    };
    // The flag starts opposite to the expected value for ARCH, MAIN and SCAN, so the save must
    // have set it. Only ARCH ends with true; ARCHDB, despite its name, stays false.
    for (const Case& c : {Case{"ARCH", false, true}, Case{"MAIN", true, false}, Case{"SCAN", true, false},
                          Case{"ARCHDB", false, false}}) {
        insertRow(c.reg, "NEWMAIN", {{"DWGNO", "X1"}, {"SHEETNO", "1"}, {"ARCHIVE", 0}});
        DocumentRec d = doc("X1", c.reg);
        d.ARCHIVE = c.before;
        QString errorText;
        EXPECT_TRUE(save(d, "DELETE", errorText)) << c.reg;
        EXPECT_EQ(d.ARCHIVE, c.after) << c.reg;
        // The row itself is gone from the register. The flag lives on only in the caller's record,
        // which also gets its defaults, as LOCATION shows.
        EXPECT_EQ(rows(c.reg, "X1"), 0) << c.reg;
        EXPECT_EQ(d.LOCATION, "ONLINE");
    }
}

TEST_P(SaveDocTest, EmptyDocumentNumberIsRefusedWithABox)
{
    test::RecordingNotifier boxes;
    // A number of blanks only counts as empty.
    DocumentRec d = doc("   ");
    QString errorText;
    EXPECT_FALSE(save(d, "NEW", errorText));
    EXPECT_EQ(boxes.texts(), QStringList{"An update of the Database failed due to an invalid Document Number"});
    EXPECT_EQ(boxes.asked().front().title, "Tavro Server");
    EXPECT_EQ(rowCount("MAIN", "NEWMAIN"), 0);
}

TEST_P(SaveDocTest, RegisterThatIsNoDocumentRegisterIsRefused)
{
    DocumentRec d = doc("D1", "LOG");
    QString errorText;
    EXPECT_FALSE(save(d, "NEW", errorText));
    EXPECT_EQ(errorText, ":No register named LOG");
    // Makes sure that the record was not put into MAIN in place of the unknown register.
    EXPECT_EQ(rowCount("MAIN", "NEWMAIN"), 0);
}

// A register whose NEWMAIN holds a narrower limit than its catalogue reports: the database
// rejects the title. SQLite names the column, so it is blanked once and the row written;
// PostgreSQL names none, so the save fails at once instead of trying for ever.
TEST_P(SaveDocTest, RejectedColumnIsBlankedOnceOrTheSaveFails)
{
    QString table = "NEWMAIN";
    platform::DbConnection cn = connectionFor("MAIN", table);
    // The expression goes into the statement as text, so the column is quoted here in the style of
    // the backend in use.
    const QString length = cn.kind() == DbKind::Sqlite ? "length(`TITLE`)" : "length(\"TITLE\")";
    // Moves the real table aside so that a narrower one can take its name.
    ASSERT_TRUE(
        cn.exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(cn.quoteName(table), cn.quoteName("OLDMAIN"))));
    // The type allows 200 characters but the CHECK only 10. The title used below has 20, so it
    // passes a test against the declared length and is rejected by the database. The table has
    // just three columns, so the save must also manage without the others a record can fill.
    ASSERT_TRUE(cn.exec(
        QStringLiteral("CREATE TABLE %1 (%2 VARCHAR(50), %3 VARCHAR(50), %4 VARCHAR(200) CHECK (%5 <= 10))")
            .arg(cn.quoteName(table), cn.quoteName("DWGNO"), cn.quoteName("SHEETNO"), cn.quoteName("TITLE"), length)));
    DocumentRec d = doc("T1");
    d.TITLE = "A title far too long";
    QString errorText;
    Fault kind = Fault::Failed;
    const bool saved = save(d, "NEW", errorText, &kind);
    if (cn.kind() == DbKind::Sqlite) {
        EXPECT_TRUE(saved) << errorText.toStdString();
        // Blanked means a single space, neither an empty text nor null.
        EXPECT_EQ(columnValues("MAIN", "NEWMAIN", "TITLE"), QVariantList{" "});
        EXPECT_TRUE(errorText.startsWith(":")) << errorText.toStdString();
        EXPECT_EQ(statusLines.filter("saved blank").size(), 1) << statusLines.join('\n').toStdString();
    } else {
        EXPECT_FALSE(saved);
        EXPECT_EQ(kind, Fault::Database);
        EXPECT_EQ(rowCount("MAIN", "NEWMAIN"), 0);
    }
    // Exactly one error line on both backends: on SQLite the second try succeeds, on PostgreSQL
    // there is no second try.
    EXPECT_EQ(statusLines.filter("ERR:fnSaveDoc:").size(), 1) << statusLines.join('\n').toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(SaveDocTest);

}  // namespace
}  // namespace tavro
