#pragma once
// Mail addresses: the recipient address every outgoing mail carries, built from the address
// template of the mail-client options, the naming rule of the senders, the register users'
// addresses, and the mail system's address book.

#include "mail/mailsession.h"
#include "platform/outcome.h"

#include <QString>

#include <optional>

namespace tavro {

// Builds the recipient address from the template ([INTERNETMAIL]) and the [SMTP] flag:
// "<EMAIL>" is replaced by the address (the text around it kept), "<EMAIL-NQ>" gives the bare
// address, an empty template the address; "SMTP:" goes before the address when smtp is set, and
// a leading "SMTP:" of the address is dropped first. The result is written only on success; a
// failure writes "Error defining mail address in " and the caller label as a status line.
[[nodiscard]] bool fnDefineMailAddress(const QString& templ, bool smtp, const QString& address, QString& result,
                                       const QString& callerLabel);

// Whether the address the template built of a mail address is still one mail address (after a
// leading "SMTP:"); one it made into something else (a template without "<EMAIL>", such as
// "INTERNET") is refused with an error line "Error defining mail address in <label>: [INTERNETMAIL]
// <template> makes <built> of <address>, which is not one mail address". An address that was no
// mail address before the template is left to the callers' own refusals.
[[nodiscard]] bool fnTemplateMadeAddress(const QString& address, const QString& built, const QString& callerLabel);

// The recipient naming rule of the senders: Name is the given name, Address the built address,
// and with [NAMESTYLE] "DUPLICATE" the Name becomes the built address too. The address is built
// from the loaded mail-client options. False (recipient unchanged) when it can't be built, or when
// builtChecked and the template made it no mail address (fnTemplateMadeAddress).
[[nodiscard]] bool fnApplyNamingRule(MailRecipientEntry& recipient, const QString& name, const QString& address,
                                     const QString& callerLabel, bool namingRule = true, bool builtChecked = true);

// The bare address when `address` ("SMTP:" allowed in front) is one plain mail address with a
// dotted domain; empty for a list, a display name, or anything else.
QString fnPlainMailAddress(const QString& address);

// The register user's (or group's) mail address by display name, compared without regard to
// case. Answers empty when the name is unknown or the register can't be read.
QString fnAddressBookLookup(const QString& name);

// The mail system's address book, which knows the installation's mail accounts and one-off
// addresses: a name that is itself one plain mail address stands for that address; a mail
// profile's name or its From display name (compared without regard to case, blanks around it not
// counting) stands for the profile's From address. Nothing when it knows no such name; a failure
// when the name stands for two different addresses.
Outcome<std::optional<QString>> fnMailSystemAddress(const QString& name);

// Logs on to the profile (the default profile with no password when the profile is empty) and
// resolves the name through the mail system's address book into the address. When it can't (the
// logon failed, the address book does not know the name or finds it twice) it shows the box
// "subResolveCDOAddress:<description>" and leaves the address as it was. An empty name has
// nothing to resolve: no logon, no box, the address stays.
void subResolveCDOAddress(const QString& name, QString& address, const QString& profile, const QString& password);

}  // namespace tavro
