/*
 * Fills the settings record from SERVERSETTINGS by walking a table of column descriptions, in
 * which an entry pairs a column name with a kind of conversion and a pointer to the member it
 * sets. LoadServerSettings runs the query and hands the values of a row one by one to readColumn,
 * which warns and leaves the member alone when a value doesn't convert. Nothing is cleared before
 * a load, so members keep what they had unless a row replaces it. A further column needs a member
 * in the record and an entry in the table, and no new reading code.
 */
#include "datalayer/serversettings.h"

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/db.h"
#include "platform/notifier.h"
#include "platform/program.h"

#include <QFileInfo>
#include <QSqlRecord>

namespace tavro {

using platform::Query;

namespace {

ServerSettingsRec g_settings;

// Error numbers and texts of the conversions, as the register reported them.
constexpr qint64 kTypeMismatch = 13;
constexpr qint64 kInvalidUseOfNull = 94;
// Shown in place of the driver's own code when the error is of the kind MissingTable, so both
// backends report the same number.
constexpr qint64 kTableNotFound = 3078;
// The provider's number for a row set asked of a connection that is not open.
constexpr qint64 kConnectionClosed = 3709;

// Shows one box per call: a row with three unusable values gives three boxes, and loading goes on
// after each.
void warn(const QString& description, qint64 number)
{
    platform::msgBox(QStringLiteral("Error Loading Server Settings ") + QStringLiteral("\r\n") + description
                         + QStringLiteral("\r\n") + QString::number(number),
                     platform::MsgButtons::Ok, platform::MsgIcon::Exclamation, platform::kProgramTitle);
}

// The plain kinds refuse NULL with a warning; the trimmed kinds take NULL as empty text.
enum class Kind { Flag, Text, TrimmedText, TrimmedFlag };

// Exactly one of the two member pointers is set, and it has to agree with the kind: readColumn
// picks the pointer by the kind and uses it without a null check.
struct SettingColumn {
    const char* name;
    Kind kind;
    bool ServerSettingsRec::*flag;
    QString ServerSettingsRec::*text;
};

constexpr SettingColumn flagColumn(const char* name, bool ServerSettingsRec::*field)
{
    return {name, Kind::Flag, field, nullptr};
}
// The kind may only be Text or TrimmedText here, because the flag pointer stays null.
constexpr SettingColumn textColumn(const char* name, QString ServerSettingsRec::*field, Kind kind = Kind::Text)
{
    return {name, kind, nullptr, field};
}

// The columns in the order they are read.
const SettingColumn kColumns[] = {
    flagColumn("RealNames", &ServerSettingsRec::RealNames),
    flagColumn("WindowsLogin", &ServerSettingsRec::WindowsLogin),
    flagColumn("MapDwgToPartno", &ServerSettingsRec::MapDwgToPartno),
    flagColumn("MapShortDwgToPartno", &ServerSettingsRec::MapShortDwgToPartno),
    flagColumn("Developmentrevisions", &ServerSettingsRec::DevelopmentRevisions),
    flagColumn("PartsEnabled", &ServerSettingsRec::PartsEnabled),
    flagColumn("ApprovalRequiresChange", &ServerSettingsRec::ApprovalRequiresChange),
    flagColumn("groupnopartprefix", &ServerSettingsRec::GroupNoPartPrefix),
    flagColumn("PartsFromReg", &ServerSettingsRec::PartsFromReg),
    flagColumn("Owners", &ServerSettingsRec::Owners),
    flagColumn("WORKFLOW", &ServerSettingsRec::Workflow),
    textColumn("MailPrefix", &ServerSettingsRec::MailPrefix),
    textColumn("ChangeReqPrefix", &ServerSettingsRec::ChangeReqPrefix),
    textColumn("ChangeNotePrefix", &ServerSettingsRec::ChangeNotePrefix),
    textColumn("TransPrefix", &ServerSettingsRec::TransPrefix),
    textColumn("IssuePrefix", &ServerSettingsRec::IssuePrefix),
    textColumn("ScanPrefix", &ServerSettingsRec::ScanPrefix),
    textColumn("ChangeRequestWorkPath", &ServerSettingsRec::ChangeRequestWorkPath),
    flagColumn("ProjectSecurity", &ServerSettingsRec::ProjectSecurity),
    flagColumn("DocumentSecurity", &ServerSettingsRec::DocumentSecurity),
    textColumn("InternalDocFormat", &ServerSettingsRec::InternalDocFormat),
    textColumn("partslistsheet", &ServerSettingsRec::PartsListSheet, Kind::TrimmedText),
    textColumn("distlistsheet", &ServerSettingsRec::DistListSheet, Kind::TrimmedText),
    textColumn("histlistsheet", &ServerSettingsRec::HistListSheet, Kind::TrimmedText),
    textColumn("inspsheet", &ServerSettingsRec::InspSheet, Kind::TrimmedText),
    textColumn("revnotesheet", &ServerSettingsRec::RevNoteSheet, Kind::TrimmedText),
    {"NamedPlots", Kind::TrimmedFlag, &ServerSettingsRec::NamedPlots, nullptr},
    textColumn("TransMittalDoc", &ServerSettingsRec::TransmittalDoc, Kind::TrimmedText),
    textColumn("ChangeReqDoc", &ServerSettingsRec::ChangeReqDoc, Kind::TrimmedText),
    textColumn("IssueNoteDoc", &ServerSettingsRec::IssueNoteDoc, Kind::TrimmedText),
    textColumn("RevNoteDoc", &ServerSettingsRec::RevNoteDoc, Kind::TrimmedText),
    flagColumn("MultiEdit", &ServerSettingsRec::MultiEdit),
    flagColumn("ViewWhileEdit", &ServerSettingsRec::ViewWhileEdit),
    flagColumn("ForceRefIssue", &ServerSettingsRec::ForceRefIssue),
    textColumn("PrinterFont", &ServerSettingsRec::PrinterFont, Kind::TrimmedText),
    textColumn("PrinterFontSize", &ServerSettingsRec::PrinterFontSize),
};

// Reads one column of the current row into its field; a conversion error warns and keeps it.
void readColumn(const SettingColumn& c, const QVariant& v, ServerSettingsRec& s)
{
    switch (c.kind) {
    case Kind::Flag: {
        if (v.isNull()) {
            warn(kInvalidUseOfNullText, kInvalidUseOfNull);
            return;
        }
        // The test below asks whether there is a result, not whether it is true: a stored false is
        // a valid value and has to reach the assignment.
        const auto b = fnToBoolean(v);
        if (!b) {
            warn(kTypeMismatchText, kTypeMismatch);
            return;
        }
        s.*c.flag = *b;
        return;
    }
    case Kind::Text:
        if (v.isNull()) {
            warn(kInvalidUseOfNullText, kInvalidUseOfNull);
            return;
        }
        // Kept exactly as stored, so spaces at either end of a prefix remain part of it.
        s.*c.text = v.toString();
        return;
    case Kind::TrimmedText:
        // NULL counts as a value here: with several rows, a NULL in a later row empties what an
        // earlier row gave.
        s.*c.text = v.isNull() ? QString() : v.toString().trimmed();
        return;
    case Kind::TrimmedFlag: {
        // NULL reaches the conversion as empty text, so fnToBoolean decides its outcome and no
        // NULL warning is given.
        const auto b = fnToBoolean(QVariant(v.isNull() ? QString() : v.toString().trimmed()));
        if (!b) {
            warn(kTypeMismatchText, kTypeMismatch);
            return;
        }
        s.*c.flag = *b;
        return;
    }
    }
}

}  // namespace

ServerSettingsRec& gudtServerSettings() { return g_settings; }
// Assigns over the same object, so references handed out earlier stay valid. It also clears
// KopraEnabled, which LoadServerSettings does not set again.
void resetServerSettings() { g_settings = ServerSettingsRec{}; }

void LoadServerSettings(ServerSettingsRec& settings)
{
    const LocalConfigValues& lc = localConfig();
    DbTableAccess access(QStringLiteral("HALDB"), QStringLiteral("SERVERSETTINGS"));
    if (access.ok()) {
        Query q(access.connection());
        // Selecting every column lets an older table load: naming a column it lacks would fail the
        // whole statement, whereas the loop below just passes over it.
        if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(access.quotedTable()))) {
            const bool missingTable = q.error().kind == platform::DbErrorKind::MissingTable;
            bool numeric = false;
            const qint64 native = q.error().nativeCode.toLongLong(&numeric);
            // A native code that is a plain number is shown as it is; one with letters, such as
            // 42P10, doesn't convert and is shown as 0.
            warn(q.error().text, missingTable ? kTableNotFound : (numeric ? native : 0));
            // Without its settings table the register cannot be worked with.
            if (missingTable)
                platform::endProgram(1);
        } else {
            // An exact comparison, so the product type must have its final form before this
            // function runs.
            const bool xnpro = lc.gstrProductType == QLatin1String("XNPRO");
            // A table without rows makes no pass, and the record, PartsEnabled and DocExtension
            // included, stays as it was.
            while (q.next()) {
                const QSqlRecord record = q.raw().record();
                for (const SettingColumn& c : kColumns) {
                    // The entry is recognised by its member pointer, not its name. Deciding before
                    // the column look-up makes the flag false even when the column is absent or
                    // NULL, and without a warning.
                    if (c.flag == &ServerSettingsRec::PartsEnabled && !xnpro) {
                        settings.PartsEnabled = false;
                        continue;
                    }
                    // The record's look-up ignores case, so the mixed spellings in kColumns match
                    // whatever case the database reports.
                    const int index = record.indexOf(QLatin1String(c.name));
                    if (index < 0)
                        continue;  // a column the table lacks keeps its field
                    readColumn(c, q.value(index), settings);
                }
                // Worked out after the whole row is read. The comparison is exact: HTML and HTM
                // both give .HTM, while any other text, such as html, leaves the extension as it
                // was.
                const QString& format = settings.InternalDocFormat;
                if (format == QLatin1String("HTML") || format == QLatin1String("HTM"))
                    settings.DocExtension = QStringLiteral(".HTM");
                else if (format == QLatin1String("RTF"))
                    settings.DocExtension = QStringLiteral(".RTF");
                else if (format == QLatin1String("PDF"))
                    settings.DocExtension = QStringLiteral(".PDF");
            }
        }
    } else {
        // The table cannot be reached at all: one report, and the record keeps what it had.
        warn(lastOpenFailure(), kConnectionClosed);
    }

    // Done whether or not the table could be read. Only a regular file counts; a folder of that
    // name gives false.
    const QString marker = fnFindFileNoCase(fnTrimNoNull(lc.gstrCentralPath), QStringLiteral("XnUSER4WORKFLOW.DAT"));
    settings.UserForWorkflow = QFileInfo(marker).isFile();
}

}  // namespace tavro
