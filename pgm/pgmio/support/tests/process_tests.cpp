// Outside programs run with an argument vector: arguments reach the program
// as they are (no shell), standard output goes to the file, exit codes and
// start failures come back.
#include <gtest/gtest.h>

#include "pgm_test_support.h"
#include "pgmio_process.h"

TEST(ProgramRunner, ArgumentsAreNotInterpretedByAShell)
{
    PGM_TEST::TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string marker = dir.file("marker");
    std::string reason;
    // A shell would run the touch; printf gets it as plain text.
    EXPECT_EQ(pgmio_run_program({"printf", "%s|%s", "a b", "; touch " + marker}, out, &reason), 0) << reason;
    EXPECT_EQ(PGM_TEST::read_file(out), "a b|; touch " + marker);
    EXPECT_EQ(PGM_TEST::read_file(marker), "");

    EXPECT_EQ(pgmio_run_program({"sh", "-c", "exit 3"}, "", &reason), 3);
    EXPECT_EQ(pgmio_run_program({dir.file("no_such_program")}, "", &reason), -1);
    EXPECT_NE(reason, "");
    EXPECT_EQ(pgmio_run_program({}, "", &reason), -1);
}
