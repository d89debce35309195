#include "core_fileio.h"
#include "core_fileio_input.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "pgm_full_disk.h"
#include "pgm_test_support.h"

namespace {

std::vector<std::string> dir_entries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
}

}  // namespace

TEST(FioPath, SplitsPaths)
{
    struct Case {
        const char* text;
        const char* full;
        const char* dir;
        const char* name;
        const char* ext;
        const char* base;
    };
    const Case cases[] = {
        {"/a/b/design.sof", "/a/b/design.sof", "/a/b/", "design.sof", "sof", "design"},
        {"/a/b/design", "/a/b/design", "/a/b/", "design", "", "design"},
        {"/a/b/x.y.pof", "/a/b/x.y.pof", "/a/b/", "x.y.pof", "pof", "x.y"},
        {"/a/b.d/name", "/a/b.d/name", "/a/b.d/", "name", "", "name"},
        {"/a/b/", "/a/b/", "/a/b/", "", "", ""},
        {"/a/.profile", "/a/.profile", "/a/", ".profile", "", ".profile"},
        {"/a//b/./c/../f.SOF", "/a/b/f.SOF", "/a/b/", "f.SOF", "SOF", "f"},
        {"/f.rbf", "/f.rbf", "/", "f.rbf", "rbf", "f"},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FIO_PATH p(c.text);
        EXPECT_EQ(p.fullpath(), c.full);
        EXPECT_EQ(p.full_directory(), c.dir);
        EXPECT_EQ(p.filename(), c.name);
        EXPECT_EQ(p.extension(), c.ext);
        EXPECT_EQ(p.base(), c.base);
        EXPECT_EQ(p.has_directory(), *c.dir != '\0');
        EXPECT_STREQ(static_cast<const char*>(p), c.full);
    }
}

TEST(FioPath, RelativeTextBecomesAbsolute)
{
    FIO_PATH p("sub/out.pof");
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(p.fullpath(), cwd + "/sub/out.pof");
    EXPECT_EQ(p.full_directory(), cwd + "/sub/");
}

TEST(FioPath, EditsNameParts)
{
    FIO_PATH p("/w/out.rbf");
    p.extension("md5");
    EXPECT_EQ(p.fullpath(), "/w/out.md5");
    p.extension(".hexout");
    EXPECT_EQ(p.fullpath(), "/w/out.hexout");
    p.extension("");
    EXPECT_EQ(p.fullpath(), "/w/out");
    p.extension("rbf", "sign");
    EXPECT_EQ(p.fullpath(), "/w/out_sign.rbf");
    p.base("x.y");
    EXPECT_EQ(p.fullpath(), "/w/x.y.rbf");
    p.filename("jam2");
    EXPECT_EQ(p.fullpath(), "/w/jam2");

    FIO_PATH dir("/w/");
    dir.extension("sof");
    EXPECT_EQ(dir.fullpath(), "/w/");  // no file name: nothing to change
    FIO_PATH none;
    none.extension("sof");
    EXPECT_TRUE(none.empty());
}

TEST(FioPath, LevelsAndComponents)
{
    FIO_PATH p("/x/brenmor_regtest/kron6k/case/design.sof");
    ASSERT_EQ(p.levels(), 5u);
    EXPECT_EQ(p[0], "x");
    EXPECT_EQ(p[p.levels() - 4], "brenmor_regtest");
    EXPECT_EQ(p[p.levels() - 3], "kron6k");
    EXPECT_EQ(p[4], "design.sof");
    EXPECT_EQ(p[5], "");
    EXPECT_EQ(FIO_PATH().levels(), 0u);
}

TEST(FioPath, CopyMoveCompare)
{
    FIO_PATH a("/p/q.sof");
    FIO_PATH b = a;
    FIO_PATH c = std::move(b);
    EXPECT_EQ(c, a);
    EXPECT_TRUE(a == "/p/./q.sof");
    EXPECT_TRUE(a == std::string("/p/q.sof"));
    std::string s = a;
    EXPECT_EQ(s, "/p/q.sof");
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "/p/q.sof");
    EXPECT_EQ(fio_get_unc_full_path(a), "/p/q.sof");
}

TEST(FioExtensionTable, KnownTextsAndIds)
{
    const std::pair<FIO_EXTENSION_TYPE, const char*> golden[] = {
        {83, ".cdf"},   {84, ".sof"},  {85, ".pof"},   {86, ".jam"},    {87, ".jbc"},  {88, ".svf"},  {89, ".hexout"},
        {91, ".rbf"},   {92, ".msf"},  {94, ".pmsf"},  {101, ".map"},   {103, ".ttf"}, {105, ".cof"}, {106, ".rpd"},
        {107, ".bud"},  {108, ".jic"}, {113, ".ekp"},  {114, ".hiof"},  {243, ".pfg"}, {245, ".bky"}, {246, ".bek"},
        {247, ".fuse"}, {251, ".puf"}, {252, ".wkey"}, {253, ".ccert"}, {254, ".rim"}, {256, ".wbf"}, {257, ".wbftxt"},
    };
    for (const auto& [id, text] : golden) {
        SCOPED_TRACE(id);
        EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(id), text);
        EXPECT_EQ(fio_get_extension_string(id), text);
        EXPECT_EQ(fio_get_extension_type(text), id);
        EXPECT_EQ(fio_get_extension_type(std::string(text + 1)), id);
    }
    EXPECT_EQ(FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_HIOF_EXT), ".hiof");
    EXPECT_EQ(FIO_MSF_EXT, 92);
    EXPECT_EQ(FIO_PMSF_EXT, 94);
    EXPECT_EQ(fio_get_extension_string(0), "");
    EXPECT_EQ(fio_get_extension_string(9999), "");
}

TEST(FioExtensionTable, EveryIdHasItsOwnText)
{
    std::set<std::string> texts;
    int count = 0;
    for (int id = 1; id < 1024; ++id) {
        std::string text = fio_get_extension_string(static_cast<FIO_EXTENSION_TYPE>(id));
        if (text.empty()) continue;
        ++count;
        EXPECT_EQ(text[0], '.') << id;
        EXPECT_TRUE(texts.insert(text).second) << "duplicate " << text;
        EXPECT_EQ(fio_get_extension_type(text), id) << text;
        EXPECT_FALSE(FIO_EXTENSION_TYPE_INFO::get_description(static_cast<FIO_EXTENSION_TYPE>(id)).empty());
    }
    EXPECT_GT(count, 40);
}

TEST(FioExtensionTable, LooksUpNamesAndPaths)
{
    EXPECT_EQ(fio_get_extension_type("design.SOF"), FIO_SOF_EXT);
    EXPECT_EQ(fio_get_extension_type("/d.x/a.b.pmsf"), FIO_PMSF_EXT);
    EXPECT_EQ(fio_get_extension_type(FIO_PATH("/d/setup.pfg")), FIO_PFG_EXT);
    EXPECT_EQ(fio_get_extension_type(FIO_PATH("/d/noext")), FIO_NO_EXT);
    EXPECT_EQ(fio_get_extension_type("design.sof.gz"), FIO_NO_EXT);
    EXPECT_EQ(fio_get_extension_type(""), FIO_NO_EXT);
    EXPECT_EQ(fio_get_extension_type(static_cast<const char*>(nullptr)), FIO_NO_EXT);
}

TEST(FioFileTypeTable, DefaultExtensions)
{
    const std::pair<FIO_FILE_TYPE, const char*> golden[] = {
        {75, ".sof"}, {76, ".pof"}, {82, ".rbf"}, {85, ".pmsf"}, {40, ".hex"}, {39, ".mif"}, {215, ".bek"},
        {74, ".jic"}, {98, ".cdf"},  {103, ".isc"}, {220, ".puf"}, {221, ".wkey"},
    };
    for (const auto& [id, text] : golden) {
        EXPECT_EQ(fio_get_default_extension_string(id), text) << id;
        EXPECT_EQ(fio_get_file_type(FIO_PATH(std::string("/x/a") + text)), id) << id;
    }
    EXPECT_EQ(fio_get_default_extension_string(9999), "");
}

TEST(FioFileSystem, ExistsStatusCopyRemove)
{
    PGM_TEST::TempDir dir;
    std::string src = dir.write("a.bin", "hello world");
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(src));
    EXPECT_TRUE(FIO_FILE_SYSTEM::exists(FIO_PATH(src)));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("missing")));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(""));

    FIO_STAT info;
    ASSERT_TRUE(FIO_FILE_SYSTEM::status(src.c_str(), &info));
    EXPECT_EQ(info.st_size, 11);
    EXPECT_FALSE(FIO_FILE_SYSTEM::status(dir.file("missing"), &info));

    std::string dst = dir.file("b.bin");
    ASSERT_TRUE(FIO_FILE_SYSTEM::copy(src, dst, true, false));
    EXPECT_EQ(PGM_TEST::read_file(dst), "hello world");
    dir.write("a.bin", "second");
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy(src, dst, false, false));
    EXPECT_EQ(PGM_TEST::read_file(dst), "hello world");
    EXPECT_TRUE(FIO_FILE_SYSTEM::copy(src, dst, true, false));
    EXPECT_EQ(PGM_TEST::read_file(dst), "second");
    EXPECT_FALSE(FIO_FILE_SYSTEM::copy(dir.file("missing"), dir.file("c.bin")));
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(dir.file("c.bin")));

    EXPECT_TRUE(FIO_FILE_SYSTEM::remove(dst));
    EXPECT_FALSE(FIO_FILE_SYSTEM::remove(dst));
    EXPECT_EQ(dir_entries(dir.path()).size(), 1u);  // no temporary files left
}

TEST(FioBinFile, LittleEndianRoundTrip)
{
    PGM_TEST::TempDir dir;
    FIO_PATH path(dir.file("data.bin"));
    {
        FIO_BIN_OFILE out(path);
        ASSERT_TRUE(out.is_open());
        out << std::uint8_t{0xA5} << std::uint16_t{0x1234} << std::uint32_t{0xDEADBEEF}
            << std::uint64_t{0x0102030405060708ULL} << std::int32_t{-2};
        const char block[3] = {'x', 'y', 'z'};
        EXPECT_TRUE(out.write(block, sizeof block));
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(path));  // not in place before close
        EXPECT_TRUE(out.close());
    }
    const std::string golden("\xA5\x34\x12\xEF\xBE\xAD\xDE\x08\x07\x06\x05\x04\x03\x02\x01\xFE\xFF\xFF\xFFxyz", 22);
    EXPECT_EQ(PGM_TEST::read_file(path), golden);

    FIO_BIN_IFILE in(path);
    ASSERT_TRUE(in.is_open());
    EXPECT_EQ(in.size(), 22u);
    std::uint8_t b = 0;
    std::uint16_t h = 0;
    std::uint32_t w = 0;
    std::uint64_t d = 0;
    std::int32_t s = 0;
    in >> b >> h >> w >> d >> s;
    EXPECT_TRUE(in.good());
    EXPECT_EQ(b, 0xA5);
    EXPECT_EQ(h, 0x1234);
    EXPECT_EQ(w, 0xDEADBEEFu);
    EXPECT_EQ(d, 0x0102030405060708ULL);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(in.tell(), 19u);
    char rest[3];
    EXPECT_TRUE(in.read(rest, 3));
    EXPECT_EQ(std::string(rest, 3), "xyz");
    EXPECT_TRUE(in.seek(1));
    EXPECT_TRUE(in.read_u16(h));
    EXPECT_EQ(h, 0x1234);
}

TEST(FioBinFile, ReadPastEndFails)
{
    PGM_TEST::TempDir dir;
    std::string name = dir.write("short.bin", std::string("\x01\x02\x03", 3));
    FIO_BIN_IFILE in{FIO_PATH(name)};
    std::uint16_t h = 0;
    EXPECT_TRUE(in.read_u16(h));
    EXPECT_EQ(h, 0x0201);
    std::uint32_t w = 77;
    EXPECT_FALSE(in.read_u32(w));  // one byte left
    EXPECT_EQ(w, 0u);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.seek(100));

    FIO_BIN_IFILE missing{FIO_PATH(dir.file("none.bin"))};
    EXPECT_FALSE(missing.is_open());
    EXPECT_FALSE(missing.read_u32(w));

    std::istringstream text(std::string("\x10\x20", 2));
    FIO_BIN_IFILE over_stream(text);
    EXPECT_FALSE(over_stream.read_u32(w));
}

TEST(FioBinFile, OutputOverStreamAndDiscard)
{
    std::ostringstream os;
    {
        FIO_BIN_OFILE out(os);
        out << std::uint16_t{0xBEEF};
        EXPECT_TRUE(out.close());
    }
    EXPECT_EQ(os.str(), std::string("\xEF\xBE", 2));

    PGM_TEST::TempDir dir;
    std::string name = dir.write("keep.bin", "old");
    {
        FIO_BIN_OFILE out{FIO_PATH(name)};
        out.write_u32(1);
        out.discard();
    }
    EXPECT_EQ(PGM_TEST::read_file(name), "old");
    EXPECT_EQ(dir_entries(dir.path()).size(), 1u);

    FIO_BIN_OFILE bad{FIO_PATH(dir.file("no/such/dir/x.bin"))};
    EXPECT_FALSE(bad.is_open());
    EXPECT_FALSE(bad.write_u8(1));
    FIO_BIN_OFILE to_dir{FIO_PATH(dir.path())};
    EXPECT_FALSE(to_dir.is_open());
}

// The text of an output's I/O error: the file, then the system's reason.
TEST(FioOutputError, NamesTheFileAndTheReason)
{
    const struct {
        std::string path;
        int error;
        std::string text;
    } cases[] = {
        {"/o/x.svf", ENOSPC, "/o/x.svf: No space left on device"},
        {"x.jam", EACCES, "x.jam: Permission denied"},
        {"no/such/x.rbf", ENOENT, "no/such/x.rbf: No such file or directory"},
        {"x.pof", 0, "x.pof"},
    };
    for (const auto& c : cases) EXPECT_EQ(fio_output_error_text(c.path, c.error), c.text);
}

// The reason of a failed output survives the clean-up after it: a discarded
// temporary file, a rename that failed, a binary file's write or close.
TEST(FioOutputError, TheReasonOutlivesTheCleanUp)
{
    PGM_TEST::TempDir dir;
    std::string temp;
    const int fd = fio_create_temp_beside(dir.file("a.bin"), temp);
    ASSERT_GE(fd, 0);
    ::close(fd);
    errno = ENOSPC;
    fio_discard_temp(temp);
    EXPECT_EQ(errno, ENOSPC);
    ASSERT_GE(::close(fio_create_temp_beside(dir.file("b.bin"), temp)), 0);
    EXPECT_FALSE(fio_commit_temp(temp, dir.file("none/b.bin")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(dir_entries(dir.path()).empty());
    EXPECT_EQ(fio_create_temp_beside("", temp), -1);
    EXPECT_EQ(errno, ENOENT);

    FIO_BIN_OFILE missing{FIO_PATH(dir.file("none/x.bin"))};
    EXPECT_EQ(missing.error(), ENOENT);
    FIO_BIN_OFILE folder{FIO_PATH(dir.path())};
    EXPECT_EQ(folder.error(), EISDIR);
    const auto run = PGM_TEST::run_on_full_disk(dir.file("full"), [](const std::string& d) {
        FIO_BIN_OFILE out{FIO_PATH(d + "/x.bin")};
        const bool opened = out.is_open();
        out.write_u32(7);
        const bool closed = out.close();
        return std::to_string(opened) + std::to_string(closed) + " " + fio_output_error_text("x.bin", out.error());
    });
    if (!run) GTEST_SKIP() << "no private mount namespace";
    EXPECT_EQ(run->text, "10 x.bin: No space left on device");
    EXPECT_TRUE(run->left.empty());
}

// What a run that ends on an internal error leaves: the temporary files of
// outputs still being written are removed, committed and discarded ones are
// not touched again (a file put at a discarded name since stays).
TEST(FioBinFile, PendingTemporaryFilesAreRemovedAtAnInternalErrorsEnd)
{
    PGM_TEST::TempDir dir;
    std::string committed, discarded, pending;
    int fd = fio_create_temp_beside(dir.file("done.bin"), committed);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_TRUE(fio_commit_temp(committed, dir.file("done.bin")));
    fd = fio_create_temp_beside(dir.file("dropped.bin"), discarded);
    ASSERT_GE(fd, 0);
    ::close(fd);
    fio_discard_temp(discarded);
    dir.write(std::filesystem::path(discarded).filename().string(), "someone else's");
    FIO_BIN_OFILE writing{FIO_PATH(dir.file("cut.bin"))};
    ASSERT_TRUE(writing.write_u32(7));
    fd = fio_create_temp_beside(dir.file("raw.bin"), pending);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(dir_entries(dir.path()).size(), 4u);

    fio_remove_pending_temps();
    const std::vector<std::string> names = dir_entries(dir.path());
    const std::set<std::string> left(names.begin(), names.end());
    EXPECT_EQ(left, (std::set<std::string>{"done.bin", std::filesystem::path(discarded).filename().string()}));
    writing.discard();
}

// Temporary folders of a program's own work go with everything in them at
// an internal error's end (and a stop signal's); a forgotten one stays.
TEST(FioBinFile, TrackedTemporaryFoldersAreRemovedWithTheirFiles)
{
    PGM_TEST::TempDir dir;
    const std::string work = dir.file("work"), kept = dir.file("kept");
    for (const std::string& folder : {work, kept}) {
        std::filesystem::create_directories(folder + "/inner");
        dir.write(std::filesystem::path(folder).filename().string() + "/inner/a.bin", "x");
        fio_track_temp_folder(folder);
    }
    fio_forget_temp_folder(kept);
    fio_remove_pending_temps();
    EXPECT_FALSE(std::filesystem::exists(work));
    EXPECT_TRUE(std::filesystem::exists(kept + "/inner/a.bin"));
}

namespace {

const char* g_stop_moment = nullptr;

// Ends the process as the stop watcher does, at the moment the case names.
void stop_at_moment(const char* moment)
{
    if (std::string(moment) != g_stop_moment) return;
    fio_remove_pending_temps_for_exit();
    std::_Exit(143);
}

}  // namespace

// A stop that comes while a temporary file is being made or committed
// leaves neither the file nor the output: the file is listed as soon as it
// exists, and a listed file is never renamed into place after the stop.
TEST(FioBinFileDeathTest, StopWhileATemporaryFileIsOnItsWayLeavesNothing)
{
    // Forked, not run again from the start: parent and child see one folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    for (const char* moment : {"created", "committing"}) {
        PGM_TEST::TempDir dir;
        const std::string output = dir.file("image.pof");
        EXPECT_EXIT(
            {
                g_stop_moment = moment;
                fio_set_stop_point_for_tests(stop_at_moment);
                std::string temp;
                const int fd = fio_create_temp_beside(output, temp);
                if (fd < 0 || !fio_write_all(fd, "complete", 8) || ::close(fd) != 0) std::_Exit(1);
                fio_commit_temp(temp, output);
                std::_Exit(0);
            },
            testing::ExitedWithCode(143), "")
            << moment;
        EXPECT_TRUE(dir_entries(dir.path()).empty())
            << moment << ": " << testing::PrintToString(dir_entries(dir.path()));
    }
}

// A file or folder made for a run's own work is tracked as it is made: a
// stop removes it; a pattern that cannot be made reports the system's reason.
TEST(FioBinFileDeathTest, TrackedTemporaryFilesAndFoldersGoWithAStop)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    PGM_TEST::TempDir dir;
    EXPECT_EXIT(
        {
            std::string file = dir.file("workXXXXXX.jbc");
            std::string folder = dir.file("JAMXXXXXX");
            const int fd = fio_make_tracked_temp(file, 4);
            if (fd < 0 || ::close(fd) != 0 || !fio_make_tracked_temp_folder(folder)) std::_Exit(1);
            if (!fio_write_whole_file(folder + "/inside.jbc", "x", 1)) std::_Exit(2);
            fio_remove_pending_temps_for_exit();
            std::_Exit(143);
        },
        testing::ExitedWithCode(143), "");
    EXPECT_TRUE(dir_entries(dir.path()).empty()) << testing::PrintToString(dir_entries(dir.path()));
    std::string missing = dir.file("no/such/folder/workXXXXXX");
    errno = 0;
    EXPECT_LT(fio_make_tracked_temp(missing), 0);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(fio_make_tracked_temp_folder(missing));
}

// An output written at a symbolic link goes through the link: the target is
// replaced (the temporary file beside it, in the target's folder), the link
// stays, a dangling link creates its target, and a loop fails cleanly.
TEST(FioBinFile, OutputThroughSymbolicLinks)
{
    PGM_TEST::TempDir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.write("real/out.bin", "old");
    struct CASE {
        const char* link;
        std::string points_to;  // as stored in the link
        std::string written;    // the file that gets the bytes
    };
    const CASE cases[] = {
        {"absolute.bin", target, target},
        {"relative.bin", "real/out.bin", target},
        {"chained.bin", "absolute.bin", target},
        {"dangling.bin", "real/new.bin", dir.file("real/new.bin")},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string link = dir.file(c.link);
        ASSERT_EQ(::symlink(c.points_to.c_str(), link.c_str()), 0);
        FIO_BIN_OFILE out{FIO_PATH(link)};
        ASSERT_TRUE(out.is_open());
        out.write_u8(c.link[0]);
        ASSERT_TRUE(out.close());
        struct stat st {};
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        EXPECT_EQ(PGM_TEST::read_file(c.written), std::string(1, c.link[0]));
    }
    // No temporary file is left beside the links or the targets.
    EXPECT_EQ(dir_entries(dir.path()).size(), 5u);
    EXPECT_EQ(dir_entries(dir.file("real")).size(), 2u);

    const std::string loop = dir.file("loop.bin");
    ASSERT_EQ(::symlink("loop.bin", loop.c_str()), 0);
    FIO_BIN_OFILE looped{FIO_PATH(loop)};
    EXPECT_FALSE(looped.is_open());
    struct stat st {};
    ASSERT_EQ(::lstat(loop.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// An output whose name is a FIFO, directly or at the end of its links, is
// refused before anything is made (the FIFO is looked at, never opened) and
// named in the message; a FIFO put at the name while the output was being
// written is refused at the rename. The FIFO and the links stay as they were.
TEST(FioOutputTarget, SpecialFilesAreRefusedUntouched)
{
    PGM_TEST::TempDir dir;
    const std::string fifo = dir.file("pipe.rbf");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe.rbf", dir.file("link.rbf").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("link.rbf").c_str(), dir.file("chained.rbf").c_str()), 0);
    const std::string source = dir.write("source.bin", "abc");
    for (const char* name : {"pipe.rbf", "link.rbf", "chained.rbf"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        const std::string reason = "it is a FIFO, not a regular file";
        std::string temp;
        EXPECT_EQ(fio_create_temp_beside(path, temp), -1);
        EXPECT_EQ(fio_output_error_text(path, errno), path + ": " + reason);
        FIO_BIN_OFILE out{FIO_PATH(path)};
        EXPECT_FALSE(out.is_open());
        EXPECT_EQ(fio_output_error_text(path, out.error()), path + ": " + reason);
        std::string error;
        EXPECT_FALSE(fio_write_whole_file(path, "abc", 3, &error));
        EXPECT_EQ(error, "'" + path + "': " + reason);
        EXPECT_FALSE(FIO_FILE_SYSTEM::copy(FIO_PATH(source), FIO_PATH(path)));
    }
    // Made after the temporary file: the rename refuses it.
    const std::string late = dir.file("late.rbf");
    std::string temp;
    const int fd = fio_create_temp_beside(late, temp);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(::mkfifo(late.c_str(), 0600), 0);
    EXPECT_FALSE(fio_commit_temp(temp, late));
    EXPECT_EQ(fio_output_error_text(late, errno), late + ": it is a FIFO, not a regular file");

    struct stat st {};
    for (const char* name : {"pipe.rbf", "late.rbf"}) {
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
    }
    for (const char* name : {"link.rbf", "chained.rbf"}) {
        ASSERT_EQ(::lstat(dir.file(name).c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << name;
    }
    // Nothing else was made beside them.
    EXPECT_EQ(dir_entries(dir.path()).size(), 5u);
}

// A replaced output keeps the permission bits of the file it replaces (not
// set-id ones; through a link, those of the link's target); a new one gets
// 0666 minus the umask; a file of secrets, narrowed to 0600 by its writer,
// stays 0600 over a file more open.
TEST(FioOutputTarget, ReplacedOutputKeepsItsPermissionBits)
{
    PGM_TEST::TempDir dir;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string real = dir.write("real.bin", "old");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.bin", dir.file("link.bin").c_str()), 0);
    struct CASE {
        const char* name;
        int old_mode;  // -1: no file there yet
        bool secret;   // written owner-only
        mode_t mode;   // after the output is written
        const char* stat_name;
    };
    const CASE cases[] = {
        {"private.bin", 0600, false, 0600, "private.bin"},
        {"group.bin", 0640, false, 0640, "group.bin"},
        {"readonly.bin", 0444, false, 0444, "readonly.bin"},
        {"setid.bin", 04755, false, 0755, "setid.bin"},   // set-id bits are not kept
        {"link.bin", -1, false, 0640, "real.bin"},        // the link's target's bits
        {"new.bin", -1, false, 0666 & ~mask, "new.bin"},  // nothing to keep
        {"secret.bin", 0644, true, 0600, "secret.bin"},   // never looser than owner-only
        {"newsecret.bin", -1, true, 0600, "newsecret.bin"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        if (c.old_mode >= 0) {
            dir.write(c.name, "old");
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.old_mode)), 0);
        }
        std::string error;
        ASSERT_TRUE(fio_write_whole_file(path, "new", 3, &error, c.secret)) << error;
        EXPECT_EQ(PGM_TEST::read_file(dir.file(c.stat_name)), "new");
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(c.stat_name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

// Inputs are looked at before they are opened: only regular files within the
// kind's bound pass; a file that cannot be looked at is left to the reader.
TEST(FioInputCheck, RefusesSpecialFilesAndOversizeByName)
{
    PGM_TEST::TempDir dir;
    const std::string plain = dir.write("plain.opt", "0123456789");
    const std::string fifo = dir.file("pipe.opt");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct CASE {
        std::string path;
        std::uint64_t cap;
        std::string reason;   // fio_check_input_file
        std::string problem;  // fio_input_file_problem (for a message naming the file)
    };
    const CASE cases[] = {
        {plain, 10, "", ""},
        {plain, 9, "'" + plain + "' is 10 bytes, more than the 9 this kind of file can need",
         "it is 10 bytes, more than the 9 this kind of file can need"},
        {fifo, 100, "'" + fifo + "' is a FIFO, not a regular file", "it is a FIFO, not a regular file"},
        {"/dev/zero", 100, "'/dev/zero' is a device, not a regular file", "it is a device, not a regular file"},
        {dir.path(), 100, "'" + dir.path() + "' is a folder, not a regular file", "it is a folder, not a regular file"},
        {dir.file("missing.opt"), 100, "", "No such file or directory"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(fio_check_input_file(c.path, c.cap), c.reason) << c.path;
        EXPECT_EQ(fio_input_file_problem(c.path, c.cap), c.problem) << c.path;
        EXPECT_EQ(fio_input_error_text(c.path, c.cap), c.problem.empty() ? c.path : c.path + ": " + c.problem);
    }
    // The binary input refuses them too, without blocking on the FIFO.
    FIO_BIN_IFILE in;
    EXPECT_FALSE(in.open(FIO_PATH(fifo)));
    EXPECT_FALSE(in.open(FIO_PATH("/dev/zero")));
    EXPECT_TRUE(in.open(FIO_PATH(plain)));
}

TEST(FioInputCheck, SameFileThroughLinks)
{
    PGM_TEST::TempDir dir;
    const std::string a = dir.write("a.sof", "x");
    const std::string b = dir.write("b.sof", "x");
    std::filesystem::create_symlink(a, dir.file("link.rbf"));
    EXPECT_TRUE(fio_same_file(a, dir.file("link.rbf")));
    EXPECT_TRUE(fio_same_file(a, dir.file("./a.sof")));
    EXPECT_FALSE(fio_same_file(a, b));
    EXPECT_FALSE(fio_same_file(a, dir.file("new.rbf")));
}

TEST(FioQuoteExcerpt, BoundedAndPrintable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {std::string("a\x1b[31mb\n\x7f\xc3\xa9", 11), "a\\x1B[31mb\\x0A\\x7F\xc3\xa9"},
        {std::string(5000, 'z'), std::string(4096, 'z') + "..."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fio_quote_excerpt(in), out);
    EXPECT_EQ(fio_quote_excerpt("abcdef", 3), "abc...");
    EXPECT_EQ(fio_quote_excerpt("one\ntwo\t\x1b", 100, true), "one\ntwo\t\\x1B");
}

TEST(FioInputCheck, OpenInputOpensOnlyWhatMayBeRead)
{
    PGM_TEST::TempDir dir;
    const std::string plain = dir.write("key.txt", "k1 00");
    std::ifstream in;
    std::string reason;
    EXPECT_TRUE(fio_open_input(in, plain, 100, &reason));
    EXPECT_TRUE(in.is_open());
    std::ifstream device;
    EXPECT_FALSE(fio_open_input(device, "/dev/zero", 100, &reason));
    EXPECT_FALSE(device.is_open());
    EXPECT_EQ(reason, "'/dev/zero' is a device, not a regular file");
    std::ifstream missing;
    EXPECT_FALSE(fio_open_input(missing, dir.file("none.txt"), 100, &reason));
    EXPECT_EQ(reason, "'" + dir.file("none.txt") + "': No such file or directory");
}

// A whole output goes through a temporary file: a failed write leaves
// nothing and names the reason.
TEST(FioWholeFile, WritesCompletelyOrNotAtAll)
{
    PGM_TEST::TempDir dir;
    std::string error;
    EXPECT_TRUE(fio_write_whole_file(dir.file("a.png"), "abc", 3, &error)) << error;
    EXPECT_EQ(PGM_TEST::read_file(dir.file("a.png")), "abc");
    EXPECT_FALSE(fio_write_whole_file(dir.file("none/a.png"), "abc", 3, &error));
    EXPECT_EQ(error, "'" + dir.file("none/a.png") + "': No such file or directory");
    EXPECT_EQ(dir_entries(dir.path()).size(), 1u);
}
