/*
 * Checks plain and compressed file streams, binary values sent through them, MD5 digests, the
 * tokenizer, hash growth and the profiler switch. The stream tests work in a temporary folder,
 * most of them with one generated block of 200000 bytes, and use the gzip program as an
 * independent partner: it unpacks what the output stream wrote and packs what the input stream has
 * to read. Many output streams sit in an inner block, so that close or the destructor has finished
 * the file before the checks after the block read it back.
 */
#include "core_templates.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include "core_fileio.h"
#include "pgm_full_disk.h"
#include "pgm_test_support.h"

namespace {

// The low byte of i * 31 repeats after 256 steps; mixing in i >> 7 changes the pattern every 128
// bytes, so misplaced or lost blocks show up in a comparison. For i = 128 the product is 3968, low
// byte 0x80, and the shift gives 1, so the byte is 0x81. The result holds zero bytes and line
// ends, which text handling would spoil.
std::string sample_bytes()
{
    std::string s;
    for (int i = 0; i < 200000; ++i) s += static_cast<char>((i * 31) ^ (i >> 7));
    return s;
}

// Reads straight from the stream buffer up to its end, so white space is kept and the stream's own
// eof and fail flags are not set by reaching the end.
std::string read_stream(std::istream& in)
{
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the status of std::system as it is, not a decoded exit code; callers compare it with 0
// only. The command passes through a shell, which is why callers put file names in single quotes.
int run(const std::string& command)
{
    return std::system(command.c_str());
}

// Counts direct children only, temporary files included, and throws when the folder cannot be
// read.
std::size_t entries(const std::string& dir)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

}  // namespace

TEST(ZStreams, CompressedOutputReadByGzip)
{
    PGM_TEST::TempDir dir;
    const std::string data = sample_bytes();
    std::string name = dir.file("out.bin");
    {
        // A null name leaves the stream closed until open is called; the third argument of open,
        // true here, asks for compression although the name has no .gz ending.
        BTL_ZOFSTREAM out(nullptr, 2);
        ASSERT_TRUE(out.open(name, 0x22, true));
        EXPECT_TRUE(out.is_zstream());
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(name));  // not in place before close
        EXPECT_TRUE(out.close());
    }
    ASSERT_EQ(run("gzip -dc '" + name + "' > '" + dir.file("plain") + "'"), 0);
    EXPECT_EQ(PGM_TEST::read_file(dir.file("plain")), data);
    // The content check alone could pass with stored, uncompressed data; the smaller size shows
    // that the bytes were really packed.
    EXPECT_LT(PGM_TEST::read_file(name).size(), data.size());
}

// One class reads both kinds of file, and is_zstream tells afterwards which kind it met. A missing
// file shows up as a closed stream with the fail flag set, not as an exception.
TEST(ZStreams, GzipFileAndPlainFileReadAlike)
{
    PGM_TEST::TempDir dir;
    const std::string data = sample_bytes();
    std::string plain = dir.write("design.sof", data);
    ASSERT_EQ(run("gzip -c '" + plain + "' > '" + plain + ".gz'"), 0);

    BTL_ZIFSTREAM zin(plain + ".gz");
    ASSERT_TRUE(zin.is_open());
    EXPECT_EQ(read_stream(zin), data);
    EXPECT_TRUE(zin.is_zstream());
    EXPECT_FALSE(zin.has_error());

    BTL_ZIFSTREAM pin(plain.c_str(), std::ios::in | std::ios::binary);
    ASSERT_TRUE(pin.is_open());
    EXPECT_EQ(read_stream(pin), data);
    EXPECT_FALSE(pin.is_zstream());

    BTL_ZIFSTREAM missing(dir.file("none.sof"));
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());
}

// Large reads go around the buffer: after a few buffered bytes, across the
// end of the file, and after a seek back, in plain and compressed files; a
// large read of damaged compressed data reports the damage.
TEST(ZStreams, LargeReadsMatchTheFile)
{
    PGM_TEST::TempDir dir;
    const std::string data = sample_bytes();
    const std::string plain = dir.write("image.sof", data);
    ASSERT_EQ(run("gzip -c '" + plain + "' > '" + plain + ".gz'"), 0);
    for (const std::string& name : {plain, plain + ".gz"}) {
        SCOPED_TRACE(name);
        BTL_ZIFSTREAM in(name);
        std::string head(5, '\0');
        // A short first read makes the stream fill its buffer, so the large read that follows has
        // to take the buffered rest first and then continue at the right place in the file.
        ASSERT_TRUE(in.read(head.data(), 5));
        EXPECT_EQ(head, data.substr(0, 5));
        std::string big(data.size(), '\0');
        // Asks for 200000 bytes when 199995 are left, so the read stops at the end with gcount
        // 199995 and sets the eof and fail flags, which must not count as damage.
        in.read(big.data(), static_cast<std::streamsize>(big.size()));
        EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(data.size() - 5));
        EXPECT_EQ(big.substr(0, data.size() - 5), data.substr(5));
        EXPECT_FALSE(in.has_error());
        // Needed before the seek: seekg does nothing useful while the fail flag of the short read
        // is still set.
        in.clear();
        ASSERT_TRUE(in.seekg(1000));
        ASSERT_TRUE(in.read(big.data(), 150000));
        EXPECT_EQ(big.substr(0, 150000), data.substr(1000, 150000));
        // 1000 + 150000 = 151000: positions count unpacked bytes in both files, and a read that
        // goes around the buffer must still advance them.
        EXPECT_EQ(static_cast<std::size_t>(in.tellg()), 151000u);
    }
    const std::string packed = PGM_TEST::read_file(plain + ".gz");
    // Keeps the first half of the packed bytes, so the start is intact and the data breaks off in
    // the middle.
    BTL_ZIFSTREAM cut(dir.write("cut.gz", packed.substr(0, packed.size() / 2)));
    std::string big(data.size(), '\0');
    cut.read(big.data(), static_cast<std::streamsize>(big.size()));
    EXPECT_LT(cut.gcount(), static_cast<std::streamsize>(data.size()));
    // A short count looks the same at a normal end of file; has_error is what tells the two apart.
    EXPECT_TRUE(cut.has_error());
}

// Compression is chosen by the argument of open or by a .gz ending of the name: a.rbf with false
// stays plain, while a.jam.gz is packed although the constructor gets nothing but the name.
TEST(ZStreams, OutputCompressedOnlyWhenAsked)
{
    PGM_TEST::TempDir dir;
    std::string plain = dir.file("a.rbf");
    std::string by_name = dir.file("a.jam.gz");
    {
        BTL_ZOFSTREAM out(nullptr, 2);
        ASSERT_TRUE(out.open(plain, 0x22, false, nullptr, 16, -1, true));
        EXPECT_FALSE(out.is_zstream());
        out << "exact bytes\n";
    }  // the destructor finishes the file
    EXPECT_EQ(PGM_TEST::read_file(plain), "exact bytes\n");
    {
        BTL_ZOFSTREAM out(by_name.c_str());
        EXPECT_TRUE(out.is_zstream());
        out << "ACTION PROGRAM;\n";
    }
    BTL_ZIFSTREAM in(by_name);
    // The kind is already known here, before the first byte is read by the caller.
    EXPECT_TRUE(in.is_zstream());
    EXPECT_EQ(read_stream(in), "ACTION PROGRAM;\n");
}

// New content replaces the target only when close succeeds. After discard, or after a close that
// reports failure, the previous file must still be there unchanged.
TEST(ZStreams, FailedOutputLeavesTargetAlone)
{
    PGM_TEST::TempDir dir;
    std::string target = dir.write("keep.pof", "previous");
    {
        BTL_ZOFSTREAM out(target.c_str(), BTL_IOS_OUT | BTL_IOS_BINARY);
        out << "half written";
        out.discard();
    }
    EXPECT_EQ(PGM_TEST::read_file(target), "previous");
    {
        BTL_ZOFSTREAM out(target.c_str());
        out << "new";
        // Sets the bad flag by hand; close has to notice it and return false although the bytes
        // themselves could be written.
        out.setstate(std::ios::badbit);  // a write failed somewhere
        EXPECT_FALSE(out.close());
    }
    EXPECT_EQ(PGM_TEST::read_file(target), "previous");
    EXPECT_EQ(entries(dir.path()), 1u);  // no temporary files left

    BTL_ZOFSTREAM keyed;
    // Open is expected to return false when it gets a key pointer; the same arguments with a null
    // pointer succeed in OutputCompressedOnlyWhenAsked.
    const unsigned char key[16] = {};
    EXPECT_FALSE(keyed.open(dir.file("enc.rbf"), 0x22, false, key, 16, -1, true));
    BTL_ZOFSTREAM nowhere(dir.file("no/such/dir/x.rbf"));
    EXPECT_FALSE(nowhere.is_open());
    EXPECT_TRUE(nowhere.fail());
}

// A failed output keeps the system's reason of its first failure, whether
// the open, a write or the close failed, plain or compressed, in place or
// through a temporary file; a failed close leaves it in errno too.
TEST(ZStreams, FailedOutputKeepsTheSystemsReason)
{
    PGM_TEST::TempDir dir;
    const std::string bytes = sample_bytes();
    // Each row gives a target, open mode, compression choice and the errno value expected.
    // /dev/full can be opened but refuses every write with ENOSPC, so its rows reach the failure
    // after the open, once plain and once compressed.
    const struct {
        std::string target;
        int mode;
        bool gz;
        int error;
    } cases[] = {
        {"/dev/full", BTL_IOS_OUT | BTL_IOS_APP, false, ENOSPC},
        {"/dev/full", BTL_IOS_OUT | BTL_IOS_APP, true, ENOSPC},
        {dir.file("none/x.rbf"), BTL_IOS_OUT, false, ENOENT},
        {dir.path(), BTL_IOS_OUT, false, EISDIR},
        {"", BTL_IOS_OUT, false, ENOENT},
    };
    for (const auto& c : cases) {
        BTL_ZOFSTREAM out;
        // A row may fail in open or only later; the close checks make sense only for a stream that
        // did open, while the check of error() below covers both.
        if (out.open(c.target, c.mode | BTL_IOS_BINARY, c.gz)) {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            // Cleared so that the value found after close was put there by close and is not left
            // over from an earlier call.
            errno = 0;
            EXPECT_FALSE(out.close()) << c.target;
            EXPECT_EQ(errno, c.error) << c.target;
        }
        EXPECT_EQ(out.error(), c.error) << c.target << " " << c.gz;
    }
    EXPECT_EQ(entries(dir.path()), 0u);

    for (const bool gz : {false, true}) {
        // The lambda hands its findings back as text: "0 1" means that close returned false and
        // that error() was ENOSPC. The local name run hides the shell helper of the same name in
        // this loop.
        const auto run = PGM_TEST::run_on_full_disk(dir.file("full"), [&](const std::string& d) {
            BTL_ZOFSTREAM out(d + "/x.rbf", BTL_IOS_OUT | BTL_IOS_BINARY, gz);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            const bool closed = out.close();
            return std::to_string(closed) + " " + std::to_string(out.error() == ENOSPC);
        });
        // Skipping leaves the whole test, so the compressed turn does not run either; the table
        // above has been checked by then.
        if (!run) GTEST_SKIP() << "no private mount namespace";
        EXPECT_EQ(run->text, "0 1") << gz;
        EXPECT_TRUE(run->left.empty()) << gz;
    }
}

TEST(ZStreams, AppendExtendsTarget)
{
    PGM_TEST::TempDir dir;
    std::string target = dir.write("log.txt", "one\n");
    {
        BTL_ZOFSTREAM out(target, BTL_IOS_OUT | BTL_IOS_APP);
        out << "two\n";
    }
    EXPECT_EQ(PGM_TEST::read_file(target), "one\ntwo\n");
}

// Reads the damaged file through the buffer one character at a time, where LargeReadsMatchTheFile
// uses a single big read; both ways must report the damage.
TEST(ZStreams, DamagedGzipReportsError)
{
    PGM_TEST::TempDir dir;
    std::string plain = dir.write("d.bin", sample_bytes());
    ASSERT_EQ(run("gzip -c '" + plain + "' > '" + plain + ".gz'"), 0);
    std::string packed = PGM_TEST::read_file(plain + ".gz");
    std::string cut = dir.write("cut.gz", packed.substr(0, packed.size() / 2));
    BTL_ZIFSTREAM in(cut);
    std::string got = read_stream(in);
    EXPECT_LT(got.size(), sample_bytes().size());
    EXPECT_TRUE(in.has_error());
}

TEST(ZStreams, BinaryFileOverStreams)
{
    PGM_TEST::TempDir dir;
    std::string name = dir.file("packets.pof");
    {
        BTL_ZOFSTREAM out(nullptr, 2);
        ASSERT_TRUE(out.open(name, 0x22, true));
        // Declared after the stream, so it is destroyed first, while the stream it writes to still
        // exists; the stream's destructor then finishes the file.
        FIO_BIN_OFILE bin(out);
        bin << std::uint16_t{0x0102} << std::uint32_t{0xA0B0C0D0};
        EXPECT_TRUE(bin.good());
    }
    // The file is packed but its name ends in .pof, so the reader has to recognise compression
    // without help from the name.
    BTL_ZIFSTREAM in(name);
    FIO_BIN_IFILE bin(in);
    std::uint16_t h = 0;
    std::uint32_t w = 0;
    EXPECT_TRUE(bin.read_u16(h));
    EXPECT_EQ(bin.size(), 0u);     // a compressed stream cannot tell its size...
    EXPECT_TRUE(bin.read_u32(w));  // ...and asking did not disturb it
    EXPECT_EQ(h, 0x0102);
    EXPECT_EQ(w, 0xA0B0C0D0u);
    std::uint8_t b = 0;
    // 2 + 4 = 6 bytes were written, so a seventh must fail.
    EXPECT_FALSE(bin.read_u8(b));
}

// Each text is digested through update and through the constructor, and both must agree with the
// known value. hex_digest is called without finalize here, so it has to complete the digest
// itself.
TEST(Md5, Goldens)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& [text, hex] : cases) {
        BTL_MD5 md5;
        md5.update(text);
        EXPECT_EQ(md5.hex_digest(), hex) << text;
        EXPECT_EQ(BTL_MD5(text).hex_digest(), hex);
    }
    // Feeding "a" and then "bc" must equal "abc": the result depends on the bytes, not on how the
    // calls divide them. After finalize, update is refused and the digest stays as it was.
    BTL_MD5 split;
    split.update("a", 1);
    split.update(std::string("bc"));
    split.finalize();
    EXPECT_FALSE(split.update("x"));
    EXPECT_EQ(split.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(split.digest().size(), 16u);

    PGM_TEST::TempDir dir;
    BTL_MD5 file;
    EXPECT_TRUE(file.update_from_file(dir.write("f", "abc")));
    EXPECT_EQ(file.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
    BTL_MD5 missing;
    EXPECT_FALSE(missing.update_from_file(dir.file("none")));
}

// The constructor takes, in order, the separators, whether empty tokens are kept, the quote
// characters, the comment starters, the characters that form tokens of their own, and whether
// quotes stay in the token.
TEST(Tokenizer, CallerConfigurations)
{
    // SVF lines: blanks/tabs separate, "!" starts a comment, "(", ")" and ";" stand alone.
    BTL_TOKENIZER svf(" \t\n", false, "", "!", "();", false);
    EXPECT_EQ(svf.tokenize("SDR 32 TDI (0000ABCD);  ! trailing"),
              (std::vector<std::string>{"SDR", "32", "TDI", "(", "0000ABCD", ")", ";"}));
    // Session-log lines: ";", ":", "(", ")" separate.
    BTL_TOKENIZER log(" ;:()/t", false, "", "", "!", false);
    EXPECT_EQ(log.tokenize("SIR 10 TDI (3FF);"), (std::vector<std::string>{"SIR", "10", "TDI", "3FF"}));

    // Two commas in a row give an empty token because the second argument is true; the comma
    // inside the quotes does not split, and the quotes are dropped.
    BTL_TOKENIZER csv(",", true, "\"", "", "", false);
    EXPECT_EQ(csv.tokenize("a,,\"b,c\",d"), (std::vector<std::string>{"a", "", "b,c", "d"}));
    BTL_TOKENIZER kept(" ", false, "'", "", "", true);
    EXPECT_EQ(kept.tokenize("x 'y z'"), (std::vector<std::string>{"x", "'y z'"}));
    EXPECT_TRUE(svf.tokenize("   ").empty());

    // The same object is given new text and then read token by token; next_token returns false
    // once the text is used up.
    svf.set_text("A B");
    std::string t;
    ASSERT_TRUE(svf.next_token(t));
    EXPECT_EQ(t, "A");
    ASSERT_TRUE(svf.next_token(t));
    EXPECT_EQ(t, "B");
    EXPECT_FALSE(svf.next_token(t));
}

// 61 + 30 = 91 is odd already; 91 + 45 = 136 is even and becomes 137. Half of 0 or 1 rounds down
// to 0, so these sizes are checked separately: a table whose size came back unchanged could never
// grow.
TEST(HashGrowth, GrowsByHalfAndStaysOdd)
{
    EXPECT_EQ(btl_hash_50_percent_increase_size(61), 91u);
    EXPECT_EQ(btl_hash_50_percent_increase_size(91), 137u);
    EXPECT_GT(btl_hash_50_percent_increase_size(0), 0u);
    EXPECT_GT(btl_hash_50_percent_increase_size(1), 1u);
}

// Activity needs both the btl_profiler setting and a true last argument; either one missing keeps
// the profiler inactive.
TEST(Profiler, QuietUnlessSettingOn)
{
    {
        BTL_PROFILER p("PGME", "scope", -1, true);
        EXPECT_FALSE(p.is_active());
    }
    PGM_TEST::SettingOverride on("btl_profiler", "on");
    BTL_PROFILER active("PGME", "scope", -1, true);
    EXPECT_TRUE(active.is_active());
    BTL_PROFILER off("PGME", "scope", -1, false);
    EXPECT_FALSE(off.is_active());
}
