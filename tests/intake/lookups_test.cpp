#include "datalayer/connections.h"
#include "datalayer/schemaupkeep.h"
#include "intakedb.h"
#include "platform/settingsfile.h"
#include "submission/lookups.h"
#include "support/statementfaults.h"

#include <QRegularExpression>

namespace tavro {
namespace {

class LookupsTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        generalSettings().gstrXnSubIDField = QStringLiteral("XNUSER1");
        templates().gudtSubTemplate.TEMPLATEFORMAT = QStringLiteral(".XLS");
    }
    void submission(const char* subId, const char* kvnRef)
    {
        ASSERT_TRUE(
            insert(server(QStringLiteral("SUBMISSIONLOG")), {{QStringLiteral("SUBID"), QString::fromUtf8(subId)},
                                                             {QStringLiteral("KVNREF"), QString::fromUtf8(kvnRef)}}));
    }
    // The submission FindSubIDfromGUID finds, "" for none, "<failed>" for a read that failed.
    static QString subIdOf(const QString& ref)
    {
        const Outcome<std::optional<QString>> found = FindSubIDfromGUID(ref);
        return found ? found->value_or(QString()) : QStringLiteral("<failed>");
    }
    void document(const char* dwgNo, const char* sheet, const char* ext, const char* type, const char* subId,
                  const char* source = "MAIN")
    {
        ASSERT_TRUE(insert(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("DWGNO"), QString::fromUtf8(dwgNo)},
                                                             {QStringLiteral("SHEETNO"), QString::fromUtf8(sheet)},
                                                             {QStringLiteral("EXT"), QString::fromUtf8(ext)},
                                                             {QStringLiteral("DRGTYPE"), QString::fromUtf8(type)},
                                                             {QStringLiteral("XNUSER1"), QString::fromUtf8(subId)},
                                                             {QStringLiteral("DBSOURCE"), QString::fromUtf8(source)}}));
    }
    // The plan of a look-up of the table by its key columns, each compared with textEquals to
    // the value given, with sequential scans off on PostgreSQL (an index that serves it is used).
    QString planOf(const QString& table, const QList<std::pair<QString, QString>>& keys)
    {
        const bool pg = GetParam() == platform::DbKind::Postgres;
        if (pg && !db().exec(QStringLiteral("SET enable_seqscan = off")))
            return QStringLiteral("<no plan>");
        // EXPLAIN can't be prepared on PostgreSQL: the probe values stand in the text.
        QStringList where;
        for (const auto& [column, value] : keys) {
            QString part = db().textEquals(column);
            part.replace(QRegularExpression(QStringLiteral("\\?&?")), QLatin1Char('\'') + value + QLatin1Char('\''));
            where << part;
        }
        platform::Query q(db());
        // This connection learns of an index made through another at its next read.
        QString plan;
        if (!q.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(db().quoteName(table)))
            || !q.exec(QStringLiteral("EXPLAIN %1 SELECT * FROM %2 WHERE %3")
                           .arg(pg ? QString() : QStringLiteral("QUERY PLAN"), db().quoteName(table),
                                where.join(QStringLiteral(" AND ")))))
            plan = QStringLiteral("<no plan> ") + q.error().text;
        while (q.next())
            plan += q.value(pg ? 0 : 3).toString() + QLatin1Char('\n');
        if (pg && !db().exec(QStringLiteral("RESET enable_seqscan")))
            plan += QStringLiteral("<not reset>");
        return plan;
    }
};

TEST_P(LookupsTest, FindSubIDfromGUIDMatchesOnContainmentOfTheEscapedRest)
{
    submission("S1", "{XY-987}");
    submission("S2", "{AB12_CD34}");
    // Wildcards of the reference are text: unescaped, "%}" and "_}" would reach every row.
    EXPECT_EQ(subIdOf(QStringLiteral("{ZZZ%}")), QString());
    EXPECT_EQ(subIdOf(QStringLiteral("{ZZZ_}")), QString());
    submission("S3", "{ZZZ%}");
    struct Case {
        const char* ref;
        const char* subId;
    };
    const Case cases[] = {
        {"{AB-987}", "S1"},  // only "987}" is searched for
        {"{ab-987}", "S1"},  // without regard to case
        {"{AB12_CD34}", "S2"}, {"{AB12XCD34}", ""},  // "_" is no wildcard
        {"{ZZZ%}", "S3"},  // only the row holding a real "%}"
        {"{ZZ", ""},  // nothing left to search for: no query, never every row
        {"{AB-555}", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(subIdOf(QString::fromUtf8(c.ref)), QString::fromUtf8(c.subId)) << c.ref;
    // The two taken by their tail say so; the whole references found themselves.
    EXPECT_EQ(logged.filter(QStringLiteral("FindSubIDfromGUID: no submission has the reference")).size(), 2)
        << loggedText().toStdString();
    EXPECT_EQ(logged.size(), 2) << loggedText().toStdString();
}

// The whole reference is looked for first; the tail only when no submission has it, and only
// while MatchReferenceTail is on.
TEST_P(LookupsTest, FindSubIDfromGUIDTakesTheWholeReferenceFirst)
{
    test::TempDir config;
    test::EnvVars env;
    env.set("XDG_CONFIG_HOME", config.path());
    submission("S1", "{COL-0001}");
    submission("S2", "{SAMPLE-0001}");
    // Both hold "0001}": the tail alone can't tell them apart, the whole reference can.
    EXPECT_EQ(subIdOf(QStringLiteral("{COL-0001}")), QStringLiteral("S1"));
    EXPECT_EQ(subIdOf(QStringLiteral("{sample-0001}")), QStringLiteral("S2"));
    EXPECT_TRUE(logged.isEmpty()) << loggedText().toStdString();
    submission("S3", "{OTHER-0777}");
    EXPECT_EQ(subIdOf(QStringLiteral("{ZZ-R-0777}")), QStringLiteral("S3"));
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(logged.first(), QStringLiteral("FindSubIDfromGUID: no submission has the reference {ZZ-R-0777} itself; "
                                             "submission S3 holds its tail R-0777} and was taken"));
    ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/MatchReferenceTail"), false));
    EXPECT_EQ(subIdOf(QStringLiteral("{ZZ-R-0777}")), QString());
    EXPECT_EQ(subIdOf(QStringLiteral("{OTHER-0777}")), QStringLiteral("S3"));
    // The setting as typed by hand: "no" or "off" is off; a word that is no yes/no is named (the
    // start-up refuses it) and never matches by the tail.
    const struct {
        const char* word;
        bool tail;
        bool refused;
    } words[] = {{"yes", true, false},  {"ON", true, false}, {"1", true, false}, {"no", false, false},
                 {"Off", false, false}, {"0", false, false}, {"", true, false},  {"nope", false, true}};
    for (const auto& w : words) {
        ASSERT_TRUE(config.write(QStringLiteral("tavro/tavro-settings.ini"),
                                 QByteArray("[Software]\nTavro\\Intake\\MatchReferenceTail=") + w.word + "\n"));
        EXPECT_EQ(subIdOf(QStringLiteral("{ZZ-R-0777}")), w.tail ? QStringLiteral("S3") : QString()) << w.word;
        const Outcome<bool> read = fnMatchReferenceTail();
        EXPECT_EQ(!read, w.refused) << w.word;
        if (!read)
            EXPECT_TRUE(read.error().contains(QStringLiteral("MatchReferenceTail"))) << read.error().toStdString();
    }
}

TEST_P(LookupsTest, FindSubIDfromGUIDRefusesAReferenceThatReachesTwoApplications)
{
    submission("S1", "{XY-987}");
    submission("S2", "{QQ-987}");
    EXPECT_EQ(subIdOf(QStringLiteral("{AB-987}")), QString());
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.first().startsWith(QStringLiteral("ER:FINDSUBIDFROMGUID:THE REFERENCE {AB-987} MATCHES")))
        << logged.first().toStdString();
    // Two rows of one submission are one application.
    logged.clear();
    submission("S1B", "{AA-444}");
    submission("s1b", "{BB-444}");
    EXPECT_EQ(subIdOf(QStringLiteral("{CC-444}")).toUpper(), QStringLiteral("S1B"));
    EXPECT_EQ(logged.filter(QStringLiteral("ER:")).size(), 0) << loggedText().toStdString();
}

TEST_P(LookupsTest, DoesSubmissionExistComparesWholeReferencesAsTheOldDatabases)
{
    submission("S1", "{AB12}-OLD");
    submission("S2", "{CD34}  ");
    struct Case {
        const char* ref;
        SubmissionExists expected;
    };
    const Case cases[] = {
        {"{AB12}", SubmissionExists::No},  {"{AB12}-OLD", SubmissionExists::Yes},
        {"{cd34}", SubmissionExists::Yes},  // case-blind, trailing blanks don't count
        {"{CD3_}", SubmissionExists::No},  {"{CD34", SubmissionExists::No},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DoesSubmissionExist(QString::fromUtf8(c.ref)), c.expected) << c.ref;
    ASSERT_EQ(logged.size(), 2);
    EXPECT_EQ(logged.at(0), QStringLiteral("{AB12}-OLD exists as sub S1"));
    EXPECT_EQ(logged.at(1), QStringLiteral("{cd34} exists as sub S2"));
}

// A submission log that can't be read is no reference that nobody holds.
TEST_P(LookupsTest, TheLookUpsOfAReferenceSayWhenTheQueryFails)
{
    // The case's database lacks the table SUBMISSIONLOG: the statements that need it are refused.
    const test::ExpectStatementFaults refused;
    ASSERT_TRUE(db().dropTable(server(QStringLiteral("SUBMISSIONLOG"))));
    EXPECT_EQ(DoesSubmissionExist(QStringLiteral("{AB12}")), SubmissionExists::Unknown);
    const Outcome<std::optional<QString>> found = FindSubIDfromGUID(QStringLiteral("{AB-987}"));
    ASSERT_FALSE(found);
    EXPECT_EQ(found.kind(), Fault::Database);
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged.at(0).startsWith(QStringLiteral("ER:DOESSUBMISSIONEXIST:")));
    EXPECT_TRUE(logged.at(1).startsWith(QStringLiteral("ER:FINDSUBIDFROMGUID:")));
}

TEST_P(LookupsTest, FindXnEntryFindsTheFormOrTheSheet)
{
    document("SUB1/A", "AF", ".pdf", "FORM", "s1 ", "ARCH");
    document("SUB1", "01", ".XLS", "SHEET", "S1");
    document("SUB1/B", "02", ".PDF", "PLAN", "S1");
    document("SUB2", "01", ".XLS", "SHEET", "S1X");
    // The same answers before and after the start-up's upkeep indexes the submission column
    // (named as the setting may write it): the index folds case and trailing blanks as the
    // look-up does, and keeps keys that differ only so apart.
    for (const bool indexed : {false, true}) {
        if (indexed) {
            // The main register stays open for the whole run, as after the start-up.
            if (GetParam() == platform::DbKind::Sqlite) {
                ASSERT_TRUE(openPrepared(Conn::Main).ok());
            }
            subEnsureKeyIndexes(QStringLiteral(" xnuser1 "));
        }
        const RegisterDocKey form = FindXnEntry(QStringLiteral("S1"), true);
        EXPECT_EQ(form.dwgNo, QStringLiteral("SUB1/A")) << indexed;
        EXPECT_EQ(form.sheetNo, QStringLiteral("AF"));
        EXPECT_EQ(form.dbSource, QStringLiteral("ARCH"));
        const RegisterDocKey sheet = FindXnEntry(QStringLiteral("s1  "), false);
        EXPECT_EQ(sheet.dwgNo, QStringLiteral("SUB1")) << indexed;
        EXPECT_EQ(sheet.sheetNo, QStringLiteral("01"));
        EXPECT_EQ(FindXnEntry(QStringLiteral("S1x"), false).dwgNo, QStringLiteral("SUB2")) << indexed;
        const RegisterDocKey none = FindXnEntry(QStringLiteral("S2"), true);
        EXPECT_TRUE(none.dwgNo.isEmpty() && none.sheetNo.isEmpty() && none.dbSource.isEmpty());
    }
    EXPECT_TRUE(logged.isEmpty()) << loggedText().toStdString();

    // The look-up reaches its rows through the index, not by reading the whole register.
    const QString plan = planOf(main(QStringLiteral("NEWMAIN")), {{QStringLiteral("XNUSER1"), QStringLiteral("s1")}});
    EXPECT_TRUE(plan.contains(QLatin1String("NEWMAIN_XNUSER1_KEY"))) << plan.toStdString();
}

// The package record's look-ups (by submission and hash, submission and kind, hash and kind,
// reference and kind) reach their rows through the indexes the start-up's upkeep makes.
TEST_P(LookupsTest, ThePackageRecordLookUpsAreServedByIndexes)
{
    subEnsureKeyIndexes();
    const QString table = server(QStringLiteral("PACKAGELOG"));
    const QString kind = QStringLiteral("KIND");
    const std::pair<QString, QString> lookUps[] = {
        {QStringLiteral("SUBID"), QStringLiteral("PACKAGEHASH")},
        {QStringLiteral("SUBID"), kind},
        {QStringLiteral("PACKAGEHASH"), kind},
        {QStringLiteral("KVNREF"), kind},
    };
    for (const auto& [first, second] : lookUps) {
        const QString plan = planOf(table, {{first, QStringLiteral("s1")}, {second, QStringLiteral("s2")}});
        EXPECT_TRUE(plan.contains(QLatin1String("_KEY"))) << first.toStdString() << "\n" << plan.toStdString();
    }
}

TAVRO_INSTANTIATE_BACKENDS(LookupsTest);

}  // namespace
}  // namespace tavro
