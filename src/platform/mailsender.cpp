#include "platform/mailsender.h"

namespace tavro::platform {

namespace {

std::unique_ptr<MailSender>& installedSender()
{
    static std::unique_ptr<MailSender> sender;
    return sender;
}

}  // namespace

MailSender* mailSender() { return installedSender().get(); }

void setMailSender(std::unique_ptr<MailSender> sender) { installedSender() = std::move(sender); }

SendResult sendMail(const OutgoingMail& mail)
{
    if (MailSender* sender = mailSender())
        return sender->send(mail);
    return {false, QStringLiteral("No mail sender is installed")};
}

}  // namespace tavro::platform
