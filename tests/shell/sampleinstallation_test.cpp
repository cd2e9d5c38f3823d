// Installations laid out by tavro-make-sample itself (the file kind on SQLite, the server kind on
// PostgreSQL) and loaded as the main window loads them: the server kind holds every table the file
// kind's databases hold, and the operator's removal tool archives and deletes a submission's
// documents with their parts lists and parts, with the parts module off and on, also on a
// server-kind installation laid out before the parts database's tables were made.
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/serversettings.h"
#include "pages/removaltool.h"
#include "register/partslists.h"
#include "register/savedoc.h"
#include "shell/frmservices.h"
#include "shell/runstate.h"
#include "store/sublog.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

namespace tavro {
namespace {

using platform::DbKind;

class SampleInstallationTest : public test::BackendTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        inst = m_dir.file(QStringLiteral("inst"));
        m_env.set("XDG_DATA_HOME", m_dir.file(QStringLiteral("xdg-data")));
        m_env.set("XDG_RUNTIME_DIR", m_dir.file(QStringLiteral("xdg-run")));
        QDir().mkpath(m_dir.file(QStringLiteral("xdg-run")));
        QFile::setPermissions(m_dir.file(QStringLiteral("xdg-run")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        unique = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    }
    void TearDown() override
    {
        m_window.reset();
        BackendTest::TearDown();
    }

    bool serverKind() const { return GetParam() == DbKind::Postgres; }

    // tavro-make-sample lays out the installation: on PostgreSQL into the test's own schema. Its
    // mail profile sends through the run's SMTP server.
    void makeSample()
    {
        QStringList args{inst};
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (serverKind()) {
            args << QStringLiteral("--server") << backendDb().params().toConnectionText();
            env.insert(QStringLiteral("TAVRO_SAMPLE_PASSWORD"), backendDb().params().password);
        }
        if (const auto smtp = test::testSmtpServer())
            env.insert(QStringLiteral("TAVRO_SAMPLE_SMTP"), smtp->url());
        QProcess make;
        make.setProcessEnvironment(env);
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(QStringLiteral(TAVRO_MAKE_SAMPLE), args);
        ASSERT_TRUE(make.waitForFinished(-1));
        ASSERT_EQ(make.exitStatus(), QProcess::NormalExit);
        ASSERT_EQ(make.exitCode(), 0) << make.readAll().toStdString();
    }

    // The installation's environment (tavro.env) and the main window's load, as after a passed
    // manager login; a start word that names no check keeps the load from asking for the login.
    void load()
    {
        const QMap<QString, QString> variables = test::installationEnvironment(inst);
        ASSERT_FALSE(variables.isEmpty());
        for (auto it = variables.cbegin(); it != variables.cend(); ++it)
            m_env.set(it.key().toLocal8Bit().constData(), it.value());
        runState().gstrStartWord = QStringLiteral("NOCHECK");
        m_window = std::make_unique<frmServices>();
        m_window->load();
        runState().gblnManagerLogin = true;
        ASSERT_TRUE(boxes.texts().isEmpty()) << boxes.texts().join(QLatin1Char('|')).toStdString();
    }

    // A submission with two documents in the sample's project, each with its file, as the intake
    // registers them; with parts, each has a part numbered like the document (the register's part
    // writer keeps the number's blanks) and the plan lists two parts on its sheet.
    void submission(const QString& subId, bool withParts)
    {
        SubLogRecord s;
        s.SubID = subId;
        s.MailFrom = QStringLiteral("Ann Applicant");
        s.MailAddress = QStringLiteral("SMTP:") + applicant(subId);
        s.KVNRef = QLatin1Char('{') + subId + QLatin1Char('}');
        s.MailDate = QDateTime(QDate(2024, 3, 1), QTime(9, 0));
        ASSERT_TRUE(subSaveSubLog(s));
        for (const QString& dwgNo : {subId + QStringLiteral("/A"), subId + QStringLiteral("-2/A")}) {
            const QString drgNo = QString(dwgNo).replace(QLatin1Char('/'), QLatin1Char('_'));
            const QString base = inst + QStringLiteral("/central/PROJECTS/SAMPLE/") + drgNo;
            QFile stored(base + QStringLiteral(".pdf"));
            ASSERT_TRUE(stored.open(QIODevice::WriteOnly));
            stored.close();
            DocumentRec doc;
            doc.DWGNO = dwgNo;
            doc.SHEETNO = QStringLiteral("01");
            doc.DBSOURCE = QStringLiteral("MAIN");
            doc.DRGNO = drgNo;
            doc.FILEDESC = base;
            doc.EXT = QStringLiteral(".pdf");
            doc.PROJECT = QStringLiteral("SAMPLE");
            doc.XNUSER1 = subId;  // the sample's XnSubIDField
            if (withParts)
                doc.PARTNO = dwgNo;
            QString key = dwgNo, sheet = doc.SHEETNO, reg = doc.DBSOURCE;
            const Outcome<QString> saved = fnSaveDoc(key, sheet, QStringLiteral("NEW"), reg, doc);
            ASSERT_TRUE(saved) << saved.error().toStdString();
            if (!withParts)
                continue;
            PartRec part = PartRec::empty();
            subSetPartField(part, QStringLiteral("PartNo"), dwgNo);
            subSetPartField(part, QStringLiteral("DESC"), QStringLiteral("Drawn part"));
            subSetPartField(part, QStringLiteral("Group"), QStringLiteral("DRAWN"));
            const Outcome<void> partSaved = fnSavePart(part, QStringLiteral("MAIN"));
            ASSERT_TRUE(partSaved) << partSaved.error().toStdString();
        }
        for (const int label : {1, 2}) {
            if (!withParts)
                break;
            const Outcome<void> listed =
                subUpdatePartsList(subId + QStringLiteral("-W%1").arg(label), 2 * label, subId + QStringLiteral("-2/A"),
                                   QStringLiteral("01"), QString::number(label), QStringLiteral("NEW"));
            ASSERT_TRUE(listed) << listed.error().toStdString();
        }
    }

    QString applicant(const QString& subId) const
    {
        return QStringLiteral("ann.%1.%2@example.org").arg(subId.toLower(), unique);
    }

    // The rows of a table as "value|value" texts, trimmed, in order.
    QStringList rows(const char* logical, const char* table, const QStringList& columns)
    {
        DbTableAccess access{QLatin1String(logical), QLatin1String(table)};
        EXPECT_TRUE(access.ok()) << logical << " " << table;
        const platform::DbConnection& cn = access.connection();
        QStringList quoted;
        for (const QString& column : columns)
            quoted << cn.quoteName(column);
        platform::Query q(cn);
        EXPECT_TRUE(
            q.exec(QStringLiteral("SELECT %1 FROM %2").arg(quoted.join(QLatin1Char(',')), access.quotedTable())))
            << q.error().text.toStdString();
        QStringList out;
        while (q.next()) {
            QStringList values;
            for (int i = 0; i < columns.size(); ++i)
                values << q.value(i).toString().trimmed();
            out << values.join(QLatin1Char('|'));
        }
        out.sort();
        return out;
    }

    // Where the submission's documents, parts lists and parts are: "<database> <table>: row" lines.
    QStringList whereIs(const QString& subId)
    {
        const QStringList document{QStringLiteral("DWGNO"), QStringLiteral("SHEETNO")};
        const QStringList listEntry{QStringLiteral("DwgNo"), QStringLiteral("Sheetno"), QStringLiteral("PartNo"),
                                    QStringLiteral("Quantity"), QStringLiteral("Dwlabel")};
        const QStringList part{QStringLiteral("PartNo"), QStringLiteral("DESC"), QStringLiteral("Group")};
        const struct {
            const char* logical;
            const char* table;
            const QStringList& columns;
        } tables[] = {
            {"MAIN", "NEWMAIN", document},        {"ARCH", "NEWMAIN", document}, {"PARTSDB", "PARTSLISTBL", listEntry},
            {"ARCHDB", "PARTSLISTBL", listEntry}, {"PARTSDB", "PARTS", part},    {"ARCHDB", "PARTS", part},
        };
        QStringList out;
        for (const auto& t : tables) {
            for (const QString& row : rows(t.logical, t.table, t.columns)) {
                if (row.startsWith(subId + QLatin1Char('/')) || row.startsWith(subId + QLatin1Char('-')))
                    out << QStringLiteral("%1 %2: %3").arg(QLatin1String(t.logical), QLatin1String(t.table), row);
            }
        }
        return out;
    }

    // Runs the removal tool with every row ticked and answers its boxes.
    QStringList pressGo(const QString& mode, const QString& subId)
    {
        boxes.clear();
        frmSubDelete tool(mode, subId, m_window.get());
        tool.btnGO_Click();
        return boxes.texts();
    }

    // A submission without parts with the parts module off, and one with parts with the module
    // on (a document's part is its drawing number), each archived and deleted: each GO ends with
    // the one box that says it is complete, and the documents, parts lists and parts are where the
    // register keeps them; the removal notice went out.
    void archiveAndDelete()
    {
        for (const bool parts : {false, true}) {
            SCOPED_TRACE(parts ? "with parts, the parts module on" : "without parts, the parts module off");
            gudtServerSettings().PartsEnabled = parts;
            gudtServerSettings().MapDwgToPartno = parts;
            const QString a = parts ? QStringLiteral("S3") : QStringLiteral("S1");
            const QString d = parts ? QStringLiteral("S4") : QStringLiteral("S2");
            submission(a, parts);
            submission(d, parts);
            if (HasFatalFailure())
                return;

            EXPECT_EQ(pressGo(QStringLiteral("ARCHIVE"), a), QStringList({"ARCHIVE Operation Complete"}))
                << loggedErrors().toStdString();
            QStringList expected{"ARCH NEWMAIN: " + a + "-2/A|01", "ARCH NEWMAIN: " + a + "/A|01"};
            if (parts)
                expected << "ARCHDB PARTSLISTBL: " + a + "-2/A|1|" + a + "-W1|2|1"
                         << "ARCHDB PARTSLISTBL: " + a + "-2/A|1|" + a + "-W2|4|2"
                         << "ARCHDB PARTS: " + a + "-2/A|Drawn part|DRAWN"
                         << "ARCHDB PARTS: " + a + "/A|Drawn part|DRAWN";
            EXPECT_EQ(whereIs(a), expected);

            EXPECT_EQ(pressGo(QStringLiteral("DELETE"), d), QStringList({"DELETE Operation Complete"}))
                << loggedErrors().toStdString();
            EXPECT_EQ(whereIs(d), QStringList());
            EXPECT_EQ(test::sinkMailsTo(applicant(a)).size(), 1);
            EXPECT_EQ(test::sinkMailsTo(applicant(d)).size(), 1);
        }
    }

    // The error lines of the day's log.
    QString loggedErrors() const
    {
        QString out;
        for (const QString& name :
             QDir(inst + QStringLiteral("/central")).entryList({QStringLiteral("TAVROLOG*.TXT")}, QDir::Files)) {
            QFile log(inst + QStringLiteral("/central/") + name);
            if (log.open(QIODevice::ReadOnly))
                for (const QString& line : QString::fromUtf8(log.readAll()).split(QLatin1Char('\n')))
                    if (line.contains(QStringLiteral("ER:")))
                        out += line + QLatin1Char('\n');
        }
        return out;
    }

    test::TempDir m_dir;
    test::EnvVars m_env;
    test::RecordingNotifier boxes;
    std::unique_ptr<frmServices> m_window;
    QString inst;
    QString unique;
};

// Every table of the file kind's databases (each under the logical name of its file) is in the
// server kind's one database under its stored name, with every column.
TEST_P(SampleInstallationTest, TheServerKindHoldsEveryTableAndColumnOfTheFileKind)
{
    if (!serverKind())
        GTEST_SKIP() << "the server kind's layout beside the file kind's";
    // tavro-make-sample --server lays out the file kind's databases as well.
    makeSample();
    if (HasFatalFailure())
        return;
    localConfig().gstrDbKind = QStringLiteral("ADOSQL");  // the stored names of the server kind
    QStringList missing;
    for (const auto& [file, logical] :
         {std::pair{"HALDB.MDB", "MAIN"}, std::pair{"ARCHDB.MDB", "ARCH"}, std::pair{"SCANDB.MDB", "SCAN"},
          std::pair{"HALPART.MDB", "PARTSDB"}, std::pair{"HALLOG.MDB", "LOGDB"}, std::pair{"Tavro.mdb", "TAVRO"}}) {
        platform::DbConnection files = platform::DbConnection::sqlite(
            QStringLiteral("layout-") + QLatin1String(file), inst + QStringLiteral("/data/") + QLatin1String(file));
        ASSERT_TRUE(files.open()) << file;
        for (const QString& table : files.tables()) {
            if (table.startsWith(QLatin1String("sqlite_")))
                continue;
            const QString stored = ReturnSQLTableName(QLatin1String(logical), table);
            if (!db().tableExists(stored)) {
                missing << QLatin1String(file) + QLatin1Char(' ') + table + QStringLiteral(" as ") + stored;
                continue;
            }
            for (const platform::ColumnInfo& column : files.columns(table)) {
                if (!db().column(stored, column.name))
                    missing << stored + QLatin1Char('.') + column.name;
            }
        }
        files.remove();
    }
    EXPECT_EQ(missing, QStringList());
}

TEST_P(SampleInstallationTest, TheRemovalToolArchivesAndDeletesWithPartsOnTheSampleLayout)
{
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    makeSample();
    load();
    if (HasFatalFailure())
        return;
    archiveAndDelete();
}

// An installation laid out by an earlier tavro-make-sample has no tables of the parts database:
// the start-up makes them, so the removal tool works there as on a new one.
TEST_P(SampleInstallationTest, AServerKindLayoutWithoutThePartsTablesGetsThemAtStartUp)
{
    if (!serverKind())
        GTEST_SKIP() << "the file kind's parts database is a file of its own, laid out whole";
    if (!test::requireSmtp())
        GTEST_SKIP() << "no SMTP server (TAVRO_TEST_SMTP)";
    makeSample();
    if (HasFatalFailure())
        return;
    for (const char* table : {"PARTSLISTBL-PARTS", "PARTS-PARTS", "GROUPTBL-PARTS"})
        ASSERT_TRUE(db().exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(db().quoteName(QLatin1String(table)))));
    load();
    if (HasFatalFailure())
        return;
    archiveAndDelete();
}

TAVRO_INSTANTIATE_BACKENDS(SampleInstallationTest);

}  // namespace
}  // namespace tavro
