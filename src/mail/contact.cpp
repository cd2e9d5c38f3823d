/*
 * Builds a contact's two display texts from its stored parts, leaving out the separators of empty
 * ones.
 */
#include "mail/contact.h"

namespace tavro {

QVariant clsContact::Name() const
{
    QString name;
    // No space follows the dot: "Mr", "Ann" and "Lee" give "Mr.Ann Lee".
    if (!m_title.isEmpty())
        name += m_title + QLatin1Char('.');
    if (!m_foreName.isEmpty())
        name += m_foreName + QLatin1Char(' ');
    name += m_surName;
    return name;
}

QString clsContact::Telephone() const
{
    QString text = m_telInternational + m_telNational + m_telLocal;
    if (!m_telExtension.isEmpty())
        text += QStringLiteral(" Ext.") + m_telExtension;
    return text;
}

}  // namespace tavro
