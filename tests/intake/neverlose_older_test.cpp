// Never lose, never twice, for the per-mail check: a submission mail and a Planning Portal mail in
// the submissions mailbox, the check ended at its N-th file write, rename, delete or database
// statement, then a clean check. Each mail must then be registered once and whole with one
// receipt: a mail met again carries on under its submission, never filed as failed for a crash;
// no register document stands without its submission row or its stored file.
//
// A clean armed run counts the check's points T; on SQLite the walk ends the check at every
// point, on PostgreSQL at T*k/(S+1) for k = 1..S (S = TAVRO_CRASHWALK_SAMPLES, default 24 there
// and 0, every point, on SQLite), three installations side by side. The same check is also killed
// from outside at moments drawn from a fixed seed. Each N starts from the same installation (laid out once and
// copied back; on PostgreSQL a database made afresh from a template).
#include "cabinets.h"
#include "platform/mimebuild.h"
#include "support/crashwalk/crashwalk.h"

#include <algorithm>
#include <random>

namespace {

using Files = QList<std::pair<QString, QByteArray>>;

struct Mail {
    QString key;  // the subject, the key alone
    Files attachments;
};

Mail sampleSubmissionMail()
{
    const QString key = QStringLiteral("{OS-0001}");
    return {key,
            {{key + QStringLiteral(".CSV"), "1 High St,Town,PC1 1AA,Ann Lee,agent@sample.invalid,Extension\r\n"},
             {key + QStringLiteral(".INV"), "PLAN1.PDF,P1,01,A,Site plan\r\nFORM.PDF,F,01,A,Form\r\n"},
             {QStringLiteral("PLAN1.PDF"), "%PDF plan of OS-0001"},
             {QStringLiteral("FORM.PDF"), "%PDF form of OS-0001"}}};
}

Mail samplePlanningMail()
{
    const QByteArray proposal =
        "<Proposal xmlns:pType=\"urn:p\" "
        "xmlns:apd=\"urn:a\"><RefNum>987</RefNum><FormattedRefNum>PP-987</FormattedRefNum>"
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
        m_mails = {sampleSubmissionMail(), samplePlanningMail()};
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
    void prepareServer(platform::DbConnection& server, const Slot& s) override
    {
        ASSERT_TRUE(server.exec(QStringLiteral("UPDATE %1 SET %2 = ?")
                                    .arg(server.quoteName(serverTable(QStringLiteral("GENERALSETTINGS"))),
                                         server.quoteName(QStringLiteral("TEMPDIR"))),
                                {s.inst + QStringLiteral("/temp/")}))
            << server.lastError().text.toStdString();
        int number = 0;
        for (const auto& [role, xnField] : {std::pair{"FILENAME", ""},
                                            {"DWGNO", "DWGNO"},
                                            {"SHEETNO", "SHEETNO"},
                                            {"REVD", "REVDESCRIPTION"},
                                            {"TITLE", "TITLE"}})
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
        const Outcome<void> opened = maildir.open();
        ASSERT_TRUE(opened) << opened.error().toStdString();
        for (const QString& id : maildir.messageIds(platform::Maildir::inboxName()))
            ASSERT_TRUE(maildir.remove(platform::Maildir::inboxName(), id));
        for (const Mail& m : m_mails) {
            platform::MimeDraft d;
            d.from = {QStringLiteral("Agent"), QStringLiteral("agent@sample.invalid")};  // an accepted sender
            d.to << platform::MailRecipient{QString(), QStringLiteral("submissions@council.example")};
            d.subject = m.key;
            d.text = QStringLiteral("Application ") + m.key;
            for (const auto& [name, data] : m.attachments)
                d.attachments << platform::MimeAttachmentSource{name, QString(), data};
            const Outcome<QByteArray> raw = platform::buildMimeMessage(d);
            ASSERT_TRUE(raw) << raw.error().toStdString();
            ASSERT_TRUE(maildir.addMessage(platform::Maildir::inboxName(), *raw));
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

    // The faults of the slot after a clean check, one line each: each mail registered once and
    // whole (a mail met again carries on under its own submission), neither in the Inbox nor in
    // "Kelvane Failure", with exactly one receipt and, once the baseline is known, as many
    // attachment rows as a check that met no fault writes; no register document without its
    // submission row or its stored file.
    QStringList judgeMails(const Slot& s)
    {
        QStringList faults = documentsWithoutFile(s);
        platform::DbConnection& server = serverLook(s);
        platform::DbConnection& reg = registerLook(s);
        if (!server.open() || !reg.open())
            return {QStringLiteral("the databases can't be opened: ") + server.lastError().text + reg.lastError().text};
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        const QString subLog = server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG")));
        const auto count = [&](const char* table, const QVariant& subId) {
            const QList<QVariantList> found =
                rows(server,
                     QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2 = ?")
                         .arg(server.quoteName(serverTable(QLatin1String(table))), c("SUBID")),
                     {subId});
            return found.isEmpty() ? qint64(-1) : found.first().first().toLongLong();
        };
        QSet<QString> knownSubs;
        for (const QVariantList& r : rows(server, QStringLiteral("SELECT %1 FROM %2").arg(c("SUBID"), subLog)))
            knownSubs.insert(r.at(0).toString());
        // Every register document belongs to a submission whose row is stored.
        QList<std::pair<QString, QString>> documents;  // number, stored file
        for (const QVariantList& d :
             rows(reg, QStringLiteral("SELECT %1, %2, %3 FROM %4")
                           .arg(reg.quoteName(QStringLiteral("DWGNO")), reg.quoteName(QStringLiteral("FILEDESC")),
                                reg.quoteName(QStringLiteral("EXT")), reg.quoteName(QStringLiteral("NEWMAIN"))))) {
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
            if (subs.size() != 1) {
                faults << m.key + QStringLiteral(" is registered %1 times").arg(subs.size());
                continue;
            }
            const QString sub = subs.first().first().toString();
            int ofSub = 0;
            for (const auto& [number, file] : documents)
                if (number.startsWith(sub + QLatin1Char('/')) || number.startsWith(sub + QLatin1Char('-')))
                    ++ofSub;
            if (ofSub != 3)  // the sheet and the two documents
                faults
                    << m.key + QStringLiteral(" has %1 register documents, not its sheet and two documents").arg(ofSub);
            if (mailIn(s, platform::Maildir::inboxName(), m.key))
                faults << m.key + QStringLiteral(" is still in the Inbox");
            if (mailIn(s, QStringLiteral("Kelvane Failure"), m.key))
                faults << m.key + QStringLiteral(" was filed as failed: it did not carry on under %1").arg(sub);
            // Its receipt once: not lost to a check that ended before sending it, not sent again.
            if (const qint64 receipts = count("RECLOG", sub); receipts != 1)
                faults << m.key + QStringLiteral(" has %1 receipts").arg(receipts);
            if (const qint64 attached = count("ATTACHLOG", sub);
                m_attachRows.contains(m.key) && attached != m_attachRows.value(m.key))
                faults << m.key
                              + QStringLiteral(" has %1 attachment rows, the faultless check wrote %2")
                                    .arg(attached)
                                    .arg(m_attachRows.value(m.key));
        }
        return faults;
    }

    // The attachment rows the check that met no fault wrote for each mail.
    void keepAttachRows(const Slot& s)
    {
        platform::DbConnection& server = serverLook(s);
        ASSERT_TRUE(server.open());
        const auto c = [&server](const char* column) { return server.quoteName(QLatin1String(column)); };
        for (const Mail& m : m_mails)
            for (const QVariantList& r :
                 rows(server,
                      QStringLiteral("SELECT COUNT(*) FROM %1 a JOIN %2 s ON a.%3 = s.%3 WHERE s.%4 = ?")
                          .arg(server.quoteName(serverTable(QStringLiteral("ATTACHLOG"))),
                               server.quoteName(serverTable(QStringLiteral("SUBMISSIONLOG"))), c("SUBID"), c("KVNREF")),
                      {m.key}))
                m_attachRows.insert(m.key, r.first().toLongLong());
    }

    // The check that meets no fault: it registers both mails; answers its run.
    ChildRun baseline()
    {
        restoreSlots(m_slots);
        if (HasFatalFailure())
            return {};
        const ChildRun run = children({0}).first();
        EXPECT_GT(run.points, 0) << run.output.toStdString();
        const QStringList faults = judgeMails(m_slots.first());
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                      << run.output.toStdString();
        keepAttachRows(m_slots.first());
        return run;
    }

    // Each batch of runs (one environment change per slot) ended as it may, then a clean check in
    // the same slots; every slot is judged. `what` names each run in a failure.
    void crashThenClean(const QList<QProcessEnvironment>& armed, const QStringList& what)
    {
        for (qsizetype first = 0; first < armed.size(); first += kSlots) {
            const QList<QProcessEnvironment> batch = armed.mid(first, kSlots);
            restoreSlots(m_slots.mid(0, batch.size()));
            ASSERT_FALSE(HasFatalFailure());
            QList<std::pair<QString, QProcessEnvironment>> requests;
            for (int i = 0; i < batch.size(); ++i)
                requests.append({QStringLiteral("older"), runEnvironment(m_slots.at(i), batch.at(i))});
            const QList<std::pair<int, QByteArray>> crashed = crashRuns(requests);
            QList<qsizetype> logBefore;
            for (int i = 0; i < batch.size(); ++i)
                logBefore << dayLog(m_slots.at(i)).size();
            const QList<ChildRun> clean = children(QList<qint64>(batch.size(), 0));
            for (int i = 0; i < batch.size(); ++i) {
                const QString& name = what.at(first + i);
                ASSERT_GE(clean.at(i).points, 0) << name.toStdString() << ": the clean check did not finish\n"
                                                 << clean.at(i).output.toStdString();
                const QStringList faults = judgeMails(m_slots.at(i));
                // Its exit status and what it logged tell a check that took nothing (a lock it met held)
                // from one that lost the mails.
                ASSERT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n"
                                              << faults.join(QLatin1Char('\n')).toStdString() << "\n"
                                              << crashed.at(i).second.toStdString()
                                              << "\n--- the clean check, exit status " << clean.at(i).status << ":\n"
                                              << clean.at(i).output.toStdString() << "--- its day's log:\n"
                                              << dayLog(m_slots.at(i)).mid(logBefore.at(i)).toStdString();
            }
        }
    }

    // The slot's whole environment for a run, with the given variables set.
    static QProcessEnvironment runEnvironment(const Slot& s, const QProcessEnvironment& extra)
    {
        QProcessEnvironment env = baseEnv(s);
        for (auto it = s.installEnv.cbegin(); it != s.installEnv.cend(); ++it)
            env.insert(it.key(), it.value());
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        return env;
    }

    QList<Mail> m_mails;
    QMap<QString, qint64> m_attachRows;
};

// Ended at its N-th fault point: every point on SQLite, a sample of them on PostgreSQL.
TEST_P(NeverLoseOlder, APerMailCheckEndedAtAnyPointRegistersEachMailOnceWithOneReceipt)
{
    const ChildRun first = baseline();
    ASSERT_FALSE(HasFailure());
    const qint64 total = first.points;
    const int samples = qEnvironmentVariableIsSet("TAVRO_CRASHWALK_SAMPLES")
                            ? qEnvironmentVariableIntValue("TAVRO_CRASHWALK_SAMPLES")
                            : (m_pg ? 24 : 0);
    QList<qint64> points;
    if (samples <= 0 || samples >= total) {
        for (qint64 n = 1; n <= total; ++n)
            points << n;
    } else {
        for (int k = 1; k <= samples; ++k)
            if (const qint64 n = std::max<qint64>(1, total * k / (samples + 1)); points.isEmpty() || points.last() != n)
                points << n;
    }
    QList<QProcessEnvironment> armed;
    QStringList what;
    for (const qint64 n : points) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("TAVRO_FAULT_AT"), QString::number(n));
        armed << env;
        what << QStringLiteral("ended at point %1 of %2").arg(n).arg(total);
    }
    crashThenClean(armed, what);
}

// Killed from outside at moments drawn from a fixed seed (TAVRO_CRASHWALK_SEED to draw others)
// over the time the faultless check took.
TEST_P(NeverLoseOlder, APerMailCheckKilledAtAnyMomentCarriesEachMailOn)
{
    const ChildRun first = baseline();
    ASSERT_FALSE(HasFailure());
    static const QRegularExpression tookLine(QStringLiteral("^took (\\d+) us$"), QRegularExpression::MultilineOption);
    const qint64 took = tookLine.match(QString::fromLocal8Bit(first.output)).captured(1).toLongLong();
    ASSERT_GT(took, 0) << first.output.toStdString();
    const quint32 seed = qEnvironmentVariableIsSet("TAVRO_CRASHWALK_SEED")
                             ? quint32(qEnvironmentVariableIntValue("TAVRO_CRASHWALK_SEED"))
                             : 41u;
    std::mt19937 draw(seed);
    std::uniform_int_distribution<qint64> moment(1, took);
    QList<QProcessEnvironment> armed;
    QStringList what;
    for (int k = 0; k < kSlots * 8; ++k) {
        const qint64 at = moment(draw);
        QProcessEnvironment env;
        env.insert(QStringLiteral("TAVRO_KILL_AFTER_US"), QString::number(at));
        armed << env;
        what << QStringLiteral("killed %1 us into a %2 us check (seed %3, kill %4)")
                    .arg(at)
                    .arg(took)
                    .arg(seed)
                    .arg(k + 1);
    }
    crashThenClean(armed, what);
}

TAVRO_INSTANTIATE_BACKENDS(NeverLoseOlder);

}  // namespace
