#pragma once
// The package description QVX.XML of an unpacked application package, read into one document.
// Values are taken by element name: the text of the first element of exactly that name anywhere
// in the document, in document order; a missing element reads as empty. A description that
// declares a document type (and with it entities) is refused unread, so nothing from outside
// expands into the values.

#include <QDomDocument>
#include <QString>

namespace tavro {

struct PackageXml {
    QDomDocument doc;
    bool loaded = false;
    QString failure;  // why the file was not loaded; empty when it was
};

// The largest description read (Software/Tavro/Intake/MaxDescriptionBytes, default 16 MiB).
qint64 fnMaxDescriptionBytes();

// Loads the file, read only as a regular file. A missing or unreadable file, a link or FIFO, one larger than fnMaxDescriptionBytes, XML that
// is not well formed, or a document type declaration gives loaded false and the reason.
[[nodiscard]] PackageXml fnLoadPackageXml(const QString& path);

// The text of the first element of exactly that name (case included); empty when none.
QString fnPackageValue(const QDomDocument& doc, const QString& name);

// The file that a name inside the description stands for: the file of the package folder whose
// name equals it without regard to case (a link is none). Empty when the name is not a bare file
// name (a folder part, "." or "..") or no such file is there.
QString fnPackageFilePath(const QString& packageFolder, const QString& fileName);

}  // namespace tavro
