#pragma once
// The crash walk of the intake: sample installations laid out once and copied back before each
// run, a scheduled check in a child process (tavro-crashrun, forked by its server) ended at its
// N-th fault point, clean checks after it, and what the installation then holds. Shared by the
// crash tests; the bodies are in walkfiles.cpp (packages, files, child processes, the run
// server) and neverlose.cpp (the fixture), compiled once into tavro_testsupport_crashwalk.

#include "intake/packageref.h"
#include "mail/mailsession.h"
#include "platform/db.h"
#include "platform/faultpoints.h"
#include "platform/settingsfile.h"
#include "platform/zipwriter.h"
#include "support/printtext.h"
#include "support/testsupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSqlRecord>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace tavro;

namespace tavro::crashwalk {

// One application as its sender made it.
struct Application {
    QString ref;  // {NL-0001}
    QString packageName;  // {NL-0001}_APP.QVX
    QMap<QString, QByteArray> files;  // name in the package -> content (QVX.XML not included)
};

Application makeApplication(const QString& ref, bool withPlan = true);

// The bytes of a package holding the entries, with the package password.
QByteArray zipBytes(const QList<platform::ZipEntry>& entries, const QString& folder);

QByteArray packageBytes(const Application& a, const QString& folder);

// A package of further documents: its description lists each file under the number of its name,
// sheet 01, at the revision given (none: the first).
QByteArray documentsPackageBytes(const QMap<QString, QByteArray>& files, const QString& folder,
                                 const QString& revision = {});

bool writeFile(const QString& path, const QByteArray& bytes);

QByteArray readFile(const QString& path);

int run(const QString& program, const QStringList& args, const QProcessEnvironment& env, QByteArray* output = nullptr,
        int waitMs = 120000);

// Copies the folder `from` to `to` (which must not exist) as `cp -a` does: every file, folder and
// link with its mode and times, in this process: starting cp for each slot at every walk point
// cost more than the copying itself. Answers why it failed ("" when it did not).
std::string copyTree(const std::string& from, const std::string& to);

// Copies each (from, to) pair side by side; the failures found, one line each.
QStringList copyTrees(const QList<std::pair<QString, QString>>& pairs);

struct ChildRun {
    int status = -1;
    QByteArray output;
    qint64 points = -1;  // "points N" of a run that was not ended by the seam
    bool faulted() const { return status == platform::kFaultExitStatus; }
};

// One installation the runs start from; several run side by side, each with its own N.
struct Slot {
    int index = 0;
    QString live, pristine, inst, inbound;
    QString store;  // the submissions mailbox's mail store
    QString templateDb, runDb;  // PostgreSQL
    platform::PgParams runParams;
    QMap<QString, QString> installEnv;  // from the installation's tavro.env
};

// The children's fsync calls answer at once when eatmydata is installed: a child ended by the
// fault seam leaves its writes in the page cache, so what the next run and the judge read is the
// same, and the walk no longer waits on the disk at every commit (the syncs themselves are
// tested in-process). Without it the children run as they are, only slower.
const QString& noSyncWrapper();

// Runs the processes side by side and waits for each; `noSync`: under the wrapper above.
QList<std::pair<int, QByteArray>> runAll(const QList<std::tuple<QString, QStringList, QProcessEnvironment>>& commands,
                                         bool noSync = true);

// The runs of tavro-crashrun forked by one `tavro-crashrun serve` started once per test (under
// the wrapper above, as the runs themselves were), so that the walk pays the start of a process
// (exec, the dynamic loader, the SQL driver plugins) once and not at every run. Each run answers
// as the program started on its own would: its exit status and what it wrote; it is answered once
// whatever it started and left running is killed and gone, so the next run meets none of it.
class CrashRunServer {
public:
    // The server's own environment: bound at its start, as every run would bind on its way.
    static QProcessEnvironment environment();

    explicit CrashRunServer(const QStringList& options = {}, const QProcessEnvironment& env = environment());
    ~CrashRunServer();
    CrashRunServer(const CrashRunServer&) = delete;
    CrashRunServer& operator=(const CrashRunServer&) = delete;

    qint64 processId() const;

    // Starts a run: `env` is its whole environment, its stdout and stderr go to `output`.
    bool send(const QString& id, const QString& mode, const QProcessEnvironment& env, const QString& output);

    // The next run that ended: its id and exit status (-1: ended by a signal or the time limit);
    // nothing when none ended within the wait.
    std::optional<std::pair<QString, int>> next(QDeadlineTimer wait);

    // The runs side by side (mode, environment), their outputs in `folder`: answers each (status,
    // output) in the order given, as runAll does for programs started on their own.
    QList<std::pair<int, QByteArray>> runs(const QList<std::pair<QString, QProcessEnvironment>>& requests,
                                           const QString& folder);

private:
    QProcess m_process;
    qint64 m_runs = 0;
};

class NeverLose : public test::BackendTest {
protected:
    static constexpr int kSlots = 3;

    void SetUp() override;

    void TearDown() override;

    // The server settings of the sample installation the walk starts from.
    virtual void prepareServer(platform::DbConnection& server, const Slot&);

    static QProcessEnvironment baseEnv(const Slot& s);
    // baseEnv with the installation's own environment (its tavro.env): what a run of it starts with.
    static QProcessEnvironment runEnv(const Slot& s);

    // The program itself (`server`: the tavro-server built beside the tests) started on the slot's
    // installation as cron starts it: the START word's check with [END=AUTO], no display. Its exit
    // status; what it wrote in `output`.
    static int scheduledCheck(const Slot& s, const QString& server, const QString& startWord, QByteArray& output);

    // Keeps each live installation as it stands as the start of every run.
    void keepAsPristine();

    void restorePristine(const Slot& s);

    // What makes a database as a copy of the source: its files copied (the server checkpoints),
    // which under load costs the server less than the default, the whole source written into the
    // write-ahead log.
    static QString copyOf(const QString& source);

    // The slots' folders are copied back side by side; their databases, on PostgreSQL, made
    // afresh one after the other on the test's own connection.
    void restoreSlots(const QList<Slot>& slots);

    // Runs of tavro-crashrun side by side (mode, whole environment), forked by the test's server.
    QList<std::pair<int, QByteArray>> crashRuns(const QList<std::pair<QString, QProcessEnvironment>>& requests);

    // The child in each slot side by side (in the first `count` slots when given); faultAt[i]
    // arms slot i (0: a clean run).
    QList<ChildRun> children(const QString& mode, const QList<qint64>& faultAt, qsizetype count = -1);

    // The program (tavro-server) on the slot's installation as cron starts it, with the command
    // words and no display: its exit status; what it wrote goes to `output`.
    static int runScheduled(const QString& program, const Slot& slot, const QStringList& words, QByteArray& output);

    // Puts every package of FAILED back into the inbound folder, as an operator does once the
    // cause is mended; one whose name waits in the inbound folder already stays where it is.
    static void putBackFailed(const Slot& slot);

    // Every point up to kDensePoints; beyond, the walk samples: the step between groups of kSlots
    // consecutive points grows by one group every kDensePoints, so a long walk stays within a few
    // minutes on two cores while every kind of step (each package, mail and sending step) is
    // still met near its start, where the faults that matter sit.
    static constexpr qint64 kDensePoints = 25;
    qint64 m_densePoints = kDensePoints;  // a walk of every point sets it beyond the last
    bool m_putBackFailed = true;  // whether FAILED is put back and scanned again after each N
    // What happens in every slot before FAILED is put back (an operator mends the cause; other
    // packages come and are taken first); nothing when empty.
    std::function<void()> m_beforePutBack;
    bool m_checkExitStatus = false;  // whether each clean run's exit status is judged

    // Why a clean run's exit status is not what the installation's exit-status table gives a
    // check that ran to its end ("" when it is): 0 for a normal end, 5 for a check that reported
    // a failure, with its "ER:" lines in the day's log. `logged` is what the run added to it.
    static QString exitStatusFault(const ChildRun& run, const QString& logged);

    // Clean runs in every slot; each must finish and, when judged, end with the status the table
    // gives it. Fails the test (with the slot's N and why) when one did not.
    bool cleanRuns(const QString& mode, const QList<qint64>& at, const char* what);

    // Ends a check at N = 1, 2, … (one N per slot at a time) until a check runs to its end;
    // after each, `clean` clean checks run and `check` judges the slot; then m_beforePutBack runs,
    // every package in FAILED is put back, a clean scan runs and `check` judges once more. Fails at the first N
    // that leaves a fault. Answers the N at which a check first ran to its end.
    qint64 walkFaultPoints(const QString& mode, int clean, const std::function<QStringList(const Slot&)>& check);

    // --- what the installation holds ---------------------------------------------------------

    QString serverTable(const QString& table) const;

    platform::DbConnection serverDb(const Slot& slot, const QString& database = {});
    platform::DbConnection registerDb(const Slot& slot);

    // The judge's connections of a slot, kept open from one look to the next: opening one costs
    // the server more than a look's statements. Every statement of a look commits on its own, so
    // each look reads what the last run committed. On PostgreSQL the server's and the register's
    // tables are in one database and one connection serves both. closeLooks() comes before the
    // slot's databases are made afresh or replaced.
    platform::DbConnection& serverLook(const Slot& slot);
    platform::DbConnection& registerLook(const Slot& slot);
    void closeLooks(const Slot& slot);

    static QList<QVariantList> rows(platform::DbConnection& db, const QString& sql, const QVariantList& values = {});

    static bool inFailed(const Slot& slot, const QString& packageName);
    static bool waiting(const Slot& slot, const QString& packageName);

    static QString dayLog(const Slot& slot);

    // The program itself on the slot's installation as cron starts it (the START words given,
    // [END=AUTO], no display), the day's log emptied first: its exit status (-1 when it did not
    // end within the wait) and what it wrote in `output`.
    static int serverRun(const Slot& slot, const QStringList& words, QByteArray& output);

    // The whole state against the applications: returns the faults found, one line each.
    QStringList judge(const Slot& slot, const QList<Application>& applications, const QSet<QString>& stillMailed);

    // Empty when the submission holds the application's documents, each with its stored file.
    QString registeredWhole(platform::DbConnection& server, platform::DbConnection& reg, const QString& sub,
                            const Application& a);

    // No register record without its stored file: every document row the register holds names a
    // file that is in place. Answers the rows that don't, one line each.
    QStringList documentsWithoutFile(const Slot& slot);

    // The submissions mailbox's profile, a mail store of the installation: receipts and problem
    // mails wait in its Outbox, the mail road reads its Inbox.
    // With a transport (a URL) the profile sends through it, with its time limit in seconds.
    static void saveMailProfile(const Slot& s, const QString& transport = {}, int timeoutSeconds = 0);

    // Registers the application in every slot before the walk, so that the walk's further
    // documents have it to join: the state after is what each run starts from.
    void registerBeforehand(const Application& a) { registerBeforehand(QList<Application>{a}); }
    void registerBeforehand(const QList<Application>& applications);

    // Further documents for the application registered beforehand (form, PLAN1, PLANR): PLAN2
    // added (_ADD), PLAN1's file replaced (_REP), PLANR revised to B (_REV). Each counts once,
    // and a package that is neither waiting nor in FAILED has done its work.
    QStringList judgeFurtherDocuments(const Slot& slot, const Application& a, const QByteArray& added,
                                      const QByteArray& replaced);

    // A _REV of PLANR at the letter it has (A) for an application registered beforehand: the main
    // register holds PLANR/A once, with its file as registered or as sent (as sent once the
    // package is done; as registered when the same file was sent); once it holds the sent one, the
    // archive holds PLANR/A with the file as registered.
    QStringList judgeRevisionAtItsLetter(const Slot& slot, const Application& a, const QByteArray& sent);

    // An _ADD holding an application form at revision B for an application registered beforehand:
    // the form is registered at most once (once the package is done) as a plain document, and
    // never heads a folder of its own.
    QStringList judgeFormAmongAdditional(const Slot& slot, const Application& a);

    // The archive's documents: number, sheet, stored path (FILEDESC) and EXT, each trimmed.
    QList<QStringList> archivedDocuments(const Slot& slot);

    // The register documents of the submission of the reference (number and sheet -> stored
    // file's content, ISSUE); its submission number in `sub`.
    QMap<QString, std::pair<QByteArray, QString>> submissionDocuments(const Slot& slot, const QString& ref,
                                                                      QString& sub);

    // The applications not registered whole in the slot (the run that met no fault must have
    // registered every one of them).
    QStringList notRegistered(const Slot& slot, const QList<Application>& applications);

    platform::DbConnection& look(const Slot& slot, bool registerFile);

    bool m_pg = false;
    std::map<int, std::pair<platform::DbConnection, platform::DbConnection>> m_looks;  // slot -> server's, register's
    test::TempDir m_root;
    std::unique_ptr<CrashRunServer> m_runServer;
    QList<Slot> m_slots;
    std::function<QStringList(const Slot&)> m_complete = [](const Slot&) { return QStringList(); };
};

}  // namespace tavro::crashwalk

// The crash tests name these as they did when they were file-local.
using namespace tavro::crashwalk;
