// Two programs issuing numbers from one counter at the same time, each on its own connection:
// the register's running numbers and the server's record numbers, on both database kinds.
#include "datalayer/installschema.h"
#include "datalayer/registercounters.h"
#include "datalayer/serversettings.h"
#include "store/recordnumbers.h"
#include "store/serverschema.h"
#include "support/testsupport.h"

#include <QSet>

#include <functional>
#include <thread>

namespace tavro {
namespace {

using platform::DbConnection;
using platform::DbKind;
using platform::Query;

// One counter to race: how its table is defined, how a number is drawn from it and which texts
// have to turn up. The function members let one test body serve counters with different schemas
// and drawing routines.
struct RaceCase {
    const char* name;
    std::function<QList<platform::TableDef>()> schema;
    const char* table;
    const char* column;
    // One number from the counter on the connection, or empty with the failure.
    std::function<QPair<QString, QString>(const DbConnection&, const QString& table)> next;
    const char* first;
    const char* lastFormat;  // %1: the number of calls
};

// Both counters start at 0 and the first number issued is 1, so the texts begin with M1 and BC1.
// With 300 calls the last ones are M300 and BC300. The M comes from the server settings, the BC
// from the counter's own row.
const RaceCase kCases[] = {
    {"register running numbers", [] { return registerSchema(RegisterDb::Main); }, "COUNTERTBL", "MailCount",
     [](const DbConnection& cn, const QString& table) {
         const Outcome<QString> r = fnNextCounter(cn, table, QStringLiteral("MAILREF"));
         return r ? qMakePair(*r, QString()) : qMakePair(QString(), r.error());
     },
     "M1", "M%1"},
    {"server record numbers", [] { return serverSchema(); }, "COUNTERS", "SUBID",
     [](const DbConnection& cn, const QString& table) {
         const Outcome<QString> r = fnNextRecID(cn, table, QStringLiteral("SUB"));
         return r ? qMakePair(*r, QString()) : qMakePair(QString(), r.error());
     },
     "BC1", "BC%1"},
};

class CounterRaceTest : public test::BackendTest {
protected:
    void SetUp() override
    {
        // A skip or fatal failure in the base set-up only returns from that function, so it has to
        // be checked here before going on.
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The prefix isn't part of the counter table, so it is set here, before either thread
        // starts.
        gudtServerSettings().MailPrefix = QStringLiteral("M");
    }

    // The counter table alone, with its one row: the counter at 0 and, for the record numbers,
    // the prefix "BC".
    void createCounterTable(const RaceCase& c)
    {
        QList<platform::TableDef> tables;
        // Takes the one definition needed out of the whole schema. The size check stops the test
        // when the name matches nothing, before an insert could fail for a less obvious reason.
        for (const platform::TableDef& t : c.schema()) {
            if (t.name.compare(QLatin1String(c.table), Qt::CaseInsensitive) == 0)
                tables << t;
        }
        ASSERT_EQ(tables.size(), 1);
        ASSERT_TRUE(createTables(db(), tables));
        const bool hasPrefix = QLatin1String(c.table) == QLatin1String("COUNTERS");
        // For COUNTERS this becomes INSERT INTO COUNTERS (SUBID, SUBPREFIX) VALUES (0, 'BC'), for
        // the other table INSERT INTO COUNTERTBL (MailCount) VALUES (0), with the names quoted.
        // The row has to exist before the race, as both callers count up from it.
        ASSERT_TRUE(db().exec(
            QStringLiteral("INSERT INTO %1 (%2%3) VALUES (0%4)")
                .arg(db().quoteName(QLatin1String(c.table)), db().quoteName(QLatin1String(c.column)),
                     hasPrefix ? QStringLiteral(", ") + db().quoteName(QStringLiteral("SUBPREFIX")) : QString(),
                     hasPrefix ? QStringLiteral(", 'BC'") : QString())))
            << db().lastError().text.toStdString();
    }

    // Reads the counter after the race. A failed or empty read gives -1, which can't equal a count
    // of issued numbers, so it fails the comparison.
    qint64 stored(const RaceCase& c)
    {
        Query q(db());
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2")
                        .arg(db().quoteName(QLatin1String(c.column)), db().quoteName(QLatin1String(c.table))))
            || !q.next())
            return -1;
        return q.value(0).toLongLong();
    }
};

TEST_P(CounterRaceTest, TwoConnectionsRacingNeverGetTheSameNumber)
{
    constexpr int kPerCaller = 150;
    const DbKind kind = GetParam();
    const platform::PgParams params = backendDb().params();
    const QString file = backendDb().sqliteFile();

    for (const RaceCase& c : kCases) {
        SCOPED_TRACE(c.name);
        // The assertions in createCounterTable end only that helper, hence the check before any
        // thread is started.
        createCounterTable(c);
        if (HasFatalFailure())
            return;
        const QString table = QLatin1String(c.table);
        // Runs once in each thread, on a connection opened there under its own name. Numbers and
        // failures go to lists that belong to one thread each, so no lock is needed, and they are
        // judged only after the threads have ended.
        auto caller = [&](int n, QStringList* numbers, QStringList* failures) {
            const QString name = QStringLiteral("counter-race%1").arg(n);
            DbConnection cn =
                kind == DbKind::Postgres ? DbConnection::postgres(name, params) : DbConnection::sqlite(name, file);
            if (!cn.open()) {
                failures->append(cn.lastError().text);
                return;
            }
            for (int i = 0; i < kPerCaller; ++i) {
                // A failed draw is noted and the loop goes on, so the message at the end shows how
                // often it failed and why.
                const auto [number, failure] = c.next(cn, table);
                if (number.isEmpty())
                    failures->append(failure);
                else
                    numbers->append(number);
            }
            cn.remove();
        };
        QStringList numbers[2];
        QStringList failures[2];
        std::thread a(caller, 0, &numbers[0], &failures[0]);
        std::thread b(caller, 1, &numbers[1], &failures[1]);
        // Both threads have to end before the lists are read, and before this pass of the loop
        // ends, since they work on its local variables.
        a.join();
        b.join();

        EXPECT_TRUE(failures[0].isEmpty() && failures[1].isEmpty())
            << (failures[0] + failures[1]).join(QLatin1Char('|')).toStdString();
        const QStringList all = numbers[0] + numbers[1];
        const QSet<QString> unique(all.begin(), all.end());
        // A repeated number would shrink the set: 300 numbers with one pair give 299. The stored
        // counter must equal the count as well, so it has moved exactly once for each number
        // handed out.
        EXPECT_EQ(unique.size(), all.size());
        EXPECT_EQ(stored(c), all.size());
        EXPECT_TRUE(unique.contains(QLatin1String(c.first)));
        EXPECT_TRUE(unique.contains(QString::fromLatin1(c.lastFormat).arg(2 * kPerCaller)));
    }
}

TAVRO_INSTANTIATE_BACKENDS(CounterRaceTest);

}  // namespace
}  // namespace tavro
