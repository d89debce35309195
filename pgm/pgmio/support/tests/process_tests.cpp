/*
 * Runs real programs and makes real files to check the tool lookup, the process runner and the
 * self-removing private folder. Arguments full of shell syntax are passed to a child that writes
 * them to a file; reading that file back shows whether anything on the way interpreted them. The
 * runner returns the child's exit code, and -1 with an error text when the program cannot be
 * started or dies from a signal.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_process.h"

namespace {

// A file that cannot be opened reads as empty text. Binary mode keeps the bytes as the child wrote
// them.
std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Process, ToolPathsAreChecked)
{
    std::string full, error;
    EXPECT_FALSE(pgmio_resolve_tool("", full, error));
    EXPECT_FALSE(pgmio_resolve_tool("bin/sh", full, error));  // relative with a folder
    EXPECT_NE(error.find("not absolute"), std::string::npos);
    PGMIO_PRIVATE_TEMP_DIR dir("pgmio_tool_");
    const std::string plain = dir.path() + "/plain";
    std::ofstream(plain) << "#!/bin/sh\n";
    // The mode is set outright, so the outcome does not depend on the umask.
    chmod(plain.c_str(), 0644);
    EXPECT_FALSE(pgmio_resolve_tool(plain, full, error));   // not executable
    EXPECT_FALSE(pgmio_resolve_tool("/tmp", full, error));  // a folder
    EXPECT_FALSE(pgmio_resolve_tool("no-such-tool-of-the-suite", full, error));
    ASSERT_TRUE(pgmio_resolve_tool("sh", full, error)) << error;
    EXPECT_EQ(full[0], '/');
    EXPECT_EQ(pgmio_run_process({"no-such-tool-of-the-suite"}, &error), -1);
}

// Arguments reach the program one by one, never read by a shell of ours.
TEST(Process, ArgumentsArePassedUnchanged)
{
    PGMIO_PRIVATE_TEMP_DIR dir("pgmio_proc_");
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.path() + "/args.txt";
    // After "sh -c script" the next word becomes $0, here the output path, and the last four words
    // become "$@", which printf writes one per line.
    const std::vector<std::string> args = {
        "/bin/sh", "-c", "printf '%s\\n' \"$@\" > \"$0\"", out, "a b", "x;touch " + dir.path() + "/hit", "$(id)", "*"};
    ASSERT_EQ(pgmio_run_process(args), 0);
    EXPECT_EQ(read_text(out), "a b\nx;touch " + dir.path() + "/hit\n$(id)\n*\n");
    EXPECT_NE(access((dir.path() + "/hit").c_str(), F_OK), 0);
    EXPECT_EQ(pgmio_run_process({"/bin/sh", "-c", "exit 3"}), 3);
    std::string error;
    // $$ is the shell's own process id, so the child ends by a signal and has no exit code to
    // return.
    EXPECT_EQ(pgmio_run_process({"/bin/sh", "-c", "kill -9 $$"}, &error), -1);
    EXPECT_FALSE(error.empty());
}

TEST(Process, PrivateFolderIsOwnerOnlyAndRemoved)
{
    // Declared outside the block because the path is needed after the folder object is destroyed.
    std::string path;
    {
        PGMIO_PRIVATE_TEMP_DIR dir("pgmio_priv_");
        ASSERT_TRUE(dir.ok());
        path = dir.path();
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        std::ofstream(path + "/a.key") << "secret";
        std::ofstream(path + "/b.rbf") << "data";
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// Standard output goes to the file when one is given.
TEST(ProgramRunner, ArgumentsAreNotInterpretedByAShell)
{
    PGM_TEST::TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string marker = dir.file("marker");
    std::string reason;
    // A shell would run the touch; printf gets it as plain text.
    EXPECT_EQ(pgmio_run_process({"printf", "%s|%s", "a b", "; touch " + marker}, &reason, out), 0) << reason;
    EXPECT_EQ(PGM_TEST::read_file(out), "a b|; touch " + marker);
    EXPECT_EQ(PGM_TEST::read_file(marker), "");

    EXPECT_EQ(pgmio_run_process({"sh", "-c", "exit 3"}, &reason), 3);
    EXPECT_EQ(pgmio_run_process({dir.file("no_such_program")}, &reason), -1);
    EXPECT_NE(reason, "");
    EXPECT_EQ(pgmio_run_process({}, &reason), -1);
}
