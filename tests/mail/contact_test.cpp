/*
 * Checks how a contact composes its name and telephone number from parts set one by one, and that
 * plain fields come back with blanks and letter case untouched. Every test builds its own contacts
 * and compares the getters' results with literal strings, so no state passes between tests.
 */
#include "mail/contact.h"

#include <gtest/gtest.h>

using tavro::clsContact;

namespace {

TEST(Contact, NameJoinsTitleForeNameAndSurName)
{
    struct Case {
        const char *title, *fore, *sur, *expected;
    };
    // A title brings its own dot and a forename its own trailing blank, so "Mr" and "Smith" give
    // "Mr.Smith". A single blank counts as text: " ", " ", "X" gives " .  X".
    const Case cases[] = {
        {"", "", "Smith", "Smith"},      {"Mr", "John", "Smith", "Mr.John Smith"},
        {"Mr", "", "Smith", "Mr.Smith"}, {"", "", "", ""},
        {"Dr", "", "", "Dr."},           {" ", " ", "X", " .  X"},
    };
    for (const Case& c : cases) {
        clsContact contact;
        contact.setTitle(QString::fromUtf8(c.title));
        contact.setForeName(QString::fromUtf8(c.fore));
        contact.setSurName(QString::fromUtf8(c.sur));
        EXPECT_EQ(contact.Name().toString().toStdString(), c.expected) << c.title << "|" << c.fore << "|" << c.sur;
    }
}

TEST(Contact, TelephoneJoinsItsPartsAndTheExtension)
{
    clsContact c;
    EXPECT_EQ(c.Telephone(), QString());
    // The extension carries its " Ext." prefix even with no number before it, and a null string
    // takes it away again.
    c.setTel_ExtensionNo(QStringLiteral("12"));
    EXPECT_EQ(c.Telephone(), QStringLiteral(" Ext.12"));
    c.setTel_InternationalCode(QStringLiteral("44"));
    c.setTel_LocalTelNo(QStringLiteral("345"));
    EXPECT_EQ(c.Telephone(), QStringLiteral("44345 Ext.12"));
    c.setTel_NationalTelCode(QStringLiteral("012"));
    c.setTel_ExtensionNo(QString());
    EXPECT_EQ(c.Telephone(), QStringLiteral("44012345"));
    EXPECT_EQ(c.Tel_InternationalCode(), QStringLiteral("44"));
}

TEST(Contact, KeepsEveryValueAsGiven)
{
    clsContact c;
    c.setPostCode(QStringLiteral(" ab1 2cd "));
    c.setEmailAddress(QStringLiteral("A@B.ORG"));
    c.setPreferredContactMedium(QStringLiteral("Email"));
    EXPECT_EQ(c.PostCode(), QStringLiteral(" ab1 2cd "));
    EXPECT_EQ(c.EmailAddress(), QStringLiteral("A@B.ORG"));
    EXPECT_EQ(c.PreferredContactMedium(), QStringLiteral("Email"));
    EXPECT_EQ(c.Town(), QString());
}

}  // namespace
