#pragma once
// The inbound folder on one backend for the scan's tests: a project with a folder, the mail
// profile of the submissions mailbox on the loopback SMTP server, packages dropped as real zip
// files with the package password (or hand-made, hostile ones), and what the scan left behind.
#include "datalayer/connections.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "datalayer/runlock.h"
#include "intake/inboundfolder.h"
#include "intake/package.h"
#include "intake/packageref.h"
#include "intakedb.h"
#include "mail/mailsession.h"
#include "mailbox.h"
#include "mailintake/mailboxcheck.h"
#include "platform/maildir.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "store/mailaccounts.h"
#include "store/mailclient.h"
#include "store/recordnumbers.h"
#include "store/templates.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace tavro {
namespace {

// One entry of a hand-made archive: names as given (hostile ones included), a mode for links.
struct RawEntry {
    QByteArray name;
    QByteArray data;
    quint32 unixMode = 0;
};

bool writeRawZip(const QString& path, const QList<RawEntry>& entries, const QByteArray& password)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const RawEntry& e : entries) {
        zip_source_t* s = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        const zip_int64_t index = zip_file_add(z, e.name.constData(), s, ZIP_FL_ENC_RAW);
        if (index < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
        zip_file_set_encryption(z, zip_uint64_t(index), ZIP_EM_AES_256, password.constData());
        if (e.unixMode)
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
    return zip_close(z) == 0;
}

QByteArray description(const QString& ref, const QStringList& files)
{
    QString xml = QStringLiteral("<BuildingApplication><ApplicationDetails><SITE>1 High St</SITE>"
                                 "<EMAIL>ann@example.org</EMAIL></ApplicationDetails>");
    for (const QString& f : files)
        xml +=
            QStringLiteral("<PhysicalDocuments><FileName>%1</FileName><DocNo>%2</DocNo><SheetNo>01</SheetNo>"
                           "</PhysicalDocuments>")
                .arg(f, f.startsWith(QLatin1String("AF{")) ? QStringLiteral("F") : f.section(QLatin1Char('.'), 0, 0));
    Q_UNUSED(ref);
    return (xml + QStringLiteral("</BuildingApplication>")).toUtf8();
}

// A package like a real one: its description, the form and a plan.
QList<platform::ZipEntry> goodPackage(const QString& ref)
{
    const QString form = QStringLiteral("AF") + ref + QStringLiteral("FORM.PDF");
    return {{QStringLiteral("QVX.XML"), description(ref, {form, QStringLiteral("PLAN1.PDF")})},
            {form, QByteArray("form of ") + ref.toUtf8()},
            {QStringLiteral("PLAN1.PDF"), QByteArray("plan")}};
}

class InboundFolderTest : public test::IntakeDbTest, protected test::Mailbox {
protected:
    void SetUp() override
    {
        IntakeDbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        openSubmissionsMailbox();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_env.set("TAVRO_INSTALL_SETTINGS", m_config.file("installation.ini"));
        InstallSettings install;
        install.supportAddress = QStringLiteral("support@maker.example");
        ASSERT_TRUE(saveInstallSettings(install));
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/SupportTelephone"),
                                                     QStringLiteral("0100 000000")));
        // Packages here are complete when dropped; the settle time has a test of its own.
        ASSERT_TRUE(platform::SettingsFile::setValue(QStringLiteral("Software/Tavro/Intake/SettleSeconds"), 0));
        mailClientSettings().gstrClientName = QStringLiteral("SUBMISSION");

        inbound = central.path() + QStringLiteral("/QVX/QVXInbound/");
        projectFolder = central.path() + QStringLiteral("/projects/BC");
        ASSERT_TRUE(QDir().mkpath(inbound));
        ASSERT_TRUE(QDir().mkpath(projectFolder));
        ASSERT_TRUE(insert(main(QStringLiteral("PROJECTBL")), {{QStringLiteral("Project"), QStringLiteral("BC")},
                                                               {QStringLiteral("Path"), projectFolder},
                                                               {QStringLiteral("ENABLED"), QStringLiteral("True")}}));
        GeneralSettingsValues& s = generalSettings();
        s.gstrQVXInboundPath = inbound;
        s.gstrDefaultProject = QStringLiteral("BC");
        s.gstrMode = QStringLiteral("BC");
        s.gblnAutoTempDelete = true;
        s.gstrNotify = QStringLiteral("notify@council.example");
        s.gstrOrganisationName = QStringLiteral("Borough");
        // The site's submission table: a new application writes its row there.
        s.gstrTavroSubTable = QStringLiteral("AppDetails");
        ASSERT_TRUE(db().createTable(
            platform::TableDef{server(QStringLiteral("APPDETAILS")),
                               {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50}}}));
        resetInboundFolderState();
    }
    void TearDown() override
    {
        resetInboundFolderState();
        IntakeDbTest::TearDown();
    }

public:
    void drop(const QString& name, const QList<platform::ZipEntry>& entries, const QByteArray& password = {})
    {
        ASSERT_TRUE(platform::writeZip(inbound + name, entries,
                                       password.isEmpty() ? intake::packagePassword().toUtf8() : password));
    }
    void dropRaw(const QString& name, const QList<RawEntry>& entries)
    {
        ASSERT_TRUE(writeRawZip(inbound + name, entries, intake::packagePassword().toUtf8()));
    }
    // Receipts on, from a template of their own, to the applicant's address of the package.
    void sendReceipts()
    {
        ASSERT_TRUE(central.write(QStringLiteral("BORDERS/RECEIPT.HTM"), "<html>[D_:SUBID]</html>"));
        TemplateRecord& t = templates().gudtSubRecTemplate;
        t.PATH = central.path() + QStringLiteral("/BORDERS/");
        t.FILENAME = QStringLiteral("RECEIPT.HTM");
        t.TEMPLATEFORMAT = QStringLiteral(".HTM");
        generalSettings().gblnSendReceipts = true;
        fieldMaps().gudtSubFields = {};
        SubFieldRecord email;
        email.FIELDNAME = QStringLiteral("EMAIL");
        email.SYSFIELD = QStringLiteral("APPEMAIL");
        fieldMaps().gudtSubFields << email;
    }
    void dropBytes(const QString& name, const QByteArray& bytes)
    {
        QFile f(inbound + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

protected:
    // Everything under a folder, relative, sorted ("" for the folder itself when missing).
    static QStringList tree(const QString& folder)
    {
        QStringList names;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The scan's lock file stays in the folder between scans.
            if (it.fileName() != QLatin1String(".tavro-intake.lock"))
                names << QDir(folder).relativeFilePath(path);
        }
        names.sort();
        return names;
    }
    QStringList inboundTree() const { return tree(inbound); }
    // The registering mark of the package of that name: in the account's own folder of marks.
    QString markOf(const QString& name) const
    {
        const Outcome<QString> mark = intake::registeringMarkPath(inbound, name);
        EXPECT_TRUE(mark) << mark.error().toStdString();
        return mark.valueOr(QString());
    }
    int subRows() { return int(columnValues(server(QStringLiteral("SUBMISSIONLOG")), QStringLiteral("SUBID")).size()); }

    // The mails the scan sent, raw, in the order they were stored.
    QList<QByteArray> sentMails() const
    {
        QList<QByteArray> mails;
        platform::Maildir store(m_store.path());
        if (!store.open())
            return mails;
        for (const QString& folder : {kSentItemsName, kOutboxName}) {
            for (const QString& id : store.messageIds(folder)) {
                QFile f(store.messagePath(folder, id));
                if (f.open(QIODevice::ReadOnly))
                    mails << f.readAll();
            }
        }
        return mails;
    }

    int linesWith(const QString& text) const { return int(logged.filter(text).size()); }

    // The SUB counter as though it had issued the numbers up to `last`.
    void issueSubmissionNumbers(int last)
    {
        ASSERT_TRUE(db().exec(
            QStringLiteral("UPDATE %1 SET %2 = ?")
                .arg(db().quoteName(server(QStringLiteral("COUNTERS"))), db().quoteName(QStringLiteral("SUBID"))),
            {last}))
            << db().lastError().text.toStdString();
    }

    QString inbound;
    QString projectFolder;
};

}  // namespace
}  // namespace tavro
