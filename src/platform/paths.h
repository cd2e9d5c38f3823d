#pragma once
// The user's own folders and the one way paths are put together. The folders come from
// QStandardPaths (so $XDG_CONFIG_HOME, $XDG_DATA_HOME and the test mode are honoured) with the
// program's folder name "tavro" below them.

#include "platform/outcome.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

namespace tavro::platform {

// The application name: the name of the program's folder below the user's folders.
inline const QString kApplicationName = QStringLiteral("tavro");

// <config>/tavro, e.g. ~/.config/tavro.
QString userConfigFolder();
// <data>/tavro, e.g. ~/.local/share/tavro.
QString userDataFolder();

// The working folder when the settings name none: <data>/tavro/Temp/ (ending in '/'), a folder
// of the server's own account that ownFolder makes with mode 0700.
QString defaultWorkFolder();

// Refused when a level of the folder's absolute path is a link or not a folder; levels that do
// not exist yet are fine. For a folder that takes what comes from outside: a link placed by
// another account must never lead the server's writes and removals elsewhere.
Outcome<void> refuseLinks(const QString& folder);

// Refused when another account could replace a level of the path: the folder holding it belongs
// to another account (root aside), or is open to the writes of every account without the sticky
// bit (/tmp's), or with it and the level is another account's, or is open to its group's writes
// and that group is not the owner's alone (groupIsOwnersAlone); or when a level is not a folder.
// The folder itself is never a link; a link above it is followed (its path walked in turn, as the
// kernel does) only when it is root's or this account's and the folder holding it passes (as
// OpenSSH's path check trusts what root owns: /home a link to /srv/home), any other is refused.
// For a folder the program relies on but does not own (a configured temporary folder): nothing on
// its path can be swapped. A refusal names the level and the folder that lets it be replaced and,
// where a change of its mode mends it, the command (`chmod g-w …`); for a link, what to change.
Outcome<void> refuseReplaceable(const QString& folder);

// Refused unless the server may take settings or programs from the file: every level of its path
// passes refuseReplaceable, and the file, when it is there, is a regular file (never a link) of
// this account or root, closed to others' writes and to its group's unless that group is its
// owner's alone. A file that is not there is fine when no other account can put one at its name.
// A refusal names the file, the level at fault and what mends it (`chmod g-w …` where a mode does).
// For the settings file, the installation's settings, the configuration file, the local folder's
// files and the environment file.
Outcome<void> refuseForeignFile(const QString& file);

// Makes the folder (missing levels with mode 0700) and answers ok only when every level of it
// passes refuseReplaceable and the folder itself belongs to this account and is closed to others:
// a folder of ours with a wider mode is set to 0700, one of another account is refused. Inside
// such a folder, and on the way to it, no other account can place or swap a name.
Outcome<void> ownFolder(const QString& folder);

// The command that mends the first level of the folder's path that refuseReplaceable refuses
// (`chmod g-w '/home/ann'`), with the path in its own letters; empty when no level is refused or
// no change of a mode mends it (a folder of another account).
QString mendingCommand(const QString& folder);

// Makes the folder and each missing level above it with mode 0700 whatever the umask (QDir::mkpath
// gives 0777 less the umask: group-writable under 002 or 007); levels already there are left as
// they are. For a folder the server makes for itself that needs no check of its levels here (the
// settings folder, a configured temporary folder its own check looks at).
Outcome<void> makePrivatePath(const QString& folder);

// Whether a group holds no account but the owner's: a user-private group, as Debian's OpenSSH
// takes a group-writable home folder to be harmless. The group is the owner's primary group,
// every entry of the group files with its number bears the owner's name (a second entry on the
// number, `groupadd -o`, is another group whose members write as this one), none names another
// account, and no other account has it as its primary group. Anything the account files can't
// answer for sure is no.
[[nodiscard]] bool groupIsOwnersAlone(gid_t group, uid_t owner);

// What the folder checks read of the system's accounts (walks of getgrent_r and getpwent_r,
// getgrgid_r, getpwuid_r, getpwnam_r); tests put their own in place.
struct GroupEntry {
    QStringList names;  // the name of each entry of the group files with the group's number
    QList<uid_t> members;  // the accounts those entries name
    QList<uid_t> primaryOf;  // the accounts whose primary group it is
};
struct AccountEntry {
    QString name;
    gid_t primaryGroup = 0;
};
struct AccountBooks {
    std::function<Outcome<GroupEntry>(gid_t group)> group;
    std::function<Outcome<AccountEntry>(uid_t account)> account;
};
// Reads the accounts through `books` from now on; empty ones: the system's files again.
void setAccountBooks(AccountBooks books);

// The folder of the server's own marks of one kind about one shared folder:
// <data>/tavro/Marks/<kind>/<digest of `about`>, made and checked by ownFolder (mode 0700, no level
// another account could replace). What only the server writes and then trusts (a registering mark,
// a kept back-office record, a keyed mail's mark) is kept there, never in a folder the
// installation's group writes, where another account could place or rename a file of the server's
// into its name. `about` names what the marks are of (the shared folder's path, with where the data
// set's database is: datalayer/datasetidentity.h), so two installations or data sets of one account
// keep theirs apart.
Outcome<QString> privateMarksFolder(const QString& kind, const QString& about);
// The path privateMarksFolder answers for the same kind and `about`, neither made nor checked:
// for a look at whether such a folder is there (one an earlier version kept its marks in).
QString privateMarksPath(const QString& kind, const QString& about);

// A new folder made in `root` (made ready by ownFolder first) by this call alone: mkdir with mode
// 0700 under an unguessable name, `prefix` followed by 16 random hex digits. Answered with its
// closing '/'. No other account can have made it first, place a name in it or swap it.
Outcome<QString> freshOwnFolder(const QString& root, const QString& prefix);

// The digits freshOwnFolder puts after the prefix.
inline constexpr int kFreshFolderDigits = 16;

// folder + '/' + name, without doubling a '/' the folder already ends with; the name alone when
// the folder is empty.
QString joinPath(const QString& folder, const QString& name);

}  // namespace tavro::platform
