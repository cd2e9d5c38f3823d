#include "datalayer/datasetidentity.h"
#include "datalayer/localconfig.h"
#include "support/testsupport.h"

#include <gtest/gtest.h>

namespace tavro {
namespace {

class DataSetIdentityTest : public test::ProcessStateTest {};

// Made once in the database folder and read back the same afterwards; another folder is another
// data set; no folder, no id.
TEST_F(DataSetIdentityTest, IsMadeOnceAndDiffersBetweenDataSets)
{
    test::TempDir first;
    test::TempDir second;
    localConfig().gstrDataPath = first.path();
    const Outcome<QString> made = dataSetIdentity();
    ASSERT_TRUE(made) << made.error().toStdString();
    EXPECT_EQ(made->size(), 32);
    EXPECT_EQ(first.read(QStringLiteral("TavroDataSet.id")).trimmed(), made->toLatin1());
    EXPECT_EQ(dataSetIdentity().valueOr(QString()), *made);
    localConfig().gstrDataPath = second.path();
    EXPECT_NE(dataSetIdentity().valueOr(*made), *made);
    localConfig().gstrDataPath.clear();
    EXPECT_EQ(dataSetIdentity().valueOr(QStringLiteral("?")), QString());
}

// A file that holds no id is a failure and stays as it is: a new id would change every key.
TEST_F(DataSetIdentityTest, AFileWithoutAnIdFailsAndIsKept)
{
    test::TempDir folder;
    ASSERT_TRUE(folder.write(QStringLiteral("TavroDataSet.id"), "not an id\n"));
    localConfig().gstrDataPath = folder.path();
    const Outcome<QString> read = dataSetIdentity();
    EXPECT_FALSE(read);
    EXPECT_TRUE(read.error().contains(QStringLiteral("holds no id"))) << read.error().toStdString();
    EXPECT_EQ(folder.read(QStringLiteral("TavroDataSet.id")), QByteArray("not an id\n"));
}

}  // namespace
}  // namespace tavro
