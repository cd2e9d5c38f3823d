// A run's lock across processes. What another process does is played here through a second open of
// the lock file and its own flock(), which is what that process's lock looks like to this one.
#include "platform/filelock.h"
#include "support/testsupport.h"

#include <QFile>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavro::platform {
namespace {

// Another process taking the lock at `path`: its descriptor when it got it, -1 when it was refused.
int otherRunTakes(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The lock file removed while a run holds it: a run that starts then takes a fresh file, and the
// holder's next look finds its lock taken (Busy) and must stop. A removal no run took meanwhile is
// mended by that look, so a run starting later is refused again; so is a file put in its place.
TEST(FileLock, ALockWhoseFileWasRemovedIsTakenAgainOrSaysItWasLost)
{
    test::TempDir dir;
    const QString path = dir.file(QStringLiteral(".tavro-tasks.lock"));
    Outcome<FileLock> lock = FileLock::tryLock(path, durable::Sharing::Group);
    ASSERT_TRUE(lock.ok()) << lock.error().toStdString();
    EXPECT_TRUE(lock->confirm().ok());
    EXPECT_EQ(otherRunTakes(path), -1);

    ASSERT_TRUE(QFile::remove(path));
    const int other = otherRunTakes(path);
    ASSERT_GE(other, 0) << "a removed lock file lets the next run in";
    const Outcome<void> lost = lock->confirm();
    EXPECT_EQ(lost.kind(), Fault::Busy);
    EXPECT_TRUE(lost.error().contains(path)) << lost.error().toStdString();
    ::close(other);

    for (const char* how : {"removed", "replaced"}) {
        SCOPED_TRACE(how);
        ASSERT_TRUE(QFile::remove(path));
        if (QByteArray(how) == "replaced") {
            QFile planted(path);
            ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        }
        EXPECT_TRUE(lock->confirm().ok());
        EXPECT_EQ(otherRunTakes(path), -1) << "the name is held again";
    }
    lock->release();
    const int after = otherRunTakes(path);
    EXPECT_GE(after, 0);
    ::close(after);
}

}  // namespace
}  // namespace tavro::platform
