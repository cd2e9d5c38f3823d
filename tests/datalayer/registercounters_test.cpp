// Register counters (COUNTERTBL) and internal messages (MAILTBL), on both database kinds.
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/internalmail.h"
#include "datalayer/registercounters.h"
#include "datalayer/serversettings.h"
#include "support/data/workstation.h"
#include "support/statementfaults.h"
#include "support/testsupport.h"

#include <QFile>
namespace tavro {
namespace {

using platform::DbConnection;
using platform::Query;

// Gives a test its own main register: the tables are created from registerSchema and seeded before
// the body runs. The stored table names come from ReturnSQLTableName, so one test body serves both
// database kinds.
class RegisterTablesTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        // A skip or fatal failure in the base SetUp only returns from that function, so it has to
        // be asked about here before the database is touched.
        if (IsSkipped() || HasFatalFailure())
            return;
        test::useTestDatabase(backendDb(), central.path(), Conn::Main);
        const auto stored = [](const QString& t) { return ReturnSQLTableName(QStringLiteral("HALDB"), t); };
        // The tables have to exist before seeding, which puts in the counter row that set and get
        // work on.
        ASSERT_TRUE(createTables(db(), registerSchema(RegisterDb::Main), stored));
        ASSERT_TRUE(seedRegisterDefaults(db(), stored));
    }

    static QString counters() { return ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("COUNTERTBL")); }
    static QString mailTbl() { return ReturnSQLTableName(QStringLiteral("HALDB"), QStringLiteral("MAILTBL")); }

    // An ASSERT in a helper ends the helper, not the calling test: the failure is recorded and the
    // test goes on.
    void set(const QString& column, const QVariant& value) { ASSERT_TRUE(setRowValue(counters(), column, value)); }
    QVariant get(const QString& column) { return rowValue(counters(), column); }
    // A file that can't be opened gives an empty list, so a run in which nothing was logged reads
    // as no errors.
    QStringList errorFileLines() const
    {
        QFile f(central.file(QStringLiteral("ErrorLog.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    test::TempDir central;
    test::RecordingNotifier boxes;
};

// The requests run in order against one counter row. MailCount starts at 41, so the two MAILREF
// requests give M42 and M43, while a counter still at its seeded value gives 1.
TEST_P(RegisterTablesTest, EachTypeRaisesItsOwnCounterBehindItsPrefix)
{
    ServerSettingsRec& s = gudtServerSettings();
    // The blanks around M are there to show that the prefix is trimmed: the number is M42, not " M
    // 42".
    s.MailPrefix = QStringLiteral(" M ");
    s.ScanPrefix = QStringLiteral("S");
    s.IssuePrefix = QStringLiteral("ISS-");
    s.ChangeReqPrefix = QStringLiteral("CR");
    set(QStringLiteral("MailCount"), 41);
    set(QStringLiteral("TreeCount"), 9);

    struct Case {
        const char* type;
        const char* column;
        const char* expected;
    };
    const Case cases[] = {
        {"MAILREF", "MailCount", "M42"},   {"MAILREF", "MailCount", "M43"},    {"DNO", "DNOCOUNT", "D1"},
        {"SCANDNO", "DnoScanCount", "S1"}, {"ISSUENO", "IssueCount", "ISS-1"}, {"CHANGEREQ", "ChangeReqCount", "CR1"},
        {"INTRANSID", "InTransId", "1"},   {"INTRANS", "InTransCount", "1"},   {"TREE", "TreeCount", "10"},
        {"TRANSID", "TransCount", "1"},    {"CHANGENOTE", "ChangeCount", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Starts from a text that no case expects, so a call that left its argument alone would
        // fail the comparison.
        QString number = QStringLiteral("stale");
        GetNumber(number, QLatin1String(c.type));
        EXPECT_EQ(number, QLatin1String(c.expected));
    }
    EXPECT_EQ(get(QStringLiteral("MailCount")).toInt(), 43);
    EXPECT_EQ(get(QStringLiteral("TreeCount")).toInt(), 10);
    EXPECT_TRUE(errorFileLines().isEmpty()) << errorFileLines().join(QLatin1Char('|')).toStdString();

    // Seeding a register that has its row changes nothing.
    ASSERT_TRUE(
        seedRegisterDefaults(db(), [](const QString& t) { return ReturnSQLTableName(QStringLiteral("HALDB"), t); }));
    // The counter goes on from 43. A second seeding that reset the row would have given M1 here.
    EXPECT_EQ(GetNumber(QStringLiteral("MAILREF")), QStringLiteral("M44"));
}

// Five requests fail in turn, for an unknown type, an empty counter, two rows, no row and no
// table. The caller gets an empty string for each, and one line goes to ErrorLog.txt.
TEST_P(RegisterTablesTest, NoNumberIsHandedOutThatWasNotStored)
{
    // The case's database lacks the table COUNTERTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    gudtServerSettings().MailPrefix = QStringLiteral("M");
    set(QStringLiteral("MailCount"), 5);
    // Case matters in the type.
    EXPECT_EQ(GetNumber(QStringLiteral("mailref")), QString());
    // The refused type must not have touched the counter, which still holds the 5 set above.
    EXPECT_EQ(get(QStringLiteral("MailCount")).toInt(), 5);
    // A counter without a value is reported, not restarted.
    set(QStringLiteral("IssueCount"), QVariant());
    EXPECT_EQ(GetNumber(QStringLiteral("ISSUENO")), QString());
    // Still null: the failed request must not have written a first value such as 1.
    EXPECT_TRUE(get(QStringLiteral("IssueCount")).isNull());
    // A second row: no number, and neither row raised.
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (7)")
                              .arg(db().quoteName(counters()), db().quoteName(QStringLiteral("MailCount")))));
    EXPECT_EQ(GetNumber(QStringLiteral("MAILREF")), QString());
    {
        // The sum shows both rows at once: 5 + 7 = 12, and a raise of either would make it larger.
        // The inner block ends the query before the table is dropped below, because SQLite refuses
        // to drop a table while a SELECT on it is still open.
        Query q(db());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT SUM(%1) FROM %2")
                               .arg(db().quoteName(QStringLiteral("MailCount")), db().quoteName(counters()))));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.value(0).toInt(), 12);
    }
    // No row: not the prefix alone, which every caller would receive.
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM %1").arg(db().quoteName(counters()))));
    EXPECT_EQ(GetNumber(QStringLiteral("MAILREF")), QString());
    // The table is gone.
    ASSERT_TRUE(db().dropTable(counters()));
    EXPECT_EQ(GetNumber(QStringLiteral("MAILREF")), QString());

    const QStringList lines = errorFileLines();
    // Fatal, because the checks below index into the list. The lines stand in the order of the
    // failed requests. The fifth, from the dropped table, is held only to the text that all five
    // share.
    ASSERT_EQ(lines.size(), 5) << lines.join(QLatin1Char('|')).toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.contains(QStringLiteral("'Xn2KModule.GetNumber','Reading Counter Table'")))
            << line.toStdString();
    }
    EXPECT_TRUE(lines[0].contains(QStringLiteral("mailref is no counter type")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("IssueCount holds no value")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("2 rows instead of one")));
    EXPECT_TRUE(lines[3].contains(QStringLiteral("has no row")));
}

// --- internal messages ------------------------------------------------------------------------

struct StoredMessage {
    // rows() fills these members by position. Their order must match its list, since two swapped
    // strings would still compile.
    QString to, subject, message, attachment, from, urgency;
    QDateTime timeSent;
    // Both defaults are the opposite of what a saved message holds, which is unread and sent.
    bool read = true;
    bool sent = false;
};

// Takes over the register set-up, which already creates MAILTBL, and adds one helper that saves a
// message and one that reads it back.
class InternalMailTest : public RegisterTablesTest {
protected:
    // Returns each row stored under the identifier. A query that fails also gives an empty list,
    // so emptiness alone doesn't tell whether the table could be read. The flags go through
    // fromDbBool because the database kinds store them differently.
    QList<StoredMessage> rows(const QString& id)
    {
        QList<StoredMessage> out;
        Query q(db());
        if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2 = ?")
                        .arg(db().quoteName(mailTbl()), db().quoteName(QStringLiteral("ID"))),
                    {id}))
            return out;
        while (q.next()) {
            out.append({q.value(QStringLiteral("TO")).toString(), q.value(QStringLiteral("SUBJECT")).toString(),
                        q.value(QStringLiteral("MESSAGE")).toString(), q.value(QStringLiteral("ATTACHMENT")).toString(),
                        q.value(QStringLiteral("FROM")).toString(), q.value(QStringLiteral("URGENCY")).toString(),
                        q.value(QStringLiteral("TIMESENT")).toDateTime(),
                        DbConnection::fromDbBool(q.value(QStringLiteral("READ"))),
                        DbConnection::fromDbBool(q.value(QStringLiteral("SENT")))});
        }
        return out;
    }
    // Fixes the arguments that the tests don't vary. The attachment name carries blanks on
    // purpose, so that a test can see whether it is trimmed.
    bool save(const QString& id, const QString& to, const QString& subject,
              const QString& message = QStringLiteral("text"))
    {
        return subSaveMailTblMessage(id, to, QString(), QStringLiteral("Tavro Server"), QStringLiteral("Normal"), when,
                                     subject, message, QStringLiteral(" a.pdf "), false)
            .ok();
    }
    // Whole seconds, so the comparison with the stored time doesn't depend on how finely a
    // database keeps fractions.
    const QDateTime when{QDate(2026, 12, 14), QTime(9, 30, 15)};
};

// A subject of more than 30 characters is cut to its first 30 with the blanks kept. One of 30 or
// fewer is trimmed instead.
TEST_P(InternalMailTest, SubjectIsCutOrTrimmedAndTheRowWritten)
{
    struct Case {
        const char* id;
        QString subject;
        QString stored;
    };
    // Exactly 30 characters, a blank and 29 x. As it stands it is trimmed to the 29 x (M2). With a
    // y added it has 31, so it is cut back to these 30 and keeps the leading blank (M3).
    const QString thirty = QStringLiteral(" ") + QString(29, QLatin1Char('x'));
    const Case cases[] = {
        {"M1", QStringLiteral(" Planning application 123 was received. "),  // 40 characters
         QStringLiteral(" Planning application 123 was ")},
        {"M2", thirty, thirty.trimmed()},
        {"M3", thirty + QStringLiteral("y"), thirty},
        {"M4", QStringLiteral("  short  "), QStringLiteral("short")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_TRUE(save(QLatin1String(c.id), QStringLiteral("JSMITH"), c.subject, QStringLiteral("  body  ")));
        const auto stored = rows(QLatin1String(c.id));
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].subject, c.stored);
        // The message text is trimmed, but the attachment name below is stored with its blanks.
        EXPECT_EQ(stored[0].message, QStringLiteral("body"));
        EXPECT_EQ(stored[0].attachment, QStringLiteral(" a.pdf "));
        EXPECT_EQ(stored[0].to, QStringLiteral("JSMITH"));
        EXPECT_EQ(stored[0].from, QStringLiteral("Tavro Server"));
        EXPECT_EQ(stored[0].urgency, QStringLiteral("Normal"));
        EXPECT_EQ(stored[0].timeSent, when);
        EXPECT_FALSE(stored[0].read);
        EXPECT_TRUE(stored[0].sent);
    }
}

// Saving under an identifier already in use replaces the earlier message, so the second subject
// and recipient are the ones found.
TEST_P(InternalMailTest, OneRowPerIdentifierAndRemoteRecipientsAreRefused)
{
    test::LogCapture log;
    EXPECT_TRUE(save(QStringLiteral("M7"), QStringLiteral("JSMITH"), QStringLiteral("first")));
    EXPECT_TRUE(save(QStringLiteral("M7"), QStringLiteral("ANN"), QStringLiteral("second")));
    const auto stored = rows(QStringLiteral("M7"));
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].subject, QStringLiteral("second"));
    EXPECT_EQ(stored[0].to, QStringLiteral("ANN"));

    // The recipient [REMOTE] is refused in exactly this spelling; the lower-case form below is
    // stored like any other name.
    EXPECT_FALSE(save(QStringLiteral("M8"), QStringLiteral("[REMOTE]"), QStringLiteral("x")));
    EXPECT_TRUE(rows(QStringLiteral("M8")).isEmpty());
    EXPECT_TRUE(save(QStringLiteral("M9"), QStringLiteral("[remote]"), QStringLiteral("x")));
    EXPECT_EQ(rows(QStringLiteral("M9")).size(), 1);
    // The refusal of M8 shows in the return value alone and leaves no log line.
    EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(QLatin1Char('|')).toStdString();
}

// Three saves fail for different reasons, and each must return failure and leave one log line of
// its own.
TEST_P(InternalMailTest, AFailedWriteOrAnEmptyIdentifierReturnsFailure)
{
    // The case's database lacks the table MAILTBL: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    test::LogCapture log;
    // What GetNumber gives when it can't issue a number.
    EXPECT_FALSE(save(QString(), QStringLiteral("JSMITH"), QStringLiteral("x")));
    EXPECT_TRUE(rows(QString()).isEmpty());
    // A recipient longer than its column.
    EXPECT_FALSE(save(QStringLiteral("M1"), QString(300, QLatin1Char('r')), QStringLiteral("x")));
    EXPECT_TRUE(rows(QStringLiteral("M1")).isEmpty());
    ASSERT_TRUE(db().dropTable(mailTbl()));
    EXPECT_FALSE(save(QStringLiteral("M2"), QStringLiteral("JSMITH"), QStringLiteral("x")));

    ASSERT_EQ(log.lines().size(), 3) << log.lines().join(QLatin1Char('|')).toStdString();
    for (const QString& line : log.lines())
        EXPECT_TRUE(line.contains(QStringLiteral("subSaveMailTblMessage:"))) << line.toStdString();
}

// A derived fixture doesn't inherit the TEST_P cases of its base, so each of the two suites needs
// its own instantiation.
TAVRO_INSTANTIATE_BACKENDS(RegisterTablesTest);
TAVRO_INSTANTIATE_BACKENDS(InternalMailTest);

}  // namespace
}  // namespace tavro
