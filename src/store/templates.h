#pragma once
// The document templates: TEMPLATES in the server database (logical name TAVRODB), key
// TEMPLATETYPE. The five fixed templates are loaded at start-up into module-level records; the
// intake looks further templates up by their document map (the root element of a forms
// description).

#include "platform/outcome.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavro {

struct TemplateRecord {
    QString
        TEMPLATETYPE;  // SUBRECTEMPLATE, TRACKTEMPLATE, SUBTEMPLATE, APPROVETEMPLATE, REJECTTEMPLATE, or a user type
    QString DESCRIPTION;
    QString FILENAME;  // file name of the template file
    QString PATH;  // its folder; PATH + FILENAME (no separator added) is the full name
    QString TEMPLATEFORMAT;  // appended to the names of the documents built from it
    QString DOCMAP;  // root element of the forms description it serves; empty for the fixed ones
};

// The five fixed templates, filled by LoadAllTemplates.
struct FixedTemplates {
    TemplateRecord gudtSubRecTemplate;  // SUBRECTEMPLATE: the receipt
    TemplateRecord gudtTrackTemplate;  // TRACKTEMPLATE: the tracking reply
    TemplateRecord gudtSubTemplate;  // SUBTEMPLATE: the submission sheet
    TemplateRecord gudtApproveTemplate;  // APPROVETEMPLATE: the approval notice
    TemplateRecord gudtRejectTemplate;  // REJECTTEMPLATE: the rejection notice
};
FixedTemplates& templates();
void resetTemplates();

// The template's file: PATH followed directly by FILENAME, each trimmed. When no file has that
// exact name, the entry of its folder whose name equals it without regard to case (a Windows
// office's SubRecTemplate.HTML for a row's subrectemplate.html), as the configuration files are
// found; the exact name when none does. Empty when FILENAME is.
QString fnTemplateFile(const TemplateRecord& record);

// Fills the record from the row whose DOCMAP equals docMap (when not empty) or whose
// TEMPLATETYPE equals the record's TEMPLATETYPE (compared without regard to case, trailing
// blanks not counting). No row: the record is left as it was. FILENAME, PATH and DOCMAP are
// trimmed; DESCRIPTION and TEMPLATEFORMAT are not; TEMPLATETYPE is not read back. A table
// without DOCMAP gets it (text, 60) and is read once more; a failure of that second read is
// returned to the caller (kind Database). Other failures are skipped silently and the field keeps
// its value.
Outcome<void> LoadTemplate(TemplateRecord& record, const QString& docMap);

// Loads the five fixed templates in turn; a failure is logged as "LoadAllTemplates:<description>"
// and the next template is loaded.
void LoadAllTemplates();

// Every row of TEMPLATES as stored (no trimming), in the database's order, for the templates
// page. A failure is logged as "LoadTemplateAll:<description>"; rows then holds what was read.
void LoadTemplateAll(QList<TemplateRecord>& rows);

// The templates page's save: updates the row of the record's TEMPLATETYPE (compared as
// LoadTemplate compares it) or adds one: FILENAME, PATH, TEMPLATEFORMAT, DESCRIPTION and DOCMAP
// as given (the page puts the type into an empty DOCMAP).
Outcome<void> subSaveTemplate(const TemplateRecord& record);

// Deletes the rows of the type; the number of rows deleted.
Outcome<int> fnDeleteTemplate(const QString& templateType);

}  // namespace tavro
