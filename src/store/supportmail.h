#pragma once
// The Email Support command: asks the operator for a support query and mails it, with the
// program's name and version, to the support address of the installation settings, through the
// current user's mail profile.

#include <QObject>

namespace tavro {

// Asks "Enter Details of your support query" (banner "Nimbra Support Email", at most 254
// characters, key filter on). An empty answer or Cancel sends nothing. The mail goes to
// "Nimbra Support" at "SMTP:" and the support address, subject "TS:<user> at <organisation>",
// body "<program> -V.<major>.<minor>.<revision>" CR LF and the query, followed by the sender's
// spooler wait when the mail-client options ask for it ([CHECKSPOOLER]). Returns whether a mail
// was handed to the sender and accepted. No box: a missing support address and a failed send are
// logged as error lines "subEmailSupport:<why>".
[[nodiscard]] bool subEmailSupport(QObject* owner);

}  // namespace tavro
