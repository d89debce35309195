// The information report of raw binary files of secure-device-manager
// devices: the bitstream assembler splits the file into sections; the
// report reads their descriptor words and signature chains.
#include <algorithm>
#include <fstream>
#include <memory>

#include "core_fileio_input.h"
#include "devdb_strings.h"
#include "pgmio_device_export.h"
#include "pgmio_device_file_reader_export.h"
#include "pgmtcl_parser_internal.h"
#include "prog_common.h"

namespace {

// Reports on a bitstream made of sections of whole 4096-byte blocks. The assembler splits the file
// into typed pieces, a second pass over the raw file collects signature blocks and section
// offsets, and the step methods then read fixed offsets in the pieces and append report sections
// in call order. The family must be known and the signature blocks collected before the steps that
// read them. A file the assembler cannot analyse gets a shorter report from its firmware section,
// or else an error section.
constexpr uint32_t BLOCK = 4096;
// Compared with the parser's family to choose the layout of the signature chain slots, the name
// given to the signature analysis and whether attestation is reported.
constexpr int32_t FAMILY_FOSKET = 48;

using NAMES = std::vector<std::string>;
using PIECES = std::vector<BITASM_DATA>;
// The order is the search order: the first of these names that has a piece supplies the descriptor
// words for the general, pin, power and tamper sections.
const NAMES k_io_group = {"IO", "DCIO", "HPIO", "FBRC"};
// The order matters here too: security_options() reads only the first of these sections that
// passes its checks.
const NAMES k_security_list = {"IO", "DCIO", "HPIO", "FBRC", "CORE", "PR", "HPS", "ASIC", "DPB"};

// Links the name stored in a section with the type number of the assembler's pieces, and is
// searched in both directions. No entry uses 0, which therefore stands for an unknown name.
const std::pair<const char*, int32_t> k_kinds[] = {{"CMF", 2},  {"IO", 3},   {"CORE", 4}, {"PR", 5},    {"ASIC", 6},
                                                   {"HPIO", 7}, {"DCIO", 8}, {"HPS", 9},  {"FBRC", 12}, {"DPB", 13}};

// Names of the per-pin usage codes of the configuration pins.
const std::map<uint32_t, std::string> sdm_pin_usage_names = {{0, "NA"},
                                                             {1, "LNST"},
                                                             {2, "QSPI"},
                                                             {3, "SDMMC"},
                                                             {4, "NAND"},
                                                             {16, "PWRMGT_SCL"},
                                                             {17, "PWRMGT_SDA"},
                                                             {18, "PWRMGT_ALERT"},
                                                             {19, "PWRMGT_PWM"},
                                                             {20, "TEMP_INTR"},
                                                             {128, "CONF_DONE"},
                                                             {129, "nCONF_DONE"},
                                                             {130, "INIT_DONE"},
                                                             {131, "nINIT_DONE"},
                                                             {132, "CVP_DONE"},
                                                             {133, "nCVP_DONE"},
                                                             {134, "SEU_ERROR"},
                                                             {135, "nSEU_ERROR"},
                                                             {136, "ZERO_FAIL"},
                                                             {137, "nZERO_FAIL"},
                                                             {138, "CATTRIP"},
                                                             {139, "nCATTRIP"},
                                                             {140, "PCIE_CALIB_START"},
                                                             {141, "nPCIE_CALIB_START"},
                                                             {142, "DATA_UNLOCK"},
                                                             {143, "nDATA_UNLOCK"},
                                                             {144, "TAMPERDETECTION"},
                                                             {145, "nTAMPERDETECTION"},
                                                             {146, "TAMPERZEROIZATIONSTATUS"},
                                                             {147, "nTAMPERZEROIZATIONSTATUS"},
                                                             {184, "FUNC28"},
                                                             {186, "FUNC29"},
                                                             {188, "FUNC30"},
                                                             {190, "FUNC31"},
                                                             {192, "HPSCOLDRESET"},
                                                             {193, "nHPSCOLDRESET"},
                                                             {194, "HPSWARMRESET"},
                                                             {195, "nHPSWARMRESET"},
                                                             {196, "LOADFACTORY"},
                                                             {197, "nLOADFACTORY"}};
// Listed in the order in which the pins appear in the pin table, not by signal number, so sorting
// this list would mislabel the pins.
const std::vector<std::string> as_pin_names = {"AS_DATA1", "AS_CLK",   "AS_DATA2", "AS_DATA0", "AS_nCSO0",
                                               "AS_DATA3", "AS_nCSO2", "AS_nCSO3", "AS_nCSO1"};
// Follows the order of the pin table, like the list above.
const std::vector<std::string> lnst_x8_pin_names = {"LNSTx8_DATA2", "LNSTx8_DATA0", "LNSTx8_DATA3", "LNSTx8_DATA1",
                                                    "LNSTx8_DATA4", "LNST_READY",   "LNSTx8_DATA7", "LNSTx8_VALID",
                                                    "LNSTx8_DATA5", "LNSTx8_CLK",   "LNSTx8_DATA6"};

// Bounded little-endian reads: 0 for bytes past the buffer.
uint32_t word(const std::vector<uint8_t>& b, size_t at)
{
    // Testing at against the size first keeps the subtraction from wrapping. A word that is only
    // partly inside reads as 0: with 12 bytes, offset 8 is read but offset 10 gives 0.
    return at <= b.size() && b.size() - at >= 4 ? PGM_COMMON::get_dword(b.data() + at) : 0;
}
uint64_t qword(const std::vector<uint8_t>& b, size_t at)
{
    // The low word comes first. The high word is widened before the shift, since shifting a 32-bit
    // value by 32 is undefined.
    return word(b, at) | uint64_t(word(b, at + 4)) << 32;
}
uint8_t byte(const std::vector<uint8_t>& b, size_t at)
{
    return at < b.size() ? b[at] : 0;
}
std::string text4(const std::vector<uint8_t>& b, size_t at)
{
    std::string s;
    // Takes at most four characters and stops at a zero byte, so the bytes 'I', 'O', 0, 0 give
    // "IO".
    for (size_t i = at; i < at + 4 && i < b.size() && b[i] != 0; ++i) s += char(b[i]);
    return s;
}

// The whole file in one buffer (no copy of it): false for a file that
// cannot be read, is empty or is larger than any device's image.
bool read_whole_file(const std::string& path, std::vector<uint8_t>& bytes)
{
    bytes.clear();
    std::ifstream in;
    if (!fio_open_input(in, path, PGMIO_MAX_DEVICE_IMAGE_BYTES)) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // tellg() returns -1 on failure, so this test catches a failed seek as well as an empty file.
    if (length <= 0) return false;
    in.seekg(0);
    bytes.resize(static_cast<size_t>(length));
    // A short read returns false but leaves the buffer at full size, so callers must test the
    // result before they use the bytes.
    return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes.data()), length));
}

using CONV = PGMTCL_CONV;
std::string yes(bool v)
{
    return CONV::bool_to_string(v);
}
std::string name_of(const PB::ENUM_DESCRIPTOR* d, int number)
{
    return pgmtcl_enum_name(d, number);
}

// Returns 0 for a name outside the table; collect_signature_blocks() then stores the block with
// type 0, which no listed name matches.
int32_t section_kind_of_name(const std::string& name)
{
    for (const auto& [n, kind] : k_kinds)
        if (name == n) return kind;
    return 0;
}

// Returns an empty string for a type outside the table, which section_reports() takes as a reason
// to skip the piece.
std::string section_name_of_kind(int32_t kind)
{
    for (const auto& [n, k] : k_kinds)
        if (k == kind) return n;
    return "";
}

}  // namespace

// Holds references only, so the parser, the output and both piece lists must outlive it. Pointers
// returned by the find methods point into those lists, which must not change while a step uses
// them.
struct PGMTCL_RBF_STEPS {
    PGMTCL_FILE_PARSER_RBF& parser;
    PGMTCL_SECTIONS& out;
    const PIECES& pieces;
    const PIECES& blocks;  // the signature blocks

    // The first analysed section of the first listed name, when its first
    // block checks out; null otherwise.
    static const BITASM_DATA* find_section(const NAMES& names, const PIECES& pieces)
    {
        // The first listed name that has a piece decides the result. If that piece fails a check
        // the answer is null, and the remaining names are not tried.
        for (const std::string& listed : names) {
            const int32_t kind = section_kind_of_name(listed);
            const auto it = std::find_if(pieces.begin(), pieces.end(),
                                         [&](const BITASM_DATA& p) { return int32_t(p.type) == kind; });
            if (it == pieces.end()) continue;
            const std::vector<uint8_t>& b = it->bytes;
            // The size must be a whole number of blocks: 4096 and 8192 pass, 6000 does not. This
            // also puts the fixed offsets below 4096 inside the section.
            if (b.size() < BLOCK || b.size() % BLOCK != 0) return nullptr;
            std::string name;
            // A firmware piece starts with its own magic word and carries the usual section header
            // at 1024, so its name lies at 1036, which is 1024 + 12, where other sections have it
            // at 12.
            if (kind == 2) {
                if (word(b, 0) != BITASM_CMF_MAGIC || word(b, 1024) != BITASM_SECTION_MAGIC) return nullptr;
                name = text4(b, 1036);
            } else {
                if (word(b, 0) != BITASM_SECTION_MAGIC) return nullptr;
                name = text4(b, 12);
            }
            // The name stored in the data must be among those asked for, not just the piece type.
            // A piece of type IO that calls itself "HPIO" is accepted for the whole IO group but
            // not for {"IO"} alone.
            return std::find(names.begin(), names.end(), name) != names.end() ? &*it : nullptr;
        }
        return nullptr;
    }

    // Matches on the type alone and does not look at the block's bytes. When several blocks share
    // a type, the first one is returned.
    static const BITASM_DATA* find_signature_block(const NAMES& names, const PIECES& blocks)
    {
        for (const std::string& listed : names)
            for (const BITASM_DATA& b : blocks)
                if (int32_t(b.type) == section_kind_of_name(listed)) return &b;
        return nullptr;
    }

    const BITASM_DATA* find(const NAMES& names) const { return find_section(names, pieces); }

    // Items of the option records of a list word (offset, count) of a
    // section; type 1 gives the region identities, type 2 CvP. Records that
    // do not lie wholly inside the section, or of length 0, end the walk.
    static void add_option_records(int& pof, std::vector<PGMTCL_ITEM>& items, const std::vector<uint8_t>& b,
                                   uint32_t list, uint32_t wanted)
    {
        // The low half of the list word is the offset and the high half the count: 0x000200A0
        // means two records starting at byte 160.
        size_t at = list & 0xFFFF;
        const uint32_t count = list >> 16;
        if (at == 0 || count == 0) return;
        // A record starts with four bytes, its length in byte 0 and its type in byte 3, so those
        // four must lie inside the section before they are read.
        for (uint32_t i = 0; i < count && at + 4 <= b.size(); ++i) {
            const uint8_t length = b[at];
            // A region record is read up to byte 40: four header bytes, a four-byte region ID and
            // a 32-byte hash.
            if (b[at + 3] == wanted && wanted == 1 && at + 40 <= b.size()) {
                items.emplace_back(stl_raw_sprintf("POF%d region ID", pof), CONV::dword_to_hex_string(word(b, at + 4)));
                items.emplace_back(stl_raw_sprintf("POF%d hash", pof),
                                   PGM_COMMON::convert_byte_array_to_hex_string(&b[at + 8], 32, true, false));
                // The counter belongs to the caller, so the numbering runs on when several lists
                // are read one after another.
                ++pof;
            } else if (b[at + 3] == wanted && wanted == 2) {
                // One CvP record settles the answer, so the rest of the list is not read.
                items.emplace_back("Configuration via Protocol", "INITIALIZATION AND UPDATE");
                return;
            }
            if (length == 0) return;
            at += length;
        }
    }

    // The device name comes from the assembler's analysis and is printed in any case; the other
    // items need a section of the IO group.
    void general(const BITASM_BITSTREAM_INFO& info)
    {
        PGMTCL_SECTION s{"General", {{"Device name", info.opn}}};
        if (const BITASM_DATA* io = find(k_io_group)) {
            const std::vector<uint8_t>& b = io->bytes;
            // The version has one byte per part from the top, so 0x17010200 prints as 23.1.2, with
            // the build in the next word. The low 28 bits of word 148 are a frequency in Hz:
            // 125000000 prints as 125 MHz, and 0 means the internal oscillator.
            const uint32_t v = word(b, 52), mask = word(b, 132), f = word(b, 148) & 0x0FFFFFFF;
            s.second.emplace_back("Software version",
                                  stl_raw_sprintf("Brenmor Vista Version %d.%d.%d Build %d", v >> 24, (v >> 16) & 0xFF,
                                                  (v >> 8) & 0xFF, static_cast<int32_t>(word(b, 56))));
            s.second.emplace_back("JTAG user code", CONV::dword_to_hex_string(info.jtag_user_code));
            // The mask word at 132 removes bits that do not count from both IDs; a mask of
            // 0x0FFFFFFF, for example, clears the top hex digit.
            s.second.emplace_back("JTAG ID", CONV::dword_to_hex_string(word(b, 128) & mask));
            // Zero means there is no secondary ID. The test is made on the raw word, before the
            // mask is applied.
            if (word(b, 124) != 0)
                s.second.emplace_back("Secondary JTAG ID", CONV::dword_to_hex_string(word(b, 124) & mask));
            s.second.emplace_back(
                "Configuration clock source",
                f != 0 ? stl_raw_sprintf("%d MHz OSC_CLK_1 pin", f / 1000000) : std::string("Internal Oscillator"));
            // Bit 31 shares the word with the frequency, which is why f was masked above. It is
            // shown only when no external clock frequency is given.
            if (f == 0)
                s.second.emplace_back("Run configuration CPU from internal oscillator", yes(word(b, 148) >> 31));
        }
        out.push_back(std::move(s));
    }

    void configuration(const BITASM_BITSTREAM_INFO& info)
    {
        PGMTCL_SECTION s{"Configuration", {{"Configuration scheme", pgmtcl_configuration_scheme_name(info.prog_mode)}}};
        if (const BITASM_DATA* io = find(k_io_group)) {
            const std::vector<uint8_t>& b = io->bytes;
            // The frequency in Hz is cut to whole MHz, so 166666666 prints as 166. The wording
            // depends on word 148, the same field that picks the clock source in general().
            s.second.emplace_back(
                "Active serial clock source",
                stl_raw_sprintf(
                    "%d MHz %s", word(b, 156) / 1000000,
                    (word(b, 148) & 0x0FFFFFFF) != 0 ? "Clock Frequency" : "maximum using Internal Oscillator"));
            // The stored byte is one less than the count shown: 0 prints as 1 and 255 as 256.
            s.second.emplace_back("Remote system update MAX_RETRY count",
                                  CONV::uint_to_string((word(b, 396) & 0xFF) + 1));
            const uint32_t hps = word(b, 400);
            s.second.emplace_back("HPS present", yes(hps & 2));
            // Bit 1 marks the HPS as present, and without it none of the HPS items are printed.
            if (hps & 2) {
                // The order bit is the reverse of the enum number: bit 3 set gives enum value 0,
                // clear gives 1.
                s.second.emplace_back("HPS/FPGA configuration order",
                                      name_of(PB::OPTIONS_HPS_CONFIG_ORDER_descriptor(), (hps & 8) ? 0 : 1));
                // Modes 19 and 20 map to enum values 1 and 2, and any other mode to 0.
                const uint32_t dap = info.hps_dap_split_mode;
                s.second.emplace_back("HPS debug access port (DAP)",
                                      name_of(PB::OPTIONS_HPS_HPS_DAP_descriptor(), dap == 19   ? 1
                                                                                    : dap == 20 ? 2
                                                                                                : 0));
                // The stored bit has the opposite sense: when bit 4 of byte 153 is set, the item
                // prints FALSE.
                s.second.emplace_back("Allow HPS debug without certificate", yes((byte(b, 153) & 0x10) == 0));
            }
        }
        out.push_back(std::move(s));
    }

    void pin_options()
    {
        const BITASM_DATA* io = find(k_io_group);
        // The low half of word 168 is the offset of the pin table in the section. A missing
        // section and an offset of 0 both mean there is no table to report.
        const size_t table = io != nullptr ? word(io->bytes, 168) & 0xFFFF : 0;
        if (table == 0) return;
        PGMTCL_SECTION s{"Configuration Pin Options", {}};
        size_t counter = 0;
        // The table has one usage byte for each of the pins 0 to 16; the second test stops at the
        // section's end when the table is cut short.
        for (size_t j = 0; j < 17 && table + j < io->bytes.size(); ++j) {
            const auto it = sdm_pin_usage_names.find(io->bytes[table + j]);
            // An unknown code drops that pin only. The later pins keep their numbers, because the
            // label uses j and not the number of lines printed.
            if (it == sdm_pin_usage_names.end()) continue;
            std::string name = it->second;
            // The generic bus names are replaced by signal names in order of appearance: the first
            // two QSPI pins become AS_DATA1 and AS_CLK. Both buses share one counter, and once a
            // list is used up the generic name stays.
            if (name == "LNST" && counter < lnst_x8_pin_names.size())
                name = lnst_x8_pin_names[counter++];
            else if (name == "QSPI" && counter < as_pin_names.size())
                name = as_pin_names[counter++];
            s.second.emplace_back(stl_raw_sprintf("SDM_IO%d", static_cast<int>(j)), name);
        }
        if (!s.second.empty()) out.push_back(std::move(s));
    }

    void power_management()
    {
        const BITASM_DATA* io = find(k_io_group);
        const size_t at = io != nullptr ? word(io->bytes, 172) & 0xFFFF : 0;
        // A block that does not lie wholly inside the section is left out.
        if (at == 0 || at + 41 > io->bytes.size()) return;
        // The highest byte read below is p[40], which is why the test above asks for 41 bytes. A
        // field added beyond it needs a larger limit there.
        const uint8_t* p = io->bytes.data() + at;
        PGMTCL_SECTION s{"Power Management & VID", {}};
        s.second.emplace_back("Version", CONV::uint_to_string(p[0]));
        s.second.emplace_back("VID enable", yes(p[7] == 1));
        // Address i is a little-endian pair at 8 + 2i, cut to seven bits: the bytes 0x47, 0x00
        // print as 47. Indexes 0 to 7 take up bytes 8 to 23, just below the coefficients.
        auto address = [&](int i) { return stl_raw_sprintf("%02X", (p[8 + 2 * i] | p[9 + 2 * i] << 8) & 0x7F); };
        // With VID off, only the version and the enable flag are printed.
        if (p[7] == 1) {
            s.second.emplace_back("VID mode of operation",
                                  name_of(PB::OPTIONS_POWER_MANAGEMENT_MODE_descriptor(), p[1]));
            // In mode 1 only the first address is reported; the other modes list the bus speed,
            // eight slave addresses and the voltage format.
            if (p[1] == 1) {
                s.second.emplace_back("Device address in PMBus Slave mode (Hex)", address(0));
            } else {
                static const int k_types[] = {0, 1, 6, 7, 3, 10, 9, 8};
                // Codes 0 to 7 are translated to enum numbers, so 2 becomes 6. A larger code is
                // kept as it is, and the validity test below then prints either its name or
                // UNKNOWN with the number.
                const int type = p[6] < 8 ? k_types[p[6]] : p[6];
                s.second.emplace_back("Bus speed mode",
                                      name_of(PB::OPTIONS_POWER_MANAGEMENT_BUS_SPEED_descriptor(), p[5]));
                s.second.emplace_back("Slave device type",
                                      PB::OPTIONS_POWER_MANAGEMENT_SLAVE_DEVICE_TYPE_IsValid(type)
                                          ? name_of(PB::OPTIONS_POWER_MANAGEMENT_SLAVE_DEVICE_TYPE_descriptor(), type)
                                          : stl_raw_sprintf("UNKNOWN (%d)", type));
                for (int i = 0; i < 8; ++i)
                    s.second.emplace_back(stl_raw_sprintf("PMBus device %d slave address (Hex)", i), address(i));
                s.second.emplace_back("Voltage output format",
                                      name_of(PB::OPTIONS_POWER_MANAGEMENT_VOUT_FORMAT_descriptor(), p[29]));
                // The byte pair is cast to 16 bits to recover its sign: 0xFF, 0xFF prints as -1.
                s.second.emplace_back("Direct format coefficient m",
                                      stl_raw_sprintf("%hi", int16_t(p[24] | p[25] << 8)));
                s.second.emplace_back("Direct format coefficient b",
                                      stl_raw_sprintf("%hi", int16_t(p[26] | p[27] << 8)));
                // The cast to int8_t makes the byte signed, so 0xFE prints as -2.
                s.second.emplace_back("Direct format coefficient R", stl_raw_sprintf("%i", int8_t(p[28])));
                s.second.emplace_back("Linear format N", stl_raw_sprintf("%i", int8_t(p[30])));
                s.second.emplace_back("Translated voltage value unit",
                                      name_of(PB::OPTIONS_POWER_MANAGEMENT_VOLTAGE_UNIT_descriptor(), p[31]));
                s.second.emplace_back("Enable PAGE command", yes(p[40] == 1));
                s.second.emplace_back("Page value", stl_raw_sprintf("0x%02X", p[39]));
            }
        }
        out.push_back(std::move(s));
    }

    // Reads the CORE section only and adds nothing to the report when that section is missing or
    // fails its checks.
    void error_detection()
    {
        const BITASM_DATA* core = find({"CORE"});
        if (core == nullptr) return;
        out.push_back({"Error Detection CRC",
                       {{"Enable internal scrubbing", yes(byte(core->bytes, 154) & 1)},
                        {"Allow SEU fault injection", yes(word(core->bytes, 280) & 1)}}});
    }

    void cvp()
    {
        PGMTCL_SECTION s{"CvP settings", {}};
        int pof = 0;
        // Asking for type 2 records adds at most one item, and the POF counter stays unused.
        if (const BITASM_DATA* io = find(k_io_group))
            add_option_records(pof, s.second, io->bytes, word(io->bytes, 176), 2);
        // Without a CvP record the setting is shown as OFF, so this section appears in the report
        // in any case.
        if (s.second.empty()) s.second.emplace_back("Configuration via Protocol", "OFF");
        out.push_back(std::move(s));
    }

    void partial_reconfiguration()
    {
        PGMTCL_SECTION s{"Partial Reconfiguration", {}};
        // One counter serves all the lists below: if CORE yields POF0 and POF1, the first region
        // of PR becomes POF2.
        int pof = 0;
        if (const BITASM_DATA* core = find({"CORE"}))
            add_option_records(pof, s.second, core->bytes, word(core->bytes, 176), 1);
        if (const BITASM_DATA* pr = find({"PR"})) {
            // PR has two lists, and the order in which they are read fixes the POF numbers, so
            // swapping these calls would renumber the regions.
            add_option_records(pof, s.second, pr->bytes, word(pr->bytes, 180), 1);
            add_option_records(pof, s.second, pr->bytes, word(pr->bytes, 176), 1);
        }
        if (!s.second.empty()) out.push_back(std::move(s));
    }

    // Looks for a used chain slot in bytes 64 to 95 of a signature block. For FAMILY_FOSKET there
    // are four slots of two words, and both must be nonzero, such as those at 72 and 76; for other
    // families there are eight slots of one word. One used slot is enough.
    bool marks_chain(const std::vector<uint8_t>& block) const
    {
        for (size_t i = 0; i < (parser.family == FAMILY_FOSKET ? 4u : 8u); ++i) {
            if (parser.family == FAMILY_FOSKET ? word(block, 64 + 8 * i) != 0 && word(block, 68 + 8 * i) != 0
                                               : word(block, 64 + 4 * i) != 0)
                return true;
        }
        return false;
    }

    bool multi_authority() const
    {
        for (const BITASM_DATA& piece : pieces) {
            // Only types 4 and 5, CORE and PR, are examined. Pieces are taken by type here,
            // without the magic and name checks of find().
            if (piece.type != 4 && piece.type != 5) continue;
            const std::vector<uint8_t>& b = piece.bytes;
            const uint32_t list = word(b, 176);
            size_t at = list & 0xFFFF;
            if (at == 0 || (list >> 16) == 0) continue;
            // A record must have 48 bytes inside the section, because its last field read is the
            // word at 44. The walk of this piece ends at the first record that does not.
            for (uint32_t i = 0; i < (list >> 16) && at + 48 <= b.size(); ++i) {
                // The match needs a type 1 record whose byte 40 is 1 and whose word at 44 is 2 or
                // 4.
                if (b[at + 3] == 1 && b[at + 40] == 1 && (word(b, at + 44) == 2 || word(b, at + 44) == 4)) return true;
                // A length of 0 would repeat the same record, so the walk leaves this piece and
                // goes on with the next.
                if (b[at] == 0) break;
                at += b[at];
            }
        }
        return false;
    }

    // Goes through the sections for two independent answers, whether a signature chain is marked
    // and how the bitstream is encrypted, and prints one combined section.
    void security()
    {
        bool is_signed = false, encrypted = false, partial = false;
        std::string location, ratio, scrambling;
        for (const std::string& name : k_security_list) {
            if (is_signed && encrypted) break;
            // The signature search goes on from section to section until one block marks a chain,
            // and a later block cannot undo that.
            if (!is_signed)
                if (const BITASM_DATA* block = find_signature_block({name}, blocks))
                    is_signed = marks_chain(block->bytes);
            // Once encryption is found, the remaining passes look only for a signature, so the
            // location, ratio and scrambling of the encrypted section are kept.
            if (encrypted) continue;
            const BITASM_DATA* section = find({name});
            if (section == nullptr) continue;
            const std::vector<uint8_t>& b = section->bytes;
            const uint32_t e = word(b, 4080), t = e & 0xFF;
            const uint8_t m = byte(b, 4086);
            // The low byte of word 4080 is the key storage code; 0 and 0xFF both mean that no key
            // is used.
            const bool keyed = t != 0 && t != 0xFF;
            // With a key in use, byte 4086 and the top bit separate two cases: 0x80000002 with
            // byte 0 is partial, 0x00000002 with a nonzero byte is full encryption. At most one of
            // the two flags is set at a time.
            if (keyed && m == 0 && (e >> 31))
                partial = true, encrypted = false;
            else if (keyed && m != 0 && !(e >> 31))
                encrypted = true, partial = false;
            else {
                encrypted = partial = false;
                continue;
            }
            // Codes 1 to 4 are one above the enum numbers, so 1 looks up value 0. Other codes,
            // such as 5, print as UNKNOWN_STORAGE_LOCATION (5).
            location = t >= 1 && t <= 4 ? name_of(PB::OPTIONS_SDM_KEY_SELECT_descriptor(), int(t) - 1)
                                        : stl_raw_sprintf("UNKNOWN_STORAGE_LOCATION (%d)", t);
            ratio = word(b, 276) != 0 ? stl_raw_sprintf("%d:1", word(b, 276)) : std::string("DISABLED");
            scrambling = yes(word(b, 284) != 0);
        }
        PGMTCL_SECTION s{"Security", {{"Bitstream signed", yes(is_signed)}}};
        if (is_signed)
            s.second.emplace_back("Enable multi-authority", yes(parser.family != FAMILY_FOSKET && multi_authority()));
        s.second.emplace_back("Bitstream encrypted", partial ? std::string("PARTIAL") : yes(encrypted));
        // The three details are filled in only by a section that uses a key, so they are printed
        // only in the encrypted and partial cases.
        if (encrypted || partial) {
            s.second.emplace_back("Encryption key storage location", location);
            s.second.emplace_back("Encryption update ratio", ratio);
            s.second.emplace_back("Enable scrambling", scrambling);
        }
        out.push_back(std::move(s));
    }

    void anti_tamper()
    {
        const BITASM_DATA* io = find(k_io_group);
        if (io == nullptr) return;
        const std::vector<uint8_t>& b = io->bytes;
        const uint32_t a = word(b, 320), fq = word(b, 324), tp = word(b, 328), vt = word(b, 332);
        const auto level = [](int n) { return name_of(PB::OPTIONS_ANTI_TAMPER_RESPONSE_LEVEL_descriptor(), n); };
        PGMTCL_SECTION s{"Anti-Tamper", {}};
        // Bit 0 is the main switch. When it is clear, the section holds the response line alone
        // and the remaining words are ignored.
        if (!(a & 1)) {
            s.second.emplace_back("Anti-tamper response", level(0));
        } else {
            // The byte 0xF8 is the degree sign in code page 437, not UTF-8. The literal is split
            // because "c" is a hex digit and would otherwise be read as part of the escape.
            const std::string degree =
                "\xF8"
                "c";
            // The top bit of the frequency, temperature and voltage words enables each detection,
            // while the self-kill switches are bits of the first word. Temperature bounds are
            // signed bytes at bits 19 and 3: 0x7D prints as 125 and 0xD8 as -40.
            s.second = {
                {"Anti-tamper response",
                 (a & 0x30) ? stl_raw_sprintf("%s (%d)", level(6).c_str(), a & 0x30) : level(1)},
                {"Enable FPGA tamper detection", yes(a & 2)},
                {"Enable FPGA tamper device self-kill", yes(a & 0x800)},
                {"Enable frequency tamper detection", yes(fq >> 31)},
                {"Enable frequency tamper device self-kill", yes(a & 0x100)},
                {"Frequency tamper detection range", stl_raw_sprintf("+/-%d%%", fq & 0xFF)},
                {"Enable temperature tamper detection", yes(tp >> 31)},
                {"Enable temperature tamper device self-kill", yes(a & 0x200)},
                {"Temperature tamper upper bound", stl_raw_sprintf("%d%s", int8_t((tp >> 19) & 0xFF), degree.c_str())},
                {"Temperature tamper lower bound", stl_raw_sprintf("%d%s", int8_t((tp >> 3) & 0xFF), degree.c_str())},
                {"Enable VCCL voltage tamper detection", yes(vt >> 31)},
                {"Enable VCCL SDM voltage tamper detection", yes((vt >> 30) & 1)},
                {"Enable voltage tamper device self-kill", yes(a & 0x400)},
                {"Voltage tamper detection trigger", stl_raw_sprintf("%d%%", vt & 0xFF)}};
        }
        out.push_back(std::move(s));
    }

    void attestation()
    {
        // For other families the pointer stays null, so no attestation section is added.
        const BITASM_DATA* io = parser.family == FAMILY_FOSKET ? find(k_io_group) : nullptr;
        if (io != nullptr)
            out.push_back({"Attestation", {{"Enable Korvath 10 attestation commands", yes(word(io->bytes, 280) & 4)}}});
    }

    void security_options()
    {
        const BITASM_DATA* section = nullptr;
        // Stops at the first section that passes the checks of find(), and all the options below
        // are read from that one section.
        for (const std::string& name : k_security_list)
            if ((section = find({name})) != nullptr) break;
        if (section == nullptr) return;
        const std::vector<uint8_t>& b = section->bytes;
        // Each option is a two-bit field. With a shift of 2, a byte of 0x0C gives 3, which is then
        // looked up as an enum name.
        const auto fuse = [&](size_t at, int shift) {
            return name_of(PB::OPTIONS_FUSE_ENUM_VALUE_descriptor(), (byte(b, at) >> shift) & 3);
        };
        out.push_back({"Security Options",
                       {{"Disable JTAG", fuse(256, 2)},
                        {"Force SDM clock to internal oscillator", fuse(256, 4)},
                        {"Force encryption key update", fuse(257, 2)},
                        {"Disable virtual eFuses", fuse(259, 0)},
                        {"Lock security eFuses", fuse(259, 2)},
                        {"Disable HPS debug", fuse(259, 6)},
                        {"Disable encryption key in eFuses", fuse(260, 0)},
                        {"Disable encryption key in BBRAM", fuse(260, 2)},
                        {"Disable PUF-wrapped encryption key in Quad SPI", fuse(260, 4)}}});
    }

    // Appends the chain items of one section to the caller's list, so that they follow the items
    // already there. It adds nothing when the section or its signature block is missing.
    void signature_chains(std::vector<PGMTCL_ITEM>& items, const std::string& name) const
    {
        const BITASM_DATA* section = find({name});
        const BITASM_DATA* block = find_signature_block({name}, blocks);
        // The analysis receives bare pointers without sizes, so a full block must be present;
        // find() has already ensured at least one block for the section.
        if (section == nullptr || block == nullptr || block->bytes.size() < BLOCK) return;
        std::vector<BITASM_SIGNATURE_CHAIN_INFO> chains;
        BITASM_REPORT::analyze_signature_block(section->bytes.data(), block->bytes.data(),
                                               parser.family == FAMILY_FOSKET ? "fosket" : "vintalcove", chains);
        for (size_t k = 0; k < chains.size(); ++k) {
            const BITASM_SIGNATURE_CHAIN_INFO& c = chains[k];
            const std::string prefix = stl_raw_sprintf("Signature chain #%d", static_cast<int>(k));
            // The counts 0 and -1 are not printed, but the other items of the chain are.
            if (c.n_entries != 0 && c.n_entries != -1)
                items.emplace_back(prefix + " entries", stl_raw_sprintf("%d", c.n_entries));
            items.emplace_back(prefix + " offset", stl_raw_sprintf("%d", c.offset));
            items.emplace_back(prefix + " fuse", c.fuse);
            items.emplace_back(prefix + " permission", c.permission);
            if (!c.cancel_id.empty()) items.emplace_back(prefix + " cancel ID", c.cancel_id);
            // Runs over the entries actually held, not over n_entries, so the two need not agree.
            for (size_t j = 0; j < c.entries.size(); ++j) {
                const std::string entry = stl_raw_sprintf("%s entry #%d", prefix.c_str(), static_cast<int>(j));
                items.emplace_back(entry + " curve", c.entries[j].curve);
                items.emplace_back(entry + " x", c.entries[j].x);
                items.emplace_back(entry + " y", c.entries[j].y);
            }
        }
    }

    void cmf()
    {
        const BITASM_DATA* section = find({"CMF"});
        if (section == nullptr) return;
        const std::vector<uint8_t>& b = section->bytes;
        PGMTCL_SECTION s{"CMF Section", {{"Offset", CONV::dword_to_hex_string(0)}}};
        // The fields sit 32 and 40 bytes after the inner header at 1024. The type is in bits 2 to
        // 5, so a word of 0x0C gives 3, PRODUCTION_DEBUG.
        const uint32_t v = word(b, 1056), type = (word(b, 1064) >> 2) & 0xF;
        s.second.emplace_back("Version",
                              stl_raw_sprintf("0x%08X (%d.%d.%d)", v, v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF));
        // Type 1 gets no line at all; types outside the named ones print their number with
        // UNKNOWN.
        if (type != 1)
            s.second.emplace_back("Type", stl_raw_sprintf("%d (%s)", type,
                                                          type == 0   ? "UNSIGNED"
                                                          : type == 2 ? "TEST"
                                                          : type == 3 ? "PRODUCTION_DEBUG"
                                                                      : "UNKNOWN"));
        // The pointer area lies in the second block: a one-block section has none.
        if (b.size() >= 0x1F58) {
            // The limit 0x1F58 is the end of the last pointer read below, 0x1F50 plus its eight
            // bytes.
            s.second.emplace_back("Number of sections following", CONV::uint_to_string(word(b, 0x1F00)));
            static const std::pair<uint32_t, const char*> k_addresses[] = {
                {0x1F08, "Address of first main section"},  {0x1F10, "Address of second main section"},
                {0x1F18, "Address of third main section"},  {0x1F20, "Address of fourth main section"},
                {0x1F30, "Address of CMF pointer block 0"}, {0x1F38, "Address of CMF pointer block 1"},
                {0x1F40, "Address of factory CMF"},         {0x1F48, "Address of upgrade CMF"},
                {0x1F50, "Address of sub-partition table"}};
            // A pointer of zero is left out, so the report lists only the addresses that are set.
            for (const auto& [at, label] : k_addresses)
                if (const uint64_t address = qword(b, at))
                    s.second.emplace_back(label, CONV::qword_to_hex_string(address));
        }
        signature_chains(s.second, "CMF");
        out.push_back(std::move(s));
    }

    void section_reports()
    {
        for (const BITASM_DATA& piece : pieces) {
            // Type 2 has its own report in cmf() and is not repeated here.
            if (piece.type == 0 || piece.type == 2) continue;
            const std::string name = section_name_of_kind(int32_t(piece.type));
            // Pieces without a known name, or whose section does not pass the checks of find(),
            // get no report.
            if (name.empty() || find({name}) == nullptr) continue;
            PGMTCL_SECTION s{name + " Section", {}};
            // The offsets are filled by collect_signature_blocks(), which therefore has to run
            // before this step. A name that was not met there is reported without an offset.
            const auto it = parser.section_offsets.find(name);
            if (it != parser.section_offsets.end())
                s.second.emplace_back("Offset", CONV::dword_to_hex_string(it->second));
            signature_chains(s.second, name);
            out.push_back(std::move(s));
        }
    }

    // The signature block (the block after each section's first block) of
    // every section in the file, and the sections' offsets.
    static void collect_signature_blocks(PGMTCL_FILE_PARSER_RBF& parser, const std::string& path, PIECES& blocks)
    {
        // Mended: the file was held twice (its buffer and a copy); it is
        // read once.
        std::vector<uint8_t> b;
        if (!read_whole_file(path, b)) return;
        const uint64_t size = b.size();
        // At least two whole blocks are needed, a section's first block and the signature block
        // after it. A file of another size adds no blocks and leaves the earlier offsets in place.
        if (size < 2 * BLOCK || size % BLOCK != 0) return;
        parser.section_offsets.clear();
        std::string name;
        uint64_t step = 0;
        // The condition ensures that at least one byte follows the section's first block, so the
        // copy below never starts past the end.
        for (uint64_t at = 0; at + BLOCK < size;) {
            // The firmware's header lies 1024 bytes in, which puts its length at 1032 and its name
            // at 1036 instead of 8 and 12.
            if (word(b, at) == BITASM_CMF_MAGIC)
                step = word(b, at + 1032), name = text4(b, at + 1036);
            else if (word(b, at) == BITASM_SECTION_MAGIC)
                step = word(b, at + 8), name = text4(b, at + 12);
            // Offsets are kept by name, so a repeated name keeps the offset of its last section.
            parser.section_offsets[name] = static_cast<uint32_t>(at);
            BITASM_DATA block;
            // Zero-filled first, because the copy is cut at the end of the file: a length that is
            // not a multiple of 4096 can leave less than a full block there.
            block.bytes.assign(BLOCK, 0);
            std::copy(b.begin() + std::ptrdiff_t(at + BLOCK),
                      b.begin() + std::ptrdiff_t(std::min(size, at + 2 * BLOCK)), block.bytes.begin());
            block.type = uint32_t(section_kind_of_name(name));
            blocks.push_back(std::move(block));
            // A length of 0 would walk on the spot: the walk ends there.
            if (step == 0) break;
            at += step;
        }
    }

    // The report of a file that the assembler could not analyse: its family
    // and the firmware section, read from the raw file.
    bool fallback(const std::string& path)
    {
        // Only a file that starts as a firmware section has one to report:
        // another is not read whole.
        {
            std::ifstream head;
            uint8_t first[4] = {};
            if (!fio_open_input(head, path, PGMIO_MAX_DEVICE_IMAGE_BYTES) ||
                !head.read(reinterpret_cast<char*>(first), sizeof first) ||
                PGM_COMMON::get_dword(first) != BITASM_CMF_MAGIC)
                return !out.empty();
        }
        // The whole file is treated as one piece, with a single signature block to go with it, so
        // that cmf() can work on it as on analysed data.
        PIECES raw(1), raw_blocks(1);
        if (read_whole_file(path, raw[0].bytes) && raw[0].bytes.size() >= 2 * BLOCK &&
            raw[0].bytes.size() % BLOCK == 0) {
            raw[0].type = 2;
            // Tested again because the file was opened a second time to read it whole.
            if (word(raw[0].bytes, 0) == BITASM_CMF_MAGIC) {
                const uint32_t f = word(raw[0].bytes, 4);
                // Maps the word after the magic to a family number: 0x10 gives 48, 0x20 gives 28
                // and 0x40 gives 23. Any other value gives 0, and then neither the family nor a
                // "General" section is set.
                const int32_t code = f == 0x00 || f == 0x10 ? 48 : f == 0x20 || f == 0x30 ? 28 : f == 0x40 ? 23 : 0;
                if (code != 0) {
                    // Has to be set before cmf() runs, since signature_chains() chooses the
                    // analysis by family.
                    parser.family = code;
                    out.push_back({"General", {{"Device family", dstr_get_user_string(DEV_FAMILY_ENUM(code))}}});
                }
            }
            parser.section_offsets.clear();
            parser.section_offsets["CMF"] = 0;
            // The signature block: the block after the section's first.
            raw_blocks[0].bytes.assign(raw[0].bytes.begin() + BLOCK, raw[0].bytes.begin() + 2 * BLOCK);
            raw_blocks[0].type = 2;
            // A second step object reads the local raw pieces but writes to the same output. The
            // sections hold their own strings, so the raw pieces can go when this method returns.
            PGMTCL_RBF_STEPS{parser, out, raw, raw_blocks}.cmf();
        }
        // False means that nothing has been reported, and parse() then adds the assembler's error.
        return !out.empty();
    }
};

// Fails only for a missing file. A file that cannot be analysed still returns true with an "Error"
// section, which get_file_info() prints and also records as the error message.
bool PGMTCL_FILE_PARSER_RBF::parse(PGMTCL_SECTIONS& sections)
{
    const std::string& full = path().fullpath();
    if (!FIO_FILE_SYSTEM::exists(full)) {
        pgmtcl_report_message(pgmtcl_msg_file_io_error(full), get_tcl_interp());
        return false;
    }
    PIECES pieces, blocks;
    BITASM_BITSTREAM_INFO info;
    const std::string error = BITASM_MGR::analyze_bitstream(full, pieces, info);
    PGMTCL_RBF_STEPS steps{*this, sections, pieces, blocks};
    // An empty error alone is not enough: the part name, the family and at least one piece must be
    // there, or the fallback is used.
    if (error.empty() && !info.opn.empty() && !info.family.empty() && !pieces.empty()) {
        // When the part is not in the device index, the family keeps the value it had.
        if (const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(info.opn)) family = device->get_family_type();
        // The steps object refers to blocks, so it sees what is added here. This must come before
        // security(), cmf() and section_reports(), which search the signature blocks or use the
        // offsets.
        PGMTCL_RBF_STEPS::collect_signature_blocks(*this, full, blocks);
        // The order of the calls from here on is the order of the sections in the report.
        steps.general(info);
        steps.configuration(info);
        steps.pin_options();
        steps.power_management();
        steps.error_detection();
        steps.cvp();
        steps.partial_reconfiguration();
        steps.security();
        steps.anti_tamper();
        steps.attestation();
        steps.security_options();
        steps.cmf();
        steps.section_reports();
    } else if (!steps.fallback(full)) {
        // The error text can be empty here, for example when only the part name was missing;
        // get_file_info() then records "Error" as the message.
        sections.push_back({"Error", {{"Error info", error}}});
    }
    return true;
}
