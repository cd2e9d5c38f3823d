#pragma once
// Mail addresses: the recipient address every outgoing mail carries, built from the address
// template of the mail-client options, the naming rule of the senders, and the address book
// (the register users' addresses).

#include "mail/mailsession.h"

#include <QString>

namespace tavro {

// Builds the recipient address from the template ([INTERNETMAIL]) and the [SMTP] flag:
// "<EMAIL>" is replaced by the address (the text around it kept), "<EMAIL-NQ>" gives the bare
// address, an empty template the address; "SMTP:" goes before the address when smtp is set, and
// a leading "SMTP:" of the address is dropped first. The result is written only on success; a
// failure writes "Error defining mail address in " and the caller label as a status line.
[[nodiscard]] bool fnDefineMailAddress(const QString& templ, bool smtp, const QString& address, QString& result,
                                       const QString& callerLabel);

// The recipient naming rule of the senders: Name is the given name, Address the built address,
// and with [NAMESTYLE] "DUPLICATE" the Name becomes the built address too. The address is built
// from the loaded mail-client options. False (recipient unchanged) when it can't be built.
[[nodiscard]] bool fnApplyNamingRule(MailRecipientEntry& recipient, const QString& name, const QString& address,
                                     const QString& callerLabel, bool namingRule = true);

// The address book: the register user's (or group's) mail address by display name, compared
// without regard to case. Answers empty when the name is unknown or the register can't be read.
QString fnAddressBookLookup(const QString& name);

// Logs on to the profile (the default profile with no password when the profile is empty),
// resolves the name through the address book and writes the address. Any failure leaves the
// address as it was and logs nothing; an unknown name writes the empty address.
void subResolveCDOAddress(const QString& name, QString& address, const QString& profile, const QString& password);

}  // namespace tavro
