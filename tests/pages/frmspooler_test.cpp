/*
 * Checks both ways the spooler wait window can end: run() returns false when the check callback
 * ends the wait and true when the operator dismisses it.
 */
#include "modal_driver.h"
#include "pages/frmspooler.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tavro {

namespace {

TEST(SpoolerWindow, ClosesItselfWhenTheCheckSaysTheWaitIsOver)
{
    int checks = 0;
    // The first check returns true (1 < 2) and the wait goes on; the second returns false and ends
    // it. Each adds a dot, hence two in the label.
    frmSpooler window([&](SpoolerWaitState& state) {
        ++checks;
        state.caption += QLatin1Char('.');
        return checks < 2;
    });
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Checking MAPI Spooler"));
    EXPECT_FALSE(window.run());
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(window.lblAction()->text(), QStringLiteral("Waiting for MAPI Spooler.."));
}

TEST(SpoolerWindow, DismissEndsTheWaitAtOnceAndEscapeDoesNot)
{
    frmSpooler window([](SpoolerWaitState&) { return true; });
    bool stillOpenAfterEscape = false;
    test::whenModal<frmSpooler>(
        [&](frmSpooler* w) {
            // Escape arrives as reject(), which must leave the window open.
            w->reject();
            stillOpenAfterEscape = w->isVisible();
            w->btnClose()->click();
        },
        [](frmSpooler* w) { w->done(0); });
    EXPECT_TRUE(window.run());
    EXPECT_TRUE(stillOpenAfterEscape);
}

}  // namespace
}  // namespace tavro
