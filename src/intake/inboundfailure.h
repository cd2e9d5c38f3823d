#pragma once
// What the inbound folder scan does with a package it cannot handle: the package moves to
// <inbound>/FAILED/ beside a file holding the reason, what was unpacked of it is removed with its
// registering mark, and its problem mail (fnPackageProblemMail, inboundfolder.h) is queued with the
// package's own log lines beside it in FAILED. Also the reason an unpacking failure gives, and
// which failures mean the package itself is bad (it will never unpack).

#include "intake/inboundscan.h"
#include "intake/package.h"
#include "platform/zipreader.h"
#include "store/sublog.h"

#include <QString>

namespace tavro::intake {

// Moves the package to FAILED with its outcome as the reason and queues its problem mail; the
// scan counts as failed. The error line names the file as it lies in FAILED ("… moved to FAILED
// as <name>.2: …" when the plain name was taken).
void failPackage(Scan& scan, Package& package, const SubLogRecord& application);
// The same with the reason given (it becomes the package's outcome).
void failPackage(Scan& scan, Package& package, const QString& reason, const SubLogRecord& application);

// The reason an unpacking failure gives in the log, the reason file and the problem mail.
QString unzipReason(const Failure& failure);
// A failure of the package itself (it will never unpack); the others may pass on a later scan.
[[nodiscard]] bool packageIsBad(const Failure& failure);

}  // namespace tavro::intake
