#include "platform/mailsender.h"

namespace tavro::platform {

namespace {

std::unique_ptr<MailSender>& installed()
{
    static std::unique_ptr<MailSender> sender;
    return sender;
}

}  // namespace

MailSender* mailSender() { return installed().get(); }

void setMailSender(std::unique_ptr<MailSender> sender) { installed() = std::move(sender); }

SendResult sendMail(const OutgoingMail& mail)
{
    if (MailSender* sender = mailSender())
        return sender->send(mail);
    return {false, QStringLiteral("No mail sender is installed")};
}

}  // namespace tavro::platform
