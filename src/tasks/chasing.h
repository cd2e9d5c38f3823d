#pragma once
// Workflow prompts: the register workflows that the server put documents into and that wait on
// somebody are chased. Once a state's prompt date (DATESUBMIT + TIMESPANDAYS - PROMPTDAYS days)
// has passed, whoever it waits on gets "Approval Due Shortly"; once its overdue date (DATESUBMIT +
// TIMESPANDAYS days) has passed, the workflow's supervisor gets "Submission Overdue" instead. A
// group is mailed member by member. Every mail that went out leaves a CHASELOG row; nothing marks
// a document as chased, so each run mails again what is due.

#include <QStringList>

namespace tavro {

// One pass over the waiting workflow documents, holding the task lock (tasklist.h) throughout, so
// that two passes at once never mail one prompt twice. False when another run holds that lock,
// the documents, a document's workflow or its path can't be read (an error line) or a prompt was
// not sent (an error line naming the recipient, and no CHASELOG row for it).
[[nodiscard]] bool CheckChasing();

// The users that the names stand for (both lists keep an empty element 0): a user's name stays as
// given; a group's members, expanded through nested groups, come once each and upper-cased. Each
// group is expanded once per call, so a group that holds itself ends.
void ResolveMemberList(const QStringList& names, QStringList& members);

}  // namespace tavro
