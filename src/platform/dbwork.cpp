// Transactions, units of work and savepoints on a connection, and the session's advisory lock.

#include "platform/db.h"
#include "platform/dbdialect.h"
#include "platform/dbstate.h"
#include "platform/faultpoints.h"

#include <QSqlError>
#include <QSqlQuery>

namespace tavro::platform {

Outcome<void> DbConnection::transaction()
{
    QSqlDatabase db = handle();
    if (!db.transaction())
        return setError(db.lastError());
    dbstate::transactions().insert(m_name);
    return {};
}

Outcome<void> DbConnection::commit()
{
    faultPoint(FaultKind::DbStatement);
    ++dbstate::counts().commits;
    QSqlDatabase db = handle();
    dbstate::transactions().remove(m_name);
    if (db.commit())
        return {};
    return setError(db.lastError());
}

Outcome<void> DbConnection::rollback()
{
    QSqlDatabase db = handle();
    dbstate::transactions().remove(m_name);
    dbstate::forgetCatalogue(m_name);  // a schema change inside it is undone
    if (db.rollback())
        return {};
    return setError(db.lastError());
}

bool DbConnection::inTransaction() const { return dbstate::transactions().contains(m_name); }

void DbConnection::beginWork()
{
    if (isValid())
        dbstate::works().insert(m_name, dbstate::Work{});
}

bool DbConnection::inWork() const { return dbstate::works().contains(m_name); }

Outcome<void> DbConnection::endWork(bool commitIt)
{
    const auto it = dbstate::works().constFind(m_name);
    if (it == dbstate::works().cend())
        return {};
    const bool spoilt = it->spoilt;
    dbstate::works().erase(it);
    if (!inTransaction()) {
        if (!spoilt || !commitIt) {
            if (spoilt)
                m_error = DbError{DbErrorKind::ConnectionFailed,
                                  {},
                                  QStringLiteral("the unit's transaction was lost with the connection")};
            return {};
        }
        m_error = DbError{
            DbErrorKind::ConnectionFailed, {}, QStringLiteral("the unit's transaction was lost with the connection")};
        return dbstate::failureOf(m_error);
    }
    if (commitIt && !spoilt) {
        Outcome<void> committed = commit();
        if (!committed)
            ignoreOutcome(rollback());  // the commit's failure is the one the unit answers
        return committed;
    }
    // PostgreSQL answers COMMIT of a spoilt transaction with a rollback, not an error.
    const DbError why = m_error;
    ignoreOutcome(rollback());  // undoing is all that is left to do
    if (!commitIt)
        return {};
    m_error = why.isError() ? why : DbError{DbErrorKind::Other, {}, QStringLiteral("a statement of the unit failed")};
    return dbstate::failureOf(m_error);
}

Savepoint::Savepoint(const DbConnection& db) : m_db(db)
{
    if (!DbDialect::of(m_db.kind()).failureSpoilsTransaction() || !m_db.inTransaction())
        return;
    const auto work = dbstate::works().find(m_db.connectionName());
    if (work != dbstate::works().end() && work->spoilt)
        return;  // nothing runs until the rollback
    static qint64 last = 0;
    const QString name = QStringLiteral("tavro_sp%1").arg(++last);
    if (DbDialect::of(m_db.kind())
            .runOwnStatement(m_db.handle(), m_db.connectionName(), QStringLiteral("SAVEPOINT ") + name))
        m_name = name;
}

void Savepoint::keep()
{
    if (m_name.isEmpty())
        return;
    if (dbstate::works().value(m_db.connectionName()).spoilt)
        return;  // a failure since the savepoint: undone at the end of the scope
    if (DbDialect::of(m_db.kind())
            .runOwnStatement(m_db.handle(), m_db.connectionName(), QStringLiteral("RELEASE SAVEPOINT ") + m_name))
        m_name.clear();
}

Savepoint::~Savepoint()
{
    if (m_name.isEmpty())
        return;
    // The statements since the savepoint are undone and the transaction is usable again.
    const bool undone =
        DbDialect::of(m_db.kind())
            .runOwnStatement(m_db.handle(), m_db.connectionName(), QStringLiteral("ROLLBACK TO SAVEPOINT ") + m_name);
    if (const auto work = dbstate::works().find(m_db.connectionName()); undone && work != dbstate::works().end())
        work->spoilt = false;
    dbstate::forgetCatalogue(m_db.connectionName());  // a schema change since the savepoint is undone
}

Outcome<bool> DbConnection::tryAdvisoryLock(qint64 key)
{
    QSqlError error;
    const std::optional<bool> taken = dialect().tryAdvisoryLock(handle(), key, error);
    if (!taken)
        return setError(error);
    return *taken;
}

void DbConnection::unlockAdvisory(qint64 key) { dialect().unlockAdvisory(handle(), key); }

}  // namespace tavro::platform
