// Test entry for the core libraries: a Qt core application, no window system.
#include "support/main/isolated_home.h"
#include "support/statementfaults.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    tavro::test::IsolatedHome home;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // A statement refused as written on the case's backend fails the case, unless it expected that.
    ::testing::UnitTest::GetInstance()->listeners().Append(tavro::test::newStatementFaultListener());
    return RUN_ALL_TESTS();
}
