#pragma once
// System helpers: the computer's name, the values that stood in the registry (now kept in the
// settings file), the default mail profile, and the data layer's own error file ErrorLog.txt in
// the central folder. The timed program runner is XnTavro (datalayer/xntavro.h).

#include "datalayer/localconfig.h"

#include <QString>
#include <QVariant>

#include <optional>

namespace tavro {

// This computer's name (not the user's); empty when it cannot be read.
QString fnComputerName();

// A value of the settings file standing where the registry value stood. Under
// "HKEY_CURRENT_USER" (or "HKCU") the key is subKey/valueName; under any other root key it is
// rootKey/subKey/valueName. A text comes back as text up to its first NUL; a number stored as
// "dword:<8 hex digits>" (or as a number) comes back as a 32-bit integer; an expandable or
// multi-line value ("hex(2):…", "hex(7):…", a list), a missing value or any other kind gives the
// empty text.
QVariant ReadRegValue(const QString& rootKey, const QString& subKey, const QString& valueName);

// The default mail profile (the DefaultProfile value of the mail profiles key), read a second
// time when the first read gives nothing.
QString fnReturnDefaultProfile();

// Appends one line to ErrorLog.txt in the central folder:
//   'dd/mm/yy hh:nn:ss','<computer>','<source>','<message>','<number>','<description>' CR LF
// with 0 and "Not an error" when no error is handed over. Line breaks and other control
// characters in the texts are escaped as the daily log writes them (fnLogSafeText), so every
// record stays one line. Nothing is written when the central
// folder (trimmed) is empty, "C:" or "/". Never fails towards the caller.
void subWriteErrorLog(const QString& source, const std::optional<ErrInfo>& error, const QString& message);

}  // namespace tavro
