/*
 * Builds a zip archive from buffers in memory. Each entry is registered with libzip as a source
 * and, given a password, marked for encryption; the data is read and the archive written only in
 * zip_close. Any refused step discards the archive and returns libzip's reason.
 */
#include "platform/zipwriter.h"

#include "platform/logger.h"

#include <QFile>

#include <zip.h>

namespace tavro::platform {

namespace {

Failure refused(const QString& path, zip_error_t* cause)
{
    return Failure::of(Fault::File, QStringLiteral("The archive %1 was not written: %2")
                                        .arg(typedWord(path), QString::fromUtf8(zip_error_strerror(cause))));
}

}  // namespace

Outcome<void> writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& password)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        zip_error_t error;
        zip_error_init_with_code(&error, err);
        const Failure failure = refused(path, &error);
        zip_error_fini(&error);
        return failure;
    }
    // The archive's own error says what went wrong; it is read before the archive goes.
    const auto discard = [&](zip_error_t* cause) {
        const Failure failure = refused(path, cause);
        zip_discard(z);
        return failure;
    };
    for (const ZipEntry& e : entries) {
        zip_source_t* s = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!s)
            return discard(zip_get_error(z));
        const QByteArray name = e.name.toUtf8();
        // With the overwrite flag a repeated name replaces the earlier entry: two entries named
        // "a.txt" leave one, holding the second one's data.
        const zip_int64_t index = zip_file_add(z, name.constData(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            // The archive owns the source only once the add succeeds, so a refused one is freed
            // here.
            zip_source_free(s);
            return discard(zip_get_error(z));
        }
        if (!password.isEmpty()
            && zip_file_set_encryption(z, zip_uint64_t(index), ZIP_EM_AES_256, password.constData()) != 0)
            return discard(zip_get_error(z));
    }
    // The entries point into the caller's buffers, which live until zip_close has read them.
    if (zip_close(z) != 0)
        return discard(zip_get_error(z));
    return {};
}

}  // namespace tavro::platform
