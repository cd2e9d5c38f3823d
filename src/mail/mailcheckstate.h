#pragma once
// The busy flag of the mailbox check: set while a mailbox check (or the support mail, which works
// with the same mailbox) runs, so that a second one requested meanwhile is refused.

namespace tavro {

struct MailCheckValues {
    bool gblnMailCheckBusy = false;
};
MailCheckValues& mailCheckState();

// Holds the flag for its lifetime; acquired() is false when it was already set.
class MailCheckBusy {
public:
    MailCheckBusy();
    ~MailCheckBusy();
    MailCheckBusy(const MailCheckBusy&) = delete;
    MailCheckBusy& operator=(const MailCheckBusy&) = delete;
    [[nodiscard]] bool acquired() const { return m_acquired; }

private:
    bool m_acquired = false;
};

}  // namespace tavro
