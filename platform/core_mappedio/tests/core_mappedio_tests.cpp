/*
 * Checks the memory-initialisation reader through its public interface, mostly by handing literal
 * texts to read_text. Accepted texts pin how runs, ranges and defaults fill the memory, while each
 * refused text must fail and leave no words behind. The last part goes through read_file with no
 * name, a missing file, a FIFO and a folder. The readers are made quiet, so expected refusals
 * print nothing.
 */
#include "core_mappedio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pgm_test_support.h"

namespace {

std::string header(const std::string& radix = "HEX")
{
    // Stops before CONTENT so that each test adds its own body. DEPTH 6 makes 0 to 5 the valid
    // addresses.
    return "-- a memory\nWIDTH = 8;\nDEPTH = 6;\nADDRESS_RADIX = HEX;\nDATA_RADIX = " + radix + ";\n";
}

TEST(MemoryInitialisationFile, ReadsWordsRangesAndRuns)
{
    MIO_FILE file(true);
    ASSERT_TRUE(file.read_text(header() + "CONTENT BEGIN\n  0 : 12;\n  [1..2] : ff; % comment %\n  3 : 01 02;\nEND;\n"))
        << file.get_error();
    EXPECT_EQ(file.get_word_size(), 8u);
    EXPECT_EQ(file.get_number_of_words(), 6u);
    EXPECT_EQ(file.get_highest_address(), 6u);
    EXPECT_EQ(file.get_memory_radix(), static_cast<uint32_t>(MIO_RADIX_HEX));
    EXPECT_EQ(file.get_address_radix(), static_cast<uint32_t>(MIO_RADIX_HEX));
    // "3 : 01 02" is a run over addresses 3 and 4, and address 5 is named nowhere. "ff" keeps its
    // lower case because words are stored as written.
    EXPECT_EQ(file.get_data_words(), (std::vector<std::string>{"12", "ff", "ff", "01", "02", "0"}));
}

TEST(MemoryInitialisationFile, RangesRepeatTheirWordsAndRadixesDefaultToHex)
{
    MIO_FILE file(true);
    ASSERT_TRUE(
        file.read_text("WIDTH = 8;\nDEPTH = 12;\nCONTENT BEGIN\n [0..4] : 1 2;\n A : 3 4;\n"
                       "[6..7] : 5 6 7;\nEND;\n"))
        << file.get_error();
    EXPECT_EQ(file.get_memory_radix(), static_cast<uint32_t>(MIO_RADIX_HEX));
    EXPECT_EQ(file.get_address_radix(), static_cast<uint32_t>(MIO_RADIX_HEX));
    // Address "A" is 10 only because the address radix defaults to HEX. The third word given for
    // [6..7] is not used, and addresses 5, 8 and 9 keep "0".
    EXPECT_EQ(file.get_data_words(),
              (std::vector<std::string>{"1", "2", "1", "2", "1", "0", "5", "6", "0", "0", "3", "4"}));
}

TEST(MemoryInitialisationFile, RefusesMalformedAndOversizedFiles)
{
    // Valid for a memory of two words, so a refusal below comes from the header placed before it.
    const std::string body = "CONTENT BEGIN\n 0 : 1;\nEND;\n";
    // Each text is meant to break one rule. In the size case, 4096 and 4000000 each pass their own
    // limit and only their product is too large.
    const std::vector<std::string> bad = {
        "",
        "WIDTH = 8;\nCONTENT BEGIN\nEND;\n",                   // no DEPTH
        "WIDTH = 8;\nDEPTH = 2;\nCONTENT BEGIN\n 0 : 1;\n",    // no END
        header() + "CONTENT BEGIN\n 6 : 1;\nEND;\n",           // address past DEPTH
        header() + "CONTENT BEGIN\n [4..9] : 1;\nEND;\n",      // range past DEPTH
        header() + "CONTENT BEGIN\n 5 : 1 2;\nEND;\n",         // run past DEPTH
        header() + "CONTENT BEGIN\n 0 1;\nEND;\n",             // no colon
        header() + "CONTENT BEGIN\n 0 : 1\nEND;\n",            // no semicolon
        header() + "CONTENT BEGIN\n 0 : 1;\nEND; x\n",         // text after END
        header() + "CONTENT BEGIN\n 0 : 1.5;\nEND;\n",         // not a word
        header() + "CONTENT BEGIN\n 0 : 1234567890;\nEND;\n",  // more digits than bits
        "WIDTH = 99999;\nDEPTH = 2;\n" + body,                 // width bound
        "WIDTH = 8;\nDEPTH = 99999999;\n" + body,              // depth bound
        "WIDTH = 4096;\nDEPTH = 4000000;\n" + body,            // size bound
        "WIDTH = 8;\nDEPTH = 2;\nDATA_RADIX = ABC;\n" + body,  // radix
        "WIDTH = 8;\nDEPTH = 2;\nCOLOUR = 1;\n" + body,        // unknown statement
        header() + "% open comment\n" + body,
        "WIDTH = 8;\nDEPTH = 2;\nCONTENT BEGIN\n 0 : 1;\nEND\n",  // END without ';'
    };
    for (const std::string& text : bad) {
        MIO_FILE file(true);
        EXPECT_FALSE(file.read_text(text)) << text;
        EXPECT_TRUE(file.get_data_words().empty());
    }
    MIO_FILE unnamed(true);
    // A new object has neither a file type nor a name, so read_file refuses before it looks at any
    // file.
    EXPECT_FALSE(unnamed.can_proceed_with_read());
    EXPECT_FALSE(unnamed.read_file(0, 0));
    unnamed.set_file_type(MIO_FILE::MIO_FILE_TYPE_MIF);
    unnamed.set_file_name("/nonexistent/x.mif");
    EXPECT_TRUE(unnamed.can_proceed_with_read());
    EXPECT_FALSE(unnamed.read_file(0, 0));

    // A FIFO or a folder is refused with what it is, never opened. (The
    // FIFO has a writer here, so that a reader that opens it does not wait.)
    PGM_TEST::TempDir dir;
    const std::string fifo = dir.file("fifo.mif");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing gives the FIFO its two ends at once, so this call does
    // not wait for a partner.
    const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string folder = dir.file("folder.mif");
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    for (const auto& [path, kind] : {std::pair<std::string, std::string>{fifo, "a FIFO"}, {folder, "a folder"}}) {
        MIO_FILE file(true);
        file.set_file_type(MIO_FILE::MIO_FILE_TYPE_MIF);
        file.set_file_name(path);
        EXPECT_FALSE(file.read_file(0, 0));
        // The exact text matters: it shows that the refusal came from the file check and not from
        // a failed open or parse.
        EXPECT_EQ(file.get_error(), "it is " + kind + ", not a regular file");
    }
    ::close(writer);
}

}  // namespace
