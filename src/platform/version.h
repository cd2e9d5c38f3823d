#pragma once
// The program's version: the CMake project version with its revision ("0.1.0"). The day's log,
// the mails and the XML the server writes for its peers all say this one text.

#include <QString>

namespace tavro::platform {

QString versionText();

}  // namespace tavro::platform
