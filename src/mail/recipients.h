#pragma once
// The register users as the mail senders reach them: a name is looked up in the register's user
// table (GetEmailProps), and a user who takes internal register messages gets a MAILTBL row with
// a fresh MAILREF number, urgency "Normal Priority", sent by the sending profile's name.

namespace tavro {

// Installs the look-up and the internal message into the mail senders (mail/mailsend.h).
void installRegisterRecipients();

}  // namespace tavro
