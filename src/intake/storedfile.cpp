#include "intake/storedfile.h"

#include "platform/faultpoints.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace tavro {
namespace {

constexpr qint64 kChunk = 1 << 20;

bool copyDurably(const QString& source, const QString& target, QString& failure)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        failure = in.errorString();
        return false;
    }
    platform::faultPoint(platform::FaultKind::FileWrite);
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        failure = out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(kChunk);
        if (chunk.isEmpty() && in.error() != QFile::NoError) {
            failure = in.errorString();
            out.remove();
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            failure = out.errorString();
            out.remove();
            return false;
        }
    }
    if (!out.flush() || ::fsync(out.handle()) != 0) {
        failure = QStringLiteral("The copy could not be written to disk");
        out.remove();
        return false;
    }
    out.close();
    return true;
}

}  // namespace

bool fnStageCopy(const QString& source, const QString& target, const QString& tag, StagedFile& staged, QString& failure)
{
    const QFileInfo info(target);
    staged.target = target;
    staged.temporary =
        info.path() + QStringLiteral("/.") + info.fileName() + QLatin1Char('.') + tag + QStringLiteral(".part");
    if (copyDurably(source, staged.temporary, failure))
        return true;
    QFile::remove(staged.temporary);
    staged.temporary.clear();
    return false;
}

bool fnPlaceStaged(StagedFile& staged, QString& failure)
{
    if (staged.temporary.isEmpty()) {
        failure = QStringLiteral("Nothing was staged for ") + staged.target;
        return false;
    }
    platform::faultPoint(platform::FaultKind::FileRename);
    if (std::rename(QFile::encodeName(staged.temporary).constData(), QFile::encodeName(staged.target).constData())
        != 0) {
        failure = QStringLiteral("The file could not be put in place as ") + staged.target;
        fnDropStaged(staged);
        return false;
    }
    staged.temporary.clear();
    return true;
}

void fnDropStaged(StagedFile& staged)
{
    if (!staged.temporary.isEmpty())
        QFile::remove(staged.temporary);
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
