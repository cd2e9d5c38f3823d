// Defaults of new documents read from XNMAINDEFAULTS, on both database kinds.
#include "datalayer/connections.h"
#include "register/xndefaults.h"
#include "support/data/rows.h"
#include "support/statementfaults.h"
#include "support/store/serverdb.h"
#include "support/testsupport.h"

namespace tavro {
namespace {

// Each case fills XNMAINDEFAULTS, calls ReadXnDefaults() and looks at the one record that
// gudtXnDefaults() hands out. That record is shared state that outlives a case, so it is reset in
// SetUp; otherwise a value read by an earlier case could pass for one read now.
class XnDefaultsTest : public test::ServerDbTest {
protected:
    void SetUp() override
    {
        ServerDbTest::SetUp();
        resetXnDefaults();
    }

    test::RecordingNotifier boxes;  // boxes are recorded, not logged

    static QString table() { return stored(QStringLiteral("XNMAINDEFAULTS")); }
    // The ASSERT leaves only this helper: after a refused insert the calling test still goes on to
    // its own checks.
    void insert(const QVariantMap& values) { ASSERT_TRUE(test::insertRow(db(), table(), values)); }

    // 33 columns: the 23 named here and XNUSER1 to XNUSER10. ARCHIVE, IREV, ISSDATE and REV are
    // left out because they aren't text and need typed values.
    static QStringList textColumns()
    {
        QStringList names = {
            "APP",    "APPROVED", "CHECKED",         "CUSTOMER",       "DBSOURCE",     "DRAWNBY",  "DRGTYPE",
            "DSIZE",  "ISSUE",    "ISSUEBY",         "LOCATION",       "LOCATIONNOTE", "NOTES",    "ONLINE",
            "PARTNO", "PROJECT",  "DRAWINGREGISTER", "REVDESCRIPTION", "SCALE",        "SEEDFILE", "SHEETNO",
            "TITLE",  "USE"};
        for (int i = 1; i <= 10; ++i)
            names << QStringLiteral("XNUSER%1").arg(i);
        return names;
    }
    // A row where every column holds a value: each text "v<column>".
    static QVariantMap fullRow()
    {
        QVariantMap row;
        // The value carries its column's name, so two columns read into each other's fields show
        // up: TITLE must give "vTITLE", not "vNOTES".
        for (const QString& name : textColumns())
            row[name] = QStringLiteral("v") + name;
        row[QStringLiteral("ARCHIVE")] = -1;
        row[QStringLiteral("IREV")] = 3;
        row[QStringLiteral("ISSDATE")] = QDateTime(QDate(2026, 5, 1), QTime(0, 0));
        row[QStringLiteral("REV")] = 2;
        return row;
    }
    // Looks the field up by column name, which lets one loop compare all the text columns.
    static QString field(const QString& column) { return fnSetFieldValueByRec(column, 0, gudtXnDefaults()).toString(); }
};

TEST_P(XnDefaultsTest, EveryColumnIsReadAndTheFirstRowOnly)
{
    insert(fullRow());
    QVariantMap second = fullRow();
    second[QStringLiteral("TITLE")] = QStringLiteral("second");
    insert(second);
    // DWGNO isn't among the row's columns, so this marker must survive the read.
    gudtXnDefaults().DWGNO = QStringLiteral("no default");

    ReadXnDefaults();
    const DocumentRec& d = gudtXnDefaults();
    for (const QString& name : textColumns())
        EXPECT_EQ(field(name), QStringLiteral("v") + name) << name.toStdString();
    EXPECT_TRUE(d.ARCHIVE);
    EXPECT_EQ(d.IREV, 3);
    EXPECT_EQ(d.REV, 2);
    EXPECT_EQ(d.ISSDATE, QDateTime(QDate(2026, 5, 1), QTime(0, 0)));
    EXPECT_EQ(d.DWGNO, QStringLiteral("no default")) << "a field without a column is never set";
    EXPECT_EQ(d.DATE, DocumentRec::zeroDate());
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
}

TEST_P(XnDefaultsTest, NullTextsReadAsEmptyAndAnEmptyTableChangesNothing)
{
    // The table has no row yet, so the record stays as the reset left it.
    ReadXnDefaults();
    EXPECT_EQ(gudtXnDefaults().TITLE, QString());
    EXPECT_FALSE(gudtXnDefaults().ARCHIVE);

    QVariantMap row = fullRow();
    // Columns left out of the insert hold null; the four typed ones keep their values, so the row
    // can still be read without an error line.
    for (const QString& name : textColumns())
        row.remove(name);
    // A null text counts as a value read: it must replace "before" with an empty string, unlike an
    // unreadable column, which leaves its field alone.
    gudtXnDefaults().TITLE = QStringLiteral("before");
    insert(row);
    ReadXnDefaults();
    EXPECT_EQ(gudtXnDefaults().TITLE, QString());
    EXPECT_EQ(gudtXnDefaults().XNUSER10, QString());
    EXPECT_TRUE(lines.isEmpty()) << lines.join(QLatin1Char('|')).toStdString();
}

// One column that can't be read: exactly one line, its field keeps what it held, the rest is read.
TEST_P(XnDefaultsTest, OneUnreadableColumnGivesOneLineAndTheOtherValues)
{
    struct Case {
        const char* column;
        bool drop;  // the column is missing rather than without a value
    };
    // XNUSER7 comes last because its column is dropped for good: a later pass would insert a full
    // row into a table that lacks it.
    for (const Case c : {Case{"ISSDATE", false}, Case{"ARCHIVE", false}, Case{"IREV", false}, Case{"REV", false},
                         Case{"XNUSER7", true}}) {
        SCOPED_TRACE(c.column);
        const QString column = QLatin1String(c.column);
        // Only the first row is read, so the row of the previous pass has to go.
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(table()))));
        QVariantMap row = fullRow();
        if (c.drop) {
            ASSERT_TRUE(db().dropColumn(table(), column));
            row.remove(column);
        } else {
            row[column] = QVariant();
        }
        insert(row);
        resetXnDefaults();
        DocumentRec& d = gudtXnDefaults();
        // Each marker differs from what fullRow() stores (2001 against 2026, false against -1, -7
        // against 3, -8 against 2), so a kept field can be told from a read one.
        d.ISSDATE = QDateTime(QDate(2001, 1, 1), QTime(0, 0));
        d.ARCHIVE = false;
        d.IREV = -7;
        d.REV = -8;
        d.XNUSER7 = QStringLiteral("kept");
        lines.clear();

        ReadXnDefaults();
        ASSERT_EQ(lines.size(), 1) << lines.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(lines.first().startsWith(QStringLiteral("ER:READXNDEFAULTS:"))) << lines.first().toStdString();
        EXPECT_TRUE(lines.first().contains(column.toUpper()));
        EXPECT_EQ(d.ISSDATE.date().year(), column == QLatin1String("ISSDATE") ? 2001 : 2026);
        // False only in the ARCHIVE pass, where the marker stays; in the others the stored -1
        // reads as true.
        EXPECT_EQ(d.ARCHIVE, column != QLatin1String("ARCHIVE"));
        EXPECT_EQ(d.IREV, column == QLatin1String("IREV") ? -7 : 3);
        EXPECT_EQ(d.REV, column == QLatin1String("REV") ? -8 : 2);
        EXPECT_EQ(d.XNUSER7, column == QLatin1String("XNUSER7") ? QStringLiteral("kept") : QStringLiteral("vXNUSER7"));
        // USE is readable in all five passes and shows that one bad column doesn't stop the rest.
        EXPECT_EQ(d.USE, QStringLiteral("vUSE"));
    }
}

TEST_P(XnDefaultsTest, AMissingTableIsReportedAndChangesNothing)
{
    // The case's database lacks the table XNMAINDEFAULTS: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(db().dropTable(table()));
    gudtXnDefaults().TITLE = QStringLiteral("before");
    ReadXnDefaults();
    EXPECT_EQ(gudtXnDefaults().TITLE, QStringLiteral("before"));
    // One line for the whole table, not one for each column that couldn't be read.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("ER:READXNDEFAULTS:")));
}

TAVRO_INSTANTIATE_BACKENDS(XnDefaultsTest);

}  // namespace
}  // namespace tavro
