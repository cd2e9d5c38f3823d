/*
 * Takes a document's key out of the workflow runs that name it. subRemoveDocFromWorkflows first
 * collects the matching runs, then handles each: a run whose list is the key alone is deleted
 * together with its entries, and another has its list rewritten by fnListWithoutKey. A failed step
 * is logged and remembered, and the walk goes on.
 */
#include "register/removeworkflow.h"

#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/notifier.h"
#include "register/registernames.h"
#include "register/workflows.h"

#include <QList>

namespace tavro {

using platform::Query;

namespace {

struct RemovalRun {
    QVariant docId;  // as stored, to find the row again
    QString list;
};

}  // namespace

std::optional<QString> fnListWithoutKey(const QString& list, const QString& key)
{
    if (key.isEmpty())
        return std::nullopt;
    // The separator is part of the search text, so a longer first entry that merely begins with
    // the key does not match. "K;B" without "K" gives "B".
    const QString leading = key + QLatin1Char(';');
    if (list.startsWith(leading, Qt::CaseInsensitive))
        return list.mid(leading.size());
    const QString inner = QLatin1Char(';') + key;
    for (qsizetype at = list.indexOf(inner, 0, Qt::CaseInsensitive); at >= 0;
         at = list.indexOf(inner, at + 1, Qt::CaseInsensitive)) {
        const qsizetype end = at + inner.size();
        // A hit counts only when the entry ends there. For key "K", the hit in "A;K2;K" is
        // followed by "2", so the search goes on to the last entry and gives "A;K". Cutting from
        // the leading separator leaves no double or trailing one.
        if (end == list.size() || list.at(end) == QLatin1Char(';'))
            return list.left(at) + list.mid(end);
    }
    return std::nullopt;
}

Outcome<void> subDeleteWorkflowDoc(const QString& registerName, const QString& docId)
{
    // Entries go before the run: if deleting them fails, this function returns without having
    // touched the run's row.
    for (const char* table : {"WORKFLOWENTRIES", "WORKFLOWDOCS"}) {
        DbTableAccess t(registerName, QString::fromLatin1(table));
        if (!t.ok())
            return Outcome<void>::failed(fnAccessFailure(t));
        if (!t.connection().exec(
                QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quotedTable(), t.connection().textEquals("DOCID")),
                {docId}))
            return Outcome<void>::failed(t.connection().lastError().text);
    }
    return {};
}

[[nodiscard]] bool subRemoveDocFromWorkflows(const QString& dwgNo, const QString& sheetNo)
{
    const QString key = fnWorkflowDocKey(dwgNo, sheetNo, kMain);
    DbTableAccess t(QStringLiteral("HALDB"), QStringLiteral("WORKFLOWDOCS"));
    if (!t.ok()) {
        platform::writeStatus(QStringLiteral("subRemoveDocFromWorkflows:") + fnAccessFailure(t), true);
        return false;
    }

    // The runs are gathered in a list and the query's block closed, so the SELECT is finished
    // before the loop below writes to the same table.
    QList<RemovalRun> runs;
    {
        Query q(t.connection());
        if (!q.exec(QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4")
                        .arg(t.connection().quoteName(QStringLiteral("DOCID")),
                             t.connection().quoteName(QStringLiteral("DOCUMENT")), t.quotedTable(),
                             fnWholeEntryCondition(t.connection(), QStringLiteral("DOCUMENT"))),
                    fnWholeEntryValues(key))) {
            platform::writeStatus(QStringLiteral("subRemoveDocFromWorkflows:") + q.error().text, true);
            return false;
        }
        while (q.next())
            runs.append(RemovalRun{q.value(0), fnTrimNoNull(q.value(1))});
    }

    bool allDone = true;
    for (const RemovalRun& run : runs) {
        QVariantList values;
        if (run.list.compare(key, Qt::CaseInsensitive) == 0) {
            // The run named this document alone: it goes, with its entries.
            const QString condition = fnKeyCondition(t.connection(), QStringLiteral("DOCID"), run.docId, values);
            if (!t.connection().exec(QStringLiteral("DELETE FROM %1 WHERE %2").arg(t.quotedTable(), condition),
                                     values)) {
                platform::writeStatus(QStringLiteral("subRemoveDocFromWorkflows:") + t.connection().lastError().text,
                                      true);
                allDone = false;
                continue;
            }
            if (const Outcome<void> deleted = subDeleteWorkflowDoc(kMain, fnTrimNoNull(run.docId)); !deleted.ok()) {
                platform::writeStatus(QStringLiteral("subRemoveDocFromWorkflows:") + deleted.error(), true);
                allDone = false;
            }
            continue;
        }
        const std::optional<QString> rest = fnListWithoutKey(run.list, key);
        // The key is no whole entry of this list, so the run stays as it is and does not count as
        // a failure.
        if (!rest)
            continue;
        // The new list must be bound first, because the placeholder in SET stands before the one
        // in WHERE.
        values << *rest;
        const QString condition = fnKeyCondition(t.connection(), QStringLiteral("DOCID"), run.docId, values);
        if (!t.connection().exec(
                QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                    .arg(t.quotedTable(), t.connection().quoteName(QStringLiteral("DOCUMENT")), condition),
                values)) {
            platform::writeStatus(QStringLiteral("subRemoveDocFromWorkflows:") + t.connection().lastError().text, true);
            allDone = false;
        }
    }
    return allDone;
}

}  // namespace tavro
