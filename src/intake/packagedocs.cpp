/*
 * Turns a package description into values and holds back a package whose listed files are not all
 * there. fnLoadFurtherPackage goes through fnLoadCompletePackage, which finds and loads QVX.XML
 * and then has fnMissingPackageFile check the listed names. A failure travels up as text in
 * PackageXml::failure and becomes a NotFound outcome. fnReadPackageElement stands apart: it reads
 * one element and looks at nothing on disk.
 */
#include "intake/packagedocs.h"

#include "datalayer/texthelpers.h"
#include "register/docfields.h"

namespace tavro {

PackageElement fnReadPackageElement(const QDomElement& element)
{
    PackageElement v;
    const auto clean = [](const QString& text) { return fnCleanDocText(text, true, true); };
    // Children are taken in document order, so of two that fill the same field the later wins:
    // DrawingNumber followed by DocNo leaves the text of DocNo.
    for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = child.tagName().toUpper();
        const QString text = child.text();
        if (name == QLatin1String("FILENAME")) {
            v.fileName = text.trimmed();
        } else if (name == QLatin1String("DRAWINGNUMBER") || name == QLatin1String("DOCNO")) {
            v.docNo = clean(text);
        } else if (name == QLatin1String("REVISIONNUMBER") || name == QLatin1String("REVNO")) {
            v.revision = clean(text).toUpper().trimmed();
        } else if (name == QLatin1String("SHEETNUMBER") || name == QLatin1String("SHEETNO")) {
            v.sheet = clean(text);
            v.sheetPresent = true;
        } else if (name == QLatin1String("DESCRIPTION")) {
            v.title = clean(text);
            v.titlePresent = true;
        } else if (name == QLatin1String("DOCTYPE") || name == QLatin1String("DOCUMENTTYPE")) {
            v.docType = clean(text);
            v.docTypePresent = true;
        }
    }
    return v;
}

std::optional<QString> fnMissingPackageFile(const QDomDocument& description, const QString& packageFolder)
{
    const QDomNodeList elements = description.elementsByTagName(QStringLiteral("PhysicalDocuments"));
    for (int i = 0; i < elements.size(); ++i) {
        // Empty again for each element. When the lookup finds nothing for an empty name, the
        // answer is an empty string, which still means missing: only nullopt means complete.
        QString name;
        for (QDomElement c = elements.at(i).firstChildElement(); !c.isNull(); c = c.nextSiblingElement())
            if (c.tagName().compare(QLatin1String("FileName"), Qt::CaseInsensitive) == 0)
                name = c.text().trimmed();
        if (fnPackageFilePath(packageFolder, name).isEmpty())
            return name;
    }
    return std::nullopt;
}

PackageXml fnLoadCompletePackage(const QString& packageFolder)
{
    const QString descriptionPath = fnPackageFilePath(packageFolder, QStringLiteral("QVX.XML"));
    if (descriptionPath.isEmpty()) {
        PackageXml missing;
        // The folder is put straight before the file name, so its closing '/' has to come with it:
        // "/w/p1/" gives "/W/P1/QVX.XML attachment is not in place".
        missing.failure = packageFolder.toUpper() + QStringLiteral("QVX.XML attachment is not in place");
        return missing;
    }
    PackageXml xml = fnLoadPackageXml(descriptionPath);
    if (!xml.loaded)
        return xml;
    if (const std::optional<QString> missing = fnMissingPackageFile(xml.doc, packageFolder)) {
        // The document stays filled, so a caller must test loaded before using doc.
        xml.loaded = false;
        xml.failure = packageFolder.toUpper() + missing->toUpper() + QStringLiteral(" attachment is not in place");
    }
    return xml;
}

Outcome<QDomDocument> fnLoadFurtherPackage(const QString& subId, const QString& packageFolder)
{
    if (fnTrimNoNull(subId).isEmpty())
        return Failure::of(Fault::Refused, QStringLiteral("The application has no submission number"));
    const PackageXml xml = fnLoadCompletePackage(packageFolder);
    if (!xml.loaded)
        return Failure::of(Fault::NotFound, xml.failure);
    return xml.doc;
}

}  // namespace tavro
