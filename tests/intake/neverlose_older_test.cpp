// Never lose, never twice, for the per-mail check: a submission mail and a Planning Portal mail in
// the submissions mailbox, the check ended at its N-th file write, rename, delete or database
// statement, then a clean check. Each mail must end registered once and whole, or still in the
// Inbox, or in "Kelvane Failure"; no mail is registered twice, and no register document stands
// without its submission row.
//
// The points are sampled: a clean armed run counts the check's points T, and the walk ends the
// check at T*k/(S+1) for k = 1..S (S = TAVRO_CRASHWALK_SAMPLES, default 24; 0 walks every point),
// three installations side by side. Each N starts from the same installation (laid out once and
// copied back; on PostgreSQL a database made afresh from a template).
#include "cabinets.h"
#include "crashwalk.h"

#include <algorithm>

namespace {

using Files = QList<std::pair<QString, QByteArray>>;

struct Mail {
    QString key;  // the subject, the key alone
    Files attachments;
};

Mail submissionMail()
{
    const QString key = QStringLiteral("{OS-0001}");
    return {key,
            {{key + QStringLiteral(".CSV"), "1 High St,Town,PC1 1AA,Ann Lee,agent@sample.invalid,Extension\r\n"},
             {key + QStringLiteral(".INV"), "PLAN1.PDF,P1,01,A,Site plan\r\nFORM.PDF,F,01,A,Form\r\n"},
             {QStringLiteral("PLAN1.PDF"), "%PDF plan of OS-0001"},
             {QStringLiteral("FORM.PDF"), "%PDF form of OS-0001"}}};
}

Mail planningMail()
{
    const QByteArray proposal =
        "<Proposal xmlns:pType=\"urn:p\" xmlns:apd=\"urn:a\"><RefNum>987</RefNum><FormattedRefNum>PP-987</FormattedRefNum>"
        "<Forms><ApplicationForm><CABFilename>FORM.CAB</CABFilename><DrawingNumber>AF</DrawingNumber>"
        "<FileName>form.pdf</FileName></ApplicationForm></Forms>"
        "<Plans><FileAttachment><CABFilename>PLANS.CAB</CABFilename><DrawingNumber>PL1</DrawingNumber>"
        "<FileName>plan.pdf</FileName><Description>Site plan</Description></FileAttachment></Plans>"
        "<ApplicantAddress><ContactDetails><pType:EmailTelephoneFax><apd:Email>"
        "<apd:EmailAddress>agent@sample.invalid</apd:EmailAddress></apd:Email></pType:EmailTelephoneFax>"
        "</ContactDetails></ApplicantAddress></Proposal>";
    return {QStringLiteral("{OS-0002}"),
            {{QStringLiteral("PLANNING.XML"), proposal},
             {QStringLiteral("FORM.CAB"), test::makeCabinet({{QStringLiteral("form.pdf"), "%PDF form of OS-0002"}})},
             {QStringLiteral("PLANS.CAB"), test::makeCabinet({{QStringLiteral("plan.pdf"), "%PDF plan of OS-0002"}})}}};
}

class NeverLoseOlder : public NeverLose {
protected:
    void SetUp() override
    {
        m_mails = {submissionMail(), planningMail()};
        NeverLose::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const Slot& s : m_slots) {
            addMails(s);
            if (HasFatalFailure())
                return;
        }
        keepAsPristine();
    }

    // The intake's working folder and the attachment map.
    void prepareServer(platform::Db& server, const Slot& s) override
    {
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(server.quoteName(serverTable(QStringLiteral("GENERALSETTINGS"))),
                                         server.quoteName(QStringLiteral("TEMPDIR"))),
                                {s.inst + QStringLiteral("/temp/")}))
            << server.lastError().text.toStdString();
        int number = 0;
        for (const auto& [role, xnField] : {std::pair{"FILENAME", ""}, {"DWGNO", "DWGNO"}, {"SHEETNO", "SHEETNO"},
                                            {"REVD", "REVDESCRIPTION"}, {"TITLE", "TITLE"}})
            ASSERT_TRUE(server.exec(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (?, ?, ?)")
                                        .arg(server.quoteName(serverTable(QStringLiteral("ATTACHMAP"))),
                                             server.quoteName(QStringLiteral("FIELDNO")),
                                             server.quoteName(QStringLiteral("SYSFIELD")),
                                             server.quoteName(QStringLiteral("XNFIELD"))),
                                    {++number, QLatin1String(role), QLatin1String(xnField)}))
                << server.lastError().text.toStdString();
    }

    // The mail profile and the two mails, alone in the Inbox.
    void addMails(const Slot& s)
    {
        // Keys may repeat: a mail met again is then known by its own row alone.
        const QString options = s.inst + QStringLiteral("/user/MAILCLIENT.INI");
        ASSERT_TRUE(writeFile(options, readFile(options) + "\r\n[UNIQUEGUID] 0\r\n"));
        saveMailProfile(s);
        ASSERT_FALSE(HasFatalFailure());
        platform::Maildir maildir(s.store);
        platform::MailError error;
        ASSERT_TRUE(maildir.open(error)) << error.description.toStdString();
        for (const QString& id : maildir.messageIds(platform::Maildir::inboxName()))
            ASSERT_TRUE(maildir.remove(platform::Maildir::inboxName(), id, error));
        for (const Mail& m : m_mails) {
            platform::MimeDraft d;
            d.from = {QStringLiteral("Agent"), QStringLiteral("agent@sample.invalid")};  // an accepted sender
            d.to << platform::MailRecipient{QString(), QStringLiteral("submissions@council.example")};
            d.subject = m.key;
            d.text = QStringLiteral("Application ") + m.key;
            for (const auto& [name, data] : m.attachments)
                d.attachments << platform::MimeAttachmentSource{name, QString(), data};
            const auto raw = platform::buildMimeMessage(d, error);
            ASSERT_TRUE(raw) << error.description.toStdString();
            ASSERT_FALSE(maildir.add(platform::Maildir::inboxName(), *raw, error).isEmpty());
        }
    }

    // The per-mail check in the first faultAt.size() slots side by side.
    QList<ChildRun> children(const QList<qint64>& faultAt)
    {
        return NeverLose::children(QStringLiteral("older"), faultAt, faultAt.size());
    }

    // Whether a mail of the key is in the folder of the slot's store.
    static bool mailIn(const Slot& s, const QString& folder, const QString& key)
    {
        const platform::Maildir maildir(s.store);
        for (const QString& id : maildir.messageIds(folder))
            if (readFile(maildir.messagePath(folder, id)).contains("Subject: " + key.toLatin1()))
                return true;
        return false;
    }

    // The faults of the slot, one line each; `registeredWhole` lists the keys registered whole.
    QStringList judgeMails(const Slot& s, QStringList* registeredWhole = nullptr)
    {
        QStringList faults;
        platform::Db& server = serverLook(s);
        platform::Db& reg = registerLook(s);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened: ") + server.lastError().text + reg.lastError().text};
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        const QString subLog = server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG")));
        QSet<QString> knownSubs;
        for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1 FROM %2").arg(c("SUBID"), subLog)))
            knownSubs.insert(r.at(0).toString());
        // Every register document belongs to a submission whose row is stored.
        QList<std::pair<QString, QString>> documents;  // number, stored file
        for (const QVariantList& d : rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4")
                                                   .arg(reg.quoteName(QStringLiteral("DWGNO")),
                                                        reg.quoteName(QStringLiteral("FILEDESC")),
                                                        reg.quoteName(QStringLiteral("EXT")),
                                                        reg.quoteName(QStringLiteral("NEWMAIN"))))) {
            const QString number = d.at(0).toString().trimmed();
            documents.append({number, d.at(1).toString().trimmed() + d.at(2).toString().trimmed()});
            static const QRegularExpression subOf(QStringLiteral("^([^/-]+)[/-]"));
            const QString sub = subOf.match(number).captured(1);
            if (!knownSubs.contains(sub))
                faults << QStringLiteral("document %1 has no submission row").arg(number);
        }
        for (const Mail& m : m_mails) {
            const QList<QVariantList> subs = rows(
                server, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(c("SUBID"), subLog, c("KVNREF")), {m.key});
            if (subs.size() > 1) {
                faults << m.key + QStringLiteral(" is registered %1 times").arg(subs.size());
                continue;
            }
            bool whole = false;
            if (subs.size() == 1) {
                const QString sub = subs.first().first().toString();
                int ofSub = 0;
                bool filesThere = true;
                for (const auto& [number, file] : documents) {
                    if (!number.startsWith(sub + QLatin1Char('/')) && !number.startsWith(sub + QLatin1Char('-')))
                        continue;
                    ++ofSub;
                    filesThere = filesThere && QFileInfo(file).isFile();
                }
                whole = ofSub == 3 && filesThere;  // the sheet and the two documents
            }
            if (whole && registeredWhole)
                *registeredWhole << m.key;
            const bool kept = mailIn(s, platform::Maildir::inboxName(), m.key)
                              || mailIn(s, QStringLiteral("Kelvane Failure"), m.key);
            if (!whole && !kept)
                faults << m.key + QStringLiteral(" is neither registered whole nor kept in the Inbox or the failure folder");
            // A mail ended as registered got its receipt once: not lost to a check that ended
            // before sending it, not sent again by the next.
            if (subs.size() == 1) {
                const int receipts =
                    int(rows(server, QStringLiteral("SELECT %1 FROM %2 WHERE %1 = ?")
                                         .arg(c("SUBID"), server.quoteName(serverTable(QStringLiteral("RECLOG")))),
                             {subs.first().first()})
                            .size());
                if (receipts > 1 || (whole && !kept && receipts != 1))
                    faults << m.key + QStringLiteral(" has %1 receipts").arg(receipts);
            }
        }
        return faults;
    }

    QList<Mail> m_mails;
};

TEST_P(NeverLoseOlder, APerMailCheckEndedAtAnyPointRegistersEachMailOnceOrKeepsIt)
{
    // The check that meets no fault registers both and counts its points.
    restoreSlots(m_slots);
    ASSERT_FALSE(HasFatalFailure());
    const ChildRun baseline = children({0}).first();
    ASSERT_GT(baseline.points, 0) << baseline.output.toStdString();
    QStringList whole;
    EXPECT_TRUE(judgeMails(m_slots.first(), &whole).isEmpty());
    EXPECT_EQ(whole, (QStringList{QStringLiteral("{OS-0001}"), QStringLiteral("{OS-0002}")})) << baseline.output.toStdString();
    EXPECT_FALSE(mailIn(m_slots.first(), platform::Maildir::inboxName(), QStringLiteral("{OS")));

    const qint64 total = baseline.points;
    const int samples = qEnvironmentVariableIsSet("TAVRO_CRASHWALK_SAMPLES")
                            ? qEnvironmentVariableIntValue("TAVRO_CRASHWALK_SAMPLES")
                            : 24;
    QList<qint64> points;
    if (samples <= 0 || samples >= total) {
        for (qint64 n = 1; n <= total; ++n)
            points << n;
    } else {
        for (int k = 1; k <= samples; ++k)
            if (const qint64 n = std::max<qint64>(1, total * k / (samples + 1)); points.isEmpty() || points.last() != n)
                points << n;
    }
    for (qsizetype first = 0; first < points.size(); first += kSlots) {
        const QList<qint64> at = points.mid(first, kSlots);
        restoreSlots(m_slots.mid(0, at.size()));
        ASSERT_FALSE(HasFatalFailure());
        const QList<ChildRun> crashed = children(at);
        const QList<ChildRun> clean = children(QList<qint64>(at.size(), 0));
        for (int i = 0; i < at.size(); ++i) {
            ASSERT_TRUE(crashed.at(i).faulted() || crashed.at(i).points >= 0)
                << "N=" << at.at(i) << ": status " << crashed.at(i).status << "\n" << crashed.at(i).output.toStdString();
            ASSERT_GE(clean.at(i).points, 0) << "N=" << at.at(i) << ": the clean check did not finish\n"
                                             << clean.at(i).output.toStdString();
            const QStringList faults = judgeMails(m_slots.at(i));
            ASSERT_TRUE(faults.isEmpty()) << "ended at point " << at.at(i) << " of " << total << ":\n"
                                          << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                          << crashed.at(i).output.toStdString();
        }
    }
}

TAVRO_INSTANTIATE_BACKENDS(NeverLoseOlder);

}  // namespace
