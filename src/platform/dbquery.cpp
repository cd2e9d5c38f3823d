// Statements: DbConnection::exec and Query, with the connection's prepared statements kept by SQL text,
// a unit of work's transaction begun at its first write, and a lost server connection opened
// again (the statement repeated only where that is safe). A statement the backend refused as
// written is kept as a statement fault (statementfaults.h) before its failure goes to the caller.

#include "platform/db.h"
#include "platform/dbdialect.h"
#include "platform/dbstate.h"
#include "platform/faultpoints.h"
#include "platform/notifier.h"

#include <QSqlError>
#include <QSqlRecord>

#include <utility>

namespace tavro::platform {

Outcome<void> DbConnection::exec(const QString& sql, const QVariantList& values)
{
    Query q(*this);
    Outcome<void> done = q.exec(sql, values);
    m_error = done ? DbError{} : q.error();
    return done;
}

Query::Query(const DbConnection& db) : m_db(db), m_query(db.handle()) {}

Query::~Query() { handBack(); }

Query::Query(Query&& other) noexcept
    : m_db(other.m_db), m_query(std::move(other.m_query)), m_error(other.m_error),
      m_checkedOut(std::exchange(other.m_checkedOut, false)), m_sql(std::move(other.m_sql)),
      m_generation(other.m_generation)
{
}

Query& Query::operator=(Query&& other) noexcept
{
    if (this == &other)
        return *this;
    handBack();
    m_db = other.m_db;
    m_query = std::move(other.m_query);
    m_error = other.m_error;
    m_checkedOut = std::exchange(other.m_checkedOut, false);
    m_sql = std::move(other.m_sql);
    m_generation = other.m_generation;
    return *this;
}

void Query::handBack()
{
    if (!m_checkedOut)
        return;
    m_checkedOut = false;
    m_query.finish();
    const auto it = dbstate::caches().find(m_db.connectionName());
    if (it != dbstate::caches().end() && it->generation == m_generation) {
        QList<QSqlQuery>& idle = it->idle[m_sql];
        if (idle.size() < dbstate::kIdleStatementsPerText)
            idle.append(m_query);
    }
    m_query = QSqlQuery(m_db.handle());
}

Outcome<void> Query::prepared(const QString& sql)
{
    dbstate::ConnectionCache& cache = dbstate::caches()[m_db.connectionName()];
    m_generation = cache.generation;
    if (auto it = cache.idle.find(sql); dbstate::keepsItsColumns(sql) && it != cache.idle.end() && !it->isEmpty()) {
        m_query = it->takeLast();
        return {};
    }
    m_query = QSqlQuery(m_db.handle());
    if (m_query.prepare(m_db.dialect().statementText(sql)))
        return {};
    m_error = m_db.dialect().classifyError(m_query.lastError());
    if (!m_error.isError())
        m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("statement could not be prepared")};
    m_db.dialect().noteFailure(m_db.connectionName(), sql, m_error);
    return dbstate::failureOf(m_error);
}

Outcome<void> Query::run(const QString& sql, const QVariantList& values, bool& reachedServer)
{
    faultPoint(FaultKind::DbStatement);
    ++dbstate::counts().statements;
    m_error = {};
    reachedServer = false;
    handBack();
    if (!m_db.dialect().onlyReads(sql) && !m_db.inTransaction()) {
        // A unit of work begins its transaction at its first write.
        if (m_db.inWork()) {
            DbConnection db = m_db;
            if (Outcome<void> begun = db.transaction(); !begun) {
                m_error = db.lastError();
                return begun;
            }
        } else {
            ++dbstate::counts().commits;
        }
    }
    if (dbstate::changesSchema(sql))
        dbstate::forgetCatalogue(m_db.connectionName());
    // PostgreSQL prepares only queries and data changes; statements without values (schema
    // changes among them) run directly.
    if (values.isEmpty()) {
        reachedServer = true;
        if (m_query.exec(sql))
            return {};
        m_error = m_db.dialect().classifyError(m_query.lastError());
        if (!m_error.isError())
            m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("statement failed")};
        m_db.dialect().noteFailure(m_db.connectionName(), sql, m_error);
        return dbstate::failureOf(m_error);
    }
    // A statement prepared before another program changed the table may still be refused by
    // PostgreSQL ("cached plan must not change result type"); it is prepared afresh once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (Outcome<void> ready = prepared(sql); !ready)
            return ready;
        const QVariantList bound = m_db.dialect().statementValues(sql, values);
        for (int i = 0; i < bound.size(); ++i)
            m_query.bindValue(i, bound.at(i));
        reachedServer = true;
        if (m_query.exec()) {
            m_checkedOut = dbstate::keepsItsColumns(sql);
            m_sql = sql;
            return {};
        }
        m_error = m_db.dialect().classifyError(m_query.lastError());
        if (!m_error.isError())
            m_error = DbError{DbErrorKind::Other, {}, QStringLiteral("statement failed")};
        m_db.dialect().noteFailure(m_db.connectionName(), sql, m_error);
        m_query = QSqlQuery(m_db.handle());
        if (!m_db.dialect().preparesAgain(m_error) || m_db.inTransaction())
            return dbstate::failureOf(m_error);
        dbstate::forgetCatalogue(m_db.connectionName());
    }
    return dbstate::failureOf(m_error);
}

Outcome<void> Query::reopen()
{
    QSqlDatabase handle = m_db.handle();
    m_query = QSqlQuery();
    m_checkedOut = false;
    dbstate::forgetConnection(m_db.connectionName());
    handle.close();
    // What the unit of work wrote went with the connection: it can't be committed any more.
    if (const auto work = dbstate::works().find(m_db.connectionName());
        work != dbstate::works().end() && m_db.inTransaction())
        work->spoilt = true;
    dbstate::transactions().remove(m_db.connectionName());
    if (!m_db.open()) {
        const QString why = QStringLiteral("Db: the connection %1 was lost and could not be opened again: %2")
                                .arg(m_db.connectionName(), m_db.lastError().text);
        logLine(why, true);
        return Failure::of(Fault::Database, why);
    }
    m_query = QSqlQuery(m_db.handle());
    return {};
}

Outcome<void> Query::exec(const QString& sql, const QVariantList& values)
{
    bool reachedServer = false;
    Outcome<void> ran = run(sql, values, reachedServer);
    if (ran)
        return ran;
    const bool inTransaction = m_db.inTransaction();
    // PostgreSQL refuses every further statement of the transaction; only a savepoint of the
    // caller's mends it.
    if (m_db.dialect().failureSpoilsTransaction() && inTransaction)
        if (const auto work = dbstate::works().find(m_db.connectionName()); work != dbstate::works().end())
            work->spoilt = true;
    if (m_error.kind == DbErrorKind::TimedOut) {
        logLine(QStringLiteral("Db: a statement on %1 was cancelled at its time limit: %2")
                    .arg(m_db.connectionName(), m_error.text),
                true);
        return ran;
    }
    if (!m_db.dialect().reconnects() || m_error.kind != DbErrorKind::ConnectionFailed || !m_db.isValid())
        return ran;
    const DbError lost = m_error;
    logLine(QStringLiteral("Db: the connection %1 was lost: %2").arg(m_db.connectionName(), lost.text), true);
    if (!reopen()) {  // the failure reported is the lost connection's; the reopen logged its own
        m_error = lost;
        return dbstate::failureOf(m_error);
    }
    // A statement that may have done its work before the connection went is not repeated.
    if (inTransaction || (reachedServer && !m_db.dialect().onlyReads(sql))) {
        m_error = lost;
        return dbstate::failureOf(m_error);
    }
    return run(sql, values, reachedServer);
}

QVariant Query::value(const QString& column) const
{
    const int index = m_query.record().indexOf(column);
    return index < 0 ? QVariant() : m_query.value(index);
}

}  // namespace tavro::platform
