#include "pages/removalactions.h"

#include "register/archive.h"
#include "register/readdoc.h"
#include "register/removeworkflow.h"
#include "register/submissiondocs.h"
#include "store/generalsettings.h"
#include "store/logreader.h"
#include "tasks/decisions.h"

namespace tavro {

namespace {

Outcome<void> deleteRows(const char* procedure, const char* logical, const char* table, const char* column,
                         const QString& subId)
{
    const Outcome<int> deleted =
        fnDeleteLogRows(QLatin1String(logical), QLatin1String(table), QLatin1String(column), subId);
    if (!deleted)
        return deleted.failure().within(QLatin1String(procedure));
    return {};
}

// Archives the document of the register when it is there.
Outcome<void> archiveDoc(const QString& dwgNo, const QString& sheetNo, const QString& registerName)
{
    DocumentRec doc;
    bool found = false;
    QString reg = registerName;
    ReadRdb(dwgNo, sheetNo, reg, doc, found);
    if (!found)
        return {};
    // A document already archived is left alone, which is no failure.
    if (reg == QLatin1String("ARCH"))
        return {};
    bool success = false;
    subArchiveDocument(doc, success, false);
    if (!success)
        return Failure::of(Fault::Failed, QStringLiteral("%1 %2 was not archived").arg(dwgNo, sheetNo));
    return {};
}

DeleteSwitches everything(bool history)
{
    DeleteSwitches s;
    s.record = s.distribution = s.devHistory = s.part = s.partsList = s.folderLinks = s.file = true;
    s.history = history;
    return s;
}

}  // namespace

Outcome<void> subDelSubmissionLog(const QString& subId)
{
    return deleteRows("subDelSubmissionLog", "TAVRODB", "SUBMISSIONLOG", "SubId", subId);
}
Outcome<void> subDelAttachmentLog(const QString& subId)
{
    return deleteRows("subDelAttachmentLog", "TAVRODB", "ATTACHLOG", "SubId", subId);
}
Outcome<void> subDelWebReceiptLog(const QString& subId)
{
    return deleteRows("subDelWebReceiptLog", "TAVRODB", "WEBRECEIPT", "SubId", subId);
}
Outcome<void> subDelTrackingLog(const QString& subId)
{
    return deleteRows("subDelTrackingLog", "TAVRODB", "TRACKINGLOG", "MAILSUBID", subId);
}
Outcome<void> subDelTrackResponseLog(const QString& subId)
{
    return deleteRows("subDelTrackResponseLog", "TAVRODB", "TRACKLOGOUT", "MAILSUBID", subId);
}
Outcome<void> subDelChaseLog(const QString& subId)
{
    return deleteRows("subDelChaseLog", "TAVRODB", "CHASELOG", "MAILSUBID", subId);
}
Outcome<void> subDelSubTasks(const QString& subId)
{
    return deleteRows("subDelSubTasks", "TAVRO", "TASKLIST", "SUBID", subId);
}

Outcome<void> subDelXnAttachments(const QString& subId)
{
    const QString routine = QStringLiteral("subDelXnAttachments");
    const auto docs = fnDocsOfSubmission(generalSettings().gstrXnSubIDField, subId);
    if (!docs)
        return docs.failure().within(routine);
    std::optional<Failure> failed;
    for (const SubmissionDoc& d : *docs) {
        if (d.dwgNo.isEmpty())
            continue;
        QString reg = d.dbSource;
        // Their history rows stay: the register keeps what happened to the documents.
        const Outcome<void> deleted = subDeleteDocument(d.dwgNo, d.sheetNo, reg, everything(false));
        if (!deleted)
            failed = deleted.failure().within(routine);
    }
    if (failed)
        return *failed;
    return {};
}

Outcome<void> subArchiveXnAttachments(const QString& subId)
{
    const QString routine = QStringLiteral("subArchiveXnAttachments");
    const auto docs = fnDocsOfSubmission(generalSettings().gstrXnSubIDField, subId);
    if (!docs)
        return docs.failure().within(routine);
    std::optional<Failure> failed;
    for (const SubmissionDoc& d : *docs) {
        if (d.dwgNo.isEmpty())
            continue;
        const Outcome<void> archived = archiveDoc(d.dwgNo, d.sheetNo, d.dbSource);
        if (!archived)
            failed = archived.failure().within(routine);
    }
    if (failed)
        return *failed;
    return {};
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
        const Outcome<void> archived = archiveDoc(dwgNo, sheetNo, QStringLiteral("MAIN"));
        return archived ? archived : Outcome<void>(archived.failure().within(routine));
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
    if (kept.contains(**issue)) {
        const Outcome<void> archived = archiveDoc(dwgNo, sheetNo, QStringLiteral("MAIN"));
        return archived ? archived : Outcome<void>(archived.failure().within(routine));
    }
    QString reg = QStringLiteral("MAIN");
    const Outcome<void> deleted = subDeleteDocument(dwgNo, sheetNo, reg, everything(true));
    return deleted ? deleted : Outcome<void>(deleted.failure().within(routine));
}

Outcome<void> subTellPortal(const QString& subId)
{
    if (!SendResult(subId, QStringLiteral("DELETED")))
        return Failure::of(Fault::Mail, QStringLiteral("SendResult:The removal notice was not sent"));
    return {};
}

Outcome<void> subDoAction(const QString& actionKey, const QString& subId)
{
    using Step = Outcome<void> (*)(const QString&);
    static const QList<std::pair<const char*, Step>> steps = {
        {"DELSUB", subDelSubmissionLog},
        {"DELATT", subDelAttachmentLog},
        {"DELETEXNATTACH", subDelXnAttachments},
        {"ARCHIVEXNATTACH", subArchiveXnAttachments},
        {"DELWEBREC", subDelWebReceiptLog},
        {"DELTRACKLOG", subDelTrackingLog},
        {"DELTRACKRESPONSE", subDelTrackResponseLog},
        {"DELCHASELOG", subDelChaseLog},
        {"DELWORKFLOWDOC", subDelWorkflowDocs},
        {"DELTASK", subDelSubTasks},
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
