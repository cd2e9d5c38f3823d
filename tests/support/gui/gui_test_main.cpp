// Test entry for the windowed libraries: a widgets application (offscreen under ctest).
#include "support/main/isolated_home.h"
#include "support/statementfaults.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Test listing at build time runs without ctest's environment; never reach for a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    tavro::test::IsolatedHome home;
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A statement refused as written on the case's backend fails the case, unless it expected that.
    ::testing::UnitTest::GetInstance()->listeners().Append(tavro::test::newStatementFaultListener());
    return RUN_ALL_TESTS();
}
