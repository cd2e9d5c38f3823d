#include "platform/settingsfile.h"
#include "platform/workbookfiller.h"
#include "support/testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tavro::platform {

namespace {

// Processes of the group that are still alive (a zombie waiting for its parent counts as gone).
QStringList livingInGroup(qint64 group)
{
    QStringList living;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid pgrp ...: the name may hold blanks, so split after its ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            living << entry;
    }
    return living;
}

// Waits (a bounded number of short looks) until the group has no living process.
bool groupGone(qint64 group)
{
    for (int i = 0; i < 100; ++i) {
        if (livingInGroup(group).isEmpty())
            return true;
        QThread::msleep(50);
    }
    return false;
}

// The office sockets in /tmp that a process of the group listens at (by the listener's
// credentials): the office's pipe and its single-instance socket.
QStringList officeSockets(qint64 group)
{
    QStringList sockets;
    const QString ours = QStringLiteral("OSL_PIPE_%1_*").arg(::getuid());
    for (const QFileInfo& entry : QDir(QStringLiteral("/tmp")).entryInfoList({ours}, QDir::System | QDir::Files)) {
        const QByteArray path = QFile::encodeName(entry.filePath());
        sockaddr_un address{};
        if (size_t(path.size()) >= sizeof address.sun_path)
            continue;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
            && ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && ::getpgid(peer.pid) == group)
            sockets << entry.filePath();
        ::close(probe);
    }
    return sockets;
}

// A stand-in helper: ready at once; the first request it meets starts a child that lingers and
// then never answers (or ends without answering), later starts answer every request.
const char* kFakeHelper = R"(import json, os, subprocess, sys
marker = os.path.join(os.path.dirname(sys.argv[0]), "met")
mode = os.path.basename(sys.argv[0]).split(".")[0]
sys.stdin.readline()  # the pipe name
print(json.dumps({"ready": True}), flush=True)
for line in sys.stdin:
    if not os.path.exists(marker):
        open(marker, "w").close()
        child = subprocess.Popen(["sleep", "300"])
        with open(marker + ".pid", "w") as f:
            f.write(str(os.getpgrp()))
        if mode == "hang":
            subprocess.call(["sleep", "300"])
        sys.exit(3)
    print(json.dumps({"ok": True, "opened": True, "sheets": 1, "written": 2}), flush=True)
)";

}  // namespace

// A helper that never answers, or dies, is ended with everything it started; the call fails and
// the next call starts a fresh helper that works.
TEST(WorkbookFiller, StuckOrDeadHelperIsKilledAndTheNextCallStartsAfresh)
{
    for (const char* mode : {"hang", "die"}) {
        SCOPED_TRACE(mode);
        test::TempDir dir;
        const QString helper = dir.file(QString::fromLatin1(mode) + QStringLiteral(".py"));
        ASSERT_TRUE(dir.write(QFileInfo(helper).fileName(), kFakeHelper));
        ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookCallSeconds"), 2));
        OfficeOptions options;
        options.helper = helper;
        options.office = QStringLiteral("unused");
        OfficeWorkbookFiller filler(options);
        ASSERT_TRUE(dir.write(QStringLiteral("book.xls"), "stand-in"));

        const WorkbookFill first =
            filler.fill(dir.file(QStringLiteral("book.xls")), {{QStringLiteral("AppNo"), QStringLiteral("S1")}});
        EXPECT_TRUE(first.started);
        ASSERT_FALSE(first.result.ok());
        EXPECT_EQ(first.result.kind(),
                  QString::fromLatin1(mode) == QLatin1String("hang") ? Fault::TimedOut : Fault::Failed);
        EXPECT_FALSE(filler.running());
        EXPECT_EQ(dir.read(QStringLiteral("book.xls")), QByteArray("stand-in"));
        EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden).isEmpty());
        // The helper's group, its lingering child included, is gone.
        const qint64 group = dir.read(QStringLiteral("met.pid")).toLongLong();
        ASSERT_GT(group, 0);
        EXPECT_TRUE(groupGone(group)) << livingInGroup(group).join(QLatin1Char(' ')).toStdString();

        const WorkbookFill second =
            filler.fill(dir.file(QStringLiteral("book.xls")), {{QStringLiteral("AppNo"), QStringLiteral("S1")}});
        EXPECT_TRUE(second.started);
        EXPECT_TRUE(second.result.ok()) << second.result.error().toStdString();
        EXPECT_EQ(second.written, 2);
        const qint64 secondGroup = filler.processGroup();
        EXPECT_GT(secondGroup, 0);
        filler.end();
        EXPECT_FALSE(filler.running());
        EXPECT_TRUE(groupGone(secondGroup));
    }
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("Limits/WorkbookCallSeconds")));
}

// The real office, one helper for the whole case: a workbook made through it is filled by name
// on every sheet that has the name, as numbers or text as its cells say, then read back.
TEST(WorkbookFillerRealOffice, FillsNamedRangesSheetBySheet)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    test::TempDir dir;
    // Room for a busy machine: these limits are hang guards here, not what the case is about.
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookStartSeconds"), 600));
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookCallSeconds"), 300));
    OfficeWorkbookFiller filler;
    const QString book = dir.file(QStringLiteral("sheet.xls"));

    WorkbookLayout layout;
    layout.sheets = {QStringLiteral("Main"), QStringLiteral("Extra")};
    layout.names = {{QStringLiteral("AppNo"), {}, QStringLiteral("$Main.$A$1")},
                    {QStringLiteral("Count"), {}, QStringLiteral("$Main.$A$2")},
                    {QStringLiteral("Code"), {}, QStringLiteral("$Main.$B$1")},
                    {QStringLiteral("Merged"), {}, QStringLiteral("$Main.$A$5:$B$6")},
                    {QStringLiteral("Echo"), {}, QStringLiteral("$Main.$C$1")},
                    {QStringLiteral("AppNo"), QStringLiteral("Extra"), QStringLiteral("$Extra.$A$1")},
                    {QStringLiteral("OnlyExtra"), QStringLiteral("Extra"), QStringLiteral("$Extra.$B$1")}};
    layout.textCells = {QStringLiteral("$Main.$B$1")};
    layout.merges = {QStringLiteral("$Main.$A$5:$B$6")};
    layout.formulas = {{QStringLiteral("$Main.$C$1"), QStringLiteral("=A1&\"!\"")}};
    const Outcome<void> made = filler.create(book, layout);
    ASSERT_TRUE(made.ok()) << made.error().toStdString();

    const WorkbookFill filled = filler.fill(book, {{QStringLiteral("AppNo"), QStringLiteral("S101")},
                                                   {QStringLiteral("Count"), QStringLiteral("00123")},
                                                   {QStringLiteral("Code"), QStringLiteral("00123")},
                                                   {QStringLiteral("Merged"), QStringLiteral("=1+1")},
                                                   {QStringLiteral("OnlyExtra"), QStringLiteral("Zoë")},
                                                   {QStringLiteral("Nowhere"), QStringLiteral("y")}});
    ASSERT_TRUE(filled.result.ok()) << filled.result.error().toStdString();
    EXPECT_FALSE(filled.started);  // the helper that made the workbook fills it
    EXPECT_TRUE(filled.opened);
    EXPECT_EQ(filled.sheets, 2);
    EXPECT_EQ(filled.written, 6);  // Main: AppNo Count Code Merged; Extra: AppNo OnlyExtra

    const auto read =
        filler.read(book, {QStringLiteral("AppNo"), QStringLiteral("Count"), QStringLiteral("Code"),
                           QStringLiteral("Merged"), QStringLiteral("Echo"), QStringLiteral("OnlyExtra")});
    ASSERT_TRUE(read.ok()) << read.error().toStdString();
    ASSERT_EQ(read->size(), 2);
    const WorkbookSheetValues& main = read->at(0);
    const WorkbookSheetValues& extra = read->at(1);
    const struct {
        const WorkbookSheetValues* sheet;
        const char* name;
        const char* kind;
        const char* text;
    } expected[] = {{&main, "AppNo", "text", "S101"},    {&main, "Count", "number", "123"},
                    {&main, "Code", "text", "00123"},    {&main, "Merged", "text", "=1+1"},
                    {&main, "Echo", "text", "S101!"},    {&extra, "AppNo", "text", "S101"},
                    {&extra, "OnlyExtra", "text", "Zoë"}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.name);
        const WorkbookCell* cell = e.sheet->find(QString::fromLatin1(e.name));
        ASSERT_NE(cell, nullptr);
        EXPECT_EQ(cell->kind, QString::fromLatin1(e.kind));
        EXPECT_EQ(cell->text, QString::fromUtf8(e.text));
    }
    EXPECT_EQ(main.find(QStringLiteral("OnlyExtra")), nullptr);

    // Not a workbook: refused before the office sees it; the helper stays up.
    ASSERT_TRUE(dir.write(QStringLiteral("notes.xls"), "plain text"));
    const WorkbookFill refused =
        filler.fill(dir.file(QStringLiteral("notes.xls")), {{QStringLiteral("AppNo"), QStringLiteral("S1")}});
    EXPECT_FALSE(refused.result.ok());
    EXPECT_FALSE(refused.opened);
    EXPECT_TRUE(refused.result.error().contains(QStringLiteral("cannot open")));
    EXPECT_TRUE(filler.running());
    EXPECT_EQ(dir.read(QStringLiteral("notes.xls")), QByteArray("plain text"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("notes.xls"), QStringLiteral("sheet.xls")}));

    const qint64 group = filler.processGroup();
    filler.end();
    EXPECT_TRUE(groupGone(group)) << livingInGroup(group).join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("Limits/WorkbookStartSeconds")));
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("Limits/WorkbookCallSeconds")));
}
// The office dying under the filler (killed here, as a crash would) never spoils later fills:
// the next call gets a fresh office. Nothing is fetched from outside during a fill, and no
// profile or pipe stays behind: not this run's at its end, not an earlier, killed run's.
TEST(WorkbookFillerRealOffice, ADeadOfficeIsReplacedAndNothingStaysBehind)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    test::TempDir dir;
    test::TempDir temp;
    test::EnvVars env;
    env.set("TMPDIR", temp.path());
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookStartSeconds"), 600));
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookCallSeconds"), 300));

    // What a killed run of a process now gone left, and what a running one has.
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForFinished(60000));
    const qint64 deadPid = gone.processId() > 0 ? gone.processId() : 999999;
    const QString stale = QStringLiteral("tavro-office-%1-AbCdEf").arg(deadPid);
    const QString stalePipe = QStringLiteral("OSL_PIPE_%1_tavro-workbook-%2-1").arg(::getuid()).arg(deadPid);
    const QString living = QStringLiteral("tavro-office-1-AbCdEf");
    ASSERT_TRUE(temp.write(stale + QStringLiteral("/user/registrymodifications.xcu"), "x"));
    ASSERT_TRUE(temp.write(stalePipe, ""));
    ASSERT_TRUE(temp.write(living + QStringLiteral("/keep"), "x"));

    // A web service on loopback that counts what it is asked.
    const QString hits = dir.file(QStringLiteral("hits"));
    ASSERT_TRUE(dir.write(QStringLiteral("serve.py"), QByteArray(R"(import http.server, socket, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        open(sys.argv[1], "a").write(self.path + "\n")
        self.send_response(200); self.end_headers(); self.wfile.write(b"fetched")
    def log_message(self, *a): pass
s = http.server.HTTPServer(("127.0.0.1", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)")));
    QProcess web;
    web.start(QStringLiteral("/usr/bin/python3"), {dir.file(QStringLiteral("serve.py")), hits});
    ASSERT_TRUE(web.waitForReadyRead(60000));
    const QString port = QString::fromUtf8(web.readLine().trimmed());

    const QString book = dir.file(QStringLiteral("sheet.xls"));
    {
        OfficeWorkbookFiller filler;
        WorkbookLayout layout;
        layout.sheets = {QStringLiteral("Main")};
        layout.names = {{QStringLiteral("AppNo"), {}, QStringLiteral("$Main.$A$1")}};
        layout.formulas = {
            {QStringLiteral("$Main.$B$1"), QStringLiteral("=WEBSERVICE(\"http://127.0.0.1:%1/fill\")").arg(port)}};
        const Outcome<void> made = filler.create(book, layout);
        ASSERT_TRUE(made.ok()) << made.error().toStdString();
        QFile::remove(hits);  // making the workbook is the test's own doing

        EXPECT_FALSE(QFileInfo::exists(temp.file(stale))) << "a gone run's profile is removed at the start";
        EXPECT_FALSE(QFileInfo::exists(temp.file(stalePipe))) << "and its pipe";
        EXPECT_TRUE(QFileInfo::exists(temp.file(living + QStringLiteral("/keep")))) << "a running one's stays";

        const qint64 group = filler.processGroup();
        ASSERT_GT(group, 0);
        QStringList office;
        for (const QString& pid : livingInGroup(group))
            if (pid.toLongLong() != group)
                office << pid;
        ASSERT_FALSE(office.isEmpty());
        for (const QString& pid : office)
            ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
        for (int i = 0; i < 100 && livingInGroup(group).size() > 1; ++i)
            QThread::msleep(50);

        for (const char* value : {"S101", "S102"}) {
            SCOPED_TRACE(value);
            const WorkbookFill filled = filler.fill(book, {{QStringLiteral("AppNo"), QString::fromLatin1(value)}});
            ASSERT_TRUE(filled.result.ok()) << filled.result.error().toStdString();
            EXPECT_EQ(filled.started, QByteArray(value) == "S101") << "a fresh office for the call after the death";
        }
        const auto read = filler.read(book, {QStringLiteral("AppNo")});
        ASSERT_TRUE(read.ok()) << read.error().toStdString();
        EXPECT_EQ(read->at(0).find(QStringLiteral("AppNo"))->text, QStringLiteral("S102"));
        EXPECT_FALSE(QFileInfo::exists(hits)) << "a fill fetched " << dir.read(QStringLiteral("hits")).toStdString();
    }
    web.kill();
    web.waitForFinished(5000);

    // This run's profiles and pipes are gone with its filler.
    const QString mine = QStringLiteral("tavro-office-%1-*").arg(::getpid());
    EXPECT_TRUE(QDir(temp.path()).entryList({mine}, QDir::AllEntries | QDir::Hidden).isEmpty());
    const QString myPipes = QStringLiteral("OSL_PIPE_%1_tavro-workbook-%2-*").arg(::getuid()).arg(::getpid());
    for (const QString& folder : {QStringLiteral("/tmp"), temp.path()})
        EXPECT_TRUE(QDir(folder).entryList({myPipes}, QDir::AllEntries | QDir::System | QDir::Hidden).isEmpty())
            << folder.toStdString();
}

// Under the umask the shared folders need (007), with the account's primary group being the
// installation's, the office's two sockets in the shared temporary folder are still the account's
// alone: no member of the group, and no other account, may connect and drive the office. The
// workbook a fill stores keeps its mode. An office killed with its group leaves its
// single-instance socket behind; the next start of a helper removes it.
TEST(WorkbookFillerRealOffice, TheOfficesSocketsAreTheAccountsAloneAndNoneOutlivesItsOffice)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    test::TempDir dir;
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookStartSeconds"), 600));
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookCallSeconds"), 300));
    struct Umask {
        mode_t before = ::umask(007);
        ~Umask() { ::umask(before); }
    } umask;
    OfficeWorkbookFiller filler;
    const QString book = dir.file(QStringLiteral("sheet.xls"));
    WorkbookLayout layout;
    layout.sheets = {QStringLiteral("Main")};
    layout.names = {{QStringLiteral("AppNo"), {}, QStringLiteral("$Main.$A$1")}};
    const Outcome<void> made = filler.create(book, layout);
    ASSERT_TRUE(made.ok()) << made.error().toStdString();

    const QStringList sockets = officeSockets(filler.processGroup());
    ASSERT_EQ(sockets.size(), 2) << sockets.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(sockets.filter(QStringLiteral("_SingleOfficeIPC_")).size(), 1);
    for (const QString& socket : sockets) {
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(socket).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u) << socket.toStdString() << " is open to the group or others";
    }
    // The pipe's name stands in no command line of the group, where any account reads it.
    const QString pipe = sockets.filter(QStringLiteral("_tavro-workbook-")).value(0).section(QLatin1Char('_'), 3);
    ASSERT_FALSE(pipe.isEmpty());
    for (const QString& pid : livingInGroup(filler.processGroup())) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (cmdline.open(QIODevice::ReadOnly))
            EXPECT_FALSE(cmdline.readAll().contains(pipe.toLatin1())) << pid.toStdString();
    }

    const WorkbookFill filled = filler.fill(book, {{QStringLiteral("AppNo"), QStringLiteral("S101")}});
    ASSERT_TRUE(filled.result.ok()) << filled.result.error().toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(book).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "the filled workbook has the mode of the server's copy: 0644 less the umask";

    // The office killed (its helper then ends): the next call's start removes what it left.
    const qint64 group = filler.processGroup();
    for (const QString& pid : livingInGroup(group))
        if (pid.toLongLong() != group)
            ::kill(static_cast<pid_t>(pid.toLongLong()), SIGKILL);
    for (int i = 0; i < 100 && livingInGroup(group).size() > 1; ++i)
        QThread::msleep(50);
    const WorkbookFill again = filler.fill(book, {{QStringLiteral("AppNo"), QStringLiteral("S102")}});
    ASSERT_TRUE(again.result.ok()) << again.result.error().toStdString();
    EXPECT_TRUE(again.started);
    for (const QString& socket : sockets)
        EXPECT_FALSE(QFileInfo::exists(socket) || QFileInfo(socket).isSymLink()) << socket.toStdString();
    filler.end();
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("Limits/WorkbookStartSeconds")));
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("Limits/WorkbookCallSeconds")));
}

// Another process that listens at the office's pipe before the office does (as one that read the
// office's command line in /proc would) is never spoken to: the helper looks at what answers there
// before its first call, the fill fails naming it, and the workbook is left as it was.
TEST(WorkbookFillerRealOffice, AListenerOfAnotherProcessAtTheOfficesPipeIsNeverSpokenTo)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    test::TempDir dir;
    // The listener counts what it is sent; it is started in a session of its own (at the name the
    // profile's configuration gives the office), then the real office is started with the
    // office's arguments.
    ASSERT_TRUE(dir.write(QStringLiteral("listen.py"), QByteArray(R"(import os, socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1])
s.listen(8)
print(os.getpid(), flush=True)
while True:
    c, _ = s.accept()
    c.settimeout(5)
    try:
        heard = c.recv(65536)
    except OSError:
        heard = b""
    with open(sys.argv[2], "ab") as f:
        f.write(heard)
    c.close()
)")));
    ASSERT_TRUE(dir.write(QStringLiteral("office.py"), QByteArray(R"(#!/usr/bin/python3
import os, re, subprocess, sys
here = os.path.dirname(os.path.abspath(sys.argv[0]))
profile = next(a for a in sys.argv[1:] if a.startswith("-env:UserInstallation=file://"))[len("-env:UserInstallation=file://"):]
with open(os.path.join(profile, "user", "registrymodifications.xcu")) as f:
    name = re.search(r"pipe,name=([^;<]+);", f.read()).group(1)
pipe = "/tmp/OSL_PIPE_%d_%s" % (os.getuid(), name)
with open(os.path.join(here, "pipe"), "w") as f:
    f.write(pipe)
listener = subprocess.Popen([sys.executable, os.path.join(here, "listen.py"), pipe, os.path.join(here, "heard")],
                            stdout=subprocess.PIPE, start_new_session=True)
with open(os.path.join(here, "listener"), "w") as f:
    f.write(listener.stdout.readline().decode().strip())
os.execvp("soffice", ["soffice"] + sys.argv[1:])
)")));
    ASSERT_TRUE(dir.write(QStringLiteral("heard"), ""));
    ASSERT_TRUE(dir.write(QStringLiteral("book.xls"), "stand-in"));
    ASSERT_TRUE(SettingsFile::setValue(QStringLiteral("Limits/WorkbookStartSeconds"), 120));
    OfficeOptions options = OfficeOptions::fromSettings();
    options.office = dir.file(QStringLiteral("office.py"));
    ASSERT_EQ(::chmod(QFile::encodeName(options.office).constData(), 0700), 0);
    {
        OfficeWorkbookFiller filler(options);
        const WorkbookFill filled =
            filler.fill(dir.file(QStringLiteral("book.xls")), {{QStringLiteral("AppNo"), QStringLiteral("S1")}});
        EXPECT_FALSE(filled.result.ok());
        EXPECT_TRUE(filled.result.error().contains(QStringLiteral("listens at the office's connection")))
            << filled.result.error().toStdString();
        EXPECT_EQ(filled.result.error().count(QStringLiteral("could not be started")), 1)
            << filled.result.error().toStdString();
        EXPECT_FALSE(filler.running());
    }
    const qint64 listener = dir.read(QStringLiteral("listener")).trimmed().toLongLong();
    if (listener > 0)
        ::kill(static_cast<pid_t>(listener), SIGKILL);
    const QByteArray pipe = dir.read(QStringLiteral("pipe"));
    ASSERT_TRUE(pipe.startsWith("/tmp/OSL_PIPE_"));
    ::unlink(pipe.constData());
    EXPECT_GT(listener, 0);
    EXPECT_EQ(dir.read(QStringLiteral("heard")), QByteArray()) << "the listener was sent something";
    EXPECT_EQ(dir.read(QStringLiteral("book.xls")), QByteArray("stand-in"));
    ASSERT_TRUE(SettingsFile::remove(QStringLiteral("Limits/WorkbookStartSeconds")));
}

// The helper ends with the server that started it: a server killed while its office was still
// starting (here an office that never listens) leaves neither the helper nor the office running.
TEST(WorkbookFillerRealOffice, TheHelperAndItsOfficeEndWithTheServerThatStartedThem)
{
    if (!test::requireOffice())
        GTEST_SKIP() << "no office for the workbook filler";
    test::TempDir dir;
    ASSERT_TRUE(dir.write(QStringLiteral("office.sh"),
                          "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/office.pid\"\nexec sleep 300\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QStringLiteral("office.sh"))).constData(), 0700), 0);
    // A server in its place: it starts the helper in a group of its own, as the filler does.
    QProcess server;
    server.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("printf '%s\\n' \"$3\" | setsid /usr/bin/python3 \"$0\" \"$1\" \"$2\" & "
                                 "echo $! > \"$4\"; wait"),
                  OfficeOptions::fromSettings().helper, dir.file(QStringLiteral("office.sh")),
                  dir.file(QStringLiteral("profile")), QStringLiteral("tavroTest%1").arg(::getpid()),
                  dir.file(QStringLiteral("helper.pid"))});
    ASSERT_TRUE(server.waitForStarted());
    // Bounded looks for the office the helper started.
    for (int i = 0; i < 1200 && dir.read(QStringLiteral("office.pid")).isEmpty(); ++i)
        QThread::msleep(50);
    const qint64 helper = dir.read(QStringLiteral("helper.pid")).trimmed().toLongLong();
    ASSERT_GT(helper, 0);
    ASSERT_FALSE(dir.read(QStringLiteral("office.pid")).isEmpty()) << "the helper started no office";

    ::kill(static_cast<pid_t>(server.processId()), SIGKILL);
    server.waitForFinished();
    bool gone = false;
    for (int i = 0; i < 600 && !(gone = livingInGroup(helper).isEmpty()); ++i)
        QThread::msleep(50);
    const QStringList left = livingInGroup(helper);
    ::kill(static_cast<pid_t>(-helper), SIGKILL);  // whatever a failing case left
    EXPECT_TRUE(gone) << left.join(QLatin1Char(' ')).toStdString();
}

}  // namespace tavro::platform
