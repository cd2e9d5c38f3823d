// A claimant name says whether its claim may be taken: a process this computer sees running keeps
// it, one that ended here frees it, and anything else (another computer, a name that can't be
// judged) is left to the claim's age.
#include "platform/claimant.h"

#include <QRegularExpression>
#include <QString>
#include <QSysInfo>

#include <gtest/gtest.h>
#include <unistd.h>

namespace tavro::platform {

namespace {

TEST(Claimant, AClaimantIsJudgedByItsComputerAndWhetherItsProcessRuns)
{
    const QString mine = claimantName();
    ASSERT_FALSE(mine.isEmpty());
    ASSERT_TRUE(mine.endsWith(QLatin1Char('M') + machineId()));
    const QString otherComputer =
        QString(mine).replace(machineId(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The older form named the computer by its host name alone.
    const QString startAndHost = mine.section(QLatin1Char('M'), 0, 0) + QLatin1Char('.');
    const QString host =
        QSysInfo::machineHostName().isEmpty() ? QStringLiteral("localhost") : QSysInfo::machineHostName();
    const struct {
        const char* name;
        QString claimant;
        ClaimantState state;
    } cases[] = {
        {"this process", mine, ClaimantState::AliveHere},
        {"a process of this computer that ended", QStringLiteral("P999999S1M") + machineId(), ClaimantState::EndedHere},
        {"a later process under the same id",
         QString(mine).replace(QRegularExpression(QStringLiteral("S\\d+M")), QStringLiteral("S1M")),
         ClaimantState::EndedHere},
        {"the same process id on another computer", otherComputer, ClaimantState::Elsewhere},
        {"older form, running here", startAndHost + host, ClaimantState::AliveHere},
        {"older form, another host", startAndHost + QStringLiteral("another-host"), ClaimantState::Elsewhere},
        {"older form, ended", QStringLiteral("P999999S1.") + host, ClaimantState::Elsewhere},
        {"a maildir unique name", QStringLiteral("1772442000.M1P%1Q0.host").arg(::getpid()), ClaimantState::Elsewhere},
        {"unreadable", QStringLiteral("P12x"), ClaimantState::Elsewhere},
        {"empty", QString(), ClaimantState::Elsewhere},
    };
    for (const auto& c : cases)
        EXPECT_EQ(claimantState(c.claimant), c.state) << c.name << ": " << c.claimant.toStdString();
}

}  // namespace
}  // namespace tavro::platform
