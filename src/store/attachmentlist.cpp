/*
 * Keeps a submission's attachments as a list of entries that callers reach by file name or by a
 * number counted from 1. The getters and setters, Delete and AddApplication all find their entry
 * through entry(), so the same lookup rule holds for each of them. An entry that is not found
 * yields empty text or false, and a setter then does nothing. Add and Delete clear m_error first
 * and leave the reason there when they refuse.
 */
#include "store/attachmentlist.h"

#include "datalayer/filehelpers.h"
#include "datalayer/texthelpers.h"

namespace tavro {

namespace {

// The extension is compared together with its dot and without regard to case, so "plan.zip" and
// "PLAN.ZIP" both count.
[[nodiscard]] bool isCompressedName(const QString& attachFileName)
{
    const QString extension = fnReturnExtension(attachFileName);
    return extension.compare(QLatin1String(".CAB"), Qt::CaseInsensitive) == 0
           || extension.compare(QLatin1String(".ZIP"), Qt::CaseInsensitive) == 0;
}

}  // namespace

// A name, when given, decides alone: the number is ignored, and an unknown name does not fall back
// to it. Of several entries with the same name the first is found. The pointer leads into
// m_entries and must not be kept across an Add or Delete.
const AttachmentEntry* clsAttachment::entry(const QString& v_strAttachFileName, qint16 v_intIndex) const
{
    if (!v_strAttachFileName.isEmpty()) {
        for (const AttachmentEntry& e : m_entries) {
            if (e.AttachFileName.compare(v_strAttachFileName, Qt::CaseInsensitive) == 0)
                return &e;
        }
        return nullptr;
    }
    // Numbers run from 1 to the entry count, positions from 0: number 1 is position 0, and number
    // 0 finds nothing.
    if (v_intIndex < 1 || v_intIndex > m_entries.size())
        return nullptr;
    return &m_entries[v_intIndex - 1];
}

AttachmentEntry* clsAttachment::entry(const QString& v_strAttachFileName, qint16 v_intIndex)
{
    // std::as_const picks the const overload, which holds the lookup. Without it this function
    // would call itself without end.
    return const_cast<AttachmentEntry*>(std::as_const(*this).entry(v_strAttachFileName, v_intIndex));
}

// Returns the new entry's number, or 0 when it was refused.
qint16 clsAttachment::Add(const QString& v_strAttachName, const QString& v_strExtractedFile,
                          const QString& v_strAttachFileName)
{
    m_error.clear();
    if (v_strAttachName.isEmpty()) {
        m_error = QStringLiteral("Blank File");
        return 0;
    }
    // Entries are told apart by their attach name: the intake gives each a new record number, so
    // two attachments that share a file name are both kept (the second reachable by number).
    for (const AttachmentEntry& e : m_entries) {
        if (e.AttachName.compare(v_strAttachName, Qt::CaseInsensitive) == 0) {
            m_error = QStringLiteral("Exists");
            return 0;
        }
    }
    // Entry numbers are qint16, so 32767 is the last one that can be given out.
    if (m_entries.size() >= std::numeric_limits<qint16>::max()) {
        m_error = QStringLiteral("Too many attachments");
        return 0;
    }
    AttachmentEntry e;
    e.AttachName = v_strAttachName;
    e.ExtractedFile = v_strExtractedFile;
    e.AttachFileName = v_strAttachFileName;
    // Worked out once, from the name given here. AttachFileName gets no setter below, so name and
    // flag stay in step.
    e.Compressed = isCompressedName(v_strAttachFileName);
    m_entries.append(e);
    return Count();
}

// The separator must be the one ReturnAttachNames splits by.
void clsAttachment::AddApplication(const QString& v_strAttachFileName, qint16 v_intIndex,
                                   const QString& v_strApplication)
{
    if (AttachmentEntry* e = entry(v_strAttachFileName, v_intIndex))
        subAddToList(e->Application, v_strApplication, QStringLiteral(";"), 0);
}

// Entries behind the deleted one move up: after deleting number 2 of 3, the old number 3 is number
// 2. A loop that deletes by number should therefore run from the end.
bool clsAttachment::Delete(const QString& v_strAttachFileName, qint16 v_intIndex)
{
    m_error.clear();
    const AttachmentEntry* e = entry(v_strAttachFileName, v_intIndex);
    if (!e) {
        m_error = QStringLiteral("Does not exist");
        return false;
    }
    // The entry lies in the list's own array, so the pointer difference is its position: entry
    // number 3 gives 2.
    m_entries.removeAt(e - m_entries.constData());
    return true;
}

// Goes by number alone, which lets a caller walk the list from 1 to Count() and reach entries that
// share a file name.
QString clsAttachment::AttachName(qint16 v_intIndex) const
{
    const AttachmentEntry* e = entry(QString(), v_intIndex);
    return e ? e->AttachName : QString();
}

// The argument names both the method and the field it reads. Empty text can mean an empty field or
// an unknown entry; the getter does not tell them apart.
#define TAVRO_ATTACHMENT_GETTER(member)                                                                                \
    QString clsAttachment::member(const QString& v_strAttachFileName, qint16 v_intIndex) const                         \
    {                                                                                                                  \
        const AttachmentEntry* e = entry(v_strAttachFileName, v_intIndex);                                             \
        return e ? e->member : QString();                                                                              \
    }
// An unknown entry is passed over without a word: m_error is not touched.
#define TAVRO_ATTACHMENT_SETTER(member)                                                                                \
    void clsAttachment::member(const QString& v_strAttachFileName, qint16 v_intIndex, const QString& v_strValue)       \
    {                                                                                                                  \
        if (AttachmentEntry* e = entry(v_strAttachFileName, v_intIndex))                                               \
            e->member = v_strValue;                                                                                    \
    }

TAVRO_ATTACHMENT_GETTER(Application)
TAVRO_ATTACHMENT_GETTER(ExtractedFile)
TAVRO_ATTACHMENT_SETTER(ExtractedFile)
TAVRO_ATTACHMENT_GETTER(ExpandedFile)
TAVRO_ATTACHMENT_GETTER(FileName)
TAVRO_ATTACHMENT_SETTER(FileName)
TAVRO_ATTACHMENT_GETTER(AttachFileName)
TAVRO_ATTACHMENT_GETTER(DwgNo)
TAVRO_ATTACHMENT_SETTER(DwgNo)
TAVRO_ATTACHMENT_GETTER(ShtNo)
TAVRO_ATTACHMENT_SETTER(ShtNo)
TAVRO_ATTACHMENT_GETTER(Revd)
TAVRO_ATTACHMENT_SETTER(Revd)
TAVRO_ATTACHMENT_GETTER(Title)
TAVRO_ATTACHMENT_SETTER(Title)
TAVRO_ATTACHMENT_GETTER(Drgtype)
TAVRO_ATTACHMENT_SETTER(Drgtype)

#undef TAVRO_ATTACHMENT_GETTER
#undef TAVRO_ATTACHMENT_SETTER

bool clsAttachment::Compressed(const QString& v_strAttachFileName, qint16 v_intIndex) const
{
    // An unknown entry counts as not compressed.
    const AttachmentEntry* e = entry(v_strAttachFileName, v_intIndex);
    return e && e->Compressed;
}

QStringList clsAttachment::ReturnAttachNames(const QString& v_strAttachFileName, qint16 v_intIndex) const
{
    QStringList pieces;
    subSplitString(Application(v_strAttachFileName, v_intIndex), QStringLiteral(";"), pieces);
    return pieces;
}

}  // namespace tavro
