// The environment file a scheduled run names ([ENVFILE=…]): read as a shell would read what
// tavro-make-sample writes, never run, and only from a file no other account could have written.
#include "platform/logger.h"
#include "shell/entry.h"
#include "support/testsupport.h"

#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavro {
namespace {

TEST(EnvFileTest, AssignmentsAreReadAsAShellWouldAndAnythingElseSetsNothing)
{
    test::TempDir dir;
    test::EnvVars env;
    env.unset("TAVRO_ENV_TEST");
    env.unset("TAVRO_ENV_OTHER");
    const struct {
        const char* name;
        const char* line;
        const char* value;  // nullptr: the file is refused
    } cases[] = {
        {"a plain value", "TAVRO_ENV_TEST=/srv/tavro/config", "/srv/tavro/config"},
        {"a quoted value", "TAVRO_ENV_TEST='/srv/my tavro/$HOME;x'", "/srv/my tavro/$HOME;x"},
        {"a quote inside", "TAVRO_ENV_TEST='/srv/ann'\\''s/config'", "/srv/ann's/config"},
        {"exported", "export TAVRO_ENV_TEST='1'", "1"},
        {"empty", "TAVRO_ENV_TEST=", ""},
        {"a command in it", "TAVRO_ENV_TEST=$(touch /tmp/x)", nullptr},
        {"a variable in it", "TAVRO_ENV_TEST=$HOME/x", nullptr},
        {"two words", "TAVRO_ENV_TEST=a b", nullptr},
        {"a quote left open", "TAVRO_ENV_TEST='a", nullptr},
        {"a command alone", "touch /tmp/x", nullptr},
        {"a name that is none", "1X=2", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = QByteArray("# the sample's environment\n\nTAVRO_ENV_OTHER='set'\n") + c.line + "\n";
        ASSERT_TRUE(dir.write(QStringLiteral("tavro.env"), text));
        env.unset("TAVRO_ENV_TEST");
        env.unset("TAVRO_ENV_OTHER");
        const Outcome<void> loaded = fnLoadEnvFile(dir.file(QStringLiteral("tavro.env")));
        if (!c.value) {
            ASSERT_FALSE(loaded);
            EXPECT_TRUE(loaded.error().startsWith(QStringLiteral("line 4 of ")
                                                  + platform::typedWord(dir.file(QStringLiteral("tavro.env")))))
                << loaded.error().toStdString();
            EXPECT_FALSE(qEnvironmentVariableIsSet("TAVRO_ENV_OTHER")) << "a refused file sets nothing";
            continue;
        }
        ASSERT_TRUE(loaded) << loaded.error().toStdString();
        EXPECT_EQ(qgetenv("TAVRO_ENV_TEST"), QByteArray(c.value));
        EXPECT_EQ(qgetenv("TAVRO_ENV_OTHER"), QByteArray("set"));
    }

    // A file another account could change is not read at all. Every account may write it, its
    // group may not: the mend is `chmod o-w` whoever runs this and whoever else is in their group
    // (a group write is `go-w` only where that group holds other accounts).
    ASSERT_TRUE(dir.write(QStringLiteral("tavro.env"), "TAVRO_ENV_OTHER='set'\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("tavro.env"))).constData(), 0646), 0);
    env.unset("TAVRO_ENV_OTHER");
    const Outcome<void> loaded = fnLoadEnvFile(dir.file(QStringLiteral("tavro.env")));
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().endsWith(QStringLiteral("; the command that mends it: `chmod o-w ")
                                        + dir.file(QStringLiteral("tavro.env")) + QLatin1Char('`')))
        << loaded.error().toStdString();
    EXPECT_FALSE(qEnvironmentVariableIsSet("TAVRO_ENV_OTHER"));
}

}  // namespace
}  // namespace tavro
