#pragma once
// The broker's XML object of one request or answer: the fields of a schema, by index from 1 and
// by name, their values as text. A schema the broker could not load gives an object whose
// LoadState is not 2 and whose LoadError says why (2 invalid schema, 3 schema not found); such
// an object holds the one field "SCHEMAERROR", and a request made of it is refused.

#include <QList>
#include <QString>

namespace tavro {

class CxXml {
public:
    static constexpr int kSchemaLoaded = 2;
    static constexpr int kInvalidSchema = 2;
    static constexpr int kSchemaNotFound = 3;

    CxXml() = default;
    // A loaded object of the schema's fields, all empty.
    static CxXml loaded(const QString& schemaName, const QString& schemaPath, const QStringList& fieldNames);
    // The object of a schema that could not be loaded; `fault` says what is wrong with it.
    static CxXml failed(const QString& schemaName, const QString& schemaPath, int loadError,
                        const QString& fault = QString());

    // False (and nothing set) for an index outside 1 … FieldCount.
    [[nodiscard]] bool SetValueAt(int index, const QString& value);
    // Empty outside 1 … FieldCount.
    QString ValueAt(int index) const;
    QString SchemaPath() const { return m_schemaPath; }
    QString schemaName() const { return m_schemaName; }
    // The index of the first field of that name, compared without regard to case; 0 when absent.
    int FieldIndexOf(const QString& name) const;
    QString ValueOf(const QString& name) const { return ValueAt(FieldIndexOf(name)); }
    QString FieldNameAt(int index) const;
    int FieldCount() const { return int(m_fields.size()); }
    int LoadState() const { return m_loadState; }
    int LoadError() const { return m_loadError; }
    // What is wrong with a schema that could not be loaded (empty when nothing more is known).
    QString loadFault() const { return m_loadFault; }

    // An answer's field: a name the object holds takes the value, a new name is appended.
    void setField(const QString& name, const QString& value);

private:
    struct Field {
        QString name;
        QString value;
    };
    QList<Field> m_fields;
    QString m_schemaName;
    QString m_schemaPath;
    int m_loadState = 0;
    int m_loadError = 0;
    QString m_loadFault;
};

}  // namespace tavro
