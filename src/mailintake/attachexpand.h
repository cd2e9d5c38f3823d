#pragma once
// Bringing a submission mail's attachment into the submission's working folder
// (<TEMPDIR>/TAVRO/<SUBID>/, blanks.h) before it is described and registered: an ordinary file
// is copied there, a ZIP archive unpacked into <AttachID>/ below it, and a cabinet expanded into
// <AttachID>/ from a copy named <AttachID>.CAB. The record then points at the file to register.
//
// When the attachment can't be brought in the submission is bad: the error log has its row and
// the result is a failure; the caller marks the submission (gblnBadSubmission). A cabinet that
// yields no file and an archive that holds none are bad too.

#include "mail/cabexpand.h"
#include "platform/outcome.h"
#include "store/attachlog.h"

#include <QString>
#include <QStringList>

namespace tavro {

// The files below the folder by their names relative to the folder, in order ("a/z.pdf" before
// "b.pdf"), subfolders included, links neither followed nor taken.
QStringList fnFilesByName(const QString& folder);

// Brings the attachment in (see above). Read: AttachID and AttachPath; written: AttachPath,
// AttachName and, for a cabinet, OriginalName. The third argument is not used. A path of four
// characters or fewer is left alone. An archive or cabinet may hold more files than the one the
// record points at: their names (relative to the folder it was unpacked into) go to otherFiles,
// when given; they stay in the working folder unregistered until the mail is done. With a budget
// (what the mail may unpack in all, platform::UnpackBudget) an archive or cabinet is unpacked only
// within what is left of it, and what it unpacked is spent from it: one the total has no room for
// is not unpacked, and the submission is bad.
Outcome<void> subExpandAttachment(AttachLogRecord& record, const QString& subId, qint16 unused = 0,
                                  int cabinetLimitSeconds = kCabinetExpandSeconds, QStringList* otherFiles = nullptr,
                                  platform::UnpackBudget* budget = nullptr);

}  // namespace tavro
