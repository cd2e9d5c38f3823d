#pragma once
// One table of a logical register database for the length of a routine: opens the connection
// of the logical name with OpenDBTable (which may rename the table for the server kind) and
// closes it again at the end only when this use had to open it, as every table access does.
//
//   RegisterTable t(QStringLiteral("FOLDERTBL"), QStringLiteral("ARCH"));
//   if (!t.ok()) ...;                       // OpenDBTable has reported the failure itself
//   platform::Query q(t.db());
//   q.exec("SELECT ... FROM " + t.quoted() + " WHERE " + t.db().textEquals("FDWGNO"), {...});

#include "platform/db.h"

#include <QString>

namespace tavro {

// The logical register names of a document: "MAIN" (also "HALDB" and the empty name), "ARCH"
// ("ARCHDB") and "SCAN" ("SCANDB"), compared without regard to case.
bool isDocumentRegister(const QString& logicalName);

class RegisterTable {
public:
    RegisterTable(const QString& table, const QString& logicalName);
    ~RegisterTable();
    RegisterTable(const RegisterTable&) = delete;
    RegisterTable& operator=(const RegisterTable&) = delete;

    bool ok() const { return m_db.isValid() && m_db.isOpen(); }
    platform::Db& db() { return m_db; }
    const QString& name() const { return m_table; }  // as stored (e.g. "NEWMAIN-ARCH")
    QString quoted() const { return m_db.quoteName(m_table); }
    // The description to report when the table could not be reached.
    QString failure() const;

private:
    QString m_table;
    QString m_logicalName;
    platform::Db m_db;
    int m_alreadyOpen = -1;
};

}  // namespace tavro
