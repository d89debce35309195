// The programming-record files built from data/devdb/pcf and the lookup of a
// device's records through its container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "pcfgen_text.h"
#include "pgm_jtag_instr_tables.h"
#include "pgm_test_support.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_devices.h"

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

// The internal-flash record of every flash-based device: an ICB page and a
// CFM0 block (a programming object file is made from them), every data
// block (UFM1, UFM0, CFM2, CFM1, CFM0, ICB) inside the record's image and no
// two of them sharing a byte.
TEST(PcfData, FlashRecordsHoldTheirBlocksInsideTheirImage)
{
    unsigned flash_records = 0;
    for (const fs::path& source : text_sources()) {
        std::vector<PCFGEN_RECORD> text;
        std::string error;
        ASSERT_TRUE(PCFGEN_TEXT::parse_file(source.string(), text, error)) << error;
        for (const PCFGEN_RECORD& record : text) {
            const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = record.info->get_internal_flash_constants();
            if (flash == nullptr) continue;
            ++flash_records;
            const std::string where = source.stem().string();
            const std::uint64_t bits = record.info->get_device_bit_count();
            std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // bit ranges [first, end)
            for (std::uint32_t type = 1; type <= 6; ++type) {
                std::uint32_t size = 0, address = 0;
                flash->get_block_info(type, size, address);
                if (type == 5 || type == 6) EXPECT_NE(size, 0u) << where << " block " << type;
                if (size == 0) continue;
                const std::uint64_t first = std::uint64_t{address} * 8;
                EXPECT_LE(first + size, bits) << where << " block " << type;
                for (const auto& [a, b] : spans) EXPECT_TRUE(first + size <= a || b <= first) << where << " block " << type;
                spans.emplace_back(first, first + size);
            }
        }
        PCFGEN_TEXT::release(text);
    }
    EXPECT_GT(flash_records, 0u);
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
// record's slots hold the KRD family's table codes (IDCODE 0x059, enter and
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
        for (unsigned slot = 3; slot <= 18; ++slot)
            if (slot != 4 && slot != 6) {
                const PGM_BIT_ARRAY* table = pgm_instr_slot_code(26, slot);
                ASSERT_NE(table, nullptr);
                codes.push_back({device, slot, table->get_data_in_dword(0, 10), "the family's table code"});
            }
    for (const CODE c : {CODE{"krd2p20", 3, 0x059, "IDCODE"}, CODE{"krd2p20", 5, 0x044, "enter ISP"},
                         CODE{"krd2p20", 7, 0x04A, "exit ISP"}, CODE{"krd2p20", 8, 0x006, "load data"},
                         CODE{"krd2p20", 9, 0x10A, "reset address"}, CODE{"krd2p20", 10, 0x10E, "word-line address"},
                         CODE{"krd2p20", 15, 0x122, "read"}, CODE{"krd2p20", 16, 0x03E, "status"},
                         CODE{"krd2p20", 17, 0x042, "silicon ID"}})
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

// The codes that the files of each family load, as the device records (which
// the engine reads) and the device information (which the simulated devices
// read) give them. The flash-based family (72) selects no instruction table:
// its records hold the codes its SVF and STAPL files load (enter 0x2CC, exit
// 0x201, 23-bit address 0x203, 32-bit read 0x205, DSM/ICB word program
// 0x3F4, DSM clear 0x3F2, 1-bit DSM verify 0x307, UFM/CFM word program 0x2F4,
// clamped entry 0x233), and so does its device information, with the done
// marker and the second ICB word as the words written before an SRAM load.
// The DRESKAN PROMs (69) load enable ISP 0x044, disable ISP 0x04A, the
// 23-bit address 0x10E, erase 0x192, program 0x196, read 0x1A6, status
// 0x03E, configuration start 0x061, silicon ID 0x03B and the 2-bit set-up
// 0x045: every record and the family's device information give them, and
// every other table slot that a record gives, IDCODE (the TAP's) aside,
// holds the family table's code (a slot the table leaves BYPASS, such as
// CONFIG_IO, is not given).
// The key slots (29 to 39) of a record that gives them hold its family
// table's code, and the key instructions of the device information are the
// table's status (33), volatile key (32), non-volatile key (31) and
// non-volatile lock (34).
TEST(PcfData, RecordsOfEveryFamilyCarryTheCodesTheirFilesLoad)
{
    struct DEVICE {
        std::string pcf;
        int user_family;
    };
    std::vector<DEVICE> devices;
    {
        std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/devdb/pgm_parts.txt");
        std::set<std::string> seen;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::vector<std::string> t;
            for (std::string token; fields >> token;) t.push_back(token);
            if (t.size() < 7 || t[0][0] == '#') continue;
            std::string pcf = t[6].substr(0, t[6].find(':'));
            std::transform(pcf.begin(), pcf.end(), pcf.begin(), [](unsigned char c) { return std::tolower(c); });
            if (pcf != "none" && seen.insert(pcf).second) devices.push_back({pcf, std::stoi(t[3])});
        }
    }
    ASSERT_FALSE(devices.empty());
    struct FLASH_CODE {
        unsigned slot;
        std::uint32_t code;
        const char* information;  // the device information's key ("": none)
    };
    const FLASH_CODE flash_family[] = {
        {3, 0x006, ""},
        {5, 0x2CC, "cfg_flash_enter_instruction"},
        {7, 0x201, "cfg_flash_exit_instruction"},
        {10, 0x203, "cfg_flash_address_instruction"},
        {15, 0x205, "cfg_flash_read_instruction"},
        {45, 0x3F4, "cfg_flash_write_instruction"},
        {47, 0x3F2, "cfg_flash_erase_instruction"},
        {48, 0x307, "cfg_flash_busy_instruction"},
        {44, 0x2F4, "cfg_flash_program_instruction"},
        {6, 0x233, "cfg_flash_enter_clamp_instruction"},
    };
    PGMDEV_DEV_INFO_MANAGER manager;
    const std::unique_ptr<PGMDEV_DEVICE_INFO> family72(manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(72)));
    ASSERT_NE(family72, nullptr);
    for (const FLASH_CODE& c : flash_family)
        if (*c.information) EXPECT_EQ(family72->get_int_value(c.information), c.code) << c.information;
    EXPECT_EQ(family72->get_int_value("sram_cfg_flash_word_a"), 0x6C48A50F);
    EXPECT_EQ(family72->get_int_value("sram_cfg_flash_word_b"), 0xFFF7E7FF);
    const FLASH_CODE prom_family[] = {
        {5, 0x044, "dreskan_isc_instruction"},
        {7, 0x04A, "dreskan_exit_instruction"},
        {10, 0x10E, "dreskan_address_instruction"},
        {11, 0x192, "dreskan_erase_instruction"},
        {12, 0x196, "dreskan_program_instruction"},
        {15, 0x1A6, "dreskan_read_instruction"},
        {16, 0x03E, ""},
        {18, 0x061, "dreskan_configure_instruction"},
        {21, 0x03B, "dreskan_silicon_id_instruction"},
        {43, 0x045, "dreskan_rearm_instruction"},
    };
    const std::unique_ptr<PGMDEV_DEVICE_INFO> family69(manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(69)));
    ASSERT_NE(family69, nullptr);
    for (const FLASH_CODE& c : prom_family)
        if (*c.information) EXPECT_EQ(family69->get_int_value(c.information), c.code) << c.information;

    unsigned flash_records = 0, prom_records = 0, key_slots = 0;
    std::set<int> key_families;
    for (const DEVICE& d : devices) {
        SCOPED_TRACE(d.pcf + " (family " + std::to_string(d.user_family) + ")");
        std::vector<PCFGEN_RECORD> records;
        std::string error;
        EXPECT_TRUE(PCFGEN_TEXT::parse_file(std::string(PGM_PCF_SOURCE_DIR) + "/" + d.pcf + ".txt", records, error))
            << error;
        const PGMIO_PCF_FILE_INFO* record = records.empty() ? nullptr : records.front().info;
        const PGMIO_JTAG_CONSTANTS* jtag = record ? record->get_jtag_constants() : nullptr;
        // The slot's code when the record gives one (unset slots hold BYPASS).
        auto given = [&](unsigned slot) -> const PGM_BIT_ARRAY* {
            const PGM_BIT_ARRAY* code = jtag ? jtag->get_instruction(slot) : nullptr;
            return code != nullptr && code->n_bits() > 0 && code->get_data_in_dword(0, 10) != 0x3FF ? code : nullptr;
        };
        if (d.user_family == 72) {
            ++flash_records;
            for (const FLASH_CODE& c : flash_family) {
                const PGM_BIT_ARRAY* code = given(c.slot);
                const bool optional = c.slot == 6 || c.slot == 44;  // the flash algorithm's own steps
                EXPECT_TRUE(code != nullptr || optional) << "slot " << c.slot;
                if (code != nullptr) EXPECT_EQ(code->get_data_in_dword(0, 10), c.code) << "slot " << c.slot;
            }
        }
        if (d.user_family == 69) {
            ++prom_records;
            for (const FLASH_CODE& c : prom_family) {
                const PGM_BIT_ARRAY* code = given(c.slot);
                ASSERT_NE(code, nullptr) << "slot " << c.slot;
                EXPECT_EQ(code->get_data_in_dword(0, 10), c.code) << "slot " << c.slot;
            }
            for (unsigned slot = 4; slot < PGM_INSTR_TABLE_CODED_SLOTS; ++slot)
                if (const PGM_BIT_ARRAY* code = given(slot))
                    EXPECT_EQ(code->get_data_in_dword(0, 10), pgm_instr_slot_code(69, slot)->get_data_in_dword(0, 10))
                        << "slot " << slot;
        }
        for (unsigned slot = 29; slot < 40; ++slot) {
            const PGM_BIT_ARRAY* table = pgm_instr_slot_code(d.user_family, slot);
            const PGM_BIT_ARRAY* code = given(slot);
            if (table == nullptr || code == nullptr || table->get_data_in_dword(0, 10) == 0x3FF) continue;
            EXPECT_EQ(code->get_data_in_dword(0, 10), table->get_data_in_dword(0, 10)) << "slot " << slot;
            ++key_slots;
        }
        if (pgm_instr_slot_code(d.user_family, 33) != nullptr &&
            pgm_instr_slot_code(d.user_family, 33)->get_data_in_dword(0, 10) != 0x3FF)
            key_families.insert(d.user_family);
        PCFGEN_TEXT::release(records);
    }
    EXPECT_EQ(flash_records, 8u);
    EXPECT_EQ(prom_records, 6u);
    EXPECT_GT(key_slots, 0u);
    const std::pair<unsigned, const char*> key_information[] = {{33, "key_status_instruction"},
                                                                {32, "key_volatile_instruction"},
                                                                {31, "key_fuse_instruction"},
                                                                {34, "key_fuse_lock_instruction"}};
    for (int family : key_families) {
        const std::unique_ptr<PGMDEV_DEVICE_INFO> info(manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(family)));
        if (info == nullptr || info->get_int_value("key_status_instruction") == 0) continue;
        for (const auto& [slot, key] : key_information)
            if (const long long value = info->get_int_value(key); value != 0)
                EXPECT_EQ(value, pgm_instr_slot_code(family, slot)->get_data_in_dword(0, 10))
                    << "family " << family << " " << key;
    }
}
