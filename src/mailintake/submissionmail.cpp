#include "mailintake/submissionmail.h"

#include "datalayer/texthelpers.h"
#include "mailintake/attachdescriptions.h"
#include "mailintake/attachexpand.h"
#include "mailintake/blanks.h"
#include "mailintake/mailactions.h"
#include "mailintake/mailregistration.h"
#include "mailintake/sheetregistration.h"
#include "mailintake/subdetails.h"
#include "mailintake/subjectkey.h"
#include "platform/clock.h"
#include "platform/zipreader.h"
#include "register/projects.h"
#include "register/xndefaults.h"
#include "store/errorlog.h"
#include "store/generalsettings.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/statuslog.h"
#include "submission/keys.h"
#include "submission/lookups.h"
#include "submission/projects.h"

#include <QDomDocument>

namespace tavro {

namespace {

// The working values of one mail; nothing outlives the mail.
struct SubmissionMail {
    MailActionState state;
    QString key;
    SubLogRecord record;
    DocumentRec sheet;
    QList<AttachLogRecord> attachments;
    QList<DocumentRec> documents;
    QStringList mailNames;  // each attachment's name as the mail gave it, by position
    QStringList unpackedOthers;  // files of archives and cabinets that no record points at
    QStringList unregistered;  // what the mail brought that was left unregistered, by name
    qint16 csv = 0;
    qint16 inv = 0;
    qint16 xml = 0;
    QString carriedOn;  // the submission a mail met again carries on under
    bool rowStored = false;
    bool whole = false;  // sheet and every described document registered
    bool receiptsFailed = false;
    QList<SubLogRecord> receipts;
    platform::UnpackBudget unpackBudget = platform::UnpackBudget::forMail();  // what its archives may unpack
};

void logStep(const SubmissionMail& m, const QString& text, bool isError = false)
{
    subLogMailStep(m.state, text, isError);
}

// The validityOf test: a subject that starts with "{" and holds "}", whose key is not registered
// yet (with [UNIQUEGUID]). A look-up that fails leaves the mail for a later check.
enum class Validity { Valid, Invalid, NotNow };
Validity validityOf(const QString& subject)
{
    if (!subject.startsWith(QLatin1Char('{')) || !subject.contains(QLatin1Char('}')))
        return Validity::Invalid;
    if (!mailClientSettings().gblnUniqueGuid)
        return Validity::Valid;
    switch (DoesSubmissionExist(ResolveSubject(subject.trimmed()).key)) {
    case SubmissionExists::No:
        return Validity::Valid;
    case SubmissionExists::Yes:
        return Validity::Invalid;
    case SubmissionExists::Unknown:
        break;
    }
    return Validity::NotNow;
}

// The mail's own fields.
void readMailFields(MailSession& session, const MailMessage& mail, SubmissionMail& m)
{
    logStep(m, QStringLiteral(":Reading Message properties "));
    m.record.MailAddress = fnReadMailSenderAddress(session, mail, m.state);
    logStep(m, QStringLiteral(":Finding Sender "));
    MailActionState quiet = m.state;  // a missing field here has no further effect
    m.record.MailFrom = fnReadMailSenderAddress(session, mail, quiet);
    logStep(m, QStringLiteral(":Finding Time Received "));
    m.record.MailDate = mail.TimeReceived();
    logStep(m, QStringLiteral(":Finding Subject "));
    m.record.MailSubject = m.key;
    logStep(m, QStringLiteral(":Reading Message Body "));
    m.record.MailText = mail.Text;
}

// Each attachment saved, numbered and brought into the working folder.
void takeAttachments(MailSession& session, const MailMessage& mail, SubmissionMail& m)
{
    logStep(m, QStringLiteral(":About to resolve filenames"));
    logStep(m, QStringLiteral(":Querying attachments"));
    const qint32 count = qint32(mail.Attachments().size());
    m.attachments.resize(count);
    m.documents.resize(count);
    m.mailNames.resize(count);
    QStringList namesSeen;
    for (qint32 i = 1; i <= count && !m.state.cancelled; ++i) {
        const QString attachId = GetRecID(QStringLiteral("ATTACH"));
        if (attachId.isEmpty()) {
            subMailStepFailed(m.state, QStringLiteral("no attachment number was issued"));
            m.state.bad = true;
        }
        const QString name = fnReadMailAttachmentName(session, mail, i, m.state);
        m.mailNames[i - 1] = name;
        AttachLogRecord& record = m.attachments[i - 1];
        record.AttachName = name;
        record.OriginalName = name;
        const QString path = fnMailAttachmentFolder(m.state.subId) + name;
        logStep(m, QStringLiteral(":Attempting to write temporary ") + path);
        const QString saved = fnSaveMailAttachment(session, mail, i, name, namesSeen, m.state);
        if (saved.isEmpty())
            continue;
        record.AttachPath = saved;
        record.AttachID = attachId;
        record.SubID = m.state.subId;
        logStep(m, QStringLiteral(":Decompressing if necessary ") + saved);
        QStringList others;
        if (!subExpandAttachment(record, m.state.subId, qint16(i), kCabinetExpandSeconds, &others, &m.unpackBudget))
            m.state.bad = true;
        for (const QString& other : std::as_const(others))
            m.unpackedOthers << name + QLatin1Char('/') + other;
    }
}

// What the mail brought that stays unregistered: each attachment that no description names (all
// of them for a forms info file without Document elements) and the other files of its archives
// and cabinets.
QStringList submissionUnregisteredFiles(const SubmissionMail& m)
{
    QStringList files;
    for (qsizetype i = 0; i < m.documents.size(); ++i) {
        const int position = int(i + 1);
        if (position == m.csv || position == m.inv || position == m.xml)
            continue;
        if (fnTrimNoNull(m.documents.at(i).DWGNO).isEmpty())
            files << m.mailNames.value(i);
    }
    return files + m.unpackedOthers;
}

// The sheet's kind for a forms info file: the local name of its root element.
QString rootName(const QDomDocument& description) { return description.documentElement().tagName(); }

// Before registering: the description files read and the attachments assigned to the documents
// they describe; false when the mail went bad, and then nothing is registered.
[[nodiscard]] bool readDescriptions(SubmissionMail& m, QDomDocument& description)
{
    const bool xmlSub = m.xml != 0;
    if (xmlSub)
        logStep(m, QStringLiteral(":Is an XML sub"));
    logStep(m, QStringLiteral(":About to Register sub details"));
    const Outcome<void> details = xmlSub ? RegisterSubDetailsXML(m.record, m.attachments.at(m.xml - 1).AttachName,
                                                                 m.sheet, m.state.subId, QString(), description)
                                         : RegisterSubDetails(m.record, m.attachments.at(m.csv - 1).AttachName, m.sheet,
                                                              m.state.subId, QString());
    if (!details)
        m.state.bad = true;

    logStep(m, QStringLiteral(":Assigning attachments"));
    QStringList missing;
    const Outcome<void> assigned =
        xmlSub ? AssignAttachMentsXML(m.state.subId, m.attachments, m.documents, m.record, description, &missing)
               : AssignAttachMents(m.state.subId, m.attachments,
                                   m.inv ? m.attachments.at(m.inv - 1).AttachName : QString(), m.documents, m.record,
                                   &missing);
    if (!assigned) {
        logStep(m, QStringLiteral(":") + assigned.error(), true);
        m.state.bad = true;
    }
    // A described document that did not come can never be registered: the mail is not whole.
    if (assigned && !missing.isEmpty()) {
        logStep(m,
                QStringLiteral(":Described documents are missing from the mail: ") + missing.join(QStringLiteral(", ")),
                true);
        m.state.bad = true;
    }
    return !m.state.bad;
}

// The sender the site wants named on its submissions, when it set one.
void resolveSenderTags(SubmissionMail& m)
{
    const GeneralSettingsValues& settings = generalSettings();
    if (settings.gstrSubFrom.isEmpty())
        return;
    logStep(m, QStringLiteral(":Resolving tags"));
    m.record.MailFrom = ResolveFromTag(settings.gstrSubFrom);
    QString address = ResolveFromTag(settings.gstrSubFromEmail);
    if (!address.toUpper().contains(QStringLiteral("SMTP:")))
        address = QStringLiteral("SMTP:") + address;
    m.record.MailAddress = address;
}

struct SubmissionProject {
    QString name;
    ProjectInfo info;
};

// The submission's project (the site's default when none is worked out) with its folder. A
// register whose projects can't be read fails the step: the mail stays for a later check.
Outcome<SubmissionProject> findProject(SubmissionMail& m)
{
    SubmissionProject project;
    const auto unread = [&m](const Failure& failure) {
        subMailStepFailed(m.state, failure);
        return failure;
    };
    if (auto calculated = CalculateProject(project.name, QString()); !calculated)
        return unread(calculated.failure());
    if (project.name.isEmpty())
        project.name = generalSettings().gstrDefaultProject;
    logStep(m, QStringLiteral(":Reading project info"));
    const Outcome<std::optional<ProjectInfo>> read = GetProjectInfo(project.name);
    if (!read)
        return unread(read.failure());
    if (!read->has_value()) {
        const QString text = QStringLiteral("Project ") + project.name + QStringLiteral(" or path not found");
        subLogError(QStringLiteral("subActionSubmissions"), text, platform::Clock::now(), m.state.subId,
                    QStringLiteral("Unable to process"));
        return Failure::of(Fault::NotFound, text);
    }
    project.info = **read;
    logStep(m, QStringLiteral(":Projectpath is ") + project.info.path);
    return project;
}

// The sheet, then the documents filed under it.
Outcome<void> registerSheetAndDocuments(SubmissionMail& m, const SubmissionProject& project,
                                        const QDomDocument& description)
{
    const bool xmlSub = m.xml != 0;
    if (auto sheet = SubcreateXLSubDoc(m.state.subId, m.sheet, m.record, m.attachments, project.name, project.info.path,
                                       xmlSub, xmlSub ? rootName(description) : QString());
        !sheet) {
        return sheet;
    }
    RegistrationRequest request;
    request.subId = m.state.subId;
    request.project = project.name;
    DescriptionPositions positions;
    positions.csv = m.csv;
    positions.inv = m.inv;
    positions.xml = m.xml;
    if (const Outcome<Registered> documents =
            subRegisterAttachMents(request, positions, m.sheet, m.attachments, m.documents, project.info.path);
        !documents) {
        subMailStepFailed(m.state, documents.failure());
        return documents.failure();
    }
    return {};
}

// The receipt of a whole submission: sent now, or kept for the end of the check.
void sendSubmissionReceipt(MailSession& session, SubmissionMail& m, bool delayReceipts)
{
    if (!m.state.accepted)
        return;
    if (delayReceipts) {
        m.receipts << m.record;
        return;
    }
    const MailReceiptsSent sent = subSendMailReceipts(session, m.record, m.state, true);
    if (!sent.ok)
        m.receiptsFailed = true;
    if (sent.receiptWent)
        subMailReceiptDealtWith(m.state.subId);
}

// The description files read, the sheet and the documents registered.
void registerSubmission(MailSession& session, const MailMessage& mail, SubmissionMail& m, bool delayReceipts)
{
    // A mail carrying on writes its attachment rows afresh, under the numbers this run gave them.
    if (!m.carriedOn.isEmpty()) {
        if (auto removed = deleteAttachLog(m.state.subId); !removed) {
            subMailStepFailed(m.state, QStringLiteral("the earlier attachment rows of ") + m.state.subId
                                           + QStringLiteral(" were not removed: ") + removed.error());
            return;
        }
    }
    QDomDocument description;
    if (!readDescriptions(m, description))
        return;
    resolveSenderTags(m);
    const Outcome<SubmissionProject> project = findProject(m);
    if (!project)
        return;
    if (!registerSheetAndDocuments(m, *project, description))
        return;
    // A mail with files left unregistered is marked kept before its row says whole, so it is never
    // deleted, also when met again.
    m.unregistered = submissionUnregisteredFiles(m);
    if (!m.unregistered.isEmpty()) {
        subLogUnregisteredFiles(m.state, m.unregistered);
        if (auto marked = subMarkMailKept(mail, m.state.subId); !marked) {
            subMailStepFailed(m.state, marked.failure());
            return;
        }
    }
    // Whole, and its receipt due, in one write before anything is sent or the mail goes.
    if (auto saved = subStoreMailRow(mail, m.record, true, m.state.accepted); !saved) {
        subMailStepFailed(m.state, saved.failure());
        return;
    }
    m.whole = true;
    sendSubmissionReceipt(session, m, delayReceipts);
}

// After the mails: the delayed receipts sent and the submission values cleared. A receipt that
// failed is logged where it failed, and the answer says that one did.
Outcome<void> finish(MailSession& session, SubmissionMail& m, bool delayReceipts)
{
    bool ok = true;
    if (delayReceipts) {
        subLogStatus(QStringLiteral("About to send delayed Client Receipts"));
        for (SubLogRecord& record : m.receipts) {
            const MailReceiptsSent sent = subSendMailReceipts(session, record, m.state, false);
            if (!sent.ok)
                ok = false;
            if (sent.receiptWent)
                subMailReceiptDealtWith(record.SubID);
        }
    }
    subClearSubFieldValues();
    if (!ok)
        return Failure::of(Fault::Mail, QStringLiteral("a delayed receipt was not sent"));
    return {};
}

// The sheet's defaults, the mail's key and the submission's number; false when no
// number was issued (nothing was stored: the mail stays for a later check).
[[nodiscard]] bool startSubmission(const MailMessage& mail, SubmissionMail& m)
{
    m.sheet = gudtXnDefaults();
    if (!generalSettings().gstrDefaultProject.isEmpty())
        m.sheet.PROJECT = generalSettings().gstrDefaultProject;
    subClearSubFieldValues();
    const QString subject = mail.Subject.trimmed();
    logStep(m, QStringLiteral(":About to resolve Subject field "));
    const SubjectKey key = ResolveSubject(subject);
    m.key = key.key;
    logStep(m, QStringLiteral(":Subject= ") + m.key);
    if (!key.amendOption.isEmpty())
        logStep(m, QStringLiteral(":Amend Option= ") + key.amendOption);
    m.record.KVNRef = m.key;
    m.state.subId = m.carriedOn.isEmpty() ? GetRecID(QStringLiteral("SUB")) : m.carriedOn;
    if (m.state.subId.isEmpty()) {
        subMailStepFailed(m.state, QStringLiteral("no submission number was issued") + fnNoRecIDReason());
        return false;
    }
    m.record.SubID = m.state.subId;
    return true;
}

// The description files among the attachments; without them the mail is not
// accepted.
void findDescriptionFiles(SubmissionMail& m)
{
    logStep(m, QStringLiteral(":Looking for Information attachments"));
    subReturnAttachmentIndexes(m.attachments, m.key, m.csv, m.inv, m.xml);
    for (DocumentRec& doc : m.documents)
        doc = gudtXnDefaults();
    if (m.xml == 0 && (m.inv == 0 || m.csv == 0)) {
        m.state.accepted = false;
        subLogStatus(QStringLiteral("ERROR:") + m.state.subId + QStringLiteral(" INV or CSV file not present"));
    }
}

// The row first, with the mail's own: a mail met again after a crash from here on is
// only ended. False when that row was not stored (nothing registered and nothing filed: the mail
// stays for a later check).
[[nodiscard]] bool registerAccepted(MailSession& session, const MailMessage& mail, SubmissionMail& m,
                                    bool delayReceipts)
{
    if (!m.state.accepted || m.state.bad) {
        if (m.state.bad)
            logStep(m, QStringLiteral("Submission was bad:"));
        if (!m.state.accepted)
            logStep(m, QStringLiteral("Submission failed:There may be no INV or CSV file"));
        return true;
    }
    m.rowStored = bool(subStoreMailRow(mail, m.record, false, false));
    if (!m.rowStored) {
        subMailStepFailed(m.state, QStringLiteral("the submission row was not stored"));
        return false;
    }
    registerSubmission(session, mail, m, delayReceipts);
    return true;
}

// The mail's documents registered and the mail filed; true when it was registered whole and filed.
[[nodiscard]] bool fileSubmissionMail(MailSession& session, MailMessage& mail, SubmissionMail& m, bool delayReceipts)
{
    // Saved also for a submission that was not registered, with the mail's row: a mail met again
    // is ended, not given a second number.
    if (!(m.whole ? subSaveSubLog(m.record) : bool(subStoreMailRow(mail, m.record, false, false))))
        m.whole = false;

    // Deleted only when registered whole; anything else goes to "Kelvane Failure".
    const bool whole = m.whole && m.state.accepted && !m.state.bad;
    if (!whole)
        m.receipts.clear();
    bool ok = whole && !m.unregistered.isEmpty() ? subKeepIntakeMail(session, mail, m.state)
                                                 : subFileIntakeMail(session, mail, m.state, whole);
    if (!finish(session, m, delayReceipts) || m.receiptsFailed)
        ok = false;
    return ok && whole;
}

}  // namespace

void subReturnAttachmentIndexes(const QList<AttachLogRecord>& attachments, const QString& key, qint16& csvIndex,
                                qint16& invIndex, qint16& xmlIndex)
{
    const QString inv = key + QStringLiteral(".INV");
    const QString csv = key + QStringLiteral(".CSV");
    const QString xml = key + QStringLiteral(".XML");
    for (qsizetype i = 0; i < attachments.size(); ++i) {
        const QString& name = attachments.at(i).AttachName;
        const auto position = qint16(i + 1);
        if (name.compare(inv, Qt::CaseInsensitive) == 0)
            invIndex = position;
        else if (name.compare(csv, Qt::CaseInsensitive) == 0)
            csvIndex = position;
        else if (name.compare(xml, Qt::CaseInsensitive) == 0)
            xmlIndex = position;
    }
}

namespace {

[[nodiscard]] bool actionSubmission(MailSession& session, MailMessage& mail, SubmissionMail& m, bool delayReceipts)
{
    m.state.routine = QStringLiteral("subActionSubmissions:");
    logStep(m, QStringLiteral("Starting New mail - Querying Recipient"));

    // A mail that already got its submission: ended when it was registered whole, else carried on
    // under that submission.
    const MailMetAgain metAgain = subMailMetAgain(session, mail, m.state);
    if (metAgain.ended)
        return *metAgain.ended;
    m.carriedOn = metAgain.carryOnUnder;

    // Only a keyed mail whose key is not registered yet; the others stay in the Inbox.
    const Validity valid = m.carriedOn.isEmpty() ? validityOf(mail.Subject) : Validity::Valid;
    if (valid != Validity::Valid) {
        subLogStatus(QStringLiteral("There are messages but not valid ones in profile ")
                     + mailAccounts().gudtSubmissionsMailbox.EmailUserName);
        const bool ok = finish(session, m, delayReceipts).ok();
        return ok && valid == Validity::Invalid;
    }

    // The mail has failed either way: none of its receipts is due yet, so finish only clears.
    if (!startSubmission(mail, m)) {
        ignoreOutcome(finish(session, m, delayReceipts));  // the mail has failed already; finish logs its own
        return false;
    }
    // The mail's fields and attachments, its description files, then the registration.
    readMailFields(session, mail, m);
    if (!m.state.cancelled)
        takeAttachments(session, mail, m);
    if (m.state.cancelled)
        return false;
    findDescriptionFiles(m);
    if (!registerAccepted(session, mail, m, delayReceipts)) {
        ignoreOutcome(finish(session, m, delayReceipts));  // as above: the mail has failed, no receipt is due
        return false;
    }
    return fileSubmissionMail(session, mail, m, delayReceipts);
}

}  // namespace

[[nodiscard]] bool subActionSubmissions(MailSession& session, MailMessage& mail, bool delayReceipts)
{
    SubmissionMail m;
    const bool ok = actionSubmission(session, mail, m, delayReceipts);
    // Whatever became of the mail, nothing it brought stays but what was registered.
    if (!m.state.subId.isEmpty())
        subRemoveIntakeWorkFiles(m.state);
    return ok;
}

}  // namespace tavro
