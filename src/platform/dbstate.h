#pragma once
// What the data-access files share inside the layer (not for use elsewhere): each connection's
// remembered catalogue and prepared statements, the connections in a transaction or a unit of
// work, the statement and commit counts, and how a statement's text is read (whether it changes
// the schema or may be kept prepared; whether it only reads is the dialect's to say).

#include "platform/db.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlQuery>
#include <QString>

namespace tavro::platform::dbstate {

// The connections between transaction() and commit()/rollback(), by name.
QSet<QString>& transactions();

// The connections inside a unit of work, by name: whether a statement failed there outside a
// savepoint (PostgreSQL then refuses everything up to the rollback) or the transaction was lost
// with the connection, and the savepoints taken.
struct Work {
    bool spoilt = false;
    int savepoints = 0;
};
QHash<QString, Work>& works();

// What one connection remembers between statements: the catalogue answers it found (a table
// that exists, the columns of a table; a missing table or column is always looked up again, so
// repair code sees what another connection added) and its prepared statements by SQL text, each
// either idle here or checked out by one Query. All of it goes when the connection is opened
// again, closed or removed, and the catalogue part with every schema change made through it.
qint64 newGeneration();

struct ConnectionCache {
    qint64 generation = newGeneration();  // statements checked out before a change don't come back
    QSet<QString> tables;  // upper-case names
    QHash<QString, QList<ColumnInfo>> columns;
    QHash<QString, bool> soleKeys;  // "TABLE\nCOLUMN" -> whether the column alone is a unique key
    QHash<QString, QList<QSqlQuery>> idle;
};
QHash<QString, ConnectionCache>& caches();
void forgetCatalogue(const QString& connection);
void forgetConnection(const QString& connection);

// The declared size of a text column that gives none.
constexpr int kDefaultTextSize = 255;

// Prepared statements kept per SQL text; a nested use beyond these prepares and drops its own.
constexpr int kIdleStatementsPerText = 2;

DbCountTotals& counts();

// Statements that change the schema: what the catalogue cache knows is stale after them.
[[nodiscard]] bool changesSchema(const QString& sql);
// Whether a prepared statement of the text may be kept for the next use (see dbstate.cpp).
[[nodiscard]] bool keepsItsColumns(const QString& sql);
// A table or column name without brackets, in capitals.
QString bareName(const QString& table);
// A table name without brackets, as written.
QString unbracketed(const QString& table);

// The failure a statement's error answers: a lock or statement limit is a timeout, anything else
// a database fault; the text is the driver's.
Failure failureOf(const DbError& error);

}  // namespace tavro::platform::dbstate
