#include "datalayer/unitofwork.h"

#include "datalayer/connections.h"

#include <QFileInfo>
#include <QSet>

namespace tavro {

namespace {

int& openUnits()
{
    static int count = 0;
    return count;
}

// The register first and the server database last: a run ended between two commits leaves the
// register ahead of the server database, which the re-run of a package takes as it finds it. The
// archive commits before the main register, so that a document archived and replaced is never
// gone from both: a run ended between the two leaves it archived and still current, which the
// re-run recognises (its stored file is in the archive already).
QList<platform::DbConnection*> unitConnections()
{
    if (isSqlKind())
        return {&connectionOf(Conn::Sql)};
    if (!connectionOf(Conn::Tavro).isValid() && !connections().gstrTavroDbPath.isEmpty())
        prepareConnection(Conn::Tavro, connections().gstrTavroDbPath);
    return {&connectionOf(Conn::Arch),  &connectionOf(Conn::Main), &connectionOf(Conn::Scan),
            &connectionOf(Conn::Parts), &connectionOf(Conn::Log),  &connectionOf(Conn::Desktop),
            &connectionOf(Conn::Tavro)};
}

// Two connections to one file can't hold one transaction each: the second writer would wait
// for the first until its time limit. Such a set-up (one file serving two logical names) keeps
// the statement-by-statement commits.
[[nodiscard]] bool sharesAFile(const QList<platform::DbConnection*>& dbs)
{
    QSet<QString> files;
    for (const platform::DbConnection* db : dbs) {
        if (!db->isValid() || !db->isFile())
            continue;
        const QFileInfo file(db->location());
        const QString path = file.exists() ? file.canonicalFilePath() : file.absoluteFilePath();
        if (files.contains(path))
            return true;
        files.insert(path);
    }
    return false;
}

}  // namespace

UnitOfWork::UnitOfWork()
{
    // Counted from before the first connection opens: opening one lets the between-steps work run.
    ++openUnits();
    const QList<platform::DbConnection*> dbs = unitConnections();
    if (sharesAFile(dbs)) {
        m_open = false;
        --openUnits();
        return;
    }
    for (platform::DbConnection* db : dbs) {
        m_wasOpen << db->isOpen();
        db->beginWork();
    }
    m_folderSyncs.emplace();
}

[[nodiscard]] bool fnUnitOfWorkOpen() { return openUnits() > 0; }

UnitOfWork::~UnitOfWork() { rollback(); }

Outcome<void> UnitOfWork::commit()
{
    Outcome<void> result;
    // Nothing is committed before the names of the files it records are durable.
    if (m_folderSyncs)
        if (auto synced = m_folderSyncs->flush(); !synced)
            result = synced.failure().within(QStringLiteral("UnitOfWork"));
    finish(true, result);
    return result;
}

void UnitOfWork::rollback()
{
    Outcome<void> ignored;
    finish(false, ignored);
}

void UnitOfWork::finish(bool commit, Outcome<void>& result)
{
    if (!m_open)
        return;
    m_open = false;
    m_folderSyncs.reset();
    const QList<platform::DbConnection*> dbs = unitConnections();
    for (qsizetype i = 0; i < dbs.size(); ++i) {
        platform::DbConnection& db = *dbs.at(i);
        // After a failed commit the rest is rolled back: the server database never runs ahead
        // of the register.
        const bool committing = commit && result.ok();
        if (!db.endWork(committing) && committing)
            result = Failure::of(
                Fault::Database,
                QStringLiteral("The commit of %1 failed: %2").arg(db.connectionName(), db.lastError().text));
        if (!m_wasOpen.value(i, true) && db.isOpen())
            db.close();
    }
    --openUnits();
}

}  // namespace tavro
