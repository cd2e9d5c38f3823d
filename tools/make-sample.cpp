// tavro-make-sample FOLDER [--server CONNECTION] [--no-application] [--organisation NAME]: lays out a sample installation in FOLDER: SQLite
// register and server databases, a maildir mailbox, the workstation configuration and provider
// file, the sample's own settings folder (mail profile, accepted senders) and an environment file
// to run with; the installation is configured so that an application can be registered and
// answered (a project with a folder, the intake's settings, templates, field map and submission
// table). It then puts one application mail into the mailbox's Inbox: the package
// {SAMPLE-0001}_APP.QVX with its description, form and plan, unless that application is already
// registered, waiting or kept as failed. --no-application makes neither the mail nor the sample's
// settings folder: an installation for tests and measurements that bring their own mail settings. With --server the installation is of the server kind:
// the register and server tables are made in the PostgreSQL database of the connection text
// ("host=… port=… dbname=… user=… [schema=…]"; the password, if the login needs one, comes from
// $TAVRO_SAMPLE_PASSWORD and goes only into the installation settings file). Existing databases,
// tables, settings and files are kept; only what is missing is made. --organisation sets the
// organisation's name (the first line of every receipt, the sender of every mail), also on an
// installation made before; without it a new installation is "Sample Council Building Control".
//
// tavro-make-sample --report FOLDER: prints where the sample application went: its submission
// number, its documents in the project folder, the receipt file and the receipt mail (delivered,
// or queued in the Outbox). Exit status 0 when it is registered with its receipt, 1 otherwise.

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/installschema.h"
#include "datalayer/installsettings.h"
#include "datalayer/localconfig.h"
#include "datalayer/sampleconfig.h"
#include "intake/packageref.h"
#include "mail/mailsession.h"
#include "mailintake/mailboxcheck.h"
#include "platform/db.h"
#include "platform/durablefile.h"
#include "platform/maildir.h"
#include "platform/mailreaderclient.h"
#include "platform/mimebuild.h"
#include "platform/mimemessage.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "store/serverschema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace tavro;

namespace {

// The mail profile (named account) of the sample's mailboxes and the submissions address.
const QString kSampleProfile = QStringLiteral("Submissions");
const QString kSampleMailbox = QStringLiteral("submissions@sample.invalid");

QTextStream& err()
{
    static QTextStream s(stderr);
    return s;
}

// seed adds the rows the tables must hold from the start.
[[nodiscard]] bool makeDatabase(const QString& path, const QList<platform::TableDef>& tables,
                                const std::function<bool(platform::DbConnection&)>& seed = {})
{
    platform::DbConnection db =
        platform::DbConnection::sqlite(QStringLiteral("sample:") + path, path, /*mayCreate=*/true);
    bool ok = db.open() && createTables(db, tables) && (!seed || seed(db));
    if (!ok)
        err() << "Could not make " << path << ": " << db.lastError().text << Qt::endl;
    db.remove();
    return ok;
}

// The register tables (the main, archive and scan registers and the parts database) and the
// server's tables in the one server-kind database, under their stored names.
[[nodiscard]] bool makeServerTables(const platform::PgParams& params)
{
    localConfig().gstrDbKind = QStringLiteral("ADOSQL");  // the stored names of the server kind
    platform::DbConnection db = platform::DbConnection::postgres(QStringLiteral("sample:server"), params);
    const auto named = [](const char* logical) {
        return [logical](const QString& table) { return ReturnSQLTableName(QLatin1String(logical), table); };
    };
    bool ok = db.open().ok();
    if (ok && !params.schema.isEmpty())
        ok = db.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS ") + db.quoteName(params.schema).toLower()).ok();
    ok = ok && createServerKindRegisters(db) && seedRegisterDefaults(db, named("MAIN"))
         && createTables(db, serverSchema(), named("TAVRO")) && seedServerDefaults(db, named("TAVRO"));
    if (!ok)
        err() << "Could not make the tables in " << params.toConnectionText() << ": " << db.lastError().text
              << Qt::endl;
    db.remove();
    return ok;
}

// The sample's databases as the server reaches them: the SQLite files, or the one server-kind
// database with the tables under their stored names.
struct SampleDbs {
    platform::DbConnection main;
    platform::DbConnection server;
    std::function<QString(const QString&)> mainName = [](const QString& t) { return t; };
    std::function<QString(const QString&)> serverName = [](const QString& t) { return t; };

    QString mainTable(const QString& table) const { return main.quoteName(mainName(table)); }
    QString serverTable(const QString& table) const { return server.quoteName(serverName(table)); }
    [[nodiscard]] bool open() { return main.open() && server.open(); }
    QString errors() const { return main.lastError().text + server.lastError().text; }
    void remove()
    {
        main.remove();
        server.remove();
    }
};

SampleDbs sqliteDbs(const QString& data)
{
    SampleDbs dbs;
    dbs.main =
        platform::DbConnection::sqlite(QStringLiteral("sample-main"), data + QStringLiteral("/HALDB.MDB"), false);
    dbs.server =
        platform::DbConnection::sqlite(QStringLiteral("sample-server"), data + QStringLiteral("/Tavro.mdb"), false);
    return dbs;
}

SampleDbs serverDbs(const platform::PgParams& params)
{
    localConfig().gstrDbKind = QStringLiteral("ADOSQL");  // the stored names of the server kind
    SampleDbs dbs;
    dbs.main = platform::DbConnection::postgres(QStringLiteral("sample-main"), params);
    dbs.server = platform::DbConnection::postgres(QStringLiteral("sample-server"), params);
    dbs.mainName = [](const QString& t) { return ReturnSQLTableName(QStringLiteral("MAIN"), t); };
    dbs.serverName = [](const QString& t) { return ReturnSQLTableName(QStringLiteral("TAVRO"), t); };
    return dbs;
}

// The submission values the sample keeps: the element of the package description (FIELDNAME and
// APPFIELD, also the submission table's column) and the role it plays.
const struct {
    const char* name;
    const char* description;
    const char* role;
} kSampleFields[] = {
    {"SITE", "Site address", "LOC_ADD1"},        {"TOWN", "Town", "LOC_ADD2"},
    {"POSTCODE", "Postcode", "LOC_POSTCODE"},    {"APPNAME", "Applicant", ""},
    {"EMAIL", "Applicant's e-mail", "APPEMAIL"}, {"PROPOSAL", "Proposal", ""},
};

const QString kSampleOrganisation = QStringLiteral("Sample Council Building Control");

// The sample's GENERALSETTINGS: what is empty is filled, the register flags set, and the
// organisation's name, when one is given, replaces the one there.
[[nodiscard]] bool configureGeneralSettings(SampleDbs& dbs, const QString& central, const QString& organisation)
{
    platform::DbConnection& server = dbs.server;
    bool ok = true;
    const QString settingsTable = dbs.serverTable(QStringLiteral("GENERALSETTINGS"));
    const struct {
        const char* column;
        QVariant value;
    } settings[] = {
        {"DEFAULTPROJECT", QStringLiteral("SAMPLE")},
        {"XNSUBIDFIELD", QStringLiteral("XNUSER1")},
        {"KVNREFFIELD", QStringLiteral("XNUSER2")},
        {"TAVROSUBTABLE", QStringLiteral("SUBDETAILS")},
        {"SUBFROM", QStringLiteral("[SUB:APPNAME]")},
        {"SUBFROMEMAIL", QStringLiteral("[SUB:EMAIL]")},
        {"CONFIRMWEBSITENAME", QStringLiteral("Sample Council")},
        {"CONFIRMWEBSITEEMAIL", QStringLiteral("web@sample.invalid")},
        {"NOTIFY", QStringLiteral("building.control@sample.invalid")},
        {"ORGANISATIONNAME", organisation.isEmpty() ? kSampleOrganisation : organisation},
        {"RECEIPTTEXT", QStringLiteral("Thank you for your application [KVN-REF] for [LOC_ADD1]. "
                                       "It is registered as [SUBID]; your receipt is attached.")},
        {"SUBSROOTDIR", central + QStringLiteral("/SUBMISSIONS/")},
    };
    for (const auto& setting : settings) {
        const QString column = server.quoteName(QLatin1String(setting.column));
        ok = ok
             && server.exec(QStringLiteral("UPDATE ") + settingsTable + QStringLiteral(" SET ") + column
                                + QStringLiteral(" = ? WHERE ") + column + QStringLiteral(" IS NULL OR ") + column
                                + QStringLiteral(" = ''"),
                            {setting.value});
    }
    // Earlier samples named the receipt's recipient by a plain word, which gives no address,
    // and the submission number's register field by a column the register doesn't have.
    const struct {
        const char* column;
        const char* earlier;
        const char* now;
    } mended[] = {{"SUBFROM", "APPLICANT", "[SUB:APPNAME]"}, {"XNSUBIDFIELD", "USER1", "XNUSER1"}};
    for (const auto& m : mended)
        ok = ok
             && server.exec(QStringLiteral("UPDATE ") + settingsTable + QStringLiteral(" SET ")
                                + server.quoteName(QLatin1String(m.column)) + QStringLiteral(" = ? WHERE ")
                                + server.textEquals(QLatin1String(m.column)),
                            {QLatin1String(m.now), QLatin1String(m.earlier)});
    if (!organisation.isEmpty())
        ok = ok
             && server.exec(QStringLiteral("UPDATE ") + settingsTable + QStringLiteral(" SET ")
                                + server.quoteName(QStringLiteral("ORGANISATIONNAME")) + QStringLiteral(" = ?"),
                            {organisation});
    for (const char* flag : {"REGISTERINNIMBRA", "SENDRECEIPTS", "AUTOTEMPDELETE"})
        ok = ok
             && server.exec(QStringLiteral("UPDATE ") + settingsTable + QStringLiteral(" SET ")
                                + server.quoteName(QLatin1String(flag)) + QStringLiteral(" = ?"),
                            {platform::DbConnection::toDbBool(true)});
    return ok;
}

// Adds one row to `table` (a quoted name) unless a row whose `keyColumn` is `key` is there already.
Outcome<void> insertUnlessThere(platform::DbConnection& db, const QString& table, const QStringList& columns,
                                QVariantList values, const QString& keyColumn, const QVariant& key)
{
    QStringList names;
    for (const QString& column : columns)
        names << db.quoteName(column);
    values << key;
    return db.exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 WHERE NOT EXISTS (SELECT 1 FROM %1 WHERE %4)")
                       .arg(table, names.join(QStringLiteral(", ")),
                            QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", ")),
                            db.textEquals(keyColumn)),
                   values);
}

// The default project with its folder, unless one of that name is there.
[[nodiscard]] bool addSampleProject(SampleDbs& dbs, const QString& projects)
{
    return insertUnlessThere(dbs.main, dbs.mainTable(QStringLiteral("PROJECTBL")),
                             {QStringLiteral("PROJECT"), QStringLiteral("DESCRIPTION"), QStringLiteral("PATH"),
                              QStringLiteral("ENABLED")},
                             {QStringLiteral("SAMPLE"), QStringLiteral("Sample applications"), projects,
                              platform::DbConnection::toDbBool(true)},
                             QStringLiteral("PROJECT"), QStringLiteral("SAMPLE"))
        .ok();
}

// The five templates with their files in `borders` (files and rows already there are kept); the
// receipt file takes its extension from the receipt template.
[[nodiscard]] bool addSampleTemplates(SampleDbs& dbs, const QString& borders)
{
    platform::DbConnection& server = dbs.server;
    const QString templates = dbs.serverTable(QStringLiteral("TEMPLATES"));
    bool ok = true;
    for (const char* type : {"SUBTEMPLATE", "SUBRECTEMPLATE", "TRACKTEMPLATE", "APPROVETEMPLATE", "REJECTTEMPLATE"}) {
        const bool receipt = qstrcmp(type, "SUBRECTEMPLATE") == 0;
        const QString file = QString::fromLatin1(type).toLower() + QStringLiteral(".html");
        const QString path = borders + file;
        if (!QFileInfo::exists(path)) {
            const QByteArray text = receipt ? "<html><body>\r\n<h1>[D_:RECSUBJECT]</h1>\r\n"
                                              "<p>To [D_:RECTO] ([D_:SUBRECEMAIL])</p>\r\n"
                                              "<p>Your application [D_:KVNREF] for [D_:LOC_ADD1], [D_:LOC_POSTCODE] "
                                              "was received on [D_:SUBRECDATE] and registered as [D_:SUBID].</p>\r\n"
                                              "<p>Receipt [D_:SUBRECID]</p>\r\n</body></html>\r\n"
                                            : "<html><body>[D_:SUBID]</body></html>\r\n";
            if (auto written = platform::durable::writeNew(path, text); !written) {
                err() << "Could not write " << written.error() << Qt::endl;
                ok = false;
            }
        }
        ok =
            ok
            && insertUnlessThere(server, templates,
                                 {QStringLiteral("TEMPLATETYPE"), QStringLiteral("DESCRIPTION"),
                                  QStringLiteral("FILENAME"), QStringLiteral("PATH"), QStringLiteral("TEMPLATEFORMAT")},
                                 {QLatin1String(type), QLatin1String(type), file, borders, QStringLiteral(".HTM")},
                                 QStringLiteral("TEMPLATETYPE"), QLatin1String(type));
    }
    const QString format = server.quoteName(QStringLiteral("TEMPLATEFORMAT"));
    return ok
           && server.exec(QStringLiteral("UPDATE ") + templates + QStringLiteral(" SET ") + format
                              + QStringLiteral(" = ? WHERE ") + server.textEquals(QStringLiteral("TEMPLATETYPE"))
                              + QStringLiteral(" AND (") + format + QStringLiteral(" IS NULL OR ") + format
                              + QStringLiteral(" = '')"),
                          {QStringLiteral(".HTM"), QStringLiteral("SUBRECTEMPLATE")});
}

// The submission field map and the submission table it fills.
[[nodiscard]] bool addSampleFieldMap(SampleDbs& dbs)
{
    platform::DbConnection& server = dbs.server;
    const QString map = dbs.serverTable(QStringLiteral("SUBMAP"));
    bool ok = true;
    // Keys from 0 without gaps: the map is taken by position.
    int number = 0;
    for (const auto& field : kSampleFields) {
        ok = ok
             && insertUnlessThere(server, map,
                                  {QStringLiteral("FIELDNO"), QStringLiteral("FIELDDESC"), QStringLiteral("FIELDNAME"),
                                   QStringLiteral("XNFIELD"), QStringLiteral("APPFIELD"), QStringLiteral("SYSFIELD")},
                                  {number++, QLatin1String(field.description), QLatin1String(field.name), QString(),
                                   QLatin1String(field.name), QLatin1String(field.role)},
                                  QStringLiteral("FIELDNAME"), QLatin1String(field.name));
    }
    platform::TableDef subTable{dbs.serverName(QStringLiteral("SUBDETAILS")),
                                {platform::ColumnDef{QStringLiteral("SUBID"), platform::ColumnType::Text, 50}}};
    for (const auto& field : kSampleFields)
        subTable.columns << platform::ColumnDef{QLatin1String(field.name), platform::ColumnType::Text, 255};
    return ok && server.createTable(subTable);
}

// The submissions mailbox and the information mailbox use the sample's mail profile.
[[nodiscard]] bool pointMailAccountsAtSample(SampleDbs& dbs)
{
    platform::DbConnection& server = dbs.server;
    const QString accounts = dbs.serverTable(QStringLiteral("EMAILSETTINGS"));
    return server
        .exec(QStringLiteral("UPDATE ") + accounts + QStringLiteral(" SET ")
                  + server.quoteName(QStringLiteral("ENABLED")) + QStringLiteral(" = ?, ")
                  + server.quoteName(QStringLiteral("EMAILUSERNAME")) + QStringLiteral(" = ?, ")
                  + server.quoteName(QStringLiteral("EMAILADDRESS")) + QStringLiteral(" = ? WHERE ")
                  + server.textEquals(QStringLiteral("EMAILUSERNAME")) + QStringLiteral(" AND ")
                  + server.quoteName(QStringLiteral("MAILTYPE")) + QStringLiteral(" IN ('SUBMISSIONS', 'INFORMATION')"),
              {platform::DbConnection::toDbBool(true), kSampleProfile, kSampleMailbox, QStringLiteral("Nimbra")})
        .ok();
}

// Gives a new sample what the configuration check and the intake ask for: a default project with
// a folder, the settings of the intake and its receipts, the five templates with their files,
// the submission field map and table, and the submissions mailbox's account. Values already set
// are kept; `organisation`, when given, replaces the organisation's name.
[[nodiscard]] bool configureSample(SampleDbs& dbs, const QString& central, const QString& organisation)
{
    const QString borders = central + QStringLiteral("/BORDERS/");
    const QString projects = central + QStringLiteral("/PROJECTS/SAMPLE/");
    if (!QDir().mkpath(projects) || !QDir().mkpath(borders))
        return false;
    const bool ok = dbs.open() && addSampleProject(dbs, projects)
                    && configureGeneralSettings(dbs, central, organisation) && addSampleTemplates(dbs, borders)
                    && addSampleFieldMap(dbs) && pointMailAccountsAtSample(dbs);
    if (!ok)
        err() << "Could not configure the sample: " << dbs.errors() << Qt::endl;
    dbs.remove();
    return ok;
}

[[nodiscard]] bool makeMaildir(const QString& root)
{
    for (const char* sub : {"cur", "new", "tmp"}) {
        if (!QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub)))
            return false;
    }
    return true;
}

// The sample's own settings folder (tavro.env names it as XDG_CONFIG_HOME), so the sample never
// touches the settings of the account that runs it.
QString settingsHome(const QString& root) { return root + QStringLiteral("/settings"); }

// The mail profile of both mailboxes, the mail-client options and the accepted senders. The
// profile's sender name is the organisation's (a name given replaces the one there). The
// profile sends through $TAVRO_SAMPLE_SMTP ("smtp://host:port") when it is set; without a
// transport what the server sends stays queued in the profile's Outbox.
[[nodiscard]] bool configureMail(const QString& root, const QString& organisation)
{
    const QString smtp = qEnvironmentVariable("TAVRO_SAMPLE_SMTP").trimmed();
    std::optional<MailProfile> profile;
    if (platform::SettingsFile::value(mailProfilesKey() + QLatin1Char('/') + kSampleProfile + QStringLiteral("/Store"))
            .toString()
            .isEmpty()) {
        profile = MailProfile{};
        profile->name = kSampleProfile;
        profile->store = root + QStringLiteral("/mail/Submissions");
        profile->fromAddress = kSampleMailbox;
        profile->fromName = organisation.isEmpty() ? kSampleOrganisation : organisation;
        profile->timeoutSeconds = 20;
    } else if (!smtp.isEmpty() || !organisation.isEmpty()) {
        profile = fnReadMailProfile(kSampleProfile);
    }
    if (profile) {
        if (!smtp.isEmpty())
            profile->transport = smtp;
        if (!organisation.isEmpty())
            profile->fromName = organisation;
        if (!fnSaveMailProfile(*profile))
            return false;
    }
    const QString defaultKey = mailProfilesKey() + QStringLiteral("/DefaultProfile");
    if (platform::SettingsFile::value(defaultKey).toString().isEmpty()
        && !platform::SettingsFile::setValue(defaultKey, kSampleProfile))
        return false;
    if (platform::SettingsFile::value(acceptedSendersKey()).toString().isEmpty()
        && !platform::SettingsFile::setValue(acceptedSendersKey(), QStringLiteral("@sample.invalid")))
        return false;

    return true;
}

// The mail-client options: every check ends at once (no spooler window to wait for, so mail that
// stays queued never holds a run up), Send/Receive around the walk.
[[nodiscard]] bool writeMailClientOptions(const QString& user)
{
    const QString path = user + QStringLiteral("/MAILCLIENT.INI");
    if (QFileInfo::exists(path))
        return true;
    const Outcome<void> written =
        platform::durable::writeNew(path, "* Mail-client options of the sample installation\r\n"
                                          "[CLIENTNAME] SUBMISSION\r\n[RUNDELIVERY] TRUE\r\n[CHECKSPOOLER] 0\r\n");
    if (!written)
        err() << "Could not write " << written.error() << Qt::endl;
    return written.ok();
}

// --- the sample application ------------------------------------------------------------------

const QString kSampleRef = QStringLiteral("{SAMPLE-0001}");
const QString kSamplePackage = QStringLiteral("{SAMPLE-0001}_APP.QVX");

QByteArray pdf(const QString& line)
{
    const QByteArray text = line.toLatin1();
    const QByteArray stream = "BT /F1 14 Tf 72 720 Td (" + text + ") Tj ET";
    return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >> endobj\n"
           "4 0 obj << /Length "
           + QByteArray::number(stream.size()) + " >> stream\n" + stream
           + "\nendstream endobj\n5 0 obj << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> endobj\n"
             "trailer << /Root 1 0 R >>\n%%EOF\n";
}

// The package a sender posts: the description, the application form and a plan, zipped with the
// package password.
std::optional<QByteArray> samplePackage()
{
    const QByteArray description =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<BuildingApplication>\r\n"
        "  <ApplicationDetails>\r\n"
        "    <SITE>1 Sample Street</SITE>\r\n"
        "    <TOWN>Sampleton</TOWN>\r\n"
        "    <POSTCODE>SA1 1PL</POSTCODE>\r\n"
        "    <APPNAME>Ann Sample</APPNAME>\r\n"
        "    <EMAIL>ann.sample@sample.invalid</EMAIL>\r\n"
        "    <PROPOSAL>Single-storey rear extension</PROPOSAL>\r\n"
        "  </ApplicationDetails>\r\n"
        "  <APP_FORENAME>Ann</APP_FORENAME>\r\n"
        "  <APP_SURNAME>Sample</APP_SURNAME>\r\n"
        "  <PhysicalDocuments>\r\n"
        "    <FileName>AF{SAMPLE-0001}FORM.PDF</FileName><DocNo>F</DocNo><Description>Application "
        "form</Description>\r\n"
        "  </PhysicalDocuments>\r\n"
        "  <PhysicalDocuments>\r\n"
        "    <FileName>PLAN1.PDF</FileName><DocNo>PLAN1</DocNo><SheetNo>01</SheetNo><Description>Site "
        "plan</Description>\r\n"
        "  </PhysicalDocuments>\r\n"
        "</BuildingApplication>\r\n";
    QTemporaryDir work;
    if (!work.isValid())
        return std::nullopt;
    const QString path = work.filePath(kSamplePackage);
    if (!platform::writeZip(
            path,
            {{QStringLiteral("QVX.XML"), description},
             {QStringLiteral("AF{SAMPLE-0001}FORM.PDF"), pdf(QStringLiteral("Application form {SAMPLE-0001}"))},
             {QStringLiteral("PLAN1.PDF"), pdf(QStringLiteral("Site plan, 1 Sample Street"))}},
            intake::packagePassword().toUtf8()))
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The sample's submission row, when the sample application is registered.
struct SampleSubmission {
    QString subId;
    int numDocs = 0;
};

std::optional<SampleSubmission> registeredSample(SampleDbs& dbs)
{
    platform::Query q(dbs.server);
    if (!q.exec(QStringLiteral("SELECT ") + dbs.server.quoteName(QStringLiteral("SUBID")) + QStringLiteral(", ")
                    + dbs.server.quoteName(QStringLiteral("NUMDOCS")) + QStringLiteral(" FROM ")
                    + dbs.serverTable(QStringLiteral("SUBMISSIONLOG")) + QStringLiteral(" WHERE ")
                    + dbs.server.textEquals(QStringLiteral("KVNREF")),
                {kSampleRef})
        || !q.next())
        return std::nullopt;
    return SampleSubmission{q.value(0).toString(), q.value(1).toInt()};
}

// Paths of the stored messages of a mail folder whose subject is the one given (all when empty).
// The group writes these folders: each mail's header alone is read (a regular file, no further than
// a header may be) and parsed by the server's reader apart, so no mail can end or stall the report.
QStringList mailsIn(const QString& store, const QString& folder, const QString& subject)
{
    QStringList found;
    platform::Maildir dir(store);
    for (const QString& id : dir.messageIds(folder)) {
        const QString path = dir.messagePath(folder, id);
        if (subject.isEmpty()
            || platform::readHeaderInReader(platform::readMimeHead(path)).valueOr(platform::MimeMessage()).subject
                   == subject)
            found << path;
    }
    return found;
}

// Where the sample application is, when it is anywhere already: registered, waiting in the Inbox,
// in the inbound folder, or kept in its FAILED folder.
QString sampleWhereabouts(SampleDbs& dbs, const QString& root)
{
    if (const auto sample = registeredSample(dbs))
        return QStringLiteral("registered as submission ") + sample->subId;
    const QString store = root + QStringLiteral("/mail/Submissions");
    if (!mailsIn(store, platform::Maildir::inboxName(), kSampleRef).isEmpty())
        return QStringLiteral("waiting in the Inbox of ") + store;
    const QString inbound = root + QStringLiteral("/central/QVX/QVXInbound/");
    if (QFileInfo::exists(inbound + kSamplePackage))
        return QStringLiteral("waiting in the inbound folder ") + inbound;
    if (!QDir(inbound + intake::kFailedFolderName).entryList({kSampleRef + QStringLiteral("*")}, QDir::Files).isEmpty())
        return QStringLiteral("kept in ") + inbound + intake::kFailedFolderName + QStringLiteral(" with its reason");
    return {};
}

// Puts the sample application's mail into the Inbox, unless the application is there already.
[[nodiscard]] bool addSampleMail(SampleDbs& dbs, const QString& root)
{
    if (!dbs.open()) {
        err() << "Could not open the sample's databases: " << dbs.errors() << Qt::endl;
        return false;
    }
    const QString where = sampleWhereabouts(dbs, root);
    if (!where.isEmpty()) {
        QTextStream(stdout) << "The sample application " << kSampleRef << " is already there: " << where << Qt::endl;
        return true;
    }
    const std::optional<QByteArray> package = samplePackage();
    if (!package) {
        err() << "Could not make the sample package" << Qt::endl;
        return false;
    }
    platform::MimeDraft draft;
    draft.from = {QStringLiteral("Ann Sample"), QStringLiteral("ann.sample@sample.invalid")};
    draft.to << platform::MailRecipient{QStringLiteral("Building Control"), kSampleMailbox};
    draft.subject = kSampleRef;
    draft.text = QStringLiteral("Application for a single-storey rear extension at 1 Sample Street.\r\n");
    draft.attachments << platform::MimeAttachmentSource{kSamplePackage, QString(), *package};
    const Outcome<QByteArray> raw = platform::buildMimeMessage(draft);
    platform::Maildir store(root + QStringLiteral("/mail/Submissions"));
    Outcome<void> stored = raw ? store.open() : Outcome<void>(raw.failure());
    if (stored) {
        if (auto added = store.addMessage(platform::Maildir::inboxName(), *raw); !added)
            stored = added.failure();
    }
    if (!stored) {
        err() << "Could not put the sample mail into the Inbox: " << stored.error() << Qt::endl;
        return false;
    }
    QTextStream(stdout) << "The sample application " << kSampleRef << " is waiting in the Inbox of " << store.root()
                        << Qt::endl;
    return true;
}

// --- where to look after a run ------------------------------------------------------------------

// Prints what became of the sample application. True when it is registered with its receipt.
// The sample's databases as its configuration names them (the server kind with the login of its
// installation settings), or nothing with the reason on standard error.
std::optional<SampleDbs> openSampleDbs(const QString& root)
{
    ConfigItems items;
    if (const Outcome<void> read = fnReadConfigFile(root + QStringLiteral("/config/VELPATW1.CFG"), items); !read) {
        err() << "Not a sample installation: " << read.error() << Qt::endl;
        return std::nullopt;
    }
    QString why;
    std::optional<platform::PgParams> params;
    if (fnDbKindFromItem(items.database) == QLatin1String("ADOSQL")) {
        QFile provider(root + QStringLiteral("/user/Provider.Cfg"));
        if (!provider.open(QIODevice::ReadOnly)) {
            why = provider.errorString();
        } else if (auto read = platform::PgParams::fromConnectionText(QString::fromUtf8(provider.readLine()).trimmed());
                   !read) {
            why = read.error();
        } else {
            params = *read;
        }
        if (!params) {
            err() << "The server connection of the sample can't be read: " << why << Qt::endl;
            return std::nullopt;
        }
        const InstallSettings install = loadInstallSettings();
        if (!install.sqlLoginName.isEmpty())
            params->user = install.sqlLoginName;
        params->password = install.registerPassword;
    }
    SampleDbs dbs = params ? serverDbs(*params) : sqliteDbs(root + QStringLiteral("/data"));
    if (!dbs.open()) {
        err() << "Could not open the sample's databases: " << dbs.errors() << Qt::endl;
        return std::nullopt;
    }
    return dbs;
}

// The sample's documents as the attachment log has them, and their files in the project folder.
void printDocuments(QTextStream& out, SampleDbs& dbs, const QString& root, const QString& subId)
{
    const QString projectFolder = root + QStringLiteral("/central/PROJECTS/SAMPLE/");
    out << "  Documents in the project folder " << projectFolder << ":" << Qt::endl;
    platform::Query docs(dbs.server);
    if (docs.exec(QStringLiteral("SELECT ") + dbs.server.quoteName(QStringLiteral("DWGNO")) + QStringLiteral(", ")
                      + dbs.server.quoteName(QStringLiteral("ATTACHNAME")) + QStringLiteral(" FROM ")
                      + dbs.serverTable(QStringLiteral("ATTACHLOG")) + QStringLiteral(" WHERE ")
                      + dbs.server.textEquals(QStringLiteral("SUBID")) + QStringLiteral(" ORDER BY 1"),
                  {subId})) {
        while (docs.next())
            out << "    " << docs.value(0).toString() << "  (" << docs.value(1).toString() << ")" << Qt::endl;
    }
    const QStringList files =
        QDir(projectFolder)
            .entryList({subId + QStringLiteral("_*"), subId + QStringLiteral("-*")}, QDir::Files, QDir::Name);
    for (const QString& f : files)
        out << "    " << projectFolder << f << Qt::endl;
}

// The receipt's subject and its recipient's address as RECLOG has them (empty when none).
std::pair<QString, QString> receiptMailOf(SampleDbs& dbs, const QString& subId)
{
    platform::Query rec(dbs.server);
    if (rec.exec(QStringLiteral("SELECT ") + dbs.server.quoteName(QStringLiteral("RECSUBJECT")) + QStringLiteral(", ")
                     + dbs.server.quoteName(QStringLiteral("RECEMAIL")) + QStringLiteral(" FROM ")
                     + dbs.serverTable(QStringLiteral("RECLOG")) + QStringLiteral(" WHERE ")
                     + dbs.server.textEquals(QStringLiteral("SUBID")),
                 {subId})
        && rec.next())
        return {rec.value(0).toString(), platform::wireAddress(rec.value(1).toString())};
    return {};
}

// Where the receipt mail is: Sent Items, the Outbox or nowhere. Whether it was found.
[[nodiscard]] bool printReceiptMail(QTextStream& out, const QString& root, const QString& subject, const QString& to)
{
    const QString store = root + QStringLiteral("/mail/Submissions");
    const QStringList sent = subject.isEmpty() ? QStringList() : mailsIn(store, kSentItemsName, subject);
    const QStringList queued = subject.isEmpty() ? QStringList() : mailsIn(store, kOutboxName, subject);
    if (!sent.isEmpty())
        out << "  Receipt mail \"" << subject << "\" to " << to
            << ": delivered; a copy is in Sent Items: " << sent.last() << Qt::endl;
    else if (!queued.isEmpty())
        out << "  Receipt mail \"" << subject << "\" to " << to
            << ": queued in the Outbox (the sample's mail profile has no transport; set TAVRO_SAMPLE_SMTP): "
            << queued.last() << Qt::endl;
    else
        out << "  Receipt mail: none was sent; see the day's log." << Qt::endl;
    return !(sent.isEmpty() && queued.isEmpty());
}

[[nodiscard]] bool reportSample(const QString& root)
{
    QTextStream out(stdout);
    std::optional<SampleDbs> dbs = openSampleDbs(root);
    if (!dbs)
        return false;
    const std::optional<SampleSubmission> sample = registeredSample(*dbs);
    if (!sample) {
        const QString where = sampleWhereabouts(*dbs, root);
        out << "The sample application " << kSampleRef << " is not registered"
            << (where.isEmpty() ? QString() : QStringLiteral(": it is ") + where) << "; see the day's log." << Qt::endl;
        dbs->remove();
        return false;
    }
    out << "The sample application " << kSampleRef << " is registered as submission " << sample->subId << " with "
        << sample->numDocs << " documents." << Qt::endl;
    printDocuments(out, *dbs, root, sample->subId);

    const QStringList receipts =
        QDir(root + QStringLiteral("/central/RECEIPTS")).entryList({sample->subId + QStringLiteral(".*")}, QDir::Files);
    const bool haveReceipt = !receipts.isEmpty();
    out << "  Receipt file: "
        << (haveReceipt ? root + QStringLiteral("/central/RECEIPTS/") + receipts.first() : QStringLiteral("none"))
        << Qt::endl;
    const auto [subject, to] = receiptMailOf(*dbs, sample->subId);
    dbs->remove();
    const bool haveMail = printReceiptMail(out, root, subject, to);
    return haveReceipt && haveMail;
}

// The words after FOLDER; nothing when they are not understood.
struct Options {
    QString connection;
    QString organisation;
    bool withApplication = true;
};

std::optional<Options> readOptions(const QStringList& args)
{
    Options o;
    if (args.size() < 2 || args.at(1).startsWith(QLatin1String("--")))
        return std::nullopt;
    for (qsizetype i = 2; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--server") && i + 1 < args.size() && o.connection.isEmpty())
            o.connection = args.at(++i);
        else if (args.at(i) == QLatin1String("--no-application"))
            o.withApplication = false;
        else if (args.at(i) == QLatin1String("--organisation") && i + 1 < args.size() && o.organisation.isEmpty()
                 && !args.at(i + 1).trimmed().isEmpty())  // a name, not blanks
            o.organisation = args.at(++i).trimmed();
        else
            return std::nullopt;
    }
    return o;
}

}  // namespace

// The folders of a sample installation.
struct Layout {
    explicit Layout(const QString& folder)
        : root(QDir(folder).absolutePath()), config(root + QStringLiteral("/config")),
          user(root + QStringLiteral("/user")), central(root + QStringLiteral("/central")),
          data(root + QStringLiteral("/data"))
    {
    }
    QString root;
    QString config;
    QString user;
    QString central;
    QString data;
};

// The installation's root, and each level missing above it, made so that no account but this one
// may write in it whatever the umask (0755 or 0750, less what the umask takes): it holds the
// account's own folders and files, which the installation's group must not rename away and
// replace. A root of this account's already there and open to other accounts' writes is closed to
// them, with a line saying so.
[[nodiscard]] bool makeRoot(const QString& root)
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0755 & ~mask;
    QString level;
    for (const QString& part : root.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        level += QLatin1Char('/') + part;
        if (::mkdir(QFile::encodeName(level).constData(), mode) != 0 && errno != EEXIST) {
            err() << "Could not make the folder " << level << ": " << std::strerror(errno) << Qt::endl;
            return false;
        }
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err() << "The installation folder " << root << " is not a folder" << Qt::endl;
        return false;
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 022) != 0) {
        if (::chmod(QFile::encodeName(root).constData(), st.st_mode & 07755) != 0) {
            err() << "Could not close " << root << " to other accounts' writes: " << std::strerror(errno) << Qt::endl;
            return false;
        }
        QTextStream(stdout) << "The installation folder " << root
                            << " was open to other accounts' writes: closed to them (chmod go-w)" << Qt::endl;
    }
    return true;
}

// The installation's folders: the root (makeRoot); the account's own (its configuration, local and
// settings folders) closed to others, with no level another account could replace, as the server
// checks them (platform::ownFolder: one that fails says which level and what mends it); the
// shared ones (central, data; mail is made with the mailbox) beside them as the umask makes them,
// for the installation's group.
[[nodiscard]] bool makeFolders(const Layout& at)
{
    if (!makeRoot(at.root))
        return false;
    for (const QString& folder : {at.config, at.user, settingsHome(at.root)}) {
        if (const Outcome<void> made = platform::ownFolder(folder); !made) {
            err() << "The installation's own folder can't be made: " << made.error() << Qt::endl;
            return false;
        }
    }
    for (const QString& folder : {at.central, at.data, at.central + QStringLiteral("/QVX/QVXInbound"),
                                  at.central + QStringLiteral("/RECEIPTS"), at.central + QStringLiteral("/BORDERS")}) {
        if (!QDir().mkpath(folder)) {
            err() << "Could not make the folder " << folder << Qt::endl;
            return false;
        }
    }
    return true;
}

// The workstation's configuration file, naming the server kind when there is a connection.
[[nodiscard]] bool writeConfiguration(const Layout& at, const std::optional<platform::PgParams>& params)
{
    SampleConfig sample;
    sample.configFolder = at.config;
    sample.velnum = QStringLiteral("1");
    sample.userPath = at.user;
    sample.centralPath = at.central;
    sample.dataPath = at.data;
    if (params) {
        sample.dbKind = QStringLiteral("ADO-SQL");
        sample.provider = params->toConnectionText();
    }
    if (const Outcome<void> written = writeSampleLocalConfig(sample); !written) {
        err() << "Could not write the configuration: " << written.error() << Qt::endl;
        return false;
    }
    return true;
}

// The register files, the desktop database and the server database file, seeded.
[[nodiscard]] bool makeDatabaseFiles(const Layout& at)
{
    const struct {
        RegisterDb which;
        QString file;
    } registers[] = {
        {RegisterDb::Main, at.data + QStringLiteral("/HALDB.MDB")},
        {RegisterDb::Arch, at.data + QStringLiteral("/ARCHDB.MDB")},
        {RegisterDb::Scan, at.data + QStringLiteral("/SCANDB.MDB")},
        {RegisterDb::Parts, at.data + QStringLiteral("/HALPART.MDB")},
        {RegisterDb::Log, at.data + QStringLiteral("/HALLOG.MDB")},
        {RegisterDb::Desktop, at.user + QStringLiteral("/DESKTOP2000.MDB")},
    };
    for (const auto& r : registers) {
        const auto seed = [](platform::DbConnection& db) { return seedRegisterDefaults(db); };
        if (!makeDatabase(r.file, registerSchema(r.which),
                          r.which == RegisterDb::Main ? std::function<bool(platform::DbConnection&)>(seed) : nullptr))
            return false;
    }
    return makeDatabase(at.data + QStringLiteral("/Tavro.mdb"), serverSchema(),
                        [](platform::DbConnection& db) { return seedServerDefaults(db).ok(); });
}

// The server kind's tables, configured as the files are, and the login kept in the installation
// settings.
[[nodiscard]] bool makeServerKind(const Layout& at, const platform::PgParams& params, const QString& organisation)
{
    if (!makeServerTables(params))
        return false;
    SampleDbs serverKind = serverDbs(params);
    if (!configureSample(serverKind, at.central, organisation))
        return false;
    InstallSettings install;
    install.sqlLoginName = params.user;
    install.registerPassword = params.password;
    if (auto saved = saveInstallSettings(install); !saved) {
        err() << "Could not write " << installSettingsPath() << ": " << saved.error() << Qt::endl;
        return false;
    }
    return true;
}

// tavro.env, the environment a run of the sample needs.
[[nodiscard]] bool writeEnvFile(const Layout& at, bool withApplication)
{
    // Sourced by a shell: every path is quoted, so blanks and shell characters in it stay text.
    const auto quoted = [](QString value) {
        value.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
        return QLatin1Char('\'') + value + QLatin1Char('\'');
    };
    QString text = QStringLiteral("VELDISK=") + quoted(at.config)
                   + QStringLiteral("\nVELNUM=1\nTAVRO_INSTALL_SETTINGS=")
                   + quoted(at.root + QStringLiteral("/installation.ini")) + QLatin1Char('\n');
    if (withApplication)
        text += QStringLiteral("XDG_CONFIG_HOME=") + quoted(settingsHome(at.root)) + QLatin1Char('\n');
    if (auto written = platform::durable::writeReplace(at.root + QStringLiteral("/tavro.env"), text.toUtf8());
        !written) {
        err() << "Could not write " << written.error() << Qt::endl;
        return false;
    }
    return true;
}

// The whole installation in `at`: folders, configuration, databases, settings and tavro.env.
[[nodiscard]] bool makeInstallation(const Layout& at, const Options& options,
                                    const std::optional<platform::PgParams>& params)
{
    if (!makeFolders(at))
        return false;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome(at.root)));
    qputenv("TAVRO_INSTALL_SETTINGS", QFile::encodeName(at.root + QStringLiteral("/installation.ini")));
    if (!writeConfiguration(at, params) || !makeDatabaseFiles(at))
        return false;
    SampleDbs files = sqliteDbs(at.data);
    if (!configureSample(files, at.central, options.organisation)
        || !makeMaildir(at.root + QStringLiteral("/mail/Submissions")))
        return false;
    if (params && !makeServerKind(at, *params, options.organisation))
        return false;
    if (!writeMailClientOptions(at.user)
        || (options.withApplication && !configureMail(at.root, options.organisation))) {
        err() << "Could not write the mail settings in " << platform::SettingsFile::filePath() << Qt::endl;
        return false;
    }
    return writeEnvFile(at, options.withApplication);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--report")) {
        const QString root = QDir(args.at(2)).absolutePath();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settingsHome(root)));
        qputenv("TAVRO_INSTALL_SETTINGS", QFile::encodeName(root + QStringLiteral("/installation.ini")));
        return reportSample(root) ? 0 : 1;
    }
    const std::optional<Options> options = readOptions(args);
    if (!options) {
        err() << "usage: tavro-make-sample FOLDER [--server CONNECTION] [--no-application] [--organisation NAME]\n"
                 "       tavro-make-sample --report FOLDER"
              << Qt::endl;
        return 2;
    }
    std::optional<platform::PgParams> params;
    if (!options->connection.isEmpty()) {
        const Outcome<platform::PgParams> read = platform::PgParams::fromConnectionText(options->connection);
        if (!read) {
            err() << "Not a PostgreSQL connection text: " << read.error() << Qt::endl;
            return 2;
        }
        params = *read;
        params->password = qEnvironmentVariable("TAVRO_SAMPLE_PASSWORD");
    }
    const Layout at(args.at(1));
    if (!makeInstallation(at, *options, params))
        return 1;
    QTextStream(stdout) << "Sample installation ready in " << at.root << Qt::endl;
    if (!options->withApplication)
        return 0;
    SampleDbs holder = params ? serverDbs(*params) : sqliteDbs(at.data);
    const bool added = addSampleMail(holder, at.root);
    holder.remove();
    return added ? 0 : 1;
}
