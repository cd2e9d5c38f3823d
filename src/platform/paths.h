#pragma once
// The user's own folders and the one way paths are put together. The folders come from
// QStandardPaths (so $XDG_CONFIG_HOME, $XDG_DATA_HOME and the test mode are honoured) with the
// program's folder name "tavro" below them.

#include <QString>

namespace tavro::platform {

// The application name: the name of the program's folder below the user's folders.
inline const QString kApplicationName = QStringLiteral("tavro");

// <config>/tavro, e.g. ~/.config/tavro.
QString userConfigFolder();
// <data>/tavro, e.g. ~/.local/share/tavro.
QString userDataFolder();

// folder + '/' + name, without doubling a '/' the folder already ends with; the name alone when
// the folder is empty.
QString joinPath(const QString& folder, const QString& name);

}  // namespace tavro::platform
