#pragma once
// Unpacking a (password-protected) zip archive into one flat folder, over libzip.
// Names in an archive come from outside: every entry must be a plain file name with no folder
// part ('/' and '\' both count), no drive letter, no "." or "..", and must not be a link or a
// folder entry; otherwise nothing is unpacked. Each file is written through platform/durablefile
// (a temporary name, fsynced, renamed to its own name). The folder is emptied first, so no file of an earlier
// attempt is ever taken for part of this archive, and emptied again when unpacking fails.

#include "platform/outcome.h"

#include <QString>
#include <QStringList>

namespace tavro::platform {

struct ZipLimits {
    qint64 maxEntries = 10000;
    qint64 maxUnpackedBytes = qint64(4) << 30;  // 4 GiB
    // The limits from the settings file ("Software/Tavro/Unzip/MaxEntries", ".../MaxUnpackedBytes"),
    // each falling back to the default above when missing or not a positive number, and at most
    // kMostEntries and kMostBytes.
    static constexpr qint64 kMostEntries = 10000000;
    static constexpr qint64 kMostBytes = qint64(1) << 40;  // 1 TiB
    static ZipLimits fromSettings();
};

// What one mail may unpack in all, its archives and cabinets together: each is unpacked within
// what is left, so a mail of many archives can't fill the disk however small each one is. The
// total is "Software/Tavro/Unzip/MaxMailUnpackedBytes"; missing or not a positive number, it is
// the one archive's cap (MaxUnpackedBytes): one archive at its cap still fits, and no number of
// archives brings more than that. At most ZipLimits::kMostBytes.
class UnpackBudget {
public:
    explicit UnpackBudget(qint64 total) : m_total(total) {}
    static UnpackBudget forMail();

    qint64 total() const { return m_total; }
    qint64 left() const { return qMax<qint64>(0, m_total - m_used); }
    // The limits for the next archive: the cap, its bytes no more than what is left.
    ZipLimits limitsFor(const ZipLimits& cap) const;
    void spend(qint64 bytes) { m_used += qMax<qint64>(0, bytes); }
    // The failure of an archive the total leaves no room for (OverLimit).
    Failure exhausted(const QString& archive) const;

private:
    qint64 m_total;
    qint64 m_used = 0;
};

// True when the entry name may be written into the folder as it stands.
[[nodiscard]] bool isPlainEntryName(const QString& name);

// Empties `folder` (creating it when missing) and unpacks every entry of `archive` into it; the
// names written, in archive order. A failure's text says what failed and on which entry; its kind:
//   NotFound       the archive is missing or can't be opened
//   WrongPassword  the password does not open an entry
//   Damaged        not a zip, a bad checksum, bad data (with a one-byte password check, maybe a
//                  wrong password)
//   Refused        a name or entry type that may not be unpacked
//   OverLimit      too many entries or too many bytes
//   File           the folder or a file in it could not be made
// The caller decides that `folder` is the right place; it must be a real folder, not a link.
// Scratch files are named without any fsync: for a folder derived from an archive that stays
// until the work on the folder is done, so a crash simply unpacks it again.
enum class UnpackedFiles { Durable, Scratch };
Outcome<QStringList> unzipInto(const QString& archive, const QString& folder, const QString& password,
                               const ZipLimits& limits = ZipLimits::fromSettings(),
                               UnpackedFiles files = UnpackedFiles::Durable);

}  // namespace tavro::platform
