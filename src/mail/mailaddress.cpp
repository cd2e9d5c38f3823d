#include "mail/mailaddress.h"

#include "datalayer/connections.h"
#include "store/mailclient.h"
#include "store/statuslog.h"

namespace tavro {

namespace {
constexpr qsizetype kLongestText = 32767;
const QString kSmtpPrefix = QStringLiteral("SMTP:");
const QString kEmailTag = QStringLiteral("<EMAIL>");
const QString kEmailNqTag = QStringLiteral("<EMAIL-NQ>");
}  // namespace

[[nodiscard]] bool fnDefineMailAddress(const QString& templ, bool smtp, const QString& address, QString& result,
                                       const QString& callerLabel)
{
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

[[nodiscard]] bool fnApplyNamingRule(MailRecipientEntry& recipient, const QString& name, const QString& address,
                                     const QString& callerLabel, bool namingRule)
{
    const MailClientSettingsValues& mc = mailClientSettings();
    QString built;
    if (!fnDefineMailAddress(mc.gstrInternetMail, mc.gblnSmtp, address, built, callerLabel))
        return false;
    recipient.Name = name;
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
    int alreadyOpen = 0;
    OpenDBTable(table, QStringLiteral("HALDB"), cn, alreadyOpen);
    QString address;
    if (cn.isValid() && cn.isOpen()) {
        platform::Query q(cn);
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

void subResolveCDOAddress(const QString& name, QString& address, const QString& profile, const QString& password)
{
    MailSession session;
    if (!session.Logon(profile, profile.isEmpty() ? QString() : password))
        return;
    MailMessage message = session.newMessage();
    MailRecipientEntry& recipient = message.addRecipient();
    recipient.Name = name;
    recipient.Address = fnAddressBookLookup(name);
    address = recipient.Address;
    session.Logoff();
}

}  // namespace tavro
