#pragma once
// Projects of the register (PROJECTBL), the application that opens files of an extension
// (AppsTable of the desktop database), and what a user may do with a document (SECPROJECT and
// SECURITYTBL under the register's project and document security switches).

#include "platform/outcome.h"
#include "register/documentrec.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tavro {

struct ProjectInfo {
    QString description;
    QString path;
    QString code;
    QString registerName;
    QString customer;
    QString deliveryDate;
    QString workflow;
    bool enabled = false;
    QString manager;
};

// The project (name compared as the register compares text), or nothing when PROJECTBL has no
// row for it. A project whose ENABLED does not read as a Boolean ("True"/"False" in any case, or a
// number) counts as none after the warning "GetProjectInfo:Type mismatch". A register that can't
// be read fails (kind Database) after the warning "GetProjectInfo:" and the description: no caller
// takes that for a project that is not there.
Outcome<std::optional<ProjectInfo>> GetProjectInfo(const QString& project);

// The application that edits files of the extension (".XLS"), else the one that views them;
// empty when none is known or the table can't be read (logged).
QString fnGetAppForExt(const QString& extension);

// The current user's groups; nothing fills them in the server, so a group row never applies
// there. Tests and the document list set them.
struct CurrentUserGroups {
    QStringList gastrUserGroups;
};
CurrentUserGroups& userGroups();
void resetUserGroups();

// True when the group is one of the current user's groups (compared in upper case).
[[nodiscard]] bool fnInUserGroups(const QString& group);

// The five rights, in their order.
struct DocRights {
    bool exist = false;
    bool view = false;
    bool edit = false;
    bool issue = false;
    bool supervise = false;
    static DocRights all() { return {true, true, true, true, true}; }
    bool operator==(const DocRights&) const = default;
};

// The user's rights on the project: all of them when SECPROJECT has no row for it; else those
// that a row of the user (exact name) or of one of the user's groups (TYPE "G") grants. A table
// that can't be read grants nothing and returns false.
[[nodiscard]] bool GetProjectRights(const QString& project, const QString& userName, DocRights& rights);

// The user's rights on a document (number, sheet and project taken from the record when the
// number is blank): the project rights under ProjectSecurity; under DocumentSecurity the user
// "MANAGER" (exact) gets all, and the document's SECURITYTBL rows, when there are any, decide as
// the project rows do (without rows the rights stay as they were). With both switches off all
// rights are granted. A table that can't be read grants nothing and returns false.
[[nodiscard]] bool GetDocumentRights(const QString& dwgNo, const QString& sheetNo, const QString& project,
                                     const DocumentRec& doc, const QString& userName, DocRights& rights);

}  // namespace tavro
