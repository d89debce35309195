/*
 * Checks how flash contents are laid out: pages of known bytes go into a flash mapping, which
 * chooses or checks their addresses, copies them into an image and reports the result. Small
 * builders supply the flash record, counting byte pages and Intel HEX lines, and a fixture
 * supplies a temporary directory, shared options and captured messages. Tests then compare return
 * codes, message ids, placed ranges and image bytes. A derived fixture goes one level up: it
 * obtains a serial-flash mapping from the factory and runs its whole build, including cascaded
 * flashes. Jobs point at the shared options, so the mode has to be set before the call that
 * depends on it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "flash_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PAGE = PGMIO_LOGICAL_ADDR_DATA;
using PGM_TEST::InternalError;
using PGM_TEST::MessageCapture;

// Serves as "not set" in two places: as the end address of a page without a fixed end, and as the
// starting value of the highest used address. The second use matters because the value is also the
// largest 32-bit number, so code that keeps a running maximum must treat it as "nothing placed
// yet" and not compare against it.
constexpr uint32_t PLACEMENT_NONE = 0xFFFFFFFFu;

// A programming record of a flash of n_bits bits (below 2^32).
std::unique_ptr<PGMIO_PCF_FILE_INFO> flash_record(uint64_t n_bits)
{
    auto record = std::make_unique<PGMIO_PCF_FILE_INFO>();
    // The size travels as two 16-bit halves, low half first. 16 << 20 bits is 0x01000000 and gives
    // 0 and 0x100; 1 << 31 gives 0 and 0x8000. At 2^32 the upper half would wrap to 0, hence the
    // limit stated above.
    record->set_pcf_field_list(new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(
        0, 0, static_cast<uint16_t>(n_bits % 65536), static_cast<uint16_t>(n_bits / 65536), 0, 0, 0)});
    return record;
}

// A page of n_bytes bytes counting up from first.
PAGE* page_of(uint32_t start, uint32_t n_bytes, const std::string& name, uint8_t first = 0)
{
    // The values wrap every 256 bytes, so byte k of a page is (first + k) modulo 256. This lets a
    // test name the expected value at an address directly: with first 0, offset 1 holds 0x01 and
    // offset 0x1000 holds 0x00, both different from the 0xFF that erased images are filled with.
    // Sizes are passed on in bits, and the page starts without a fixed end.
    std::vector<uint8_t> bytes(n_bytes);
    for (uint32_t k = 0; k < n_bytes; ++k) bytes[k] = static_cast<uint8_t>(first + k);
    return new PAGE(start, PLACEMENT_NONE, bytes.data(), n_bytes * 8, n_bytes * 8, name);
}

std::string pgmio_test_multi_text(uint32_t flash, uint64_t bits)
{
    // Both numbers are printed as eight hex digits. Flash 0 with 4 MB gives "mMULTI0 00000000
    // 02000000;", since 4 MB is 0x02000000 bits. The size is cut to 32 bits, which is enough for
    // the flashes used here.
    char text[64];
    std::snprintf(text, sizeof text, "mMULTI%u %.08X %.08X;", flash, 0u, static_cast<unsigned>(bits));
    return text;
}

// Puts an FPGA that supports three cascaded serial flashes on chain 0 of
// page 0: in active serial mode the job then offers three flashes.
void add_cascading_fpga(PGMIO_CCF& job)
{
    // A failed ASSERT leaves just this helper and the calling test runs on, so tests that depend
    // on cascading check the cascaded count of the job themselves before they trust their expected
    // addresses.
    const DIZ_IVOICE* fpga = DIZ_IVOICE_INDEX::lookup_device("HLW236");
    ASSERT_NE(fpga, nullptr);
    auto* element = new PGM_CHAIN_ELEMENT(fpga);
    element->set_bitfield(new PGMIO_BITFIELD("fpga", 64, true));
    ASSERT_TRUE(job.add_chain_element(element, 0, 0, 0));
}

// Common ground for the placement tests: a built device database, a private directory, one options
// object and a message capture. Jobs receive the address of the options object, so a test may
// create its jobs first and change the mode afterwards. The fixture outlives the jobs and
// mappings, which are locals of the test body.
class Placement : public ::testing::Test {
protected:
    std::unique_ptr<PGMIO_CCF> make_job(const std::string& device, unsigned n_pages = 1)
    {
        // The output name decides where the map goes: out.pof in the temporary directory leads to
        // out.map beside it. Each job of a test gets this same output name.
        auto job = std::make_unique<PGMIO_CCF>(FIO_PATH(m_dir.file("out.pof")), device, &m_options, 1, n_pages, false,
                                               0.0, 0.0, false, false);
        return job;
    }

    // Declared first because members are constructed in this order and destroyed in reverse: the
    // database directory is set before the options and the capture exist and stays set until they
    // are gone.
    PGM_TEST::EnvOverride m_env{"BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR};
    PGM_TEST::TempDir m_dir;
    PGMIO_FILE_OPTIONS m_options;
    // Messages add up over a test. A test that runs several cases has to clear the capture before
    // each one, or an id posted by an earlier case would satisfy or spoil the next check.
    MessageCapture m_messages;
};

// ---------------------------------------------------------------------------
// place_pages and the map report
// ---------------------------------------------------------------------------
TEST_F(Placement, MapReportOfASmallJob)
{
    auto record = flash_record(16u << 20);  // 2 MB flash
    auto job = make_job("KRDQ16");
    job->set_mem_map_file(true);
    {
        // The mapping lives in its own block because its destruction is what puts the map in
        // place. Output file, checksum and placed pages all have to be there before the closing
        // brace, and out.map can be read only after it.
        PGMIO_FLASH_MAPPING mapping(record.get());
        ASSERT_TRUE(mapping.open_map_report(*job, false));
        std::vector<uint8_t> image(2 << 20, 0xFF);
        // The three pages show the three forms of a map line. Page_0 has 4097 bytes, ends at
        // 0x1000 and is rounded up to 0x1FFF, with the real end in brackets. FACTORY_IMAGE ends at
        // 0x10FFF but is rounded to a 32 KB sector, 0x17FFF. PLAIN ends exactly on a 4 KB sector,
        // so it has no brackets, and carries the update mark set below.
        PGMIO_LOGICAL_ADDR_DATA_LIST pages{page_of(0, 4097, "Page_0"), page_of(0x10000, 0x1000, "FACTORY_IMAGE"),
                                           page_of(0x20000, 0x1000, "PLAIN")};
        pages[2]->set_update_page(true);
        uint32_t highest = PLACEMENT_NONE;
        EXPECT_EQ(mapping.place_pages(pages, highest, image.data(), true, 1, nullptr, false), 0u);
        EXPECT_EQ(highest, 0x20FFFu);
        // Byte 0x1000 is the 4097th of Page_0 and has the value 4096 modulo 256, which is 0.
        // Finding 0x00 and not the 0xFF fill proves that the last byte, alone in its sector, was
        // copied too.
        EXPECT_EQ(image[0x1000], 0x00);
        EXPECT_EQ(image[0x10001], 0x01);
        mapping.set_data_checksum(0x1234ABCD);
        // The pages may go before the mapping does: the report keeps what it needs from
        // place_pages and does not look at them again when it is finished.
        for (PAGE* p : pages) delete p;
        // No map, and no note of it, before the output it describes is written.
        EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(m_dir.file("out.map"))));
        EXPECT_FALSE(m_messages.has_id(210033)) << m_messages.dump();
        m_dir.write("out.pof", "image");
    }
    EXPECT_EQ(PGM_TEST::read_file(m_dir.file("out.map")),
              "BLOCK                         START ADDRESS   END ADDRESS     \n\n"
              "Page_0                        0x00000000      0x00001FFF (0x00001000)\n"
              "FACTORY_IMAGE                 0x00010000      0x00017FFF (0x00010FFF)\n"
              "PLAIN                         0x00020000      0x00020FFF\t(updated)\n"
              "\n\n\nNotes:\n\n- Data checksum for this conversion is 0x1234ABCD"
              "\n\n- All the addresses in this file are byte addresses\n");
    EXPECT_TRUE(m_messages.has_id(210033)) << m_messages.dump();
}

// The map describes the output: when the output was not written (a failed
// or stopped run) or is the old file still, no map is left, nor any
// temporary file; a new output file puts the map in place.
TEST_F(Placement, MapOnlyAfterTheOutputItDescribes)
{
    auto record = flash_record(16u << 20);
    auto job = make_job("KRDQ16");
    job->set_mem_map_file(true);
    {
        PGMIO_FLASH_MAPPING mapping(record.get());
        ASSERT_TRUE(mapping.open_map_report(*job, false));
    }
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
    m_dir.write("out.pof", "old image");
    {
        // The output must be written after the report is opened. Here out.pof is already there at
        // that moment and does not change, so it counts as the file of an earlier run and the
        // mapping leaves no map behind.
        PGMIO_FLASH_MAPPING mapping(record.get());
        ASSERT_TRUE(mapping.open_map_report(*job, false));
    }
    EXPECT_FALSE(FIO_FILE_SYSTEM::exists(FIO_PATH(m_dir.file("out.map"))));
    {
        PGMIO_FLASH_MAPPING mapping(record.get());
        ASSERT_TRUE(mapping.open_map_report(*job, false));
        // Written as every output is: a new file renamed over the old one.
        const std::string fresh = m_dir.write("out.pof.new", "new image");
        // Both contents are nine bytes long, so the size of out.pof is the same before and after
        // the rename. Telling the new output from the old one therefore takes more than a
        // comparison of sizes.
        std::filesystem::rename(fresh, m_dir.file("out.pof"));
    }
    EXPECT_NE(PGM_TEST::read_file(m_dir.file("out.map")).find("Notes:"), std::string::npos);
    // The two entries are out.pof and out.map. A third would be a temporary file of the report
    // that was left lying around, either by this run or by the two above that produced no map.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.path()), std::filesystem::directory_iterator()),
              2);
}

TEST_F(Placement, ReportNotesListAdvancedOptionsAndUpdateNote)
{
    // The overrides have to stay alive until the mapping is destroyed, because the notes are
    // checked in the finished file. One value is 0 on purpose: a setting of zero is still listed
    // and not taken for an absent one.
    PGM_TEST::SettingOverride knob("PGMIO_PLC_FINE_TUNING_KNOB", 3);
    PGM_TEST::SettingOverride slice("PGMIO_BITSLICE_PRE_PADDING", 0);
    auto record = flash_record(16u << 20);
    auto job = make_job("KRDQ16");
    job->set_mem_map_file(true);
    job->set_apnd_remote_update(true);
    // Just the base name of the chosen path is used. "sub/chosen.txt" loses its directory and its
    // extension, and the map appears as chosen.map next to the output file, where it is read
    // below.
    job->set_mem_map_file_path(FIO_PATH(m_dir.file("sub/chosen.txt")));
    {
        PGMIO_FLASH_MAPPING mapping(record.get());
        ASSERT_TRUE(mapping.open_map_report(*job, false));
        m_dir.write("out.pof", "image");
    }
    const std::string text = PGM_TEST::read_file(m_dir.file("chosen.map"));
    // Searching backwards from position 0 can match only at the start of the text, so this checks
    // that the update note is the very first thing in the file.
    EXPECT_EQ(text.rfind("This file only contains the address information for the update data\n\n", 0), 0u);
    EXPECT_NE(text.find("in effect:\n\tProgram length count adjustment: 3\n\tBitslice padding value: 0\n"),
              std::string::npos)
        << text;

    // A report that never opened writes no notes; one that cannot open is posted.
    PGMIO_CCF bad(FIO_PATH(m_dir.file("missing/dir/out.pof")), "KRDQ16", &m_options, 1, 1, false, 0, 0, false, false);
    bad.set_mem_map_file(true);
    PGMIO_FLASH_MAPPING mapping(record.get());
    m_messages.clear();
    EXPECT_FALSE(mapping.open_map_report(bad, false));
    EXPECT_TRUE(m_messages.has_id(210006));
    // With the map switched off there is nothing to open, and that counts as success. Callers can
    // thus call open_map_report without asking first whether a map is wanted.
    job->set_mem_map_file(false);
    EXPECT_TRUE(mapping.open_map_report(*job, false));
}

TEST_F(Placement, SectorRoundingOfReportedEnds)
{
    struct CASE {
        const char* name;
        uint32_t start, n_bytes, end, extra;
        uint32_t placed_end;
    };
    // With start 0x10000 and 0x2345 bytes the last byte is at 0x12344. Rounded to the end of a 4
    // KB sector this is 0x12FFF, to the end of a 32 KB sector 0x17FFF. In EXTRA, 0x10 data bytes
    // and 0xFF0 more make 0x1000, so the end is 0xFFF and needs no rounding. FIXED shows that a
    // given end is kept as it is, however little data there is.
    const CASE cases[] = {
        {"FACTORY_IMAGE", 0x10000, 0x2345, PLACEMENT_NONE, 0, 0x17FFF},   // 32 KB sector
        {"OTHER", 0x10000, 0x2345, PLACEMENT_NONE, 0, 0x12FFF},           // 4 KB sector
        {"FACTORY_IMAGE1", 0x10000, 0x2345, PLACEMENT_NONE, 0, 0x12FFF},  // not the exact name
        {"EXACT", 0, 0x1000, PLACEMENT_NONE, 0, 0xFFF},
        {"FIXED", 0, 0x10, 0x1FFF, 0, 0x1FFF},
        {"EXTRA", 0, 0x10, PLACEMENT_NONE, 0x1000 - 0x10, 0xFFF},
    };
    auto record = flash_record(16u << 20);
    std::vector<uint8_t> image(2 << 20);
    for (const CASE& c : cases) {
        // A new mapping, page and highest address for each case keep the rounding of one case from
        // reaching the next. The list holds a plain pointer; the unique_ptr remains the owner.
        PGMIO_FLASH_MAPPING mapping(record.get());
        std::unique_ptr<PAGE> page(page_of(c.start, c.n_bytes, c.name));
        page->set_end_address(c.end);
        page->set_extra_bytes(c.extra);
        PGMIO_LOGICAL_ADDR_DATA_LIST pages{page.get()};
        uint32_t highest = PLACEMENT_NONE;
        EXPECT_EQ(mapping.place_pages(pages, highest, image.data(), false, 1, nullptr, false), 0u) << c.name;
        EXPECT_EQ(page->get_placed_end(), c.placed_end) << c.name;
        EXPECT_EQ(page->get_placed_start(), c.start) << c.name;
    }
}

TEST_F(Placement, PagesBeyondTheFlashOrTheirEndAreRefusedAndTheOthersPlaced)
{
    auto record = flash_record(16u << 20);  // 2 MB
    // The image covers two flashes of 2 MB, matching the count of 2 passed below. The limit for a
    // page is thus 2 * 0x200000 - 1 = 0x3FFFFF, not the end of a single flash.
    std::vector<uint8_t> image(2 * 2097152, 0xFF);
    PGMIO_FLASH_MAPPING mapping(record.get());

    // Starts at 0x3FFFFC, so the fifth byte falls on 0x400000, one past the last address of the
    // two flashes.
    std::unique_ptr<PAGE> beyond(page_of(2 * 2097152 - 4, 5, "BEYOND"));
    // The data alone would fit. With the 8 extra bytes set below, the end moves from 0xFFF8 to
    // 0x10000, one past the fixed end of 0xFFFF, which shows that extra room counts against a
    // fixed end.
    std::unique_ptr<PAGE> fixed(page_of(0xFFF0, 9, "FIXED"));  // data ends at 0xFFF8
    fixed->set_end_address(0xFFFF);
    fixed->set_extra_bytes(8);
    std::unique_ptr<PAGE> fine(page_of(0x100, 4, "FINE", 0x01));
    // Room asked after the page that runs past the 32-bit address space.
    std::unique_ptr<PAGE> room(page_of(0x20000, 4, "ROOM"));
    // The data ends at 0x20003, and adding 0xFFFFFFFF gives 0x100020002. In 32 bits the sum would
    // wrap to 0x20002 and seem to fit, so the end has to be worked out in 64 bits; the message
    // checked below shows the full value.
    room->set_extra_bytes(0xFFFFFFFFu);
    PGMIO_LOGICAL_ADDR_DATA_LIST pages{beyond.get(), fixed.get(), fine.get(), room.get()};
    std::vector<uint32_t> ranges;
    uint32_t highest = PLACEMENT_NONE;
    // One refused page makes the result 1, yet the loop goes on to the pages after it: three
    // errors are posted in list order and FINE, third in the list, is still placed. The last
    // argument asks for bit reversal, which turns 0x01 into 0x80 and 0x02 into 0x40.
    EXPECT_EQ(mapping.place_pages(pages, highest, image.data(), false, 2, &ranges, true), 1u);
    const auto errors = m_messages.of_kind(MSG_KIND::ERROR);
    ASSERT_EQ(errors.size(), 3u) << m_messages.dump();
    EXPECT_NE(errors[0].text.find("partition BEYOND"), std::string::npos);
    EXPECT_NE(errors[0].text.find("end at address 0x00400000, however, the availble end address is 0x003FFFFF"),
              std::string::npos)
        << errors[0].text;
    EXPECT_NE(errors[1].text.find("end at address 0x00010000, however, the availble end address is 0x0000FFFF"),
              std::string::npos)
        << errors[1].text;
    EXPECT_NE(errors[2].text.find("partition ROOM"), std::string::npos);
    EXPECT_NE(errors[2].text.find("end at address 0x100020002, however, the availble end address is 0x003FFFFF"),
              std::string::npos)
        << errors[2].text;
    EXPECT_EQ(room->get_placed_end(), 0u);
    // The page that fit is placed with its bits reversed; the ranges list all four.
    EXPECT_EQ(image[0x100], 0x80);
    EXPECT_EQ(image[0x101], 0x40);
    EXPECT_EQ(image[0xFFF0], 0xFF);
    // Two values per page make eight, so refused pages take up entries as well. Code that reads
    // the ranges must not assume that each pair was really written to the image.
    EXPECT_EQ(ranges.size(), 8u);
    // FINE ends at 0x103, which rounds up to 0xFFF. The refused pages, though they lie higher,
    // leave the highest address alone.
    EXPECT_EQ(highest, 0xFFFu);

    // The counts lie just outside the accepted range, one on each side. The expected string is the
    // wording of the condition itself, so rephrasing that check in the mapping means changing it
    // here as well.
    for (uint32_t count : {0u, 4u})
        PGM_TEST::expect_internal_error(
            "duplicate_flash_count > 0 && duplicate_flash_count <= PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT",
            "pgm/pgmio/pgmio_flash_mapping",
            [&] { mapping.place_pages(pages, highest, image.data(), false, count, nullptr, false); });
}

// ---------------------------------------------------------------------------
// Addresses and overlaps
// ---------------------------------------------------------------------------
TEST_F(Placement, FirstFitAddresses)
{
    auto small = flash_record(16u << 20);   // 2 MB
    auto large = flash_record(1ull << 31);  // 256 MB
    auto plain = make_job("KRDQ16", 2);
    auto cascading = make_job("KRDQ32", 2);
    add_cascading_fpga(*cascading);
    struct CASE {
        const char* what;
        const PGMIO_PCF_FILE_INFO* record;
        uint32_t count;
        PGMIO_CONFIG_SCHEME scheme;
        bool cmf;
        // Pairs of first and last address, both included, unlike the unplaced pages further down,
        // which are given as start and length.
        std::vector<std::pair<uint32_t, uint32_t>> hex;  // placed HEX pages
        uint32_t size;
        uint32_t expected;
        std::vector<std::pair<uint32_t, uint32_t>> unplaced = {};  // HEX pages with a start, not placed yet (start, bytes)
    };
    // The gap 0x100-0x1FF holds exactly 0x100 bytes and is taken; with the next page at 0x180 only
    // 0x80 are free, so the search moves on to 0x300. In the "never back" case the CMF page
    // reaches 0xFFF and the HEX page inside it ends at 0x20: the candidate must stay at 0x1000 and
    // not fall back to 0x21. Behind 0x100 the next free byte is 0x101, which the large flash in
    // active serial mode rounds up to 0x200.
    const CASE cases[] = {
        {"empty flash", small.get(), 1, PGMIO_CONFIG_AS, false, {}, 0x100, 0},
        {"behind the CMF page", small.get(), 1, PGMIO_CONFIG_AS, true, {}, 0x100, 0x1000},
        {"cascaded: behind the first header", small.get(), 3, PGMIO_CONFIG_AS, false, {}, 0x100, 32},
        {"first gap that holds it", small.get(), 1, PGMIO_CONFIG_AS, false, {{0, 0xFF}, {0x200, 0x2FF}}, 0x100, 0x100},
        {"gap too small", small.get(), 1, PGMIO_CONFIG_AS, false, {{0, 0xFF}, {0x180, 0x2FF}}, 0x100, 0x300},
        {"never back onto used space", small.get(), 1, PGMIO_CONFIG_AS, true, {{0x10, 0x20}}, 0x100, 0x1000},
        {"large AS flash: 256-byte steps", large.get(), 1, PGMIO_CONFIG_AS, false, {{0, 0x100}}, 0x10, 0x200},
        {"large flash, other scheme", large.get(), 1, PGMIO_CONFIG_PS, false, {{0, 0x100}}, 0x10, 0x101},
        // A page whose start is fixed but that is not placed yet counts as the
        // range it will take (its data, up to the end of its 4 KB sector).
        {"below a page not placed yet", small.get(), 1, PGMIO_CONFIG_AS, false, {}, 0x100, 0, {{0x2000, 0x100}}},
        {"behind a page not placed yet", small.get(), 1, PGMIO_CONFIG_AS, false, {}, 0x100, 0x1000, {{0, 0x180}}},
    };
    for (const CASE& c : cases) {
        // The mode is set before the cascaded count is read, since the job refers to these
        // options. The assertion that follows stops the test if the job does not offer the number
        // of flashes the expected address relies on.
        m_options.set_mode(c.scheme);
        PGMIO_CCF& job = c.count > 1 ? *cascading : *plain;
        ASSERT_EQ(job.get_cascaded_asc_count(), c.count) << c.what;
        PGMIO_FLASH_MAPPING mapping(c.record);
        std::unique_ptr<PAGE> cmf;
        if (c.cmf) {
            cmf.reset(page_of(0, 0x1000, "CMF"));
            cmf->set_placed_end(0xFFF);
            mapping.set_cmf_data_ptr(cmf.get());
        }
        for (auto [start, end] : c.hex) {
            PAGE* p = page_of(start, end - start + 1, "H");
            p->set_placed_start(start);
            p->set_placed_end(end);
            mapping.add_page(PGMIO_HEX_BLOCK, p);
        }
        for (auto [start, n_bytes] : c.unplaced) mapping.add_page(PGMIO_HEX_BLOCK, page_of(start, n_bytes, "U"));
        // A main page still waiting for its address does not count.
        mapping.add_page(PGMIO_MAIN, page_of(0, 0x10, "WAITING"));
        // The address is asked for main page 1, while WAITING is main page 0 with start 0 and 0x10
        // bytes. If it counted as used space, the cases that expect address 0 would give a higher
        // one.
        EXPECT_EQ(mapping.compute_auto_address(job, PGMIO_MAIN, 1, c.size), c.expected) << c.what;
    }

    // A page whose address is final keeps it.
    PGMIO_FLASH_MAPPING mapping(small.get());
    mapping.add_page(PGMIO_MAIN, page_of(0, 0x10, "DONE"));
    // The last argument marks the address as final. The flash is otherwise empty and first fit
    // would answer 0, so getting 0x4444 back shows that no search takes place.
    mapping.set_page_start_address(PGMIO_MAIN, 0, 0x4444, true);
    EXPECT_EQ(mapping.compute_auto_address(*plain, PGMIO_MAIN, 0, 0x10), 0x4444u);
}

TEST_F(Placement, OverlapsAreFoundOnPlacedRanges)
{
    struct CASE {
        std::pair<uint32_t, uint32_t> a, b;
        uint32_t result;
        uint32_t b_block = PGMIO_HEX_BLOCK;
    };
    // Both ends of a range belong to it: 0-0xFF and 0x100-0x1FF are neighbours, while a range
    // starting at 0xFF shares one byte with the first. An overlap gives 10 and message 210064, no
    // overlap gives 0 and no such message.
    const CASE cases[] = {
        {{0, 0xFF}, {0x100, 0x1FF}, 0},
        {{0, 0xFF}, {0xFF, 0x1FF}, 10},    // starts on the other's end
        {{0x80, 0xFF}, {0x80, 0x80}, 10},  // equal starts
        {{0, 0xFFF}, {0x800, 0x1FFF}, 10, PGMIO_RBF_BLOCK},  // raw binary data over a design
        {{0, 0xFFF}, {0x1000, 0x1FFF}, 0, PGMIO_RBF_BLOCK},
    };
    auto record = flash_record(16u << 20);
    for (const CASE& c : cases) {
        PGMIO_FLASH_MAPPING mapping(record.get());
        for (auto [name, range] : {std::pair{"A", c.a}, std::pair{"B", c.b}}) {
            // Each page has a single data byte, whatever its range. In the second case the bytes
            // lie at 0 and 0xFF and do not touch, so the overlap is found from the placed start
            // and end and not from the amount of data.
            PAGE* p = page_of(range.first, 1, name);
            p->set_placed_start(range.first);
            p->set_placed_end(range.second);
            mapping.add_page(name[0] == 'A' ? uint32_t{PGMIO_MAIN} : c.b_block, p);
        }
        m_messages.clear();
        EXPECT_EQ(mapping.check_page_overlaps(false), c.result);
        EXPECT_EQ(m_messages.has_id(210064), c.result != 0);
    }
}

// ---------------------------------------------------------------------------
// Sub-partitions and PUF data
// ---------------------------------------------------------------------------
TEST_F(Placement, SubPartitionListOrderAndKinds)
{
    auto record = flash_record(16u << 20);
    PGMIO_FLASH_MAPPING mapping(record.get());
    const uint8_t option[2] = {};
    mapping.set_option_page_data(0, option, 16, "OPTION");
    std::unique_ptr<PAGE> cmf(page_of(0, 1, "CMF"));
    mapping.set_cmf_data_ptr(cmf.get());
    for (const char* name : {"A", "FACTORY_IMAGE", "B"}) mapping.add_page(PGMIO_MAIN, page_of(0, 1, name));
    std::vector<std::unique_ptr<PAGE>> partitions;
    // These pages stay owned by the vector, which is declared after the mapping, whereas the main
    // pages above are handed over as plain pointers. The names matter: the expected table gives
    // SPT0 and CPB1 another type than USER and puf.
    for (const char* name : {"SPT0", "USER", "CPB1", "puf"}) {
        partitions.emplace_back(page_of(0, 1, name));
        mapping.add_page(PGMIO_PARTITION_BLOCK, partitions.back().get());
    }
    // Main page 2 is B. Because main pages are listed from the last to the first, it comes right
    // after OPTION and CMF, at index 2 of the table, where its range is looked up at the end.
    mapping.get_page(PGMIO_MAIN, 2)->set_placed_start(0x100);
    mapping.get_page(PGMIO_MAIN, 2)->set_placed_end(0x1FF);
    std::vector<std::pair<std::string, uint32_t>> listed;
    for (const PGMIO_SUB_PARTITION& s : mapping.build_sub_partition_table()) listed.emplace_back(s.name, s.type);
    // The order is option page, CMF data, main pages backwards, then partitions backwards.
    // FACTORY_IMAGE shares type 3 with the option page and the CMF data although it is an ordinary
    // main page, so its name decides.
    const std::vector<std::pair<std::string, uint32_t>> expected{{"OPTION", 3},        {"CMF", 3},  {"B", 0},
                                                                 {"FACTORY_IMAGE", 3}, {"A", 0},    {"puf", 0},
                                                                 {"CPB1", 1},          {"USER", 0}, {"SPT0", 1}};
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(mapping.get_sub_partition_table()[2].start, 0x100u);
    EXPECT_EQ(mapping.get_sub_partition_table()[2].end, 0x1FFu);
}

// The boot information of a remote-update image is the option page and the
// CMF data at once: the table names it once.
TEST_F(Placement, SubPartitionListNamesTheBootInformationOnce)
{
    auto record = flash_record(16u << 20);
    PGMIO_FLASH_MAPPING mapping(record.get());
    const uint8_t option[2] = {};
    mapping.set_option_page_data(0, option, 16, "BOOT_INFO");
    // Option page and CMF data are now the same page object. Listing each source on its own, as in
    // the test above where they differ, would give BOOT_INFO twice.
    mapping.set_cmf_data_ptr(mapping.get_option_page());
    for (const char* name : {"P1", "FACTORY_IMAGE"}) mapping.add_page(PGMIO_MAIN, page_of(0, 1, name));
    std::vector<std::string> listed;
    for (const PGMIO_SUB_PARTITION& s : mapping.build_sub_partition_table()) listed.push_back(s.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"BOOT_INFO", "FACTORY_IMAGE", "P1"}));
}

TEST_F(Placement, PufPartitionData)
{
    // The page starts without data but with its full size of 64 KB. The calls below fill it and
    // reuse it, so later checks also show what a new call does with the contents of the one
    // before.
    PAGE page(0, PLACEMENT_NONE, nullptr, 65536 * 8, 65536 * 8, "PUF");
    const std::string puf = m_dir.write("design.puf", std::string(16, '\x01'));
    std::vector<uint8_t> bytes;

    ASSERT_EQ(PGMIO_FLASH_MAPPING::build_puf_partition_data({FIO_PATH(puf)}, &page), 0u) << m_messages.dump();
    bytes.assign(page.get_data(), page.get_data() + 65536);
    EXPECT_EQ(bytes[0], 0x80);  // one item, bit-reversed
    // Before the bit reversal these bytes read 00 10 00 00, which is 0x1000 with the low byte
    // first: the offset of the first item. Reversing the bits of 0x10 gives 0x08, while the order
    // of the bytes stays the same.
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 16),
              (std::vector<uint8_t>{0x00, 0x08, 0x00, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[4096], 0x80);
    EXPECT_EQ(bytes[4096 + 16], 0x00);
    // The first 8 KB, header and first item, appear again at 0x8000. Nothing was given for the
    // slot at 8192, so its counterpart in the second copy stays 0, as the next line checks.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 8192, bytes.begin() + 0x8000));
    EXPECT_EQ(bytes[8192 + 0x8000], 0x00);

    const std::string key = m_dir.write("design.wkey", std::string(4, '\x02'));
    // The key file comes first in the list, yet its byte 0x02 is found at 8192, reversed to 0x40.
    // The place of an item therefore does not follow from its position in the list. The count of
    // two is likewise 0x02 reversed.
    ASSERT_EQ(PGMIO_FLASH_MAPPING::build_puf_partition_data({FIO_PATH(key), FIO_PATH(puf)}, &page), 0u);
    EXPECT_EQ(page.get_data()[0], 0x40);   // two items
    EXPECT_EQ(page.get_data()[13], 0x04);  // 8192 = 00 20 00 00, bit-reversed
    EXPECT_EQ(page.get_data()[8192], 0x40);
    EXPECT_EQ(page.get_data()[0x8000 + 8192], 0x40);

    // One byte more than the 4096 between two item offsets. A longer item would run into the next
    // one, so it is refused with code 7.
    const std::string big = m_dir.write("big.puf", std::string(4097, '\x01'));
    EXPECT_EQ(PGMIO_FLASH_MAPPING::build_puf_partition_data({FIO_PATH(big)}, &page), 7u);
    EXPECT_TRUE(m_messages.has_id(210006));
    // A plain 0x01 means that the failure came before the bit reversal, which is a late step. The
    // 0 at 0x8000 on the next line, where the successful call before had left data, shows that the
    // page is cleared first and the second copy not yet made. After an error the page holds an
    // unfinished state and must not be used.
    EXPECT_EQ(page.get_data()[0], 0x01);  // the header stays unreversed
    EXPECT_EQ(page.get_data()[0x8000], 0x00);
    EXPECT_EQ(PGMIO_FLASH_MAPPING::build_puf_partition_data({FIO_PATH(puf), FIO_PATH(m_dir.file("no.wkey"))}, &page),
              8u);
    EXPECT_EQ(PGMIO_FLASH_MAPPING::build_puf_partition_data({}, &page), 9u);
    EXPECT_TRUE(m_messages.has_id(11564));
}

// ---------------------------------------------------------------------------
// HEX, raw binary and partition inputs
// ---------------------------------------------------------------------------
std::string hex_record(uint32_t address, const std::vector<uint8_t>& data, uint8_t type = 0)
{
    // Builds one Intel HEX record: byte count, 16-bit address, type, data and checksum. The
    // checksum is the negated sum, so that the bytes of a record add up to 0 modulo 256. For 16
    // bytes of 0x11 at 0x100 the sum is 0x10 + 0x01 + 0x110 = 0x121, cut to 0x21, and the checksum
    // 0xDF. The count is a single byte, so data of more than 255 bytes has to be split over
    // several records.
    std::string line = ":";
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        char text[3];
        std::snprintf(text, sizeof text, "%02X", b);
        line += text;
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(address >> 8));
    put(static_cast<uint8_t>(address));
    put(type);
    for (uint8_t b : data) put(b);
    put(static_cast<uint8_t>(-sum));
    return line + "\n";
}

TEST_F(Placement, HexFilePlacement)
{
    // Two runs with a hole between them: 0x100-0x10F and 0x200-0x20F. From the first to the last
    // byte this is 0x110 bytes, the page size checked below, so the hole belongs to the page and
    // reads 0xFF in the image.
    const std::string two_runs = hex_record(0x100, std::vector<uint8_t>(16, 0x11)) +
                                 hex_record(0x200, std::vector<uint8_t>(16, 0x22)) + ":00000001FF\n";
    const std::string path = m_dir.write("data.hex", two_runs);
    auto record = flash_record(16u << 20);
    std::vector<uint8_t> image(2097152, 0xFF);

    struct CASE {
        const char* what;
        bool absolute;
        uint32_t offset;
        uint32_t result;
        uint32_t start;
    };
    // Relative data moves so that its first byte, at 0x100 in the file, lands on the offset: 0x11
    // is found at 0x10000 and 0x22 at 0x10100. Absolute data keeps its file address 0x100, which
    // is below the free flash starting at 0x8000, and is refused with code 10.
    const CASE cases[] = {{"relative", false, 0x10000, 0, 0x10000}, {"absolute below the free flash", true, 0, 10, 0}};
    for (const CASE& c : cases) {
        auto job = make_job("KRDQ16");
        HEX_FILE entry(FIO_PATH(path), c.offset, true);
        entry.m_absolute = c.absolute;
        ASSERT_TRUE(job->add_hex_file(&entry, 0, c.offset, 0));
        PGMIO_FLASH_MAPPING mapping(record.get());
        // Matches the 0x8000 passed as the first free address. After the relative case the data
        // ends at 0x1010F and the highest address has moved to the end of that 4 KB sector,
        // 0x10FFF.
        uint32_t highest = 0x7FFF;
        m_messages.clear();
        EXPECT_EQ(mapping.place_hex_file_data(PGMIO_HEX_BLOCK, 0x8000, 2097151, *job, highest, image.data(), false, 0,
                                              0, nullptr),
                  c.result)
            << c.what << m_messages.dump();
        if (c.result != 0) {
            EXPECT_TRUE(m_messages.has_id(210030));
            continue;
        }
        const PAGE* page = mapping.get_page(PGMIO_HEX_BLOCK, 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->get_name(), "data.hex");
        EXPECT_EQ(page->get_start_address(), c.start);
        EXPECT_EQ(page->get_qword_size(), 0x110u * 8);
        EXPECT_EQ(image[c.start], 0x11);
        EXPECT_EQ(image[c.start + 0x10], 0xFF);
        EXPECT_EQ(image[c.start + 0x100], 0x22);
        EXPECT_EQ(highest, 0x10FFFu);
    }
}

TEST_F(Placement, BootHexFiles)
{
    // 0x80 and 0x81 bytes in adjoining records make one run of 0x101 bytes, more than a single
    // record can carry. The odd length is what leads to the odd start address below, as 0xFFFF -
    // 0x101 + 1 is 0xFEFF.
    const std::string path =
        m_dir.write("boot.hex", hex_record(0, std::vector<uint8_t>(0x80, 1)) +
                                    hex_record(0x80, std::vector<uint8_t>(0x81, 2)) + ":00000001FF\n");
    auto record = flash_record(16u << 20);
    std::vector<uint8_t> image(2097152, 0xFF);
    HEX_FILE entry(FIO_PATH(path), 0, true);
    entry.m_absolute = false;

    // A main-block file goes top-down below the limit: 0x101 bytes end at
    // 0xFFFF and start at the odd 0xFEFF, which is warned about.
    auto job = make_job("KRDQ16");
    ASSERT_TRUE(job->add_main_block_file(&entry, 0, 0));
    PGMIO_FLASH_MAPPING mapping(record.get());
    uint32_t highest = PLACEMENT_NONE;
    EXPECT_EQ(mapping.place_hex_file_data(PGMIO_TOP_BOOT, 0, 0xFFFF, *job, highest, image.data(), false, 0, 0, nullptr),
              0u)
        << m_messages.dump();
    EXPECT_TRUE(m_messages.has_id(210094));
    EXPECT_EQ(mapping.get_page_start_address(PGMIO_TOP_BOOT, 0), 0xFEFFu);
    EXPECT_EQ(mapping.get_main_hex_file_name(), "boot.hex");

    // Two bottom-boot files are refused; none places nothing.
    auto two = make_job("KRDQ16");
    ASSERT_TRUE(two->add_bottom_boot_file(&entry, 0, 0));
    ASSERT_TRUE(two->add_bottom_boot_file(&entry, 1, 0));
    EXPECT_EQ(
        mapping.place_hex_file_data(PGMIO_BOTTOM_BOOT, 0, 0xFFFF, *two, highest, image.data(), false, 0, 0, nullptr),
        10u);
    EXPECT_TRUE(m_messages.has_id(210029));
    auto none = make_job("KRDQ16");
    EXPECT_EQ(
        mapping.place_hex_file_data(PGMIO_BOTTOM_BOOT, 0, 0xFFFF, *none, highest, image.data(), false, 0, 0, nullptr),
        0u);
    // The mapping is the one that refused two files just before, so the zero also shows that the
    // refused run left no page behind in this block.
    EXPECT_EQ(mapping.get_n_pages(PGMIO_BOTTOM_BOOT), 0u);
}

TEST_F(Placement, InvalidHexFilesAndUnknownFlashes)
{
    auto record = flash_record(16u << 20);
    std::vector<uint8_t> image(2097152, 0xFF);
    // The bytes before the checksum add up to 2, so FE would be right. The record is well formed
    // otherwise, which makes the checksum the sole reason for the refusal.
    const std::string bad = m_dir.write("bad.hex", ":0100000001FF\n");  // wrong checksum
    HEX_FILE entry(FIO_PATH(bad), 0, true);
    auto job = make_job("KRDQ16");
    ASSERT_TRUE(job->add_hex_file(&entry, 0, 0, 0));
    PGMIO_FLASH_MAPPING mapping(record.get());
    uint32_t highest = PLACEMENT_NONE;
    EXPECT_EQ(
        mapping.place_hex_file_data(PGMIO_HEX_BLOCK, 0, 0xFFFF, *job, highest, image.data(), false, 0, 0, nullptr), 3u);
    EXPECT_TRUE(m_messages.has_id(210103)) << m_messages.dump();  // not a valid HEX file
    // A file that is not there is named with the system's reason.
    m_messages.clear();
    HEX_FILE missing(FIO_PATH(m_dir.file("missing.hex")), 0, true);
    auto missing_job = make_job("KRDQ16");
    ASSERT_TRUE(missing_job->add_hex_file(&missing, 0, 0, 0));
    EXPECT_EQ(mapping.place_hex_file_data(PGMIO_HEX_BLOCK, 0, 0xFFFF, *missing_job, highest, image.data(), false, 0, 0,
                                          nullptr),
              3u);
    EXPECT_NE(m_messages.dump().find("missing.hex: No such file or directory"), std::string::npos) << m_messages.dump();

    // A file without data bytes (only the end record, or an empty data
    // record) does not fit above a start and is invalid at address 0.
    for (const char* text : {":00000001FF\n", ":0000000000\n:00000001FF\n"}) {
        HEX_FILE empty(FIO_PATH(m_dir.write("empty.hex", text)), 0, true);
        for (uint32_t start : {0x8000u, 0u}) {
            SCOPED_TRACE(std::string(text) + std::to_string(start));
            auto empty_job = make_job("KRDQ16");
            ASSERT_TRUE(empty_job->add_hex_file(&empty, 0, 0, 0));
            // Start 0x8000 gives code 1 and no message 210103, start 0 gives code 3 and the
            // message. A mapping of its own for each run makes the page count of 0 belong to that
            // run alone.
            PGMIO_FLASH_MAPPING fresh(record.get());
            m_messages.clear();
            uint32_t none = PLACEMENT_NONE;
            EXPECT_EQ(fresh.place_hex_file_data(PGMIO_HEX_BLOCK, start, 0xFFFF, *empty_job, none, image.data(), false,
                                                0, 0, nullptr),
                      start == 0 ? 3u : 1u);
            EXPECT_EQ(m_messages.has_id(210103), start == 0) << m_messages.dump();
            EXPECT_EQ(fresh.get_n_pages(PGMIO_HEX_BLOCK), 0u);
        }
    }

    auto unknown = make_job("NOFLASH");
    ASSERT_TRUE(unknown->add_hex_file(&entry, 0, 0, 0));
    m_options.set_mode(PGMIO_CONFIG_AS);
    EXPECT_EQ(
        mapping.place_hex_file_data(PGMIO_HEX_BLOCK, 0, 0xFFFF, *unknown, highest, image.data(), false, 0, 0, nullptr),
        3u);
    // An unknown device returns 3, the same code as an unreadable or invalid file, so the message
    // is what tells the cases apart.
    EXPECT_TRUE(m_messages.has_id(20643)) << m_messages.dump();
}

TEST_F(Placement, RawDataPartitions)
{
    auto record = flash_record(16u << 20);
    std::vector<uint8_t> image(2097152, 0xFF);
    auto job = make_job("KRDQ16");
    // Asks for 0x2000 bytes but fixes the range 0x10000-0x10FFF, which holds 0x1000. It is meant
    // not to fit, while still having a fixed range that the search for the second partition must
    // respect.
    CCF_PARTITION small;
    small.m_name = "SMALL";
    small.m_size = 0x2000;
    small.m_address_mode = PGMIO_PAGE_ADDRESS_BLOCK;
    small.m_start_address = 0x10000;
    small.m_end_address = 0x10FFF;
    CCF_PARTITION automatic;
    automatic.m_name = "AUTO";
    automatic.m_size = 0x100;
    ASSERT_TRUE(job->add_partition(0, small));
    ASSERT_TRUE(job->add_partition(1, automatic));

    PGMIO_FLASH_MAPPING mapping(record.get());
    std::vector<std::unique_ptr<PAGE>> pages;
    // Pages are added in the order of the job's partitions, so that index 0 is SMALL and index 1
    // is AUTO on both sides. The index arguments of place_raw_data rely on this.
    for (const char* name : {"SMALL", "AUTO"}) {
        pages.emplace_back(page_of(0, 0x100, name));
        mapping.add_page(PGMIO_PARTITION_BLOCK, pages.back().get());
    }
    uint32_t highest = PLACEMENT_NONE;
    EXPECT_EQ(mapping.place_raw_data(PGMIO_PARTITION_BLOCK, 2097151, *job, highest, image.data(), false, 0, 0, nullptr),
              1u);
    EXPECT_EQ(image[0], 0xFF);  // nothing touched
    // Indices 1 to 1 restrict the call to AUTO, so the refusal of SMALL in the call before does
    // not affect the result.
    EXPECT_EQ(mapping.place_raw_data(PGMIO_PARTITION_BLOCK, 2097151, *job, highest, image.data(), false, 1, 1, nullptr),
              0u);
    EXPECT_TRUE(mapping.is_page_updated(PGMIO_PARTITION_BLOCK, 1));
    // The first fit goes below the fixed partition's range (not placed, as it
    // did not fit), at 0, not at 1 behind a range 0-0.
    EXPECT_EQ(mapping.get_page_start_address(PGMIO_PARTITION_BLOCK, 1), 0u);
    // The page counts up from 0, so address 2 holds 0x02 only if the page starts at 0. A start at
    // 1 would leave 0x01 here.
    EXPECT_EQ(image[2], 0x02);
}

// ---------------------------------------------------------------------------
// Serial configuration-device mapping
// ---------------------------------------------------------------------------
// CRC-16/MODBUS, bit by bit: reflected 0x8005, initial 0xFFFF, no final XOR.
using FLASH_TEST::modbus_crc;
// The checksum helper is first tried on the digits 1 to 9, whose result is published for this CRC,
// so that a failure further down points at the header and not at the helper.
TEST(CascadeHeader, FieldsAndCrc)
{
    const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(modbus_crc(check, 9), 0x4B37);  // the catalogued check value

    std::vector<uint8_t> header(32, 0xFF);
    PGMIO_ASC_MAPPING::write_cascade_header(header.data(), 0x00123420, uint64_t{128} << 20, 2);
    const std::vector<uint8_t> fields{0x6A, 0x6A, 0x6A, 0x6A, 0x20, 0x34, 0x12, 0x00, 0x03,
                                      0x0A, 0x04, 0x02, 0x04, 0x02, 0x04, 0x02, 0xFF, 0xFF};
    // The header fills the second part of its 32 bytes: four marker bytes from 12, then the
    // address from 16 with the low byte first, 0x00123420 becoming 20 34 12 00. Bytes before the
    // marker keep the 0xFF they had.
    EXPECT_EQ(std::vector<uint8_t>(header.begin() + 12, header.begin() + 30), fields);
    // The CRC covers the 14 bytes 16 to 29, without the marker, and is stored low byte first in
    // the last two. Moving or adding a field within these bytes changes the CRC as well.
    const uint16_t crc = modbus_crc(header.data() + 16, 14);
    EXPECT_EQ(header[30], crc & 0xFF);
    EXPECT_EQ(header[31], crc >> 8);
    EXPECT_EQ(header[0], 0xFF);
}

// The count is appended to the device name as "*n". Two cases are special: T40HS02G loses the zero
// in its name, while VQ27RE01G keeps it, and a device that is not recognised is named after its
// size, so 64 Mbit becomes KRDQ64.
TEST(CascadeHeader, CascadedNames)
{
    struct CASE {
        const char* device;
        uint64_t bits;
        uint32_t n;
        const char* name;
    };
    const CASE cases[] = {
        {"KRDQ128", uint64_t{128} << 20, 2, "KRDQ128*2"},   {"VQ27RE01G", uint64_t{1} << 30, 2, "VQ27RE01G*2"},
        {"KRDQL256", uint64_t{256} << 20, 3, "KRDQL256*3"}, {"LZ48P512", uint64_t{512} << 20, 2, "LZ48P512*2"},
        {"T40HS02G", uint64_t{2} << 30, 2, "T40HS2G*2"},    {"OTHER", uint64_t{64} << 20, 2, "KRDQ64*2"},
    };
    for (const CASE& c : cases) EXPECT_EQ(PGMIO_ASC_MAPPING::cascaded_name(c.device, c.bits, c.n), c.name);
}

// Runs whole builds for serial flashes. A test creates a job and a mapping with the same page
// sizes and the same cascading choice, may adjust addresses or padding, and then calls build. The
// two are separate objects, so a device or size that differs between them would not be noticed
// here.
class AscMapping : public Placement {
protected:
    // A KRDQ16 job in active-serial mode with SOF pages of the given sizes.
    // With cascading, the job's flash is one that can be cascaded and chain 0
    // of page 0 holds an FPGA that supports three cascaded flashes.
    std::unique_ptr<PGMIO_CCF> sof_job(const std::vector<uint32_t>& page_bytes, bool cascading = false)
    {
        auto job = make_job(cascading ? CASCADED : "KRDQ16", static_cast<unsigned>(page_bytes.size()));
        m_options.set_mode(PGMIO_CONFIG_AS);
        if (cascading) add_cascading_fpga(*job);
        // With cascading the loop starts at 1, because page 0 already holds the FPGA added above;
        // the remaining pages are entered here as SOF pages.
        for (unsigned i = cascading ? 1 : 0; i < page_bytes.size(); ++i)
            job->get_rankings()->push_back({PGMIO_COF_SOF_PAGE, i});
        return job;
    }
    std::unique_ptr<PGMIO_ASC_MAPPING> mapping_of(const std::vector<uint32_t>& page_bytes,
                                                  const char* name = "KRDQ16")
    {
        const DIZ_IVOICE* flash = DIZ_IVOICE_INDEX::lookup_device(name);
        EXPECT_NE(flash, nullptr);
        // The factory returns its result through this pointer, which starts as null. The job used
        // for it is a local that ends with this function, while the mapping goes to the caller;
        // the test passes its own job to the build later.
        PGMIO_FLASH_MAPPING* made = nullptr;
        PGMIO_CCF job(FIO_PATH("x.pof"), name, &m_options, 1, 1, false, 0, 0, false, false);
        m_options.set_configuration_eprom(name);
        pgmio_create_flash_mapping(job, flash, made);
        auto* asc = dynamic_cast<PGMIO_ASC_MAPPING*>(made);
        EXPECT_NE(asc, nullptr);
        // Page i starts counting at i, so offset 0 tells the pages apart in the image: 0x00 for
        // Page_0, 0x01 for Page_1.
        for (size_t i = 0; i < page_bytes.size(); ++i)
            asc->add_page(PGMIO_MAIN, page_of(0, page_bytes[i], "Page_" + std::to_string(i), static_cast<uint8_t>(i)));
        return std::unique_ptr<PGMIO_ASC_MAPPING>(asc);
    }
    struct OUTPUT {
        std::vector<std::unique_ptr<PGMIO_BITFIELD>> images;
        bool ok = false;
        bool did_not_fit = false;
        uint32_t byte_count = 0;
    };
    // build_pages hands out plain pointers, which are taken into unique_ptrs at once, so a test
    // that stops at an assertion still frees its images.
    OUTPUT build(PGMIO_ASC_MAPPING& mapping, PGMIO_CCF& job)
    {
        OUTPUT out;
        std::vector<PGMIO_BITFIELD*> list;
        out.ok = mapping.build_pages(list, job, out.did_not_fit, &out.byte_count, false, false, nullptr, nullptr);
        for (PGMIO_BITFIELD* image : list) out.images.emplace_back(image);
        return out;
    }
    static constexpr uint32_t FLASH_BYTES = 2 << 20;
    // The serial flash that can be cascaded, and its size.
    static constexpr const char* CASCADED = "KRDQ32";
    static constexpr uint32_t CASCADED_BYTES = 4 << 20;
};

TEST_F(AscMapping, SingleFlashHasNoHeader)
{
    auto job = sof_job({0x1000});
    auto mapping = mapping_of({0x1000});
    OUTPUT out = build(*mapping, *job);
    ASSERT_TRUE(out.ok) << m_messages.dump();
    ASSERT_EQ(out.images.size(), 1u);
    const PGMIO_BITFIELD& image = *out.images[0];
    // The image has the full size of the flash, 2 MB, with 0xFF behind the data. The byte count
    // returned beside it tells how much is in use, here 0x1000.
    EXPECT_EQ(image.get_qword_bit_size(), uint64_t{FLASH_BYTES} * 8);
    EXPECT_EQ(image.get_base_address()[1], 0x01);
    EXPECT_EQ(image.get_base_address()[0x1000], 0xFF);
    EXPECT_EQ(out.byte_count, 0x1000u);
    ASSERT_NE(image.get_sec_bitfield(), nullptr);
    EXPECT_EQ(image.get_sec_bitfield()->get_device_name(), "KRDQ16");
    const PGMIO_FLASH_MAPPING* layout = image.get_sec_bitfield()->get_flash_mapping();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->get_page_name(PGMIO_MAIN, 0), "Page_0");
    EXPECT_EQ(layout->get_page_bit_size(PGMIO_MAIN, 0), 0x1000u * 8);
}

TEST_F(AscMapping, CascadedFlashesShrinkToTheUsedOnes)
{
    auto job = sof_job({0x1000}, true);
    auto mapping = mapping_of({0x1000}, CASCADED);
    ASSERT_EQ(job->get_cascaded_asc_count(), 3u);
    OUTPUT out = build(*mapping, *job);
    ASSERT_TRUE(out.ok) << m_messages.dump();
    ASSERT_EQ(out.images.size(), 1u);
    // Three flashes are offered, but the page lies at 32 and ends within the first, so the image
    // shrinks to one flash of 4 MB and the device name carries no "*n".
    EXPECT_EQ(out.images[0]->get_qword_bit_size(), uint64_t{CASCADED_BYTES} * 8);
    EXPECT_EQ(job->get_final_cascaded_asc_count(), 1u);
    EXPECT_EQ(out.images[0]->get_sec_bitfield()->get_device_name(), CASCADED);
    // Placement keeps the header's 32 bytes free; the header points at the page.
    const uint8_t* bytes = out.images[0]->get_base_address();
    EXPECT_EQ(bytes[12], 0x6A);
    EXPECT_EQ(bytes[16], 0x20);  // boot address: the page of the FPGA that cascades
    // The page starts right behind the header at 32, so address 33 is its second byte, 0x01.
    EXPECT_EQ(bytes[33], 0x01);
    EXPECT_EQ(job->get_prompt_cascaded_asc_count(), 1u);
}

TEST_F(AscMapping, TwoUsedFlashesAndThePerFlashSplit)
{
    // The second page does not fit behind the first in flash 1 and goes
    // behind the header of flash 2.
    const std::vector<uint32_t> sizes{0x200000, 0x300000};
    auto combined_job = sof_job(sizes, true);
    auto combined_mapping = mapping_of(sizes, CASCADED);
    OUTPUT combined = build(*combined_mapping, *combined_job);
    ASSERT_TRUE(combined.ok) << m_messages.dump();
    ASSERT_EQ(combined.images.size(), 1u);
    // Page_0 takes 32 up to 0x20001F of the 4 MB flash, which leaves a little under 2 MB. The 3 MB
    // of Page_1 do not fit there, so it starts at 0x400020, behind the header at the beginning of
    // flash 2.
    EXPECT_EQ(combined_mapping->get_page_start_address(PGMIO_MAIN, 1), CASCADED_BYTES + 32);
    const PGMIO_BITFIELD& image = *combined.images[0];
    EXPECT_EQ(image.get_qword_bit_size(), 2ull * CASCADED_BYTES * 8);
    EXPECT_EQ(image.get_sec_bitfield()->get_device_name(), "KRDQ32*2");
    EXPECT_EQ(combined_job->get_final_cascaded_asc_count(), 2u);
    const uint8_t* bytes = image.get_base_address();
    EXPECT_EQ(0, std::memcmp(bytes, bytes + CASCADED_BYTES, 32));  // the header in both flashes

    // With a programming object file, one image per flash; together they
    // are the combined image.
    m_options.set_create_pof_file(true);
    // The option is set before the job and the mapping are made anew; the combined result above is
    // kept for the comparison, and the bytes pointer still refers to it.
    auto split_job = sof_job(sizes, true);
    auto split_mapping = mapping_of(sizes, CASCADED);
    OUTPUT split = build(*split_mapping, *split_job);
    ASSERT_TRUE(split.ok) << m_messages.dump();
    ASSERT_EQ(split.images.size(), 2u);
    std::vector<uint8_t> joined;
    for (const auto& part : split.images)
        joined.insert(joined.end(), part->get_base_address(), part->get_base_address() + part->get_byte_size());
    EXPECT_EQ(joined, std::vector<uint8_t>(bytes, bytes + image.get_byte_size()));
    EXPECT_EQ(split.images[0]->get_flash_mapping_text(), pgmio_test_multi_text(0, CASCADED_BYTES * 8));
    // In flash 2 the page runs from 0x20 to 0x30001F. Rounded up to its 4 KB sector that is
    // 0x301000 bytes, and the text gives this length in bits. The image itself still has the size
    // of the whole flash, or the joined parts would be shorter than the combined image.
    EXPECT_EQ(split.images[1]->get_flash_mapping_text(), pgmio_test_multi_text(1, 0x301000 * 8));
    EXPECT_EQ(split_job->get_final_cascaded_asc_count(), 1u);
}

// A page that shares a byte with the 32 header bytes of the second flash is
// refused (the header would be written over it); one right behind them is
// placed.
TEST_F(AscMapping, PageOverTheSecondHeaderIsRefused)
{
    struct CASE {
        const char* what;
        uint64_t start;  // of a 0x200-byte page
        bool placed;
    };
    // The header of flash 2 takes 0x400000-0x40001F. The pages of 0x200 bytes run from 0x3FFF00 to
    // 0x4000FF, from 0x400010 to 0x40020F, from 0x3FFE08 to 0x400007, and from 0x400020 on. The
    // first three share bytes with the header; the last begins on the first byte behind it.
    const CASE cases[] = {
        {"covering the header", CASCADED_BYTES - 0x100, false},
        {"wholly inside the header", CASCADED_BYTES + 0x10, false},
        {"ending inside the header", CASCADED_BYTES - 0x1F8, false},
        {"right behind the header", CASCADED_BYTES + 0x20, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.what);
        m_messages.clear();
        auto job = sof_job({0x200}, true);
        // The page needs a fixed start in the job as well as an address in the mapping. With
        // automatic addresses the search would step around the header and the case could not
        // arise.
        job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
        auto mapping = mapping_of({0x200}, CASCADED);
        mapping->set_page_start_address(PGMIO_MAIN, 0, static_cast<uint32_t>(c.start), false);
        OUTPUT out = build(*mapping, *job);
        EXPECT_EQ(out.ok, c.placed) << m_messages.dump();
        const auto prompts = m_messages.of_kind(MSG_KIND::PROMPT);
        if (c.placed) {
            EXPECT_TRUE(prompts.empty()) << m_messages.dump();
            continue;
        }
        EXPECT_TRUE(out.images.empty());
        ASSERT_EQ(prompts.size(), 1u) << m_messages.dump();
        EXPECT_NE(prompts[0].text.find("Reserved Option Bits on flash device 2 (0x00400000 - 0x0040001F)"),
                  std::string::npos)
            << prompts[0].text;
    }
}

// One byte more than the flash holds is enough to fail. The result sets did_not_fit next to ok, so
// a caller can tell lack of space from other failures. In the compiler flow the same condition is
// posted under another message id.
TEST_F(AscMapping, DataBeyondTheFlashDoesNotFit)
{
    auto job = sof_job({FLASH_BYTES + 1});
    auto mapping = mapping_of({FLASH_BYTES + 1});
    OUTPUT out = build(*mapping, *job);
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(out.did_not_fit);
    EXPECT_TRUE(m_messages.has_id(210021)) << m_messages.dump();
    job->set_compiler_flow(true);
    // A fresh mapping, since the first one has already been through a failed build; the job is
    // reused with just the flow changed.
    auto again = mapping_of({FLASH_BYTES + 1});
    m_messages.clear();
    EXPECT_FALSE(build(*again, *job).ok);
    EXPECT_TRUE(m_messages.has_id(210053));
}

TEST_F(AscMapping, FrontPaddingShiftsTheHeaderOrRefusesData)
{
    // Four padding bits push the 32 header bytes up by half a byte, so the header also takes the
    // lower half of byte 32. The automatic address still allows for 32 bytes only and puts the
    // page right there, which is reported as an overlap.
    auto job = sof_job({0x100}, true);
    job->set_extra_front_padding_bit_count(4);
    auto mapping = mapping_of({0x100}, CASCADED);
    OUTPUT out = build(*mapping, *job);
    // The automatic page starts at 32, inside the padded header's reach.
    EXPECT_FALSE(out.ok);
    EXPECT_TRUE(m_messages.has_id(210064)) << m_messages.dump();

    job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
    auto fixed = mapping_of({0x100}, CASCADED);
    fixed->set_page_start_address(PGMIO_MAIN, 0, 0x100, false);
    OUTPUT shifted = build(*fixed, *job);
    ASSERT_TRUE(shifted.ok) << m_messages.dump();
    const uint8_t* bytes = shifted.images[0]->get_base_address();
    EXPECT_EQ(bytes[12], 0xAF);  // 0x6A shifted up by four bits over 0xFF
    // Each byte is made of two halves: the lower one is the upper half of the header byte before
    // the shift, the higher one the lower half of the next. Between two 0x6A bytes this gives
    // 0xA6; at the first one the lower half comes from the 0xFF in front, giving 0xAF.
    EXPECT_EQ(bytes[13], 0xA6);
    EXPECT_EQ(bytes[0], 0xFF);
}

// Where nothing reads the pages after the build, each page gives its data to
// the image: the image is the same byte for byte, the pages keep their sizes.
TEST_F(AscMapping, PagesDroppedAfterPlacingGiveTheSameImage)
{
    struct CASE {
        const char* name;
        std::vector<uint32_t> sizes;
        bool cascading;
        uint32_t fixed_start;  // 0: automatic addresses
        bool other_rank;       // a rank that is no SRAM object page keeps the data
    };
    const CASE cases[] = {
        {"one flash", {0x1000}, false, 0, false},
        {"padded header", {0x100}, true, 0x100, false},
        {"other rank", {0x1000}, false, 0, true},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // The mapping is returned through the reference so that its pages can be examined after
        // the run, while job and images end with the lambda. The image bytes are copied out for
        // that reason.
        auto run = [&](bool drop, std::unique_ptr<PGMIO_ASC_MAPPING>& mapping) {
            auto job = sof_job(c.sizes, c.cascading);
            if (c.other_rank) job->get_rankings()->push_back({PGMIO_COF_MAIN_BLOCK, 0});
            mapping = mapping_of(c.sizes, c.cascading ? CASCADED : "KRDQ16");
            if (c.fixed_start != 0) {
                job->set_extra_front_padding_bit_count(4);
                job->set_addr_scheme(0, PGMIO_PAGE_ADDRESS_START);
                mapping->set_page_start_address(PGMIO_MAIN, 0, c.fixed_start, false);
            }
            // Dropping is in force as long as this object exists. It is created after the pages
            // are set up and ends with the lambda, which is why active() is false again
            // afterwards.
            std::optional<PGMIO_DROP_PLACED_PAGE_DATA> scope;
            if (drop) scope.emplace();
            OUTPUT out = build(*mapping, *job);
            EXPECT_TRUE(out.ok) << m_messages.dump();
            EXPECT_EQ(out.images.size(), 1u);
            return out.images.empty()
                       ? std::vector<uint8_t>()
                       : std::vector<uint8_t>(out.images[0]->get_base_address(),
                                              out.images[0]->get_base_address() + out.images[0]->get_byte_size());
        };
        std::unique_ptr<PGMIO_ASC_MAPPING> kept, dropped;
        const std::vector<uint8_t> expected = run(false, kept);
        EXPECT_TRUE(run(true, dropped) == expected);
        EXPECT_FALSE(PGMIO_DROP_PLACED_PAGE_DATA::active());
        for (uint32_t i = 0; i < c.sizes.size(); ++i) {
            const PAGE* page = dropped->get_page(PGMIO_MAIN, i);
            ASSERT_NE(page, nullptr);
            // Data is gone when each rank is an SRAM object page and stays when another rank is
            // present. Code that runs after such a build may rely on the sizes, but has to check
            // the data pointer for null.
            EXPECT_EQ(page->get_data() == nullptr, !c.other_rank) << i;
            EXPECT_EQ(page->get_qword_size(), uint64_t{c.sizes[i]} * 8);
            EXPECT_EQ(page->get_qword_n_bits_used(), uint64_t{c.sizes[i]} * 8);
            EXPECT_NE(kept->get_page(PGMIO_MAIN, i)->get_data(), nullptr);
        }
    }
}

TEST_F(Placement, FactoryChoosesTheMappingKind)
{
    // The job stays the one made for KRDQ16 in each case. What changes is the mode and device name
    // in the options and the device passed in, so these decide which kind of mapping is made.
    auto job = make_job("KRDQ16");
    struct CASE {
        const char* eprom;
        PGMIO_CONFIG_SCHEME scheme;
        bool mapping;
    };
    const CASE cases[] = {{"KRDQ16", PGMIO_CONFIG_AS, true},
                          {"CFI_16MB", PGMIO_CONFIG_FPP, true},
                          {"KRDE64", PGMIO_CONFIG_PS, true},
                          {"KRD1P24", PGMIO_CONFIG_PS, true},
                          {"KLDA06", PGMIO_CONFIG_INTERNAL, true}};
    for (const CASE& c : cases) {
        m_options.set_mode(c.scheme);
        m_options.set_configuration_eprom(c.eprom);
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(c.eprom);
        ASSERT_NE(device, nullptr);
        PGMIO_FLASH_MAPPING* mapping = nullptr;
        m_messages.clear();
        pgmio_create_flash_mapping(*job, device, mapping);
        // Takes ownership at once, so that a failed expectation below does not leave the mapping
        // behind.
        std::unique_ptr<PGMIO_FLASH_MAPPING> owned(mapping);
        EXPECT_EQ(mapping != nullptr, c.mapping) << c.eprom;
        if (std::string(c.eprom) == "KRDQ16") {
            EXPECT_NE(dynamic_cast<PGMIO_ASC_MAPPING*>(mapping), nullptr);
        }
        if (std::string(c.eprom) == "CFI_16MB") {
            EXPECT_NE(dynamic_cast<PGMIO_CFI_MAPPING*>(mapping), nullptr);
        }
        if (std::string(c.eprom) == "KRDE64") {
            EXPECT_NE(dynamic_cast<PGMIO_DRESKAN_MAPPING*>(mapping), nullptr);
        }
        if (std::string(c.eprom) == "KRD1P24") {
            EXPECT_NE(dynamic_cast<PGMIO_OLD_CFG_DEV_MAPPING*>(mapping), nullptr);
        }
        if (std::string(c.eprom) == "KLDA06") {
            EXPECT_NE(dynamic_cast<PGMIO_INTERNAL_CONFIGURATION_MAPPING*>(mapping), nullptr);
        }
        EXPECT_TRUE(m_messages.messages().empty()) << c.eprom << m_messages.dump();
    }
    // A device that no mapping kind accepts is an internal error and not a null result, so callers
    // have to rule such devices out beforehand. The second check does the same for the internal
    // scheme, which insists on one device family and rejects the serial flash KRDQ16.
    m_options.set_mode(PGMIO_CONFIG_AS);
    m_options.set_configuration_eprom("GLM196");
    PGM_TEST::expect_internal_error("unknown configuration device", "pgm/pgmio/pgmio_pof", [&] {
        PGMIO_FLASH_MAPPING* mapping = nullptr;
        pgmio_create_flash_mapping(*job, DIZ_IVOICE_INDEX::lookup_device("GLM196"), mapping);
    });
    m_options.set_mode(PGMIO_CONFIG_INTERNAL);
    PGM_TEST::expect_internal_error(
        "device->get_user_family_type() == DEV_FAMILY_KELDRAVONN", "pgm/pgmio/pgmio_pof", [&] {
            PGMIO_FLASH_MAPPING* mapping = nullptr;
            pgmio_create_flash_mapping(*job, DIZ_IVOICE_INDEX::lookup_device("KRDQ16"), mapping);
        });
}

TEST(DeviceOptions, DefaultRecordAndTheJobsCopy)
{
    const DSET_KDV_DEV_OPTIONS_INFO record;
    EXPECT_EQ(record.por, 0u);
    EXPECT_TRUE(record.io_pullup && record.spi_io_pullup && record.config_from_cfm0_only && record.use_ssmclk);
    EXPECT_FALSE(record.isp_source || record.watchdog_enable || record.fallback_enable || record.enable_test);
    EXPECT_TRUE(record.disable_test);
    EXPECT_EQ(record.ufm_source, 0u);
    PGMIO_FILE_OPTIONS options;
    EXPECT_EQ(*options.get_internal_configuration_option(), record);
    PGMIO_CCF job(FIO_PATH("out.pof"), "", &options, 1, 1, false, 0, 0, false, false);
    // A job begins without a record of its own and answers null, although the options it was given
    // hold the default record. Code that reads the job's record has to allow for null until one
    // has been set.
    EXPECT_EQ(job.get_internal_configuration_option(), nullptr);
    DSET_KDV_DEV_OPTIONS_INFO mine;
    mine.por = 2;
    job.set_internal_configuration_option(&mine);
    EXPECT_EQ(job.get_internal_configuration_option()->por, 2u);
}

}  // namespace
