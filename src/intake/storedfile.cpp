#include "intake/storedfile.h"

#include "platform/durablefile.h"

#include <QFile>
#include <QFileInfo>

namespace tavro {
namespace {

constexpr qint64 kChunk = 1 << 20;

}  // namespace

bool fnStageCopy(const QString& source, const QString& target, const QString& tag, StagedFile& staged, QString& failure)
{
    staged.target = target;
    staged.temporary = platform::durable::temporaryNameFor(target, tag);
    if (auto copied = platform::durable::stage(source, staged.temporary); !copied) {
        failure = copied.error();
        staged.temporary.clear();
        return false;
    }
    return true;
}

bool fnPlaceStaged(StagedFile& staged, QString& failure)
{
    if (staged.temporary.isEmpty()) {
        failure = QStringLiteral("Nothing was staged for ") + staged.target;
        return false;
    }
    const Outcome<void> placed = platform::durable::replace(staged.temporary, staged.target);
    staged.temporary.clear();  // named, or removed by the failed rename
    if (!placed) {
        failure = QStringLiteral("The file could not be put in place as ") + staged.target;
        return false;
    }
    return true;
}

void fnDropStaged(StagedFile& staged)
{
    if (!staged.temporary.isEmpty())
        ignoreOutcome(platform::durable::remove(staged.temporary));  // a leftover is replaced by the next stage
    staged.temporary.clear();
}

bool fnReplaceFileWhole(const QString& source, const QString& target, QString& failure)
{
    StagedFile staged;
    return fnStageCopy(source, target, QStringLiteral("new"), staged, failure) && fnPlaceStaged(staged, failure);
}

bool fnSameFileContents(const QString& first, const QString& second)
{
    QFile a(first);
    QFile b(second);
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        const QByteArray left = a.read(kChunk);
        const QByteArray right = b.read(kChunk);
        if (left.isEmpty() || left != right)
            return false;
    }
    return true;
}

}  // namespace tavro
