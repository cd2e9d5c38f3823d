#pragma once
// What the registration of a package and the revision of its documents both read from a package
// description: the values of one PhysicalDocuments element, and the description of a further
// package of an application that is already registered.

#include "platform/outcome.h"

#include <QDomDocument>
#include <QDomElement>
#include <QString>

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

// The description of a further package of the application with the submission number: refused
// when the number is empty, and unread unless QVX.XML and every file it lists are in the package
// folder (fnLoadCompletePackage), so nothing changes for a package that is not whole.
Outcome<QDomDocument> fnLoadFurtherPackage(const QString& subId, const QString& packageFolder);

}  // namespace tavro
