#pragma once
// The one way a file reaches the disk. Every routine here is durable when it returns ok: the
// data is fsynced and so is the folder that names it, so a power cut after it can't lose it.
// Nothing is ever placed over an existing name unless the routine says "Replace". Each write,
// rename and delete passes its fault point (platform/faultpoints.h), so crash tests reach them
// all without a call site placing one by hand.
//
//     if (auto placed = durable::copyNew(source, target); !placed)
//         return placed.failure().within(QStringLiteral("fnStageCopy"));

#include "platform/outcome.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace tavro::platform::durable {

// fsync of one file, or of a folder (which makes its names durable).
Outcome<void> syncFile(const QString& path);
Outcome<void> syncFolder(const QString& folder);

// Who may read a written file. OwnerOnly is for a file that holds a secret: its temporary file
// has mode 0600 before the first byte goes in, also when a leftover of that name was there.
enum class FileAccess { Shared /* 0644, less the umask */, OwnerOnly /* 0600 */ };

// The data under a new name: a temporary name beside it, fsync, linked to `path` without
// replacing (Refused when the name exists), the folder fsynced. The temporary name is removed
// on every road.
Outcome<void> writeNew(const QString& path, const QByteArray& data);
// The same, but an existing file of that name is replaced in one step (rename).
Outcome<void> writeReplace(const QString& path, const QByteArray& data, FileAccess access = FileAccess::Shared);

// A copy of `source` under the new name `target`, as writeNew does.
Outcome<void> copyNew(const QString& source, const QString& target);
// A copy that replaces `target` in one step when it exists.
Outcome<void> copyReplace(const QString& source, const QString& target);

// A copy of `source` into `temporary` (replaced when there), fsynced but not yet named: the
// first half of a stage-then-place. `place` finishes it.
Outcome<void> stage(const QString& source, const QString& temporary);

// Gives `from` the name `to` without ever replacing an existing `to` (Refused then), and fsyncs
// the folders. `from` must be fsynced already (stage, or a file this process wrote and synced).
// place and replace finish a write: `from` is a temporary of this process, which they remove
// when they can't name it. To give a file from outside a new name, use move, which keeps it.
// With FolderSync::WithScope the folder syncs go to the open DeferredFolderSyncs scope (synced
// once each when it flushes) and the name is durable only then; without a scope they happen now.
enum class FolderSync { Now, WithScope };
Outcome<void> place(const QString& from, const QString& to, FolderSync sync = FolderSync::Now);
// Renames `from` to `to`, replacing `to` when it exists, and fsyncs the folders.
Outcome<void> replace(const QString& from, const QString& to, FolderSync sync = FolderSync::Now);

// Collects the folder syncs of the files one piece of work places (FolderSync::WithScope), so a
// folder that takes several files is synced once, before what relies on them (a commit). flush()
// syncs each collected folder once; the scope's end flushes what is left. Scopes on one thread
// nest into the outermost, and any flush syncs all that was collected.
class DeferredFolderSyncs {
public:
    DeferredFolderSyncs();
    ~DeferredFolderSyncs();
    DeferredFolderSyncs(const DeferredFolderSyncs&) = delete;
    DeferredFolderSyncs& operator=(const DeferredFolderSyncs&) = delete;

    Outcome<void> flush();
};

// Syncs `folder` now, or at the open scope's flush.
Outcome<void> syncFolderWithScope(const QString& folder);

// Bytes into `temporary` (replaced when there), fsynced but not yet named, as `stage` does
// with a file; `place` or `replace` finishes it.
Outcome<void> stageData(const QByteArray& data, const QString& temporary);

// Removes a file and fsyncs its folder. A file already gone is ok.
Outcome<void> remove(const QString& path);

// Removes everything inside `folder` (not following links; one fault point an entry) and fsyncs
// it. The folder itself stays; removeFolder takes it too (one more point). A folder already
// gone is ok.
Outcome<void> emptyFolder(const QString& folder);
Outcome<void> removeFolder(const QString& folder);

// Renames `from` to `to` in one step, never over an existing `to` (Refused), and fsyncs the
// folders. Of two processes renaming one file at once exactly one succeeds: the other finds
// `from` gone (NotFound). `from` is kept whenever the rename fails; both must be on one file system.
Outcome<void> rename(const QString& from, const QString& to);

// Moves a file to a new name (place), falling back to copy, sync and remove across file
// systems. Never replaces.
Outcome<void> move(const QString& from, const QString& to);

// A file whose data arrives in pieces (an entry being unpacked): written under the temporary name
// beside `path`, then fsynced and named by placeNew or placeReplace. What was not named is
// removed when the writer goes.
class Writer {
public:
    explicit Writer(QString path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    Outcome<void> open();
    Outcome<void> write(const char* data, qint64 size);
    Outcome<void> placeNew();
    Outcome<void> placeReplace();
    // Names the file without any fsync: only for a file derived from a source that stays until
    // the work on it is done (a package unpacked), which a crash simply makes again.
    Outcome<void> placeScratch();
    void drop();

private:
    Outcome<void> finish(bool sync = true);
    QString m_path;
    QString m_temporary;
    int m_fd = -1;
};

// Every folder syncFolder made durable, in order, while a test watches (an empty function stops
// watching): what a routine synced can be checked without a power cut.
void watchFolderSyncs(std::function<void(const QString& folder)> watcher);

// The temporary name used beside `path` for a write in progress: a hidden name in the same
// folder, so a rename stays on one file system and listings of the folder skip it.
QString temporaryNameFor(const QString& path, const QString& tag = QString());

}  // namespace tavro::platform::durable
