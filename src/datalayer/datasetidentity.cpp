#include "datalayer/datasetidentity.h"

#include "datalayer/localconfig.h"
#include "platform/durablefile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

namespace tavro {

namespace {

const QString kIdentityFile = QStringLiteral("TavroDataSet.id");

// The id in the file; nothing when there is no file. The database folder is shared by the
// installation's accounts (whichever ran first made the file): the id is read as a regular file
// of any of them, never through a link or from a FIFO.
Outcome<std::optional<QString>> readIdentity(const QString& path)
{
    QFile file(path);
    if (const Outcome<void> opened = platform::durable::openRegular(file); !opened) {
        if (opened.kind() == Fault::NotFound)
            return std::optional<QString>();
        return Failure::of(Fault::File,
                           QStringLiteral("The data set id %1 can't be read: %2").arg(path, opened.error()));
    }
    const QString id = QString::fromLatin1(file.read(64)).trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    if (!hex.match(id).hasMatch())
        return Failure::of(Fault::File, QStringLiteral("The data set id %1 holds no id").arg(path));
    return std::optional<QString>(id);
}

}  // namespace

Outcome<QString> dataSetIdentity()
{
    const QString folder = localConfig().gstrDataPath.trimmed();
    if (folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(kIdentityFile);
    Outcome<std::optional<QString>> read = readIdentity(path);
    if (!read)
        return read.failure();
    if (read->has_value())
        return **read;
    const QString made = QUuid::createUuid().toString(QUuid::Id128);
    if (auto written = platform::durable::writeNew(path, made.toLatin1() + '\n'); !written) {
        if (written.kind() != Fault::Refused)
            return written.failure().within(QStringLiteral("dataSetIdentity"));
        read = readIdentity(path);  // another process made it first
        if (!read)
            return read.failure();
        if (!read->has_value())
            return Failure::of(Fault::File, QStringLiteral("The data set id %1 can't be made").arg(path));
        return **read;
    }
    return made;
}

}  // namespace tavro
