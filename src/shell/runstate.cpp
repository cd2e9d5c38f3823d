/*
 * Keeps the one RunStateValues record that the start-up and the checks share, with the rules for
 * changing it. The note functions only add failures; a later success clears nothing, and
 * resetRunState starts afresh.
 */
#include "shell/runstate.h"

#include <pwd.h>
#include <unistd.h>

namespace tavro {

RunStateValues& runState()
{
    static RunStateValues state;
    return state;
}

void resetRunState() { runState() = RunStateValues{}; }

[[nodiscard]] bool fnNoteCheckResult(bool ok)
{
    if (!ok)
        runState().gblnCheckFailed = true;
    return ok;
}

Outcome<void> fnNoteCheckResult(Outcome<void> result)
{
    if (!result)
        runState().gblnCheckFailed = true;
    return result;
}

void noteExitStatus(int status)
{
    // Statuses rank by number: 4 noted after 5 leaves 5, and 6 then replaces it.
    if (status > runState().exitStatus)
        runState().exitStatus = status;
}

QString fnStartingUserName()
{
    for (const char* name : {"USERNAME", "USER", "LOGNAME"}) {
        const QString value = qEnvironmentVariable(name);
        if (!value.isEmpty())
            return value;
    }
    // Reached when all three variables are unset or empty; the account is that of the effective
    // user.
    if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_name)
        return QString::fromLocal8Bit(account->pw_name);
    return {};
}

[[nodiscard]] bool fnEndsAutomatically(const QString& endWord)
{
    return endWord.compare(QLatin1String("AUTO"), Qt::CaseInsensitive) == 0;
}

}  // namespace tavro
