/*
 * Turns a name or raw address into the address a recipient carries. fnApplyNamingRule builds it
 * with fnDefineMailAddress, may have fnTemplateMadeAddress check it, and touches the recipient
 * only after that. The other path resolves names: subResolveCDOAddress logs on and asks
 * fnMailSystemAddress, which uses fnPlainMailAddress to judge both the name itself and the sender
 * addresses of the profiles. Nothing is kept between calls; the template and its flags are read
 * from mailClientSettings() each time.
 */
#include "mail/mailaddress.h"

#include "datalayer/connections.h"
#include "platform/mimemessage.h"
#include "platform/notifier.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

namespace tavro {

namespace {
// Counted in QString characters and inclusive: a built text of 32767 passes, one of 32768 is
// refused.
constexpr qsizetype kLongestText = 32767;
// These three are compared with upper-cased text, so they must stay upper case themselves.
const QString kSmtpPrefix = QStringLiteral("SMTP:");
const QString kEmailTag = QStringLiteral("<EMAIL>");
const QString kEmailNqTag = QStringLiteral("<EMAIL-NQ>");
}  // namespace

[[nodiscard]] bool fnDefineMailAddress(const QString& templ, bool smtp, const QString& address, QString& result,
                                       const QString& callerLabel)
{
    // Used for searching only; the result is cut from templ, which keeps the template's own case.
    const QString upper = templ.toUpper();
    QString bare = address;
    if (bare.left(5).toUpper() == kSmtpPrefix)
        bare = bare.mid(5);
    const QString prefix = smtp ? kSmtpPrefix : QString();

    QString built;
    const qsizetype at = upper.indexOf(kEmailTag);
    if (at >= 0)
        built = templ.left(at) + prefix + bare + templ.mid(at + kEmailTag.size());
    else if (upper.contains(kEmailNqTag) || templ.isEmpty())
        built = prefix + bare;
    else if (smtp)
        built = templ + kSmtpPrefix + bare + QLatin1Char('\'');
    else
        built = templ + QLatin1Char('\'') + bare + QLatin1Char('\'');

    if (built.size() > kLongestText) {
        subLogStatus(QStringLiteral("Error defining mail address in ") + callerLabel);
        return false;
    }
    result = built;
    return true;
}

[[nodiscard]] bool fnTemplateMadeAddress(const QString& address, const QString& built, const QString& callerLabel)
{
    // Refusal needs both halves: the address was a mail address before, and the built text no
    // longer is.
    if (!platform::wireAddress(built).isEmpty() || platform::wireAddress(address).isEmpty())
        return true;
    // Read here just for the log line, so the line is right only if the caller built the address
    // from these same loaded options.
    const QString templ = mailClientSettings().gstrInternetMail;
    subLogStatus(QStringLiteral("Error defining mail address in ") + callerLabel
                     + QStringLiteral(": [INTERNETMAIL] %1 makes %2 of %3, which is not one mail address")
                           .arg(templ.isEmpty() ? QStringLiteral("(empty)") : templ, built, address.trimmed()),
                 StatusWindow::None, true);
    return false;
}

[[nodiscard]] bool fnApplyNamingRule(MailRecipientEntry& recipient, const QString& name, const QString& address,
                                     const QString& callerLabel, bool namingRule, bool builtChecked)
{
    const MailClientSettingsValues& mc = mailClientSettings();
    QString built;
    if (!fnDefineMailAddress(mc.gstrInternetMail, mc.gblnSmtp, address, built, callerLabel))
        return false;
    // A caller that replaces the address afterwards passes builtChecked as false, as
    // SendCdoMessageNow does when it goes on to the address book.
    if (builtChecked && !fnTemplateMadeAddress(address, built, callerLabel))
        return false;
    recipient.Name = name;
    // The comparison is case-sensitive. The recipient's Type is not set here; that is left to the
    // caller.
    if (namingRule && mc.gstrNameStyle == QLatin1String("DUPLICATE"))
        recipient.Name = built;
    recipient.Address = built;
    return true;
}

QString fnAddressBookLookup(const QString& name)
{
    if (name.trimmed().isEmpty())
        return {};
    QString table = QStringLiteral("NAMESTBL");
    platform::DbConnection cn;
    // Still 0 after the open means this call closes the connection again; any other value leaves
    // it open for whoever opened it.
    int alreadyOpen = 0;
    OpenDBTable(table, QStringLiteral("HALDB"), cn, alreadyOpen);
    QString address;
    if (cn.isValid() && cn.isOpen()) {
        platform::Query q(cn);
        // The name travels as a query parameter, apart from the SQL text. Only the first row is
        // read, and the inner block ends the query before the connection may be closed.
        if (q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                       .arg(cn.quoteName(QStringLiteral("EmailAddress")), cn.quoteName(table),
                            cn.textEquals(QStringLiteral("Name"))),
                   {name})
            && q.next())
            address = q.value(0).toString().trimmed();
    }
    if (alreadyOpen == 0)
        CloseDBTable(cn, QStringLiteral("HALDB"));
    return address;
}

QString fnPlainMailAddress(const QString& address)
{
    QString given = address.trimmed();
    if (given.startsWith(kSmtpPrefix, Qt::CaseInsensitive))
        given = given.mid(kSmtpPrefix.size()).trimmed();
    // Anything wireAddress drops or changes makes bare differ from given, which refuses text
    // around the address.
    const QString bare = platform::wireAddress(given);
    const QString domain = bare.section(QLatin1Char('@'), 1);
    if (bare.isEmpty() || bare != given || !domain.contains(QLatin1Char('.')) || domain.startsWith(QLatin1Char('.'))
        || domain.endsWith(QLatin1Char('.')) || domain.contains(QLatin1String("..")))
        return {};
    return bare;
}

Outcome<std::optional<QString>> fnMailSystemAddress(const QString& name)
{
    const QString wanted = name.trimmed();
    if (wanted.isEmpty())
        return std::optional<QString>{};
    // A one-off address: the name is the address.
    if (const QString plain = fnPlainMailAddress(wanted); !plain.isEmpty())
        return std::optional<QString>{plain};
    // The loop runs through all profiles instead of stopping at the first match, because a later
    // one may show that the name is ambiguous.
    std::optional<QString> found;
    for (const MailProfile& profile : fnMailProfiles()) {
        const QString from = fnPlainMailAddress(profile.fromAddress);
        if (from.isEmpty())
            continue;  // a profile without a sending address is no entry of the address book
        if (profile.name.trimmed().compare(wanted, Qt::CaseInsensitive) != 0
            && profile.fromName.trimmed().compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        // Two matching profiles with the same address, letter case aside, are no conflict; the
        // spelling of the later one is kept.
        if (found && found->compare(from, Qt::CaseInsensitive) != 0)
            return Failure::of(
                Fault::Refused,
                QStringLiteral("The name %1 stands for more than one address in the address book").arg(wanted));
        found = from;
    }
    return found;
}

void subResolveCDOAddress(const QString& name, QString& address, const QString& profile, const QString& password)
{
    if (name.trimmed().isEmpty())
        return;
    const auto failed = [](const QString& description) {
        platform::msgBox(QStringLiteral("subResolveCDOAddress:") + description);
    };
    MailSession session;
    if (auto logon = session.Logon(profile, profile.isEmpty() ? QString() : password); !logon) {
        failed(logon.error());
        return;
    }
    const Outcome<std::optional<QString>> resolved = fnMailSystemAddress(name);
    // Logging off before the result is examined lets all three ways out below share this one call.
    session.Logoff();
    if (!resolved) {
        failed(resolved.error());
        return;
    }
    if (!resolved->has_value()) {
        failed(QStringLiteral("The name %1 is not in the address book").arg(name.trimmed()));
        return;
    }
    // The first dereference opens the Outcome, the second the optional; both checks above must
    // come before it.
    address = **resolved;
}

}  // namespace tavro
