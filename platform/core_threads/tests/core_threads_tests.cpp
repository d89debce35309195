#include <dlfcn.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core_general.h"
#include "core_threads.h"
#include "pgm_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(CoreThreadsMutex, GuardsACounterAcrossThreads)
{
    THR_MUTEX mutex = thr_mutex_create();
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                THR_MUTEX_LOCK lock(mutex);
                ++counter;
            }
        });
    for (std::thread& thread : threads) thread.join();
    thr_mutex_delete(mutex);
    EXPECT_EQ(counter, 40000);
}

TEST(CoreThreadsMutex, TryLockTakesOnlyAFreeMutex)
{
    THR_MUTEX mutex = thr_mutex_create();
    ASSERT_TRUE(thr_mutex_try_lock(mutex));
    bool other = true;
    std::thread([&] { other = thr_mutex_try_lock(mutex); }).join();
    EXPECT_FALSE(other);
    thr_mutex_unlock(mutex);
    std::thread([&] {
        other = thr_mutex_try_lock(mutex);
        if (other) thr_mutex_unlock(mutex);
    }).join();
    EXPECT_TRUE(other);
    thr_msleep(0);
    thr_mutex_delete(mutex);
}

// This layer's own shared library is a real library to copy around.
// A small library of the process to copy and load again: zlib, which the
// platform library links (a second copy of an instrumented library of ours
// would register its globals twice under AddressSanitizer).
std::string own_library()
{
    return gen_get_module_fullpath(dlsym(RTLD_DEFAULT, "zlibVersion"));
}

TEST(CoreThreadsLibrary, LoadsByAbsolutePathAndRefusesUnsafePaths)
{
    PGM_TEST::TempDir dir;
    const std::string good = dir.file("good.so");
    fs::copy_file(own_library(), good);
    chmod(good.c_str(), 0755);
    ASSERT_EQ(thr_drl_is_loadable(good), 1) << thr_drl_get_error();
    THR_DRL_HANDLE handle = thr_drl_load(good);
    ASSERT_NE(handle, nullptr) << thr_drl_get_error();
    EXPECT_EQ(thr_drl_find_function(handle, "no_such_function"), nullptr);
    EXPECT_NE(thr_drl_get_error().find("no_such_function"), std::string::npos);

    // A world-writable file.
    const std::string writable = dir.file("writable.so");
    fs::copy_file(own_library(), writable);
    chmod(writable.c_str(), 0757);
    // A good file in a folder that others may write.
    const std::string open_dir = dir.file("open");
    fs::create_directory(open_dir);
    chmod(open_dir.c_str(), 0777);
    const std::string in_open_dir = open_dir + "/lib.so";
    fs::copy_file(own_library(), in_open_dir);
    chmod(in_open_dir.c_str(), 0755);
    // A file that is no library.
    const std::string text = dir.write("text.so", "not a library\n");

    struct CASE {
        std::string path;
        std::string reason;
    };
    const CASE cases[] = {
        {"good.so", "not absolute"},
        {writable, "others may write it"},
        {in_open_dir, "folder " + open_dir + " is unsafe (others may write it)"},
        {text, "not a library"},
        {dir.file("missing.so"), "cannot find library"},
        {dir.path(), "not a file"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(thr_drl_is_loadable(c.path), 0) << c.path;
        EXPECT_NE(thr_drl_get_error().find(c.reason), std::string::npos) << c.path << ": " << thr_drl_get_error();
        EXPECT_EQ(thr_drl_load(c.path), nullptr) << c.path;
        EXPECT_NE(thr_drl_get_error().find(c.reason), std::string::npos) << c.path << ": " << thr_drl_get_error();
    }
}

TEST(CoreThreadsProgram, ArgumentsArePlainText)
{
    PGM_TEST::TempDir dir;
    const std::string out = dir.file("out.txt");
    const std::string marker = dir.file("marker");
    // Shell metacharacters reach the program untouched: nothing is expanded,
    // substituted or run.
    const std::vector<std::string> args = {"printf", "%s\\n", "$(touch " + marker + ")", "a;b", "`id`", "x > y", "*",
                                           "'q\"",   "$HOME"};
    // printf's output goes to a file through a fixed script that passes its
    // arguments on as "$@" (never re-read by a shell).
    std::string error;
    std::vector<std::string> direct = {"/usr/bin/env", "OUT=" + out, "sh", "-c", "exec \"$@\" > \"$OUT\"", "sh"};
    direct.insert(direct.end(), args.begin(), args.end());
    ASSERT_EQ(thr_run_program(direct, &error), 0) << error;
    EXPECT_EQ(PGM_TEST::read_file(out), "$(touch " + marker + ")\na;b\n`id`\nx > y\n*\n'q\"\n$HOME\n");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(CoreThreadsProgram, ExitCodesAndFailures)
{
    std::string error;
    EXPECT_EQ(thr_run_program({"false"}, &error), 1);
    EXPECT_EQ(thr_run_program({"true"}, &error), 0);
    EXPECT_EQ(thr_run_program({"no-such-program-xyz"}, &error), -1);
    EXPECT_NE(error.find("program not found"), std::string::npos);
    EXPECT_EQ(thr_run_program({}, &error), -1);
    EXPECT_EQ(thr_run_program({"sh", "-c", "kill -9 $$"}, &error), -1);
    EXPECT_NE(error.find("did not exit normally"), std::string::npos);
}

}  // namespace
