#include "store/generalsettings.h"

#include "datalayer/connections.h"
#include "datalayer/filehelpers.h"
#include "datalayer/schemaupkeep.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "store/serverschema.h"
#include "store/statuslog.h"

#include <QDir>
#include <QSqlRecord>

namespace tavro {

using platform::Db;
using platform::Query;

namespace {

GeneralSettings g_settings;

const QString kTable = QStringLiteral("GENERALSETTINGS");
const QString kLogical = QStringLiteral("TAVRO");
const QString kDatabaseFile = QStringLiteral("Tavro.mdb");

using S = GeneralSettings;

QList<GeneralSettingColumn> makeColumns()
{
    return {
        {QStringLiteral("SUBSROOTDIR"), &S::gstrSubsRootDir},
        {QStringLiteral("TEMPDIR"), &S::gstrTempDir},
        {QStringLiteral("TAVROSUBTABLE"), &S::gstrTavroSubTable},
        {QStringLiteral("SUBMISSIONFILE"), &S::gstrSubmissionFile},
        {QStringLiteral("SUBFILEHASDESC"), &S::gblnSubFileHasDesc},
        {QStringLiteral("ATTACHFILENAME"), &S::gstrAttachFileName},
        {QStringLiteral("ATTACHFILEHASDESC"), &S::gblnAttachFileHasDesc},
        {QStringLiteral("DEFAULTPROJECT"), &S::gstrDefaultProject},
        {QStringLiteral("ForwardReceiptsTo"), &S::gstrForwardReceiptsTo},
        {QStringLiteral("AutoTempDelete"), &S::gblnAutoTempDelete},
        {QStringLiteral("SendReceipts"), &S::gblnSendReceipts},
        {QStringLiteral("ReportErrorsTo"), &S::gstrReportErrorsTo},
        {QStringLiteral("RegisterInNimbra"), &S::gblnRegisterInNimbra},
        {QStringLiteral("ReceiptText"), &S::gstrReceiptText},
        {QStringLiteral("FileNamesTruncated"), &S::gblnFileNamesTruncated},
        {QStringLiteral("SubFrom"), &S::gstrSubFrom},
        {QStringLiteral("SubFromEmail"), &S::gstrSubFromEmail},
        {QStringLiteral("XnSubIDField"), &S::gstrXnSubIDField},
        {QStringLiteral("ConfirmWebsiteName"), &S::gstrConfirmWebsiteName},
        {QStringLiteral("ConfirmWebsiteEmail"), &S::gstrConfirmWebsiteEmail},
        {QStringLiteral("SendResults"), &S::gblnSendResults},
        {QStringLiteral("SendWebsiteReceipts"), &S::gblnSendWebsiteReceipts},
        {QStringLiteral("SendWebSiteResults"), &S::gblnSendWebSiteResults},
        {QStringLiteral("TrackText"), &S::gstrTrackText},
        {QStringLiteral("ApproveText"), &S::gstrApproveText},
        {QStringLiteral("RejectText"), &S::gstrRejectText},
        {QStringLiteral("PromptText"), &S::gstrPromptText},
        {QStringLiteral("OverdueText"), &S::gstrOverdueText},
        {QStringLiteral("PaymentEmail"), &S::gstrPaymentEmail},
        {QStringLiteral("PromptTime"), &S::gstrPromptTime},
        {QStringLiteral("PromptEnabled"), &S::gblnPromptEnabled},
        {QStringLiteral("XnBcIDField"), &S::gstrXnBcIDField},
        {QStringLiteral("KVNREFField"), &S::gstrKVNREFField},
        {QStringLiteral("BADEMAILSTO"), &S::gstrBadEmailsTo},
        {QStringLiteral("NOTIFY"), &S::gstrNotify},
        {QStringLiteral("RECEIPTSUBJECT"), &S::gstrReceiptSubject},
        {QStringLiteral("REJECTSUBJECT"), &S::gstrRejectSubject},
        {QStringLiteral("APPROVESUBJECT"), &S::gstrApproveSubject},
        {QStringLiteral("NOCHASING"), &S::gblnNoChasing},
        {QStringLiteral("MODE"), &S::gstrMode},
        {QStringLiteral("XMLBOIDFIELD"), &S::gstrXMLBOIDField},
        {QStringLiteral("ORGANISATIONNAME"), &S::gstrOrganisationName},
    };
}

// The columns that the repair adds to an older table: name, type word, size, attributes.
struct RepairColumn {
    const char* name;
    const char* type;
    int size;
    qint32 attributes;
};
constexpr RepairColumn kRepairColumns[] = {
    {"XMLBOIDFIELD", "STRING", 30, 3},   {"NOTIFY", "STRING", 60, 3},        {"XnBcIdField", "STRING", 30, 3},
    {"BadEmailsTo", "STRING", 60, 3},    {"KVNREFFIELD", "STRING", 30, 3},   {"PAYMENTEMAIL", "STRING", 30, 3},
    {"RECEIPTSUBJECT", "STRING", 50, 3}, {"REJECTSUBJECT", "STRING", 50, 3}, {"APPROVESUBJECT", "STRING", 50, 3},
    {"NOCHASING", "BOOLEAN", 0, 0},      {"MODE", "STRING", 10, 3},          {"ORGANISATIONNAME", "STRING", 100, 3},
};

void logFailure(const QString& description)
{
    subLogStatus(QStringLiteral("LoadGeneralSettings:") + description, StatusWindow::None, true);
}

// A flag as the old yes/no columns read: a number (0 false), or the words TRUE and FALSE.
std::optional<bool> readFlag(const QVariant& value, QString& failure)
{
    if (value.isNull()) {
        failure = QStringLiteral("Invalid use of Null");
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray) {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) == 0)
            return true;
        if (text.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) == 0)
            return false;
        bool ok = false;
        const double number = text.toDouble(&ok);
        if (ok)
            return number != 0;
        failure = QStringLiteral("Type mismatch");
        return std::nullopt;
    }
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok) {
        failure = QStringLiteral("Type mismatch");
        return std::nullopt;
    }
    return number != 0;
}

// The server database's definition of GENERALSETTINGS, stored under the given name.
std::optional<platform::TableDef> settingsTableDef(const QString& storedName)
{
    for (platform::TableDef def : serverSchema()) {
        if (def.name.compare(kTable, Qt::CaseInsensitive) == 0) {
            def.name = storedName;
            return def;
        }
    }
    return std::nullopt;
}

// One read of the table. Returns the first column the row lacks, if any. The first read looks
// for a missing column before reading any value, so a table that is then repaired doesn't report
// the same unreadable value twice; the last read (after the repair) reads the columns in order up
// to the one still missing, so the run keeps what the table does hold.
std::optional<QString> readSettings(bool lastRead)
{
    bool exists = false;
    DoesTableExist(kLogical, kTable, exists, false);

    QString table = kTable;
    Db cn;
    int alreadyOpen = 1;
    OpenDBTable(table, kLogical, cn, alreadyOpen);
    if (!cn.isValid() || !cn.isOpen()) {
        logFailure(QStringLiteral("The server database could not be opened"));
        return std::nullopt;
    }

    // A database without the table gets it as a new installation has it.
    if (!exists && !cn.tableExists(table)) {
        const auto def = settingsTableDef(table);
        if (def && !cn.createTable(*def))
            logFailure(cn.lastError().text);
    }

    std::optional<QString> missing;
    {
        Query q(cn);
        if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(cn.quoteName(table)))) {
            logFailure(q.error().text);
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
            GeneralSettings& s = g_settings;
            for (const GeneralSettingColumn& column : generalSettingsColumns()) {
                if (missing)
                    break;
                const int index = record.indexOf(column.column);
                if (index < 0) {
                    missing = column.column;
                    break;
                }
                const QVariant value = q.value(index);
                if (const auto* text = std::get_if<QString GeneralSettings::*>(&column.value)) {
                    s.** text = value.isNull() ? QString() : value.toString();
                    continue;
                }
                QString failure;
                if (const auto flag = readFlag(value, failure))
                    s.*std::get<bool GeneralSettings::*>(column.value) = *flag;
                else
                    logFailure(failure + QStringLiteral(" in ") + column.column);
            }
        }
        q.raw().finish();
    }
    if (alreadyOpen == 0)
        CloseDBTable(cn, kLogical);
    return missing;
}

void repairColumns()
{
    for (const RepairColumn& c : kRepairColumns) {
        const QString name = QString::fromLatin1(c.name);
        const QString type = QString::fromLatin1(c.type);
        fnDoesFieldExist(kLogical, kTable, name, type, c.size, true, c.attributes);
        if (type == QLatin1String("STRING"))
            fnSetFieldProperty(kLogical, kTable, name, QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
    }
}

QString findFile(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return QLatin1Char('/') + name;
    const QDir dir(folder);
    if (!dir.exists(name)) {
        const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
        for (const QString& entry : entries) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return dir.filePath(entry);
        }
    }
    return dir.filePath(name);
}

}  // namespace

GeneralSettings& generalSettings() { return g_settings; }

void resetGeneralSettings() { g_settings = GeneralSettings{}; }

const QList<GeneralSettingColumn>& generalSettingsColumns()
{
    static const QList<GeneralSettingColumn> columns = makeColumns();
    return columns;
}

void InitTavro()
{
    Connections& c = connections();
    const QString path = findFile(localConfig().gstrDataPath, kDatabaseFile);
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
    if (readSettings(false)) {
        // An older table: add what it lacks, then read once more. What is still missing then
        // can't be repaired here and goes to the caller.
        repairColumns();
        if (const auto missing = readSettings(true)) {
            failure = ErrInfo{3265, QStringLiteral("Item cannot be found in the collection corresponding to the "
                                                   "requested name or ordinal: ")
                                        + *missing};
        }
    }

    // The defaults are set whatever the read gave, so the run has a mode, a working folder and an
    // inbound folder also after a failed read.
    GeneralSettings& s = g_settings;
    if (s.gstrMode.isEmpty())
        s.gstrMode = QStringLiteral("BC");
    if (s.gstrTempDir.isEmpty()) {
        const QString temp = QDir::tempPath();
        if (!temp.isEmpty())
            s.gstrTempDir = temp.endsWith(QLatin1Char('/')) ? temp : temp + QLatin1Char('/');
    }
    s.gstrQVXInboundPath = localConfig().gstrCentralPath + QStringLiteral("/QVX/QVXInbound/");
    return failure;
}

}  // namespace tavro
