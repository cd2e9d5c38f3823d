#pragma once
// Every test program runs with its own home and user folders in a temporary folder, so no test
// reads or writes the real user's settings, data or logs, whoever starts it and however.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tavro::test {

class IsolatedHome {
public:
    IsolatedHome()
    {
        const QString root = m_dir.path();
        const struct {
            const char* name;
            const char* folder;
        } folders[] = {{"HOME", "home"},
                       {"XDG_CONFIG_HOME", "home/.config"},
                       {"XDG_DATA_HOME", "home/.local/share"},
                       {"XDG_CACHE_HOME", "home/.cache"},
                       {"XDG_STATE_HOME", "home/.local/state"},
                       {"XDG_RUNTIME_DIR", "runtime"}};
        for (const auto& f : folders) {
            const QString path = root + QLatin1Char('/') + QLatin1String(f.folder);
            QDir().mkpath(path);
            qputenv(f.name, QFile::encodeName(path));
        }
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace tavro::test
