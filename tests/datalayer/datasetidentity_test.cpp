// The data set's id lives in its server database, made there once; an older version's file in the
// shared database folder is taken over at the first start and never read again. The server's
// marks are kept by where the data set's database is (what it is, not how the configuration spells
// it) and hold the id they were made under: marks of another id are refused, never taken for none,
// and marks the data set's database left at another place hold a new place back.
#include "datalayer/connections.h"
#include "datalayer/datasetidentity.h"
#include "datalayer/localconfig.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "support/data/workstation.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

namespace tavro {
namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

bool writeTo(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class DataSetIdentityTest : public test::WorkstationTest {
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        env.set("XDG_DATA_HOME", dir.file(QStringLiteral("xdgdata")));
        test::useTestDatabase(backendDb(), dir.file(QStringLiteral("central")), Conn::Tavro);
        localConfig().gstrDataPath = data.path();
    }

    // The id the server database holds ("" when none; "?" when it can't be read).
    QString stored()
    {
        const QString table =
            db().quoteName(ReturnSQLTableName(QStringLiteral("TAVRODB"), QStringLiteral("TAVRODATASET")));
        if (!db().tableExists(ReturnSQLTableName(QStringLiteral("TAVRODB"), QStringLiteral("TAVRODATASET"))))
            return QString();
        platform::Query q(db());
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2").arg(db().quoteName(QStringLiteral("DATASETID")), table)))
            return QStringLiteral("?");
        QStringList ids;
        while (q.next())
            ids << q.value(0).toString().trimmed();
        return ids.join(QLatin1Char(','));
    }
    // The id as a new process reads it.
    Outcome<QString> readAfresh()
    {
        resetDataSetIdentity();
        return dataSetIdentity();
    }
    ::testing::AssertionResult setStored(const QString& id)
    {
        const QString table = ReturnSQLTableName(QStringLiteral("TAVRODB"), QStringLiteral("TAVRODATASET"));
        if (auto set = db().exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                     .arg(db().quoteName(table), db().quoteName(QStringLiteral("DATASETID"))),
                                 {id});
            !set)
            return ::testing::AssertionFailure() << set.error().toStdString();
        return ::testing::AssertionSuccess();
    }
    QString idFile() const { return data.file(QStringLiteral("TavroDataSet.id")); }

    // The configuration names another database (`keepId`: a copy of this one, with its id): on the
    // file kind another database folder (the server database, a file of the test's own, goes with
    // it), on the server kind another schema of the test server.
    ::testing::AssertionResult useAnotherDatabase(bool keepId)
    {
        const Outcome<QString> id = readAfresh();
        if (!id)
            return ::testing::AssertionFailure() << id.error().toStdString();
        if (GetParam() == platform::DbKind::Sqlite) {
            localConfig().gstrDataPath = dir.file(QStringLiteral("another%1").arg(++m_others));
            if (!QDir().mkpath(localConfig().gstrDataPath))
                return ::testing::AssertionFailure() << "cannot make " << localConfig().gstrDataPath.toStdString();
            return keepId ? ::testing::AssertionSuccess()
                          : setStored(QStringLiteral("%1").arg(m_others, 32, 10, QLatin1Char('a')));
        }
        m_otherDbs.push_back(std::make_unique<test::TestDb>(platform::DbKind::Postgres));
        prepareSqlConnection(m_otherDbs.back()->params());
        const Outcome<QString> made = readAfresh();
        if (!made)
            return ::testing::AssertionFailure() << made.error().toStdString();
        if (!keepId)
            return ::testing::AssertionSuccess();
        const QString table = ReturnSQLTableName(QStringLiteral("TAVRODB"), QStringLiteral("TAVRODATASET"));
        platform::DbConnection& copy = m_otherDbs.back()->db();
        if (auto set = copy.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                     .arg(copy.quoteName(table), copy.quoteName(QStringLiteral("DATASETID"))),
                                 {*id});
            !set)
            return ::testing::AssertionFailure() << set.error().toStdString();
        return ::testing::AssertionSuccess();
    }

    // The data set's id and its folder of marks of the kind about `shared`, holding one mark
    // (empty, the test failed, when they can't be had).
    struct MarkedFolder {
        QString id, folder, mark;
    };
    MarkedFolder markedFolder(const QString& kind, const QString& shared)
    {
        const Outcome<QString> id = dataSetIdentity();
        EXPECT_TRUE(id) << id.error().toStdString();
        const Outcome<QString> folder = dataSetMarksFolder(kind, shared, id.valueOr(QString()), EarlierMarks{});
        EXPECT_TRUE(folder) << folder.error().toStdString();
        if (!id || !folder)
            return {};
        const QString mark = platform::joinPath(*folder, *id + QStringLiteral("-12-payment"));
        EXPECT_TRUE(writeTo(mark, "digest\n"));
        return {*id, *folder, mark};
    }

    test::TempDir dir;
    test::TempDir data;
    test::EnvVars env;
    std::vector<std::unique_ptr<test::TestDb>> m_otherDbs;
    int m_others = 0;
};

// Made once in the server database and read back the same by every later process, whatever then
// stands in the shared database folder at the older file's name: nothing, another id, a link to
// another data set's file, a FIFO. No file is written there.
TEST_P(DataSetIdentityTest, IsMadeOnceInTheServerDatabaseAndTheFolderIsNeverReadAgain)
{
    const Outcome<QString> made = dataSetIdentity();
    ASSERT_TRUE(made) << made.error().toStdString();
    EXPECT_EQ(made->size(), 32);
    EXPECT_EQ(stored(), *made);
    EXPECT_FALSE(QFileInfo::exists(idFile()));
    EXPECT_EQ(readAfresh().valueOr(QString()), *made);

    test::TempDir other;
    ASSERT_TRUE(other.write(QStringLiteral("TavroDataSet.id"), "0123456789abcdef0123456789abcdef\n"));
    for (const auto& [what, plant] :
         {std::pair{"another id", std::optional<test::Plant>()}, std::pair{"a link", std::optional(test::Plant::Link)},
          std::pair{"a FIFO", std::optional(test::Plant::Fifo)}}) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(plant ? test::plant(*plant, idFile(), other.file(QStringLiteral("TavroDataSet.id")))
                          : QFile::copy(other.file(QStringLiteral("TavroDataSet.id")), idFile()));
        EXPECT_EQ(readAfresh().valueOr(QString()), *made);
        ASSERT_TRUE(QFile::remove(idFile()));
    }
    EXPECT_EQ(stored(), *made);
    localConfig().gstrDataPath.clear();
    EXPECT_EQ(readAfresh().valueOr(QStringLiteral("?")), QString());
}

// The first start after an older version takes the id of its file over, so that every key made
// with it still holds; then the file is ignored. A file that holds no id is a failure and stays as
// it is, and nothing is made meanwhile: a new id would change every key.
TEST_P(DataSetIdentityTest, AnOlderVersionsFileIsTakenOverAtTheFirstStartOnly)
{
    ASSERT_TRUE(data.write(QStringLiteral("TavroDataSet.id"), "not an id\n"));
    const Outcome<QString> refused = dataSetIdentity();
    EXPECT_FALSE(refused) << refused.valueOr(QString()).toStdString();
    EXPECT_TRUE(refused.error().contains(QStringLiteral("holds no id"))) << refused.error().toStdString();
    EXPECT_EQ(data.read(QStringLiteral("TavroDataSet.id")), QByteArray("not an id\n"));
    EXPECT_EQ(stored(), QString());

    const QString older = QStringLiteral("00112233445566778899aabbccddeeff");
    ASSERT_TRUE(data.write(QStringLiteral("TavroDataSet.id"), older.toLatin1() + "\n"));
    EXPECT_EQ(readAfresh().valueOr(QString()), older);
    EXPECT_EQ(stored(), older);
    ASSERT_TRUE(data.write(QStringLiteral("TavroDataSet.id"), "ffeeddccbbaa99887766554433221100\n"));
    EXPECT_EQ(readAfresh().valueOr(QString()), older);
    ASSERT_TRUE(QFile::remove(idFile()));
    EXPECT_EQ(readAfresh().valueOr(QString()), older);
}

// Processes that start together on a new database each read the one id that was kept.
TEST_P(DataSetIdentityTest, ProcessesStartingTogetherKeepOneId)
{
    constexpr int kProcesses = 4;
    QList<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            resetDataSetIdentity();
            const Outcome<QString> id = dataSetIdentity();
            QFile out(dir.file(QStringLiteral("id%1").arg(i)));
            const bool written =
                id && out.open(QIODevice::WriteOnly) && out.write(id->toLatin1()) == id->size() && out.flush();
            ::_exit(written ? 0 : 1);
        }
        children << pid;
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const QString kept = stored();
    EXPECT_EQ(kept.size(), 32) << kept.toStdString();
    for (int i = 0; i < kProcesses; ++i)
        EXPECT_EQ(dir.read(QStringLiteral("id%1").arg(i)), kept.toLatin1()) << i;
}

// A folder of marks is the data set's by where its database is, and holds the id its marks were
// made under. The id changed while marks are there (a database restored from before the id, the
// row rewritten), or marks found without their id: refused, naming the folder, until the operator
// settles them (the id put back, or the marks gone); a folder whose marks are all gone takes the
// new id. Another data set has a folder of its own.
TEST_P(DataSetIdentityTest, MarksOfAnotherIdAreRefusedUntilTheOperatorSettlesThem)
{
    const QString shared = dir.file(QStringLiteral("store"));
    const EarlierMarks none;
    const Outcome<QString> id = dataSetIdentity();
    ASSERT_TRUE(id) << id.error().toStdString();
    const Outcome<QString> folder = dataSetMarksFolder(QStringLiteral("Mail"), shared, *id, none);
    ASSERT_TRUE(folder) << folder.error().toStdString();
    EXPECT_EQ(bytesOf(platform::joinPath(*folder, QStringLiteral(".DataSet.id"))), id->toLatin1() + "\n");
    const QString mark = platform::joinPath(*folder, *id + QStringLiteral("-12-payment"));
    ASSERT_TRUE(writeTo(mark, "digest\n"));

    const QString other = QStringLiteral("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(setStored(other));
    const Outcome<QString> changed = readAfresh();
    ASSERT_EQ(changed.valueOr(QString()), other);
    const Outcome<QString> refused = dataSetMarksFolder(QStringLiteral("Mail"), shared, other, none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), Fault::Refused);
    EXPECT_TRUE(refused.error().contains(*folder)) << refused.error().toStdString();
    EXPECT_TRUE(refused.error().contains(QStringLiteral("were made under the data set's id '%1'").arg(*id)))
        << refused.error().toStdString();
    EXPECT_TRUE(QFileInfo::exists(mark));

    // The id put back: the marks hold again.
    ASSERT_TRUE(setStored(*id));
    EXPECT_EQ(dataSetMarksFolder(QStringLiteral("Mail"), shared, readAfresh().valueOr(QString()), none).valueOr({}),
              *folder);
    // Marks without their id.
    ASSERT_TRUE(QFile::remove(platform::joinPath(*folder, QStringLiteral(".DataSet.id"))));
    const Outcome<QString> withoutId = dataSetMarksFolder(QStringLiteral("Mail"), shared, *id, none);
    ASSERT_FALSE(withoutId);
    EXPECT_TRUE(withoutId.error().contains(QStringLiteral("hold no data set's id"))) << withoutId.error().toStdString();
    // The operator, knowing them this data set's, writes its id in.
    ASSERT_TRUE(writeTo(platform::joinPath(*folder, QStringLiteral(".DataSet.id")), id->toLatin1() + "\n"));
    EXPECT_EQ(dataSetMarksFolder(QStringLiteral("Mail"), shared, *id, none).valueOr({}), *folder);
    // The marks gone (their work settled): the folder is the id's at hand.
    ASSERT_TRUE(QFile::remove(mark));
    EXPECT_EQ(dataSetMarksFolder(QStringLiteral("Mail"), shared, other, none).valueOr({}), *folder);
    EXPECT_EQ(bytesOf(platform::joinPath(*folder, QStringLiteral(".DataSet.id"))), other.toLatin1() + "\n");

    // Another data set on the same shared folder keeps its marks apart.
    ASSERT_TRUE(useAnotherDatabase(false));
    const Outcome<QString> otherId = readAfresh();
    ASSERT_TRUE(otherId) << otherId.error().toStdString();
    const Outcome<QString> apart = dataSetMarksFolder(QStringLiteral("Mail"), shared, *otherId, none);
    ASSERT_TRUE(apart) << apart.error().toStdString();
    EXPECT_NE(*apart, *folder);
}

// The database is known by what it is, not by how the configuration spells it: its folder reached
// through a link, with "/./", "//" or a closing '/' on the way, the server reached by another name
// or its schema's name spelled otherwise, is the same database, and its marks' folder and marks hold.
TEST_P(DataSetIdentityTest, TheDatabaseUnderAnotherSpellingKeepsItsMarks)
{
    const QString shared = dir.file(QStringLiteral("store"));
    const EarlierMarks none;
    const MarkedFolder marked = markedFolder(QStringLiteral("Mail"), shared);
    ASSERT_FALSE(marked.mark.isEmpty());

    const QString real = data.path();
    ASSERT_TRUE(QFile::link(real, dir.file(QStringLiteral("linked"))));
    ASSERT_TRUE(QFile::link(QFileInfo(real).path(), dir.file(QStringLiteral("above"))));
    const QString name = QFileInfo(real).fileName();
    QList<std::pair<QString, std::function<void()>>> spellings{
        {QStringLiteral("through a link"), [&] { localConfig().gstrDataPath = dir.file(QStringLiteral("linked")); }},
        {QStringLiteral("with /./ and //"),
         [&] { localConfig().gstrDataPath = QFileInfo(real).path() + QStringLiteral("/.//") + name; }},
        {QStringLiteral("a level above through a link, a closing /"),
         [&] { localConfig().gstrDataPath = dir.file(QStringLiteral("above/")) + name + QLatin1Char('/'); }},
    };
    if (GetParam() == platform::DbKind::Postgres) {
        const auto respell = [this](const std::function<void(platform::PgParams&)>& change) {
            platform::PgParams params = backendDb().params();
            change(params);
            prepareSqlConnection(params);
        };
        spellings.append({QStringLiteral("host=localhost"),
                          [=] { respell([](platform::PgParams& p) { p.host = QStringLiteral("localhost"); }); }});
        spellings.append({QStringLiteral("the schema's name in capitals"),
                          [=] { respell([](platform::PgParams& p) { p.schema = p.schema.toUpper(); }); }});
        spellings.append({QStringLiteral("host=localhost, the data folder through a link"), [=, this] {
                              respell([](platform::PgParams& p) { p.host = QStringLiteral("localhost"); });
                              localConfig().gstrDataPath = dir.file(QStringLiteral("linked"));
                          }});
    }
    for (const auto& [what, respell] : spellings) {
        SCOPED_TRACE(what.toStdString());
        respell();
        const Outcome<QString> again = readAfresh();
        ASSERT_EQ(again.valueOr(QString()), marked.id) << again.error().toStdString();
        const Outcome<QString> same = dataSetMarksFolder(QStringLiteral("Mail"), shared, *again, none);
        ASSERT_TRUE(same) << same.error().toStdString();
        EXPECT_EQ(*same, marked.folder);
        EXPECT_TRUE(QFileInfo::exists(marked.mark));
    }
}

// An earlier version kept the marks by the database as the configuration spelled it: at the first
// run after the update they are moved into the folder of where the database is, when they are of
// the data set's id. Marks of another id there, or a mark of a name the folder holds too, are
// refused: taken over by neither, their work waits for the operator.
TEST_P(DataSetIdentityTest, MarksKeptUnderTheConfigurationsSpellingAreTakenOverAtTheUpdate)
{
    const QString shared = dir.file(QStringLiteral("inbound"));
    const EarlierMarks none;
    // The folder as the earlier version named it for the data folder spelled `spelled`.
    const auto spelledFolder = [&](const QString& spelled) {
        QString place = QDir::cleanPath(QDir(spelled).absolutePath());
        if (GetParam() == platform::DbKind::Postgres) {
            const platform::PgParams& p = connections().sqlParams;
            place += QLatin1Char('\n') + p.host + QLatin1Char(':') + QString::number(p.port) + QLatin1Char('/')
                     + p.database + QLatin1Char('/') + p.schema;
        }
        return platform::privateMarksFolder(QStringLiteral("Registering"), shared + QLatin1Char('\n') + place);
    };
    const Outcome<QString> id = dataSetIdentity();
    ASSERT_TRUE(id) << id.error().toStdString();
    const QString linked = dir.file(QStringLiteral("linked"));
    ASSERT_TRUE(QFile::link(data.path(), linked));
    localConfig().gstrDataPath = linked;
    ASSERT_EQ(readAfresh().valueOr(QString()), *id);
    const Outcome<QString> earlier = spelledFolder(linked);
    ASSERT_TRUE(earlier) << earlier.error().toStdString();
    ASSERT_TRUE(writeTo(platform::joinPath(*earlier, QStringLiteral(".DataSet.id")), id->toLatin1() + "\n"));
    for (const char* name : {".A_APP.QVX.registering", ".B_APP.QVX.registering"})
        ASSERT_TRUE(writeTo(platform::joinPath(*earlier, QLatin1String(name)), "S-1\r\n1\r\n"));

    const Outcome<QString> folder = dataSetMarksFolder(QStringLiteral("Registering"), shared, *id, none);
    ASSERT_TRUE(folder) << folder.error().toStdString();
    EXPECT_NE(*folder, *earlier);
    const QDir::Filters files = QDir::Files | QDir::Hidden;
    EXPECT_EQ(QDir(*folder).entryList({QStringLiteral("*.registering")}, files),
              (QStringList{QStringLiteral(".A_APP.QVX.registering"), QStringLiteral(".B_APP.QVX.registering")}));
    EXPECT_TRUE(QDir(*earlier).entryList({QStringLiteral("*.registering")}, files).isEmpty());

    // Another spelling an earlier version also ran under, its marks of another id: refused.
    const QString linkedAgain = dir.file(QStringLiteral("linkedAgain"));
    ASSERT_TRUE(QFile::link(data.path(), linkedAgain));
    localConfig().gstrDataPath = linkedAgain;
    const Outcome<QString> other = spelledFolder(linkedAgain);
    ASSERT_TRUE(other) << other.error().toStdString();
    ASSERT_TRUE(
        writeTo(platform::joinPath(*other, QStringLiteral(".DataSet.id")), "0123456789abcdef0123456789abcdef\n"));
    ASSERT_TRUE(writeTo(platform::joinPath(*other, QStringLiteral(".C_APP.QVX.registering")), "S-3\r\n1\r\n"));
    const Outcome<QString> refused =
        dataSetMarksFolder(QStringLiteral("Registering"), shared, readAfresh().valueOr(QString()), none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), Fault::Refused);
    EXPECT_TRUE(refused.error().contains(*other + QStringLiteral("' were made under the data set's id '0123456789")))
        << refused.error().toStdString();

    // Of this id, but a mark of a name the folder holds: neither is taken over the other.
    ASSERT_TRUE(writeTo(platform::joinPath(*other, QStringLiteral(".DataSet.id")), id->toLatin1() + "\n"));
    ASSERT_TRUE(QFile::rename(platform::joinPath(*other, QStringLiteral(".C_APP.QVX.registering")),
                              platform::joinPath(*other, QStringLiteral(".A_APP.QVX.registering"))));
    const Outcome<QString> clash =
        dataSetMarksFolder(QStringLiteral("Registering"), shared, readAfresh().valueOr(QString()), none);
    ASSERT_FALSE(clash);
    EXPECT_TRUE(
        clash.error().contains(QStringLiteral("hold '.A_APP.QVX.registering', which '%1' holds too").arg(*folder)))
        << clash.error().toStdString();
    EXPECT_EQ(bytesOf(platform::joinPath(*folder, QStringLiteral(".A_APP.QVX.registering"))), "S-1\r\n1\r\n");
    EXPECT_TRUE(QFileInfo::exists(platform::joinPath(*other, QStringLiteral(".A_APP.QVX.registering"))));
}

// The data set's database moved (another database folder, another database or schema, a server
// upgraded to a new major version): the marks made at its earlier place are found, and nothing is
// done from a fresh start at the new one until the operator gives them to it (or, their work
// settled, removes them). Another data set on the same shared folder is no such thing.
TEST_P(DataSetIdentityTest, ADatabaseThatMovedFindsTheMarksOfItsEarlierPlaceAndWaits)
{
    const QString shared = dir.file(QStringLiteral("store"));
    const EarlierMarks none;
    const MarkedFolder marked = markedFolder(QStringLiteral("Mail"), shared);
    ASSERT_FALSE(marked.mark.isEmpty());
    const QString mark = QFileInfo(marked.mark).fileName();

    ASSERT_TRUE(useAnotherDatabase(true));
    const Outcome<QString> moved = readAfresh();
    ASSERT_EQ(moved.valueOr(QString()), marked.id) << moved.error().toStdString();
    const Outcome<QString> refused = dataSetMarksFolder(QStringLiteral("Mail"), shared, *moved, none);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.kind(), Fault::Refused);
    EXPECT_TRUE(refused.error().contains(QStringLiteral("The marks in '%1' were made under the data set's id '%2' "
                                                        "while the data set's database was at ")
                                             .arg(marked.folder, marked.id)))
        << refused.error().toStdString();
    // Refused again at each run, until the operator gives the marks to the new place: the command
    // at the end of the ER: line, copied as it stands, takes the new folder (made empty) away and
    // gives the earlier one its name.
    const Outcome<QString> again = dataSetMarksFolder(QStringLiteral("Mail"), shared, *moved, none);
    ASSERT_FALSE(again);
    const QString line = platform::logLine(platform::LogEntry{QStringLiteral("Run:") + again.error(), true});
    const QString after = again.error().section(QStringLiteral("whose marks are kept in '"), 1).section(u'\'', 0, 0);
    EXPECT_TRUE(line.startsWith(QStringLiteral("ER:RUN:THE MARKS IN '%1' WERE MADE").arg(marked.folder)))
        << qPrintable(line);
    const QString command = line.section(QStringLiteral("AS THE SERVER'S ACCOUNT: "), 1);
    ASSERT_FALSE(command.isEmpty()) << qPrintable(line);
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    ASSERT_TRUE(shell.waitForFinished(-1));
    ASSERT_EQ(shell.exitCode(), 0) << qPrintable(command) << shell.readAllStandardError().constData();
    EXPECT_FALSE(QFileInfo::exists(marked.folder));
    EXPECT_EQ(dataSetMarksFolder(QStringLiteral("Mail"), shared, readAfresh().valueOr(QString()), none).valueOr({}),
              after);
    EXPECT_TRUE(QFileInfo::exists(platform::joinPath(after, mark)));

    // Another data set on the same shared folder is not held back by them.
    ASSERT_TRUE(useAnotherDatabase(false));
    const Outcome<QString> otherId = readAfresh();
    ASSERT_TRUE(otherId) << otherId.error().toStdString();
    EXPECT_NE(*otherId, marked.id);
    const Outcome<QString> apart = dataSetMarksFolder(QStringLiteral("Mail"), shared, *otherId, none);
    EXPECT_TRUE(apart) << apart.error().toStdString();
}

// The marks an earlier version kept for the shared folder (one folder for every data set of the
// account) are moved in once the folder is the data set's: its own, not another data set's.
TEST_P(DataSetIdentityTest, TheDataSetsMarksAnEarlierVersionKeptAreTakenOver)
{
    const QString shared = dir.file(QStringLiteral("broker"));
    const Outcome<QString> id = dataSetIdentity();
    ASSERT_TRUE(id) << id.error().toStdString();
    const Outcome<QString> earlier = platform::privateMarksFolder(QStringLiteral("Broker"), shared);
    ASSERT_TRUE(earlier) << earlier.error().toStdString();
    for (const QString& name : {*id + QStringLiteral("-1"), *id + QStringLiteral("-2"), QStringLiteral("other-1")})
        ASSERT_TRUE(writeTo(platform::joinPath(*earlier, name), name.toUtf8()));
    const EarlierMarks marks{shared, [&](const QString& path) { return QFileInfo(path).fileName().startsWith(*id); }};
    const Outcome<QString> folder = dataSetMarksFolder(QStringLiteral("Broker"), shared, *id, marks);
    ASSERT_TRUE(folder) << folder.error().toStdString();
    EXPECT_EQ(QDir(*folder).entryList(QDir::Files),
              (QStringList{*id + QStringLiteral("-1"), *id + QStringLiteral("-2")}));
    EXPECT_EQ(QDir(*earlier).entryList(QDir::Files), QStringList{QStringLiteral("other-1")});
    EXPECT_EQ(bytesOf(platform::joinPath(*folder, *id + QStringLiteral("-2"))), (*id + QStringLiteral("-2")).toUtf8());
}

TAVRO_INSTANTIATE_BACKENDS(DataSetIdentityTest);

}  // namespace
}  // namespace tavro
