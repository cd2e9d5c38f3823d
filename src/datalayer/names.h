#pragma once
// The names every layer writes the same way: the logical names of the registers and of the server
// database, and the line end of the files and mails the server writes.

#include <QString>

namespace tavro {

inline const QString kMain = QStringLiteral("MAIN");  // the main register
inline const QString kArch = QStringLiteral("ARCH");  // the archive register
inline const QString kHalDb = QStringLiteral("HALDB");  // the register database's logical name
inline const QString kServerDb = QStringLiteral("TAVRODB");  // the server database's logical name
inline const QString kCrLf = QStringLiteral("\r\n");

// The old data provider's words for a stored value that can't be read, as the log lines give them.
inline const QString kInvalidUseOfNullText = QStringLiteral("Invalid use of Null");
inline const QString kTypeMismatchText = QStringLiteral("Type mismatch");
inline const QString kOverflowText = QStringLiteral("Overflow");

}  // namespace tavro
