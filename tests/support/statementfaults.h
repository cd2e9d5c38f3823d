#pragma once
// A case fails when a statement was refused as written on its backend (a syntax, a function, a
// column or a table the backend does not know; platform/statementfaults.h) and the case did not
// say it expects that: the code above the data layer may tolerate the failure, and nothing else
// would then show that a statement does not run on one of the backends. The test programs' mains
// install the listener.

#include <gtest/gtest.h>

namespace tavro::test {

// For the lifetime of the object the case makes statements fail on purpose (a table of an old
// schema without a column, a table dropped under the program): their refusals are expected.
class ExpectStatementFaults {
public:
    ExpectStatementFaults();
    ~ExpectStatementFaults();
    ExpectStatementFaults(const ExpectStatementFaults&) = delete;
    ExpectStatementFaults& operator=(const ExpectStatementFaults&) = delete;
};

// Fails each case in which an unexpected statement fault was kept (the mains append it).
::testing::TestEventListener* newStatementFaultListener();

}  // namespace tavro::test
