#include "tasks/chasing.h"

#include "datalayer/connections.h"
#include "datalayer/texthelpers.h"
#include "datalayer/users.h"
#include "mail/mailsend.h"
#include "platform/clock.h"
#include "platform/db.h"
#include "register/docfields.h"
#include "register/readdoc.h"
#include "register/workflows.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "store/tracklog.h"
#include "tasks/tasklist.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSet>

#include <optional>

namespace tavro {

namespace {

[[nodiscard]] bool fnIsGroup(const QString& name)
{
    QString type;
    if (!GetUserType(name, type))
        return false;
    return type.trimmed().compare(QLatin1String("GROUP"), Qt::CaseInsensitive) == 0;
}

void fnResolve(const QStringList& names, QStringList& members, QSet<QString>& expanded)
{
    members = QStringList{QString()};
    for (qsizetype i = 1; i < names.size(); ++i) {
        const QString& name = names.at(i);
        if (!fnIsGroup(name)) {
            members << name;
            continue;
        }
        const QString key = name.trimmed().toUpper();
        if (expanded.contains(key))
            continue;
        expanded.insert(key);
        QStringList groupMembers;
        if (!GetGroupMembers(name, groupMembers))
            subLogStatus(QStringLiteral("ResolveMemberList:The members of %1 can't be read").arg(name),
                         StatusWindow::None, /*isError=*/true);
        QStringList resolved;
        fnResolve(groupMembers, resolved, expanded);
        for (qsizetype j = 1; j < resolved.size(); ++j) {
            const QString member = resolved.at(j).toUpper();
            bool present = false;
            for (qsizetype k = 1; k < members.size() && !present; ++k)
                present = members.at(k).compare(member, Qt::CaseInsensitive) == 0;
            if (!present)
                members << member;
        }
    }
}

// One workflow document as the check reads it.
struct WaitingDoc {
    QString workflow;
    QString workPath;
    QString state;
    QVariant dateSubmit;
    QString document;
    QString waiting;
};

Outcome<QList<WaitingDoc>> fnReadWaitingDocs()
{
    DbTableAccess access(QStringLiteral("HALDB"), QStringLiteral("WORKFLOWDOCS"));
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The workflow documents can't be opened"));
    const platform::DbConnection& db = access.connection();
    const auto n = [&db](const char* column) { return db.quoteName(QString::fromLatin1(column)); };
    platform::Query q(db);
    if (!q.exec(QStringLiteral("SELECT %1, %2, %3, %4, %5, %6 FROM %7 WHERE %8 = ? AND %9 = ? AND %6 IS NOT NULL "
                               "AND %6 <> ? ORDER BY %10")
                    .arg(n("WORKFLOW"), n("WORKPATH"), n("WORKFLOWSTATE"), n("DATESUBMIT"), n("DOCUMENT"), n("WAITING"),
                         access.quotedTable(), n("TAVROENABLED"), n("COMPLETE"), n("LASTACTION")),
                {platform::DbConnection::toDbBool(true), platform::DbConnection::toDbBool(false), QStringLiteral("")}))
        return Failure::of(Fault::Database, q.error().text);
    QList<WaitingDoc> docs;
    while (q.next()) {
        // The register stores a waiting name followed by a blank.
        docs << WaitingDoc{fnTrimNoNull(q.value(0)), fnTrimNoNull(q.value(1)), fnTrimNoNull(q.value(2)), q.value(3),
                           fnTrimNoNull(q.value(4)), fnTrimNoNull(q.value(5))};
    }
    return docs;
}

// The submission numbers of the workflow's documents, joined with "-".
QString fnWorkflowSubIds(const QString& document)
{
    QStringList dwgNos;
    QStringList sheetNos;
    QStringList sources;
    if (!subSplitTriples(document, dwgNos, sheetNos, sources, 0))
        subLogStatus(QStringLiteral("CHECKCHASING: ")
                         + QStringLiteral("The document list \"%1\" is not a list of documents").arg(document),
                     StatusWindow::None, /*isError=*/true);
    QString subIds;
    for (qsizetype i = 0; i < dwgNos.size(); ++i) {
        if (dwgNos.at(i).isEmpty())
            continue;
        QString source = i < sources.size() ? sources.at(i) : QString();
        const Outcome<std::optional<DocumentRec>> read =
            ReadRdb(dwgNos.at(i), i < sheetNos.size() ? sheetNos.at(i) : QString(), source);
        if (!read) {
            // Its register can't be read: said, and the others still name the workflow.
            subLogStatus(QStringLiteral("CHECKCHASING: ") + dwgNos.at(i) + QStringLiteral(": ") + read.error(),
                         StatusWindow::None, /*isError=*/true);
            continue;
        }
        if (!read->has_value())
            continue;
        const DocumentRec& doc = **read;
        QString value;
        if (!GetDocValue(generalSettings().gstrXnSubIDField, doc, value, false)) {
            // Its submission number can't be formed: the others still name the workflow.
            subLogStatus(QStringLiteral("CHECKCHASING: ")
                             + QStringLiteral("The field %1 of %2 can't be read")
                                   .arg(generalSettings().gstrXnSubIDField, dwgNos.at(i)),
                         StatusWindow::None, /*isError=*/true);
            continue;
        }
        subIds = subIds.isEmpty() ? value : subIds + QLatin1Char('-') + value;
    }
    return subIds;
}

// When a waiting document's state is due: the day it is overdue and whether that has passed.
struct Due {
    QDateTime overdue;
    bool isOverdue = false;
    QDateTime now;
};

// A document without a valid submission date, a state the workflow does not know, or one
// neither due for a prompt nor overdue is left alone; a path that can't be read fails.
Outcome<std::optional<Due>> fnDueOf(const WaitingDoc& row)
{
    const QDateTime submitted = row.dateSubmit.toDateTime();
    if (row.dateSubmit.isNull() || !submitted.isValid()) {
        subLogStatus(QStringLiteral("CHECKCHASING: ")
                         + QStringLiteral("A workflow document waiting on %1 has no valid DATESUBMIT").arg(row.waiting),
                     StatusWindow::None, /*isError=*/true);
        return std::optional<Due>();
    }
    const Outcome<std::optional<PathStateRec>> read = XnReadWorkFlowPathState(row.workPath, row.state);
    if (!read)
        return read.failure();
    if (!read->has_value())
        return std::optional<Due>();
    const PathStateRec& state = **read;

    Due due;
    due.overdue = submitted.addDays(state.TIMESPANDAYS);
    const QDateTime prompt = submitted.addDays(qint16(state.TIMESPANDAYS - state.PROMPTDAYS));
    due.now = platform::Clock::now();
    due.isOverdue = due.now > due.overdue;
    if (!due.isOverdue && !(due.now > prompt))
        return std::optional<Due>();
    return std::optional<Due>(due);
}

struct Prompt {
    QString recipient;
    QString text;
    QString logSubject;
};

// The overdue notice goes to the workflow's supervisor (none when the workflow is not known; a
// workflow that can't be read fails), the impending one to whoever the document waits on.
Outcome<std::optional<Prompt>> fnComposePrompt(const WaitingDoc& row, const Due& due, const QString& subIds)
{
    const GeneralSettingsValues& g = generalSettings();
    Prompt prompt;
    if (due.isOverdue) {
        subLogStatus(QStringLiteral("Notifying Overdue States"));
        const Outcome<std::optional<WorkflowRec>> workflow = XnReadWorkFlow(row.workflow);
        if (!workflow)
            return workflow.failure();
        if (!workflow->has_value())
            return std::optional<Prompt>();
        prompt.recipient = (*workflow)->Supervisor;
        prompt.text = g.gstrOverdueText;
        prompt.logSubject = QStringLiteral("Submission Overdue");
    } else {
        subLogStatus(QStringLiteral("Notifying Impending Deadlines"));
        prompt.recipient = row.waiting;
        prompt.text = g.gstrPromptText;
        prompt.logSubject = QStringLiteral("Approval Due Shortly");
    }
    subReplaceNoCase(prompt.text, QStringLiteral("[SUBID]"), subIds);
    subReplaceNoCase(prompt.text, QStringLiteral("[OVERDUEDATE]"), due.overdue.toString(QStringLiteral("dd/MM/yyyy")));
    subReplaceNoCase(prompt.text, QStringLiteral("[CREATEDATE]"),
                     due.now.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    return std::optional<Prompt>(prompt);
}

// Mails the prompt to the recipient, or to each member of a recipient group, and logs each mail
// sent or left queued for the next Send/Receive. False when any was not sent or not logged.
[[nodiscard]] bool fnSendPrompt(const Prompt& prompt, const QString& chaseId, const QString& subIds)
{
    const MailAccount& info = mailAccounts().gudtInformationMailbox;
    QStringList members{QString()};
    if (fnIsGroup(prompt.recipient))
        ResolveMemberList(QStringList{QString(), prompt.recipient}, members);
    else
        members << prompt.recipient;

    bool allSent = true;
    for (qsizetype i = 1; i < members.size(); ++i) {
        CdoSendArgs args;
        args.name = members.at(i);
        args.profile = QStringLiteral("TAVRO-SERVER");
        args.senderAddress = info.EmailAddress;
        args.password = info.EmailPassword;
        args.subject = prompt.logSubject + QLatin1Char(' ');
        args.body = prompt.text;
        const SendOutcome sent = SendCdoMessageToAnyone(args);
        const SendFate fate = platform::fateOf(sent);
        if (fate == SendFate::NotSent) {
            subLogStatus(
                QStringLiteral("CHECKCHASING: ")
                    + QStringLiteral("The prompt to %1 was not sent%2")
                          .arg(args.name, sent.error().isEmpty() ? QString() : QStringLiteral(": ") + sent.error()),
                StatusWindow::None, /*isError=*/true);
            allSent = false;
            continue;
        }
        // A prompt still queued goes with the next Send/Receive: it is logged as sent all the same.
        if (fate == SendFate::Queued)
            subLogStatus(QStringLiteral("The prompt to %1 stays in the Outbox: %2").arg(args.name, sent.error()));
        TrackLogRecord record;
        record.ID = chaseId;
        record.MailParty = args.name;
        record.MailDate = platform::Clock::now();
        record.MailSubject = prompt.logSubject;
        record.MailAddress = args.address;
        record.MailText = prompt.text;
        record.MailSubID = subIds;
        if (!SaveChaseOutLog(record))
            allSent = false;
    }
    return allSent;
}

}  // namespace

void ResolveMemberList(const QStringList& names, QStringList& members)
{
    QSet<QString> expanded;
    fnResolve(names, members, expanded);
}

[[nodiscard]] bool CheckChasing()
{
    const Outcome<RunLock> lock = fnTakeTaskRunLock(QStringLiteral("CheckChasing"), QStringLiteral("workflow prompts"));
    if (!lock)
        return false;
    subLogStatus(QStringLiteral("Checking Worklow Prompts"));
    const Outcome<QList<WaitingDoc>> docs = fnReadWaitingDocs();
    if (!docs) {
        subLogStatus(QStringLiteral("CHECKCHASING: ") + docs.error(), StatusWindow::None, /*isError=*/true);
        subLogStatus(QStringLiteral("Prompt Done"));
        return false;
    }

    bool allSent = true;
    // A workflow or path that can't be read leaves the row unprompted and the pass failed.
    const auto unread = [&allSent](const Failure& failure) {
        subLogStatus(QStringLiteral("CHECKCHASING: ") + failure.text, StatusWindow::None, /*isError=*/true);
        allSent = false;
    };
    for (const WaitingDoc& row : *docs) {
        // A run that took the lock after its file was removed carries on alone.
        if (const Outcome<void> held = lock->confirm(); !held) {
            subLogStatus(QStringLiteral("CHECKCHASING: ") + held.error() + QStringLiteral(" - the prompts stop here"),
                         StatusWindow::None, /*isError=*/true);
            allSent = false;
            break;
        }
        const Outcome<std::optional<Due>> due = fnDueOf(row);
        if (!due) {
            unread(due.failure());
            continue;
        }
        if (!due->has_value())
            continue;
        const QString chaseId = GetRecID(QStringLiteral("CHASE"));
        const QString subIds = fnWorkflowSubIds(row.document);
        const Outcome<std::optional<Prompt>> prompt = fnComposePrompt(row, **due, subIds);
        if (!prompt) {
            unread(prompt.failure());
            continue;
        }
        if (!prompt->has_value())
            continue;
        if (!fnSendPrompt(**prompt, chaseId, subIds))
            allSent = false;
        QCoreApplication::processEvents();
    }
    subLogStatus(QStringLiteral("Prompt Done"));
    return allSent;
}

}  // namespace tavro
