#pragma once
// The data set's own identity: a random id made once and kept in its server database (Tavro.mdb
// under the file kind, the "-TAVRO" tables of the one server database under the server kind), so
// that what the server keys by a record number of the data set (a task's mail, a kept back-office
// request, a package's registering mark) is told apart from the same number of another data set
// on the same mail store, broker folder or account.
//
// The id is a row of the server database (TAVRODATASET), which only the server writes, not a file
// of the database folder, which the installation's group shares: a file there can be removed or
// replaced by another account, and a new id would make every key new, so that a request still
// open, a task's mail cut off or a package half registered would go again. A database restored
// from a backup keeps the id (its tasks that already went are still known); a second data set has
// another. The first start with an older version's file ("TavroDataSet.id" in the database
// folder) takes its id over; from then on the file is never read again.
//
// The marks the server keeps of its data set's work (platform::privateMarksFolder) are kept by
// where the data set's database is, not by its id, and each folder of them holds the id they were
// made under: marks of another id are never read as this data set's, nor left behind as though
// they were not there (dataSetMarksFolder). Where the database is means what it is, never how the
// configuration spells it: the file kind's database folder by its real path (every link
// resolved), the server kind's database by what the server says of itself (its system
// identifier, the database's and the schema's names). Another spelling of the same database
// reaches the same marks; a database that moved finds its earlier marks and waits for the operator.

#include "platform/outcome.h"

#include <QString>

#include <functional>

namespace tavro {

// The id (32 hex digits) of the data set whose database folder is in the local configuration,
// read from its server database. Made there on first use by one statement that adds the one row
// only when there is none (so of two processes at once both read the one that was added), on a
// connection of its own, so that it is never part of a unit of work that could still be rolled
// back: the id an older version's file in the database folder holds, else a new one. Empty when no
// database folder is configured. A failure when the database can't be read or written, or when the
// older file, still to be taken over, can't be read or holds something else than an id (a new id
// would make every earlier key new). Kept for the process once read.
Outcome<QString> dataSetIdentity();

// Forgets the id the process read (tests).
void resetDataSetIdentity();

// Where an earlier version kept a data set's marks of a kind: the `about` its folder was keyed by
// (platform::privateMarksFolder) and which of the marks there are this data set's (given a mark's
// path; the folder may hold other data sets' marks too). Nothing to take over when `about` is empty.
struct EarlierMarks {
    QString about;
    std::function<bool(const QString& path)> ours;
};

// The account's own folder of the data set's marks of `kind` about the shared folder `about`, for
// the marks made under `identity` (the data set's id, dataSetIdentity): platform::privateMarksFolder
// of `about` and where the data set's database is (its real database folder, or the server and
// database the server kind's connection reached), made when missing. The folder holds the id its
// marks were made under (".DataSet.id") and what it is about (".DataSet.place"): a folder made
// now, or one whose marks are all gone, is given `identity`; a folder whose marks were made under
// another id, or that holds marks without an id, is Refused, naming it and saying what the
// operator does (README, "The server's own marks"): nothing may be sent or registered from those
// marks' work under another id, and never from a fresh start. So is a folder made now while
// another folder about the same shared folder holds marks of `identity` (made while the database
// was elsewhere). The marks an earlier version kept for the database as the configuration spells
// it now, and those of this data set it kept elsewhere (`earlier`), are moved in once the folder
// is this id's. With an empty identity (no data set configured) it is privateMarksFolder(kind,
// about), looked at no further.
Outcome<QString> dataSetMarksFolder(const QString& kind, const QString& about, const QString& identity,
                                    const EarlierMarks& earlier);

}  // namespace tavro
