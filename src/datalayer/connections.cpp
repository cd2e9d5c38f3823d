/*
 * Holds the program's database connections in one process-wide set and opens them by enumerator or
 * by logical name. Under the server kind, opening by logical name leads to one shared PostgreSQL
 * connection, and table names may get a suffix that tells the former databases apart; under the
 * file kind it leads to one of several SQLite files and table names stay as given. A connection
 * has to be prepared before it can be opened; the Tavro one is prepared on first use where needed.
 * The reason for a failed opening is kept in shared variables until the next attempt.
 */
#include "datalayer/connections.h"

#include "datalayer/localconfig.h"
#include "datalayer/syshelpers.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/program.h"

#include <QFileInfo>
#include <QSet>

namespace tavro {

using platform::DbConnection;

namespace {

DataConnections g_connections;
// Describes the latest openConnection() call only, since each call clears it first. Read it before
// opening anything else.
QString g_lastOpenFailure;
qint64 g_lastOpenCode = 0;  // the driver's code where it is a number

const QString kSqlConnectionName = QStringLiteral("tavro.sql");

QString connectionName(Conn which)
{
    // There is no default label, so a compiler that checks switches can report an enumerator added
    // later; the same holds for the two switches below that map a Conn.
    switch (which) {
    case Conn::Main:
        return QStringLiteral("tavro.main");
    case Conn::Arch:
        return QStringLiteral("tavro.arch");
    case Conn::Scan:
        return QStringLiteral("tavro.scan");
    case Conn::Parts:
        return QStringLiteral("tavro.parts");
    case Conn::Log:
        return QStringLiteral("tavro.log");
    case Conn::Desktop:
        return QStringLiteral("tavro.desktop");
    case Conn::Tavro:
        return QStringLiteral("tavro.tavro");
    case Conn::Sql:
        break;
    }
    return kSqlConnectionName;
}

// Null for Conn::Sql, which is described by parameters instead of a path; prepareConnection()
// relies on this to turn it away.
QString* pathOf(Conn which)
{
    DataConnections& c = g_connections;
    switch (which) {
    case Conn::Main:
        return &c.gstrMainDbPath;
    case Conn::Arch:
        return &c.gstrArchDbPath;
    case Conn::Scan:
        return &c.gstrScanDbPath;
    case Conn::Parts:
        return &c.gstrPartsDbPath;
    case Conn::Log:
        return &c.gstrLogDbPath;
    case Conn::Desktop:
        return &c.gstrDesktopDbPath;
    case Conn::Tavro:
        return &c.gstrTavroDbPath;
    case Conn::Sql:
        break;
    }
    return nullptr;
}

// The connection of a logical name under the file kind; nothing for DESKTOP and unknown names.
std::optional<Conn> fileConnectionFor(const QString& logicalName)
{
    // A blank name means the main database.
    if (logicalName.trimmed().isEmpty() || isLogicalName(logicalName, {"HALDB", "MAIN"}))
        return Conn::Main;
    if (isLogicalName(logicalName, {"ARCH", "ARCHDB"}))
        return Conn::Arch;
    if (isLogicalName(logicalName, {"SCAN", "SCANDB"}))
        return Conn::Scan;
    if (isLogicalName(logicalName, {"PARTS", "PARTSDB"}))
        return Conn::Parts;
    if (isLogicalName(logicalName, {"LOG", "LOGDB"}))
        return Conn::Log;
    if (isLogicalName(logicalName, {"TAVRO", "TAVRODB"}))
        return Conn::Tavro;
    return std::nullopt;
}

// Opens a prepared connection. A file database is never created by opening it: the old
// provider refused a missing file, and an empty new file would hide a wrong path.
[[nodiscard]] bool openConnection(DbConnection& db)
{
    g_lastOpenFailure.clear();
    g_lastOpenCode = 0;
    // An open connection counts as success before the file is looked at, so repeated calls are
    // cheap and don't test the path again.
    if (db.isOpen())
        return true;
    if (!db.isValid()) {
        g_lastOpenFailure = QStringLiteral("The database connection has not been prepared");
        return false;
    }
    if (db.isFile()) {
        const QString file = db.location();
        // isFile() is also false for a folder, so a path that names one is reported like a missing
        // file.
        if (file.isEmpty() || !QFileInfo(file).isFile()) {
            g_lastOpenFailure = QStringLiteral("Could not find file %1.").arg(platform::typedWord(file));
            return false;
        }
    }
    if (!db.open()) {
        g_lastOpenFailure = db.lastError().text;
        // toLongLong() gives 0 for text that isn't a whole number: "23505" is kept as 23505,
        // "42P01" becomes 0. The text above is then the only detail.
        g_lastOpenCode = db.lastError().nativeCode.toLongLong();
        return false;
    }
    return true;
}

// 1 for open and 0 for closed, the form in which OpenDBTable() hands the state to its caller.
int stateOf(const DbConnection& db) { return db.isOpen() ? 1 : 0; }

void closeIfOpen(DbConnection& db)
{
    // A unit of work keeps its connections open to its commit (datalayer/unitofwork.h).
    if (db.isOpen() && !db.inWork())
        db.close();
}

// The server database's connection is created by whoever needs it first.
void ensureTavroPrepared()
{
    // The test matters: prepareConnection() starts by removing the connection, so running it on
    // each use would drop one that is already open.
    if (!g_connections.gcnTavro.isValid())
        prepareConnection(Conn::Tavro, g_connections.gstrTavroDbPath);
}

}  // namespace

DataConnections& connections() { return g_connections; }

void resetConnections()
{
    // Each connection is removed before the set holding it is replaced. The replacement also
    // clears the paths, the server parameters and the register password, so everything has to be
    // prepared again.
    for (DbConnection* db :
         {&g_connections.gcnMain, &g_connections.gcnArch, &g_connections.gcnScan, &g_connections.gcnParts,
          &g_connections.gcnLog, &g_connections.gcnDesktop, &g_connections.gcnTavro, &g_connections.gcnSql})
        db->remove();
    g_connections = DataConnections{};
    g_lastOpenFailure.clear();
    g_lastOpenCode = 0;
}

[[nodiscard]] bool isLogicalName(const QString& name, std::initializer_list<const char*> names)
{
    // Only the given name is folded to upper case, so the candidates must be written in upper
    // case; a lower-case candidate would never match.
    const QString upper = name.trimmed().toUpper();
    for (const char* n : names) {
        if (upper == QLatin1String(n))
            return true;
    }
    return false;
}

// The reference points into the shared set, so a change made through it is seen by each other user
// of that connection.
platform::DbConnection& connectionOf(Conn which)
{
    DataConnections& c = g_connections;
    switch (which) {
    case Conn::Main:
        return c.gcnMain;
    case Conn::Arch:
        return c.gcnArch;
    case Conn::Scan:
        return c.gcnScan;
    case Conn::Parts:
        return c.gcnParts;
    case Conn::Log:
        return c.gcnLog;
    case Conn::Desktop:
        return c.gcnDesktop;
    case Conn::Tavro:
        return c.gcnTavro;
    case Conn::Sql:
        break;
    }
    return c.gcnSql;
}

void prepareConnection(Conn which, const QString& path)
{
    // path may be the very string this points to, as when ensureTavroPrepared() calls; assigning
    // it to itself leaves it unchanged.
    QString* pathValue = pathOf(which);
    if (!pathValue)
        return;
    DbConnection& db = connectionOf(which);
    db.remove();
    *pathValue = path;
    db = DbConnection::sqlite(connectionName(which), path, /*mayCreate=*/false);
}

void prepareSqlConnection(const platform::PgParams& params)
{
    // Works on a copy so that the register password can fill an empty one without touching the
    // caller's parameters.
    platform::PgParams p = params;
    if (p.password.isEmpty())
        p.password = g_connections.registerPassword;
    // Kept with the password filled in, because separateServerConnection() builds further
    // connections from these parameters.
    g_connections.sqlParams = p;
    g_connections.gcnSql.remove();
    g_connections.gcnSql = DbConnection::postgres(kSqlConnectionName, p);
}

Outcome<void> openPrepared(Conn which)
{
    if (!openConnection(connectionOf(which)))
        return Failure::of(Fault::Database, g_lastOpenFailure);
    return {};
}

QString lastOpenFailure() { return g_lastOpenFailure; }

[[nodiscard]] bool isSqlKind() { return isSqlKind(localConfig().gstrDbKind); }

[[nodiscard]] bool isSqlKind(const QString& dbKind)
{
    // Takes both the converted kind and the spelling of the configuration file. "ADO-SQLSERVER"
    // counts only after fnDbKindFromItem() has turned it into "ADOSQL".
    const QString kind = dbKind.trimmed();
    return kind.compare(QLatin1String("ADOSQL"), Qt::CaseInsensitive) == 0
           || kind.compare(QLatin1String("ADO-SQL"), Qt::CaseInsensitive) == 0;
}

// --- by logical name --------------------------------------------------------------------------

void OpenDBTable(QString& table, const QString& logicalName, platform::DbConnection& connection, int& alreadyOpen)
{
    const QString tableAsGiven = table;
    DbConnection* db = nullptr;
    if (isSqlKind()) {
        db = &g_connections.gcnSql;
    } else {
        // An unknown name, DESKTOP included, returns without a message and leaves connection,
        // table and alreadyOpen as they were passed in.
        const auto which = fileConnectionFor(logicalName);
        if (!which)
            return;
        if (*which == Conn::Tavro)
            ensureTavroPrepared();
        db = &connectionOf(*which);
    }

    // Must be taken before the opening, after which the state would be 1 in either case.
    // DbTableAccess uses it to decide whether the closing is its task.
    alreadyOpen = stateOf(*db);
    if (!openConnection(*db)) {
        const QString description = lastOpenFailure();
        subWriteErrorLog(QStringLiteral("OpenDBTable"), ErrInfo{g_lastOpenCode, description}, QString());
        platform::msgBox(QStringLiteral("OpenDBTable:Unable top open database ") + logicalName + QLatin1Char(':')
                             + tableAsGiven + QLatin1Char(' ') + description,
                         platform::MsgButtons::Ok, platform::MsgIcon::Critical);
        return;
    }
    // The name is changed only once the connection is open, so after a failure table still holds
    // what the caller passed.
    if (isSqlKind())
        table = ReturnSQLTableName(logicalName, table);
    connection = *db;
}

DbTableAccess::DbTableAccess(const QString& logicalName, const QString& table)
    : m_logicalName(logicalName), m_table(table)
{
    // m_table is passed by reference and afterwards holds the name to use in statements, for
    // example NEWMAIN-ARCH for newmain in ARCH under the server kind.
    OpenDBTable(m_table, m_logicalName, m_connection, m_alreadyOpen);
}

DbTableAccess::~DbTableAccess()
{
    // Closes only what this object opened. With two nested accesses to the archive the inner one
    // finds it open and leaves it, and the outer one closes it.
    if (m_alreadyOpen == 0 && m_connection.isValid())
        CloseDBTable(m_connection, m_logicalName);
}

void CloseDBTable(const platform::DbConnection& /*connection*/, const QString& logicalName)
{
    // Under the server kind one connection serves every logical name, so closing it for one user
    // would take it from the others.
    if (isSqlKind())
        return;
    if (isLogicalName(logicalName, {"ARCH", "ARCHDB"}))
        CloseArchDB();
    else if (isLogicalName(logicalName, {"SCAN", "SCANDB"}))
        CloseScanDB();
    else if (isLogicalName(logicalName, {"LOG", "LOGDB"}))
        CloseLogDB();
    else if (isLogicalName(logicalName, {"TAVRO", "TAVRODB"}))
        CloseTavro();
    else if (isLogicalName(logicalName, {"PARTS", "PARTSDB"}))
        ClosePartsDB();
    // The main and desktop connections stay open between uses.
}

QString ReturnSQLTableName(const QString& logicalName, const QString& table)
{
    if (!isSqlKind())
        return table;
    static const QSet<QString> registerTables = {
        QStringLiteral("NEWMAIN"),      QStringLiteral("HISTORY"),         QStringLiteral("DEVHISTORY"),
        QStringLiteral("DISTRIBUTION"), QStringLiteral("FOLDERTBL"),       QStringLiteral("REFERENCE"),
        QStringLiteral("WORKFLOWDOCS"), QStringLiteral("WORKFLOWENTRIES"), QStringLiteral("TREEGROUP"),
        QStringLiteral("ALIAS"),        QStringLiteral("CHECKTBL")};
    const QString upper = table.toUpper();
    const bool isRegister = registerTables.contains(upper);
    const bool isParts = upper == QLatin1String("PARTS") || upper == QLatin1String("PARTSLISTBL");
    const auto suffixed = [&upper](const char* suffix) { return upper + QLatin1String(suffix); };

    // Example: partslistbl becomes PARTS, history becomes HISTORY.
    if (isLogicalName(logicalName, {"MAIN", "HALDB"}))
        return isParts ? QStringLiteral("PARTS") : upper;
    if (isLogicalName(logicalName, {"ARCH", "ARCHDB"}))
        return suffixed("-ARCH");
    // Parts tables get no suffix here and keep the caller's spelling; the others do, so history
    // becomes HISTORY-SCAN.
    if (isLogicalName(logicalName, {"SCAN", "SCANDB"}))
        return isParts ? table : suffixed("-SCAN");
    if (isLogicalName(logicalName, {"LOGDB"}))
        return isRegister || isParts ? table : suffixed("-LOG");
    // PARTSDB and PARTS are not synonyms here: table PARTS becomes PARTS-PARTS under the first
    // name and stays PARTS under the second.
    if (isLogicalName(logicalName, {"PARTSDB"}))
        return isRegister ? table : suffixed("-PARTS");
    if (isLogicalName(logicalName, {"PARTS"}))
        return isParts ? upper : table;
    if (isLogicalName(logicalName, {"TAVRO", "TAVRODB"}))
        return isRegister || isParts ? table : suffixed("-TAVRO");
    return table;
}

void CloseAllDatabases()
{
    DataConnections& c = g_connections;
    platform::processPendingEvents();
    // The Tavro connection is in neither list, so it stays prepared, and open if it was.
    for (DbConnection* db : {&c.gcnMain, &c.gcnArch, &c.gcnDesktop, &c.gcnScan, &c.gcnLog, &c.gcnParts, &c.gcnSql})
        closeIfOpen(*db);
    platform::processPendingEvents();
    // The next opening sequence creates these anew; the closed parts connection is kept.
    for (DbConnection* db : {&c.gcnMain, &c.gcnScan, &c.gcnArch, &c.gcnDesktop, &c.gcnLog, &c.gcnSql}) {
        // Only the connections are dropped. The stored paths and server parameters stay, but each
        // connection has to be prepared again before it can be opened.
        db->remove();
        *db = DbConnection{};
    }
}

// --- single databases -------------------------------------------------------------------------

void OpenTavro()
{
    // Does nothing for any kind but ADOACCESS. For that kind a return means that the connection is
    // open, since a failure ends the program below.
    if (isSqlKind() || localConfig().gstrDbKind.trimmed().compare(QLatin1String("ADOACCESS"), Qt::CaseInsensitive) != 0)
        return;
    ensureTavroPrepared();
    DbConnection& db = g_connections.gcnTavro;
    if (db.isOpen())
        return;
    if (openConnection(db))
        return;
    // A server database file that cannot be opened leaves nothing to run on.
    platform::msgBox(lastOpenFailure() + QStringLiteral("\r\n"));
    platform::endProgram(1);
}

platform::DbConnection separateServerConnection(const QString& connectionName)
{
    // The new connection is neither opened nor stored in the shared set; that is left to the
    // caller. It relies on earlier preparation: sqlParams under the server kind, the Tavro path
    // otherwise.
    if (isSqlKind())
        return DbConnection::postgres(connectionName, g_connections.sqlParams);
    return DbConnection::sqlite(connectionName, g_connections.gstrTavroDbPath, /*mayCreate=*/false);
}

// These four prepare nothing and show no message: an unprepared connection gives false, with the
// reason in lastOpenFailure().
[[nodiscard]] bool OpenArchDB() { return openConnection(g_connections.gcnArch); }
[[nodiscard]] bool OpenScanDB() { return openConnection(g_connections.gcnScan); }
[[nodiscard]] bool OpenLogDB() { return openConnection(g_connections.gcnLog); }
[[nodiscard]] bool OpenDesktopDB() { return openConnection(g_connections.gcnDesktop); }

// A connection that is part of a unit of work is left open by these, so callers can't take it as
// closed on return.
void CloseArchDB() { closeIfOpen(g_connections.gcnArch); }
void CloseScanDB() { closeIfOpen(g_connections.gcnScan); }
void CloseLogDB() { closeIfOpen(g_connections.gcnLog); }
void ClosePartsDB() { closeIfOpen(g_connections.gcnParts); }
void CloseTavro() { closeIfOpen(g_connections.gcnTavro); }

void subDoNothing() {}

}  // namespace tavro
