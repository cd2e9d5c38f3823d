#pragma once
// Writing a zip archive over libzip: the sample installation and the benchmark make packages
// like the ones senders post. Entries are stored under the names given; with a password each
// entry is AES-256 encrypted.

#include "platform/outcome.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace tavro::platform {

struct ZipEntry {
    QString name;
    QByteArray data;
};

// Writes the archive (replacing a file of that name). A failure, with libzip's reason, when it
// refused any step.
Outcome<void> writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& password = {});

}  // namespace tavro::platform
