#include "pages/removalactions.h"

#include "register/archive.h"
#include "register/readdoc.h"
#include "register/removeworkflow.h"
#include "register/submissiondocs.h"
#include "store/generalsettings.h"
#include "store/logreader.h"
#include "tasks/decisions.h"

#include <functional>

namespace tavro {

namespace {

// The log deletes: key, procedure, logical database, table, the column that holds the Sub ID.
const struct LogDelete {
    const char* key;
    const char* procedure;
    const char* logical;
    const char* table;
    const char* column;
} kLogDeletes[] = {
    {"DELSUB", "subDelSubmissionLog", "TAVRODB", "SUBMISSIONLOG", "SubId"},
    {"DELATT", "subDelAttachmentLog", "TAVRODB", "ATTACHLOG", "SubId"},
    {"DELWEBREC", "subDelWebReceiptLog", "TAVRODB", "WEBRECEIPT", "SubId"},
    {"DELTRACKLOG", "subDelTrackingLog", "TAVRODB", "TRACKINGLOG", "MAILSUBID"},
    {"DELTRACKRESPONSE", "subDelTrackResponseLog", "TAVRODB", "TRACKLOGOUT", "MAILSUBID"},
    {"DELCHASELOG", "subDelChaseLog", "TAVRODB", "CHASELOG", "MAILSUBID"},
    {"DELTASK", "subDelSubTasks", "TAVRO", "TASKLIST", "SUBID"},
};

Outcome<void> deleteRows(const LogDelete& d, const QString& subId)
{
    const Outcome<int> deleted =
        fnDeleteLogRows(QLatin1String(d.logical), QLatin1String(d.table), QLatin1String(d.column), subId);
    if (!deleted)
        return deleted.failure().within(QLatin1String(d.procedure));
    return {};
}

// Archives the document of the register when it is there.
Outcome<void> archiveDoc(const QString& dwgNo, const QString& sheetNo, const QString& registerName)
{
    QString reg = registerName;
    // A register that can't be read is no missing document: the step fails.
    const Outcome<std::optional<DocumentRec>> read = ReadRdb(dwgNo, sheetNo, reg);
    if (!read)
        return read.failure();
    if (!read->has_value())
        return {};
    DocumentRec doc = **read;
    // A document already archived is left alone, which is no failure.
    if (reg == QLatin1String("ARCH"))
        return {};
    return subArchiveDocument(doc, false);
}

DeleteSwitches everything(bool history)
{
    DeleteSwitches s;
    s.record = s.distribution = s.devHistory = s.part = s.partsList = s.folderLinks = s.file = true;
    s.history = history;
    return s;
}

// The step's failure with the procedure's name in front.
Outcome<void> within(const QString& routine, const Outcome<void>& done)
{
    return done ? done : Outcome<void>(done.failure().within(routine));
}

// Acts on every numbered document whose XnSubIDField holds the Sub ID; each is tried, and the
// last failure is the step's.
Outcome<void> eachDocOf(const QString& routine, const QString& subId,
                        const std::function<Outcome<void>(const SubmissionDoc&)>& act)
{
    const auto docs = fnDocsOfSubmission(generalSettings().gstrXnSubIDField, subId);
    if (!docs)
        return docs.failure().within(routine);
    Outcome<void> result;
    for (const SubmissionDoc& d : *docs) {
        if (d.dwgNo.isEmpty())
            continue;
        if (const Outcome<void> done = act(d); !done)
            result = within(routine, done);
    }
    return result;
}

}  // namespace

Outcome<void> subDelXnAttachments(const QString& subId)
{
    return eachDocOf(QStringLiteral("subDelXnAttachments"), subId, [](const SubmissionDoc& d) {
        QString reg = d.dbSource;
        // Their history rows stay: the register keeps what happened to the documents.
        return subDeleteDocument(d.dwgNo, d.sheetNo, reg, everything(false));
    });
}

Outcome<void> subArchiveXnAttachments(const QString& subId)
{
    return eachDocOf(QStringLiteral("subArchiveXnAttachments"), subId,
                     [](const SubmissionDoc& d) { return archiveDoc(d.dwgNo, d.sheetNo, d.dbSource); });
}

Outcome<void> subDelWorkflowDocs(const QString& subId)
{
    if (!subRemoveDocFromWorkflows(subId + QStringLiteral("/A"), QStringLiteral("AF")))
        return Failure::of(Fault::Database, QStringLiteral("subDelWorkflowDocs:A workflow run was not changed"));
    return {};
}

Outcome<void> subRemoveOriginalDoc(const QString& subId, const QString& mode)
{
    const QString routine = QStringLiteral("subRemoveOriginalDoc");
    const QString dwgNo = subId + QStringLiteral("/A");
    const QString sheetNo = QStringLiteral("01");
    if (mode == QLatin1String("ARCHIVE")) {
        return within(routine, archiveDoc(dwgNo, sheetNo, QStringLiteral("MAIN")));
    }
    if (mode != QLatin1String("DELETE"))
        return {};
    // The stored ISSUE decides, exactly as written: the register's reader gives it in upper case.
    const auto issue = fnStoredIssue(dwgNo, sheetNo);
    if (!issue)
        return issue.failure().within(routine);
    if (!*issue)
        return {};
    static const QStringList kept = {QStringLiteral("ISSUED"), QStringLiteral("ISSUED_"),
                                     QStringLiteral("RELEASED_FOR_CHANGE")};
    if (kept.contains(**issue))
        return within(routine, archiveDoc(dwgNo, sheetNo, QStringLiteral("MAIN")));
    QString reg = QStringLiteral("MAIN");
    return within(routine, subDeleteDocument(dwgNo, sheetNo, reg, everything(true)));
}

Outcome<void> subTellPortal(const QString& subId)
{
    // The notice is made from the submission's log row: without that row nothing can be told,
    // which is this step's failure and not a notice sent.
    const QString routine = QStringLiteral("SendResult");
    const Outcome<LogRows> row = fnReadLogRows(QStringLiteral("SUBMISSIONLOG"), QStringLiteral("SubId"), subId, {});
    if (!row)
        return row.failure().within(routine);
    if (row->rows.isEmpty())
        return Failure::of(
            Fault::NotFound,
            QStringLiteral("SendResult:The submission log has no row for %1; the removal notice can't be sent")
                .arg(subId));
    // The tool opened again for a removal that did not finish: a notice that went out is not sent
    // again, and one cut off between its mail and its row is found by its key.
    const Outcome<bool> told = fnRemovalNoticeLogged(subId);
    if (!told)
        return told.failure().within(routine);
    if (*told)
        return {};
    if (!SendResult(subId, QStringLiteral("DELETED"), QStringLiteral("REMOVAL-") + subId))
        return Failure::of(Fault::Mail, QStringLiteral("SendResult:The removal notice was not sent"));
    return {};
}

Outcome<void> subDoAction(const QString& actionKey, const QString& subId)
{
    // Every step works on the rows and documents keyed by the Sub ID: an empty one would reach
    // the rows keyed '' and the documents whose field is empty.
    if (subId.trimmed().isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("subDoAction:No Sub No was given; nothing was removed"));
    for (const LogDelete& d : kLogDeletes) {
        if (actionKey == QLatin1String(d.key))
            return deleteRows(d, subId);
    }
    using Step = Outcome<void> (*)(const QString&);
    static const QList<std::pair<const char*, Step>> steps = {
        {"DELETEXNATTACH", subDelXnAttachments},
        {"ARCHIVEXNATTACH", subArchiveXnAttachments},
        {"DELWORKFLOWDOC", subDelWorkflowDocs},
        {"TELLKVN", subTellPortal},
    };
    for (const auto& [key, step] : steps) {
        if (actionKey == QLatin1String(key))
            return step(subId);
    }
    if (actionKey == QLatin1String("DELETEORIGINALDOC"))
        return subRemoveOriginalDoc(subId, QStringLiteral("DELETE"));
    if (actionKey == QLatin1String("ARCHIVEORIGINALDOC"))
        return subRemoveOriginalDoc(subId, QStringLiteral("ARCHIVE"));
    return {};
}

}  // namespace tavro
