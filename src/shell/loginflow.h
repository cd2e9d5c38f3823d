#pragma once
// The manager login without its dialog: the stored password's form, the comparison, the delay
// after a failure, and the data set chosen during the login, which becomes the workstation's
// configuration only once the login has passed.
//
// NAMESTBL keeps a password with every character's code moved by one fixed amount, a constant
// of the register's password format shared with the user administration that writes the table.
// The login moves the typed text the same way and compares the two forms; the stored password is
// never turned back into clear text. The amount is the settings-file value
// Register/PasswordCodeShift (0 when unset).

#include <QString>

#include <functional>

namespace tavro {

inline constexpr const char* kLoginUser = "MANAGER";

// What the login needs of the register user.
struct LoginSubject {
    bool found = false;  // the user's NAMESTBL row was read (whatever its user type)
    QString storedPassword;  // as stored, trimmed
    bool secSuper = false;  // the super-user right, own or through a group
};
// Reads the user from the register (the users of the data layer). A test may install a loader of
// its own; an empty one puts the register's back.
using LoginSubjectLoader = std::function<LoginSubject(const QString& userName)>;
void setLoginSubjectLoader(LoginSubjectLoader loader);
LoginSubject fnLoadLoginSubject(const QString& userName);

int fnPasswordCodeShift();
// The typed text in the stored form.
QString fnToStoredPasswordForm(const QString& typed, int shift);
// True when the typed password's stored form equals the stored one. The comparison takes the same
// time wherever the two differ and whatever their lengths.
[[nodiscard]] bool fnPasswordMatches(const QString& typed, const QString& storedTrimmed);

// The wait after the n-th failed attempt in a row, in milliseconds: 1, 2, 4, 8 … seconds, at
// most 30.
int fnLoginDelayMs(int failures);
// Logs "Login failed for user <name> (attempt <n>)"; never the typed text.
void subLogLoginFailure(const QString& userName, int failures);

// A data set chosen in the login dialog: the configuration file and Provider.Cfg as they were
// before the first switch are kept, then the switch is made so the start-up can run on it.
// False when the switch failed (the files are then as they were).
[[nodiscard]] bool fnSwitchDataSetForLogin(const QString& dataSetName);
// After a failed or cancelled login: puts back what the files held before the login switched
// data sets (nothing when it switched none).
void subRestoreConfigAfterLogin();
// After a passed login: the switched configuration stays.
void subKeepConfigAfterLogin();

}  // namespace tavro
