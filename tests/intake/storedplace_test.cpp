#include "datalayer/unitofwork.h"
#include "intake/inboundfolder.h"
#include "intakedb.h"
#include "platform/durablefile.h"
#include "submission/registerdocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace tavro {
namespace {

// Documents registered one by one into a project folder, as every road that takes documents in
// registers them.
class StoredPlaceTest : public test::IntakeDbTest {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        incoming = central.path() + QStringLiteral("/incoming/");
        projectFolder = central.path() + QStringLiteral("/projects/BC");
        ASSERT_TRUE(QDir().mkpath(incoming));
        ASSERT_TRUE(QDir().mkpath(projectFolder));
    }

    QString file(const QString& name, const QByteArray& bytes)
    {
        QFile f(incoming + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }

    Outcome<DocumentSaved> registerDocument(const QString& dwgNo, const QString& source, QString* storedAs = nullptr)
    {
        DocumentRec doc;
        doc.DWGNO = dwgNo;
        doc.SHEETNO = QStringLiteral("01");
        doc.EXT = QStringLiteral(".PDF");
        fnStampDocument(doc, QStringLiteral("BC"), QStringLiteral("test"));
        Outcome<DocumentSaved> saved =
            fnRegisterDocument(QStringLiteral("S7"), QStringLiteral("BC7"), projectFolder, doc, {source, {}});
        if (storedAs)
            *storedAs = doc.FILEDESC + doc.EXT;
        return saved;
    }

    static QByteArray contents(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QStringList projectFiles() const
    {
        return QDir(projectFolder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    QVariantList registered()
    {
        return columnValues(main(QStringLiteral("NEWMAIN")), QStringLiteral("DWGNO"), QStringLiteral("1=1 ORDER BY 1"));
    }

    QString incoming;
    QString projectFolder;
};

// "A.1" and "A+1" are two numbers whose files are both stored as "A-1_01.PDF": the second never
// takes the first one's file, and its record is not kept without a file of its own.
TEST_P(StoredPlaceTest, ADocumentNeverReplacesAnotherDocumentsFile)
{
    QString first;
    const auto saved = registerDocument(QStringLiteral("A.1"), file(QStringLiteral("one.pdf"), "first"), &first);
    ASSERT_TRUE(saved) << saved.error().toStdString();

    QString second;
    const auto refused = registerDocument(QStringLiteral("A+1"), file(QStringLiteral("two.pdf"), "second"), &second);
    ASSERT_EQ(second, first);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contains(QLatin1String("taken by another file"))) << refused.error().toStdString();
    EXPECT_EQ(contents(first), "first");
    EXPECT_EQ(registered(), QVariantList{QStringLiteral("A.1")});
    EXPECT_EQ(projectFiles().size(), 1) << projectFiles().join(QLatin1Char(' ')).toStdString();
}

// The stored names are guessable and the project folder shared: a link or FIFO planted at a
// document's name is never read through, waited on or replaced; the document is refused.
TEST_P(StoredPlaceTest, ALinkOrFifoAtADocumentsNameIsRefusedNeverFollowed)
{
    const QString outside = file(QStringLiteral("outside.pdf"), "plan");
    int round = 0;
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "link");
        const QString dwgNo = QStringLiteral("F%1").arg(++round);
        QString target;
        ASSERT_TRUE(
            registerDocument(dwgNo + QStringLiteral(".1"), file(QStringLiteral("first.pdf"), "first"), &target));
        ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(main(QStringLiteral("NEWMAIN")))));
        ASSERT_TRUE(QFile::remove(target));
        ASSERT_TRUE(fifo ? ::mkfifo(QFile::encodeName(target).constData(), 0666) == 0 : QFile::link(outside, target));

        const auto refused = registerDocument(dwgNo + QStringLiteral("+1"), file(QStringLiteral("plan.pdf"), "plan"));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().contains(QLatin1String("taken by another file"))) << refused.error().toStdString();
        EXPECT_EQ(contents(outside), "plan");
        EXPECT_TRUE(registered().isEmpty());
        EXPECT_TRUE(fifo ? QFileInfo(target).exists() && !QFileInfo(target).isFile() : QFileInfo(target).isSymLink());
        ASSERT_TRUE(QFile::remove(target));
    }
}

// A run that ended between the record's save and its file's rename left the record and the staged
// copy: a re-run puts that copy in place when it holds the same bytes, and otherwise says the file
// is missing rather than counting the document as registered.
TEST_P(StoredPlaceTest, ARecordWhoseFileNeverArrivedIsRepairedOrFailsLoudly)
{
    enum class Kind { File, Link, Fifo };  // a link or FIFO at the copy's name was planted by someone else
    struct Case {
        const char* name;
        const char* staged;  // the copy the ended run left beside the target; null: none
        bool repaired;
        Kind kind = Kind::File;
    };
    const Case cases[] = {
        {"copy with the same bytes", "plan", true},
        {"copy with other bytes", "another plan", false},
        {"no copy", nullptr, false},
        {"a link to a file with the same bytes", "plan", false, Kind::Link},
        {"a FIFO", nullptr, false, Kind::Fifo},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString dwgNo = QStringLiteral("PLAN%1").arg(++round);
        const QString source = file(dwgNo + QStringLiteral(".pdf"), "plan");
        QString target;
        ASSERT_TRUE(registerDocument(dwgNo, source, &target));
        const QString leftover = platform::durable::temporaryNameFor(target, QStringLiteral("S7"));
        ASSERT_TRUE(QFile::remove(target));
        const QString outside = QFileInfo(source).absolutePath() + QStringLiteral("/outside-") + dwgNo;
        if (c.staged) {
            QFile f(c.kind == Kind::Link ? outside : leftover);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.staged);
        }
        if (c.kind == Kind::Link) {
            ASSERT_TRUE(QFile::link(outside, leftover));
        }
        if (c.kind == Kind::Fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(leftover).constData(), 0666), 0);
        }
        logged.clear();

        const auto rerun = registerDocument(dwgNo, source);
        if (c.repaired) {
            ASSERT_TRUE(rerun) << rerun.error().toStdString();
            EXPECT_EQ(*rerun, DocumentSaved::Earlier);
            EXPECT_EQ(contents(target), "plan");
            EXPECT_FALSE(QFile::exists(leftover));
        } else {
            ASSERT_FALSE(rerun);
            EXPECT_TRUE(rerun.error().contains(QLatin1String("is missing"))) << rerun.error().toStdString();
            EXPECT_TRUE(loggedText().contains(QLatin1String("ER:S7:"), Qt::CaseInsensitive))
                << loggedText().toStdString();
            EXPECT_FALSE(QFile::exists(target) || QFileInfo(target).isSymLink());
        }
        QFile::remove(leftover);
    }
}

// A run that ended after the file was named (its staged copy not yet unlinked) but before its
// record was kept: the re-run keeps the file that is there, saves the record and tidies the copy.
TEST_P(StoredPlaceTest, AFileInPlaceWithoutItsRecordIsTakenOnByTheRerun)
{
    const QString source = file(QStringLiteral("plan.pdf"), "plan");
    QString target;
    ASSERT_TRUE(registerDocument(QStringLiteral("PLAN"), source, &target));
    ASSERT_TRUE(db().exec(QStringLiteral("DELETE FROM ") + db().quoteName(main(QStringLiteral("NEWMAIN")))));
    ASSERT_TRUE(QFile::copy(target, platform::durable::temporaryNameFor(target, QStringLiteral("S7"))));

    const auto rerun = registerDocument(QStringLiteral("PLAN"), source);
    ASSERT_TRUE(rerun) << rerun.error().toStdString();
    EXPECT_EQ(*rerun, DocumentSaved::Now);
    EXPECT_EQ(registered(), QVariantList{QStringLiteral("PLAN")});
    EXPECT_EQ(contents(target), "plan");
    EXPECT_EQ(projectFiles().size(), 1);
}

// A power cut right after a stored file was placed, or a package removed, keeps what was done:
// the folder that names the file is synced too.
TEST_P(StoredPlaceTest, PlacingAStoredFileAndRemovingAPackageSyncTheirFolders)
{
    QStringList synced;
    platform::durable::watchFolderSyncs([&](const QString& folder) { synced << folder; });
    struct Stop {
        ~Stop() { platform::durable::watchFolderSyncs({}); }
    } stop;

    ASSERT_TRUE(registerDocument(QStringLiteral("PLAN"), file(QStringLiteral("plan.pdf"), "plan")));
    EXPECT_TRUE(synced.contains(QDir(projectFolder).absolutePath())) << synced.join(QLatin1Char(' ')).toStdString();

    synced.clear();
    const QString package = file(QStringLiteral("{P1}_APP.QVX"), "package");
    ASSERT_TRUE(QDir().mkpath(incoming + QStringLiteral("{P1}")));
    file(QStringLiteral("{P1}/QVX.XML"), "<x/>");
    subDeleteQVXFileAndFolder(package, incoming + QStringLiteral("{P1}/"));
    EXPECT_FALSE(QFileInfo::exists(package));
    EXPECT_FALSE(QFileInfo::exists(incoming + QStringLiteral("{P1}")));
    EXPECT_TRUE(synced.contains(QDir(incoming).absolutePath())) << synced.join(QLatin1Char(' ')).toStdString();
}

// A package's stored files share their folder's sync: it happens once, inside the unit and before
// its commit, so no committed record names a file a power cut could still take away.
TEST_P(StoredPlaceTest, APackagesPlacedFilesFolderIsSyncedOnceBeforeItsCommit)
{
    // A register in a file of its own, as installed: two names of one file keep no unit.
    const QString registerFile = central.path() + QStringLiteral("/register.sqlite");
    if (GetParam() == platform::DbKind::Sqlite) {
        ASSERT_TRUE(test::makeSqliteFile(registerFile, registerSchema(RegisterDb::Main)));
        prepareConnection(Conn::Main, registerFile);
    }
    QList<bool> inTransactionAtSync;
    const QString project = QDir(projectFolder).absolutePath();
    platform::durable::watchFolderSyncs([&](const QString& folder) {
        if (folder == project)
            inTransactionAtSync << connectionOf(isSqlKind() ? Conn::Sql : Conn::Main).inTransaction();
    });
    struct Stop {
        ~Stop() { platform::durable::watchFolderSyncs({}); }
    } stop;

    {
        UnitOfWork work;
        ASSERT_TRUE(registerDocument(QStringLiteral("PLAN"), file(QStringLiteral("plan.pdf"), "plan")));
        ASSERT_TRUE(registerDocument(QStringLiteral("ELEV"), file(QStringLiteral("elev.pdf"), "elev")));
        EXPECT_TRUE(inTransactionAtSync.isEmpty()) << "each placed file synced its folder on its own";
        ASSERT_TRUE(work.commit());
    }
    EXPECT_EQ(inTransactionAtSync, QList<bool>({true}));
    if (GetParam() == platform::DbKind::Sqlite) {
        platform::DbConnection reader =
            platform::DbConnection::sqlite(QStringLiteral("register-reader"), registerFile, false);
        ASSERT_TRUE(reader.open()) << reader.lastError().text.toStdString();
        {
            platform::Query q(reader);
            ASSERT_TRUE(
                q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + reader.quoteName(main(QStringLiteral("NEWMAIN")))))
                << q.error().text.toStdString();
            ASSERT_TRUE(q.next());
            EXPECT_EQ(q.value(0).toInt(), 2) << "the rows are committed";
        }
        reader.remove();
    } else {
        EXPECT_EQ(registered(), QVariantList({QStringLiteral("ELEV"), QStringLiteral("PLAN")}));
    }
    EXPECT_EQ(projectFiles().size(), 2) << projectFiles().join(QLatin1Char(' ')).toStdString();
}

TAVRO_INSTANTIATE_BACKENDS(StoredPlaceTest);

}  // namespace
}  // namespace tavro
