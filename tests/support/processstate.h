#pragma once

#include <gtest/gtest.h>

namespace tavro::test {

// Puts every piece of process-wide state of the libraries this test program links back to how a
// fresh process has it: each library's own reset…() routines, higher libraries first. Each test
// program defines it once (support/reset/<library>.cpp), so a program of a low library never links
// a higher one. BackendTest and the fixtures without a database call it first in SetUp and last in
// TearDown; a case that resets one piece on purpose mid-way still calls that piece's own routine.
void resetProcessState();

// The base of a fixture without a database (BackendTest is the one of those with one).
class ProcessStateTest : public ::testing::Test {
protected:
    void SetUp() override { resetProcessState(); }
    void TearDown() override { resetProcessState(); }
};

}  // namespace tavro::test
