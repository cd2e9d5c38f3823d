#include "datalayer/datasetidentity.h"

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace tavro {

namespace {

// Where an older version kept the id: a file of the database folder.
const QString kIdentityFile = QStringLiteral("TavroDataSet.id");
// The one row of the server database that holds the id.
const QString kIdentityTable = QStringLiteral("TAVRODATASET");
const QString kIdentityRowColumn = QStringLiteral("ONEROW");
const QString kIdentityColumn = QStringLiteral("DATASETID");
constexpr int kIdentityRow = 1;
// The id a folder of marks was made under, beside its marks.
const QString kMarksIdFile = QStringLiteral(".DataSet.id");

struct IdentityState {
    QString place;  // where the data set's database is (dataSetPlace) when `id` was read
    QString id;
    QSet<QString> earlierTakenOver;  // folders of marks this process took an earlier version's marks into
};
IdentityState g_identity;

QString identityErrorText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

[[nodiscard]] bool isIdentity(const QString& text)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return hex.match(text).hasMatch();
}

// The id in an older version's file; nothing when there is no file. The database folder is shared
// by the installation's accounts (whichever ran first made the file): the id is read as a regular
// file of any of them, never through a link or from a FIFO.
Outcome<std::optional<QString>> readIdentityFile(const QString& path)
{
    QFile file(path);
    if (const Outcome<void> opened = platform::durable::openRegular(file); !opened) {
        if (opened.kind() == Fault::NotFound)
            return std::optional<QString>();
        return Failure::of(Fault::File,
                           QStringLiteral("The data set id %1 can't be read: %2").arg(path, opened.error()));
    }
    const QString id = QString::fromLatin1(file.read(64)).trimmed();
    if (!isIdentity(id))
        return Failure::of(Fault::File, QStringLiteral("The data set id %1 holds no id").arg(path));
    return std::optional<QString>(id);
}

// Where the data set's database is: its database folder, and under the server kind the server
// database. Two data sets of one account differ in it, whatever their ids.
QString dataSetPlace()
{
    QString place = QDir::cleanPath(QDir(localConfig().gstrDataPath.trimmed()).absolutePath());
    if (isSqlKind()) {
        const platform::PgParams& p = connections().sqlParams;
        place += QLatin1Char('\n') + p.host + QLatin1Char(':') + QString::number(p.port) + QLatin1Char('/') + p.database
                 + QLatin1Char('/') + p.schema;
    }
    return place;
}

Failure identityDbFailure(const platform::DbConnection& db, const QString& what)
{
    return Failure::of(Fault::Database, what + QStringLiteral(": ") + db.lastError().text);
}

// The id the database holds; nothing when it holds none (nor the table yet).
Outcome<std::optional<QString>> storedIdentity(platform::DbConnection& db, const QString& table)
{
    if (!db.tableExists(table)) {
        if (db.lastError().isError())
            return identityDbFailure(db, QStringLiteral("The data set's id can't be looked for"));
        return std::optional<QString>();
    }
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                    .arg(db.quoteName(kIdentityColumn), db.quoteName(table), db.quoteName(kIdentityRowColumn)),
                {kIdentityRow}))
        return Failure::of(Fault::Database, QStringLiteral("The data set's id can't be read: ") + q.error().text);
    if (!q.next())
        return std::optional<QString>();
    const QString id = q.value(0).toString().trimmed();
    if (!isIdentity(id))
        return Failure::of(Fault::Database,
                           QStringLiteral("The data set's id in the server database is no id: \"%1\"").arg(id));
    return std::optional<QString>(id);
}

// Adds the one row holding `id` unless a row is there (another process's, added first): one
// statement, which can't add a second.
Outcome<void> addIdentity(platform::DbConnection& db, const QString& table, const QString& id)
{
    const platform::TableDef def{table, {schema::key(schema::int32("ONEROW")), schema::text("DATASETID", 32)}};
    // Two processes may make the table at once: the one that lost finds it made.
    if (auto made = db.createTable(def); !made && !db.tableExists(table))
        return made.failure();
    if (auto added =
            db.exec(QStringLiteral("INSERT INTO %1 (%2, %3) VALUES (?, ?) ON CONFLICT (%2) DO NOTHING")
                        .arg(db.quoteName(table), db.quoteName(kIdentityRowColumn), db.quoteName(kIdentityColumn)),
                    {kIdentityRow, id});
        !added)
        return identityDbFailure(db, QStringLiteral("The data set's id can't be kept"));
    return {};
}

// The id the database holds, made when it holds none: the id of the older version's file in the
// database folder, else a new one.
Outcome<QString> readOrMake(platform::DbConnection& db, const QString& table)
{
    Outcome<std::optional<QString>> stored = storedIdentity(db, table);
    if (!stored)
        return stored.failure();
    if (stored->has_value())
        return **stored;
    const QString file = QDir(localConfig().gstrDataPath.trimmed()).filePath(kIdentityFile);
    const Outcome<std::optional<QString>> older = readIdentityFile(file);
    if (!older)
        return older.failure();
    const QString id = older->value_or(QUuid::createUuid().toString(QUuid::Id128));
    const Outcome<void> added = addIdentity(db, table, id);
    stored = storedIdentity(db, table);  // the one row, whichever process added it
    if (!stored)
        return stored.failure();
    if (!stored->has_value())
        return added ? Failure::of(Fault::Database, QStringLiteral("The data set's id was not kept")) : added.failure();
    if (**stored == id)
        platform::writeStatus(older->has_value()
                                  ? QStringLiteral("The data set's id %1 is kept in the server database from now on, "
                                                   "taken over from %2, which is no longer read")
                                        .arg(id, file)
                                  : QStringLiteral("The data set's id %1 is made in the server database").arg(id));
    return **stored;
}

}  // namespace

Outcome<QString> dataSetIdentity()
{
    if (localConfig().gstrDataPath.trimmed().isEmpty())
        return QString();
    const QString place = dataSetPlace();
    if (!g_identity.id.isEmpty() && g_identity.place == place)
        return g_identity.id;
    // A connection of its own: the id is never made within a unit of work that may be rolled back.
    platform::DbConnection db = separateServerConnection(QStringLiteral("tavro.identity"));
    Outcome<QString> id = QString();
    if (auto opened = db.open(); !opened)
        id = Failure::of(Fault::Database, QStringLiteral("The server database can't be opened for the data set's id: ")
                                              + opened.error());
    else
        id = readOrMake(db, ReturnSQLTableName(QStringLiteral("TAVRODB"), kIdentityTable));
    db.remove();
    if (!id)
        return id.failure();
    g_identity.place = place;
    g_identity.id = *id;
    return id;
}

void resetDataSetIdentity() { g_identity = IdentityState{}; }

namespace {

// The names in a folder of marks that are marks: all but its id and what a write that ended
// part-way left (durable's temporary names). A folder that can't be listed is a failure, never
// taken for one without marks.
Outcome<QStringList> marksInFolder(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        const int err = errno;
        return Failure::of(Fault::File,
                           QStringLiteral("The marks in %1 can't be listed: %2").arg(folder, identityErrorText(err)));
    }
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        const bool leftover = name.startsWith(QLatin1String(".~")) && name.endsWith(QLatin1String(".part"));
        if (name != QLatin1String(".") && name != QLatin1String("..") && name != kMarksIdFile && !leftover)
            names << name;
        errno = 0;
    }
    const int listed = errno;
    ::closedir(dir);
    if (listed != 0)
        return Failure::of(
            Fault::File, QStringLiteral("The marks in %1 can't be listed: %2").arg(folder, identityErrorText(listed)));
    return names;
}

Failure unsettledMarks(const QString& folder, const QString& why)
{
    return Failure::of(Fault::Refused,
                       QStringLiteral("The marks in %1 %2: nothing is sent or registered from their work until the "
                                      "operator settles them (README, \"The server's own marks\")")
                           .arg(folder, why));
}

// Answers ok when the folder's marks are `identity`'s: it holds that id, or it holds no marks and
// is given the id now.
Outcome<void> claimForIdentity(const QString& folder, const QString& identity)
{
    const QString idFile = platform::joinPath(folder, kMarksIdFile);
    for (int attempt = 0;; ++attempt) {
        const Outcome<QByteArray> held = platform::durable::readRegular(idFile, platform::durable::Owner::ThisAccount);
        if (!held && held.kind() != Fault::NotFound)
            return Failure::of(
                Fault::File,
                QStringLiteral("The data set's id of the marks in %1 can't be read: %2").arg(folder, held.error()));
        const QString heldId = held ? QString::fromLatin1(held->left(64)).trimmed() : QString();
        if (held && heldId == identity)
            return {};
        const Outcome<QStringList> marks = marksInFolder(folder);
        if (!marks)
            return marks.failure();
        if (!marks->isEmpty())
            return unsettledMarks(
                folder, held ? QStringLiteral("were made under the data set's id \"%1\", but the "
                                              "data set's id is now %2")
                                   .arg(heldId.left(32), identity)
                             : QStringLiteral("hold no data set's id (the data set's id is %1)").arg(identity));
        const QByteArray text = identity.toLatin1() + '\n';
        const Outcome<void> written =
            held ? platform::durable::writeReplace(idFile, text, platform::durable::FileAccess::OwnerOnly)
                 : platform::durable::writeNew(idFile, text);
        if (written) {
            if (held)
                platform::writeStatus(QStringLiteral("The marks folder %1 of the data set's id %2 held no marks: it "
                                                     "keeps the marks of the data set's id %3 now")
                                          .arg(folder, heldId.left(32), identity));
            return {};
        }
        // Another run of the account gave the folder its id first: what it holds is looked at again.
        if (held || written.kind() != Fault::Refused || attempt > 0)
            return written.failure();
    }
}

// Moves into `folder` the marks of this data set an earlier version kept in the folder of
// `earlier.about`, once a process.
Outcome<void> takeOverEarlier(const QString& kind, const QString& folder, const EarlierMarks& earlier)
{
    if (earlier.about.isEmpty() || g_identity.earlierTakenOver.contains(folder))
        return {};
    const QString earlierFolder = platform::privateMarksPath(kind, earlier.about);
    struct stat st {};
    if (::lstat(QFile::encodeName(earlierFolder).constData(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT)
            return Failure::of(Fault::File, QStringLiteral("The earlier marks %1 can't be looked at: %2")
                                                .arg(earlierFolder, identityErrorText(err)));
        g_identity.earlierTakenOver.insert(folder);
        return {};
    }
    const Outcome<QString> old = platform::privateMarksFolder(kind, earlier.about);  // only a folder of ours
    if (!old)
        return old.failure();
    const Outcome<QStringList> marks = marksInFolder(*old);
    if (!marks)
        return marks.failure();
    int moved = 0;
    for (const QString& name : *marks) {
        const QString from = platform::joinPath(*old, name);
        if (!earlier.ours(from))
            continue;
        if (auto renamed = platform::durable::rename(from, platform::joinPath(folder, name));
            !renamed && renamed.kind() != Fault::NotFound)
            return renamed.failure();
        ++moved;
    }
    if (moved > 0)
        platform::writeStatus(
            QStringLiteral("%1 marks an earlier version kept in %2 are moved to %3").arg(moved).arg(*old, folder));
    g_identity.earlierTakenOver.insert(folder);
    return {};
}

}  // namespace

Outcome<QString> dataSetMarksFolder(const QString& kind, const QString& about, const QString& identity,
                                    const EarlierMarks& earlier)
{
    if (identity.isEmpty())
        return platform::privateMarksFolder(kind, about);
    const Outcome<QString> folder = platform::privateMarksFolder(kind, about + QLatin1Char('\n') + dataSetPlace());
    if (!folder)
        return folder.failure();
    if (auto claimed = claimForIdentity(*folder, identity); !claimed)
        return claimed.failure();
    if (auto taken = takeOverEarlier(kind, *folder, earlier); !taken)
        return taken.failure();
    return folder;
}

}  // namespace tavro
