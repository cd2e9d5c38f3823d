#pragma once
// What the registration of a package and the revision of its documents both read from a package
// description: the values of one PhysicalDocuments element, the description of a package that
// holds every file it lists, and the description of a further package of an application that is
// already registered.

#include "platform/outcome.h"
#include "submission/packagexml.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <optional>

namespace tavro {

// The values of one PhysicalDocuments element, cleaned as register texts; present tells a
// missing child from an empty one. Child names compare without regard to case, and each value
// has two names (DrawingNumber or DocNo, RevisionNumber or RevNo, SheetNumber or SheetNo,
// DocType or DocumentType); the revision is in capitals.
struct PackageElement {
    QString fileName;
    QString docNo;
    QString revision;
    QString sheet;
    bool sheetPresent = false;
    QString title;
    bool titlePresent = false;
    QString docType;
    bool docTypePresent = false;
};

PackageElement fnReadPackageElement(const QDomElement& element);

// The first file name the description lists that is not a bare name found (without regard to
// case) in the package folder; nothing when every listed file is there.
[[nodiscard]] std::optional<QString> fnMissingPackageFile(const QDomDocument& description,
                                                          const QString& packageFolder);

// The description QVX.XML of an unpacked package (found without regard to case), loaded only
// when every file it lists is in the package; otherwise loaded is false and failure says why.
[[nodiscard]] PackageXml fnLoadCompletePackage(const QString& packageFolder);

// The description of a further package of the application with the submission number: refused
// when the number is empty, and unread unless QVX.XML and every file it lists are in the package
// folder (fnLoadCompletePackage), so nothing changes for a package that is not whole.
Outcome<QDomDocument> fnLoadFurtherPackage(const QString& subId, const QString& packageFolder);

}  // namespace tavro
