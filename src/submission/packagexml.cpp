/*
 * Turns a package description into a DOM tree and answers questions about it. fnLoadPackageXml
 * checks the kind of file, its size and its prolog before it builds the tree, so that costly or
 * refused input stops early. Its doc is of use only when loaded is true. fnPackageValue then reads
 * values by element name, and fnPackageFilePath matches a file name against what is really in the
 * package folder.
 */
#include "submission/packagexml.h"

#include "platform/durablefile.h"
#include "platform/logger.h"
#include "platform/settingsfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace tavro {

qint64 fnMaxDescriptionBytes()
{
    return platform::SettingsFile::positiveNumber(QStringLiteral("Software/Tavro/Intake/MaxDescriptionBytes"),
                                                  qint64(16) << 20, qint64(1) << 30);
}

PackageXml fnLoadPackageXml(const QString& path)
{
    PackageXml result;
    QFile file(path);
    if (auto opened = platform::durable::openRegular(file); !opened) {
        result.failure = QStringLiteral("Unable to open ") + path + QStringLiteral(": ") + opened.error();
        return result;
    }
    // The tree of a description takes many times its size in memory: one larger than any real
    // description is refused before it is read.
    const qint64 limit = fnMaxDescriptionBytes();
    // A file of exactly the limit is still read; with the default of 16 << 20 that is 16777216
    // bytes.
    if (file.size() > limit) {
        result.failure = QStringLiteral("%1 is %2 bytes, more than the %3 a description may have "
                                        "(Software/Tavro/Intake/MaxDescriptionBytes)")
                             .arg(platform::typedWord(path))
                             .arg(file.size())
                             .arg(limit);
        return result;
    }
    const QByteArray bytes = file.readAll();
    // A first pass refuses a document type declaration before the tree is built.
    QXmlStreamReader probe(bytes);
    // XML allows a document type declaration only before the root element, so the pass can stop at
    // the first start tag. Errors further on, such as <a><b></a>, are left for setContent to find.
    while (!probe.atEnd()) {
        probe.readNext();
        if (probe.tokenType() == QXmlStreamReader::DTD) {
            result.failure = QStringLiteral("A document type declaration is not accepted in ") + path;
            return result;
        }
        if (probe.tokenType() == QXmlStreamReader::StartElement)
            break;
    }
    if (probe.hasError()) {
        result.failure = probe.errorString();
        return result;
    }
    QString message;
    // With false, namespaces are not processed and a prefix stays part of the element name that
    // fnPackageValue must be given.
    if (!result.doc.setContent(bytes, false, &message)) {
        result.failure = message;
        // Leaves an empty document with the failure, not whatever the parser had built.
        result.doc = QDomDocument();
        return result;
    }
    result.loaded = true;
    return result;
}

// The text of nested elements is included. A missing element and an empty one can't be told apart.
QString fnPackageValue(const QDomDocument& doc, const QString& name)
{
    const QDomNodeList found = doc.elementsByTagName(name);
    return found.isEmpty() ? QString() : found.at(0).toElement().text();
}

QString fnPackageFilePath(const QString& packageFolder, const QString& fileName)
{
    // Both slashes are refused on every platform, so a name like "..\plan.pdf" is never looked up.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName.contains(QLatin1Char('\\'))
        || fileName == QLatin1String(".") || fileName == QLatin1String(".."))
        return {};
    // A link is never a file of the package, whatever it is named.
    const QDir folder(packageFolder);
    for (const QFileInfo& entry :
         folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::NoDotAndDotDot)) {
        // Asked for "PLAN.PDF", this finds "plan.pdf" and returns the path as spelled on disk.
        if (entry.fileName().compare(fileName, Qt::CaseInsensitive) == 0)
            return entry.filePath();
    }
    return {};
}

}  // namespace tavro
