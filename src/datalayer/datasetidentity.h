#pragma once
// The data set's own identity: a random id made once and kept in its database folder
// ("TavroDataSet.id"), so that what the server keys by a record number of the data set (a task's
// mail, a kept back-office request) is told apart from the same number of another data set on
// the same mail store or broker folder.
//
// The folder is the one thing each data set has of its own under both database kinds, and the
// file is not part of a database: a database restored from a backup keeps the id (its tasks that
// already went are still known), a second data set has another. A data set copied folder and
// all shares it; the digest of what is sent tells its mails apart then.

#include "platform/outcome.h"

#include <QString>

namespace tavro {

// The id (32 hex digits) of the data set whose database folder is in the local configuration;
// made on first use (exclusively: of two processes at once both read the one that was written).
// Empty when no database folder is configured. A failure when the file can't be made or read,
// or holds something else than an id (it is never replaced: keys made with it would change).
Outcome<QString> dataSetIdentity();

}  // namespace tavro
