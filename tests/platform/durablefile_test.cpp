#include "platform/durablefile.h"
#include "platform/faultpoints.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavro::platform {

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool writePlain(const QString& path, const QByteArray& data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

using test::Plant;

struct Planted {
    Plant kind;
    const char* name;
};
const Planted kPlants[] = {{Plant::Link, "link"}, {Plant::Fifo, "FIFO"}};

// Still the link or FIFO planted, not replaced by a file.
bool stillPlanted(Plant kind, const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return kind == Plant::Link ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode);
}

QStringList visibleNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

TEST(DurableFile, WritesAndCopiesNeverReplaceAnExistingName)
{
    test::TempDir dir;
    const QString target = dir.file("a.pdf");
    ASSERT_TRUE(durable::writeNew(target, "first").ok());
    EXPECT_EQ(readAll(target), "first");

    const auto again = durable::writeNew(target, "second");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.kind(), Fault::Refused);
    EXPECT_EQ(readAll(target), "first");

    ASSERT_TRUE(writePlain(dir.file("src.bin"), "source"));
    const auto copied = durable::copyNew(dir.file("src.bin"), target);
    EXPECT_EQ(copied.kind(), Fault::Refused);
    EXPECT_EQ(readAll(target), "first");
    EXPECT_EQ(visibleNames(dir.path()), QStringList({"a.pdf", "src.bin"}));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Hidden | QDir::Files).size(), 2) << "no temporary left behind";

    ASSERT_TRUE(durable::writeReplace(target, "third").ok());
    EXPECT_EQ(readAll(target), "third");
    ASSERT_TRUE(durable::copyReplace(dir.file("src.bin"), target).ok());
    EXPECT_EQ(readAll(target), "source");
}

// A file for a secret is the owner's alone, whatever stood under its name or its temporary name.
TEST(DurableFile, AnOwnerOnlyWriteIsNeverReadableByOthers)
{
    test::TempDir dir;
    const QString target = dir.file("settings.ini");
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    };
    ASSERT_TRUE(writePlain(target, "old"));
    ASSERT_TRUE(::chmod(QFile::encodeName(target).constData(), 0644) == 0);
    ASSERT_TRUE(durable::writeReplace(target, "password=secret", durable::FileAccess::OwnerOnly).ok());
    EXPECT_EQ(readAll(target), "password=secret");
    EXPECT_EQ(modeOf(target), 0600);

    // A shared write is not restricted.
    const QString shared = dir.file("shared.txt");
    ASSERT_TRUE(durable::writeReplace(shared, "x").ok());
    EXPECT_EQ(modeOf(shared) & 0044, 0044 & ~int(::umask(::umask(0))));
}

TEST(DurableFile, PlaceMoveAndRemove)
{
    test::TempDir dir;
    ASSERT_TRUE(writePlain(dir.file("one"), "1"));
    ASSERT_TRUE(writePlain(dir.file("two"), "2"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));

    EXPECT_EQ(durable::place(dir.file("one"), dir.file("two")).kind(), Fault::Refused);
    EXPECT_EQ(readAll(dir.file("two")), "2");

    ASSERT_TRUE(durable::move(dir.file("two"), dir.file("sub/two")).ok());
    EXPECT_FALSE(QFile::exists(dir.file("two")));
    EXPECT_EQ(readAll(dir.file("sub/two")), "2");
    ASSERT_TRUE(writePlain(dir.file("two"), "again"));
    EXPECT_EQ(durable::move(dir.file("two"), dir.file("sub/two")).kind(), Fault::Refused);
    EXPECT_EQ(readAll(dir.file("two")), "again");

    ASSERT_TRUE(durable::remove(dir.file("one")).ok());
    EXPECT_TRUE(durable::remove(dir.file("one")).ok()) << "a file already gone is not a failure";
    EXPECT_EQ(durable::copyNew(dir.file("nothing"), dir.file("x")).kind(), Fault::File);
    EXPECT_FALSE(QFile::exists(dir.file("x")));
}

// Files placed with their folder sync left to a scope: each folder is synced once, at the flush
// or the scope's end; outside a scope, and for FolderSync::Now, at once.
TEST(DurableFile, DeferredFolderSyncsSyncEachFolderOnceAtTheFlush)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath("a") && QDir(dir.path()).mkpath("b") && QDir(dir.path()).mkpath("c"));
    QStringList synced;
    durable::watchFolderSyncs([&](const QString& folder) { synced << QDir(dir.path()).relativeFilePath(folder); });
    struct Stop {
        ~Stop() { durable::watchFolderSyncs({}); }
    } stop;
    const auto placeIn = [&](const QString& name, durable::FolderSync sync) {
        const QString temporary = durable::temporaryNameFor(dir.file(name));
        return durable::stageData(name.toUtf8(), temporary).ok()
               && durable::place(temporary, dir.file(name), sync).ok();
    };

    ASSERT_TRUE(placeIn("a/0", durable::FolderSync::WithScope));
    EXPECT_EQ(synced, QStringList({"a"})) << "without a scope the sync happens at once";
    synced.clear();
    {
        durable::DeferredFolderSyncs scope;
        ASSERT_TRUE(placeIn("a/1", durable::FolderSync::WithScope));
        ASSERT_TRUE(placeIn("b/1", durable::FolderSync::WithScope));
        ASSERT_TRUE(placeIn("c/1", durable::FolderSync::Now));
        {
            durable::DeferredFolderSyncs inner;
            ASSERT_TRUE(placeIn("a/2", durable::FolderSync::WithScope));
        }
        EXPECT_EQ(synced, QStringList({"c"})) << "an inner scope's end leaves its folders to the outer one";
        ASSERT_TRUE(scope.flush().ok());
        EXPECT_EQ(synced, QStringList({"c", "a", "b"}));
        ASSERT_TRUE(scope.flush().ok());
        EXPECT_EQ(synced.size(), 3) << "a flushed folder is not synced again";
        ASSERT_TRUE(placeIn("b/2", durable::FolderSync::WithScope));
    }
    EXPECT_EQ(synced, QStringList({"c", "a", "b", "b"})) << "the scope's end syncs what is left";
    EXPECT_EQ(readAll(dir.file("a/2")), "a/2");
}

// A process ended at any point of a write leaves the final name either absent or whole, and an
// existing file untouched.
TEST(DurableFile, ACrashAtAnyPointLeavesNothingHalfWritten)
{
    const QByteArray data(300000, 'x');
    for (qint64 n = 1;; ++n) {
        test::TempDir dir;
        const QString target = dir.file("pkg.qvx");
        const QString other = dir.file("keep.qvx");
        ASSERT_TRUE(writePlain(other, "kept"));
        const pid_t pid = ::fork();
        if (pid == 0) {
            armFaultAt(n);
            const bool ok = durable::writeNew(target, data).ok()
                            && durable::copyNew(target, other).kind() == Fault::Refused
                            && durable::move(target, dir.file("moved.qvx")).ok();
            ::_exit(ok ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(readAll(other), "kept") << "point " << n;
        for (const QString& name : {target, dir.file("moved.qvx")})
            if (QFile::exists(name)) {
                EXPECT_EQ(readAll(name), data) << "point " << n << " " << name.toStdString();
            }
        if (WEXITSTATUS(status) != kFaultExitStatus) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_TRUE(QFile::exists(dir.file("moved.qvx")));
            EXPECT_GT(n, 2);
            break;
        }
    }
}

TEST(DurableFile, PiecewiseWriterAndFolderRemoval)
{
    test::TempDir dir;
    const QString target = dir.file("out/entry.txt");
    ASSERT_TRUE(QDir().mkpath(dir.file("out/deeper")));
    ASSERT_TRUE(writePlain(dir.file("out/deeper/old"), "old"));
    {
        durable::Writer w(target);
        ASSERT_TRUE(w.open().ok());
        ASSERT_TRUE(w.write("ab", 2).ok());
        ASSERT_TRUE(w.write("cd", 2).ok());
        EXPECT_FALSE(QFile::exists(target)) << "named only when placed";
        ASSERT_TRUE(w.placeNew().ok());
    }
    EXPECT_EQ(readAll(target), "abcd");
    {
        durable::Writer dropped(dir.file("out/dropped.txt"));
        ASSERT_TRUE(dropped.open().ok());
        ASSERT_TRUE(dropped.write("x", 1).ok());
    }
    EXPECT_EQ(QDir(dir.file("out")).entryList(QDir::Files | QDir::Hidden), QStringList({"entry.txt"}))
        << "a writer never placed leaves nothing";

    ASSERT_TRUE(durable::emptyFolder(dir.file("out")).ok());
    EXPECT_TRUE(QDir(dir.file("out")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    ASSERT_TRUE(durable::removeFolder(dir.file("out")).ok());
    EXPECT_FALSE(QFileInfo::exists(dir.file("out")));
    EXPECT_TRUE(durable::removeFolder(dir.file("out")).ok()) << "a folder already gone is not a failure";
}

// Emptying or removing never reaches through a link: not a linked folder, not a folder holding it
// swapped for a link, not a link inside.
TEST(DurableFile, EmptyingAndRemovingNeverFollowALink)
{
    test::TempDir dir;
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere")));
    ASSERT_TRUE(QDir().mkpath(dir.file("work/sub")));
    ASSERT_TRUE(writePlain(dir.file("elsewhere/keep.txt"), "theirs"));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("linked")));
    ASSERT_TRUE(writePlain(dir.file("work/own.txt"), "ours"));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere"), dir.file("work/sub/inner")));
    ASSERT_TRUE(QFile::link(dir.file("elsewhere/keep.txt"), dir.file("work/file-link")));

    EXPECT_EQ(durable::emptyFolder(dir.file("linked")).kind(), Fault::Refused);
    EXPECT_EQ(durable::removeFolder(dir.file("linked")).kind(), Fault::Refused);
    EXPECT_EQ(durable::emptyFolder(dir.file("linked/")).kind(), Fault::Refused);
    // A name whose folder another account swapped for a link: the removal is refused there and
    // nothing behind the link goes.
    ASSERT_TRUE(QDir().mkpath(dir.file("elsewhere/deep")));
    ASSERT_TRUE(writePlain(dir.file("elsewhere/deep/keep.txt"), "theirs too"));
    EXPECT_EQ(durable::removeFolder(dir.file("linked/deep")).kind(), Fault::Refused);
    EXPECT_EQ(durable::remove(dir.file("linked/keep.txt")).kind(), Fault::Refused);
    EXPECT_EQ(readAll(dir.file("elsewhere/deep/keep.txt")), "theirs too");
    ASSERT_TRUE(durable::removeFolder(dir.file("work")).ok());
    EXPECT_FALSE(QFileInfo::exists(dir.file("work")));
    EXPECT_TRUE(QFileInfo(dir.file("linked")).isSymLink());
    EXPECT_EQ(readAll(dir.file("elsewhere/keep.txt")), "theirs");
}

// A link or a FIFO planted at the name a write, a placement or an append would use is never
// followed, written into, waited on or replaced: each is refused naming it, the outside file keeps
// its bytes and the plant stays as it was.
TEST(DurableFile, ALinkOrFifoAtAnyNameIsRefusedNeverFollowed)
{
    for (const Planted& p : kPlants) {
        SCOPED_TRACE(p.name);
        test::TempDir dir;
        const QString outside = dir.file("outside.txt");
        ASSERT_TRUE(writePlain(outside, "outside"));
        ASSERT_TRUE(QDir().mkpath(dir.file("shared")));
        ASSERT_TRUE(writePlain(dir.file("source.bin"), "source"));
        const QString name = dir.file("shared/name");
        ASSERT_TRUE(test::plant(p.kind, name, outside));

        struct Step {
            const char* what;
            std::function<Outcome<void>()> run;
        };
        const Step steps[] = {
            {"writeNew", [&] { return durable::writeNew(name, "x"); }},
            {"writeReplace", [&] { return durable::writeReplace(name, "x"); }},
            {"copyReplace", [&] { return durable::copyReplace(dir.file("source.bin"), name); }},
            {"stage", [&] { return durable::stage(dir.file("source.bin"), name); }},
            {"stageData", [&] { return durable::stageData("x", name); }},
            {"append", [&] { return durable::append(name, "x", "header"); }},
            {"openKept",
             [&]() -> Outcome<void> {
                 const Outcome<int> fd = durable::openKept(name, durable::Sharing::Group);
                 if (!fd)
                     return fd.failure();
                 ::close(*fd);
                 return {};
             }},
            {"place from it", [&] { return durable::place(name, dir.file("shared/placed")); }},
            {"replace from it", [&] { return durable::replace(name, dir.file("shared/placed")); }},
            {"rename from it", [&] { return durable::rename(name, dir.file("shared/placed")); }},
            {"move from it", [&] { return durable::move(name, dir.file("shared/placed")); }},
            {"place onto it",
             [&] {
                 const QString temporary = durable::temporaryNameFor(name);
                 if (auto staged = durable::stageData("x", temporary); !staged)
                     return staged;
                 return durable::place(temporary, name);
             }},
            {"replace onto it",
             [&] {
                 const QString temporary = durable::temporaryNameFor(name);
                 if (auto staged = durable::stageData("x", temporary); !staged)
                     return staged;
                 return durable::replace(temporary, name);
             }},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            const Outcome<void> done = step.run();
            ASSERT_FALSE(done.ok());
            EXPECT_EQ(done.kind(), Fault::Refused) << done.error().toStdString();
            EXPECT_TRUE(done.error().contains(name) || done.error().contains(QStringLiteral("already there")))
                << done.error().toStdString();
            EXPECT_EQ(readAll(outside), "outside");
            EXPECT_TRUE(stillPlanted(p.kind, name));
            EXPECT_FALSE(QFileInfo(dir.file("shared/placed")).exists()
                         || QFileInfo(dir.file("shared/placed")).isSymLink());
        }
        EXPECT_EQ(
            QDir(dir.file("shared")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
            QStringList({"name"}))
            << "no temporary left behind";

        // A piecewise writer's own temporary name is fresh: the plant beside it changes nothing.
        durable::Writer writer(name);
        ASSERT_TRUE(writer.open().ok());
        ASSERT_TRUE(writer.write("abc", 3).ok());
        EXPECT_EQ(writer.placeReplace().kind(), Fault::Refused);
        EXPECT_EQ(readAll(outside), "outside");
        EXPECT_TRUE(stillPlanted(p.kind, name));
    }
}

// A read at a known name takes only a regular file, of this account when it asks: a link is never
// followed (as the name or as its folder), a FIFO never waited on, and each stays as it was. A
// copy reads its source the same way, so a link there never brings what it points at.
TEST(DurableFile, AReadAtAKnownNameTakesOnlyARegularFile)
{
    test::TempDir dir;
    const QString outside = dir.file("private.txt");
    ASSERT_TRUE(writePlain(outside, "private"));
    ASSERT_TRUE(QDir().mkpath(dir.file("shared/folder")));
    ASSERT_TRUE(writePlain(dir.file("shared/ours"), "ours"));
    ASSERT_TRUE(writePlain(dir.file("shared/theirs"), "theirs"));
    ASSERT_TRUE(test::giveToAnotherAccount(dir.file("shared/theirs")));
    ASSERT_TRUE(test::plant(Plant::Link, dir.file("shared/link"), outside));
    ASSERT_TRUE(test::plant(Plant::Fifo, dir.file("shared/fifo")));
    ASSERT_TRUE(QFile::link(dir.file("shared"), dir.file("linked")));
    using durable::Owner;
    const struct {
        const char* name;
        Owner owner;
        std::optional<Fault> refused;  // nothing: read
        QByteArray content;
    } cases[] = {
        {"shared/ours", Owner::ThisAccount, std::nullopt, "ours"},
        {"shared/theirs", Owner::Anyone, std::nullopt, "theirs"},
        {"shared/theirs", Owner::ThisAccount, Fault::Refused, {}},
        {"shared/link", Owner::Anyone, Fault::Refused, {}},
        {"shared/fifo", Owner::Anyone, Fault::Refused, {}},
        {"shared/folder", Owner::Anyone, Fault::Refused, {}},
        {"linked/ours", Owner::Anyone, Fault::Refused, {}},
        {"shared/missing", Owner::Anyone, Fault::NotFound, {}},
        {"missing/missing", Owner::Anyone, Fault::NotFound, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.file(QLatin1String(c.name));
        const Outcome<QByteArray> read = durable::readRegular(path, c.owner);
        if (!c.refused) {
            ASSERT_TRUE(read) << read.error().toStdString();
            EXPECT_EQ(*read, c.content);
            continue;
        }
        ASSERT_FALSE(read);
        EXPECT_EQ(read.kind(), *c.refused) << read.error().toStdString();
        EXPECT_TRUE(read.error().contains(QFileInfo(path).path())) << read.error().toStdString();
        if (c.owner == Owner::Anyone) {
            EXPECT_FALSE(durable::copyNew(path, dir.file("copy")));
            EXPECT_FALSE(QFileInfo::exists(dir.file("copy")));
        }
    }
    EXPECT_TRUE(stillPlanted(Plant::Link, dir.file("shared/link")));
    EXPECT_TRUE(stillPlanted(Plant::Fifo, dir.file("shared/fifo")));
    EXPECT_EQ(readAll(outside), "private");
}

// Temporary names can't be guessed ahead, and a leftover of an earlier run is found by listing:
// only a regular file of this account with one name, newest first, never a planted link or FIFO.
// Two runs writing one shared file at once (the central folder's TREEDIR.DAT at two start-ups): the
// whole write clears what an ended write left, never the file another writer has not named yet.
TEST(DurableFile, AWholeWriteLeavesAWriteStillUnderWayAlone)
{
    test::TempDir dir;
    const QString shared = dir.file("TREEDIR.DAT");
    durable::Writer live(shared);
    ASSERT_TRUE(live.open().ok());
    ASSERT_TRUE(live.write("live", 4).ok());
    ASSERT_TRUE(durable::writeReplace(shared, "whole").ok());
    ASSERT_EQ(durable::leftoversFor(shared).size(), 1);
    ASSERT_TRUE(live.placeReplace().ok());
    EXPECT_EQ(readAll(shared), "live");
    ASSERT_TRUE(durable::copyReplace(shared, dir.file("copy.dat")).ok());
    EXPECT_TRUE(durable::leftoversFor(shared).isEmpty());
}

// Whole writes of one file by several writers at once (start-ups writing TREEDIR.DAT): each
// clears what ended writes left before it writes, and may meet another's file made but not yet
// locked. That file is made again, so no write fails.
TEST(DurableFile, WholeWritesOfOneFileAtOnceAllSucceed)
{
    test::TempDir dir;
    const QString shared = dir.file("TREEDIR.DAT");
    constexpr int kWriters = 4;
    constexpr int kWrites = 200;
    std::atomic<int> failures{0};
    std::string firstFailure;
    std::mutex firstFailureLock;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (int i = 0; i < kWrites; ++i) {
                const Outcome<void> written =
                    durable::writeReplace(shared, QByteArray::number(w) + ":" + QByteArray::number(i));
                if (!written && failures++ == 0) {
                    const std::lock_guard<std::mutex> held(firstFailureLock);
                    firstFailure = written.error().toStdString();
                }
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(failures.load(), 0) << firstFailure;
    EXPECT_TRUE(durable::leftoversFor(shared).isEmpty());
}

TEST(DurableFile, TemporaryNamesAreFreshAndLeftoversAreOnlyOurOwnFiles)
{
    test::TempDir dir;
    const QString target = dir.file("plan.pdf");
    const QString first = durable::temporaryNameFor(target, "S7");
    EXPECT_NE(first, durable::temporaryNameFor(target, "S7"));
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(".~plan.pdf.S7.")) << first.toStdString();
    EXPECT_TRUE(first.endsWith(".part"));

    ASSERT_TRUE(writePlain(dir.file("outside.txt"), "outside"));
    ASSERT_TRUE(test::plant(Plant::Link, durable::temporaryNameFor(target, "S7"), dir.file("outside.txt")));
    ASSERT_TRUE(test::plant(Plant::Fifo, durable::temporaryNameFor(target, "S7"), QString()));
    ASSERT_TRUE(writePlain(dir.file(".~plan.pdf.S7.guessed.part"), "not a name of ours"));
    ASSERT_TRUE(writePlain(durable::temporaryNameFor(target, "S8"), "another tag"));
    const QString hardLinked = durable::temporaryNameFor(target, "S7");
    ASSERT_TRUE(writePlain(dir.file("elsewhere"), "a second name"));
    ASSERT_EQ(::link(QFile::encodeName(dir.file("elsewhere")).constData(), QFile::encodeName(hardLinked).constData()),
              0);
    EXPECT_TRUE(durable::leftoversFor(target, "S7").isEmpty());

    ASSERT_TRUE(durable::stageData("older", first).ok());
    const QString newer = durable::temporaryNameFor(target, "S7");
    ASSERT_TRUE(durable::stageData("newer", newer).ok());
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(first).constData(), times, 0), 0);
    EXPECT_EQ(durable::leftoversFor(target, "S7"), QStringList({newer, first}));

    // A name holding wildcard characters is matched as it is written.
    const QString bracketed = dir.file("plan[1].pdf");
    const QString staged = durable::temporaryNameFor(bracketed, "S7");
    ASSERT_TRUE(durable::stageData("x", staged).ok());
    EXPECT_EQ(durable::leftoversFor(bracketed, "S7"), QStringList({staged}));

    // A whole write of a name clears what an ended write of it left, and only that.
    const QString report = dir.file("report.txt");
    const QString ended = durable::temporaryNameFor(report);
    ASSERT_TRUE(writePlain(ended, "half"));
    const QString planted = durable::temporaryNameFor(report);
    ASSERT_TRUE(test::plant(Plant::Fifo, planted, QString()));
    const QString tagged = durable::temporaryNameFor(report, "S7");
    ASSERT_TRUE(writePlain(tagged, "a staged copy"));
    ASSERT_TRUE(durable::writeReplace(report, "whole").ok());
    EXPECT_EQ(readAll(report), "whole");
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_TRUE(stillPlanted(Plant::Fifo, planted));
    EXPECT_EQ(readAll(tagged), "a staged copy");
}

// A tag holding separators or ".." (a submission number made with an office's prefix) never leads
// a temporary out of its target's folder: what the stage makes and the place names appears in that
// folder alone, as a watch on it and on the two folders above it sees, and the leftover of each tag
// is found again under that tag.
TEST(DurableFile, ATemporaryStaysInItsTargetsFolderWhateverItsTag)
{
    test::TempDir dir;
    const QString folder = dir.file("project/docs");
    ASSERT_TRUE(QDir().mkpath(folder));
    const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watcher, 0);
    const uint32_t made = IN_CREATE | IN_MOVED_TO;
    const int own = ::inotify_add_watch(watcher, QFile::encodeName(folder).constData(), made);
    ASSERT_GE(::inotify_add_watch(watcher, QFile::encodeName(dir.file("project")).constData(), made), 0);
    ASSERT_GE(::inotify_add_watch(watcher, QFile::encodeName(dir.path()).constData(), made), 0);

    const char* const tags[] = {"../x-1", "../../x-2", "a/b", "..", "/", "x\\y", "../", "S-1"};
    int n = 0;
    for (const char* tag : tags) {
        SCOPED_TRACE(tag);
        const QString target = folder + QStringLiteral("/plan%1.pdf").arg(++n);
        const QString temporary = durable::temporaryNameFor(target, QString::fromLatin1(tag));
        EXPECT_EQ(QFileInfo(temporary).absolutePath(), folder);
        ASSERT_TRUE(durable::stageData("plan", temporary).ok());
        EXPECT_EQ(durable::leftoversFor(target, QString::fromLatin1(tag)), QStringList{temporary});
        ASSERT_TRUE(durable::place(temporary, target).ok());
        EXPECT_EQ(readAll(target), "plan");
    }
    EXPECT_TRUE(QFileInfo(durable::temporaryNameFor(folder + "/plan.pdf", "S-1.2_a"))
                    .fileName()
                    .startsWith(QStringLiteral(".~plan.pdf.S-1.2_a.")));

    QStringList elsewhere;
    int seen = 0;
    alignas(inotify_event) char buffer[8192];
    for (ssize_t got; (got = ::read(watcher, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->wd == own)
                ++seen;
            else
                elsewhere << QString::fromLocal8Bit(event->len ? event->name : "");
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watcher);
    EXPECT_EQ(elsewhere, QStringList());
    EXPECT_GE(seen, 2 * n);
}

// Files the installation's accounts share in the central folder (the day's log, the error file,
// the run locks) are made with the folder's group and mode 0660 whatever the umask; a file that
// was there keeps its mode and group (an earlier version's 0600 lock included); a private file
// stays the account's own.
TEST(DurableFile, SharedFilesTakeTheFoldersGroupAndLetItWrite)
{
    test::TempDir dir;
    const gid_t group = 4242;
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), static_cast<uid_t>(-1), group), 0);
    const auto statOf = [](const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st;
    };

    ASSERT_TRUE(durable::append(dir.file("log.txt"), "line\n", "head\n", durable::Sharing::Group).ok());
    ASSERT_TRUE(durable::append(dir.file("log.txt"), "more\n", "head\n", durable::Sharing::Group).ok());
    EXPECT_EQ(readAll(dir.file("log.txt")), "head\nline\nmore\n") << "the header only on the file's first line";
    EXPECT_EQ(statOf(dir.file("log.txt")).st_mode & 07777, 0660u);
    EXPECT_EQ(statOf(dir.file("log.txt")).st_gid, group);

    ASSERT_TRUE(writePlain(dir.file("old.lock"), ""));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("old.lock")).constData(), 0600), 0);
    const gid_t oldGroup = statOf(dir.file("old.lock")).st_gid;
    const Outcome<int> kept = durable::openKept(dir.file("old.lock"), durable::Sharing::Group);
    ASSERT_TRUE(kept.ok()) << kept.error().toStdString();
    ::close(*kept);
    EXPECT_EQ(statOf(dir.file("old.lock")).st_mode & 07777, 0600u);
    EXPECT_EQ(statOf(dir.file("old.lock")).st_gid, oldGroup);

    const Outcome<int> own = durable::openKept(dir.file("own.lock"), durable::Sharing::Private);
    ASSERT_TRUE(own.ok());
    ::close(*own);
    EXPECT_EQ(statOf(dir.file("own.lock")).st_mode & 07777, 0600u);
}

// A name the program appends to or locks is used only as a file with that one name that this
// account made, or (shared in the central folder) an account of the folder's group made. A hard
// link there to the installation's 0600 settings file, or another account's file, is refused,
// never written, locked or opened up: its bytes, mode and group stay as they were.
TEST(DurableFile, AHardLinkOrAnotherAccountsFileAtAKeptNameIsRefused)
{
    test::TempDir dir;
    const gid_t group = 4242;
    ASSERT_EQ(::chown(QFile::encodeName(dir.path()).constData(), static_cast<uid_t>(-1), group), 0);
    const QString secret = dir.file("installation.ini");
    ASSERT_TRUE(writePlain(secret, "Password=secret\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const bool asRoot = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::function<bool(const QString& name)> plant;
        durable::Sharing sharing;
        bool used;
    };
    const auto foreign = [&](uid_t owner, gid_t ownerGroup) {
        return [=](const QString& name) {
            return writePlain(name, "theirs\n") && ::chmod(QFile::encodeName(name).constData(), 0660) == 0
                   && ::chown(QFile::encodeName(name).constData(), owner, ownerGroup) == 0;
        };
    };
    const auto hardLink = [&](const QString& name) {
        return ::link(QFile::encodeName(secret).constData(), QFile::encodeName(name).constData()) == 0;
    };
    std::vector<Case> cases{{"a hard link, shared", hardLink, durable::Sharing::Group, false},
                            {"a hard link, private", hardLink, durable::Sharing::Private, false}};
    if (asRoot) {
        cases.push_back({"another account's, in another group", foreign(65534, 65534), durable::Sharing::Group, false});
        cases.push_back(
            {"another account's, the account's own use", foreign(65534, group), durable::Sharing::Account, false});
        cases.push_back(
            {"another account's of the folder's group, shared", foreign(65534, group), durable::Sharing::Group, true});
    }
    const auto statOf = [](const QString& path) {
        struct stat st {};
        ::lstat(QFile::encodeName(path).constData(), &st);
        return st;
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = dir.file(QStringLiteral("kept%1").arg(++n));
        ASSERT_TRUE(c.plant(name));
        const struct stat before = statOf(name);
        const QByteArray bytes = readAll(name);
        const Outcome<void> appended = durable::append(name, "line\n", "head\n", c.sharing);
        const Outcome<int> opened = durable::openKept(name, c.sharing);
        const Outcome<int> locked = durable::lockKept(name, c.sharing);
        for (const Outcome<int>* fd : {&opened, &locked})
            if (fd->ok())
                ::close(**fd);
        EXPECT_EQ(appended.ok(), c.used) << appended.error().toStdString();
        EXPECT_EQ(opened.ok(), c.used);
        EXPECT_EQ(locked.ok(), c.used);
        if (!c.used) {
            EXPECT_EQ(appended.kind(), Fault::Refused);
            EXPECT_TRUE(appended.error().contains(name)) << appended.error().toStdString();
            EXPECT_EQ(readAll(name), bytes);
        } else {
            EXPECT_EQ(readAll(name), bytes + "line\n");
        }
        EXPECT_EQ(statOf(name).st_mode, before.st_mode);
        EXPECT_EQ(statOf(name).st_gid, before.st_gid);
    }
    EXPECT_EQ(readAll(secret), "Password=secret\n");
    EXPECT_EQ(statOf(secret).st_mode & 07777, 0600u);
}

// A file read at a kept name with its lock (a mark): what stands there already, this account's
// alone unless any maker is taken; held by one open at a time, and always the file at the name.
TEST(DurableFile, OpenLockedTakesOnlyTheFileAtTheNameAndOnlyOnce)
{
    test::TempDir dir;
    const QString mark = dir.file("mark");
    EXPECT_EQ(durable::openLocked(mark, durable::MadeBy::ThisAccount).kind(), Fault::NotFound);
    const Outcome<int> written = durable::writeNewLocked(mark, "digest\n");
    ASSERT_TRUE(written.ok()) << written.error().toStdString();
    EXPECT_EQ(readAll(mark), "digest\n");
    EXPECT_EQ(durable::writeNewLocked(mark, "other\n").kind(), Fault::Refused) << "written exclusively";
    EXPECT_EQ(durable::openLocked(mark, durable::MadeBy::ThisAccount).kind(), Fault::Busy) << "held by its writer";
    ::close(*written);
    const Outcome<int> held = durable::openLocked(mark, durable::MadeBy::ThisAccount);
    ASSERT_TRUE(held.ok()) << held.error().toStdString();
    EXPECT_TRUE(durable::stillNamed(*held, mark));
    const Outcome<int> replaced = durable::writeReplaceLocked(mark, "newer\n");
    ASSERT_TRUE(replaced.ok());
    EXPECT_FALSE(durable::stillNamed(*held, mark));
    ::close(*held);
    EXPECT_EQ(durable::openLocked(mark, durable::MadeBy::ThisAccount).kind(), Fault::Busy)
        << "the file now at the name is the one held";
    ::close(*replaced);

    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("fifo")).constData(), 0666), 0);
    EXPECT_EQ(durable::openLocked(dir.file("fifo"), durable::MadeBy::Anyone).kind(), Fault::Refused);
    ASSERT_TRUE(writePlain(dir.file("delivered"), "package"));
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(dir.file("delivered")).constData(), 65534, 65534), 0);
        EXPECT_EQ(durable::openLocked(dir.file("delivered"), durable::MadeBy::ThisAccount).kind(), Fault::Refused);
    }
    const Outcome<int> delivered = durable::openLocked(dir.file("delivered"), durable::MadeBy::Anyone);
    ASSERT_TRUE(delivered.ok());
    ::close(*delivered);
}

}  // namespace tavro::platform
