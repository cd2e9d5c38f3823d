/*
 * Holds the process's one mail sender in an owning slot and passes each mail to whatever the slot
 * holds.
 */
#include "platform/mailsender.h"

namespace tavro::platform {

namespace {

std::unique_ptr<MailSender>& senderSlot()
{
    static std::unique_ptr<MailSender> sender;
    return sender;
}

}  // namespace

MailSender* installedMailSender() { return senderSlot().get(); }

// Destroys the sender it replaces, so a pointer got earlier from installedMailSender() dangles
// afterwards.
void setMailSender(std::unique_ptr<MailSender> sender) { senderSlot() = std::move(sender); }

SendOutcome sendMail(const OutgoingMail& mail)
{
    if (MailSender* sender = installedMailSender())
        return sender->send(mail);
    return Failure::of(Fault::Mail, QStringLiteral("No mail sender is installed"));
}

}  // namespace tavro::platform
