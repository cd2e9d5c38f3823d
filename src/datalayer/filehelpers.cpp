/*
 * Copies, moves, deletes and looks at files for its callers, builds folder paths, runs outside
 * programs under a time limit and splits path text. The copying and deleting routines end in
 * copyOneFile, removeOneFile or copyFolder, which hand the disk work to platform::durable and turn
 * a failure into a FileFault, whose number decides whether the operator is offered a retry.
 * Existence is looked up on disk both before and after a copy or a deletion, so results rest on
 * what is really there. Routines that wait or look things up let pending events run, so other
 * program code can run in the middle of a call. The splitters at the end work on text alone and
 * differ in small ways: first or last dot, slash kept or dropped, case kept or raised.
 */
#include "datalayer/filehelpers.h"

#include "datalayer/localconfig.h"
#include "datalayer/texthelpers.h"
#include "datalayer/winhelpers.h"
#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/program.h"
#include "platform/settingsfile.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

namespace {

// Used by subWaitForProcess when the settings give no limit of their own; 600 seconds are ten
// minutes.
constexpr int kDefaultProcessWaitSeconds = 600;

using platform::joinPath;
using platform::MsgAnswer;
using platform::MsgButtons;
using platform::MsgIcon;

// The old error numbers callers and boxes are written against.
constexpr int kErrFileNotFound = 53;
// The only number that subFileCopy and MoveFile answer with a Retry/Cancel box; the other numbers
// end the operation after a plain notice.
constexpr int kErrPermissionDenied = 70;  // also "file in use"
constexpr int kErrPathAccess = 75;

// Travels as std::optional<FileFault>, where an empty optional means success. That is the reverse
// of the bool helpers, so a test such as "!fault" reads as "it worked".
struct FileFault {
    int number = 0;
    QString description;
};

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Folds the many system errors into the three old numbers while the description keeps the exact
// cause. A full disk (ENOSPC), for example, falls to the default and becomes 75 with the system's
// own text, so no retry is offered for it.
FileFault faultFromErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return {kErrFileNotFound, errnoText(error)};
    // Missing rights and a busy file share one number, so both lead to the "file is in use"
    // prompt; the description added to that prompt tells them apart.
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
        return {kErrPermissionDenied, errnoText(error)};
    default:
        return {kErrPathAccess, errnoText(error)};
    }
}

// The wildcard copy and delete paths call this with the last part of a path only, so a * or ? in a
// folder name is taken literally.
[[nodiscard]] bool hasWildcard(const QString& text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

// Folder part (without the last '/') and name part of a path; the current folder when the path
// holds no '/'.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    // For "/plan.pdf" the slash stands at 0 and left(0) would be empty, so the root has to be
    // answered by name.
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

// Without a slash lastIndexOf gives -1, and mid(0) then returns the whole text as the name.
QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// Files in the folder whose names match the pattern, without regard to case, in name order.
QStringList matchingFiles(const QString& folder, const QString& pattern, bool withHidden = false)
{
    // QDir::System brings in entries that are not regular files, such as broken links, so callers
    // must not assume that each name can be opened. Hidden names appear only on request;
    // subDeleteWorkFiles is the caller that asks for them.
    const QDir::Filters filters = QDir::Files | QDir::System | (withHidden ? QDir::Hidden : QDir::Filters());
    return QDir(folder).entryList(QStringList{pattern}, filters, QDir::Name);
}

// Looks at the owner's write bit alone, not at whether this account could write. A path that is
// not there has no permission bits and so also counts as read-only, which is why callers check
// existence first.
[[nodiscard]] bool isReadOnly(const QFileInfo& info) { return !(info.permissions() & QFileDevice::WriteOwner); }

// A durable-file failure as the error number and text the prompts show, from the errno the
// failing call left (its own text when there is none).
FileFault faultOf(const Failure& failure, int error)
{
    // Relies on the caller having set errno to 0 before the durable call; 0 here means that no
    // system call left a reason, and the failure's own text is used instead.
    if (error != 0)
        return faultFromErrno(error);
    return {kErrPathAccess, failure.text};
}

// Gives the copy the source's mode and modification time, set on the copy itself: a link swapped
// in at its name meanwhile is never followed.
void keepModeAndTime(const QString& source, const QString& target)
{
    // Best effort throughout: if the source can't be read or the copy can't be opened, the copy
    // simply keeps the mode and time it was made with, and copyOneFile still reports success.
    struct stat from {};
    if (::stat(QFile::encodeName(source).constData(), &from) != 0)
        return;
    // O_NOFOLLOW refuses a link at the target name, and O_NONBLOCK keeps the open from hanging
    // should a pipe stand there. Everything after this works on the descriptor, so a later change
    // of the name has no effect.
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat copy {};
    // The regular-file test must come before the changes, because the open above also succeeds on
    // folders and pipes.
    if (::fstat(fd, &copy) == 0 && S_ISREG(copy.st_mode)) {
        ::fchmod(fd, from.st_mode & 07777);
        // The first entry is the access time, left as it is by UTIME_OMIT; the second is the
        // source's modification time to the nanosecond.
        const struct timespec times[2] = {{0, UTIME_OMIT}, from.st_mtim};
        ::futimens(fd, times);
    }
    ::close(fd);
}

// Copies one file into place whole or not at all; keeps the source's permissions and time.
std::optional<FileFault> copyOneFile(const QString& source, const QString& target)
{
    // Cleared so that an error left by some earlier call is not reported as the reason for this
    // one.
    errno = 0;
    if (auto copied = platform::durable::copyReplace(source, target); !copied)
        return faultOf(copied.failure(), errno);
    keepModeAndTime(source, target);
    return std::nullopt;
}

// Deletes without looking at the owner's write bit; the protection of read-only files lies in
// fnKillFile, so a caller that needs it must go through there.
std::optional<FileFault> removeOneFile(const QString& path)
{
    // exists() follows links and answers false for a broken one, so the second test lets a
    // dangling link be deleted too. Only when neither finds anything is the fault number 53.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        return faultFromErrno(ENOENT);
    errno = 0;
    if (auto removed = platform::durable::remove(path); !removed)
        return faultOf(removed.failure(), errno);
    return std::nullopt;
}

// Copies depth first and carries on after a failure, so one unreadable file does not keep the rest
// from being copied; the result is true only when every entry succeeded. Files already in the
// target that the source lacks are left there.
[[nodiscard]] bool copyFolder(const QString& source, const QString& target)
{
    if (!QDir().mkpath(target))
        return false;
    bool ok = true;
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString to = joinPath(target, entry.fileName());
        // Only real folders are entered. A link to a folder goes to copyOneFile instead, so a link
        // pointing back up the tree can't make the recursion endless. In both branches the call
        // stands before "&& ok"; turned round, the first failure would skip all later entries.
        if (entry.isDir() && !entry.isSymLink())
            ok = copyFolder(entry.filePath(), to) && ok;
        else
            ok = !copyOneFile(entry.filePath(), to).has_value() && ok;
    }
    return ok;
}

// One source (file or folder) into the target; an existing target folder receives it by name.
[[nodiscard]] bool copyEntry(const QString& source, const QString& target)
{
    // The outcome depends on whether the target folder is there: "/a/plan" copied to an existing
    // "/b" becomes "/b/plan", while without "/b" the copy is made as "/b" itself.
    const QFileInfo from(source);
    QString to = target;
    if (QFileInfo(target).isDir())
        to = joinPath(target, from.fileName());
    if (from.isDir())
        return copyFolder(source, to);
    // A single file needs only its parent folder made; copyFolder makes its own target folder.
    if (!QDir().mkpath(folderOf(to)))
        return false;
    return !copyOneFile(source, to).has_value();
}

[[nodiscard]] bool removeEntry(const QString& path)
{
    // A folder is walked from the folder that holds it, never through a link: one swapped for a
    // link after this look is refused, and nothing it leads to goes.
    const QFileInfo info(path);
    // A link to a folder fails this test and is removed as a single entry, leaving the folder it
    // points to alone.
    if (info.isDir() && !info.isSymLink())
        return platform::durable::removeFolder(path).ok();
    return !removeOneFile(path).has_value();
}

// Left unfinished on purpose: subFileCopy adds "deleted" and MoveFile adds "lost", each followed
// by the fault's description.
const QString kInUsePrompt = QStringLiteral(
    "The file is in use\nClose application then select Retry !\nIf you select Cancel ALL Changes will be ");

}  // namespace

// --- files and folders -----------------------------------------------------------------------

[[nodiscard]] bool fnFileExists(const QString& path, QString& message)
{
    message.clear();
    // Stays -1 until a stat succeeds, so an empty file (length 0) still counts as existing, and
    // one success in the two readings is enough for true.
    qint64 length = -1;
    const QByteArray native = QFile::encodeName(path);
    // Looks twice with pending events run in between, so a file that turns up between the two
    // readings is still found.
    for (int reading = 0; reading < 2; ++reading) {
        struct stat st {};
        // The empty and NUL checks come before stat because a C string would end at the NUL and
        // name a different path. The branch below repeats them, since errno means something only
        // when stat was really called.
        if (!path.isEmpty() && !path.contains(QChar(0)) && ::stat(native.constData(), &st) == 0) {
            length = static_cast<qint64>(st.st_size);
        } else {
            const int error = path.isEmpty() ? ENOENT : (path.contains(QChar(0)) ? EINVAL : errno);
            switch (error) {
            case ENOENT:
            case ENOTDIR:
                break;  // simply not there
            case EACCES:
            case EPERM:
            case EINVAL:
            case ENAMETOOLONG:
            case ELOOP:
                message = QStringLiteral("Unable to access file:") + path;
                break;
            default:
                message = errnoText(error);
                break;
            }
        }
        platform::processPendingEvents();
    }
    platform::processPendingEvents();
    return length >= 0;
}

// The number is the length of the found name, not of the file's content: a first match
// "VELDRAW.DWG" gives 11. Callers can use it as "0 or not 0" to learn whether anything matches.
Outcome<qint16> fnProbeFile(const QString& path)
{
    const QString folder = folderOf(path);
    const QString pattern = nameOf(path);
    const QFileInfo folderInfo(folder);
    // A path ending in '/' and a missing folder both count as no match; only a folder that exists
    // but can't be read is a failure.
    if (pattern.isEmpty() || !folderInfo.isDir())
        return qint16(0);
    if (!folderInfo.isReadable())
        return Failure::of(Fault::File, QStringLiteral("Path/File access error"));
    const QStringList found = matchingFiles(folder, pattern);
    return found.isEmpty() ? qint16(0) : static_cast<qint16>(found.first().size());
}

[[nodiscard]] bool fnKillFile(const QString& path)
{
    QString message;
    if (!fnFileExists(path, message))
        return false;
    // existence was settled just above, so a read-only answer here really comes from the file's
    // permissions.
    const QFileInfo info(path);
    if (info.isDir() || isReadOnly(info))
        return false;
    // The fault is dropped because the look at the disk in the next line decides the answer.
    removeOneFile(path);
    return !fnFileExists(path, message);
}

// Works through the matches one at a time: make writable if allowed, then delete through
// fnKillFile, which still refuses whatever kept its protection. A file that can't be deleted is
// logged and the loop goes on, but a failed permission change shows a box and ends the whole run.
void subDeleteWorkFiles(const QString& basePath, bool clearAttributes)
{
    QString pattern = basePath + QStringLiteral(".*");
    if (basePath == QLatin1String("VELDRAW")) {
        const QString userPath = fnTrimNoNull(localConfig().gstrUserPath);
        if (userPath.isEmpty())
            return;  // no work folder yet: never the root folder
        pattern = joinPath(userPath, QStringLiteral("VELDRAW.*"));
    }
    // Only the files of one named base in a named folder: an empty, relative or folder-only
    // base would make the pattern ".*" of whatever folder the run stands in.
    if (!QDir::isAbsolutePath(pattern) || nameOf(pattern) == QLatin1String(".*")) {
        platform::logLine(
            QStringLiteral("subDeleteWorkFiles: refused the base path %1").arg(platform::typedWord(basePath)), true);
        return;
    }
    const QString folder = folderOf(pattern);

    for (const QString& name : matchingFiles(folder, nameOf(pattern), true)) {
        const QString full = joinPath(folder, name);
        QString message;
        if (!fnFileExists(full, message))
            continue;
        const QFileInfo info(full);
        const bool hidden = name.startsWith(QLatin1Char('.'));
        // With clearAttributes false, a read-only "PLAN.BAK" is made writable and deleted, while a
        // read-only ".PLAN.BAK" keeps its protection and stays.
        const bool onlyReadOnly = isReadOnly(info) && !hidden && info.isFile();
        if (isReadOnly(info) && (clearAttributes || onlyReadOnly)) {
            if (!QFile::setPermissions(full, info.permissions() | QFileDevice::WriteOwner)) {
                const int error = errno;
                platform::msgBox(QStringLiteral("Unable to carry out important function (Deleting Files)\n")
                                     + errnoText(error),
                                 MsgButtons::Ok, MsgIcon::Critical, QStringLiteral("Nimbra"));
                return;
            }
        }
        // A protected file stays on purpose; any other that stays is said once.
        const bool keptOnPurpose = isReadOnly(QFileInfo(full));
        // The state was read from a fresh QFileInfo just before, because info still holds the
        // permissions from before the change; it picks the wording and the log flag.
        if (!fnKillFile(full))
            platform::logLine(QStringLiteral("subDeleteWorkFiles: ") + full
                                  + (keptOnPurpose ? QStringLiteral(" is read-only and stays")
                                                   : QStringLiteral(" could not be deleted and stays")),
                              !keptOnPurpose);
    }
}

// The target is always a full file name; unlike fnShellCopy, an existing folder given as target
// does not receive the source under its own name.
Outcome<void> subFileCopy(const QString& source, const QString& target, bool createFolder, bool overwrite)
{
    QString message;
    const bool sourceExists = fnFileExists(source, message);
    const bool targetExists = fnFileExists(target, message);

    const QString folder = folderOf(target);
    if (!QFileInfo(folder).isDir()) {
        if (!createFolder)
            return Failure::of(Fault::NotFound,
                               QStringLiteral("the folder %1 does not exist").arg(platform::typedWord(folder)));
        // subMakePath makes folders up to the last '/', so passing the whole target path creates
        // its parent and not a folder with the file's name.
        if (!subMakePath(target))  // its box says why
            return Failure::of(Fault::File,
                               QStringLiteral("the folder %1 could not be made").arg(platform::typedWord(folder)));
    }
    if (!sourceExists)
        return Failure::of(Fault::NotFound, QStringLiteral("the file %1 does not exist").arg(source));

    if (!targetExists || overwrite) {
        // Left by a finished copy, or by a return when the operator cancels or the fault is not a
        // permission one; Retry runs the complete copy again.
        for (;;) {
            const std::optional<FileFault> fault = copyOneFile(source, target);
            if (!fault)
                break;
            if (fault->number == kErrPermissionDenied) {
                const MsgAnswer answer = platform::msgBox(
                    kInUsePrompt + QStringLiteral("deleted\n") + fault->description, MsgButtons::RetryCancel,
                    MsgIcon::Critical, QStringLiteral("Unable to copy file"), MsgAnswer::Cancel);
                if (answer == MsgAnswer::Retry)
                    continue;
                return Failure::of(Fault::File, fault->description);
            }
            platform::msgBox(QStringLiteral("subFileCopy:") + fault->description, MsgButtons::Ok, MsgIcon::Critical,
                             QStringLiteral("Nimbra File Error"));
            return Failure::of(Fault::File, fault->description);
        }
    }
    platform::processPendingEvents();
    // Looks at the disk once more, also when an existing target was kept, so success means in both
    // cases that the target is there now.
    const bool copied = fnFileExists(target, message);
    platform::processPendingEvents();
    if (!copied)
        return Failure::of(Fault::File, QStringLiteral("%1 is not there after the copy").arg(target));
    return {};
}

// The three QString references are changed for the caller as well: both bases are trimmed and the
// kept extension is upper-cased, even when the call then stops for want of a name. A step that
// fails and is not retried ends the move at once, leaving the files handled before it as they are.
void MoveFile(QString& sourceBase, QString& targetBase, const QString& mode, QString& keptExtension)
{
    sourceBase = fnTrimNoNull(sourceBase);
    targetBase = fnTrimNoNull(targetBase);
    keptExtension = keptExtension.toUpper();

    if (sourceBase.isEmpty() || targetBase.isEmpty()) {
        platform::msgBox(
            QStringLiteral("There is a serious problem. Nimbra has been asked to move a file\n"
                           "without a description. This can't be done. Please note the name of the file you were\n"
                           "working on, and copy the file\n")
                + fnTrimNoNull(localConfig().gstrUserPath) + QStringLiteral("/VELDRAW.* to somewhere safe"),
            MsgButtons::Ok, MsgIcon::Exclamation, QStringLiteral("Nimbra"));
        platform::msgBox(QStringLiteral("The Input file location is ") + sourceBase
                             + QStringLiteral("\nThe Output file location is ") + targetBase,
                         MsgButtons::Ok, MsgIcon::Information, platform::kProgramTitle);
        return;
    }

    // The mode is compared with its case, so "clear" would copy without deleting any source.
    const bool clearing = mode == QLatin1String("CLEAR") || mode == QLatin1String("CLEAR2");
    const QString folder = folderOf(sourceBase);
    const QString pattern = nameOf(sourceBase) + QStringLiteral(".*");

    // Runs one file step; false when the move must end.
    const auto attempt = [](const std::function<std::optional<FileFault>()>& step) {
        // Repeats the same step for as long as the operator answers Retry to a permission fault;
        // the step must therefore be one that can be run again from its start.
        for (;;) {
            const std::optional<FileFault> fault = step();
            if (!fault)
                return true;
            if (fault->number == kErrPermissionDenied) {
                const MsgAnswer answer = platform::msgBox(kInUsePrompt + QStringLiteral("lost\n") + fault->description,
                                                          MsgButtons::RetryCancel, MsgIcon::Critical,
                                                          platform::kProgramTitle, MsgAnswer::Cancel);
                if (answer == MsgAnswer::Retry)
                    continue;
                return false;
            }
            platform::msgBox(QStringLiteral("MoveFile:") + fault->description, MsgButtons::Ok, MsgIcon::Critical,
                             QStringLiteral("Nimbra File Error - File Not Recovered"));
            return false;
        }
    };

    // Deleting a source makes the listing out of date, so the search begins anew after each
    // deletion. Each new round has one source fewer, and a round that deletes nothing ends the
    // loop.
    bool restart = true;
    while (restart) {
        restart = false;
        for (const QString& name : matchingFiles(folder, pattern)) {
            const QString sourceFile = joinPath(folder, name);
            // Takes the last dot: with the bases "/w/PLAN" and "/x/COPY", the file "PLAN.PDF"
            // gives ".PDF" and goes to "/x/COPY.PDF".
            const QString extension = name.mid(name.lastIndexOf(QLatin1Char('.')));
            const QString targetFile = targetBase + extension;

            // Moving a file onto itself would copy nothing and then delete the only copy.
            const QString sourceCanonical = QFileInfo(sourceFile).canonicalFilePath();
            if (!sourceCanonical.isEmpty() && sourceCanonical == QFileInfo(targetFile).canonicalFilePath())
                continue;

            // Skipping the copy does not skip the deletion below: in "CLEAR" a ".D_I" source is
            // still deleted if a file already stands at its target name.
            const bool skipCopy =
                mode == QLatin1String("CLEAR2")
                || (mode == QLatin1String("REDLINES") && extension.compare(keptExtension, Qt::CaseInsensitive) == 0)
                || extension.compare(QLatin1String(".D_I"), Qt::CaseInsensitive) == 0;
            if (!skipCopy && !attempt([&] { return copyOneFile(sourceFile, targetFile); }))
                return;

            if (clearing) {
                QString message;
                // A source is deleted only once its target can be seen. This matters most in
                // "CLEAR2", which copies nothing itself: a source without a counterpart stays.
                if (fnFileExists(targetFile, message)) {
                    if (!attempt([&] { return removeOneFile(sourceFile); }))
                        return;
                    restart = true;  // the search starts again from its first match
                    break;
                }
            }
        }
    }
    platform::processPendingEvents();
}

[[nodiscard]] bool fnShellCopy(const QString& source, const QString& target)
{
    if (source.isEmpty() || target.isEmpty())
        return false;
    // In the wildcard case the target is always a folder and is made if missing. Hidden names are
    // not matched at this level, though copyFolder takes them along inside a matched folder.
    if (hasWildcard(nameOf(source))) {
        const QString folder = folderOf(source);
        const QFileInfoList found = QDir(folder).entryInfoList(
            QStringList{nameOf(source)}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        // No match is a failure here, whereas subShellDelete answers true when its pattern matches
        // nothing.
        if (found.isEmpty() || !QDir().mkpath(target))
            return false;
        bool ok = true;
        for (const QFileInfo& entry : found)
            ok = copyEntry(entry.filePath(), target) && ok;
        return ok;
    }
    if (!QFileInfo::exists(source))
        return false;
    return copyEntry(source, target);
}

[[nodiscard]] bool subShellDelete(const QString& path)
{
    if (path.isEmpty())
        return false;
    if (hasWildcard(nameOf(path))) {
        const QFileInfoList found =
            QDir(folderOf(path))
                .entryInfoList(QStringList{nameOf(path)}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
        // Starts true, so a pattern without matches succeeds: nothing was left to delete. A single
        // named path that isn't there gives false further down.
        bool ok = true;
        for (const QFileInfo& entry : found)
            ok = removeEntry(entry.filePath()) && ok;
        return ok;
    }
    const QFileInfo info(path);
    // The link test lets a broken link, for which exists() is false, be deleted as well.
    if (!info.exists() && !info.isSymLink())
        return false;
    return removeEntry(path);
}

// Only parts followed by a '/' are made, so a caller who wants the last part as a folder too must
// end the path with '/'. Folders made before a failure stay.
[[nodiscard]] bool subMakePath(const QString& path)
{
    const QString trimmed = path.trimmed();
    // For "//srv/share/in/x" the scan starts after the two leading slashes and passes over the
    // slashes behind "srv" and "share"; the first folder it makes is "//srv/share/in".
    const bool network = trimmed.size() > 3 && trimmed.startsWith(QLatin1String("//"));
    // The leading '/' of the root (or the two of a server name) is never a folder to make.
    int passOver = network ? 2 : 0;
    for (qsizetype i = network ? 2 : 1; i < trimmed.size(); ++i) {
        if (trimmed.at(i) != QLatin1Char('/'))
            continue;
        if (passOver > 0) {
            --passOver;
            continue;
        }
        const QString folder = trimmed.left(i);
        if (QFileInfo::exists(folder))
            continue;
        // 0777 is the widest mode asked for; the process's umask takes its bits away from it.
        if (::mkdir(QFile::encodeName(folder).constData(), 0777) != 0) {
            platform::msgBox(QStringLiteral("Unable create path ") + folder + QLatin1Char('\n') + errnoText(errno)
                             + QStringLiteral("You may not have the rights"));
            return false;
        }
    }
    return true;
}

QString fnFindFileNoCase(const QString& folder, const QString& name)
{
    // The exact name is tried first, so with both "Plan.pdf" and "PLAN.PDF" present, asking for
    // "PLAN.PDF" gives that one. Without an exact match the first in name order wins.
    const QString exact = joinPath(folder, name);
    if (QFileInfo::exists(exact))
        return exact;
    const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0)
            return joinPath(folder, entry);
    }
    // Also the answer when nothing matches, so a returned path is no proof that the file exists.
    return exact;
}

// --- processes and waiting -------------------------------------------------------------------

[[nodiscard]] bool subRunAndWait(const QString& commandLine)
{
    // Double quotes hold an argument together: viewer "/w/my plan.pdf" gives the program and one
    // argument. Shell features such as pipes, variables and wildcards are passed on as plain text.
    const QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty()) {
        platform::logLine(QStringLiteral("subRunAndWait: nothing to run"), true);
        return false;
    }
    QProcess process;
    process.setProgram(words.first());
    process.setArguments(words.mid(1));
    // A program that tries to read input meets the end of it at once instead of waiting for
    // someone to type; its output goes to this program's own channels.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    subDisplayMessage(QStringLiteral("Nimbra is monitoring the \nsession and waiting for it to start/end\n"
                                     "if you can't see it then ALT+TAB to change to it"),
                      QString());
    // A failed start has to be told apart here, because the process would then be in the
    // NotRunning state and look to subWaitForProcess like one that had ended.
    const bool started = process.waitForStarted();
    bool succeeded = false;
    if (!started) {
        platform::logLine(
            QStringLiteral("subRunAndWait: ") + words.first() + QStringLiteral(": ") + process.errorString(), true);
    } else if (subWaitForProcess(process)) {
        if (process.exitStatus() == QProcess::CrashExit)
            platform::logLine(QStringLiteral("subRunAndWait: ") + words.first() + QStringLiteral(" crashed"), true);
        else if (process.exitCode() != 0)
            platform::logLine(QStringLiteral("subRunAndWait: ") + words.first() + QStringLiteral(" ended with status ")
                                  + QString::number(process.exitCode()),
                              true);
        else
            succeeded = true;
    }
    // Reached on each path once a start was tried, so the waiting text set above is replaced even
    // after a failure.
    subDisplayMessage(QString(), QString());
    return succeeded;
}

[[nodiscard]] bool subWaitForProcess(QProcess& process)
{
    const int limit =
        platform::SettingsFile::limitSeconds(QLatin1String(platform::kProcessWaitLimit), kDefaultProcessWaitSeconds);
    // Widened to 64 bits before the multiplication, so a large limit in the settings can't
    // overflow an int.
    const QDeadlineTimer deadline(static_cast<qint64>(limit) * 1000);
    // Waits in slices of 50 ms with events run around each, so windows keep responding and the
    // limit is checked many times a second.
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        platform::processPendingEvents();
        process.waitForFinished(50);
        platform::processPendingEvents();
    }
    const bool ended = process.state() == QProcess::NotRunning;
    if (!ended) {
        // After the kill, up to five more seconds are given for the end to be noticed. The result
        // stays false, since ended was read before it.
        process.kill();
        process.waitForFinished(5000);
        platform::logLine(QStringLiteral("subWaitForProcess: ") + process.program()
                              + QStringLiteral(" was ended after ") + QString::number(limit)
                              + QStringLiteral(" seconds"),
                          true);
    }
    process.close();
    return ended;
}

void subWaitSeconds(qint16 seconds)
{
    if (seconds <= 0)
        return;
    const QDeadlineTimer deadline(static_cast<qint64>(seconds) * 1000, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        platform::processPendingEvents();
        // Sleeps between 1 and 20 ms: with 7 ms left it sleeps 7, so the end is not overshot by a
        // full slice, and the lower bound of 1 avoids a busy loop.
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(20, qMax<qint64>(1, deadline.remainingTime()))));
    }
}

// --- path splitters --------------------------------------------------------------------------

[[nodiscard]] bool fnGetFileBaseName(const QString& path, QString& baseName)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString name = path.mid(slash + 1);
    // Uses the first dot, unlike the other splitters. A name that begins with a dot, such as
    // "/a/.plan", therefore gives an empty base name with the result true.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    baseName = dot < 0 ? name : name.left(dot);
    return true;
}

// The folder keeps its slash, so folder + fileName gives the path again: "/a/b.txt" splits into
// "/a/" and "b.txt".
void subSplitPath(const QString& path, QString& folder, QString& fileName)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    folder = path.left(slash + 1);
    fileName = path.mid(slash + 1);
}

void subGetExtension(const QString& name, QString& extension, qint16& dotPosition)
{
    if (name.isEmpty()) {
        extension.clear();
        return;
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return;
    extension = name.mid(dot);
    // For "PLAN.V1.PDF" the last dot is at index 7, so the extension is ".PDF" and the position 8.
    // An empty name empties the extension but leaves the position untouched.
    dotPosition = static_cast<qint16>(dot + 1);
}

QString fnFileExt(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // In "/a.b/plan" the last dot belongs to the folder and stands before the last slash, so the
    // extension is empty.
    if (dot < 0 || dot < path.lastIndexOf(QLatin1Char('/')))
        return {};
    return path.mid(dot);
}

QString fnReturnExtension(const QString& path) { return fnFileExt(path); }

void subSplitPathUpper(const QString& path, QString& folder, QString& fileName)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return;
    // The folder loses its slash here, so a file in the root, "/plan.pdf", gives an empty folder
    // and "PLAN.PDF".
    folder = path.left(slash).toUpper();
    fileName = path.mid(slash + 1).toUpper();
}

QVariant fnStripExt(const QString& name)
{
    // Cuts at the last dot, so "plan.v1.pdf" becomes "plan.v1". The invalid QVariant lets a caller
    // tell "no dot" from an empty name such as the one ".pdf" gives.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    return name.left(dot);
}

[[nodiscard]] bool fnFileNameOfPath(const QString& path, QString& fileName)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    // A path ending in '/' gives an empty file name with the result true; false stands for a
    // missing slash only.
    fileName = path.mid(slash + 1);
    return true;
}

// "/a/Plan.V1.Pdf" gives the folder "/A", the file name "PLAN.V1.PDF", the base name "PLAN.V1" and
// the extension ".Pdf". Out arguments that don't apply keep their old content, so a caller reusing
// variables should clear them first.
void subParsePath(const QString& path, QString& folder, QString& fileName, QString& baseName, QString& extension)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString name = path.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (slash >= 0) {
        folder = path.left(slash).toUpper();
        fileName = name.toUpper();
        baseName = (dot < 0 ? name : name.left(dot)).toUpper();
    }
    if (dot >= 0)
        extension = name.mid(dot);
}

Outcome<void> fnWriteFileWhole(const QString& path, const QByteArray& bytes)
{
    return platform::durable::writeReplace(path, bytes);
}

// The whole text is built in memory and written in one call, so the file is replaced once and not
// line by line. The last line also gets its CR LF: "a" and "b" make six bytes, and an empty list
// makes an empty file.
Outcome<void> fnWriteTextLines(const QString& path, const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += line.toUtf8() + "\r\n";
    return fnWriteFileWhole(path, bytes);
}

}  // namespace tavro
