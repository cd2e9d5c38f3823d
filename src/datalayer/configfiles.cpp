/*
 * Loads and saves the workstation's small text files and keeps the screen and tree values in one
 * process-wide state. Text is read whole under a size bound; the configuration and screen files
 * are then cut into fields whose meaning depends on their position alone. Writing the
 * configuration quotes just those values that the field reader would cut or trim, and refuses
 * those that quoting can't protect. The screen and tree loaders take their folders from
 * localConfig(), so the user and central paths must be set there first, and the screen loader
 * writes the window's centre point back into it.
 */
#include "datalayer/configfiles.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/texthelpers.h"
#include "platform/durablefile.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace tavro {

using platform::joinPath;

namespace {

ConfigFilesValues g_state;
// Not part of g_state, so resetConfigFilesState() leaves an installed provider in place.
ScreenSizeProvider g_screenSize;

const QString kInputPastEnd = QStringLiteral("Input past end of file");

// Reads delimited fields the way the configuration and screen files were always read.
class FieldReader {
public:
    explicit FieldReader(QString text) : m_text(std::move(text)) {}

    // A line end after the last value leaves no extra field: "a\n" holds one field, "a\n\n" holds
    // two, the second one empty.
    [[nodiscard]] bool atEnd() const { return m_pos >= m_text.size(); }

    // False means that the text was used up, and value is then left as it was. An empty field is a
    // success with an empty value, so "a,,b" gives "a", "" and "b".
    [[nodiscard]] bool next(QString& value)
    {
        if (atEnd())
            return false;
        // Line ends are not skipped here: an empty line is an empty field, and passing over it
        // would move each later item up by one place.
        while (m_pos < m_text.size() && (m_text[m_pos] == QLatin1Char(' ') || m_text[m_pos] == QLatin1Char('\t')))
            ++m_pos;
        value.clear();
        if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char('"')) {
            // Commas and line ends between the quotes belong to the value. Without a closing quote
            // the value runs to the end of the text, which leaves no further fields.
            const qsizetype close = m_text.indexOf(QLatin1Char('"'), m_pos + 1);
            const qsizetype end = close < 0 ? m_text.size() : close;
            value = m_text.mid(m_pos + 1, end - m_pos - 1);
            m_pos = close < 0 ? m_text.size() : close + 1;
            // Whatever follows the closing quote up to the delimiter is not part of the value.
            while (m_pos < m_text.size() && !isDelimiter(m_text[m_pos]))
                ++m_pos;
        } else {
            // Blanks at the end of an unquoted value are kept; just the leading ones are dropped.
            // That is why configLine() has to quote for leading blanks but not for trailing ones.
            const qsizetype start = m_pos;
            while (m_pos < m_text.size() && !isDelimiter(m_text[m_pos]))
                ++m_pos;
            value = m_text.mid(start, m_pos - start);
        }
        skipDelimiter();
        return true;
    }

private:
    [[nodiscard]] static bool isDelimiter(QChar c)
    {
        return c == QLatin1Char(',') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
    }

    // Takes one delimiter at most, with CR LF counting as one. A comma before a line end therefore
    // still closes a field of its own: "a,\r\nb" gives "a", "" and "b".
    void skipDelimiter()
    {
        if (m_pos >= m_text.size())
            return;
        if (m_text[m_pos] == QLatin1Char(',')) {
            ++m_pos;
            return;
        }
        if (m_text[m_pos] == QLatin1Char('\r'))
            ++m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == QLatin1Char('\n'))
            ++m_pos;
    }

    QString m_text;
    qsizetype m_pos = 0;
};

// The files read here are a few lines each; TREEDIR.DAT lies in the shared central folder.
constexpr qint64 kMaxSmallFileBytes = 1024 * 1024;

// The whole of a small file: opened never through a link and never waiting on a FIFO, and read no
// further than its bound.
Outcome<QString> readWholeFile(const QString& path)
{
    QFile f(path);
    if (const Outcome<void> opened = platform::durable::openRegular(f); !opened)
        return opened.failure();
    // Asking for one byte more than the bound tells a file that just fits from one that is too
    // long, without relying on a reported size: 1048576 bytes are accepted, 1048577 are refused.
    const QByteArray bytes = f.read(kMaxSmallFileBytes + 1);
    // Checked before the content is used, because a failed read gives an empty array, which would
    // otherwise pass for an empty file.
    if (f.error() != QFileDevice::NoError)
        return Failure::of(Fault::File, QStringLiteral("can't read ") + path + QStringLiteral(": ") + f.errorString());
    if (bytes.size() > kMaxSmallFileBytes)
        return Failure::of(Fault::File,
                           path + QStringLiteral(" is larger than %1 bytes: it is not read").arg(kMaxSmallFileBytes));
    return QString::fromUtf8(bytes);
}

// One value of the configuration file; quoted where the reader would otherwise cut or trim it.
QString configLine(const QString& value)
{
    // The quotes are added without any escaping, so the value must not hold a double quote itself;
    // fnWriteConfigFile() refuses such values before calling this. Example: /a,b is written as
    // "/a,b" with its quotes, while /a b stays bare.
    if (value.contains(QLatin1Char(',')) || value.startsWith(QLatin1Char(' ')) || value.startsWith(QLatin1Char('\t')))
        return QLatin1Char('"') + value + QLatin1Char('"');
    return value;
}

// The code of the first client program in the program folder, in the fixed order.
QString defaultProductCode(const QString& programFolder)
{
    static const char* const codes[] = {"XNSCOPE", "XNSCOPEPRO", "XNCORE", "XNPRO", "XNVIEWER"};
    const QStringList entries = QDir(programFolder).entryList(QDir::Files);
    // The order of the codes decides, not the order of the folder's entries: with XNVIEWER.EXE and
    // xncore both present the result is XNCORE. The code is returned as spelled in the list,
    // whatever the case of the file name.
    for (const char* code : codes) {
        const QString name = QLatin1String(code);
        for (const QString& entry : entries) {
            if (entry.compare(name + QStringLiteral(".EXE"), Qt::CaseInsensitive) == 0
                || entry.compare(name, Qt::CaseInsensitive) == 0)
                return name;
        }
    }
    return {};
}

void screenCentre(double& x, double& y)
{
    double w = 0;
    double h = 0;
    if (g_screenSize) {
        g_screenSize(w, h);
    } else {
        // The fixed size is 15360 x 11520 twips, which puts the centre at 7680, 5760.
        w = 1024 * 15.0;  // 96 dpi: 15 twips a pixel
        h = 768 * 15.0;
    }
    x = w / 2;
    y = h / 2;
}

// Rounds in the current floating-point mode, by default halves to the even neighbour: 2.5 gives 2
// and 3.5 gives 4.
long roundLong(double v) { return static_cast<long>(std::nearbyint(v)); }

}  // namespace

ConfigFilesValues& configFilesState() { return g_state; }
void resetConfigFilesState() { g_state = ConfigFilesValues{}; }

void setScreenSizeProvider(ScreenSizeProvider provider) { g_screenSize = std::move(provider); }

// --- names -----------------------------------------------------------------------------------

QString fnProgramFolder()
{
    // A variable that is set but empty counts as unset.
    const QString overridden = qEnvironmentVariable("TAVRO_APP_DIR");
    if (!overridden.isEmpty())
        return overridden;
    return QCoreApplication::applicationDirPath();
}

QString fnConfigFolder()
{
    // The folder is returned as given, without a check that it exists.
    const QString disk = qEnvironmentVariable("VELDISK");
    if (!disk.isEmpty())
        return disk;
    return platform::userConfigFolder();
}

QString fnConfigFilePath()
{
    // An unset VELNUM adds nothing, giving VELPATW.CFG; VELNUM=2 gives VELPATW2.CFG.
    const QString name = QStringLiteral("VELPATW") + qEnvironmentVariable("VELNUM") + QStringLiteral(".CFG");
    return fnFindFileNoCase(fnConfigFolder(), name);
}

// --- the configuration file ------------------------------------------------------------------

Outcome<void> fnReadConfigFile(const QString& path, ConfigItems& items)
{
    const Outcome<QString> text = readWholeFile(path);
    if (!text)
        return Failure::of(Fault::File, text.error());
    FieldReader reader(*text);
    // The array order is the file order, and the values go straight into the caller's struct. If
    // the file ends early, the items read before that point have already been overwritten, so
    // items must not be used after a failure.
    QString* required[] = {&items.userPath, &items.centralPath, &items.dataPath, &items.productType};
    for (QString* item : required) {
        if (!reader.next(*item))
            return Failure::of(Fault::File, kInputPastEnd);
    }
    QString* optional[] = {&items.temp, &items.remDrive, &items.database};
    for (QString* item : optional) {
        // Cleared first so that a value from an earlier read can't survive in a reused struct. A
        // file of four lines leaves all three empty, and fnDbKindFromItem() turns the empty
        // database item into "ACCESS".
        item->clear();
        if (!reader.atEnd())
            (void)reader.next(*item);  // not at the end: there is a value to read
    }
    return {};
}

Outcome<void> fnWriteConfigFile(const QString& path, const ConfigItems& items)
{
    // The file's quoted form has no escape: a double quote or a line break inside a value would
    // read back as another value (the database kind read as a folder). Such a value is refused
    // before anything is written.
    for (const QString* value : {&items.userPath, &items.centralPath, &items.dataPath, &items.productType, &items.temp,
                                 &items.remDrive, &items.database}) {
        if (value->contains(QLatin1Char('"')) || value->contains(QLatin1Char('\r'))
            || value->contains(QLatin1Char('\n'))) {
            return Failure::of(Fault::Refused,
                               QStringLiteral("The value '%1' holds a double quote or a line break, which the "
                                              "configuration file can't hold")
                                   .arg(*value));
        }
    }
    // Empty values are written as well, each as an empty line, because the reader goes by
    // position: leaving out an empty temp would make remDrive read back as temp.
    return fnWriteTextLines(path, {configLine(items.userPath), configLine(items.centralPath),
                                   configLine(items.dataPath), configLine(items.productType), configLine(items.temp),
                                   configLine(items.remDrive), configLine(items.database)});
}

Outcome<void> subSaveConfigFile(const QString& userPath, const QString& centralPath, const QString& dataPath,
                                const QString& productType, const QString& temp, const QString& remDrive,
                                const QString& database)
{
    // The struct is filled by position, so this list must follow the member order of ConfigItems.
    return fnWriteConfigFile(fnConfigFilePath(),
                             ConfigItems{userPath, centralPath, dataPath, productType, temp, remDrive, database});
}

Outcome<void> subWriteDefaultConfig()
{
    const QString program = fnProgramFolder();
    // Done before the write, since the file is to be placed in this folder.
    if (qEnvironmentVariable("VELDISK").isEmpty()) {
        const QString folder = fnConfigFolder();
        if (auto made = platform::makePrivatePath(folder); !made)
            return Failure::of(Fault::File, QStringLiteral("Path not found: ") + folder);
    }
    ConfigItems items;
    items.userPath = program;
    items.centralPath = program + QStringLiteral("/Central");
    items.dataPath = program + QStringLiteral("/Central") + QStringLiteral("/data");
    items.productType = defaultProductCode(program);
    items.temp = program + QStringLiteral("/TEMP");
    items.remDrive = QStringLiteral("/media");
    items.database = QStringLiteral("ADO-ACCESS");
    return fnWriteConfigFile(fnConfigFilePath(), items);
}

QString fnDbKindFromItem(const QString& item7)
{
    // Compared without trimming or case folding: "ado-sql" or "ADO-SQL" with a trailing blank ends
    // up as "ACCESS".
    if (item7 == QLatin1String("ADO-ACCESS") || item7 == QLatin1String("ADOACCESS"))
        return QStringLiteral("ADOACCESS");
    if (item7 == QLatin1String("ADO-SQL") || item7 == QLatin1String("ADO-SQLSERVER"))
        return QStringLiteral("ADOSQL");
    return QStringLiteral("ACCESS");
}

QString fnFirstProductElement(const QString& item4)
{
    if (!item4.contains(QLatin1Char(';')))
        return item4;
    QStringList pieces;
    subSplitString(item4, QStringLiteral(";"), pieces);
    // The first piece is taken from index 1, not 0; a list too short for that gives an empty
    // result.
    return pieces.size() > 1 ? pieces.at(1) : QString();
}

QString fnNormaliseProductType(const QString& item4, const QString& exeNameUpper, const QString& current)
{
    // The executable's name counts only when item 4 is empty. A non-empty item that matches no
    // code doesn't fall back to it: "XNSCOPE;XNPRO" is compared as a whole, matches nothing and
    // leaves current.
    const bool fromItem = !item4.isEmpty();
    const QString compared = fromItem ? item4 : exeNameUpper;
    if (compared == QLatin1String("XNSCOPE"))
        return QStringLiteral("XNSCOPE");
    if (compared == QLatin1String("XNSCOPEPRO") || (fromItem && compared == QLatin1String("XNSCOPEPLUS")))
        return QStringLiteral("XNSCOPEPRO");
    if (compared == QLatin1String("XNVIEWER"))
        return QStringLiteral("XNVIEWER");
    if (compared == QLatin1String("XNCORE"))
        return QStringLiteral("XNCORE");
    if (compared == QLatin1String("XNPRO") || compared == QLatin1String("KOPRA"))
        return QStringLiteral("XNPRO");
    return current;
}

// --- screen and tree files -------------------------------------------------------------------

double fnLeadingNumber(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i].isSpace())
        ++i;
    const qsizetype start = i;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-')))
        ++i;
    bool digits = false;
    // isDigit() accepts decimal digits of other scripts too; the limit of 128 keeps the scan to 0
    // to 9.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        digits = true;
    }
    if (i < n && text[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            digits = true;
        }
    }
    // A sign or a point alone is not a number: "-", "." and "abc" all give 0.
    if (!digits)
        return 0;
    // The exponent is taken only if at least one digit follows it; otherwise the number ends
    // before the "e". So "12e" gives 12 and "1.5e3x" gives 1500.
    qsizetype end = i;
    if (i < n && (text[i] == QLatin1Char('e') || text[i] == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        if (j < n && (text[j] == QLatin1Char('+') || text[j] == QLatin1Char('-')))
            ++j;
        if (j < n && text[j].isDigit() && text[j].unicode() < 128) {
            while (j < n && text[j].isDigit() && text[j].unicode() < 128)
                ++j;
            end = j;
        }
    }
    bool ok = false;
    const double v = text.mid(start, end - start).toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0;
}

void LoadScreenSettings()
{
    static const double lows[5] = {0.1, 0.1, 0.1, 0.1, 0.1};
    static const double highs[5] = {0.9, 0.8, 0.8, 0.8, 0.8};
    static const double defaults[5] = {0.3, 0.35, 0.6, 0.4, 0.6};

    ScreenSettings& s = g_state.screen;
    LocalConfigValues& lc = localConfig();
    // Each ratio is checked by itself: 0.85 is accepted as the first, but as the second it becomes
    // 0.35. The initial 0 lies below each lower limit, which is how the defaults get in when no
    // file was read.
    const auto checkRatios = [&s] {
        for (int i = 0; i < 5; ++i) {
            if (s.ratios[i] < lows[i] || s.ratios[i] > highs[i])
                s.ratios[i] = defaults[i];
        }
    };

    bool valid = false;
    const QString path = fnFindFileNoCase(fnTrimNoNull(lc.gstrUserPath), QStringLiteral("SCREEN.DAT"));
    // SCREEN.DAT is only the window's place: one that can't be read gives the defaults.
    if (const Outcome<QString> text = readWholeFile(path); text) {
        FieldReader reader(*text);
        QString v[4];
        bool complete = true;
        for (QString& item : v)
            complete = complete && reader.next(item);
        if (complete) {
            // The file pairs position and extent for each axis: left, width, top, height.
            s.left = roundLong(fnLeadingNumber(v[0]));
            s.width = roundLong(fnLeadingNumber(v[1]));
            s.top = roundLong(fnLeadingNumber(v[2]));
            s.height = roundLong(fnLeadingNumber(v[3]));
            // A ratio the file doesn't reach keeps its present value, which checkRatios() then
            // accepts or replaces.
            for (double& ratio : s.ratios) {
                QString item;
                if (!reader.atEnd() && reader.next(item))
                    ratio = fnLeadingNumber(item);
            }
            // Example: left 0 and width 15000 give 7500.
            lc.glngCentreX = roundLong(s.left + s.width / 2.0);
            lc.glngCentreY = roundLong(s.top + s.height / 2.0);
            checkRatios();
            // Tested after the values are stored: a rectangle outside these limits is overwritten
            // below together with its centre, while ratios that passed their own check stay.
            valid = s.left >= -60 && s.top >= -60 && s.width >= 500 && s.width <= 50000 && s.height >= 500
                    && s.height <= 40000;
        }
    }
    if (valid)
        return;

    s.left = 0;
    s.width = 15000;
    s.top = 0;
    s.height = 11500;
    double x = 0;
    double y = 0;
    // The centre is that of the screen here, not that of the default rectangle just set.
    screenCentre(x, y);
    lc.glngCentreX = roundLong(x);
    lc.glngCentreY = roundLong(y);
    checkRatios();
}

Outcome<void> LoadTreeDir(QString& root)
{
    const QString central = fnTrimNoNull(localConfig().gstrCentralPath);
    const QString path = fnFindFileNoCase(central, QStringLiteral("TREEDIR.DAT"));
    if (!QFileInfo::exists(path)) {
        // Two runs starting on a new installation both write it; the one whose write lost the
        // race reads what the other wrote.
        const Outcome<void> written = fnWriteTextLines(path, {central});
        if (!written && !QFileInfo::exists(path))
            return Failure::of(Fault::File, written.error() + QStringLiteral(": ") + path);
        root = central;
        g_state.gstrTreeRoot = root;
        return {};
    }
    const Outcome<QString> text = readWholeFile(path);
    // Leaves both root and gstrTreeRoot as they were.
    if (!text)
        return text.failure();  // the failure names the file
    // The first line is taken raw, without FieldReader, so commas, quotes and leading blanks are
    // part of the path. An empty file gives an empty root.
    const qsizetype end = text->indexOf(QRegularExpression(QStringLiteral("[\r\n]")));
    root = end < 0 ? *text : text->left(end);
    g_state.gstrTreeRoot = root;
    return {};
}

}  // namespace tavro
