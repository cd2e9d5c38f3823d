// Test entry for the core libraries: a Qt core application, no window system.
#include "support/main/isolated_home.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    tavro::test::IsolatedHome home;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
