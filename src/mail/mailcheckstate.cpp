/*
 * Keeps one flag for the whole process; the guard that found it clear sets it and clears it again
 * when destroyed.
 */
#include "mail/mailcheckstate.h"

namespace tavro {

MailCheckValues& mailCheckState()
{
    static MailCheckValues state;
    return state;
}

MailCheckBusy::MailCheckBusy()
{
    if (mailCheckState().gblnMailCheckBusy)
        return;
    mailCheckState().gblnMailCheckBusy = true;
    m_acquired = true;
}

MailCheckBusy::~MailCheckBusy()
{
    // A refused guard must not clear the flag, because the one that set it is still running.
    if (m_acquired)
        mailCheckState().gblnMailCheckBusy = false;
}

}  // namespace tavro
