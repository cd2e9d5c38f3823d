/*
 * Reads MAILCLIENT.INI into one shared settings record, driven by a table that pairs each key with
 * a function to store its value and one to show it. LoadMailClientSettings sets defaults, decodes
 * the file and hands it line by line to readLine, which looks up the keys and calls the storers. A
 * storer returns a description when it refuses a value, and logNotTaken reports it with the value
 * kept. Client name and property tags get their defaults after the file. resetMailClientSettings
 * puts the whole record back to its initial state, which a load alone does not.
 */
#include "store/mailclient.h"

#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "store/statuslog.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <cmath>
#include <limits>
#include <optional>

namespace tavro {

namespace {

MailClientSettingsValues g_mailClient;

const QString kFileName = QStringLiteral("MAILCLIENT.INI");

// The number at the start of the text, as the old Val() read it: decimal with sign, point and
// exponent, or hexadecimal "&H…" (up to 8 digits taken as a signed 32-bit value); 0 when the
// text does not begin with a number.
double leadingNumber(const QString& text)
{
    const QString t = text.trimmed();
    if (t.startsWith(QLatin1String("&H"), Qt::CaseInsensitive)) {
        // At least one hexadecimal digit must follow, so "&H" or "&HZZ" gives 0; anything after
        // the digits is ignored.
        static const QRegularExpression hex(QStringLiteral("^&H([0-9A-F]+)"),
                                            QRegularExpression::CaseInsensitiveOption);
        const auto m = hex.match(t);
        if (!m.hasMatch())
            return 0;
        bool ok = false;
        const QString digits = m.captured(1);
        // The conversion fails when the digits don't fit 64 bits, and the result is then 0.
        const quint64 value = digits.toULongLong(&ok, 16);
        if (!ok)
            return 0;
        // The number of digits decides, not the value: "&HFFFFFFFF" has eight and gives -1,
        // "&H0FFFFFFFF" has nine and gives 4294967295. The cast to quint32 loses nothing, as eight
        // digits fit 32 bits.
        if (digits.size() <= 8)
            return static_cast<double>(static_cast<qint32>(static_cast<quint32>(value)));
        return static_cast<double>(value);
    }
    // Matches a prefix, so trailing text does no harm: "12ABC" gives 12. An exponent counts only
    // with digits after it, so "1E" gives 1.
    static const QRegularExpression dec(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([ED][+-]?\d+)?)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = dec.match(t);
    if (!m.hasMatch())
        return 0;
    QString number = m.captured(0);
    number.replace(QLatin1Char('D'), QLatin1Char('E')).replace(QLatin1Char('d'), QLatin1Char('e'));
    return number.toDouble();
}

// Stores one value; the description of the failure when it can't be stored.
using ValueStorer = std::optional<QString> (*)(MailClientSettingsValues&, const QString& value);

// The field is a template argument, so each instance is a plain function that fits a ValueStorer
// pointer in the option table. Text is stored without any check.
template <QString MailClientSettingsValues::*Field>
std::optional<QString> storeText(MailClientSettingsValues& s, const QString& value)
{
    s.*Field = value;
    return std::nullopt;
}

template <bool MailClientSettingsValues::*Field>
std::optional<QString> storeFlag(MailClientSettingsValues& s, const QString& value)
{
    // Text that is no boolean leaves the field untouched, so the default or an earlier line's
    // value stands.
    const std::optional<bool> flag = fnToBoolean(QVariant(value));
    if (!flag)
        return kTypeMismatchText;
    s.*Field = *flag;
    return std::nullopt;
}

template <double MailClientSettingsValues::*Field>
std::optional<QString> storeNumber(MailClientSettingsValues& s, const QString& value)
{
    // Never refuses a value: text without a leading number becomes 0. For both fields stored this
    // way, LoadMailClientSettings later replaces 0 by the default tag.
    s.*Field = leadingNumber(value);
    return std::nullopt;
}

std::optional<QString> storeFirstMail(MailClientSettingsValues& s, const QString& value)
{
    // Halves go to the even neighbour, as the old conversion rounded.
    const double rounded = std::nearbyint(leadingNumber(value));
    // Tested after rounding and before the cast, because converting an out-of-range double to an
    // integer is undefined. 32767.4 rounds to 32767 and is taken; 32767.5 rounds to 32768 and is
    // an overflow.
    if (rounded < std::numeric_limits<qint16>::min() || rounded > std::numeric_limits<qint16>::max())
        return kOverflowText;
    s.gintFirstMail = static_cast<qint16>(rounded);
    return std::nullopt;
}

std::optional<QString> storeCheckSpooler(MailClientSettingsValues& s, const QString& value)
{
    // Read as a number: "TRUE" is no number and so switches the option off.
    s.gblnCheckSpooler = leadingNumber(value) != 0;
    return std::nullopt;
}

// The value an option holds, as the error line of a value not taken shows it.
using ValueShower = QString (*)(const MailClientSettingsValues&);

template <QString MailClientSettingsValues::*Field> QString showText(const MailClientSettingsValues& s)
{
    return (s.*Field).isEmpty() ? QStringLiteral("empty") : QLatin1Char('"') + s.*Field + QLatin1Char('"');
}

template <bool MailClientSettingsValues::*Field> QString showFlag(const MailClientSettingsValues& s)
{
    return s.*Field ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
}

template <double MailClientSettingsValues::*Field> QString showNumber(const MailClientSettingsValues& s)
{
    // 17 significant digits print a tag in full: 0x3707001E shows as 923205662, where the default
    // six would give 9.23206e+08.
    return QString::number(s.*Field, 'g', 17);
}

QString showFirstMail(const MailClientSettingsValues& s) { return QString::number(s.gintFirstMail); }

// One row of the option table. A new option needs its key in upper case, because readLine compares
// it with the upper-cased line, and a store and show function for the same field.
struct Option {
    const char* key;
    ValueStorer store;
    ValueShower show;
    bool keepCase;  // the value is cut from the line as written
};

// In the order each line is tested.
const Option kOptions[] = {
    {"[CLIENTNAME]", &storeText<&MailClientSettingsValues::gstrClientName>,
     &showText<&MailClientSettingsValues::gstrClientName>, false},
    {"[ATTACHLONGNAME]", &storeNumber<&MailClientSettingsValues::gdblAttachLongName>,
     &showNumber<&MailClientSettingsValues::gdblAttachLongName>, false},
    {"[SENDEREMAIL]", &storeNumber<&MailClientSettingsValues::gdblSenderEmail>,
     &showNumber<&MailClientSettingsValues::gdblSenderEmail>, false},
    {"[FIRSTMAIL]", &storeFirstMail, &showFirstMail, false},
    {"[HIDESPOOLER]", &storeFlag<&MailClientSettingsValues::gblnHideSpooler>,
     &showFlag<&MailClientSettingsValues::gblnHideSpooler>, false},
    {"[CHECKSPOOLER]", &storeCheckSpooler, &showFlag<&MailClientSettingsValues::gblnCheckSpooler>, false},
    {"[RUNDELIVERY]", &storeFlag<&MailClientSettingsValues::gblnRunDelivery>,
     &showFlag<&MailClientSettingsValues::gblnRunDelivery>, false},
    {"[SINGLEPROFILE]", &storeFlag<&MailClientSettingsValues::gblnSingleProfile>,
     &showFlag<&MailClientSettingsValues::gblnSingleProfile>, false},
    {"[UNIQUEGUID]", &storeFlag<&MailClientSettingsValues::gblnUniqueGuid>,
     &showFlag<&MailClientSettingsValues::gblnUniqueGuid>, false},
    {"[VERBOSE]", &storeFlag<&MailClientSettingsValues::gblnVerbose>, &showFlag<&MailClientSettingsValues::gblnVerbose>,
     false},
    {"[LOGFILES]", &storeFlag<&MailClientSettingsValues::gblnLogFiles>,
     &showFlag<&MailClientSettingsValues::gblnLogFiles>, false},
    {"[INTERNETMAIL]", &storeText<&MailClientSettingsValues::gstrInternetMail>,
     &showText<&MailClientSettingsValues::gstrInternetMail>, false},
    {"[SUBINIT]", &storeText<&MailClientSettingsValues::gstrSubInit>, &showText<&MailClientSettingsValues::gstrSubInit>,
     true},
    {"[TRACKINIT]", &storeText<&MailClientSettingsValues::gstrTrackInit>,
     &showText<&MailClientSettingsValues::gstrTrackInit>, true},
    {"[INFOINIT]", &storeText<&MailClientSettingsValues::gstrInfoInit>,
     &showText<&MailClientSettingsValues::gstrInfoInit>, true},
    {"[SMTP]", &storeFlag<&MailClientSettingsValues::gblnSmtp>, &showFlag<&MailClientSettingsValues::gblnSmtp>, false},
    {"[DELETE]", &storeFlag<&MailClientSettingsValues::gblnDelete>, &showFlag<&MailClientSettingsValues::gblnDelete>,
     false},
    {"[FILEMESSAGES]", &storeFlag<&MailClientSettingsValues::gblnFileMessages>,
     &showFlag<&MailClientSettingsValues::gblnFileMessages>, false},
    {"[NAMESTYLE]", &storeText<&MailClientSettingsValues::gstrNameStyle>,
     &showText<&MailClientSettingsValues::gstrNameStyle>, false},
    {"[DELETEALLMAILS]", &storeFlag<&MailClientSettingsValues::gblnDeleteAllMails>,
     &showFlag<&MailClientSettingsValues::gblnDeleteAllMails>, false},
    {"[XNMAILCHECK]", &storeFlag<&MailClientSettingsValues::gblnXnMailCheck>,
     &showFlag<&MailClientSettingsValues::gblnXnMailCheck>, false},
};

// The error line of a value not taken: what went wrong, the value read and the value kept.
void logNotTaken(const Option& option, const QString& description, const QString& value)
{
    const QString key = QString::fromLatin1(option.key);
    // One arg() call takes all four texts, so a "%1" inside the value read is not replaced in
    // turn. The value kept is read from the record at this moment, before the closing defaults for
    // client name and tags.
    subLogStatus(QStringLiteral("LoadMailClientSettings:%1 in %2: the value \"%3\" is not taken; %2 stays %4")
                     .arg(description, key, value, option.show(g_mailClient)),
                 StatusWindow::None, true);
}

void readLine(const QString& written)
{
    // Trimming also removes the carriage return that a Windows line end leaves after the split at
    // the line feed.
    const QString line = written.trimmed().toUpper();
    if (line.size() <= 1 || line.startsWith(QLatin1Char('*')))
        return;
    const QString original = written.trimmed();
    // The loop goes on after a match, so a later line overrides an earlier one and a line with two
    // keys is offered to both options. The brackets belong to the key, which keeps [DELETE] from
    // matching a [DELETEALLMAILS] line.
    for (const Option& option : kOptions) {
        const QString key = QString::fromLatin1(option.key);
        if (!line.contains(key))
            continue;
        // The value follows the key and one separator, counted from the start of the line.
        const qsizetype cut = key.size() + 1;
        const QString& source = option.keepCase ? original : line;
        // For "[SMTP] TRUE" the key has 6 characters, the cut is 7 and the value is "TRUE". A bare
        // "[SMTP]" is shorter than the cut, even if written with a trailing blank, since that was
        // trimmed; it is logged and the option keeps its value.
        if (source.size() < cut) {
            logNotTaken(option, QString::fromLatin1(kInvalidArgumentText), source.mid(key.size()));
            continue;
        }
        if (const auto failure = option.store(g_mailClient, source.mid(cut)))
            logNotTaken(option, *failure, source.mid(cut));
    }
}

// The file's text: UTF-8, or the old 8-bit text of a file written on Windows.
QString decode(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    // One invalid sequence sends the whole file to the second reading, not just its line. That one
    // can't fail, as Latin-1 has a character for every byte: a byte E4 before a plain letter is
    // invalid UTF-8 but reads as "ä".
    if (!utf8.hasError())
        return text;
    return QString::fromLatin1(bytes);
}

}  // namespace

MailClientSettingsValues& mailClientSettings() { return g_mailClient; }

void resetMailClientSettings() { g_mailClient = MailClientSettingsValues{}; }

void LoadMailClientSettings()
{
    MailClientSettingsValues& s = g_mailClient;
    // Set before the file is touched, so it says that a load has run, not that a file was found or
    // read.
    s.loaded = true;
    // These defaults must come before the file is read, as readLine overwrites them and a refused
    // value falls back on them.
    s.gintFirstMail = 1;
    s.gblnHideSpooler = false;
    s.gblnCheckSpooler = true;
    s.gblnRunDelivery = true;
    s.gblnSingleProfile = false;
    s.gblnVerbose = true;
    s.gblnUniqueGuid = true;
    s.gblnLogFiles = true;
    s.gstrInternetMail.clear();
    s.gblnSmtp = true;
    s.gblnDelete = true;

    const QString userPath = localConfig().gstrUserPath;
    if (!userPath.trimmed().isEmpty()) {
        const QString path = fnFindFileNoCase(userPath, kFileName);
        QString message;
        if (fnFileExists(path, message)) {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                subLogStatus(QStringLiteral("LoadMailClientSettings:") + file.errorString(), StatusWindow::None, true);
            } else {
                const QByteArray bytes = file.readAll();
                // readAll() returns what it got even after an error, so the error is tested here;
                // a partly read file is dropped whole and none of its lines is applied.
                if (file.error() != QFileDevice::NoError) {
                    subLogStatus(QStringLiteral("LoadMailClientSettings:") + file.errorString(), StatusWindow::None,
                                 true);
                } else {
                    const QStringList lines = decode(bytes).split(QLatin1Char('\n'));
                    for (const QString& line : lines)
                        readLine(line);
                }
            }
        } else if (!message.isEmpty()) {
            // Reached only when there is a message; without one the file counts as simply absent
            // and nothing is logged.
            subLogStatus(QStringLiteral("LoadMailClientSettings:") + message, StatusWindow::None, true);
        }
    }

    // Filled in after the file, so a missing option and one stored as empty or 0 end the same:
    // "[SENDEREMAIL] ABC" is stored as 0 and becomes kSenderEmailTag here.
    if (s.gstrClientName.isEmpty())
        s.gstrClientName = QStringLiteral("SUBMISSION");
    if (s.gdblAttachLongName == 0)
        s.gdblAttachLongName = kAttachLongNameTag;
    if (s.gdblSenderEmail == 0)
        s.gdblSenderEmail = kSenderEmailTag;
}

}  // namespace tavro
