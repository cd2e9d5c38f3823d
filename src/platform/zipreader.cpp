/*
 * Unpacks a zip archive into an emptied flat folder, judging the whole listing before the first
 * byte is written. unzipInto opens the archive, has judgeEntries build a list of names and
 * declared sizes, and then hands those entries one by one to writeEntry. The byte limit applies
 * twice: to the sizes the archive declares, and again to the bytes that really come out. ZipLimits
 * bounds one archive, while UnpackBudget narrows that bound by what has been spent before.
 */
#include "platform/zipreader.h"

#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/settingsfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace tavro::platform {

namespace {

// The text is copied into a QString before zip_error_fini, because zip_error_strerror returns
// memory that belongs to the error object.
QString zipErrorText(int code)
{
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&e));
    zip_error_fini(&e);
    return text;
}

// Discarding closes the archive without writing changes and releases the source it was opened
// from, together with the stream under it.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// An entry that is a link, a folder or any other special file, by its stored attributes.
[[nodiscard]] bool isSpecialEntry(zip_t* z, zip_uint64_t index)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    // Attributes that can't be read count as special, so judgeEntry refuses the entry instead of
    // guessing its type.
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) != 0)
        return true;
    if (opsys == ZIP_OPSYS_UNIX) {
        // Unix archives keep the file mode in the upper 16 bits. Attributes 0xA1FF0000 give mode
        // 0xA1FF and type 0xA000, a symbolic link, so the entry is special; mode 0x81A4 gives
        // 0x8000, a regular file. Type 0 means that no type was stored, and the folder bit below
        // decides.
        const zip_uint32_t type = (attributes >> 16) & S_IFMT;
        if (type != 0 && type != S_IFREG)
            return true;
    }
    return (attributes & 0x10) != 0;  // the DOS folder attribute
}

}  // namespace

ZipLimits ZipLimits::fromSettings()
{
    const ZipLimits defaults;
    ZipLimits limits;
    limits.maxEntries = SettingsFile::positiveNumber(QStringLiteral("Software/Tavro/Unzip/MaxEntries"),
                                                     defaults.maxEntries, kMostEntries);
    limits.maxUnpackedBytes = SettingsFile::positiveNumber(QStringLiteral("Software/Tavro/Unzip/MaxUnpackedBytes"),
                                                           defaults.maxUnpackedBytes, kMostBytes);
    return limits;
}

UnpackBudget UnpackBudget::forMail()
{
    // The fallback is the configured cap, not the built-in default: with MaxUnpackedBytes set to 1
    // GiB and no mail total set, the budget is 1 GiB.
    const ZipLimits cap = ZipLimits::fromSettings();
    return UnpackBudget(SettingsFile::positiveNumber(QStringLiteral("Software/Tavro/Unzip/MaxMailUnpackedBytes"),
                                                     cap.maxUnpackedBytes, ZipLimits::kMostBytes));
}

ZipLimits UnpackBudget::limitsFor(const ZipLimits& cap) const
{
    ZipLimits limits = cap;
    // With a cap of 4 GiB, a total of 4 GiB and 3 GiB spent, the next archive gets 1 GiB. Once
    // nothing is left the limit is 0, which only an archive declaring no bytes passes. The entry
    // count stays that of the cap.
    limits.maxUnpackedBytes = qMin(cap.maxUnpackedBytes, left());
    return limits;
}

Failure UnpackBudget::exhausted(const QString& archive) const
{
    return Failure::of(Fault::OverLimit,
                       QStringLiteral("the mail's archives unpack to more than the %1 bytes allowed for one mail: %2 "
                                      "is not unpacked")
                           .arg(m_total)
                           .arg(archive));
}

[[nodiscard]] bool isPlainEntryName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.size() > 255)
        return false;
    // The backslash and colon are refused on every platform, as are control characters, so "a\b"
    // and "c:x" fail even where the file system would take them. The length limit above counts
    // UTF-16 units.
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    }
    return true;
}

namespace {

using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;

// The size is the declared one, which writeEntry uses as the ceiling for the bytes it accepts.
struct ListedEntry {
    QString name;
    qint64 size;
};

// Opens the archive, checking its consistency; a failure says whether it is missing or damaged.
// The archive may lie in a shared folder (the inbound folder): it is opened as a regular file,
// never through a link or waiting on a FIFO, and read from that descriptor alone.
Outcome<ZipHandle> openArchive(const QString& archive)
{
    QFile file(archive);
    if (auto opened = durable::openRegular(file); !opened)
        return Failure::of(Fault::NotFound, opened.error());
    // The stream gets a descriptor of its own, so it stays usable after the QFile goes out of
    // scope at the return.
    const int fd = ::dup(file.handle());
    FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "rb");
    if (!stream) {
        // A failed fdopen leaves the duplicate open, so it is closed here by hand.
        if (fd >= 0)
            ::close(fd);
        return Failure::of(Fault::NotFound, QStringLiteral("%1 can't be read").arg(archive));
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);  // owns the stream from here
    if (!source)
        ::fclose(stream);
    ZipHandle zip(source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr);
    // The code is taken out before zip_error_fini, since the failure text below is built from it.
    const int openError = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (zip)
        return zip;
    // Only a successful open hands the source to the archive. After a failed one it is still held
    // here, and freeing it closes the stream too.
    if (source)
        zip_source_free(source);
    const bool unreadable = openError == ZIP_ER_NOENT || openError == ZIP_ER_OPEN || openError == ZIP_ER_READ;
    return Failure::of(unreadable ? Fault::NotFound : Fault::Damaged,
                       QStringLiteral("%1: %2").arg(QFileInfo(archive).fileName(), zipErrorText(openError)));
}

// One entry judged: readable, a plain name not met before, a plain file, within the byte limit.
Outcome<void> judgeEntry(zip_t* zip, zip_int64_t i, QSet<QString>& seen, qint64& declared, const ZipLimits& limits,
                         QList<ListedEntry>& entries)
{
    zip_stat_t st;
    zip_stat_init(&st);
    // The fields of st mean something only where their valid flag is set, and both name and size
    // are relied on from here on.
    if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
        return Failure::of(Fault::Damaged, QStringLiteral("entry %1 cannot be read").arg(i));
    const QString name = QString::fromUtf8(st.name);
    if (!isPlainEntryName(name))
        return Failure::of(Fault::Refused, QStringLiteral("entry name \"%1\" is not a plain file name").arg(name));
    // Names with a dot in front are the program's own beside a package (its marks, work files).
    if (name.startsWith(QLatin1Char('.')))
        return Failure::of(Fault::Refused, QStringLiteral("entry name \"%1\" starts with a dot").arg(name));
    if (isSpecialEntry(zip, zip_uint64_t(i)))
        return Failure::of(Fault::Refused, QStringLiteral("entry \"%1\" is a link or folder").arg(name));
    // Names are compared case-folded, so "Plan.pdf" and "plan.PDF" count as the same name and
    // can't overwrite each other on a file system that ignores case.
    if (seen.contains(name.toCaseFolded()))
        return Failure::of(Fault::Refused, QStringLiteral("entry name \"%1\" appears twice").arg(name));
    seen.insert(name.toCaseFolded());
    declared += qint64(st.size);
    // The single size is compared unsigned first, because one beyond the qint64 range would turn
    // negative in the sum. The sum catches what single sizes miss: with a limit of 100, entries of
    // 60 and 50 each fit, but 110 does not.
    if (st.size > zip_uint64_t(limits.maxUnpackedBytes) || declared > limits.maxUnpackedBytes)
        return Failure::of(Fault::OverLimit,
                           QStringLiteral("more than the %1 bytes allowed unpacked").arg(limits.maxUnpackedBytes));
    // Each accepted entry is appended in index order, so position i in the list is index i in the
    // archive; unzipInto depends on that.
    entries.append({name, qint64(st.size)});
    return {};
}

// Every entry is judged before anything is written; the entries, or why none may be unpacked.
Outcome<void> judgeEntries(zip_t* zip, const ZipLimits& limits, QList<ListedEntry>& entries)
{
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    if (count < 0)
        return Failure::of(Fault::Damaged, QStringLiteral("the entries cannot be read"));
    if (count > limits.maxEntries)
        return Failure::of(Fault::OverLimit,
                           QStringLiteral("%1 entries, more than the %2 allowed").arg(count).arg(limits.maxEntries));
    QSet<QString> seen;
    qint64 declared = 0;
    for (zip_int64_t i = 0; i < count; ++i)
        if (auto judged = judgeEntry(zip, i, seen, declared, limits, entries); !judged)
            return judged;
    return {};
}

// Writes entry i under its own name, never more bytes than it declares or the limit allows
// (`written` counts the bytes of the whole archive so far).
Outcome<void> writeEntry(zip_t* zip, zip_int64_t i, const ListedEntry& entry, const QString& folder,
                         const ZipLimits& limits, UnpackedFiles files, qint64& written, QByteArray& buffer)
{
    std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen_index(zip, zip_uint64_t(i), 0));
    if (!file) {
        // No entry handle exists when the open fails, so the reason is read from the archive.
        const int code = zip_error_code_zip(zip_get_error(zip));
        if (code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_NOPASSWD)
            return Failure::of(Fault::WrongPassword, QStringLiteral("wrong password for \"%1\"").arg(entry.name));
        return Failure::of(Fault::Damaged, QStringLiteral("\"%1\": %2").arg(entry.name, zipErrorText(code)));
    }
    durable::Writer out(folder + QLatin1Char('/') + entry.name);
    if (auto opened = out.open(); !opened)
        return Failure::of(Fault::File,
                           QStringLiteral("cannot write in %1: %2").arg(typedWord(folder), opened.error()));
    qint64 entryBytes = 0;
    zip_int64_t r = 0;
    while ((r = zip_fread(file.get(), buffer.data(), zip_uint64_t(buffer.size()))) > 0) {
        entryBytes += r;
        written += r;
        // Checked before the write, so the excess never reaches the file. An entry declaring
        // 100000 bytes that yields 65536 and then 40000 stops at 105536, with the second block
        // unwritten.
        if (entryBytes > entry.size || written > limits.maxUnpackedBytes)
            return Failure::of(Fault::OverLimit,
                               QStringLiteral("\"%1\" unpacks to more than it declares or is allowed").arg(entry.name));
        if (!out.write(buffer.constData(), r))
            return Failure::of(Fault::File, QStringLiteral("cannot write \"%1\"").arg(entry.name));
    }
    // Zero is the regular end of the entry; a negative result is a read error, whose reason sits
    // on the entry handle, not on the archive.
    if (r < 0) {
        const int readError = zip_error_code_zip(zip_file_get_error(file.get()));
        return Failure::of(
            Fault::Damaged,
            QStringLiteral("\"%1\": %2 (damaged, or a wrong password)").arg(entry.name, zipErrorText(readError)));
    }
    // The folder was emptied and names are unique, so the rename replaces nothing.
    if (auto named = files == UnpackedFiles::Scratch ? out.placeScratch() : out.placeReplace(); !named)
        return Failure::of(Fault::File, QStringLiteral("cannot name \"%1\": %2").arg(entry.name, named.error()));
    return {};
}

}  // namespace

Outcome<QStringList> unzipInto(const QString& archive, const QString& folder, const QString& password,
                               const ZipLimits& limits, UnpackedFiles files)
{
    const QFileInfo folderInfo(folder);
    // Tested before the folder is emptied, as emptying through a link would clear the folder it
    // points to.
    if (folderInfo.isSymLink())
        return Failure::of(Fault::File, QStringLiteral("the folder %1 is a link").arg(typedWord(folder)));
    if (!makePrivatePath(folder) || !durable::emptyFolder(folder))
        return Failure::of(Fault::File, QStringLiteral("the folder %1 could not be made empty").arg(typedWord(folder)));
    const Outcome<ZipHandle> zip = openArchive(archive);
    if (!zip)
        return zip.failure();
    QList<ListedEntry> entries;
    if (auto judged = judgeEntries(zip->get(), limits, entries); !judged)
        return judged.failure();
    // Set before the first entry is opened, since zip_fopen_index uses the default password. With
    // an empty one none is set, and an encrypted entry ends as WrongPassword.
    if (!password.isEmpty())
        zip_set_default_password(zip->get(), password.toUtf8().constData());

    QStringList written;
    // Runs across all entries, so the limit holds for the archive as a whole.
    qint64 bytes = 0;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (auto entryWritten = writeEntry(zip->get(), i, entries.at(i), folder, limits, files, bytes, buffer);
            !entryWritten) {
            // writeEntry has returned by now, so its Writer and entry handle are gone before the
            // folder is emptied. The entry's failure is the one reported, whatever the emptying
            // gives.
            ignoreOutcome(durable::emptyFolder(folder));  // what stays is emptied by the next attempt
            return entryWritten.failure();
        }
        written.append(entries.at(i).name);
    }
    return written;
}

}  // namespace tavro::platform
