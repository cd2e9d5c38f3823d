/*
 * Checks a typed password against the register's stored form, and keeps an undo record for a data
 * set chosen during the login. The password side loads a LoginSubject, shifts and hashes the typed
 * text and compares digests. The data-set side shares one journal: fnSwitchDataSetForLogin fills
 * it at the first switch, then subRestoreConfigAfterLogin writes the old files back or
 * subKeepConfigAfterLogin forgets them. One of the two must end a login that switched, since a
 * journal left active would make a later restore go back too far.
 */
#include "shell/loginflow.h"

#include "datalayer/configfiles.h"
#include "datalayer/datasets.h"
#include "datalayer/filehelpers.h"
#include "datalayer/localconfig.h"
#include "datalayer/users.h"
#include "platform/durablefile.h"
#include "platform/settingsfile.h"
#include "store/statuslog.h"

#include <QFile>

#include <optional>
#include <sodium.h>

namespace tavro {

namespace {

LoginSubjectLoader& subjectLoader()
{
    static LoginSubjectLoader loader;
    return loader;
}

// The user as the register's user administration keeps it (NAMESTBL and its groups).
LoginSubject loadFromRegister(const QString& userName)
{
    LoginSubject subject;
    // Whether the row was read decides, not what it holds: a row without a user type is a user.
    subject.found = LoadUserDetails(userName);
    // Copied even when the row was not read, so a caller must look at found before it compares.
    subject.storedPassword = currentUser().gstrUserPassword;
    subject.secSuper = subject.found && currentUser().gblnSecSuper;
    return subject;
}

// The two files a data-set switch rewrites, as they were before the login's first switch.
struct SavedFile {
    QString path;
    std::optional<QByteArray> bytes;  // none: the file did not exist
};
struct ConfigJournal {
    bool active = false;
    SavedFile config;
    SavedFile provider;
};
// Lives as long as the process: the load starts again after a switch, and the login that follows
// still needs the first snapshots.
ConfigJournal& journal()
{
    static ConfigJournal j;
    return j;
}

SavedFile snapshot(const QString& path)
{
    SavedFile saved{path, std::nullopt};
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        saved.bytes = file.readAll();
    return saved;
}

// A failure is logged and not returned, so the second file is still tried when the first can't be
// restored.
void putBack(const SavedFile& saved)
{
    if (saved.path.isEmpty())
        return;
    if (saved.bytes) {
        if (const Outcome<void> written = fnWriteFileWhole(saved.path, *saved.bytes); !written)
            subLogStatus(QStringLiteral("subRestoreConfigAfterLogin:") + written.error(), StatusWindow::None, true);
    } else if (const Outcome<void> removed = platform::durable::remove(saved.path); !removed) {
        subLogStatus(QStringLiteral("subRestoreConfigAfterLogin:") + removed.error(), StatusWindow::None, true);
    }
}

// Unkeyed BLAKE2b over the UTF-8 bytes. The result has one size whatever the text, as
// sodium_memcmp needs two buffers of equal length.
QByteArray digest(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    QByteArray out(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(out.data()), out.size(),
                       reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size(), nullptr, 0);
    return out;
}

}  // namespace

void setLoginSubjectLoader(LoginSubjectLoader loader) { subjectLoader() = std::move(loader); }

LoginSubject fnLoadLoginSubject(const QString& userName)
{
    if (!subjectLoader())
        return loadFromRegister(userName);
    return subjectLoader()(userName);
}

int fnPasswordCodeShift()
{
    // A shift past a character's range would only wrap round it.
    return int(platform::SettingsFile::boundedNumber(QStringLiteral("Register/PasswordCodeShift"), 0, -0xFFFF, 0xFFFF));
}

// Works on UTF-16 units, and the cast keeps the low 16 bits: with a shift of 3, "AB" becomes "DE"
// and 0xFFFF wraps to 0x0002.
QString fnToStoredPasswordForm(const QString& typed, int shift)
{
    QString stored;
    stored.reserve(typed.size());
    for (const QChar c : typed)
        stored.append(QChar(static_cast<char16_t>(c.unicode() + shift)));
    return stored;
}

[[nodiscard]] bool fnPasswordMatches(const QString& typed, const QString& storedTrimmed)
{
    if (sodium_init() < 0)
        return false;
    // Comparing digests keeps the time independent of where the texts differ and of their lengths.
    const QByteArray a = digest(fnToStoredPasswordForm(typed, fnPasswordCodeShift()));
    const QByteArray b = digest(storedTrimmed);
    return sodium_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

int fnLoginDelayMs(int failures)
{
    if (failures <= 0)
        return 0;
    // Counts above 5 bypass the shift, which would overflow for a large count: 3 failures give 1
    // << 2 = 4 seconds, 5 give 16, and 6 or more give 30.
    const int seconds = failures > 5 ? 30 : qMin(30, 1 << (failures - 1));
    return seconds * 1000;
}

void subLogLoginFailure(const QString& userName, int failures)
{
    subLogStatus(QStringLiteral("Login failed for user ") + userName + QStringLiteral(" (attempt ")
                     + QString::number(failures) + QLatin1Char(')'),
                 StatusWindow::None, false, /*toFile=*/true);
}

[[nodiscard]] bool fnSwitchDataSetForLogin(const QString& dataSetName)
{
    ConfigJournal& j = journal();
    // Later switches take no snapshot: going from A to B and then to C still restores A.
    if (!j.active) {
        j.config = snapshot(fnConfigFilePath());
        const QString user = localConfig().gstrUserPath.trimmed();
        // Without a local work folder the path stays empty, which putBack skips.
        j.provider = user.isEmpty() ? SavedFile{} : snapshot(fnFindFileNoCase(user, QStringLiteral("Provider.Cfg")));
        j.active = true;
    }
    return fnChangeDataSet(dataSetName);
}

void subRestoreConfigAfterLogin()
{
    ConfigJournal& j = journal();
    if (!j.active)
        return;
    putBack(j.config);
    putBack(j.provider);
    // A second call then does nothing, and a later login takes fresh snapshots.
    j = ConfigJournal{};
}

void subKeepConfigAfterLogin() { journal() = ConfigJournal{}; }

}  // namespace tavro
