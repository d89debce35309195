// The programming-record files built from data/devdb/pcf and the lookup of a
// device's records through its container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pcfgen_text.h"
#include "pgm_jtag_instr_tables.h"
#include "pgm_test_support.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

namespace fs = std::filesystem;
using PGM_TEST::EnvOverride;
using PGM_TEST::MessageCapture;

// What a programming-record file carries of a record, compared field by field.
void expect_file_part_equal(const PGMIO_PCF_FILE_INFO& read, const PGMIO_PCF_FILE_INFO& text, const std::string& where)
{
    EXPECT_EQ(read.get_n_fields(), text.get_n_fields()) << where;
    EXPECT_EQ(read.get_n_sid_values(), text.get_n_sid_values()) << where;
    EXPECT_EQ(read.get_n_exceptions(), text.get_n_exceptions()) << where;
    EXPECT_EQ(read.get_n_jedec_fields(), text.get_n_jedec_fields()) << where;
    EXPECT_EQ(read.get_sid_length(), text.get_sid_length()) << where;
    EXPECT_EQ(read.get_sequence_length(), text.get_sequence_length()) << where;
    EXPECT_EQ(read.get_flags(), text.get_flags()) << where;
    for (std::size_t i = 0; i < text.get_n_fields(); ++i)
        EXPECT_EQ(*read.get_data_fields()->at(i), *text.get_data_fields()->at(i)) << where << " field " << i;
    for (std::size_t i = 0; i < text.get_n_exceptions(); ++i)
        EXPECT_EQ(*read.get_exception_list()->at(i), *text.get_exception_list()->at(i)) << where << " exception " << i;
    for (std::size_t i = 0; i < text.get_n_jedec_fields(); ++i)
        EXPECT_EQ(*read.get_jedec_list()->at(i), *text.get_jedec_list()->at(i)) << where << " jedec " << i;
    for (std::size_t i = 0; i < text.get_n_sid_values(); ++i)
        EXPECT_EQ(read.get_pcf_parameters()[i], text.get_pcf_parameters()[i]) << where << " parameters " << i;
    const std::size_t sid_words = static_cast<std::size_t>(text.get_n_sid_values()) * text.get_sid_length();
    for (std::size_t i = 0; i < sid_words; ++i)
        EXPECT_EQ(read.get_sid_values()[i], text.get_sid_values()[i]) << where << " sid word " << i;
    for (std::size_t i = 0; i < text.get_sequence_length(); ++i)
        EXPECT_EQ(read.get_sequence()[i], text.get_sequence()[i]) << where << " sequence " << i;
}

std::vector<fs::path> text_sources()
{
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(PGM_PCF_SOURCE_DIR))
        if (entry.path().extension() == ".txt") sources.push_back(entry.path());
    std::sort(sources.begin(), sources.end());
    return sources;
}

// Programming-data names of the shipped device list (column 7, before ':').
std::set<std::string> shipped_pcf_names()
{
    std::set<std::string> names;
    std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/pgm_parts.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        std::string token;
        while (fields >> token) tokens.push_back(token);
        if (tokens.size() < 7 || tokens[0][0] == '#') continue;
        std::string pcf = tokens[6].substr(0, tokens[6].find(':'));
        std::transform(pcf.begin(), pcf.end(), pcf.begin(), [](unsigned char c) { return std::tolower(c); });
        if (pcf != "none") names.insert(pcf);
    }
    return names;
}

TEST(PcfData, EveryBuiltFileEqualsItsTextSource)
{
    const auto sources = text_sources();
    ASSERT_FALSE(sources.empty());
    for (const fs::path& source : sources) {
        const std::string name = source.stem().string();
        std::vector<PCFGEN_RECORD> text;
        std::string error;
        ASSERT_TRUE(PCFGEN_TEXT::parse_file(source.string(), text, error)) << error;

        MessageCapture capture;
        PGMIO_PCF_FILE_INFO_LIST* read = nullptr;
        const std::string built = std::string(PGM_BUILT_PCF_DIR) + "/" + name + ".pcf";
        EXPECT_TRUE(PGMIO_PCF_DATA_SERVER::read_from_file(built, false, &read)) << built;
        ASSERT_NE(read, nullptr) << built << capture.dump();
        ASSERT_EQ(read->size(), text.size()) << name;
        for (std::size_t i = 0; i < text.size(); ++i)
            expect_file_part_equal(*read->at(i), *text[i].info, name + " record " + std::to_string(i));
        pgmio_delete_pcf_file_info_list(read);
        PCFGEN_TEXT::release(text);
    }
}

TEST(PcfData, EveryShippedDeviceHasRecords)
{
    std::set<std::string> sources;
    for (const fs::path& source : text_sources()) sources.insert(source.stem().string());
    const auto names = shipped_pcf_names();
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) EXPECT_TRUE(sources.count(name)) << "no records for " << name;
}

TEST(PcfData, ContainerLoadsOnceByLowerCaseName)
{
    EnvOverride devdb("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    const std::string name = *shipped_pcf_names().begin();
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    EXPECT_TRUE(PGM_PCF_CONTAINER::is_pcf_file_info_exists(upper));
    EXPECT_TRUE(PGM_PCF_CONTAINER::is_pcf_file_info_exists(name + ".pcf"));
    EXPECT_FALSE(PGM_PCF_CONTAINER::is_pcf_file_info_exists("no_such_device"));

    PGM_PCF_CONTAINER container;
    PGMIO_PCF_FILE_INFO_LIST* list = container.get_pcf_file_info(upper);
    ASSERT_NE(list, nullptr);
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(container.get_pcf_file_info(name), list);  // kept, not reloaded

    std::vector<PCFGEN_RECORD> text;
    std::string error;
    ASSERT_TRUE(PCFGEN_TEXT::parse_file(std::string(PGM_PCF_SOURCE_DIR) + "/" + name + ".txt", text, error)) << error;
    expect_file_part_equal(*list->front(), *text.front().info, name);
    PCFGEN_TEXT::release(text);
}

TEST(PcfData, MissingOrUnsafeNamesFindNothing)
{
    EnvOverride devdb("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    // Each failed lookup is reported once and gives no records.
    for (const char* name : {"no_such_device", "../programmer/unl36", "..", "a/b", "a\\b", ""}) {
        EXPECT_FALSE(PGM_PCF_CONTAINER::is_pcf_file_info_exists(name)) << name;
        MessageCapture capture;
        PGM_PCF_CONTAINER container;
        EXPECT_EQ(container.get_pcf_file_info(name), nullptr) << name;
        EXPECT_EQ(capture.count(MSG_KIND::ERROR), 1u) << name << capture.dump();
    }
}

TEST(PcfData, BadFileInTheDatabaseIsRefused)
{
    PGM_TEST::TempDir dir;
    fs::create_directories(dir.path() + "/programmer");
    dir.write("programmer/broken.pcf", std::string("pcf\0\0\0\x10\0", 8) + std::string(20, '\x7F'));
    dir.write("programmer/oldver.pcf", std::string("pcf\0\0\0\x0F\0", 8));
    EnvOverride devdb("BRENMOR_DEVDB_DIR", dir.path());
    for (const char* name : {"broken", "oldver"}) {
        MessageCapture capture;
        PGM_PCF_CONTAINER container;
        EXPECT_EQ(container.get_pcf_file_info(name), nullptr) << name;
        ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u) << capture.dump();
        EXPECT_NE(capture.messages().front().text.find(std::string(name) + ".pcf"), std::string::npos);
    }
}

}  // namespace

// The instruction codes and register lengths that the algorithms and files
// of a device use, as its shipped record gives them (the engine, the SVF and
// STAPL writers and the simulated devices all read the record), against the
// values those algorithms and files are specified with. The KRD2 PROMs: the
// record's slots hold the KRD family's table codes (IDCODE 0x079, enter and
// leave 0x044 and 0x04A, load data 0x006, reset address, word-line address,
// erase, program, the three margin reads, status, silicon ID), the codes
// the word-line files load; its 64-bit words are one word-line pass, its
// address 24, its silicon ID 32 and its status 3 bits.
TEST(PcfData, RecordsCarryTheCodesAndLengthsOfTheirAlgorithms)
{
    struct CODE {
        const char* device;
        unsigned slot;
        std::uint32_t code;
        const char* use;
    };
    std::vector<CODE> codes;
    for (const char* device : {"krd2p20", "krd2"})
        for (unsigned slot = 3; slot <= 17; ++slot)
            if (slot != 5) {
                const PGM_BIT_ARRAY* table = pgm_instr_slot_code(26, slot);
                ASSERT_NE(table, nullptr);
                codes.push_back({device, slot, table->get_data_in_dword(0, 10), "the family's table code"});
            }
    for (const CODE c : {CODE{"krd2p20", 4, 0x044, "enter ISP"}, CODE{"krd2p20", 6, 0x04A, "exit ISP"},
                         CODE{"krd2p20", 7, 0x006, "load data"}, CODE{"krd2p20", 8, 0x10A, "reset address"},
                         CODE{"krd2p20", 9, 0x10E, "word-line address"}, CODE{"krd2p20", 14, 0x122, "read"},
                         CODE{"krd2p20", 15, 0x03E, "status"}, CODE{"krd2p20", 16, 0x042, "silicon ID"}})
        codes.push_back(c);
    struct LENGTH {
        const char* device;
        unsigned kind;  // 6 data, 7 silicon ID, 9 status
        std::int32_t bits;
    };
    const LENGTH lengths[] = {{"krd2p20", 0, 24}, {"krd2p20", 6, 64}, {"krd2p20", 7, 32}, {"krd2p20", 9, 3}};

    auto first_record = [](const std::string& name, std::vector<PCFGEN_RECORD>& records) {
        std::string error;
        EXPECT_TRUE(PCFGEN_TEXT::parse_file(std::string(PGM_PCF_SOURCE_DIR) + "/" + name + ".txt", records, error))
            << error;
        return records.empty() ? nullptr : records.front().info;
    };
    for (const CODE& c : codes) {
        SCOPED_TRACE(std::string(c.device) + ": " + c.use);
        std::vector<PCFGEN_RECORD> records;
        const PGMIO_PCF_FILE_INFO* record = first_record(c.device, records);
        ASSERT_TRUE(record != nullptr && record->get_jtag_constants() != nullptr);
        const PGM_BIT_ARRAY* code = record->get_jtag_constants()->get_instruction(c.slot);
        ASSERT_NE(code, nullptr);
        EXPECT_EQ(code->get_data_in_dword(0, 10), c.code);
        PCFGEN_TEXT::release(records);
    }
    for (const LENGTH& l : lengths) {
        SCOPED_TRACE(std::string(l.device) + " register kind " + std::to_string(l.kind));
        std::vector<PCFGEN_RECORD> records;
        const PGMIO_PCF_FILE_INFO* record = first_record(l.device, records);
        ASSERT_TRUE(record != nullptr && record->get_device_constants() != nullptr);
        const PGMIO_DEVICE_CONSTANTS& d = *record->get_device_constants();
        EXPECT_EQ(l.kind == 0   ? d.m_n_wlsr_bits
                  : l.kind == 6 ? d.m_n_mcsc_bits
                  : l.kind == 7 ? d.m_n_msrwl_bits
                                : d.m_n_status_bits,
                  l.bits);
        PCFGEN_TEXT::release(records);
    }
}
