#include "tasks/cxxml.h"

namespace tavro {

CxXml CxXml::loaded(const QString& schemaName, const QString& schemaPath, const QStringList& fieldNames)
{
    CxXml xml;
    xml.m_schemaName = schemaName;
    xml.m_schemaPath = schemaPath;
    xml.m_loadState = kSchemaLoaded;
    for (const QString& name : fieldNames)
        xml.m_fields.append(Field{name, QString()});
    return xml;
}

CxXml CxXml::failed(const QString& schemaName, const QString& schemaPath, int loadError, const QString& fault)
{
    CxXml xml;
    xml.m_schemaName = schemaName;
    xml.m_schemaPath = schemaPath;
    xml.m_loadState = 0;
    xml.m_loadError = loadError;
    xml.m_loadFault = fault;
    xml.m_fields.append(Field{QStringLiteral("SCHEMAERROR"), QString()});
    return xml;
}

bool CxXml::SetValueAt(int index, const QString& value)
{
    if (index < 1 || index > m_fields.size())
        return false;
    m_fields[index - 1].value = value;
    return true;
}

QString CxXml::ValueAt(int index) const
{
    if (index < 1 || index > m_fields.size())
        return {};
    return m_fields.at(index - 1).value;
}

int CxXml::FieldIndexOf(const QString& name) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).name.compare(name, Qt::CaseInsensitive) == 0)
            return i + 1;
    }
    return 0;
}

QString CxXml::FieldNameAt(int index) const
{
    if (index < 1 || index > m_fields.size())
        return {};
    return m_fields.at(index - 1).name;
}

void CxXml::setField(const QString& name, const QString& value)
{
    if (const int index = FieldIndexOf(name))
        m_fields[index - 1].value = value;
    else
        m_fields.append(Field{name, value});
}

}  // namespace tavro
