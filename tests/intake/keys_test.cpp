#include "submission/keys.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

TEST(ResolveFileNameSubject, KeyAndThePackageKind)
{
    struct Case {
        const char* name;
        const char* key;
        const char* kind;
    };
    const Case cases[] = {
        {"{abc}_app.QVX", "{ABC}", "_app"},  // kind case kept
        {"{ABC}_APP.QVX", "{ABC}", "_APP"},
        {"{ABC}_1AP.QVX", "{ABC}", "_1AP"},
        {"{ABC}_ADD.QVX", "{ABC}", "_ADD"},
        {"{ABC}_REP.QVX", "{ABC}", "_REP"},
        {"{ABC}_REV.qvx", "{ABC}", "_REV"},
        {"{ABC}_ADDX.QVX", "{ABC}", "_ADDX"},  // five characters
        {"{ABC}_AB.QVX", "{ABC}", ""},
        {"{ABC}.QVX", "{ABC}", ""},
        {"{ABC}_X_APP.QVX", "{ABC}", ""},  // first "_" starts six characters
        {"{A_B}_APP.QVX", "{A_B}", "_APP"},  // an "_" inside the key does not count
        {"{ABC}_APP", "", ""},  // no extension: nothing
        {"ABC_APP.QVX", "", ""},
    };
    for (const Case& c : cases) {
        const PackageKey k = ResolveFileNameSubject(QString::fromUtf8(c.name));
        EXPECT_EQ(k.key, QString::fromUtf8(c.key)) << c.name;
        EXPECT_EQ(k.kind, QString::fromUtf8(c.kind)) << c.name;
    }
}

}  // namespace
}  // namespace tavro
