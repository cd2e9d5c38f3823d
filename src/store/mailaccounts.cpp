/*
 * Moves one mail account between a MailAccount record and its EMAILSETTINGS row, and holds the
 * process's shared set of account records. The load and the saves work on the record the caller
 * passes. The password is opened on the way in and protected on the way out, with the key from
 * installSecretKey. The load reports trouble in the log and returns nothing, while
 * fnSaveMailAccount returns a Failure that SaveMailGrid turns into a log line and false.
 */
#include "store/mailaccounts.h"

#include "datalayer/installsettings.h"
#include "datalayer/names.h"
#include "datalayer/texthelpers.h"
#include "platform/secretbox.h"
#include "store/logtable.h"

#include <limits>

namespace tavro {

using platform::Query;

namespace {

MailAccountsValues g_accounts;

void logAccountsLoad(const QString& description) { logRoutineError(QStringLiteral("LoadMailSettings"), description); }

// The clear password of a stored value: a protected value is opened, a clear one from an older
// installation is used as it is.
std::optional<QString> clearPassword(const QString& stored)
{
    if (!platform::isProtectedSecret(stored))
        return stored;
    // No value here means the secret could not be opened; LoadMailSettings then logs that and
    // keeps the password the record had.
    return platform::openSecret(stored, installSecretKey(false));
}

}  // namespace

MailAccountsValues& mailAccounts() { return g_accounts; }

// Assigning over the object keeps references from mailAccounts() valid; they see the initial
// values afterwards.
void resetMailAccounts() { g_accounts = MailAccountsValues{}; }

void LoadMailSettings(MailAccount& account, const QString& mailType)
{
    LogTable table(QStringLiteral("EMAILSETTINGS"));
    // Returning here or after a failed query leaves the whole record as it was; the placeholder
    // values further down are for a missing row, not for a failed read.
    if (!table.ok()) {
        logAccountsLoad(QStringLiteral("The server database could not be opened"));
        return;
    }
    const platform::DbConnection& cn = table.connection();
    Query q(cn);
    if (!q.exec(QStringLiteral("SELECT * FROM %1 WHERE %2")
                    .arg(cn.quoteName(table.table()), cn.textEquals(QStringLiteral("MAILTYPE"))),
                {mailType})) {
        logAccountsLoad(describe(q.error()));
        return;
    }
    if (!q.next()) {
        account.Enabled = false;
        account.EmailUserName = QStringLiteral("Nimbra");
        account.EmailAddress = QStringLiteral("Not Set");
        account.EmailPassword.clear();
        account.CheckFrequency = 0;
        return;
    }

    // Each field on its own: one that can't be read keeps its value, the others are still read.
    const auto field = [&](const char* column) -> std::optional<QVariant> {
        // A missing column gives an invalid QVariant, a stored Null a valid one whose isNull() is
        // true. So this catches the column, and the callers below test for Null themselves.
        const QVariant value = q.value(QString::fromLatin1(column));
        if (!value.isValid()) {
            logAccountsLoad(
                QStringLiteral("Item cannot be found in the collection corresponding to the requested name or "
                               "ordinal: ")
                + QString::fromLatin1(column));
            return std::nullopt;
        }
        return value;
    };
    if (const auto v = field("ENABLED")) {
        if (v->isNull())
            logAccountsLoad(kInvalidUseOfNullText);
        else if (const auto flag = fnToBoolean(*v))
            account.Enabled = *flag;
        else
            logAccountsLoad(kTypeMismatchText);
    }
    if (const auto v = field("EMAILUSERNAME")) {
        if (v->isNull())
            logAccountsLoad(kInvalidUseOfNullText);
        else
            account.EmailUserName = v->toString();
    }
    if (const auto v = field("EMAILADDRESS")) {
        if (v->isNull())
            logAccountsLoad(kInvalidUseOfNullText);
        else
            account.EmailAddress = v->toString();
    }
    if (const auto v = field("EMAILPASSWORD")) {
        // A Null password counts as an empty text, not as an error as in the other four columns.
        if (const auto clear = clearPassword(v->isNull() ? QString() : v->toString()))
            account.EmailPassword = *clear;
        else
            logAccountsLoad(QStringLiteral("The stored password of the %1 account could not be opened with this "
                                           "installation's key")
                                .arg(mailType.trimmed()));
    }
    if (const auto v = field("CHECKFREQUENCY")) {
        bool ok = false;
        // Read as 64 bits so that a number too large for the field is seen before the cast:
        // 3000000000 converts, exceeds 2147483647 and is logged as a type mismatch, with
        // CheckFrequency unchanged. Null is tested ahead of ok, so it gets its own message.
        const qlonglong number = v->toLongLong(&ok);
        if (v->isNull())
            logAccountsLoad(kInvalidUseOfNullText);
        else if (!ok || number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<qint32>::max())
            logAccountsLoad(kTypeMismatchText);
        else
            account.CheckFrequency = static_cast<qint32>(number);
    }
}

Outcome<bool> fnSaveMailAccount(const MailAccount& account, const QString& mailType)
{
    const QByteArray key = installSecretKey(true);
    // Done before the database is opened, so a password that can't be protected leaves the row as
    // it is.
    const std::optional<QString> stored = platform::protectSecret(account.EmailPassword, key);
    if (!stored) {
        // Never fall back to storing the password in clear.
        return Failure::of(Fault::Failed, QStringLiteral("The password could not be protected; the %1 account was "
                                                         "not saved")
                                              .arg(mailType.trimmed()));
    }
    LogTable table(QStringLiteral("EMAILSETTINGS"));
    if (!table.ok())
        return Failure::of(Fault::Database, QStringLiteral("The server database could not be opened"));
    const platform::DbConnection& cn = table.connection();
    // An emptied address is stored as an empty text, which the loader reads back; Null it would not.
    const auto text = [](const QString& value) { return value.isNull() ? QStringLiteral("") : value; };
    Query q(cn);
    if (!q.exec(QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ?, %4 = ? WHERE %5")
                    .arg(cn.quoteName(table.table()), cn.quoteName(QStringLiteral("EMAILUSERNAME")),
                         cn.quoteName(QStringLiteral("EMAILADDRESS")), cn.quoteName(QStringLiteral("EMAILPASSWORD")),
                         cn.textEquals(QStringLiteral("MAILTYPE"))),
                {text(account.EmailUserName), text(account.EmailAddress), *stored, mailType}))
        return Failure::of(Fault::Database, describe(q.error()));
    // No matching row is a result of false, not a Failure.
    return q.numRowsAffected() > 0;
}

[[nodiscard]] bool SaveMailGrid(const MailAccount& account, const QString& mailType)
{
    const Outcome<bool> saved = fnSaveMailAccount(account, mailType);
    if (!saved)
        logRoutineError(QStringLiteral("SaveMailGrid"), saved.error());
    // The test above asks whether the save failed, not what it returned, so a missing row gives
    // false without a log line.
    return saved.valueOr(false);
}

}  // namespace tavro
