#pragma once
// The register's users and groups: NAMESTBL (one row per user and per group, with the login
// password, mail settings, one flag per right and a few preferences) and GROUPTABLE (one row per
// membership) in the main register database (logical name HALDB). This module only reads them;
// it adds the newer NAMESTBL columns (and COMMENT of WORKFLOWENTRIES) that an older register
// lacks.
//
// Names and addresses come from outside (the login box, mail recipients): they are always bound
// as parameters and compared as the register compares text, without regard to case and with
// trailing blanks not counting.
//
// The current user's values hold secrets (the login password, the mail profile's password):
// never pass them to the log, the error file or a report.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace tavro {

// The values of the current user. Everything starts empty, false or 0.
struct CurrentUserValues {
    QString gstrUserName;  // set by the login itself, never by the loader
    QString gstrUserPassword;  // as stored, trimmed
    QString gstrUserType;
    QString gstrUserEmailAddress;
    QString gstrUserEmailPassword;
    QString gstrUserMailType;  // "NIMBRA": the register's internal mail; "EMAIL": the mail system
    QString gstrUserInterface;
    QString gstrUserInterfaceStyle;
    QString FullName;
    QString gstrRedlineExt;  // without one leading "."
    QString gstrUserPreferences;
    qint32 glngRedlineColour = 0;
    qint32 glngRedlineWidth = 0;
    qint16 gintRedlineLayer = 0;
    QString gstrUserEmailProfile;  // the default mail profile when the row holds none
    bool gblnEnableReferences = false;

    // The rights, one per NAMESTBL column of the same name without the "gbln" (SecDel ...).
    bool gblnSecDel = false;
    bool gblnSecViewDoc = false;
    bool gblnSecEditDoc = false;
    bool gblnSecCreateDoc = false;
    bool gblnSecViewPart = false;
    bool gblnSecEditPart = false;
    bool gblnSecCreatePart = false;
    bool gblnSecRelease = false;
    bool gblnSecCheck = false;
    bool gblnSecIssue = false;
    bool gblnSecViewPartL = false;
    bool gblnSecEditPartL = false;
    bool gblnSecAssy = false;
    bool gblnSecGenRep = false;
    bool gblnSecEditRep = false;
    bool gblnSecSuper = false;
    bool gblnSecEditDB = false;
    bool gblnSecViewHist = false;
    bool gblnSecViewDist = false;
    bool gblnSecApprove = false;
    bool gblnSecUser1 = false;
    bool gblnSecUser2 = false;
    bool gblnSecUser3 = false;
    bool gblnSecUser4 = false;
    bool gblnSecUser5 = false;
    bool gblnSecUser6 = false;
    bool gblnSecUser7 = false;
    bool gblnSecTiming = false;
    bool gblnSecIssuedDocOnly = false;
    bool gblnSecCreateMarkup = false;
    bool gblnSecViewMarkup = false;
};

CurrentUserValues& currentUser();
// Clears every value, the user name included (tests; nothing in a run clears the user).
void resetCurrentUser();

// One right: its NAMESTBL column and its flag in CurrentUserValues.
struct UserRight {
    const char* column;
    bool CurrentUserValues::*flag;
};
// The 31 rights in the order they are read.
const QList<UserRight>& userRights();

// Loads the user's row into the current user's values, then adds the rights of the user's groups.
// An empty name changes nothing. Every value but the user name is cleared first, so that a user
// whose row is missing or can't be read never keeps the values of an earlier load; groups are
// merged only once the user's own row was read. No row: the box "Username Not Found" (title
// "Warning !!!") and every value stays empty. A missing newer column makes the load add the
// newer columns (see the .cpp) and leaves its value empty until the next load. Other failures
// are silent. True when the user's own row was read (its rights are then the row's and its
// groups'), whatever the row holds.
[[nodiscard]] bool LoadUserDetails(const QVariant& userName);

// Sets each right that is still false from each of the user's direct groups (GroupName order),
// and the preferences from the first group that has any when the user's own are empty. Only
// turns flags from false to true. A group without a NAMESTBL row: the box "UserName Not Found in
// group" (title "Warning !!!"); the other groups are still merged. Failures are silent.
void LoadGroupRights(const QString& userName);

// The groups listing the member, in GroupName order, trimmed; element 0 is empty and the n names
// are elements 1..n. Failures reach the caller as false (the list then holds only element 0).
[[nodiscard]] bool GetMemberGroups(const QString& memberName, QStringList& groups);
// The non-blank members of the group, trimmed, in GroupMember order, as elements 1..n after an
// empty element 0 (blank member rows are left out). False when the table can't be read.
[[nodiscard]] bool GetGroupMembers(const QString& groupName, QStringList& members);
// The name's USERTYPE as stored (not trimmed; "GROUP" for a group), empty when NAMESTBL has no
// such name. False when the table can't be read.
[[nodiscard]] bool GetUserType(const QString& name, QString& userType);

// Resolves a name against the mail system's address book into an address; leaves the address
// as it was when it can't. Installed by the mail library at start-up; without one nothing is
// resolved.
using AddressResolver =
    std::function<void(const QString& name, QString& address, const QString& profile, const QString& profilePassword)>;
void setAddressResolver(AddressResolver resolver);

// A user's name, mail type, address and preferences, found by name (when not empty) or else by
// mail address. Not in NAMESTBL: asks the address resolver; an address found makes the mail type
// "EMAIL". A failure shows "errGetEmailProps:<description>" and ends the routine with the
// outputs written so far.
void GetEmailProps(QString& name, QString& mailType, QString& mailAddress, QString& preferences,
                   const QString& profileName, const QString& profilePassword);

}  // namespace tavro
