#pragma once
// The one way a file reaches the disk. Every routine here is durable when it returns ok: the
// data is fsynced and so is the folder that names it, so a power cut after it can't lose it.
// Nothing is ever placed over an existing name unless the routine says "Replace", and never over
// or as a link, FIFO or device. Every file is made exclusively under an unguessable temporary
// name, each name taken relative to its opened folder (never through a link). Each write,
// rename and delete passes its fault point (platform/faultpoints.h), so crash tests reach them
// all without a call site placing one by hand.
//
//     if (auto placed = durable::copyNew(source, target); !placed)
//         return placed.failure().within(QStringLiteral("fnStageCopy"));

#include "platform/outcome.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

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
// on every road; so is what a run that ended part-way through a write of `path` left (as for the
// three routines below).
Outcome<void> writeNew(const QString& path, const QByteArray& data);
// The same, but an existing file of that name is replaced in one step (rename).
Outcome<void> writeReplace(const QString& path, const QByteArray& data, FileAccess access = FileAccess::Shared);
// writeNew and writeReplace that hand the written file's descriptor to the caller, still locked
// (flock) as every file is from its making: a file that stands for work under way (a mark) is
// seen as held by any other process that opens it with openLocked, until the caller closes it.
Outcome<int> writeNewLocked(const QString& path, const QByteArray& data);
Outcome<int> writeReplaceLocked(const QString& path, const QByteArray& data);

// A copy of `source` under the new name `target`, as writeNew does.
Outcome<void> copyNew(const QString& source, const QString& target);
// A copy that replaces `target` in one step when it exists.
Outcome<void> copyReplace(const QString& source, const QString& target);

// A copy of `source` into `temporary`, fsynced but not yet named: the first half of a
// stage-then-place. `place` finishes it. `temporary` is made exclusively: a name already there (a
// link or FIFO among them) is refused and left alone, so take a fresh one from temporaryNameFor.
Outcome<void> stage(const QString& source, const QString& temporary);

// Gives `from` the name `to` without ever replacing an existing `to` (Refused then), and fsyncs
// the folders. `from` must be fsynced already (stage, or a file this process wrote and synced).
// place and replace finish a write: `from` is a temporary of this process, which they remove
// when they can't name it. To give a file from outside a new name, use move, which keeps it.
// With FolderSync::WithScope the folder syncs go to the open DeferredFolderSyncs scope (synced
// once each when it flushes) and the name is durable only then; without a scope they happen now.
enum class FolderSync { Now, WithScope };
Outcome<void> place(const QString& from, const QString& to, FolderSync sync = FolderSync::Now);
// Renames `from` to `to`, replacing `to` when it is a regular file (a link, FIFO or device there
// is Refused and left), and fsyncs the folders. What is placed is always a regular file.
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

// Bytes into `temporary` (made exclusively), fsynced but not yet named, as `stage` does with a
// file; `place` or `replace` finishes it.
Outcome<void> stageData(const QByteArray& data, const QString& temporary, FileAccess access = FileAccess::Shared);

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

// A file whose data arrives in pieces (an entry being unpacked): written under a fresh temporary
// name beside `path` (made exclusively), then fsynced and named by placeNew or placeReplace. What was not named is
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
    Outcome<void> closeNamed(Outcome<void> named);
    QString m_path;
    QString m_temporary;
    int m_fd = -1;
};

// Every folder syncFolder made durable, in order, while a test watches (an empty function stops
// watching): what a routine synced can be checked without a power cut.
void watchFolderSyncs(std::function<void(const QString& folder)> watcher);

// A fresh temporary name beside `path` for a write in progress: a hidden name in the same folder
// (".~NAME.TAG.<16 random hex digits>.part"), so a rename stays on one file system, listings of
// the folder skip it, and no other account can guess it to plant a link or FIFO there first. The
// tag keeps only ASCII letters, digits, '.', '-' and '_' (any other character, a separator among
// them, becomes '-'): whatever the caller passes (a submission number), the name is in that folder.
QString temporaryNameFor(const QString& path, const QString& tag = QString());

// The temporary names of `path` and `tag` an earlier run left (it ended between a stage and its
// place), newest first: only regular files of this account with one name (or a second one that is
// `path` itself: the run ended between naming it and removing the temporary name), so a planted
// link, FIFO or another account's file is never taken for one.
QStringList leftoversFor(const QString& path, const QString& tag = QString());

// Who may use a file the program keeps adding to or holds open. Account: 0666 less the umask;
// Private: 0600; Group: for files shared in the central folder (the day's log, the error file,
// the run locks), which are made with the folder's group and mode 0660 so another account of the
// installation's group can use them.
enum class Sharing { Account, Private, Group };

// Adds `data` to the end of the file (no fsync: for logs), making it when missing, `header` first
// then. An append is not a placement: the file is opened never through a link (O_NOFOLLOW) and
// never waiting on a FIFO (O_NONBLOCK), and must be a regular file with no other name (a hard link)
// that this account made (Group: or an account of the folder's group); anything else at the name
// is Refused, naming it, and left untouched. Only a file this call made takes the folder's group
// and mode (Group); one that was there keeps its own.
Outcome<void> append(const QString& path, const QByteArray& data, const QByteArray& header = {},
                     Sharing sharing = Sharing::Account);

// Whose file a read at a known name takes. Anyone: a file another account or system brings (a
// package, a template, the back office's reply); ThisAccount: a file only this program makes (a
// kept record), so nothing another account placed at its name is ever taken for one.
enum class Owner { Anyone, ThisAccount };

// The one way a file at a known name in a folder another account can write is read. The name is
// opened relative to its folder (opened O_DIRECTORY|O_NOFOLLOW, as the writes open it) with
// O_NOFOLLOW|O_NONBLOCK, so no link is followed and no FIFO waited on; what was opened is checked
// (fstat) to be a regular file, of this account when `owner` asks, and only then handed to `file`
// (by its fileName) to read. NotFound when nothing stands at the name; Refused, naming it, for a
// link, FIFO, device, folder or a file of another account, which is left as it is; File otherwise.
Outcome<void> openRegular(QFile& file, Owner owner = Owner::Anyone);
// The whole file, opened as openRegular opens it.
Outcome<QByteArray> readRegular(const QString& path, Owner owner = Owner::Anyone);

// Opens the file read-write (making it when missing) as append does, for a caller that keeps the
// descriptor (a lock file) and closes it.
Outcome<int> openKept(const QString& path, Sharing sharing);

// Whether the open descriptor's file is the one at `path` now (same device and inode; a link at
// the name is not followed): false once the file was removed or replaced.
[[nodiscard]] bool stillNamed(int fd, const QString& path);

// openKept, then the file's lock (flock) taken without waiting: Fault::Busy when another process
// holds it. The file locked is the one at the name when it returns: one removed or replaced
// between its open and its lock is let go and the name opened again.
Outcome<int> lockKept(const QString& path, Sharing sharing);

// Whose file a reader takes: one this account made, with no other name (a mark), or any regular
// file (what outside systems deliver).
enum class MadeBy { ThisAccount, Anyone };
// Opens the regular file already at `path` for reading (never through a link, never waiting on a
// FIFO) and takes its lock as lockKept does: Fault::Busy when another process holds it, NotFound
// when nothing is there, Refused for a link, FIFO, device, or a file `madeBy` does not take (the
// second name a whole write of this account left, ended between naming the file and removing its
// temporary name, is removed first).
Outcome<int> openLocked(const QString& path, MadeBy madeBy);

}  // namespace tavro::platform::durable
