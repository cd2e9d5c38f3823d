#include "platform/zipwriter.h"

#include <QFile>

#include <zip.h>

namespace tavro::platform {

[[nodiscard]] bool writeZip(const QString& path, const QList<ZipEntry>& entries, const QByteArray& password)
{
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const ZipEntry& e : entries) {
        zip_source_t* s = zip_source_buffer(z, e.data.constData(), zip_uint64_t(e.data.size()), 0);
        if (!s) {
            zip_discard(z);
            return false;
        }
        const QByteArray name = e.name.toUtf8();
        const zip_int64_t index = zip_file_add(z, name.constData(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(s);
            zip_discard(z);
            return false;
        }
        if (!password.isEmpty()
            && zip_file_set_encryption(z, zip_uint64_t(index), ZIP_EM_AES_256, password.constData()) != 0) {
            zip_discard(z);
            return false;
        }
    }
    // The entries point into the caller's buffers, which live until zip_close has read them.
    return zip_close(z) == 0;
}

}  // namespace tavro::platform
