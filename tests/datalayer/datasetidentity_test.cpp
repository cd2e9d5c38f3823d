#include "datalayer/datasetidentity.h"
#include "datalayer/localconfig.h"
#include "support/testsupport.h"

#include <QFile>
#include <QFileInfo>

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

// The database folder is shared by the installation's accounts: the id another of them made is
// read, but a link or FIFO at its name never is (a link would lend this data set another one's
// keys, a FIFO would hang every keyed task), and stays as it is.
TEST_F(DataSetIdentityTest, ALinkOrFifoAtTheIdsNameIsNeverRead)
{
    test::TempDir other;
    test::TempDir folder;
    localConfig().gstrDataPath = other.path();
    const Outcome<QString> othersId = dataSetIdentity();
    ASSERT_TRUE(othersId) << othersId.error().toStdString();
    ASSERT_TRUE(test::giveToAnotherAccount(other.file(QStringLiteral("TavroDataSet.id"))));
    EXPECT_EQ(dataSetIdentity().valueOr(QString()), *othersId);

    localConfig().gstrDataPath = folder.path();
    const QString id = folder.file(QStringLiteral("TavroDataSet.id"));
    for (const auto kind : {test::Plant::Link, test::Plant::Fifo}) {
        ASSERT_TRUE(test::plant(kind, id, other.file(QStringLiteral("TavroDataSet.id"))));
        const Outcome<QString> read = dataSetIdentity();
        EXPECT_FALSE(read) << read.valueOr(QString()).toStdString();
        EXPECT_TRUE(read.error().contains(id)) << read.error().toStdString();
        EXPECT_TRUE(QFileInfo(id).isSymLink() || QFileInfo(id).exists());
        ASSERT_TRUE(QFile::remove(id));
    }
}

}  // namespace
}  // namespace tavro
