#include "platform/settingsfile.h"

#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <fcntl.h>
#include <functional>
#include <mutex>
#include <sys/stat.h>

namespace tavro::platform {

namespace {
QString normalKey(const QString& keyPath)
{
    QString key = keyPath;
    key.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (key.contains(QStringLiteral("//")))
        key.replace(QStringLiteral("//"), QStringLiteral("/"));
    while (key.startsWith(QLatin1Char('/')))
        key.remove(0, 1);
    while (key.endsWith(QLatin1Char('/')))
        key.chop(1);
    return key;
}

// The key as the file spells it, part by part. The file stands in for the registry, whose key
// and value names are case-blind: each part is matched without regard to case, a spelling the file
// holds exactly taken first; a part the file does not hold keeps the spelling given. `groupsOnly`:
// every part names a group (childGroups); otherwise the last names a value, or a group where none
// does.
QString nearestSpelling(QSettings& settings, const QString& key, bool groupsOnly)
{
    const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList spelled;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i + 1 == parts.size();
        const QStringList names =
            last && !groupsOnly ? settings.childKeys() + settings.childGroups() : settings.childGroups();
        QString found = parts.at(i);
        if (!names.contains(found)) {
            for (const QString& name : names) {
                if (name.compare(found, Qt::CaseInsensitive) == 0) {
                    found = name;
                    break;
                }
            }
        }
        spelled << found;
        if (!last)
            settings.beginGroup(found);
    }
    for (qsizetype i = 1; i < parts.size(); ++i)
        settings.endGroup();
    return spelled.join(QLatin1Char('/'));
}

// Every whole spelling of the key the file holds (parts from `at` on, below the current group).
void collectSpellings(QSettings& settings, const QStringList& parts, qsizetype at, bool groupsOnly,
                      const QString& above, QStringList& found)
{
    const bool last = at + 1 == parts.size();
    const QStringList names =
        last && !groupsOnly ? settings.childKeys() + settings.childGroups() : settings.childGroups();
    for (const QString& name : names) {
        if (name.compare(parts.at(at), Qt::CaseInsensitive) != 0)
            continue;
        const QString spelled = above.isEmpty() ? name : above + QLatin1Char('/') + name;
        if (last) {
            if (!found.contains(spelled))
                found << spelled;
            continue;
        }
        settings.beginGroup(name);
        collectSpellings(settings, parts, at + 1, groupsOnly, spelled, found);
        settings.endGroup();
    }
}

QStringList spellingsOf(QSettings& settings, const QString& key, bool groupsOnly)
{
    const QStringList parts = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QStringList found;
    if (!parts.isEmpty())
        collectSpellings(settings, parts, 0, groupsOnly, QString(), found);
    return found;
}

[[nodiscard]] bool emptyValue(const QVariant& value) { return value.toString().trimmed().isEmpty(); }

// Of a key the file holds in several spellings (HeloName= beside HELONAME=relay.example), the one
// taken: a value that is not empty over an empty one, then the spelling given, then the file's
// first. Never silently: one line a run names every spelling and the one whose value is used.
QString chosenSpelling(QSettings& settings, const QString& key, const QStringList& spellings)
{
    QString chosen = spellings.contains(key) ? key : spellings.first();
    if (emptyValue(settings.value(chosen))) {
        for (const QString& spelling : spellings) {
            if (!emptyValue(settings.value(spelling))) {
                chosen = spelling;
                break;
            }
        }
    }
    QStringList named;
    for (const QString& spelling : spellings)
        named << typedWord(spelling) + (emptyValue(settings.value(spelling)) ? QStringLiteral(" (empty)") : QString());
    const QString line = QStringLiteral("The settings file %1 holds one key in %2 spellings, %3: the value of %4 is "
                                        "used; keep one of them")
                             .arg(typedWord(SettingsFile::filePath()))
                             .arg(spellings.size())
                             .arg(named.join(QStringLiteral(", ")), typedWord(chosen));
    static QSet<QString> told;  // a key read many times a run is named once
    static std::mutex guard;
    const std::lock_guard<std::mutex> hold(guard);
    if (!told.contains(line)) {
        told.insert(line);
        writeStatus(line, false, true);
    }
    return chosen;
}

// The key as the file spells it: its one spelling, the one chosen of several (chosenSpelling), or
// the nearest (nearestSpelling) where the file holds none.
QString spelledKey(QSettings& settings, const QString& key, bool groupsOnly)
{
    const QStringList spellings = spellingsOf(settings, key, groupsOnly);
    if (spellings.isEmpty())
        return nearestSpelling(settings, key, groupsOnly);
    return spellings.size() == 1 ? spellings.first() : chosenSpelling(settings, key, spellings);
}

// How long a change waits for another writer of the file (the lock QSettings itself takes).
constexpr int kTurnMs = 10000;

// The file's modification time, nothing when it is not there.
std::optional<timespec> modifiedAt(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st.st_mtim;
}

qint64 msOf(const timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

// Each version of the file is given a later time than the one before, to the millisecond: the
// settings of a process tell a changed file from the one they read by its size and that time.
void laterThan(const QString& path, const std::optional<timespec>& before)
{
    const std::optional<timespec> now = modifiedAt(path);
    if (!before || !now || msOf(*now) > msOf(*before))
        return;
    const qint64 ms = msOf(*before) + 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// The file's bytes, empty when it is not there; nothing when something else stands at its name.
std::optional<QByteArray> currentBytes(const QString& path)
{
    QFile file(path);
    if (platform::durable::openRegular(file))
        return file.readAll();
    return modifiedAt(path) ? std::nullopt : std::optional<QByteArray>(QByteArray());
}

// Makes the change through QSettings on a private copy of the file and puts the copy in the
// file's place through the durable writer, mode 0600: QSettings would write it 0666 less the umask,
// and another account of a shared installation's group could then choose the programs the server
// runs (the workbook helper's path) or read the package password.
Outcome<void> rewrite(const std::function<void(QSettings&)>& change)
{
    const QString path = SettingsFile::filePath();
    ignoreOutcome(makePrivatePath(QFileInfo(path).absolutePath()));  // a folder that can't be made fails the lock
    QLockFile turn(path + QStringLiteral(".lock"));
    if (!turn.tryLock(kTurnMs))
        return Failure::of(Fault::TimedOut,
                           QStringLiteral("Another run kept the settings file %1 past the limit").arg(typedWord(path)));
    const std::optional<QByteArray> before = currentBytes(path);
    if (!before)
        return Failure::of(Fault::Refused,
                           QStringLiteral("%1 is not a regular file of this account").arg(typedWord(path)));
    for (const QString& leftover : durable::leftoversFor(path, QStringLiteral("edit")))
        ignoreOutcome(durable::remove(leftover));  // a copy an ended change left; clutter only
    const QString copy = durable::temporaryNameFor(path, QStringLiteral("edit"));
    if (Outcome<void> staged = durable::stageData(*before, copy, durable::FileAccess::OwnerOnly); !staged)
        return staged;
    bool changed = false;
    {
        QSettings settings(copy, QSettings::IniFormat);
        change(settings);
        settings.sync();
        changed = settings.status() == QSettings::NoError;
    }
    const std::optional<QByteArray> after = changed ? currentBytes(copy) : std::nullopt;
    ignoreOutcome(durable::remove(copy));  // a copy left is cleared by the next change
    if (!after)
        return Failure::of(Fault::File, QStringLiteral("The change to %1 could not be made").arg(typedWord(path)));
    const std::optional<timespec> was = modifiedAt(path);
    if (Outcome<void> written = durable::writeReplace(path, *after, durable::FileAccess::OwnerOnly); !written)
        return written;
    laterThan(path, was);
    return {};
}

// --- values as typed -----------------------------------------------------------------------------

// A key's name as the file's reader takes it: %XX and %UXXXX stand for characters, '\' for '/'.
QString unescapedIniKey(QStringView text)
{
    QString key;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            key += QLatin1Char('/');
            continue;
        }
        if (c == QLatin1Char('%')) {
            const bool wide = i + 1 < text.size() && text.at(i + 1) == QLatin1Char('U');
            const qsizetype digits = wide ? 4 : 2;
            bool ok = false;
            const ushort code = text.mid(i + (wide ? 2 : 1), digits).toUShort(&ok, 16);
            if (ok && i + (wide ? 2 : 1) + digits <= text.size()) {
                key += QChar(code);
                i += (wide ? 1 : 0) + digits;
                continue;
            }
        }
        key += c;
    }
    return key;
}

// The text after '=' of each key's line, blanks at its ends aside, by the key's whole name (its
// section's name before it); of a key on two lines the last, as the file's reader takes it.
QHash<QString, QString> typedValues(const QByteArray& bytes)
{
    QHash<QString, QString> values;
    QString section;
    for (const QString& raw : QString::fromUtf8(bytes).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            const QString name = line.mid(1, (close > 0 ? close : line.size()) - 1).trimmed();
            section = name.compare(QLatin1String("general"), Qt::CaseInsensitive) == 0 ? QString()
                      : name == QLatin1String("%General")                              ? name.mid(1)
                                                                                       : unescapedIniKey(name);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = unescapedIniKey(QStringView(line).left(equals).trimmed());
        values.insert(section.isEmpty() ? key : section + QLatin1Char('/') + key, line.mid(equals + 1).trimmed());
    }
    return values;
}

// A text as the file's writer (QSettings) writes it: '@' doubled at its start, '"' and '\'
// escaped, control characters written as escapes, the whole in quotes when it holds ',', ';' or
// '=' or begins or ends with a blank.
QString iniWrittenForm(const QString& text)
{
    const QString from = text.startsWith(QLatin1Char('@')) ? QLatin1Char('@') + text : text;
    QString out;
    bool quoted = false;
    bool escapeNextDigit = false;  // after a numeric escape a hex digit is escaped too
    for (const QChar c : from) {
        const char16_t u = c.unicode();
        quoted = quoted || u == u';' || u == u',' || u == u'=';
        if (escapeNextDigit && ((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F'))) {
            out += QStringLiteral("\\x") + QString::number(u, 16);
            continue;
        }
        escapeNextDigit = false;
        static const QString named = QStringLiteral("\a\b\f\n\r\t\v");
        static const QString letters = QStringLiteral("abfnrtv");
        if (u == 0) {
            out += QStringLiteral("\\0");
            escapeNextDigit = true;
        } else if (const qsizetype at = named.indexOf(c); at >= 0) {
            out += QLatin1Char('\\') + letters.at(at);
        } else if (u == u'"' || u == u'\\') {
            out += QLatin1Char('\\') + c;
        } else if (u <= 0x1F) {
            out += QStringLiteral("\\x") + QString::number(u, 16);
            escapeNextDigit = true;
        } else {
            out += c;
        }
    }
    if (quoted || out.startsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char(' ')))
        return QLatin1Char('"') + out + QLatin1Char('"');
    return out;
}

// Whether the text is one quoted whole: it begins and ends with '"' and holds no other quote that
// is not escaped.
[[nodiscard]] bool wholeInQuotes(const QString& text)
{
    if (text.size() < 2 || !text.startsWith(QLatin1Char('"')))
        return false;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\\'))
            ++i;
        else if (text.at(i) == QLatin1Char('"'))
            return i == text.size() - 1;
    }
    return false;
}

// The value of a key typed as `typed`, of which the file's reader made `read`: its reading where
// the text is one quoted whole or is written as the writer writes that reading (the server's own
// values, typed values), else the text as typed; the reader's lists and comments are no part of
// this file's values.
QVariant asTyped(const QString& typed, const QVariant& read)
{
    switch (read.typeId()) {
    case QMetaType::QString:
        return wholeInQuotes(typed) || iniWrittenForm(read.toString()) == typed ? read : QVariant(typed);
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return typed;
    default:
        return read;  // a value the server stored in the writer's own form (@Variant, @ByteArray)
    }
}

// A line about a value read otherwise than typed, once a run however often the key is read.
void tellOnceOfValue(const QString& line)
{
    static QSet<QString> told;
    static std::mutex guard;
    const std::lock_guard<std::mutex> hold(guard);
    if (told.contains(line))
        return;
    told.insert(line);
    writeStatus(line, false, true);
}

}  // namespace

QString SettingsFile::filePath() { return joinPath(userConfigFolder(), QStringLiteral("tavro-settings.ini")); }

QVariant SettingsFile::value(const QString& keyPath, const QVariant& defaultValue)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    const QString spelled = spelledKey(settings, normalKey(keyPath), false);
    const QVariant read = settings.value(spelled, defaultValue);
    if (!settings.contains(spelled))
        return read;
    const std::optional<QByteArray> bytes = currentBytes(filePath());
    const QHash<QString, QString> typed = bytes ? typedValues(*bytes) : QHash<QString, QString>();
    const auto line = typed.constFind(spelled);
    return line == typed.cend() ? read : asTyped(*line, read);
}

Outcome<void> SettingsFile::setValue(const QString& keyPath, const QVariant& value)
{
    // A change keeps the spelling the file holds: no second key differing only in case. Of a key
    // in several spellings the one read is changed and the others go, so the value set is the one read.
    return rewrite([&](QSettings& settings) {
        const QString key = normalKey(keyPath);
        const QString spelled = spelledKey(settings, key, false);
        for (const QString& other : spellingsOf(settings, key, false))
            if (other != spelled)
                settings.remove(other);
        settings.setValue(spelled, value);
    });
}

Outcome<void> SettingsFile::remove(const QString& keyPath)
{
    return rewrite([&](QSettings& settings) {
        const QString key = normalKey(keyPath);
        const QStringList spellings = spellingsOf(settings, key, false);
        for (const QString& spelled : spellings.isEmpty() ? QStringList{key} : spellings)
            settings.remove(spelled);
    });
}

QStringList SettingsFile::childGroups(const QString& keyPath)
{
    QSettings settings(filePath(), QSettings::IniFormat);
    const QString group = normalKey(keyPath);
    if (group.isEmpty())
        return settings.childGroups();
    // The groups under every spelling of the key, each name once.
    QStringList groups;
    for (const QString& spelled : spellingsOf(settings, group, true)) {
        settings.beginGroup(spelled);
        for (const QString& name : settings.childGroups())
            if (!groups.contains(name, Qt::CaseInsensitive))
                groups << name;
        settings.endGroup();
    }
    return groups;
}

int SettingsFile::limitSeconds(const QString& name, int defaultSeconds)
{
    return int(boundedNumber(QStringLiteral("Limits/") + name, defaultSeconds, 1, kMaxLimitSeconds));
}

qint64 SettingsFile::positiveNumber(const QString& keyPath, qint64 defaultValue, qint64 most)
{
    return boundedNumber(keyPath, defaultValue, 1, most);
}

qint64 SettingsFile::boundedNumber(const QString& keyPath, qint64 defaultValue, qint64 least, qint64 most)
{
    const QString text = value(keyPath).toString().trimmed();
    if (text.isEmpty())
        return defaultValue;
    const QString named =
        QStringLiteral("The setting %1 of %2 holds %3").arg(typedWord(keyPath), typedWord(filePath()), typedWord(text));
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch()) {
        tellOnceOfValue(named + QStringLiteral(", which is no whole number: %1 is used").arg(defaultValue));
        return defaultValue;
    }
    bool fits = false;
    const qint64 number = text.toLongLong(&fits);  // fails only past the range of 64 bits
    if (fits ? number < least : text.startsWith(QLatin1Char('-'))) {
        tellOnceOfValue(named + QStringLiteral(", less than %1: %2 is used").arg(least).arg(defaultValue));
        return defaultValue;
    }
    if (!fits || number > most) {
        tellOnceOfValue(named + QStringLiteral(", more than %1: %1 is used").arg(most));
        return most;
    }
    return number;
}

Outcome<bool> SettingsFile::flag(const QString& keyPath, bool defaultValue)
{
    const QString text = value(keyPath).toString().trimmed();
    const QString word = text.toLower();
    if (word.isEmpty())
        return defaultValue;
    for (const char* yes : {"true", "yes", "on", "1"})
        if (word == QLatin1String(yes))
            return true;
    for (const char* no : {"false", "no", "off", "0"})
        if (word == QLatin1String(no))
            return false;
    return Failure::of(Fault::Refused,
                       QStringLiteral("The setting %1 of %2 holds %3, which is no yes/no word (true or false, yes or "
                                      "no, on or off, 1 or 0)")
                           .arg(typedWord(keyPath), typedWord(filePath()), typedWord(text)));
}

Outcome<QString> SettingsFile::folder(const QString& keyPath)
{
    const QString text = value(keyPath).toString().trimmed();
    if (text.isEmpty())
        return QString();
    const QString home = qEnvironmentVariable("HOME");
    const bool inHome = text == QLatin1String("~") || text.startsWith(QLatin1String("~/"));
    const QString path = inHome ? QDir::cleanPath(home + text.mid(1)) : text;
    if (inHome ? !QDir::isAbsolutePath(home) : !QDir::isAbsolutePath(path))
        return Failure::of(Fault::Refused,
                           QStringLiteral("The setting %1 of %2 holds %3, which is no full folder path (one that "
                                          "begins with / or with ~/ for the account's home%4)")
                               .arg(typedWord(keyPath), typedWord(filePath()), typedWord(text),
                                    inHome ? QStringLiteral(", and the run has no HOME") : QString()));
    return path;
}

}  // namespace tavro::platform
