/*
 * Runs a table of mail subjects through ResolveSubject and compares the key and amend option it
 * returns with each row's expected pair.
 */
#include "mailintake/subjectkey.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(ResolveSubject, KeyInUpperCaseAndTheFourCharacterAmendOption)
{
    struct Case {
        const char* subject;
        const char* key;
        const char* amend;
    };
    // In the last row, "} {y}" follows the key: five characters, so no option is expected.
    const Case cases[] = {
        {"Application {ab12-cd34}", "{AB12-CD34}", ""},
        {"{abc}", "{ABC}", ""},
        {"{abc}AMND", "{ABC}", "AMND"},
        {"Re: {abc}amnd", "{ABC}", "amnd"},  // taken unchanged
        {"{abc}AMEND", "{ABC}", ""},  // five characters
        {"{abc}AM", "{ABC}", ""},
        {"no key here", "", ""},
        {"{never closed", "", ""},
        {"} {x}} {y}", "{X}", ""},  // first "{" and the first "}" after it
    };
    for (const Case& c : cases) {
        const SubjectKey k = ResolveSubject(QString::fromUtf8(c.subject));
        // EXPECT lets later rows run after a mismatch; the streamed subject tells which row
        // failed.
        EXPECT_EQ(k.key, QString::fromUtf8(c.key)) << c.subject;
        EXPECT_EQ(k.amendOption, QString::fromUtf8(c.amend)) << c.subject;
    }
}

}  // namespace
}  // namespace tavro
