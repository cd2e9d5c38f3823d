#pragma once
// The program's database connections, reached by logical database name.
//
// Logical names (compared without regard to case):
//   HALDB, MAIN, ""   -> the main register          (gcnMain,    HALDB.MDB)
//   ARCH, ARCHDB      -> the archive register       (gcnArch,    ARCHDB.MDB)
//   SCAN, SCANDB      -> the scan register          (gcnScan,    SCANDB.MDB)
//   PARTS, PARTSDB    -> the parts database         (gcnParts,   HALPART.MDB)
//   LOG, LOGDB        -> the log database           (gcnLog,     HALLOG.MDB)
//   TAVRO, TAVRODB    -> the server database        (gcnTavro,   Tavro.mdb)
//   the per-user desktop database (gcnDesktop, DESKTOP2000.MDB) only through OpenDesktopDB.
// Under the file kind ("ADOACCESS") each is an SQLite file of its own. Under the server kind
// ("ADOSQL") every logical name reaches the one PostgreSQL database gcnSql and only selects a
// table-name suffix ("NEWMAIN-ARCH", "SUBMISSIONLOG-TAVRO"); see ReturnSQLTableName.
//
// Lifecycle. A connection is "prepared" when its DbConnection object exists (isValid()) with its file
// path, and "opened" by open(). The opening sequence prepares them with prepareConnection() /
// prepareSqlConnection(); gcnTavro is prepared on first use from gstrTavroDbPath. A file that
// does not exist is never created by opening it: the open fails instead.
//
// Calling protocol of every table access (DbTableAccess keeps it for a scope):
//   DbTableAccess access("ARCH", "NEWMAIN");   // OpenDBTable; the name may be rewritten
//   if (access.ok()) ... statements on access.connection() with access.quotedTable() ...
//   // at the end of the scope: CloseDBTable when the connection was closed before
// so nested uses of one database close it only in the outermost caller.

#include "platform/db.h"

#include <QString>

#include <initializer_list>

namespace tavro {

// The module-level connections of the data layer with their paths and settings.
struct DataConnections {
    platform::DbConnection gcnMain;
    platform::DbConnection gcnArch;
    platform::DbConnection gcnScan;
    platform::DbConnection gcnParts;
    platform::DbConnection gcnLog;
    platform::DbConnection gcnDesktop;
    platform::DbConnection gcnTavro;
    platform::DbConnection gcnSql;

    QString gstrMainDbPath;
    QString gstrArchDbPath;
    QString gstrScanDbPath;
    QString gstrPartsDbPath;
    QString gstrLogDbPath;
    QString gstrDesktopDbPath;
    QString gstrTavroDbPath;

    // The server kind's database. The password is handed to the driver only, never logged.
    platform::PgParams sqlParams;
    // The register password, a setting of the installation: the password of the server kind's
    // login. SQLite files have no password, so under the file kind it is kept but not used.
    QString registerPassword;
};

DataConnections& connections();
// Closes and forgets every connection and clears the paths and settings (tests, data-set switch
// of a test).
void resetConnections();

enum class Conn { Main, Arch, Scan, Parts, Log, Desktop, Tavro, Sql };

platform::DbConnection& connectionOf(Conn which);
// Creates (or re-creates) the SQLite connection object of a file database for the path and
// stores the path in its path value; does not open it. Not for Conn::Sql.
void prepareConnection(Conn which, const QString& path);
// Creates (or re-creates) gcnSql from the parameters; when params.password is empty the register
// password is used. Does not open it.
void prepareSqlConnection(const platform::PgParams& params);

// Opens a prepared connection when it is closed (a missing SQLite file is a failure, never
// created). A failure, saying why, when it is not prepared or does not open.
Outcome<void> openPrepared(Conn which);

// True when the name, trimmed and compared without regard to case, is one of the upper-case
// names given (logical database names and the like).
[[nodiscard]] bool isLogicalName(const QString& name, std::initializer_list<const char*> names);

// True when the database kind is the server kind ("ADOSQL", also accepted as "ADO-SQL"): the
// installation's kind, or the kind text given.
[[nodiscard]] bool isSqlKind();
[[nodiscard]] bool isSqlKind(const QString& dbKind);
// Why the last open attempt of this module failed (empty after a success): for the reports of
// the opens by logical name (DbTableAccess), which answer only whether they opened.
QString lastOpenFailure();

// --- by logical name --------------------------------------------------------------------------

// Gives the opened connection of the logical name and its state before the call (0 closed,
// 1 open); under the server kind it also rewrites the table name. For a name without a
// connection (file kind) neither out-value is set. On a failure: an error-file line and a box,
// the connection is left unset.
void OpenDBTable(QString& table, const QString& logicalName, platform::DbConnection& connection, int& alreadyOpen);
// Closes the connection of the logical name where that connection is closed between uses (the
// archive, scan, parts, log and server file databases). The connection argument is not used.
void CloseDBTable(const platform::DbConnection& connection, const QString& logicalName);
QString ReturnSQLTableName(const QString& logicalName, const QString& table);

// One table access by logical name for the length of a scope: OpenDBTable in the constructor,
// CloseDBTable at the end when the connection was closed before (so nested uses close it only
// in the outermost one). A failed open has shown its box and left ok() false.
class DbTableAccess {
public:
    DbTableAccess(const QString& logicalName, const QString& table);
    ~DbTableAccess();
    DbTableAccess(const DbTableAccess&) = delete;
    DbTableAccess& operator=(const DbTableAccess&) = delete;

    [[nodiscard]] bool ok() const { return m_connection.isValid() && m_connection.isOpen(); }
    platform::DbConnection& connection() { return m_connection; }
    const platform::DbConnection& connection() const { return m_connection; }
    // The table's stored name on the connection ("NEWMAIN-ARCH" under the server kind).
    const QString& table() const { return m_table; }
    // The stored name quoted for a statement.
    QString quotedTable() const { return m_connection.quoteName(m_table); }

private:
    QString m_logicalName;
    QString m_table;
    platform::DbConnection m_connection;
    int m_alreadyOpen = 1;
};
// Closes every connection at the end of a run or before a data-set switch, and releases all but
// the parts connection so the next opening sequence creates them anew. gcnTavro is not touched.
void CloseAllDatabases();

// --- single databases (each tests the state first) --------------------------------------------

// Opens the server database file (file kind only; under the server kind gcnSql serves its
// tables). A file that cannot be opened shows the driver's report and ends the program
// (status 1; without an operator the text goes to the log instead of waiting).
void OpenTavro();
// A connection of its own to the server database (Tavro.mdb under the file kind, the one server
// database under the server kind), apart from the program's connections: a statement on it commits
// on its own, never within a unit of work. Not opened; remove() it when done. Its tables' stored
// names are those ReturnSQLTableName gives for "TAVRODB".
platform::DbConnection separateServerConnection(const QString& connectionName);
// The single openers let a failure reach the caller: false, with the reason in the DbConnection.
[[nodiscard]] bool OpenArchDB();
[[nodiscard]] bool OpenScanDB();
[[nodiscard]] bool OpenLogDB();
[[nodiscard]] bool OpenDesktopDB();
void CloseArchDB();
void CloseScanDB();
void CloseLogDB();
void ClosePartsDB();
void CloseTavro();
void subDoNothing();

}  // namespace tavro
