#include "mailintake/planningmail.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"
#include "mail/cabexpand.h"
#include "mail/mailfiling.h"
#include "mailintake/attachexpand.h"
#include "mailintake/blanks.h"
#include "mailintake/mailactions.h"
#include "mailintake/mailregistration.h"
#include "mailintake/planningproposal.h"
#include "mailintake/sheetregistration.h"
#include "mailintake/subdetails.h"
#include "mailintake/submissionmail.h"
#include "register/projects.h"
#include "register/xndefaults.h"
#include "store/attachlog.h"
#include "store/generalsettings.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/lookups.h"

#include <QDir>
#include <QFileInfo>

namespace tavro {

namespace {

// The working values of one mail.
struct PlanningMail {
    MailActionState state;
    QString key;
    SubLogRecord record;
    clsAttachment attachments;
    qint16 proposal = 0;
    QString reference;
    QString formattedReference;
    QString description;
    clsContact applicant;
    clsContact agent;
    QString carriedOn;  // the submission a mail met again carries on under
    QList<DescribedDocument> described;  // every document of the proposal that names its cabinet
    QStringList unregistered;  // what the mail brought that was left unregistered, by name
    bool whole = false;
    platform::UnpackBudget unpackBudget = platform::UnpackBudget::forMail();  // what its cabinets may unpack
};

void planningStep(const PlanningMail& m, const QString& text, bool isError = false)
{
    subLogMailStep(m.state, text, isError);
}

// "{" and the text between the subject's first "{" and the next "}", and "}".
QString planningKey(const QString& subject)
{
    const qsizetype open = subject.indexOf(QLatin1Char('{'));
    const qsizetype close = open < 0 ? -1 : subject.indexOf(QLatin1Char('}'), open + 1);
    const QString inner = open < 0 || close < 0 ? QString() : subject.mid(open + 1, close - open - 1);
    return QLatin1Char('{') + inner + QLatin1Char('}');
}

// Every attachment saved in the mail's own folder and listed.
void takePlanningAttachments(MailSession& session, const MailMessage& mail, PlanningMail& m)
{
    QStringList namesSeen;
    const qint32 count = qint32(mail.Attachments().size());
    for (qint32 i = 1; i <= count && !m.state.cancelled; ++i) {
        const QString attachId = GetRecID(QStringLiteral("ATTACH"));
        const QString name = fnReadMailAttachmentName(session, mail, i, m.state);
        if (attachId.isEmpty()) {
            subMailStepFailed(m.state, QStringLiteral("no attachment number was issued"));
            m.state.bad = true;
            continue;
        }
        const QString saved = fnSaveMailAttachment(session, mail, i, name, namesSeen, m.state);
        const qint16 entry = m.attachments.Add(attachId, saved, name);
        if (entry == 0) {
            subMailStepFailed(m.state, m.attachments.Error());
            m.state.bad = true;
            continue;
        }
        if (name.compare(QLatin1String("PLANNING.XML"), Qt::CaseInsensitive) == 0)
            m.proposal = entry;
    }
}

// The proposal: a mail without a readable one (none attached, or its save failed) is not
// registered.
void readProposal(PlanningMail& m)
{
    const QString path = m.attachments.ExtractedFile(QString(), m.proposal);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        planningStep(m, QStringLiteral(" Proposal.Xml is missing ERR"));
        m.state.accepted = false;
        return;
    }
    const Outcome<void> read = ReadPlanningXML(path, m.reference, m.formattedReference, m.description, m.attachments,
                                               m.applicant, m.agent, &m.described);
    if (!read) {
        subMailStepFailed(m.state, read.failure());
        return;
    }
    m.record.PPREF = m.formattedReference;
    planningStep(m, QStringLiteral(": PP Ref Number is ") + m.formattedReference);
}

// A document the proposal describes in a cabinet the mail did not bring never arrived: the mail
// is not registered.
void checkDescribedAttached(PlanningMail& m)
{
    for (const DescribedDocument& document : std::as_const(m.described)) {
        if (m.attachments.entry(document.cabinet, 0))
            continue;
        subMailStepFailed(m.state,
                          QStringLiteral("The document ") + document.fileName + QStringLiteral(" is described in ")
                              + document.cabinet + QStringLiteral(", which was not attached"),
                          Fault::NotFound);
    }
}

// Every compressed attachment expanded into the working folder. Whether each described
// document came out is checked after, before anything is registered.
void expandCabinets(PlanningMail& m)
{
    const Outcome<QString> ready = fnReadySubmissionWorkFolder(m.state.subId);
    if (!ready) {
        subMailStepFailed(m.state,
                          QStringLiteral("The folder ") + fnSubmissionWorkFolder(m.state.subId)
                              + QStringLiteral(" can't be made: ") + ready.error(),
                          ready.kind());
        return;
    }
    const QString folder = *ready;
    for (qint16 i = 1; i <= m.attachments.Count(); ++i) {
        if (!m.attachments.Compressed(QString(), i))
            continue;
        const QString fileName = m.attachments.FileName(QString(), i);
        subLogStatus(fileName + QStringLiteral(" About to expand"));
        if (Expand(m.attachments, QString(), i, folder, kCabinetExpandSeconds, &m.unpackBudget))
            planningStep(m, QStringLiteral(" ") + fileName + QStringLiteral(" Expansion Success"));
        else
            planningStep(m, QStringLiteral(" ") + fileName + QStringLiteral(" Expansion failure :ERR"));
    }
}

// Every described cabinet or zip entry must have given its document (a ".ZIP" entry never does,
// and a file name with a folder part is refused): otherwise the mail is not registered at all, so
// nothing half-registered blocks the same mail sent again.
void checkDescribedExpanded(PlanningMail& m)
{
    for (qint16 i = 1; i <= m.attachments.Count(); ++i) {
        if (!m.attachments.Compressed(QString(), i) || fnTrimNoNull(m.attachments.DwgNo(QString(), i)).isEmpty())
            continue;
        const QString fileName = m.attachments.FileName(QString(), i);
        const QString cabinet = m.attachments.AttachFileName(QString(), i);
        if (fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\')))
            subMailStepFailed(m.state,
                              QStringLiteral("The file name ") + fileName + QStringLiteral(" of ") + cabinet
                                  + QStringLiteral(" names a folder"),
                              Fault::Refused);
        else if (m.attachments.ExpandedFile(QString(), i).isEmpty())
            subMailStepFailed(
                m.state, QStringLiteral("The document ") + fileName + QStringLiteral(" did not come out of ") + cabinet,
                Fault::NotFound);
    }
}

// What the mail brought that stays unregistered: each attachment but the proposal that is no
// described cabinet (a plain file, a cabinet nothing describes), and the other files of each
// described cabinet.
QStringList planningUnregisteredFiles(const PlanningMail& m)
{
    QStringList files;
    const QString work = fnSubmissionWorkFolder(m.state.subId);
    for (qint16 i = 1; i <= m.attachments.Count(); ++i) {
        if (i == m.proposal)
            continue;
        const QString name = m.attachments.AttachFileName(QString(), i);
        if (!m.attachments.Compressed(QString(), i) || fnTrimNoNull(m.attachments.DwgNo(QString(), i)).isEmpty()) {
            files << name;
            continue;
        }
        const QDir folder(work + m.attachments.AttachName(i));
        const QString taken = QDir::cleanPath(m.attachments.ExpandedFile(QString(), i));
        for (const QString& member : fnFilesByName(folder.path())) {
            if (member == name || QDir::cleanPath(folder.filePath(member)) == taken)
                continue;  // the cabinet's own copy, and the document registered
            files << name + QLatin1Char('/') + member;
        }
    }
    return files;
}

// The row first, with the mail's own (a mail met again part-way carries on under it),
// then the values, the sheet, the documents and the logs.
void registerPlanning(const MailMessage& mail, PlanningMail& m)
{
    const QString& subId = m.state.subId;
    if (auto stored = subStoreMailRow(mail, m.record, false, false); !stored) {
        subMailStepFailed(m.state, QStringLiteral("the submission row was not stored: ") + stored.error());
        return;
    }
    // A mail carrying on writes its attachment rows afresh, under the numbers this run gave them.
    if (!m.carriedOn.isEmpty()) {
        if (auto removed = deleteAttachLog(subId); !removed) {
            subMailStepFailed(m.state, QStringLiteral("the earlier attachment rows of ") + subId
                                           + QStringLiteral(" were not removed: ") + removed.error());
            return;
        }
    }
    DocumentRec defaults = gudtXnDefaults();
    m.state.accepted = RegisterSubDetailsPlanning(m.record, m.applicant, m.agent, defaults, subId, QString());
    m.record.AgentName = m.agent.Name().toString();
    m.record.AgentEmail = m.agent.EmailAddress();
    m.record.MailFrom = m.applicant.Name().toString();
    m.record.MailAddress = m.applicant.EmailAddress();
    m.record.NUMDOCS = m.attachments.Count();

    const QString project = generalSettings().gstrDefaultProject;
    defaults.PROJECT = project;
    // A register whose projects can't be read registers nothing: the mail stays for a later check.
    const Outcome<std::optional<ProjectInfo>> read = GetProjectInfo(project);
    if (!read) {
        subMailStepFailed(m.state, read.failure());
        return;
    }
    if (!read->has_value())
        subMailStepFailed(m.state, QStringLiteral("Project ") + project + QStringLiteral(" or path not found"));
    const ProjectInfo info = read->value_or(ProjectInfo{});
    bool registered = false;
    if (auto sheet =
            subCreateXLPlanDoc(subId, defaults, m.record, project, info.path, m.description, m.attachments, false);
        !sheet) {
        subMailStepFailed(m.state, sheet.failure());
    } else {
        RegistrationRequest request;
        request.subId = subId;
        request.project = project;
        const Outcome<Registered> documents = subRegisterAttachMentClasses(request, info.path, defaults, m.attachments);
        registered = documents.ok();
        if (!registered)
            subMailStepFailed(m.state, documents.failure());
    }
    const bool saved = subSaveSubLog(m.record);
    const Outcome<void> logged = SaveAttachLogbyClass(subId, project, m.attachments);
    if (!logged)
        subMailStepFailed(m.state, logged.error());
    m.whole = registered && saved && logged.ok();
}

bool endPlanningMail(MailSession& session, MailMessage& mail, PlanningMail& m);

[[nodiscard]] bool actionPlanning(MailSession& session, MailMessage& mail, PlanningMail& m)
{
    m.state.routine = QStringLiteral("subActionSubPlanning ");
    subLogStatus(QStringLiteral("Starting New mail - Querying Application Email"));
    const QString subject = mail.Subject.trimmed();
    m.key = planningKey(subject);

    // A mail that already got its submission: ended when it was registered whole, else carried on
    // under that submission.
    const MailMetAgain metAgain = subMailMetAgain(session, mail, m.state);
    if (metAgain.ended)
        return *metAgain.ended;
    m.carriedOn = metAgain.carryOnUnder;

    // A key registered already: filed as a failure, never deleted; one that can't be looked
    // up stays for a later check.
    if (m.carriedOn.isEmpty() && mailClientSettings().gblnUniqueGuid) {
        const SubmissionExists exists = DoesSubmissionExist(m.key);
        if (exists != SubmissionExists::No) {
            bool ok = exists == SubmissionExists::Yes && MoveToCDOFolder(session, mail, kMailFailureFolder);
            subClearSubFieldValues();
            return ok;
        }
    }

    // The submission number (the one carried on, or a new one) and the mail's own fields.
    subClearSubFieldValues();
    m.state.subId = m.carriedOn.isEmpty() ? GetRecID(QStringLiteral("SUB")) : m.carriedOn;
    if (m.state.subId.isEmpty()) {
        subMailStepFailed(m.state, QStringLiteral("no submission number was issued") + fnNoRecIDReason());
        return false;
    }
    planningStep(m, QStringLiteral(":Subject= ") + m.key);
    m.record.KVNRef = m.key;
    planningStep(m, QStringLiteral(":Reading Message properties "));
    m.record.SubID = m.state.subId;
    m.record.MailAddress = fnReadMailSenderAddress(session, mail, m.state);
    planningStep(m, QStringLiteral(":Finding Time Received "));
    m.record.MailDate = mail.TimeReceived();
    planningStep(m, QStringLiteral(":Finding Subject "));
    m.record.MailSubject = subject;
    planningStep(m, QStringLiteral(":Reading Message Body "));
    m.record.MailText = mail.Text;
    planningStep(m, QStringLiteral(":About to resolve filenames"));

    // The attachments, the proposal, the described documents (cabinets expanded), the registration.
    if (!m.state.cancelled)
        takePlanningAttachments(session, mail, m);
    if (m.state.cancelled)
        return false;
    readProposal(m);
    if (m.state.accepted && !m.state.bad)
        checkDescribedAttached(m);
    if (m.state.accepted && !m.state.bad) {
        expandCabinets(m);
        if (m.state.accepted)
            checkDescribedExpanded(m);
        if (m.state.accepted)
            registerPlanning(mail, m);
    }

    return endPlanningMail(session, mail, m);
}

// A receipt only for a mail registered whole; anything else goes to "Kelvane Failure". True when
// it was registered whole, answered and filed.
[[nodiscard]] bool endPlanningMail(MailSession& session, MailMessage& mail, PlanningMail& m)
{
    bool whole = m.whole && m.state.accepted && !m.state.bad;
    // A mail with files left unregistered is marked kept before its row says whole, so it is never
    // deleted, also when met again.
    if (whole) {
        m.unregistered = planningUnregisteredFiles(m);
        if (!m.unregistered.isEmpty()) {
            subLogUnregisteredFiles(m.state, m.unregistered);
            if (auto marked = subMarkMailKept(mail, m.state.subId); !marked) {
                subMailStepFailed(m.state, marked.failure());
                whole = false;
            }
        }
    }
    // Whole, and its receipt due, in one write before the receipt is sent or the mail goes.
    if (whole) {
        if (auto saved = subStoreMailRow(mail, m.record, true, true); !saved) {
            subMailStepFailed(m.state, saved.failure());
            whole = false;
        }
    }
    bool ok = true;
    if (whole) {
        const MailReceiptsSent sent = subSendMailReceipts(session, m.record, m.state, true);
        ok = sent.ok;
        if (sent.receiptWent)
            subMailReceiptDealtWith(m.state.subId);
    }
    const bool filed = whole && !m.unregistered.isEmpty() ? subKeepIntakeMail(session, mail, m.state)
                                                          : subFileIntakeMail(session, mail, m.state, whole);
    if (!filed)
        ok = false;
    subClearSubFieldValues();
    return ok && whole;
}

}  // namespace

[[nodiscard]] bool subActionSubPlanning(MailSession& session, MailMessage& mail)
{
    PlanningMail m;
    const bool ok = actionPlanning(session, mail, m);
    // Whatever became of the mail, nothing it brought stays but what was registered.
    if (!m.state.subId.isEmpty())
        subRemoveIntakeWorkFiles(m.state);
    return ok;
}

}  // namespace tavro
