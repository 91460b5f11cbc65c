// A sanitizer's report ends a program with the sanitizers' own exit status, never with the 1 of a
// program's own failure: a test that starts a program, reads the text it waits for and expects
// its failure status cannot pass when a report ended the program. The planted programs inherit
// the test's environment unchanged, as every program a test starts does.
#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace {

testutil::ProcessResult runFault(const std::string& mode)
{
    // A bound for the machine: each child ends within a second or two even under the sanitizer.
    return testutil::runProcess({"timeout", "-s", "KILL", "120", testutil::binaryDir() + "/bin/planted_fault", mode});
}

struct Case
{
    const char* mode;
    const char* report;
};

}  // namespace

TEST(SanitizerExitStatus, EveryReportEndsTheProgramWithTheSanitizersOwnStatus)
{
    ASSERT_NE(SANITIZER_EXIT_STATUS, 1);
#ifdef PLANTED_THREAD_FAULTS
    const Case cases[] = {{"race", "WARNING: ThreadSanitizer: data race"}};
#else
    const Case cases[] = {
        {"heap-overflow", "ERROR: AddressSanitizer: heap-buffer-overflow"},
        {"vector-past-size", "ERROR: AddressSanitizer: container-overflow"},
        {"stack-after-return", "ERROR: AddressSanitizer: stack-use-after-return"},
        {"float-cast", "runtime error: 1e+30 is outside the range of representable values of type 'int'"},
        {"signed-overflow", "runtime error: signed integer overflow"},
        {"leak", "ERROR: LeakSanitizer: detected memory leaks"},
    };
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const testutil::ProcessResult r = runFault(c.mode);
        EXPECT_EQ(r.out.rfind("done\n", 0), 0u) << r.out;
        EXPECT_EQ(r.exitCode, SANITIZER_EXIT_STATUS) << r.err;
        EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    }
}

// The planted program's own failure, when no sanitizer sees anything, is the 1 the tests know.
TEST(SanitizerExitStatus, AProgramsOwnFailureKeepsItsStatus)
{
    const testutil::ProcessResult r = runFault("no-such-mode");
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
}
