#pragma once
// Small fixtures shared by the tests: temporary folders, environment variables put back at the
// end, a settable clock, a notifier that records what it was asked, throwaway databases on both
// backends, and a guard that turns the program's end into an exception.
// Fixtures that need the data layer or the server store are in support/data and support/store.

#include "platform/clock.h"
#include "platform/db.h"
#include "platform/mailsender.h"
#include "platform/mimemessage.h"
#include "platform/notifier.h"
#include "platform/program.h"
#include "support/processstate.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace tavro::test {

// A temporary folder, removed at the end of the test.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& relative) const { return m_dir.filePath(relative); }
    bool write(const QString& relative, const QByteArray& content) const;  // makes folders
    QByteArray read(const QString& relative) const;

private:
    QTemporaryDir m_dir;
};

// What another account can plant at a name the program reads or writes in a shared folder: a link
// (to `outside`), or a FIFO (an open that waits on it would hang the run).
enum class Plant { Link, Fifo };
[[nodiscard]] bool plant(Plant kind, const QString& path, const QString& outside = QString());

// Hands the file to another account (nobody's uid and gid; the tests run as root), as if that
// account had made it.
[[nodiscard]] bool giveToAnotherAccount(const QString& path);

// Sets environment variables for the test and puts the old values (or their absence) back
// when it goes.
class EnvVars {
public:
    EnvVars() = default;
    EnvVars(const EnvVars&) = delete;
    EnvVars& operator=(const EnvVars&) = delete;
    ~EnvVars();
    void set(const char* name, const QString& value);
    void unset(const char* name);

private:
    void save(const char* name);
    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Fixes the clock for the lifetime of the object.
class FixedClock {
public:
    explicit FixedClock(const QDateTime& at) { platform::Clock::setFixed(at); }
    ~FixedClock() { platform::Clock::reset(); }
    void advance(qint64 seconds) { platform::Clock::advance(seconds); }
};

// Installs itself as the notifier for its lifetime; records every box and answers from a
// queue of prepared answers, or with the box's default answer when the queue is empty.
class RecordingNotifier final : public platform::Notifier {
public:
    RecordingNotifier();
    ~RecordingNotifier() override;
    platform::MsgAnswer ask(const platform::Message& message) override;
    bool interactive() const override { return m_interactive; }

    void answerNext(platform::MsgAnswer answer) { m_answers.push_back(answer); }
    void setInteractive(bool interactive) { m_interactive = interactive; }
    const QList<platform::Message>& asked() const { return m_asked; }
    QStringList texts() const;
    void clear() { m_asked.clear(); }

private:
    QList<platform::Message> m_asked;
    std::deque<platform::MsgAnswer> m_answers;
    bool m_interactive = false;
};

// Installs itself as the process's mail sender for its lifetime and records every mail handed
// to it; sends succeed unless failWith() was given a reason.
class RecordingMailSender {
public:
    RecordingMailSender();
    ~RecordingMailSender();
    const QList<platform::OutgoingMail>& sent() const;
    void failWith(const QString& reason);
    void clear();

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

// Records the lines sent to the platform log sink for its lifetime.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    const QStringList& lines() const { return m_lines; }
    bool contains(const QString& fragment) const;

private:
    QStringList m_lines;
};

// Until the process state is reset, the folder checks (platform::ownFolder and the others) read the
// running account's primary group as one that holds a second account beside it, as a shared
// installation's group does: a folder open to that group's writes is one another account could
// change.
void useSharedGroup();

// While alive, endProgram() throws platform::ProgramEnded instead of leaving the process.
class EndGuard {
public:
    EndGuard();
    ~EndGuard();
};

// The PostgreSQL server of the test run, from TAVRO_TEST_PG ("host=… port=… user=…").
// Returns nothing when unset; under CI=true a missing server is a failure, not a skip.
std::optional<platform::PgParams> testServer();
bool requirePostgres();  // true: run; false: the caller skips

// The SMTP server of the test run, from TAVRO_TEST_SMTP ("host:port"), and the maildir its mails
// land in (TAVRO_TEST_SMTP_SINK). Nothing when unset; under CI=true a missing server is a failure.
struct SmtpServer {
    QString hostPort;
    QString sink;
    QString url() const { return QStringLiteral("smtp://") + hostPort; }
};
std::optional<SmtpServer> testSmtpServer();
bool requireSmtp();  // true: run; false: the caller skips

// A mail that reached an SMTP server of the tests: as read, and its bytes.
struct SinkMail {
    platform::MimeMessage message;
    QByteArray raw;
};
// The mails in the Inbox of a server's sink maildir (the run's server's when none is named) that
// were stored after this test program started, in the order they were stored; nothing when there
// is no sink. Tests pick theirs by address or subject, since parallel runs share the sink.
QList<SinkMail> sinkMails(const QString& sink = {});
// Of those, the mails whose first recipient is the address, and the mails with the subject.
QList<platform::MimeMessage> sinkMailsTo(const QString& address, const QString& sink = {});
QList<platform::MimeMessage> sinkMailsWithSubject(const QString& subject, const QString& sink = {});

// The office the workbook filler drives: soffice on the path, python3-uno for /usr/bin/python3,
// and the helper beside the test program. Under CI=true a missing part is a failure.
bool requireOffice();  // true: run; false: the caller skips

// A fresh, empty database of the kind for one test: a new SQLite file in a temporary folder,
// or a new PostgreSQL schema (the connection's search path) that is dropped again at the end.
class TestDb {
public:
    explicit TestDb(platform::DbKind kind, const QString& connectionName = {});
    ~TestDb();
    platform::DbConnection& db() { return m_db; }
    platform::DbKind kind() const { return m_kind; }
    bool ok() const { return m_ok; }
    // Parameters for a second connection to the same database (PostgreSQL only).
    platform::PgParams params() const { return m_params; }
    QString sqliteFile() const { return m_file; }

private:
    platform::DbKind m_kind;
    platform::DbConnection m_db;
    platform::PgParams m_params;
    QString m_file;
    QString m_pgName;
    TempDir m_dir;
    bool m_ok = false;
};

// Backend parameter for database tests. SetUp first and TearDown last put the process-wide state
// back (resetProcessState()), so a derived fixture resets nothing of its own:
//   class MyTest : public tavro::test::BackendTest {};
//   TEST_P(MyTest, Case) { auto& db = this->db(); ... }
//   TAVRO_INSTANTIATE_BACKENDS(MyTest);
class BackendTest : public ::testing::TestWithParam<platform::DbKind> {
protected:
    void SetUp() override;
    void TearDown() override;
    platform::DbConnection& db() { return m_db->db(); }
    TestDb& backendDb() { return *m_db; }

    // A column of a one-row table (a counter row), by its stored name: set on every row, and
    // read from the first ("<no row>" when there is none).
    ::testing::AssertionResult setRowValue(const QString& storedTable, const QString& column, const QVariant& value);
    QVariant rowValue(const QString& storedTable, const QString& column);

private:
    std::unique_ptr<TestDb> m_db;
};

std::string backendName(const ::testing::TestParamInfo<platform::DbKind>& info);

// The variables of an installation's tavro.env (as tavro-make-sample writes it), read as a shell
// reads its KEY='value' lines (a quote within a value stands as '\''); empty when it can't be read.
QMap<QString, QString> installationEnvironment(const QString& installation);

// A TCP port on loopback that nothing listens on at the moment of asking (0 when none was found).
int freePort();

// A mail of `depth` multiparts nested one in another around one line of text, with CR LF line
// ends (5000 deep: some 350 KB), as a hostile sender makes it to exhaust a parser's stack.
QByteArray nestedMail(int depth, const QString& subject);
// A mail whose To holds `depth` address groups nested one in another ("g:g:g:…;"), which no
// address list may hold: a parser that reads each group by calling itself exhausts its stack.
QByteArray nestedGroupMail(int depth, const QString& subject);

// Lowers this process's stack limit for its lifetime (what a child started meanwhile inherits):
// a parser that recurses with every level of a nested mail then overflows it within a few hundred
// levels, soon, instead of after most of a minute.
class SmallStack {
public:
    explicit SmallStack(qint64 bytes = qint64(512) << 10);
    ~SmallStack();
    SmallStack(const SmallStack&) = delete;
    SmallStack& operator=(const SmallStack&) = delete;

private:
    qint64 m_before = -1;
};

}  // namespace tavro::test

#define TAVRO_INSTANTIATE_BACKENDS(fixture)                                                                            \
    INSTANTIATE_TEST_SUITE_P(                                                                                          \
        Backends, fixture, ::testing::Values(::tavro::platform::DbKind::Sqlite, ::tavro::platform::DbKind::Postgres),  \
        ::tavro::test::backendName)
