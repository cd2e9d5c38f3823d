/*
 * Turns a DATASET2K row into the two start-up files, and Provider.Cfg back into the running
 * settings. A switch loads the row, checks its folders, writes both files and only then changes
 * localConfig(), so a refused or failed switch leaves the running wildcard and date values as they
 * were. The row queries share one desktop connection that openDesktopConnection prepares and opens
 * on demand, while making the table uses a separate one. Loading the provider file takes the same
 * fields by line position, so the writer's line order and the reader's indexes must change
 * together.
 */
#include "datalayer/datasets.h"

#include "datalayer/configfiles.h"
#include "datalayer/connections.h"
#include "datalayer/datasetswitch.h"
#include "datalayer/filehelpers.h"
#include "datalayer/installschema.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/schemaupkeep.h"
#include "datalayer/syshelpers.h"
#include "datalayer/texthelpers.h"
#include "platform/db.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlRecord>

#include <cmath>
#include <optional>
#include <utility>

namespace tavro {

using platform::DbConnection;
using platform::MsgButtons;
using platform::MsgIcon;
using platform::Query;

namespace {

const QString kDataSetTable = QStringLiteral("DATASET2K");

QString desktopFile()
{
    // The user folder is taken from localConfig() at each call. The path may name a file that
    // isn't there, so subCreateDataSetTable checks before opening it.
    return fnFindFileNoCase(fnTrimNoNull(localConfig().gstrUserPath), QStringLiteral("DESKTOP2000.MDB"));
}

// The desktop connection, opened when needed; prepared from the user folder when the opening
// sequence has not prepared it yet.
[[nodiscard]] bool openDesktopConnection(DbConnection& db, QString& error)
{
    DataConnections& c = connections();
    // A connection already prepared keeps its path: desktopFile() is not asked again, even if the
    // user folder has changed since.
    if (!c.gcnDesktop.isValid())
        prepareConnection(Conn::Desktop, desktopFile());
    if (!OpenDesktopDB()) {
        // An open that fails without a driver error is reported as a missing file, so the callers'
        // message always carries a reason. On failure db is left as it was passed in.
        error = c.gcnDesktop.lastError().text;
        if (error.isEmpty())
            error = QStringLiteral("Could not find file %1.").arg(platform::typedWord(c.gstrDesktopDbPath));
        return false;
    }
    db = c.gcnDesktop;
    return true;
}

// The one character of a stored character code; an absent or non-numeric value gives code 0.
QString decodeCharacter(const QVariant& value)
{
    // The columns hold the character's code, not the character: "37" gives the percent sign, "35"
    // the number sign and "39" the apostrophe.
    const double number = fnLeadingNumber(value.isNull() ? QString() : value.toString());
    const long code = static_cast<long>(std::nearbyint(number));
    // A QChar holds one 16-bit unit, so a code above 65535 has no single character and gives NUL,
    // as code 0 does. That result is a string of length one, not an empty one.
    if (code <= 0 || code > 0xFFFF)
        return QString(QChar(0));
    return QString(QChar(static_cast<char16_t>(code)));
}

// isEmpty() alone would miss the one-NUL string of decodeCharacter, and a null WILDCARD or
// NUMWILDCARD would then never get its default.
[[nodiscard]] bool emptyOrNul(const QString& s) { return s.isEmpty() || s == QString(QChar(0)); }

void warnLoading(const QString& description)
{
    platform::msgBox(QStringLiteral("Error Loading Dataset ") + description, MsgButtons::Ok, MsgIcon::Exclamation,
                     platform::kProgramTitle);
}

// MissingColumn makes LoadDataSet add the newer columns and read again. A null value doesn't:
// readRow warns about it and still ends with Done.
enum class ReadResult { Done, MissingColumn };

// Reads one row into the record. A required column without a value shows the warning and keeps
// the field as it was; a column the table lacks stops the reading.
ReadResult readRow(Query& q, DataSetRec& ds, QString& missing)
{
    const QSqlRecord record = q.raw().record();
    // Tells a column the table lacks (index -1, name left in missing, false) from one that is
    // there but null, which returns true with a null value in out.
    const auto column = [&](const char* name, std::optional<QVariant>& out) {
        const int index = record.indexOf(QLatin1String(name));
        if (index < 0) {
            missing = QLatin1String(name);
            return false;
        }
        out = q.value(index);
        return true;
    };
    struct Required {
        const char* name;
        QString* field;
    };
    // The order decides which missing column gets named. Fields before that one are already filled
    // when the reading stops, so the record is only complete after Done.
    const Required required[] = {{"CENTRALPATH", &ds.CENTRALPATH}, {"DATAPATH", &ds.DATAPATH},
                                 {"PRODUCTTYPE", &ds.PRODUCTTYPE}, {"TEMP", &ds.TEMP},
                                 {"REMDRIVE", &ds.REMDRIVE},       {"DATABASE", &ds.DATABASE},
                                 {"PROVIDER", &ds.PROVIDER}};
    for (const Required& r : required) {
        std::optional<QVariant> v;
        if (!column(r.name, v))
            return ReadResult::MissingColumn;
        if (v->isNull())
            warnLoading(kInvalidUseOfNullText);
        else
            *r.field = fnTrimNoNull(*v);
    }
    // These are the three columns addNewerColumns can supply. A null in them brings no warning: a
    // NUL character or an empty date format is filled in later by applyDefaults.
    std::optional<QVariant> v;
    if (!column("WILDCARD", v))
        return ReadResult::MissingColumn;
    ds.WILDCARD = decodeCharacter(*v);
    if (!column("NUMWILDCARD", v))
        return ReadResult::MissingColumn;
    ds.NUMWILDCARD = decodeCharacter(*v);
    if (!column("DATEFORMAT", v))
        return ReadResult::MissingColumn;
    ds.DATEFORMAT = fnTrimNoNull(*v);
    return ReadResult::Done;
}

// Adds the three newer columns to a DATASET2K made before they existed.
void addNewerColumns()
{
    // The wildcards are stored as decimal codes, so 5 characters hold the largest one, 65535; 10
    // characters hold DD/MM/YYYY exactly.
    const struct {
        const char* name;
        int size;
    } columns[] = {{"WILDCARD", 5}, {"NUMWILDCARD", 5}, {"DATEFORMAT", 10}};
    for (const auto& c : columns) {
        // Column upkeep: a failed add is shown there, and the read that follows finds the column missing.
        (void)fnDoesFieldExist(QStringLiteral("DESKTOP"), kDataSetTable, QLatin1String(c.name),
                               QStringLiteral("STRING"), c.size, true, 3);
        // In Jet's terms this lets the column hold an empty string as well as null; readRow and
        // applyDefaults cope with both.
        fnSetFieldProperty(QStringLiteral("DESKTOP"), kDataSetTable, QLatin1String(c.name),
                           QStringLiteral("Jet OLEDB:Allow Zero Length"), true);
    }
}

// A DATABASE holding "ACCESS" in capitals is the file kind; everything else, an empty value
// included, gets the server defaults. With nothing else set, "ADO-ACCESS" gets %, # and
// DD/MM/YYYY, while "ADO-SQL" gets %, an apostrophe and MM/DD/YYYY. A value the row already has is
// kept.
void applyDefaults(DataSetRec& ds)
{
    if (ds.DATABASE.contains(QLatin1String("ACCESS"))) {
        if (emptyOrNul(ds.WILDCARD))
            ds.WILDCARD = QStringLiteral("%");
        if (emptyOrNul(ds.NUMWILDCARD))
            ds.NUMWILDCARD = QStringLiteral("#");
        // isEmpty() is enough for the date format, which is read as text and not decoded from a
        // character code.
        if (ds.DATEFORMAT.isEmpty())
            ds.DATEFORMAT = QStringLiteral("DD/MM/YYYY");
    } else {
        if (emptyOrNul(ds.WILDCARD))
            ds.WILDCARD = QStringLiteral("%");
        if (emptyOrNul(ds.NUMWILDCARD))
            ds.NUMWILDCARD = QStringLiteral("'");
        if (ds.DATEFORMAT.isEmpty())
            ds.DATEFORMAT = QStringLiteral("MM/DD/YYYY");
    }
}

// The writer and the reader both ask here, so they agree on which file is meant.
QString providerPath(const QString& userFolder)
{
    return fnFindFileNoCase(fnTrimNoNull(userFolder), QStringLiteral("Provider.Cfg"));
}

}  // namespace

Outcome<void> subCreateDataSetTable()
{
    const QString path = desktopFile();
    // SQLite can create an empty database when asked to open a path that isn't there, so a wrong
    // user folder has to be caught before the open.
    if (!QFileInfo(path).isFile())
        return Failure::of(Fault::NotFound, QStringLiteral("Could not find file %1.").arg(platform::typedWord(path)));
    DbConnection db = DbConnection::sqlite(QStringLiteral("tavro.datasetcreate"), path);
    bool ok = db.open().ok();
    // The schema handed over is the desktop register's, not DATASET2K alone. createTables is
    // skipped when the open failed, so the text read below is then the open's own error.
    if (ok)
        ok = createTables(db, registerSchema(RegisterDb::Desktop)).ok();
    // Taken before db.remove(), because the connection is what holds the error text.
    const QString failure = ok ? QString() : db.lastError().text;
    db.remove();
    if (!ok)
        return Failure::of(Fault::Database, failure);
    return {};
}

Outcome<void> LoadDataSet(const QString& name, bool local, DataSetRec& dataSet)
{
    // Kept until after the loop, so that applyDefaults also runs for a load that failed. A caller
    // that gets NotFound still holds a record with a wildcard, date delimiter and date format; as
    // DATABASE is empty then, they are the server kind's.
    std::optional<Failure> failure;
    dataSet = DataSetRec{};
    bool repaired = false;

    // Runs at most twice. A break goes on to the defaults and the kept failure; only a missing
    // column on the first pass comes round again, and repaired stops a third pass.
    for (;;) {
        DbConnection db;
        QString why;
        if (!openDesktopConnection(db, why)) {
            // Without a row the caller must not go on as if one had been read.
            warnLoading(why);
            failure = Failure::of(Fault::Database, why);
            break;
        }
        Query q(db);
        bool ok = false;
        // Only the quoted table name and the condition go into the statement; the name or pattern
        // is passed as a value, so an apostrophe in a data set's name can't break the SQL. There
        // is no ORDER BY, so of several matching rows the first one the database returns is taken.
        if (local)
            ok = q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                            .arg(db.quoteName(kDataSetTable), db.textLike(QStringLiteral("NAME"))),
                        {QStringLiteral("%LOCAL%")})
                     .ok();
        else
            ok = q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                            .arg(db.quoteName(kDataSetTable), db.textEquals(QStringLiteral("NAME"))),
                        {name})
                     .ok();
        if (!ok) {
            warnLoading(q.error().text);
            failure = Failure::of(Fault::Database, q.error().text);
            break;
        }
        // A missing row is logged but brings no box here; fnChangeDataSet shows it. For the name
        // "Depot 2" the failure reads "ER:DATA SET DEPOT 2 DOES NOT EXIST".
        if (!q.next()) {
            const QString text = local ? QStringLiteral("No local Data Set exists (no data set's name holds LOCAL)")
                                       : QStringLiteral("Data Set ") + name + QStringLiteral(" does not exist");
            platform::logLine(text, true);
            failure = Failure::of(Fault::NotFound, QStringLiteral("ER:") + text.toUpper());
            break;
        }
        QString missing;
        if (readRow(q, dataSet, missing) == ReadResult::Done)
            break;
        // Reached when adding a column failed, or when the table lacks one of the seven required
        // columns, which the repair doesn't add. Returning from here passes over applyDefaults.
        if (repaired) {
            // The table still lacks a column after the repair: the caller must not take the row.
            return Failure::of(Fault::Database, QStringLiteral("Item not found in this collection: ") + missing);
        }
        // Lets go of the statement still standing on the row before the table is altered, since an
        // open read of the same table could get in the way.
        q = Query(db);
        addNewerColumns();
        repaired = true;
        // readRow leaves a field alone when its column is null, so values from the first pass
        // would otherwise survive into the second.
        dataSet = DataSetRec{};
    }
    applyDefaults(dataSet);
    if (failure)
        return *failure;
    return {};
}

Outcome<void> fnSaveDataSetFiles(const DataSetRec& ds)
{
    const LocalConfigValues& lc = localConfig();
    const QString configPath = fnConfigFilePath();
    // The old configuration is what a failed switch puts back: one that exists but can't be read
    // could not be put back, so it is not replaced at all.
    std::optional<QByteArray> previous;
    // NotFound is accepted and leaves previous empty, which later means that undoing the switch is
    // removing the new file, not writing an old one.
    if (Outcome<QByteArray> old = platform::durable::readRegular(configPath); old)
        previous = std::move(*old);
    else if (old.kind() != Fault::NotFound)
        return Failure::of(Fault::File,
                           QStringLiteral("The configuration file %1 can't be read, so it is not replaced: %2")
                               .arg(platform::typedWord(configPath), old.error()));
    // The user folder comes from the running configuration and the other values from the row: a
    // switch never moves the folder that holds the desktop database and Provider.Cfg. A failure
    // here returns before Provider.Cfg is touched, so there is nothing to put back.
    if (const Outcome<void> saved = subSaveConfigFile(lc.gstrUserPath, ds.CENTRALPATH, ds.DATAPATH, ds.PRODUCTTYPE,
                                                      ds.TEMP, ds.REMDRIVE, ds.DATABASE);
        !saved)
        return saved;
    // The last of the two writes: once it succeeds, both files belong to the same data set.
    if (fnSaveProvider(ds.PROVIDER, ds.WILDCARD, ds.NUMWILDCARD, ds.DATEFORMAT))
        return {};

    // A new configuration must not meet the old provider file at the next start.
    QString why;
    bool restored = false;
    // With earlier contents, those exact bytes are written back; without them the new file is
    // removed, so that the next start finds no configuration file, as before.
    if (previous) {
        const Outcome<void> putBack = fnWriteFileWhole(configPath, *previous);
        restored = putBack.ok();
        if (!putBack)
            why = putBack.error();
    } else {
        const Outcome<void> removed = platform::durable::remove(configPath);  // one already gone is ok
        restored = removed.ok();
        if (!restored)
            why = QStringLiteral("it can't be removed: ") + removed.error();
    }
    QString failure = QStringLiteral("Couldn't save provider file");
    // When the undo failed as well, the two files disagree. The text then says which configuration
    // is on disk and why, since the operator has to settle it by hand.
    if (!restored)
        failure +=
            QStringLiteral("; the configuration file %1 is the new one: %2").arg(platform::typedWord(configPath), why);
    return Failure::of(Fault::File, failure);
}

Outcome<void> fnRefuseUnusableDataSet(const QString& name, const DataSetRec& ds)
{
    // TEMP may be missing but must be absolute when given. On Linux "C:\Tavro" is refused in each
    // of the three columns, as it isn't absolute there; "/srv/none", if no such folder exists, is
    // refused as CENTRALPATH or DATAPATH but passes as TEMP.
    const struct {
        const char* column;
        const QString* value;
        bool mustBeThere;
    } folders[] = {{"CENTRALPATH", &ds.CENTRALPATH, true}, {"DATAPATH", &ds.DATAPATH, true}, {"TEMP", &ds.TEMP, false}};
    for (const auto& [column, value, mustBeThere] : folders) {
        // The tests use the trimmed text, while the message gives the value as the row holds it.
        // An empty value passes both tests, and the first folder that fails ends the check.
        const QString folder = fnTrimNoNull(*value);
        QString why;
        if (!folder.isEmpty() && !QDir::isAbsolutePath(folder))
            why = QStringLiteral("is not an absolute path");
        else if (!folder.isEmpty() && mustBeThere && !QFileInfo(folder).isDir())
            why = QStringLiteral("is not there");
        if (!why.isEmpty())
            return Failure::of(Fault::Refused, QStringLiteral("Data set %1 is not switched to: its folder %2 %3 %4; "
                                                              "nothing was changed")
                                                   .arg(name, QLatin1String(column), platform::typedWord(*value), why));
    }
    return {};
}

[[nodiscard]] bool fnChangeDataSet(const QString& name)
{
    DataSetRec ds;
    // Loading and checking only read the folders and the row's values, so a failure of either ends
    // with both start-up files untouched.
    Outcome<void> loaded = LoadDataSet(name, false, ds);
    if (loaded)
        loaded = fnRefuseUnusableDataSet(name, ds);
    if (!loaded) {
        platform::msgBox(QStringLiteral("Error Changing Data Sets") + QStringLiteral("\r\n") + loaded.error(),
                         MsgButtons::Ok, MsgIcon::Exclamation);
        return false;
    }
    // The files come before the switch record is forgotten: if saving fails, the record stays and
    // the run can still say that it works on the local data set.
    if (const Outcome<void> saved = fnSaveDataSetFiles(ds); !saved) {
        platform::msgBox(QStringLiteral("ErrfnChangeDataSet") + saved.error(), MsgButtons::Ok, MsgIcon::Exclamation);
        return false;
    }
    // A switch the start-up made to the local data set is over: the data set is chosen.
    if (const Outcome<void> forgotten = fnForgetDataSetSwitch(); !forgotten)
        platform::logLine(QStringLiteral("fnChangeDataSet: ") + forgotten.error(), true);
    // Only the text conventions change for the running program; the provider is not set here and
    // is read from the file at the next start. A record that couldn't be forgotten doesn't undo
    // the switch, as both files are already written.
    LocalConfigValues& lc = localConfig();
    lc.gstrWildcard = ds.WILDCARD;
    lc.gstrDateDelimiter = ds.NUMWILDCARD;
    lc.gstrDateFormat = ds.DATEFORMAT;
    return true;
}

QString fnFindDataSetName(const QString& centralPath, const QString& dataPath, const QString& dbKind)
{
    QString kind = dbKind;
    if (kind.compare(QLatin1String("ADOACCESS"), Qt::CaseInsensitive) == 0)
        kind = QStringLiteral("ADO-ACCESS");
    else if (kind.compare(QLatin1String("ADOSQL"), Qt::CaseInsensitive) == 0)
        kind = QStringLiteral("ADO-SQL");

    // An error gives an empty name just as "no such row" does; the box is the only thing that
    // tells them apart.
    const auto fail = [](const QString& description) {
        platform::msgBox(QStringLiteral("Error Finding Data Sets ") + description, MsgButtons::Ok, MsgIcon::Exclamation,
                         platform::kProgramTitle);
    };
    DbConnection db;
    QString why;
    if (!openDesktopConnection(db, why)) {
        fail(why);
        return {};
    }
    // Asked first so that a desktop database without the table counts as having no name to give,
    // without the error box a failed SELECT would bring.
    if (!db.tableExists(kDataSetTable))
        return {};
    Query q(db);
    // The values are passed in the order of the three conditions: central folder, data folder,
    // kind. Reordering one list means reordering the other.
    const QString sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 AND %4 AND %5")
                            .arg(db.quoteName(QStringLiteral("NAME")), db.quoteName(kDataSetTable),
                                 db.textEquals(QStringLiteral("CENTRALPATH")),
                                 db.textEquals(QStringLiteral("DATAPATH")), db.textEquals(QStringLiteral("DATABASE")));
    if (!q.exec(sql, {centralPath, dataPath, kind})) {
        fail(q.error().text);
        return {};
    }
    if (!q.next())
        return {};
    return fnTrimNoNull(q.value(0));
}

void subLoadDataSets(QStringList& list)
{
    const auto fail = [](const QString& description) {
        platform::msgBox(QStringLiteral("Error Loading Data Sets ") + description, MsgButtons::Ok, MsgIcon::Exclamation,
                         platform::kProgramTitle);
    };
    DbConnection db;
    QString why;
    if (!openDesktopConnection(db, why)) {
        fail(why);
        return;
    }
    bool exists = false;
    DoesTableExist(QStringLiteral("DESKTOP"), kDataSetTable, exists, false);
    if (!exists) {
        if (const Outcome<void> created = subCreateDataSetTable(); !created)
            fail(created.error());
        return;
    }
    // Cleared only once the table is known to be there. The earlier returns leave the caller's old
    // names, but a query that fails after this leaves the list empty.
    list.clear();
    // Names are listed in the order an operator expects, whatever their case.
    Query q(db);
    // Sorting by UPPER puts "beta" between "Alpha" and "Gamma"; by plain character codes it would
    // come after both.
    if (!q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY UPPER(%2)")
                    .arg(db.quoteName(kDataSetTable), db.quoteName(QStringLiteral("NAME"))))) {
        fail(q.error().text);
        return;
    }
    while (q.next()) {
        const QString name = fnTrimNoNull(q.value(QStringLiteral("NAME")));
        if (!name.isEmpty())
            list << name;
    }
}

namespace {

// The provider line may come from a data-set row that somebody typed a password into; the file
// is readable by every user of the workstation, so the password never goes into it.
// The text is taken apart into its words and rebuilt from those kept, so no way of writing a
// password (quoted, with ';' or blanks inside, Pwd=, an address with user:password@) survives.
QString providerWithoutPassword(const QString& provider)
{
    const QString trimmed = provider.trimmed();
    const bool address =
        trimmed.startsWith(QLatin1String("postgres"), Qt::CaseInsensitive) && trimmed.contains(QLatin1String("://"));
    // "Microsoft.Jet.OLEDB.4.0" leaves here exactly as it came, outer blanks included.
    if (!address && !trimmed.contains(QLatin1Char('=')))
        return provider;  // a provider name, no words
    const platform::ConnectionWords words = platform::parseConnectionText(trimmed);
    platform::ConnectionWords kept;
    for (const auto& word : words) {
        if (!platform::isPasswordKey(word.first))
            kept.append(word);
    }
    // Semicolons join the kept words only where the text used them and isn't an address; otherwise
    // blanks do. An address is therefore not written back as an address but as its separate words.
    const QString rebuilt = platform::joinConnectionWords(
        kept, !address && trimmed.contains(QLatin1Char(';')) ? QLatin1Char(';') : QLatin1Char(' '));
    // Only password words are dropped, so a differing count means that one was found. The log line
    // doesn't quote the provider text, which would carry the password into the log.
    if (kept.size() != words.size()) {
        platform::logLine(QStringLiteral("Provider.Cfg: the password in the provider text was left out; the "
                                         "register password belongs in the installation settings"),
                          true);
    }
    return rebuilt;
}

}  // namespace

// fnSaveProvider goes through here too, so the password is left out whichever of the two is
// called.
Outcome<void> writeProviderFile(const QString& userFolder, const QString& provider, const QString& wildcard,
                                const QString& dateDelimiter, const QString& dateFormat)
{
    return fnWriteTextLines(providerPath(userFolder),
                            {providerWithoutPassword(provider), wildcard, dateDelimiter, dateFormat});
}

[[nodiscard]] bool fnSaveProvider(const QString& provider, const QString& wildcard, const QString& dateDelimiter,
                                  const QString& dateFormat)
{
    if (const Outcome<void> written =
            writeProviderFile(localConfig().gstrUserPath, provider, wildcard, dateDelimiter, dateFormat);
        !written) {
        subWriteErrorLog(QStringLiteral("fnSaveProvider"), ErrInfo{75, written.error()},
                         QStringLiteral("Couldn't save provider file"));
        return false;
    }
    // Handlers run from here can still see the old wildcard and date values, because
    // fnChangeDataSet sets them only after this returns.
    platform::processPendingEvents();
    return true;
}

Outcome<void> loadProviderFile()
{
    LocalConfigValues& lc = localConfig();
    const QString path = providerPath(lc.gstrUserPath);
    const Outcome<QByteArray> read = platform::durable::readRegular(path);
    // Only a missing file leads to the defaults. One that exists but can't be read stops here, so
    // its settings aren't quietly replaced by defaults.
    if (!read && read.kind() != Fault::NotFound)
        return read.failure();  // the failure names the file
    if (read) {
        QString text = QString::fromUtf8(*read);
        if (text.isEmpty())
            return Failure::of(Fault::File, QStringLiteral("Input past end of file: ") + path);
        // CR LF has to go first: replacing single CRs before it would turn each line end into two
        // and put an empty line after every value.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        const QStringList lines = text.split(QLatin1Char('\n'));
        if (!lines.at(0).isEmpty())
            lc.gstrProvider = lines.at(0);
        if (lines.size() > 1)
            lc.gstrWildcard = lines.at(1);
        // Line 3, the date delimiter, follows the database kind when the databases are opened.
        if (lines.size() > 3)
            lc.gstrDateFormat = lines.at(3);
    }
    // The provider's default comes before the date format's, which is derived from it.
    if (lc.gstrProvider.isEmpty())
        lc.gstrProvider = QString::fromLatin1(kDefaultProvider);
    if (lc.gstrWildcard.isEmpty())
        lc.gstrWildcard = QStringLiteral("%");
    if (lc.gstrDateFormat.isEmpty()) {
        // The server kind's line 1 is a PostgreSQL connection text, which need not say SQL.
        const QString upper = lc.gstrProvider.toUpper();
        // "host=db1 dbname=tavro" holds no SQL but matches DBNAME= and gets MM/DD/YYYY; the
        // default Jet name matches neither and gets DD/MM/YYYY.
        const bool server = upper.contains(QLatin1String("SQL")) || upper.contains(QLatin1String("DBNAME="));
        lc.gstrDateFormat = server ? QStringLiteral("MM/DD/YYYY") : QStringLiteral("DD/MM/YYYY");
    }
    return {};
}

}  // namespace tavro
