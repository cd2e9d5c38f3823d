/*
 * Builds the extra document packages the crash walks send for an application, and judges from the
 * register where a submission's documents ended up. The judging part reads two lists, the
 * registered documents and the folder links, as keys in one normal form. It then compares them in
 * memory: links first, to collect what the application's folder holds, then the documents against
 * that set.
 */
#include "support/crashwalk/applicationfolder.h"

#include <QSet>

namespace tavro::crashwalk {

namespace {

// The keys ("NUMBER SHEET", trimmed, upper case) of the rows the statement answers, its columns
// taken two by two, `pairs` pairs a row; a failed statement is the one fault.
QStringList keys(platform::DbConnection& reg, const QString& sql, int pairs, QString& fault)
{
    QStringList found;
    platform::Query q(reg);
    // The fault is written only on failure and not cleared on success, so several calls can share
    // one variable and be checked once at the end.
    if (!q.exec(sql)) {
        fault = sql + QStringLiteral(": ") + q.error().text;
        return found;
    }
    // With two pairs a row gives two neighbouring entries: the columns "12/A", "af", "12/A", "d1"
    // become "12/A AF" and "12/A D1". The caller relies on this order to take the list apart
    // again.
    while (q.next())
        for (int p = 0; p < pairs; ++p)
            found << (q.value(2 * p).toString().trimmed() + QLatin1Char(' ') + q.value(2 * p + 1).toString().trimmed())
                         .toUpper();
    return found;
}

}  // namespace

QString formFileOf(const Application& a) { return QStringLiteral("AF") + a.ref + QStringLiteral("FORM.PDF"); }

QByteArray formCopyPackageBytes(const Application& a, bool formsOwnBytes, const QString& folder)
{
    // The substitute bytes differ from the registered form's while the file name stays the same,
    // which gives a copy that matches by name only.
    const QByteArray form =
        formsOwnBytes ? a.files.value(formFileOf(a)) : QByteArray("%PDF-1.4 another form of ") + a.ref.toLatin1();
    return documentsPackageBytes(
        {{formFileOf(a), form}, {QStringLiteral("EXTRA.PDF"), QByteArray("%PDF-1.4 extra of ") + a.ref.toLatin1()}},
        folder);
}

QByteArray formAtBPackageBytes(const Application& a, const QString& folder)
{
    return documentsPackageBytes(
        {{QStringLiteral("AF") + a.ref + QStringLiteral("FORM-B.PDF"),
          QByteArray("%PDF-1.4 form B of ") + a.ref.toLatin1()},
         {QStringLiteral("EXTRA-B.PDF"), QByteArray("%PDF-1.4 extra at B of ") + a.ref.toLatin1()}},
        folder, QStringLiteral("B"));
}

QStringList applicationFolderFaults(platform::DbConnection& reg, const QString& sub, const QString& form)
{
    if (!reg.open())
        return {QStringLiteral("the register can't be opened: ") + reg.lastError().text};
    const auto c = [&reg](const char* column) { return reg.quoteName(QLatin1String(column)); };
    // The character after the number is checked too, so "12" matches "12/A AF" and "12-1/A AF" but
    // not "123/A AF". The keys are in upper case, so the number has to be given that way as well.
    const auto ofSubmission = [&sub](const QString& key) {
        return key.startsWith(sub + QLatin1Char('/')) || key.startsWith(sub + QLatin1Char('-'));
    };
    QString fault;
    const QStringList documents = keys(
        reg,
        QStringLiteral("SELECT %1, %2 FROM %3").arg(c("DWGNO"), c("SHEETNO"), reg.quoteName(QStringLiteral("NEWMAIN"))),
        1, fault);
    // Folder, then content, for every link.
    const QStringList links = keys(
        reg,
        QStringLiteral("SELECT %1, %2, %3, %4 FROM %5")
            .arg(c("Fdwgno"), c("Fsheetno"), c("cDwgNo"), c("cSheetNo"), reg.quoteName(QStringLiteral("FOLDERTBL"))),
        2, fault);
    // With one list missing, the comparison would report documents as unfiled that may well be
    // filed, so the failed statement is returned alone.
    if (!fault.isEmpty())
        return {fault};
    const QString header = form.toUpper();
    QSet<QString> filed;
    QStringList faults;
    // Even entries are folders and the odd ones after them their contents, hence the step of two.
    for (qsizetype k = 0; k + 1 < links.size(); k += 2) {
        const QString& folder = links.at(k);
        const QString& content = links.at(k + 1);
        if (!ofSubmission(folder) && !ofSubmission(content))
            continue;
        // A document linked to a wrong folder is not added to the set, so if it is registered and
        // has no link to the right folder, the last loop names it a second time.
        if (folder != header)
            faults << QStringLiteral("%1 is filed in %2, which is not the application's folder").arg(content, folder);
        else
            filed.insert(content);
    }
    // The header is the link of the folder to itself, with the form's key on both sides; only that
    // link puts the key into the set.
    if (!filed.contains(header))
        faults << QStringLiteral("the application's folder %1 has no header").arg(header);
    // The form is a registered document like the others, so a missing header can give two lines.
    // An empty result means that no fault was found.
    for (const QString& document : documents)
        if (ofSubmission(document) && !filed.contains(document))
            faults << QStringLiteral("%1 is in no folder of the application").arg(document);
    return faults;
}

}  // namespace tavro::crashwalk
