/*
 * Turns a description file from a submission's working folder into a flat list of items.
 * fnReadDescriptionItems finds the file, measures it against fnDescriptionFileCap before reading
 * it, and hands its text to fnSplitDescriptionItems, which works on the text alone. The splitter
 * makes one forward pass with a single index and answers either the complete list or a failure, so
 * a caller never gets part of a damaged file.
 */
#include "mailintake/descriptionfile.h"

#include "datalayer/textfiles.h"
#include "platform/settingsfile.h"
#include "submission/packagexml.h"

#include <QFileInfo>

namespace tavro {
namespace {

[[nodiscard]] bool isLineEnd(QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); }
[[nodiscard]] bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

}  // namespace

// Commas and line ends close an item alike, so the result doesn't show where a line ended: the
// text a, "b,c" ,d with a CR LF after it gives the three items a then b,c then d.
Outcome<QStringList> fnSplitDescriptionItems(const QString& text, const ItemReading& reading)
{
    QStringList items;
    qsizetype at = 0;
    const qsizetype end = text.size();
    if (reading.skipHeading) {
        // The heading is passed over without looking at quotes or commas, so an open quote in it
        // does no harm. A text without a line feed is heading to its end and gives no items.
        while (at < end && text.at(at) != QLatin1Char('\n'))
            ++at;
        if (at < end)
            ++at;
    }
    // True after a comma: the next separator closes an item even when nothing stands before it.
    bool itemOpen = false;
    while (at < end) {
        while (at < end && isBlank(text.at(at)))
            ++at;
        if (at == end)
            break;
        QString item;
        if (text.at(at) == QLatin1Char('"')) {
            const qsizetype close = text.indexOf(QLatin1Char('"'), at + 1);
            if (close < 0)
                return Failure::of(Fault::Refused,
                                   QStringLiteral("A quoted item is not closed (item %1)").arg(items.size() + 1));
            item = text.mid(at + 1, close - at - 1);
            // The next quote always closes the item; two quotes in a row are no escape, so "a""b"
            // is refused by the check below.
            at = close + 1;
            while (at < end && isBlank(text.at(at)))
                ++at;
            if (at < end && text.at(at) != QLatin1Char(',') && !isLineEnd(text.at(at)))
                return Failure::of(Fault::Refused,
                                   QStringLiteral("Text follows the closing quote of item %1").arg(items.size() + 1));
        } else {
            const qsizetype start = at;
            while (at < end && text.at(at) != QLatin1Char(',') && !isLineEnd(text.at(at))) {
                if (text.at(at) == QLatin1Char('"'))
                    return Failure::of(Fault::Refused,
                                       QStringLiteral("A quote stands inside unquoted item %1").arg(items.size() + 1));
                ++at;
            }
            item = text.mid(start, at - start);
            if (reading.trimTrailing) {
                qsizetype keep = item.size();
                while (keep > 0 && isBlank(item.at(keep - 1)))
                    --keep;
                item.truncate(keep);
            }
            // itemOpen tells an empty line from an empty last item: a line holding a, gives two
            // items, the second empty, while a blank line after it adds none. Only one character
            // is passed here, as the LF of a CR LF then counts as another empty line.
            if (item.isEmpty() && !itemOpen && at < end && isLineEnd(text.at(at))) {
                // An empty line: no item.
                ++at;
                continue;
            }
        }
        items << item;
        itemOpen = false;
        if (at < end) {
            if (text.at(at) == QLatin1Char(',')) {
                itemOpen = true;
                ++at;
            } else {
                // CR LF counts as one line end.
                if (text.at(at) == QLatin1Char('\r') && at + 1 < end && text.at(at + 1) == QLatin1Char('\n'))
                    ++at;
                ++at;
            }
        }
    }
    if (itemOpen)
        items << QString();  // a comma at the very end closes one more, empty, item
    return items;
}

qint64 fnDescriptionFileCap()
{
    return platform::SettingsFile::positiveNumber(QStringLiteral("Software/Tavro/Intake/MaxDescriptionFileBytes"),
                                                  kDescriptionFileBytes, kMostDescriptionFileBytes);
}

Outcome<QStringList> fnReadDescriptionItems(const QString& workFolder, const QString& fileName,
                                            const ItemReading& reading)
{
    const QString path = fnPackageFilePath(workFolder, fileName);
    if (path.isEmpty())
        return Failure::of(Fault::NotFound,
                           QStringLiteral("The file ") + fileName + QStringLiteral(" is not in ") + workFolder);
    // A file of exactly the cap is still read.
    if (const qint64 size = QFileInfo(path).size(), cap = fnDescriptionFileCap(); size > cap)
        return Failure::of(Fault::Refused,
                           QStringLiteral("The file %1 is %2 bytes, over the cap of %3 bytes for a description file")
                               .arg(fileName)
                               .arg(size)
                               .arg(cap));
    TextFile file;
    if (const Outcome<void> read = fnReadTextFile(path, file); !read)
        return Failure::of(Fault::File, read.error());
    return fnSplitDescriptionItems(file.text, reading);
}

}  // namespace tavro
