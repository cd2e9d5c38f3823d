#pragma once
// The comma-separated description files a submission mail carries: the information file
// <KEY>.CSV and the attachment list <KEY>.INV. Both are a run of items separated by commas or
// line ends, read from the submission's working folder.
//
// An item in double quotes keeps its commas and line ends and loses its quotes; blanks before an
// item are dropped, and after it when asked. A line end that ends an empty line gives no item. A
// quote inside an unquoted item, text after a closing quote, or a quote left open is a damaged
// file: the reading fails rather than guess where the items are.

#include "platform/outcome.h"

#include <QString>
#include <QStringList>

namespace tavro {

struct ItemReading {
    bool skipHeading = false;  // the first line is a description line, skipped whole
    bool trimTrailing = false;  // blanks after an unquoted item are dropped too
};

// Splits a file's text into its items.
[[nodiscard]] Outcome<QStringList> fnSplitDescriptionItems(const QString& text, const ItemReading& reading);

// The largest description file read (setting "Software/Tavro/Intake/MaxDescriptionFileBytes",
// default 1 MiB): a file from outside is never read whole into memory past it.
inline constexpr qint64 kDescriptionFileBytes = qint64(1) << 20;
inline constexpr qint64 kMostDescriptionFileBytes = qint64(1) << 30;
qint64 fnDescriptionFileCap();

// The file found in the working folder by its bare name (any case), read as text (UTF-8, else
// Windows-1252) and split. NotFound when the folder holds no such file; Refused, unread, when it
// is larger than fnDescriptionFileCap().
[[nodiscard]] Outcome<QStringList> fnReadDescriptionItems(const QString& workFolder, const QString& fileName,
                                                          const ItemReading& reading);

}  // namespace tavro
