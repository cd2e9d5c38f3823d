#include "support/statementfaults.h"

#include "platform/statementfaults.h"

#include <QList>

namespace tavro::test {

namespace {

struct CaseFaults {
    QList<platform::StatementFault> unexpected;
    qsizetype more = 0;
    int expecting = 0;
};

CaseFaults& caseFaults()
{
    static CaseFaults faults;
    return faults;
}

// Moves what the data layer kept into the case's unexpected faults, unless they are expected now.
void collect()
{
    const platform::StatementFaults taken = platform::takeStatementFaults();
    CaseFaults& faults = caseFaults();
    if (faults.expecting > 0)
        return;
    faults.unexpected += taken.kept;
    faults.more += taken.more;
}

QString backendOf(platform::DbKind kind)
{
    return kind == platform::DbKind::Postgres ? QStringLiteral("PostgreSQL") : QStringLiteral("SQLite");
}

class StatementFaultListener final : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        (void)platform::takeStatementFaults();  // what ran before the case is no part of it
        caseFaults() = {};
    }

    // Runs before the result printer's (the end events go to the listeners last appended first),
    // so the case is shown failed.
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        collect();
        const CaseFaults& faults = caseFaults();
        for (const platform::StatementFault& fault : faults.unexpected)
            ADD_FAILURE() << "A statement was refused as written on " << backendOf(fault.kind).toStdString()
                          << " (connection " << fault.connection.toStdString() << ", "
                          << fault.error.nativeCode.toStdString() << ": " << fault.error.text.toStdString()
                          << ") and the case did not expect it, whatever its caller made of the failure:\n  "
                          << fault.sql.toStdString()
                          << "\nWrite it so that both backends run it (what differs is the dialect's: "
                             "platform/dbdialect.h), or, where the case makes it fail on purpose, hold a "
                             "test::ExpectStatementFaults (support/statementfaults.h) while it does.";
        if (faults.more > 0)
            ADD_FAILURE() << faults.more << " more statements were refused as written";
        caseFaults() = {};
    }
};

}  // namespace

ExpectStatementFaults::ExpectStatementFaults()
{
    collect();
    ++caseFaults().expecting;
}

ExpectStatementFaults::~ExpectStatementFaults()
{
    collect();
    --caseFaults().expecting;
}

::testing::TestEventListener* newStatementFaultListener() { return new StatementFaultListener; }

}  // namespace tavro::test
