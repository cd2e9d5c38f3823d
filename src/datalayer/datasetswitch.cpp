/*
 * Keeps one JSON record, in a marks folder keyed by the configuration file's path, of a start that
 * moved from the configured data set to the local one. It is noted when the switch is done, counts
 * as in force only while the folders in use are the ones switched to, and is removed when they
 * differ or a data set is chosen. Reading and forgetting first look without making the folder and
 * only then ask for the checked path, so where nothing was recorded nothing is created.
 */
#include "datalayer/datasetswitch.h"

#include "datalayer/configfiles.h"
#include "datalayer/texthelpers.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tavro {

namespace {

const QString kMarksKind = QStringLiteral("DataSetSwitch");
const QString kRecordName = QStringLiteral("switch.json");

// The record's path for the configuration file in use (its folder made and checked as ours).
Outcome<QString> recordPath()
{
    const Outcome<QString> folder = platform::privateMarksFolder(kMarksKind, fnConfigFilePath());
    if (!folder)
        return folder.failure();
    return platform::joinPath(*folder, kRecordName);
}

// Whether anything stands at the record's name (looked at without making its folder); a look that
// failed is a failure, never "no record".
Outcome<bool> recordThere()
{
    // privateMarksPath only names the folder that recordPath would make; both must be given the
    // same kind and configuration path, or the look and the write would miss each other.
    const QString path = platform::joinPath(platform::privateMarksPath(kMarksKind, fnConfigFilePath()), kRecordName);
    struct stat st {};
    // lstat doesn't follow links, so a link whose target is gone still counts as something there
    // and goes on to the checked read or removal.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0)
        return true;
    // Saved at once, as later calls may change errno. ENOTDIR means that a part of the path isn't
    // a folder, so no record can be under it; a refused permission, by contrast, is a failure.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
        return false;
    return Failure::of(Fault::File, QStringLiteral("The data set switch record %1 can't be looked at: %2")
                                        .arg(platform::typedWord(path), QString::fromLocal8Bit(std::strerror(err))));
}

// Folders compare as the configuration reader trims them.
[[nodiscard]] bool sameFolder(const QString& a, const QString& b) { return fnTrimNoNull(a) == fnTrimNoNull(b); }

}  // namespace

Outcome<void> fnNoteDataSetSwitch(const DataSetSwitch& done)
{
    const Outcome<QString> path = recordPath();
    if (!path)
        return path.failure();
    const QJsonObject record{
        {QStringLiteral("fromName"), done.fromName}, {QStringLiteral("fromCentral"), done.fromCentral},
        {QStringLiteral("fromData"), done.fromData}, {QStringLiteral("toCentral"), done.toCentral},
        {QStringLiteral("toData"), done.toData},     {QStringLiteral("at"), done.at}};
    // A later switch replaces the record, so one configuration file has at most one.
    return platform::durable::writeReplace(*path, QJsonDocument(record).toJson(QJsonDocument::Compact),
                                           platform::durable::FileAccess::OwnerOnly);
}

Outcome<std::optional<DataSetSwitch>> fnDataSetSwitchInForce(const QString& central, const QString& data)
{
    // Nothing recorded for this configuration: nothing to look at or make.
    if (const Outcome<bool> recorded = recordThere(); !recorded)
        return recorded.failure();
    else if (!*recorded)
        return std::optional<DataSetSwitch>();
    const Outcome<QString> path = recordPath();
    if (!path)
        return path.failure();
    const Outcome<QByteArray> text = platform::durable::readRegular(*path, platform::durable::Owner::ThisAccount);
    if (!text) {
        // The record can go between the look and this read, for instance when another run forgets
        // it; that is again no switch, not an error.
        if (text.kind() == Fault::NotFound)
            return std::optional<DataSetSwitch>();
        return text.failure();
    }
    // Text that isn't a JSON object gives empty fields. These don't match the folders in use, so
    // such a record is removed below like an outdated one.
    const QJsonObject record = QJsonDocument::fromJson(*text).object();
    DataSetSwitch done;
    done.fromName = record.value(QStringLiteral("fromName")).toString();
    done.fromCentral = record.value(QStringLiteral("fromCentral")).toString();
    done.fromData = record.value(QStringLiteral("fromData")).toString();
    done.toCentral = record.value(QStringLiteral("toCentral")).toString();
    done.toData = record.value(QStringLiteral("toData")).toString();
    done.at = record.value(QStringLiteral("at")).toString();
    // Both folders must match: the same central folder with another data folder is another data
    // set.
    if (sameFolder(done.toCentral, central) && sameFolder(done.toData, data))
        return std::optional<DataSetSwitch>(done);
    // The configuration has moved on since the switch. If the record can't be removed the caller
    // gets the failure, not "no switch".
    if (const Outcome<void> forgotten = platform::durable::remove(*path); !forgotten)
        return forgotten.failure();
    return std::optional<DataSetSwitch>();
}

Outcome<void> fnForgetDataSetSwitch()
{
    // Nothing recorded is a success, so fnChangeDataSet can call this after every switch without
    // asking first.
    if (const Outcome<bool> recorded = recordThere(); !recorded)
        return recorded.failure();
    else if (!*recorded)
        return {};
    const Outcome<QString> checked = recordPath();  // only a folder of ours is written in
    if (!checked)
        return checked.failure();
    return platform::durable::remove(*checked);
}

QString fnDataSetSwitchLine(const DataSetSwitch& done)
{
    const QString from = done.fromName.isEmpty() ? QStringLiteral("the configured data set")
                                                 : QStringLiteral("data set ") + platform::typedWord(done.fromName);
    // One arg() call fills all six places in a single pass, so a folder name that itself holds
    // "%1" is left as it is.
    QString line = QStringLiteral("This run works on the local data set (central folder %1, data folder %2): the start "
                                  "of %3 switched to it from %4 (central folder %5, data folder %6), whose database "
                                  "could not be opened")
                       .arg(platform::typedWord(done.toCentral), platform::typedWord(done.toData), done.at, from,
                            platform::typedWord(done.fromCentral), platform::typedWord(done.fromData));
    // Without a name there is nothing to put after DATASET=, so the hint is left out. For "Depot"
    // it names [DATASET=Depot].
    if (!done.fromName.isEmpty())
        line += QStringLiteral("; once it is there again, a run with %1 switches back")
                    .arg(platform::typedWord(QStringLiteral("[DATASET=") + done.fromName + QLatin1Char(']')));
    return line;
}

}  // namespace tavro
