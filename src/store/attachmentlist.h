#pragma once
// The attachments of one submission mail as a list numbered from 1 (clsAttachment). The mail
// intake adds an entry per attachment, the proposal reader sets the document details, the
// attachment log, the submission sheet and the registration read it. The cabinet expansion
// (Expand) belongs to the mail layer, which works on this list through its entries.
//
// Choosing an entry: members take an attachment file name and a number. A non-empty name
// chooses the first entry whose AttachFileName equals it without regard to case; an empty name
// chooses entry number index when 1 <= index <= Count(). Reading a field of no entry gives empty
// text; writing a field of no entry does nothing.

#include <QList>
#include <QString>
#include <QStringList>

namespace tavro {

struct AttachmentEntry {
    QString AttachName;  // name under which the entry is logged (a record number of kind ATTACH)
    QString AttachFileName;  // the attachment's file name; the key entries are found by
    QString FileName;  // the document's file name as the proposal gives it
    QString DwgNo;
    QString ShtNo;
    QString Title;
    QString Revd;
    QString Drgtype;
    QString ExtractedFile;  // full path of the saved attachment file
    QString ExpandedFile;  // full path of the document taken out of the cabinet
    QString Application;  // application references separated by ";"
    bool Compressed = false;  // the attachment file name ends in ".CAB" or ".ZIP"
};

class clsAttachment {
public:
    // Appends an entry and answers its number, or 0 with Error() "Blank File" (empty attach
    // name) or "Exists" (an entry with that attach name, compared without regard to case, is
    // already listed).
    qint16 Add(const QString& v_strAttachName, const QString& v_strExtractedFile, const QString& v_strAttachFileName);
    // Appends the reference to the entry's ";" list unless empty or already listed (any case).
    void AddApplication(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strApplication);
    // Removes the entry and renumbers the later ones; false with Error() "Does not exist".
    [[nodiscard]] bool Delete(const QString& v_strAttachFileName, qint16 v_intIndex);

    QString AttachName(qint16 v_intIndex) const;
    QString Application(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    // False for no entry (the old class raised an error there; no caller relied on it).
    [[nodiscard]] bool Compressed(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    QString ExtractedFile(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void ExtractedFile(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString ExpandedFile(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    QString FileName(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void FileName(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString AttachFileName(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    QString DwgNo(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void DwgNo(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString ShtNo(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void ShtNo(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString Revd(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void Revd(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString Title(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void Title(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString Drgtype(const QString& v_strAttachFileName, qint16 v_intIndex) const;
    void Drgtype(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue);
    QString Error() const { return m_error; }
    qint16 Count() const { return static_cast<qint16>(m_entries.size()); }
    // The entry's Application list split at ";" (index 0 empty and unused, pieces from 1); for
    // no entry a list holding only the empty index 0.
    QStringList ReturnAttachNames(const QString& v_strAttachFileName, qint16 v_intIndex) const;

    // The chosen entry, or nullptr; for the layer above (the cabinet expansion sets
    // ExpandedFile through it).
    AttachmentEntry* entry(const QString& v_strAttachFileName, qint16 v_intIndex);
    const AttachmentEntry* entry(const QString& v_strAttachFileName, qint16 v_intIndex) const;

private:
    QList<AttachmentEntry> m_entries;
    QString m_error;
};

}  // namespace tavro
