#include "datalayer/datasetidentity.h"

#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

#include <cerrno>
#include <cstdlib>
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
// The id a folder of marks was made under, beside its marks, and what they are about (a digest of
// the shared folder's path, then where the data set's database is).
const QString kMarksIdFile = QStringLiteral(".DataSet.id");
const QString kMarksPlaceFile = QStringLiteral(".DataSet.place");

struct IdentityState {
    QString spelled;  // the data set's database as the configuration spelled it (spelledPlace) when `id` was read
    QString place;  // and where it is (placeOf)
    QString id;
    QSet<QString> takenOver;  // folders of marks this process took an earlier version's marks into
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
        return Failure::of(
            Fault::File,
            QStringLiteral("The data set id %1 can't be read: %2").arg(platform::typedWord(path), opened.error()));
    }
    const QString id = QString::fromLatin1(file.read(64)).trimmed();
    if (!isIdentity(id))
        return Failure::of(Fault::File,
                           QStringLiteral("The data set id %1 holds no id").arg(platform::typedWord(path)));
    return std::optional<QString>(id);
}

// The data set's database as the configuration spells it: its database folder made absolute, and
// under the server kind the server database's host, port, database and schema as written. An
// earlier version kept the marks by this; now it only tells when the configuration changed.
QString spelledPlace()
{
    QString place = QDir::cleanPath(QDir(localConfig().gstrDataPath.trimmed()).absolutePath());
    if (isSqlKind()) {
        const platform::PgParams& p = connections().sqlParams;
        place += QLatin1Char('\n') + p.host + QLatin1Char(':') + QString::number(p.port) + QLatin1Char('/') + p.database
                 + QLatin1Char('/') + p.schema;
    }
    return place;
}

// Where the data set's database is, by what it is rather than by how the configuration spells it:
// under the server kind what the server says of itself (its system identifier, the database's and
// the schema's names), so that another host name or address, a socket or the default schema named
// reach the same; under the file kind the real path of its database folder, every link resolved,
// so that a link, "/./" or "//" on the way does too. Not the database file's own path: the
// installation's group writes in that folder and could put a link at its name. Two data sets of
// one account differ in it, whatever their ids.
Outcome<QString> placeOf(const platform::DbConnection& db)
{
    const Outcome<std::optional<QString>> server = db.serverIdentity();
    if (!server)
        return server.failure();
    if (server->has_value())
        return **server;
    const QByteArray folder = QFile::encodeName(localConfig().gstrDataPath.trimmed());
    char* real = ::realpath(folder.constData(), nullptr);
    if (!real) {
        const int err = errno;
        return Failure::of(Fault::File, QStringLiteral("The database folder %1 can't be found: %2")
                                            .arg(localConfig().gstrDataPath.trimmed(), identityErrorText(err)));
    }
    const QString place = QFile::decodeName(real);
    ::free(real);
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
        return Failure::of(
            Fault::Database,
            QStringLiteral("The data set's id in the server database is no id: %1").arg(platform::typedWord(id)));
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
        platform::writeStatus(
            older->has_value()
                ? QStringLiteral("The data set's id %1 is kept in the server database from now on, "
                                 "taken over from %2, which is no longer read")
                      .arg(platform::typedWord(id), platform::typedWord(file))
                : QStringLiteral("The data set's id %1 is made in the server database").arg(platform::typedWord(id)));
    return **stored;
}

}  // namespace

Outcome<QString> dataSetIdentity()
{
    if (localConfig().gstrDataPath.trimmed().isEmpty())
        return QString();
    const QString spelled = spelledPlace();
    if (!g_identity.id.isEmpty() && g_identity.spelled == spelled)
        return g_identity.id;
    // A connection of its own: the id is never made within a unit of work that may be rolled back.
    platform::DbConnection db = separateServerConnection(QStringLiteral("tavro.identity"));
    Outcome<QString> id = QString();
    Outcome<QString> place = QString();
    if (auto opened = db.open(); !opened) {
        id = Failure::of(Fault::Database, QStringLiteral("The server database can't be opened for the data set's id: ")
                                              + opened.error());
    } else {
        id = readOrMake(db, ReturnSQLTableName(QStringLiteral("TAVRODB"), kIdentityTable));
        if (id)
            place = placeOf(db);
    }
    db.remove();
    if (!id)
        return id.failure();
    if (!place)
        return place.failure().within(QStringLiteral("Where the data set's database is"));
    if (g_identity.spelled != spelled)
        g_identity.takenOver.clear();  // the earlier version's marks of the new spelling are looked for anew
    g_identity.spelled = spelled;
    g_identity.place = *place;
    g_identity.id = *id;
    return id;
}

void resetDataSetIdentity() { g_identity = IdentityState{}; }

namespace {

// What a folder of marks is about: the shared folder (a digest of its path) and where the data
// set's database is (placeOf), as its kMarksPlaceFile holds them.
struct MarksAbout {
    QByteArray about;
    QString place;
    QByteArray text() const { return about + '\n' + place.toUtf8() + '\n'; }
};

MarksAbout marksAbout(const QString& about, const QString& place)
{
    return {QCryptographicHash::hash(about.toUtf8(), QCryptographicHash::Sha256).toHex(), place};
}

// The names in a folder but "." and "..". A folder that can't be listed is a failure, never taken
// for an empty one.
Outcome<QStringList> namesInFolder(const QString& folder)
{
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir) {
        const int err = errno;
        return Failure::of(Fault::File, QStringLiteral("The marks in %1 can't be listed: %2")
                                            .arg(platform::typedWord(folder), identityErrorText(err)));
    }
    QStringList names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names << name;
        errno = 0;
    }
    const int listed = errno;
    ::closedir(dir);
    if (listed != 0)
        return Failure::of(Fault::File, QStringLiteral("The marks in %1 can't be listed: %2")
                                            .arg(platform::typedWord(folder), identityErrorText(listed)));
    return names;
}

// The names in a folder of marks that are marks: all but its id, what it is about and what a write
// that ended part-way left (durable's temporary names).
Outcome<QStringList> marksInFolder(const QString& folder)
{
    Outcome<QStringList> names = namesInFolder(folder);
    if (names)
        names->removeIf([](const QString& name) {
            return name == kMarksIdFile || name == kMarksPlaceFile
                   || (name.startsWith(QLatin1String(".~")) && name.endsWith(QLatin1String(".part")));
        });
    return names;
}

// The line's folders, ids and command are shell words (platform::typedWord), so the operator can
// copy them as they are from the upper-cased ER: line; a command comes last, whole.
Failure unsettledMarks(const QString& folder, const QString& why, const QString& mend = QString())
{
    return Failure::of(Fault::Refused,
                       QStringLiteral("The marks in %1 %2: nothing is sent or registered from their work until the "
                                      "operator settles them (README, \"The server's own marks\")%3")
                           .arg(platform::typedWord(folder), why, mend));
}

// The id the folder's marks were made under; nothing when it holds none.
Outcome<std::optional<QString>> heldIdentity(const QString& folder)
{
    const Outcome<QByteArray> held =
        platform::durable::readRegular(platform::joinPath(folder, kMarksIdFile), platform::durable::Owner::ThisAccount);
    if (held)
        return std::optional<QString>(QString::fromLatin1(held->left(64)).trimmed());
    if (held.kind() == Fault::NotFound)
        return std::optional<QString>();
    return Failure::of(Fault::File, QStringLiteral("The data set's id of the marks in %1 can't be read: %2")
                                        .arg(platform::typedWord(folder), held.error()));
}

// Refused when another folder of marks of the kind, about the same shared folder, holds marks of
// this data set's id (or marks of no id): they were made while its database was elsewhere (moved,
// restored under another name or on another server, the server upgraded to a new major version,
// which gives it a new system identifier), or a copy of it works beside it on the same shared
// folder. Starting afresh at `folder` could do their work a second time.
Outcome<void> refuseMarksElsewhere(const QString& folder, const MarksAbout& here, const QString& identity)
{
    const QString kindFolder = QFileInfo(folder).path();
    const Outcome<QStringList> siblings = namesInFolder(kindFolder);
    if (!siblings)
        return siblings.failure();
    for (const QString& name : *siblings) {
        const QString other = platform::joinPath(kindFolder, name);
        struct stat st {};
        if (other == folder || ::lstat(QFile::encodeName(other).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        const Outcome<QByteArray> noted = platform::durable::readRegular(platform::joinPath(other, kMarksPlaceFile),
                                                                         platform::durable::Owner::ThisAccount);
        if (!noted && noted.kind() != Fault::NotFound)
            return noted.failure();
        const QList<QByteArray> lines = noted ? noted->split('\n') : QList<QByteArray>();
        if (lines.size() < 2 || lines.first() != here.about)
            continue;  // about another shared folder, or kept by an earlier version (takeOverSpelled)
        const Outcome<std::optional<QString>> held = heldIdentity(other);
        if (!held)
            return held.failure();
        if (held->has_value() && **held != identity)
            continue;  // another data set's
        const Outcome<QStringList> marks = marksInFolder(other);
        if (!marks)
            return marks.failure();
        if (!marks->isEmpty())
            return unsettledMarks(
                other,
                QStringLiteral("%1 while the data set's database was at %2; it is at %3 now, whose marks are kept in "
                               "%4 (the database moved, or a copy of it works beside it on the same shared folder)")
                    .arg(held->has_value()
                             ? QStringLiteral("were made under the data set's id %1").arg(platform::typedWord(identity))
                             : QStringLiteral("hold no data set's id"),
                         platform::typedWord(QString::fromUtf8(lines.at(1))), platform::typedWord(here.place),
                         platform::typedWord(folder)),
                QStringLiteral("; to give them the new place, as the server's account: %1 %2 && %3 %4 %2")
                    .arg(platform::typedWord(QStringLiteral("rmdir")), platform::typedWord(folder),
                         platform::typedWord(QStringLiteral("mv")), platform::typedWord(other)));
    }
    return {};
}

// Answers ok when the folder's marks are `identity`'s: it holds that id, or it holds no marks, no
// other folder holds the data set's marks about the same shared folder, and it is given the id now.
Outcome<void> claimForIdentity(const QString& folder, const QString& identity, const MarksAbout& here)
{
    const QString idFile = platform::joinPath(folder, kMarksIdFile);
    for (int attempt = 0;; ++attempt) {
        const Outcome<std::optional<QString>> held = heldIdentity(folder);
        if (!held)
            return held.failure();
        const QString heldId = held->value_or(QString());
        if (held->has_value() && heldId == identity)
            return {};
        const Outcome<QStringList> marks = marksInFolder(folder);
        if (!marks)
            return marks.failure();
        if (!marks->isEmpty())
            return unsettledMarks(folder,
                                  held->has_value()
                                      ? QStringLiteral("were made under the data set's id %1, but the "
                                                       "data set's id is now %2")
                                            .arg(platform::typedWord(heldId.left(32)), platform::typedWord(identity))
                                      : QStringLiteral("hold no data set's id (the data set's id is %1)")
                                            .arg(platform::typedWord(identity)));
        if (auto elsewhere = refuseMarksElsewhere(folder, here, identity); !elsewhere)
            return elsewhere;
        const QByteArray text = identity.toLatin1() + '\n';
        const Outcome<void> written =
            held->has_value() ? platform::durable::writeReplace(idFile, text, platform::durable::FileAccess::OwnerOnly)
                              : platform::durable::writeNew(idFile, text);
        if (written) {
            if (held->has_value())
                platform::writeStatus(QStringLiteral("The marks folder %1 of the data set's id %2 held no marks: it "
                                                     "keeps the marks of the data set's id %3 now")
                                          .arg(platform::typedWord(folder), heldId.left(32), identity));
            return {};
        }
        // Another run of the account gave the folder its id first: what it holds is looked at again.
        if (held->has_value() || written.kind() != Fault::Refused || attempt > 0)
            return written.failure();
    }
}

// Writes down in the folder what it is about, when it does not say so already (refuseMarksElsewhere
// reads it in the other folders of the kind).
Outcome<void> notePlace(const QString& folder, const MarksAbout& here)
{
    const QString file = platform::joinPath(folder, kMarksPlaceFile);
    const Outcome<QByteArray> noted = platform::durable::readRegular(file, platform::durable::Owner::ThisAccount);
    if (noted && *noted == here.text())
        return {};
    if (!noted && noted.kind() != Fault::NotFound)
        return noted.failure();
    return platform::durable::writeReplace(file, here.text(), platform::durable::FileAccess::OwnerOnly);
}

// The folder an earlier version kept marks of the kind in for `key` (platform::privateMarksFolder),
// when it is there.
Outcome<std::optional<QString>> earlierFolder(const QString& kind, const QString& key)
{
    struct stat st {};
    const QString path = platform::privateMarksPath(kind, key);
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT)
            return std::optional<QString>();
        return Failure::of(Fault::File, QStringLiteral("The earlier marks %1 can't be looked at: %2")
                                            .arg(platform::typedWord(path), identityErrorText(err)));
    }
    const Outcome<QString> folder = platform::privateMarksFolder(kind, key);  // only a folder of ours
    if (!folder)
        return folder.failure();
    return std::optional<QString>(*folder);
}

// Moves the marks of `from` that `ours` takes (given a mark's path) into `to`, never over a mark
// `to` holds: that one is kept, and the move refused naming both.
Outcome<void> moveMarks(const QString& from, const QString& to, const std::function<bool(const QString&)>& ours)
{
    const Outcome<QStringList> marks = marksInFolder(from);
    if (!marks)
        return marks.failure();
    int moved = 0;
    for (const QString& name : *marks) {
        const QString path = platform::joinPath(from, name);
        if (!ours(path))
            continue;
        const Outcome<void> renamed = platform::durable::rename(path, platform::joinPath(to, name));
        if (!renamed && renamed.kind() == Fault::Refused)
            return unsettledMarks(from, QStringLiteral("hold %1, which %2 holds too: neither is taken over the other")
                                            .arg(platform::typedWord(name), platform::typedWord(to)));
        if (!renamed && renamed.kind() != Fault::NotFound)  // NotFound: another run of the account moved it
            return renamed.failure();
        ++moved;
    }
    if (moved > 0)
        platform::writeStatus(
            QStringLiteral("%1 marks an earlier version kept in %2 are moved to %3").arg(moved).arg(from, to));
    return {};
}

// Moves into `folder` the marks an earlier version kept about the same shared folder under the
// data set's database as the configuration spells it now (that version keyed them by the
// spelling): the marks of the run before the update. They must be of this data set's id, or
// nothing is taken and their work waits, as that version would have had it wait.
Outcome<void> takeOverSpelled(const QString& kind, const QString& about, const QString& folder, const QString& identity)
{
    const Outcome<std::optional<QString>> spelled = earlierFolder(kind, about + QLatin1Char('\n') + spelledPlace());
    if (!spelled || !spelled->has_value() || **spelled == folder)
        return spelled ? Outcome<void>() : spelled.failure();
    const QString& old = **spelled;
    const Outcome<QStringList> marks = marksInFolder(old);
    if (!marks || marks->isEmpty())
        return marks ? Outcome<void>() : marks.failure();
    const Outcome<std::optional<QString>> held = heldIdentity(old);
    if (!held)
        return held.failure();
    if (!held->has_value())
        return unsettledMarks(
            old, QStringLiteral("hold no data set's id (the data set's id is %1)").arg(platform::typedWord(identity)));
    if (**held != identity)
        return unsettledMarks(old, QStringLiteral("were made under the data set's id %1, but the data set's id "
                                                  "is now %2")
                                       .arg(platform::typedWord((*held)->left(32)), platform::typedWord(identity)));
    return moveMarks(old, folder, [](const QString&) { return true; });
}

// Moves into `folder` the marks of this data set an earlier version kept in one folder for every
// data set of the account (the folder of `earlier.about`).
Outcome<void> takeOverEarlier(const QString& kind, const QString& folder, const EarlierMarks& earlier)
{
    if (earlier.about.isEmpty())
        return {};
    const Outcome<std::optional<QString>> old = earlierFolder(kind, earlier.about);
    if (!old || !old->has_value())
        return old ? Outcome<void>() : old.failure();
    return moveMarks(**old, folder, earlier.ours);
}

// Where the data set's database is (placeOf) as the configuration now names it.
Outcome<QString> currentPlace()
{
    if (g_identity.id.isEmpty() || g_identity.spelled != spelledPlace())
        if (const Outcome<QString> id = dataSetIdentity(); !id)
            return id.failure();
    return g_identity.place;
}

}  // namespace

Outcome<QString> dataSetMarksFolder(const QString& kind, const QString& about, const QString& identity,
                                    const EarlierMarks& earlier)
{
    if (identity.isEmpty())
        return platform::privateMarksFolder(kind, about);
    const Outcome<QString> place = currentPlace();
    if (!place)
        return place.failure();
    const Outcome<QString> folder = platform::privateMarksFolder(kind, about + QLatin1Char('\n') + *place);
    if (!folder)
        return folder.failure();
    const MarksAbout here = marksAbout(about, *place);
    if (auto claimed = claimForIdentity(*folder, identity, here); !claimed)
        return claimed.failure();
    if (auto noted = notePlace(*folder, here); !noted)
        return noted.failure();
    if (!g_identity.takenOver.contains(*folder)) {
        if (auto spelled = takeOverSpelled(kind, about, *folder, identity); !spelled)
            return spelled.failure();
        if (auto taken = takeOverEarlier(kind, *folder, earlier); !taken)
            return taken.failure();
        g_identity.takenOver.insert(*folder);
    }
    return folder;
}

}  // namespace tavro
