// Waits on a database have limits, and a lost server connection is recognised and opened again.
#include "platform/db.h"
#include "platform/settingsfile.h"
#include "support/testsupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro::platform {
using tavro::test::BackendTest;

namespace {

// Sets one limit for the test and removes it again.
class Limit {
public:
    // Builds the full key once, so the destructor removes exactly what the constructor wrote. Each
    // test declares its Limit before it opens the connection that has to obey it.
    Limit(const char* name, int seconds) : m_key(QStringLiteral("Limits/") + QLatin1String(name))
    {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor or destructor.
        EXPECT_TRUE(SettingsFile::setValue(m_key, seconds));
    }
    // Removes the key instead of putting an earlier value back, so two nested limits of the same
    // name would not restore each other.
    ~Limit() { EXPECT_TRUE(SettingsFile::remove(m_key)); }

private:
    QString m_key;
};

class DbLimitsTest : public BackendTest {};

TEST_P(DbLimitsTest, ALockHeldByAnotherConnectionIsWaitedForOnlyUpToTheLimit)
{
    const Limit limit(kDbLockLimit, 1);
    ASSERT_TRUE(
        db().exec(QStringLiteral("CREATE TABLE %1 (%2 INTEGER)").arg(db().quoteName("T"), db().quoteName("A"))));
    ASSERT_TRUE(db().exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(db().quoteName("T"))));
    // A separate connection to the same database, by file or by server parameters, so that the two
    // really compete for one lock.
    DbConnection second = GetParam() == DbKind::Sqlite
                              ? DbConnection::sqlite(QStringLiteral("limits-second"), backendDb().sqliteFile())
                              : DbConnection::postgres(QStringLiteral("limits-second"), backendDb().params());
    ASSERT_TRUE(second.open()) << second.lastError().text.toStdString();

    // The transaction stays open across the second update. Without it the first UPDATE would
    // commit at once and leave no lock to wait for.
    ASSERT_TRUE(db().transaction());
    ASSERT_TRUE(db().exec(QStringLiteral("UPDATE %1 SET %2 = 2").arg(db().quoteName("T"), db().quoteName("A"))));
    tavro::test::LogCapture log;
    Query q(second);
    // Both connections run on this thread, so the lock cannot be released while this call waits;
    // only the limit can end it.
    EXPECT_FALSE(q.exec(QStringLiteral("UPDATE %1 SET %2 = 3").arg(second.quoteName("T"), second.quoteName("A"))));
    EXPECT_EQ(q.error().kind, DbErrorKind::TimedOut) << q.error().text.toStdString();
    EXPECT_TRUE(log.contains("was cancelled at its time limit"));
    ignoreOutcome(db().rollback());
    second.remove();
}

TAVRO_INSTANTIATE_BACKENDS(DbLimitsTest);

// Each test here skips itself for any backend other than PostgreSQL.
class ServerLimitsTest : public BackendTest {};

TEST_P(ServerLimitsTest, AStatementIsCancelledAtTheLimit)
{
    if (GetParam() != DbKind::Postgres)
        GTEST_SKIP() << "a statement limit of the server";
    const Limit limit(kDbStatementLimit, 1);
    DbConnection db = DbConnection::postgres(QStringLiteral("limits-statement"), backendDb().params());
    ASSERT_TRUE(db.open());
    tavro::test::LogCapture log;
    Query q(db);
    // The sleep is far longer than the limit of 1 second. If the limit did not apply, the
    // statement would succeed after 30 seconds and the check would fail.
    EXPECT_FALSE(q.exec(QStringLiteral("SELECT pg_sleep(30)")));
    EXPECT_EQ(q.error().kind, DbErrorKind::TimedOut);
    EXPECT_TRUE(log.contains("was cancelled at its time limit"));
    db.remove();
}

TEST_P(ServerLimitsTest, AServerThatNeverAnswersIsGivenUpAtTheConnectLimit)
{
    if (GetParam() != DbKind::Postgres)
        GTEST_SKIP() << "a connection limit of the server";
    // A socket that takes connections and never says a word.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and the system picks a free one at bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening is enough: the system completes the TCP handshake for queued clients without an
    // accept call, so the client connects and then waits for a reply.
    ASSERT_EQ(::listen(fd, 4), 0);
    socklen_t length = sizeof address;
    // Reads back the port that was picked.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);

    const Limit limit(kDbConnectLimit, 2);
    PgParams silent = backendDb().params();
    // The port is in network byte order: bytes 0x1F 0x90 mean 8080 on every host.
    silent.port = ntohs(address.sin_port);
    DbConnection db = DbConnection::postgres(QStringLiteral("limits-silent"), silent);
    EXPECT_FALSE(db.open());
    EXPECT_EQ(db.lastError().kind, DbErrorKind::ConnectionFailed);
    db.remove();
    ::close(fd);
}

TEST_P(ServerLimitsTest, ALostConnectionIsOpenedAgainAndOnlySafeStatementsRepeat)
{
    if (GetParam() != DbKind::Postgres)
        GTEST_SKIP() << "a server connection";
    DbConnection& main = db();
    ASSERT_TRUE(
        main.exec(QStringLiteral("CREATE TABLE %1 (%2 INTEGER)").arg(main.quoteName("T"), main.quoteName("A"))));
    DbConnection admin = DbConnection::postgres(QStringLiteral("limits-admin"), backendDb().params());
    ASSERT_TRUE(admin.open());
    // Ends the server process behind main from a second session. An ASSERT that fails in here
    // leaves only the lambda, not the test.
    const auto cutOff = [&] {
        Query pid(main);
        // Asked anew on each call, since a reopened connection is served by a different process.
        ASSERT_TRUE(pid.exec(QStringLiteral("SELECT pg_backend_pid()")) && pid.next());
        Query kill(admin);
        ASSERT_TRUE(kill.exec(QStringLiteral("SELECT pg_terminate_backend(?)"), {pid.value(0)}));
    };

    // A read runs again on the new connection.
    cutOff();
    tavro::test::LogCapture log;
    Query read(main);
    EXPECT_TRUE(read.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(main.quoteName("T"))))
        << read.error().text.toStdString();
    EXPECT_TRUE(log.contains("was lost"));

    // A change that may have reached the server is not repeated: the caller hears of the loss,
    // and the next statement finds the connection open again.
    cutOff();
    Query change(main);
    // After a loss the client cannot tell whether the server already carried out the INSERT, and a
    // repeat could add the row twice.
    EXPECT_FALSE(change.exec(QStringLiteral("INSERT INTO %1 VALUES (1)").arg(main.quoteName("T"))));
    EXPECT_EQ(change.error().kind, DbErrorKind::ConnectionFailed);
    EXPECT_TRUE(main.isOpen());
    Query count(main);
    ASSERT_TRUE(count.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(main.quoteName("T"))) && count.next());
    // The process was ended before the INSERT was sent, so a silent repeat would show here as 1.
    EXPECT_EQ(count.value(0).toInt(), 0);
    admin.remove();
}

TAVRO_INSTANTIATE_BACKENDS(ServerLimitsTest);

}  // namespace
}  // namespace tavro::platform
