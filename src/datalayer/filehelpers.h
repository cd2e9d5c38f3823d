#pragma once
// File, path and process helpers shared by the whole program: looking at, copying, moving and
// deleting files, building folder paths, taking paths apart, and running an outside program and
// waiting for it. Paths are native ('/' between the parts); the splitters treat the last '/' as
// the end of the folder part and the last '.' of the name as the start of the extension.
//
// Boxes go through the notifier: with an operator at the screen they wait for an answer; in a
// run without a window they are logged and answered with their default at once (Cancel for the
// Retry/Cancel prompts, so nothing retries for ever). While they work or wait, several helpers
// let pending window events run (only in an interactive run).

#include "platform/outcome.h"

#include <QString>
#include <QStringList>
#include <QVariant>

class QProcess;

namespace tavro {

// --- files and folders ---------------------------------------------------------------------

// The path of name in folder: the exact name when it exists or nothing matches, else the first
// entry (hidden ones included) whose name equals it without regard to case. Never changes the
// case of what it finds. Names that come from outside are found with it.
QString fnFindFileNoCase(const QString& folder, const QString& name);

// True when the file (or folder) can be looked at, also for an empty file. The message is
// emptied first; a missing file leaves it empty, a path that cannot be looked at (no access,
// a name too long or malformed) gives "Unable to access file:" + path, any other failure the
// system's description.
[[nodiscard]] bool fnFileExists(const QString& path, QString& message);

// Count: the length of the first name (in name order) that matches the path, which may hold the
// wildcards * and ? in its last part and is matched without regard to case; 0 when nothing
// matches. A folder that can't be searched is a failure ("Path/File access error").
Outcome<qint16> fnProbeFile(const QString& path);

// True only when the file existed, was deleted and is gone afterwards. A read-only file (no
// write permission for its owner) or a folder is never deleted.
[[nodiscard]] bool fnKillFile(const QString& path);

// Deletes every file "<basePath>.*". The base path "VELDRAW" stands for the work files
// "VELDRAW.*" in the local work folder. Any other base path must be absolute and name a file
// base: an empty or relative one, or one ending with '/', is refused with a log line and
// nothing is deleted. Read-only files are made writable first when
// clearAttributes is true, or when read-only is their only attribute (a hidden file, one whose
// name starts with '.', keeps its protection). A file that cannot be deleted stays.
void subDeleteWorkFiles(const QString& basePath, bool clearAttributes);

// Copies one file. A missing target folder is made when createFolder is true, otherwise nothing
// is copied (NotFound); a missing source copies nothing either (NotFound). An existing target is
// replaced only when overwrite is true (a kept target answers success). The copy is written
// whole or not at all. Success when the target exists afterwards; otherwise the reason (a box has
// shown a failed copy or folder already).
Outcome<void> subFileCopy(const QString& source, const QString& target, bool createFolder, bool overwrite);

// Copies every file "<sourceBase>.*" to "<targetBase><its extension>"; in the modes "CLEAR"
// and "CLEAR2" the sources whose copy exists are deleted. "CLEAR2" copies nothing; "REDLINES"
// copies all but the kept extension; ".D_I" files are never copied. A file whose target is the
// very same file is left alone.
void MoveFile(QString& sourceBase, QString& targetBase, const QString& mode, QString& keptExtension);

// Copies a file, the files matching a wildcard pattern, or a folder with all it holds, to the
// target, silently, replacing what is there. A target that is an existing folder receives the
// source under its own name. True when everything was copied.
[[nodiscard]] bool fnShellCopy(const QString& source, const QString& target);

// Writes the file whole or not at all (a temporary file renamed into place), so a reader never
// meets half a file. A failure with the reason when it was not written.
Outcome<void> fnWriteFileWhole(const QString& path, const QByteArray& bytes);
// The same for text lines, each ended by CR LF, in UTF-8.
Outcome<void> fnWriteTextLines(const QString& path, const QStringList& lines);

// Deletes a file, a folder with all it holds, or the matches of a wildcard pattern, silently
// and for good (there is no recycle bin). True when nothing of it is left.
[[nodiscard]] bool subShellDelete(const QString& path);

// Creates every missing folder of the path up to its last '/': "/data/in/file.xls" makes
// "/data" and "/data/in". A path starting with "//" names a server and a share, which are never
// created. On failure: a box "Unable create path <folder>", line break, the description and
// "You may not have the rights"; the result is then false.
[[nodiscard]] bool subMakePath(const QString& path);

// --- processes and waiting ------------------------------------------------------------------

// Starts the command line (program and arguments, split as a shell would quote them but never
// run through a shell) and returns when the program has ended. True only when it ended by
// itself with status 0; a failed start, a kill at the limit, a non-zero exit and a crash are
// logged and give false.
[[nodiscard]] bool subRunAndWait(const QString& commandLine);

// Waits until the process has ended, letting window events run, then closes it. The wait is
// limited by the setting Limits/ProcessWaitSeconds (600 when unset): a program still running
// then is killed and logged, and the result is false.
[[nodiscard]] bool subWaitForProcess(QProcess& process);

// Returns after that many seconds have passed on a monotonic clock (0 or less: at once),
// letting window events run meanwhile.
void subWaitSeconds(qint16 seconds);

// --- path splitters (none touches the disk; an out argument not written keeps its value) ----

// The characters between the last '/' and the first '.' after it ("/a/PLAN.V1.PDF" gives
// "PLAN"); the whole file name when it holds no '.'. Not written (false) without a '/'.
[[nodiscard]] bool fnGetFileBaseName(const QString& path, QString& baseName);

// Folder: the path up to and including its last '/'; file name: the rest. Neither written
// without a '/'.
void subSplitPath(const QString& path, QString& folder, QString& fileName);

// Extension: from the last '.' of the whole text on, dot included, case kept; position: that
// dot counted from 1. Neither written without a '.'; an empty name empties the extension.
void subGetExtension(const QString& name, QString& extension, qint16& dotPosition);

// The part from the last '.' on, dot included, when that dot stands after the last '/';
// otherwise empty. fnReturnExtension is the same routine.
QString fnFileExt(const QString& path);
QString fnReturnExtension(const QString& path);

// Folder: the path before its last '/', without it; file name: the rest; both upper-cased (for
// comparing and showing, never for opening). Neither written without a '/'.
void subSplitPathUpper(const QString& path, QString& folder, QString& fileName);

// The name up to, not including, its last '.'; an empty (invalid) value without a '.'.
QVariant fnStripExt(const QString& name);

// The part after the last '/', case kept. Not written (false) without a '/'.
[[nodiscard]] bool fnFileNameOfPath(const QString& path, QString& fileName);

// Folder (before the last '/'), file name and base name (file name less extension), all three
// upper-cased; extension from the file name's last '.' on, case kept, not written without a '.'
// (the base name is then the whole file name). Without a '/' the first three are not written
// and the extension is taken from the whole path as the file name.
void subParsePath(const QString& path, QString& folder, QString& fileName, QString& baseName, QString& extension);

}  // namespace tavro
