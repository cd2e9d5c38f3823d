#pragma once
// Cabinets for the Planning Portal mail tests, made with gcab in a temporary folder.

#include "support/testsupport.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <utility>

namespace tavro::test {

// The bytes of a cabinet holding the files (name, content).
inline QByteArray makeCabinet(const QList<std::pair<QString, QByteArray>>& files)
{
    TempDir source;
    QStringList args{QStringLiteral("-c"), QStringLiteral("-z"), source.file(QStringLiteral("out.cab"))};
    for (const auto& [name, content] : files) {
        EXPECT_TRUE(source.write(name, content));
        args << name;
    }
    QProcess gcab;
    gcab.setWorkingDirectory(source.path());
    gcab.start(QStringLiteral("gcab"), args);
    EXPECT_TRUE(gcab.waitForFinished(60000));
    EXPECT_EQ(gcab.exitCode(), 0) << gcab.readAllStandardError().toStdString();
    return source.read(QStringLiteral("out.cab"));
}

}  // namespace tavro::test
