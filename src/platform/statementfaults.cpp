// The statements a backend refused as written, kept for the test programs (statementfaults.h).

#include "platform/statementfaults.h"

#include <mutex>
#include <utility>

namespace tavro::platform {

namespace {

struct KeptFaults {
    std::mutex lock;
    StatementFaults faults;
};

KeptFaults& keptFaults()
{
    static KeptFaults kept;
    return kept;
}

}  // namespace

void keepStatementFault(StatementFault fault)
{
    KeptFaults& kept = keptFaults();
    const std::lock_guard<std::mutex> guard(kept.lock);
    if (kept.faults.kept.size() < kKeptStatementFaults)
        kept.faults.kept.append(std::move(fault));
    else
        ++kept.faults.more;
}

StatementFaults takeStatementFaults()
{
    KeptFaults& kept = keptFaults();
    const std::lock_guard<std::mutex> guard(kept.lock);
    return std::exchange(kept.faults, {});
}

}  // namespace tavro::platform
