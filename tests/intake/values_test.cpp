/*
 * These tests check how the submission field map is written, cleared and read, and how tags in a
 * template are filled from it. They share one process-wide list of rows: a test loads it with
 * map(), calls the functions under test, then looks at a row or at the text returned. Because the
 * calls change the rows in place, a loop loads the list afresh for each case.
 */
#include "mailintake/subdetails.h"
#include "store/fieldmaps.h"
#include "submission/keys.h"
#include "submission/values.h"
#include "support/processstate.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

// A field map of (FIELDNAME, APPFIELD, Value) rows.
class ValuesTest : public tavro::test::ProcessStateTest {
protected:
    // Replaces the whole list, so the row numbers used by value() follow the order of the rows
    // given here. The values stay QVariant, which lets a case store an invalid variant as well as
    // a null string.
    static void map(std::initializer_list<std::tuple<const char*, const char*, QVariant>> rows)
    {
        QList<SubFieldRecord>& fields = fieldMaps().gudtSubFields;
        fields.clear();
        for (const auto& [name, appField, value] : rows) {
            SubFieldRecord f;
            f.FIELDNAME = QString::fromUtf8(name);
            f.APPFIELD = QString::fromUtf8(appField);
            f.Value = value;
            fields << f;
        }
    }
    static QVariant value(int row) { return fieldMaps().gudtSubFields.at(row).Value; }
};

TEST_F(ValuesTest, ReplaceAndAppendModes)
{
    struct Case {
        QVariant stored;
        const char* incoming;
        bool append;
        const char* expected;
    };
    // Appending joins with one space even when nothing comes in, so "North" with an empty text
    // ends as "North " with the space kept. A row that holds no text gets no leading space.
    const Case cases[] = {
        {QStringLiteral("ABC"), "abc", true, "abc"},  // no doubling; the new letter case wins
        {QStringLiteral("North"), "Street", true, "North Street"},
        {QStringLiteral("North"), "", true, "North "},
        {QString(), "Street", true, "Street"},
        {QVariant(), "Street", true, "Street"},
        {QStringLiteral("North"), "Street", false, "Street"},
        {QStringLiteral("x"), "a,b:c'd", false, "a b c d"},  // cleaned as a register text
        {QStringLiteral("x"), "two\nlines", false, "two\nlines"},
    };
    for (const Case& c : cases) {
        map({{"street", "LOC_ADD1", c.stored}});
        // The row is stored as "street" and asked for as "STREET", so each case also relies on
        // names matching in any letter case.
        subSetSubValueByName(QStringLiteral("STREET"), QString::fromUtf8(c.incoming), c.append);
        EXPECT_EQ(value(0).toString().toStdString(), c.expected) << c.incoming;
    }
}

TEST_F(ValuesTest, EveryRowOfTheNameIsSetAndOthersAreLeft)
{
    map({{"Agent", "A1", QString()}, {"", "A2", QStringLiteral("keep")}, {"AGENT", "A3", QString()}});
    subSetSubValueByName(QStringLiteral("agent"), QStringLiteral("Jo"), false);
    // Row 1 has an empty FIELDNAME, which a plain comparison would match with this empty name; its
    // value must still be "keep".
    subSetSubValueByName(QStringLiteral(""), QStringLiteral("never"), false);
    subSetSubValueByName(QStringLiteral("unknown"), QStringLiteral("never"), false);
    EXPECT_EQ(value(0).toString(), QStringLiteral("Jo"));
    EXPECT_EQ(value(1).toString(), QStringLiteral("keep"));
    EXPECT_EQ(value(2).toString(), QStringLiteral("Jo"));

    subClearSubValues();
    // Compares the variant itself, as toString() would give an empty text for an invalid variant
    // too.
    EXPECT_EQ(value(0), QVariant(QString()));
    EXPECT_EQ(value(1).toString(), QStringLiteral("keep"));  // no FIELDNAME: kept
    // Unlike the call before, this one also clears the row without a FIELDNAME.
    subClearSubFieldValues();
    EXPECT_EQ(value(1), QVariant(QString()));
}

TEST_F(ValuesTest, ReturnSubValueLastRowWinsGetFieldValueFirstRowWins)
{
    // Both rows carry the same APPFIELD but for letter case, so the two lookups can only differ in
    // which row they stop at.
    map({{"a", "WARD", QStringLiteral("first")}, {"b", "ward", QStringLiteral("second")}});
    EXPECT_EQ(ReturnSubValue(QStringLiteral("Ward")), QStringLiteral("second"));
    EXPECT_EQ(GetFieldValue(QStringLiteral("sub"), QStringLiteral("WARD")).toString(), QStringLiteral("first"));
    EXPECT_EQ(ReturnSubValue(QStringLiteral("NONE")), QString());
    EXPECT_FALSE(GetFieldValue(QStringLiteral("SUB"), QStringLiteral("NONE")).isValid());
    // WARD exists in the map, so the invalid answer comes from the SYS source and not from a
    // missing field.
    EXPECT_FALSE(GetFieldValue(QStringLiteral("SYS"), QStringLiteral("WARD")).isValid());
}

TEST_F(ValuesTest, ResolveFromTagTakesTheFirstAlternativeOverThreeCharacters)
{
    struct Case {
        const char* agent;
        const char* applicant;
        const char* tmpl;
        const char* expected;
    };
    const Case cases[] = {
        {"", "Jo Smith", "[SUB:AGENTNAME];[SUB:APPNAME]", "Jo Smith"},
        {"Tom", "Jo Smith", "[SUB:AGENTNAME];[SUB:APPNAME]", "Jo Smith"},  // three characters are not enough
        {"Anna", "Jo Smith", "[sub:agentname];[SUB:APPNAME]", "Anna"},
        {"", "Jo", "[SUB:APPNAME]", "Jo"},  // the last alternative whatever its length
        {"Ann", "Lee", "[SUB:AGENTNAME] [SUB:APPNAME]", "Ann Lee"},  // literal text between tags kept
        {"Ann", "Lee", "Mr [SUB:APPNAME]", "Mr Lee"},
        {"Ann", "Lee", "[SYS:APPNAME]", ""},
        {"Ann", "Lee", "[SUB:AGENTNAME][SUB:MISSING]", "Ann"},
        {"Ann", "Lee", "[SUB:APPNAME]!", "Lee"},  // one character after the last tag is dropped
        {"Ann", "Lee", "[SUB:APPNAME] and co", "Lee and co"},
        {"a@b.org", "", "[SUB:AGENTNAME];fallback@example.org", "a@b.org"},
        {"", "", "[SUB:AGENTNAME];fallback@example.org", "fallback@example.org"},
        {"Ann\r\nBcc: x@y", "", "[SUB:AGENTNAME]", "Ann Bcc: x@y"},  // a name never holds a line break
    };
    for (const Case& c : cases) {
        // The tags name the APPFIELD column; "agent" and "applicant" play no part in the lookup.
        map({{"agent", "AGENTNAME", QString::fromUtf8(c.agent)},
             {"applicant", "APPNAME", QString::fromUtf8(c.applicant)}});
        EXPECT_EQ(ResolveFromTag(QString::fromUtf8(c.tmpl)).toStdString(), c.expected) << c.tmpl << " / " << c.agent;
    }
}

}  // namespace
}  // namespace tavro
