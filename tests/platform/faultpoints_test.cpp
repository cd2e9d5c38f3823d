#include "platform/db.h"
#include "platform/faultpoints.h"
#include "platform/zipreader.h"
#include "support/testsupport.h"

#include <QFile>

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace tavro::platform {

namespace {

// Runs `work` in a child process armed to end at point n; the child's exit status, or -1 when
// it did not exit normally.
template <typename Work> int runArmedChild(qint64 n, Work work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        armFaultAt(n);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FaultPoints, CountWhenDisarmedAndEndTheProcessAtTheNthPoint)
{
    armFaultAt(0);
    for (int i = 0; i < 5; ++i)
        faultPoint(FaultKind::FileWrite);
    EXPECT_EQ(faultPointsPassed(), 5);

    tavro::test::TempDir dir;
    const QString marks = dir.file("marks");
    // Each step writes a mark after its point: the child ends at point n with n-1 marks.
    const auto work = [&] {
        for (int i = 0; i < 4; ++i) {
            faultPoint(FaultKind::FileRename);
            QFile f(marks);
            if (f.open(QIODevice::Append))
                f.write("m");
        }
    };
    for (int n = 1; n <= 4; ++n) {
        QFile::remove(marks);
        EXPECT_EQ(runArmedChild(n, work), kFaultExitStatus);
        EXPECT_EQ(dir.read("marks").size(), n - 1) << "n=" << n;
    }
    QFile::remove(marks);
    EXPECT_EQ(runArmedChild(5, work), 0);
    EXPECT_EQ(dir.read("marks").size(), 4);
    armFaultAt(0);
}

TEST(FaultPoints, StatementsAndUnzipPassPoints)
{
    tavro::test::TempDir dir;
    DbConnection db = DbConnection::sqlite(QStringLiteral("faultpoints"), dir.file("f.db"));
    ASSERT_TRUE(db.open());
    armFaultAt(0);
    ASSERT_TRUE(db.exec(QStringLiteral("CREATE TABLE T (A INTEGER)")));
    ASSERT_TRUE(db.transaction());
    ASSERT_TRUE(db.exec(QStringLiteral("INSERT INTO T VALUES (?)"), {1}));
    ASSERT_TRUE(db.commit());
    EXPECT_EQ(faultPointsPassed(), 3);
    db.remove();

    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(dir.file("p.zip")).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    static const char data[] = "content";
    for (const char* name : {"a.txt", "b.txt"})
        zip_file_add(z, name, zip_source_buffer(z, data, sizeof data - 1, 0), 0);
    ASSERT_EQ(zip_close(z), 0);
    ASSERT_TRUE(dir.write("out/stale", "x"));
    armFaultAt(0);
    ASSERT_TRUE(unzipInto(dir.file("p.zip"), dir.file("out"), {}).ok());
    EXPECT_EQ(faultPointsPassed(), 5);  // one delete, then a write and a rename per file

    // Two files to delete now; ended at the second file's write: the first is in place, the second not.
    EXPECT_EQ(runArmedChild(5, [&] { ignoreOutcome(unzipInto(dir.file("p.zip"), dir.file("out"), {})); }),
              kFaultExitStatus);
    EXPECT_TRUE(QFile::exists(dir.file("out/a.txt")));
    EXPECT_FALSE(QFile::exists(dir.file("out/b.txt")));
    armFaultAt(0);
}

}  // namespace
}  // namespace tavro::platform
