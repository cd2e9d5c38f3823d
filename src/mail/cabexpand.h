#pragma once
// Expanding a cabinet attachment: the cabinet is copied into its own folder under the expansion
// folder and the cabinet expander (cabextract, started from an argument list, never a shell) runs
// there with a 40-second limit; a run still going at the limit is killed and reported. What a
// cabinet would unpack to is checked against the zips' cap before it is expanded.

#include "platform/outcome.h"
#include "platform/zipreader.h"

#include <QString>

namespace tavro {

inline constexpr int kCabinetExpandSeconds = 40;

struct CabinetEntry {
    QString attachName;  // the entry's own folder name under the expansion folder
    QString attachFileName;  // the cabinet's file name
    QString extractedFile;  // the saved cabinet
    QString fileName;  // the document to take out of it
    bool compressed = false;
};

// What the expander's listing ("cabextract -l") says a cabinet holds.
struct CabinetListing {
    qint64 files = 0;
    qint64 bytes = 0;  // all files together
    qint64 largest = 0;  // the largest file
};
// Lists the cabinet within the limit; fails when the expander can't list it (not a cabinet,
// damaged), at the limit (TimedOut), or when the listing runs far past maxEntries files.
Outcome<CabinetListing> fnListCabinet(const QString& cabinet, int limitSeconds, qint64 maxEntries);

// Expands the cabinet into the folder with the expander, waiting at most limitSeconds. The
// cabinet is listed first and refused unexpanded (Refused) when its files or their bytes are over
// the cap zips have (platform::ZipLimits); the expander then runs with a file-size limit of the
// largest listed file. Fails (TimedOut) when it had to be killed at the limit, and when it could
// not start, ended with a non-zero status, crashed or wrote more than it listed; the expander's
// own log line says which. A failed expansion leaves nothing it wrote: everything in the folder
// but the cabinet goes.
// With a budget (what one mail may unpack in all) the cabinet must also fit in what is left of
// it, else it is refused unexpanded (OverLimit); what it wrote is spent from it.
Outcome<void> fnExpandCabinetInto(const QString& cabinet, const QString& folder,
                                  int limitSeconds = kCabinetExpandSeconds, platform::UnpackBudget* budget = nullptr);

// Expands the entry's cabinet into expandPath/attachName/ and answers the path of the expanded
// document named fileName; empty when the entry is not a ".CAB" cabinet, the copy or the
// expander failed (a failure line is logged), it was killed at the limit, or the document is not
// in the cabinet (its name is matched without regard to case, as the package road does).
QString fnExpandCabinet(const CabinetEntry& entry, const QString& expandPath, int limitSeconds = kCabinetExpandSeconds,
                        platform::UnpackBudget* budget = nullptr);

// The file at relativePath ("/"-separated) below the folder, each part matched without regard to
// case (the name as written first); links are not followed. Empty when there is none.
QString fnFindMemberIgnoringCase(const QString& folder, const QString& relativePath);

class clsAttachment;

// Expand of the attachment list: expands the chosen entry's cabinet (see fnExpandCabinet) and,
// when the document named by the entry's FileName came out, sets its ExpandedFile and answers
// true. No entry, a ".ZIP" or other entry, or a failed expansion answers false and leaves
// ExpandedFile as it was.
[[nodiscard]] bool Expand(clsAttachment& list, const QString& v_strAttachFileName, qint16 v_intIndex,
                          const QString& v_strExpandPath, int limitSeconds = kCabinetExpandSeconds,
                          platform::UnpackBudget* budget = nullptr);

}  // namespace tavro
