#include "store/generalsettings.h"

#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/installschema.h"
#include "datalayer/names.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/texthelpers.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "store/serverschema.h"
#include "store/statuslog.h"

#include <QDir>
#include <QSqlRecord>

#include <functional>

namespace tavro {

using platform::ColumnType;
using platform::DbConnection;
using platform::Query;

namespace {

GeneralSettingsValues g_settings;

const QString kSettingsTable = QStringLiteral("GENERALSETTINGS");
const QString kLogical = QStringLiteral("TAVRO");
const QString kDatabaseFile = QStringLiteral("Tavro.mdb");

using S = GeneralSettingsValues;

// Every column with the field it fills, its type and size in a new installation, and whether the
// loader's column repair adds it to an older table (the repair's sizes are kept exactly; the
// other text sizes are our choice, with the mail texts as long text).
QList<GeneralSettingColumn> makeColumns()
{
    const auto text = [](const char* name, QString S::*field, int size = schema::kWideText, bool repaired = false) {
        return GeneralSettingColumn{QString::fromLatin1(name), field, ColumnType::Text, size, repaired};
    };
    const auto memo = [](const char* name, QString S::*field) {
        return GeneralSettingColumn{QString::fromLatin1(name), field, ColumnType::Memo, 0, false};
    };
    const auto flag = [](const char* name, bool S::*field, bool repaired = false) {
        return GeneralSettingColumn{QString::fromLatin1(name), field, ColumnType::Boolean, 0, repaired};
    };
    return {
        text("SUBSROOTDIR", &S::gstrSubsRootDir),
        text("TEMPDIR", &S::gstrTempDir),
        text("TAVROSUBTABLE", &S::gstrTavroSubTable),
        text("SUBMISSIONFILE", &S::gstrSubmissionFile),
        flag("SUBFILEHASDESC", &S::gblnSubFileHasDesc),
        text("ATTACHFILENAME", &S::gstrAttachFileName),
        flag("ATTACHFILEHASDESC", &S::gblnAttachFileHasDesc),
        text("DEFAULTPROJECT", &S::gstrDefaultProject),
        text("ForwardReceiptsTo", &S::gstrForwardReceiptsTo),
        flag("AutoTempDelete", &S::gblnAutoTempDelete),
        flag("SendReceipts", &S::gblnSendReceipts),
        text("ReportErrorsTo", &S::gstrReportErrorsTo),
        flag("RegisterInNimbra", &S::gblnRegisterInNimbra),
        memo("ReceiptText", &S::gstrReceiptText),
        flag("FileNamesTruncated", &S::gblnFileNamesTruncated),
        text("SubFrom", &S::gstrSubFrom),
        text("SubFromEmail", &S::gstrSubFromEmail),
        text("XnSubIDField", &S::gstrXnSubIDField, 30),
        text("ConfirmWebsiteName", &S::gstrConfirmWebsiteName),
        text("ConfirmWebsiteEmail", &S::gstrConfirmWebsiteEmail),
        flag("SendResults", &S::gblnSendResults),
        flag("SendWebsiteReceipts", &S::gblnSendWebsiteReceipts),
        flag("SendWebSiteResults", &S::gblnSendWebSiteResults),
        memo("TrackText", &S::gstrTrackText),
        memo("ApproveText", &S::gstrApproveText),
        memo("RejectText", &S::gstrRejectText),
        memo("PromptText", &S::gstrPromptText),
        memo("OverdueText", &S::gstrOverdueText),
        text("PaymentEmail", &S::gstrPaymentEmail, 30, true),
        text("PromptTime", &S::gstrPromptTime, 10),
        flag("PromptEnabled", &S::gblnPromptEnabled),
        text("XnBcIDField", &S::gstrXnBcIDField, 30, true),
        text("KVNREFField", &S::gstrKVNREFField, 30, true),
        text("BADEMAILSTO", &S::gstrBadEmailsTo, 60, true),
        text("NOTIFY", &S::gstrNotify, 60, true),
        text("RECEIPTSUBJECT", &S::gstrReceiptSubject, 50, true),
        text("REJECTSUBJECT", &S::gstrRejectSubject, 50, true),
        text("APPROVESUBJECT", &S::gstrApproveSubject, 50, true),
        flag("NOCHASING", &S::gblnNoChasing, true),
        text("MODE", &S::gstrMode, 10, true),
        text("XMLBOIDFIELD", &S::gstrXMLBOIDField, 30, true),
        // The organisation's name is kept with the general settings.
        text("ORGANISATIONNAME", &S::gstrOrganisationName, 100, true),
    };
}

// The number a failure of the whole read carries (the old provider's "unspecified error").
constexpr qint64 kUnreadable = -2147467259;

// A flag as the old yes/no columns read: a number (0 false), or the words TRUE and FALSE.
std::optional<bool> readFlag(const QVariant& value, QString& failure)
{
    if (value.isNull()) {
        failure = kInvalidUseOfNullText;
        return std::nullopt;
    }
    const std::optional<bool> flag = fnToBoolean(value);
    if (!flag)
        failure = kTypeMismatchText;
    return flag;
}

// The table as a new installation has it, stored under the given name.
platform::TableDef settingsTableDef(const QString& storedName)
{
    platform::TableDef def = generalSettingsTableDef();
    def.name = storedName;
    return def;
}

// One read of the table. Returns the first column the row lacks, if any. The first read looks
// for a missing column before reading any value, so a table that is then repaired doesn't report
// the same unreadable value twice; the last read (after the repair) reads the columns in order up
// to the one still missing, so the run keeps what the table does hold.
std::optional<QString> readSettings(bool lastRead, std::optional<ErrInfo>& failure)
{
    bool exists = false;
    DoesTableExist(kLogical, kSettingsTable, exists, false);

    DbTableAccess access(kLogical, kSettingsTable);
    DbConnection& cn = access.connection();
    const QString& table = access.table();
    if (!access.ok()) {
        const QString description = QStringLiteral("The server database could not be opened");
        subLogStatus(QStringLiteral("LoadGeneralSettings:") + description, StatusWindow::None, true);
        failure = ErrInfo{kUnreadable, description + QStringLiteral(": ") + lastOpenFailure()};
        return std::nullopt;
    }

    // A database without the table gets it as a new installation has it.
    if (!exists && !cn.tableExists(table)) {
        if (!cn.createTable(settingsTableDef(table)))
            subLogStatus(QStringLiteral("LoadGeneralSettings:") + cn.lastError().text, StatusWindow::None, true);
    }

    std::optional<QString> missing;
    {
        Query q(cn);
        if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(cn.quoteName(table)))) {
            subLogStatus(QStringLiteral("LoadGeneralSettings:") + q.error().text, StatusWindow::None, true);
            failure = ErrInfo{kUnreadable, q.error().text};
        } else if (q.next()) {
            const QSqlRecord record = q.raw().record();
            if (!lastRead) {
                for (const GeneralSettingColumn& column : generalSettingsColumns()) {
                    if (record.indexOf(column.column) < 0) {
                        missing = column.column;
                        break;
                    }
                }
            }
            GeneralSettingsValues& s = g_settings;
            for (const GeneralSettingColumn& column : generalSettingsColumns()) {
                if (missing)
                    break;
                const int index = record.indexOf(column.column);
                if (index < 0) {
                    missing = column.column;
                    break;
                }
                const QVariant value = q.value(index);
                if (const auto* text = std::get_if<QString GeneralSettingsValues::*>(&column.value)) {
                    s.** text = value.isNull() ? QString() : value.toString();
                    continue;
                }
                QString failure;
                if (const auto flag = readFlag(value, failure))
                    s.*std::get<bool GeneralSettingsValues::*>(column.value) = *flag;
                else
                    subLogStatus(QStringLiteral("LoadGeneralSettings:") + failure + QStringLiteral(" in ")
                                     + column.column,
                                 StatusWindow::None, true);
            }
        }
        q.raw().finish();
    }
    return missing;
}

void repairColumns()
{
    // Added in the order the older tables came to lack them.
    static const char* const order[] = {"XMLBOIDFIELD",   "NOTIFY",       "XnBcIdField",    "BadEmailsTo",
                                        "KVNREFFIELD",    "PAYMENTEMAIL", "RECEIPTSUBJECT", "REJECTSUBJECT",
                                        "APPROVESUBJECT", "NOCHASING",    "MODE",           "ORGANISATIONNAME"};
    for (const char* wanted : order) {
        const QString name = QString::fromLatin1(wanted);
        for (const GeneralSettingColumn& c : generalSettingsColumns()) {
            if (!c.addedByRepair || c.column.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            const bool isText = c.type == ColumnType::Text;
            // Column upkeep: a failed add is shown there; the read after the repair decides.
            (void)fnDoesFieldExist(kLogical, kSettingsTable, name,
                                   isText ? QStringLiteral("STRING") : QStringLiteral("BOOLEAN"), c.size, true,
                                   isText ? 3 : 0);
            if (isText)
                fnSetFieldProperty(kLogical, kSettingsTable, name, QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
        }
    }
}

}  // namespace

GeneralSettingsValues& generalSettings() { return g_settings; }

QString fnWorkFolder()
{
    QString folder = g_settings.gstrTempDir.trimmed();
    if (folder.isEmpty())
        folder = platform::defaultWorkFolder();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

Outcome<QString> fnAbsoluteWorkFolder()
{
    const QString folder = fnWorkFolder();
    if (!folder.startsWith(QLatin1Char('/')))
        return Failure::of(Fault::Refused,
                           QStringLiteral("TEMPDIR of GENERALSETTINGS does not name an absolute folder: %1")
                               .arg(platform::typedWord(g_settings.gstrTempDir)));
    return folder;
}

void resetGeneralSettings() { g_settings = GeneralSettingsValues{}; }

const QList<GeneralSettingColumn>& generalSettingsColumns()
{
    static const QList<GeneralSettingColumn> columns = makeColumns();
    return columns;
}

platform::TableDef generalSettingsTableDef()
{
    platform::TableDef def{kSettingsTable, {}};
    for (const GeneralSettingColumn& c : generalSettingsColumns())
        def.columns << platform::ColumnDef{c.column, c.type, c.size, false, false};
    return def;
}

void InitTavro()
{
    DataConnections& c = connections();
    const QString folder = localConfig().gstrDataPath;
    const QString path = folder.isEmpty() ? QLatin1Char('/') + kDatabaseFile : fnFindFileNoCase(folder, kDatabaseFile);
    c.gstrTavroDbPath = path;

    QString message;
    if (!fnFileExists(path, message)) {
        platform::msgBox(QStringLiteral("Main Tavro Database Missing"), platform::MsgButtons::Ok,
                         platform::MsgIcon::Critical, QStringLiteral("Unable to Continue"));
        platform::endProgram(1);
    }

    if (!isSqlKind() && (!c.gcnTavro.isValid() || c.gcnTavro.location() != path))
        prepareConnection(Conn::Tavro, path);
    OpenTavro();
}

std::optional<ErrInfo> LoadGeneralSettings()
{
    std::optional<ErrInfo> failure;
    if (readSettings(false, failure)) {
        // An older table: add what it lacks, then read once more. What is still missing then
        // can't be repaired here and goes to the caller.
        repairColumns();
        if (const auto missing = readSettings(true, failure)) {
            failure = ErrInfo{3265, QStringLiteral("Item cannot be found in the collection corresponding to the "
                                                   "requested name or ordinal: ")
                                        + *missing};
        }
    }

    // The defaults are set whatever the read gave, so the run has a mode, a working folder and an
    // inbound folder also after a failed read.
    GeneralSettingsValues& s = g_settings;
    if (s.gstrMode.isEmpty())
        s.gstrMode = QStringLiteral("BC");
    // Without a setting the working folder is the server's own (made with mode 0700 on first use),
    // never the shared temporary folder another account could place links in.
    if (s.gstrTempDir.isEmpty())
        s.gstrTempDir = platform::defaultWorkFolder();
    s.gstrQVXInboundPath = localConfig().gstrCentralPath + QStringLiteral("/QVX/QVXInbound/");
    return failure;
}

namespace {

// Runs `write` on the first row, the one the loader reads, found by its locator; false when the
// table holds no row (nothing is written).
Outcome<bool> writeFirstRow(const std::function<Outcome<bool>(const DbTableAccess&, const QVariant&)>& write)
{
    DbTableAccess access(kLogical, kSettingsTable);
    if (!access.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    const DbConnection& cn = access.connection();
    QVariant locator;
    {
        Query q(cn);
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2").arg(cn.rowLocator(), access.quotedTable())))
            return Failure::of(Fault::Database, q.error().text);
        if (!q.next())
            return false;
        locator = q.value(0);
        q.raw().finish();
    }
    return write(access, locator);
}

}  // namespace

Outcome<bool> fnSaveGeneralSettingsRow()
{
    return writeFirstRow([](const DbTableAccess& access, const QVariant& locator) -> Outcome<bool> {
        const DbConnection& cn = access.connection();
        const GeneralSettingsValues& s = g_settings;
        QStringList assignments;
        QVariantList values;
        for (const GeneralSettingColumn& c : generalSettingsColumns()) {
            if (c.column == QLatin1String("SUBSROOTDIR") || c.column == QLatin1String("ORGANISATIONNAME"))
                continue;
            assignments << cn.quoteName(c.column) + QStringLiteral(" = ?");
            if (const auto* text = std::get_if<QString GeneralSettingsValues::*>(&c.value))
                values << ((s.**text).isNull() ? QStringLiteral("") : s.**text);  // an empty text, not Null
            else
                values << DbConnection::toDbBool(s.*std::get<bool GeneralSettingsValues::*>(c.value));
        }
        values << locator;
        Query q(cn);
        if (!q.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3")
                        .arg(access.quotedTable(), assignments.join(QStringLiteral(", ")), cn.rowLocatorEquals()),
                    values))
            return Failure::of(Fault::Database, q.error().text);
        return q.numRowsAffected() > 0;
    });
}

Outcome<bool> fnSaveOrganisationName(const QString& name)
{
    const Outcome<bool> saved =
        writeFirstRow([&name](const DbTableAccess& access, const QVariant& locator) -> Outcome<bool> {
            const DbConnection& cn = access.connection();
            Query q(cn);
            if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ? WHERE %3")
                            .arg(access.quotedTable(), cn.quoteName(QStringLiteral("ORGANISATIONNAME")),
                                 cn.rowLocatorEquals()),
                        {name.isNull() ? QStringLiteral("") : name, locator}))
                return Failure::of(Fault::Database, q.error().text);
            return q.numRowsAffected() > 0;
        });
    if (saved && *saved)
        g_settings.gstrOrganisationName = name;
    return saved;
}

}  // namespace tavro
