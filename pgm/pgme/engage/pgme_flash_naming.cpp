// Flash-device naming: the generic quad-SPI density names and the legacy
// serial configuration-flash names by silicon ID.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core_settings.h"
#include "pgme_family_algorithms.h"
#include "pgme_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_famdb.h"
#include "prog_jtagapi.h"

namespace {

// Works out which flash sits behind a device and names it, from an identifier or size that a
// short-lived loader object reads over the chain, and also reads the silicon ID of a CPLD from its
// user flash. Serial flash goes through pgme_resolve_jic_name, where a database entry wins over
// the name passed in and other names are reduced to a generic density. The CFI list and the NAND
// name first give the element placeholder children, so that the loader has something to
// initialise, and clear the child flag when no usable size comes back. The silicon ID is read
// through small scan helpers that stop at the first refusal.
constexpr const char* k_flash_naming_source = "pgm/pgme/pgme_flash_naming";

// Most serial configuration flash devices cascaded behind one device.
constexpr unsigned k_max_cascaded_flash = 3;

// Text made only of white space gives an empty string, since first then meets last. The casts
// matter because isspace is undefined for negative char values.
std::string trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first]))) ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1]))) --last;
    return text.substr(first, last - first);
}

// The leading decimal digits of text as a number (0 when none); *end gets
// the index after them. Saturates instead of overflowing.
unsigned leading_number(const std::string& text, size_t* end)
{
    unsigned long long value = 0;
    size_t i = 0;
    // Once the value reaches the 32-bit limit it stops growing, but the index still moves past the
    // remaining digits, so *end is right for long numbers too. For example, 4294967296 is returned
    // as 0xFFFFFFFF.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (value < 0xFFFFFFFFull) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (end) *end = i;
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(value);
}

}  // namespace

// Reduces a part name to its total density: KRDQ256 gives 256 and QSPI256MB, KRDQ256*2 gives 512
// and QSPI512MB, and KRDQ1024 gives QSPI1GB. A name that cannot be read this way comes back
// unchanged.
std::string PGME_PROGRAMMER::get_generic_qspi_name(std::string name)
{
    static const char* const k_prefixes[] = {"KRDQ", "VQ27R", "LZ48", "LZ31", "T40HS"};
    size_t pos = std::string::npos;
    // The prefix may stand anywhere in the name, and the first one in table order wins, not the
    // leftmost.
    for (const char* prefix : k_prefixes) {
        pos = name.find(prefix);
        if (pos != std::string::npos) break;
    }
    if (pos == std::string::npos) return name;

    // The skip leads from the start of the prefix to the density digits. Five covers a four-letter
    // prefix plus one more character, as in KRDQL512, while VQ27R is followed by one character of
    // its own and needs six. A plain KRDQ name containing an A is not converted.
    size_t skip = 5;
    if (name.find("VQ27R") != std::string::npos) {
        skip = 6;
    } else if (name.find("KRDQ") != std::string::npos) {
        if (name.find("KRDQL") != std::string::npos)
            skip = 5;
        else if (name.find('A') != std::string::npos)
            return name;
        else
            skip = 4;
    }
    // The limit keeps substr within range when the name ends right after its prefix. The density
    // is then empty, the size 0, and the name is returned unchanged.
    const size_t start = std::min(pos + skip, name.size());
    const size_t star = name.find('*');
    std::string density;
    std::string count_text = "1";
    // Only a star after the prefix is a multiplier; with a star in front of it the count stays 1.
    if (star != std::string::npos && pos < star) {
        density = trim(name.substr(start, star > start ? star - start : 0));
        count_text = trim(name.substr(star + 1));
    } else {
        density = name.substr(start);
    }
    size_t digits_end = 0;
    const unsigned digits = leading_number(density, &digits_end);
    // The G must follow the digits directly: 2G counts as 2048, while 256 stays 256.
    const unsigned factor = digits_end < density.size() && density[digits_end] == 'G' ? 1024 : 1;
    const unsigned count = leading_number(count_text, nullptr);
    // Mends an end of the process for a count outside 1..3: the name may come
    // from a device, so it comes back unchanged.
    if (count == 0 || count > k_max_cascaded_flash) return name;
    // The product is formed in 64 bits because a saturated digit count times 1024 and 3 would not
    // fit in 32.
    const unsigned long long size = static_cast<unsigned long long>(factor) * digits * count;
    char text[48];
    if (size >= 1024)
        std::snprintf(text, sizeof text, "QSPI%lluGB", size >> 10);
    else if (size >= 128)
        std::snprintf(text, sizeof text, "QSPI%lluMB", size);
    else
        return name;
    return text;
}

// Several IDs share one name, and an unknown ID gives an empty string. The KRDQ names can be
// turned into generic ones afterwards, so 0x19 ends as QSPI256MB, while the KRDS names contain no
// known prefix and pass through as they are.
std::string PGME_PROGRAMMER::get_legacy_flash_name(uint32_t silicon_id)
{
    switch (silicon_id) {
        case 0x10:
            return "KRDS1";
        case 0x12:
        case 0x44:
        case 0x66:
        case 0x8D:
            return "KRDS4";
        case 0x14:
        case 0x41:
        case 0x45:
        case 0x46:
        case 0x8E:
            return "KRDS16";
        case 0x15:
        case 0x47:
        case 0x4A:
            return "KRDS32";
        case 0x16:
        case 0x48:
            return "KRDS64";
        case 0x18:
            return "KRDS128";
        case 0x19:
            return "KRDQ256";
        case 0x20:
            return "KRDQ512";
        case 0x21:
            return "KRDQ1024";
        default:
            return "";
    }
}

// ---- Names through the flash loaders ----------------------------------------

std::string pgme_resolve_jic_name(std::string name, unsigned silicon_id, unsigned flash_id, PGM_CHAIN_ELEMENT* element)
{
    // With the setting on, the table's answer replaces the loader's name even when it is empty.
    if (cfg_is_on("pgme_sfl_legacy_auto_detect_flow", false)) name = PGME_PROGRAMMER::get_legacy_flash_name(silicon_id);
    // Cleared before the lookup, so an element that used the database earlier does not keep the
    // flag after a miss.
    element->set_use_gfpdb(false);
    GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(10, true);
    PGME_CHECK(manager != nullptr, "mgr", k_flash_naming_source);
    if (const GFPDB_FLASH* flash = manager->lookup_flash_by_id(flash_id, 0xFFFFFFFFu)) {
        pgme_debug_print(2, "Found flash name %s from gfdb", flash->name.c_str());
        element->set_use_gfpdb(true);
        // A database hit replaces the name even if its generic name is empty, so the legacy name
        // is not used as a fallback.
        name = flash->generic_name;
        if (!name.empty()) pgme_debug_print(2, "Generic flash name = %s", name.c_str());
    } else if (!name.empty()) {
        pgme_debug_print(2, "Found flash name %s from legacy database", name.c_str());
        name = PGME_PROGRAMMER::get_generic_qspi_name(name);
        if (!name.empty()) pgme_debug_print(2, "Generic flash name = %s", name.c_str());
    }
    return name;
}

std::string PGME_PROGRAMMER::get_jic_device_name_from_id(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_flash_naming_source);
    // The loader reads the flash over the chain with placeholders for the
    // undescribed TAPs that the programmer's chain services build.
    PGME_SFL_ALGORITHM sfl(this, &chain, get_chain_id(), get_pji_pid());
    unsigned silicon_id = 0;
    unsigned flash_id = 0;
    // index counts within this list, but the loader is asked by the element's own position in the
    // chain, and the two may differ.
    const std::string name =
        sfl.get_flash_device_name(static_cast<unsigned>(chain[index]->get_position()), &silicon_id, &flash_id);
    return pgme_resolve_jic_name(name, silicon_id, flash_id, chain[index]);
}

std::string PGME_PROGRAMMER::get_cfi_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    // The chain object is declared before the algorithm that points to it, so it is destroyed
    // after it. The methods below rely on the same order.
    PGME_JTAG_CHAIN jc(chain);
    PGME_PFL_ALGORITHM pfl(this, &jc, get_chain_id(), get_pji_pid(), false);
    return pfl.get_cfi_name(index);
}

unsigned PGME_PROGRAMMER::get_n_cfi_flash(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    PGME_JTAG_CHAIN jc(chain);
    PGME_PFL_ALGORITHM pfl(this, &jc, get_chain_id(), get_pji_pid(), false);
    return pfl.get_n_cfi_flash(index);
}

// Takes a position in the chain, not an index into the list, and hands it straight to the loader.
std::string PGME_PROGRAMMER::get_qpfl_device_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned tap_position)
{
    PGME_QPFL_ALGORITHM qpfl(this, &chain, get_chain_id());
    return qpfl.get_device_name(tap_position);
}

// The result is all or nothing: names ends up with count entries, or empty if the query failed or
// any one flash has no size.
void PGME_PROGRAMMER::get_cfi_name_list(std::vector<std::string>* names, std::vector<PGM_CHAIN_ELEMENT*> chain,
                                        unsigned index, unsigned count)
{
    PGME_CHECK(names != nullptr, "names != NULL", k_flash_naming_source);
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_flash_naming_source);
    PGM_CHAIN_ELEMENT* element = chain[index];
    PGME_JTAG_CHAIN jc(chain);
    PGME_PFL_ALGORITHM pfl(this, &jc, get_chain_id(), get_pji_pid(), false);
    names->assign(count, std::string());
    std::vector<uint32_t> sizes(count, 0);
    // This name is only a placeholder for each of the count children; the names returned are built
    // from the sizes found.
    std::string first_name = "CFI_1GB";
    element->setup_cfi_child_devices(&first_name, 1, count);
    // Query mode is on for init alone and is switched off before the result is looked at, whatever
    // it is.
    pfl.set_query(true);
    const bool found = pfl.init(index);
    pfl.set_query(false);
    // Sizes are kept in units of 2^20, so anything smaller becomes 0 and counts as not found.
    if (found)
        for (unsigned j = 0; j < count; ++j) sizes[j] = pfl.found_size(j) >> 20;
    if (!found || std::find(sizes.begin(), sizes.end(), 0u) != sizes.end()) {
        element->set_has_pfl_child(false);
        names->clear();
    } else {
        // A size of 512 becomes CFI_512Mb and 2048 becomes CFI_2Gb.
        for (unsigned j = 0; j < count; ++j)
            (*names)[j] = sizes[j] < 1024 ? "CFI_" + std::to_string(sizes[j]) + "Mb"
                                          : "CFI_" + std::to_string(sizes[j] / 1024) + "Gb";
    }
    pfl.end(index);
    // The element belongs to the caller and outlives this query, so its bitfield is reset after
    // the loader has ended.
    element->set_bitfield(nullptr);
}

std::string PGME_PROGRAMMER::get_npfl_device_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_flash_naming_source);
    PGM_CHAIN_ELEMENT* element = chain[index];
    PGME_JTAG_CHAIN jc(chain);
    PGME_NPFL_ALGORITHM npfl(this, &jc, get_chain_id(), get_pji_pid());
    std::string name = "NAND_1Gb";
    element->setup_cfi_child_device(&name, 1, false);
    // A failed init is treated as size 0, so it shares the path of a flash that is too small.
    const uint64_t size = npfl.init(index) ? npfl.found_size() : 0;
    // A size of 2^27 gives NAND_128Mb and 2^30 gives NAND_1Gb. Below 2^20 the placeholder must be
    // cleared, or it would be returned as if that flash had been found.
    if (size >= (1u << 20)) {
        name = size < (1ull << 30) ? "NAND_" + std::to_string(size >> 20) + "Mb"
                                   : "NAND_" + std::to_string(size >> 30) + "Gb";
    } else {
        name.clear();
        element->set_has_npfl_child(false);
    }
    npfl.end(index);
    element->set_bitfield(nullptr);
    return name;
}

// ---- The silicon ID of a flash CPLD -----------------------------------------

namespace {

// Instruction slots of the user-flash read and of the configuration-device
// identification.
constexpr unsigned k_ufm_enable = 25, k_ufm_address = 10, k_ufm_read = 15, k_ufm_disable = 26, k_vir = 24, k_vdr = 23;
constexpr uint32_t k_maker = 110;  // the maker's manufacturer code
constexpr uint32_t k_dr_now = 16;

// Mirrors the lowest bits of value and drops those above: 0x000A over 16 bits becomes 0x5000. bits
// may be at most 32.
uint32_t reverse_bits(uint32_t value, unsigned bits)
{
    uint32_t out = 0;
    for (unsigned i = 0; i < bits; ++i)
        if ((value >> i) & 1u) out |= 1u << (bits - 1 - i);
    return out;
}

// The scans of one silicon-ID read on an open device; each answers false
// when the JTAG server refuses.
struct TEV_SCANS {
    // The handle is borrowed: get_tev_siid opens it and closes it, and both members must outlive
    // the scans.
    PJI_OPEN* open;
    const PGM_CHAIN_ELEMENT& element;

    // Loads the 10-bit code that the element holds for the slot. The idle clocks and the delay are
    // skipped when 0 and follow only an accepted instruction.
    bool ir(unsigned slot, uint32_t idle, uint32_t delay = 0) const
    {
        const uint32_t code = element.instr(static_cast<PGM_INSTR_NAME>(slot)).get_data_in_dword(0, 10);
        return pji_access_ir(open, code, nullptr, 0) == PJI_NO_ERROR &&
               (idle == 0 || pji_run_test_idle(open, idle) == PJI_NO_ERROR) &&
               (delay == 0 || pji_delay(open, delay) == PJI_NO_ERROR);
    }
    // The value goes out from its lowest byte, so 1113 (0x459) is laid out as 59 04 00 00 and cut
    // to length, which may be at most 32.
    bool write(uint32_t length, uint32_t value, bool idle) const
    {
        uint8_t bytes[4];
        for (unsigned i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
        return pji_access_dr(open, length, k_dr_now, 0, length, bytes, 0, 0, nullptr) == PJI_NO_ERROR &&
               (!idle || pji_run_test_idle(open, 1) == PJI_NO_ERROR);
    }
    bool read(uint32_t length, uint32_t& value, bool idle) const
    {
        uint8_t bytes[4] = {};
        if (pji_access_dr(open, length, k_dr_now, 0, 0, nullptr, 0, length, bytes) != PJI_NO_ERROR) return false;
        // The top byte is widened before its shift, because moving it into the sign bit of an int
        // must be avoided.
        value = static_cast<uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t{bytes[3]} << 24);
        // Bits beyond length are cleared. A full 32-bit read skips the mask, as shifting a 32-bit
        // value by 32 is undefined.
        if (length < 32) value &= (1u << length) - 1;
        return !idle || pji_run_test_idle(open, 1) == PJI_NO_ERROR;
    }
    // A 32-bit word read as eight 4-bit reads, lowest bits first.
    bool read_nibbles(uint32_t& word) const
    {
        word = 0;
        for (unsigned k = 0; k < 8; ++k) {
            uint32_t nibble = 0;
            if (!read(4, nibble, false)) return false;
            word |= (nibble & 0xFu) << (4 * k);
        }
        return true;
    }
};

// Steps 3 to 8 on the open device: the silicon ID into siid, and whether the
// CPLD is the configuration-device variant.
bool read_tev_siid(const TEV_SCANS& scan, const PGMIO_BREVAKO_CONSTANTS& brv, unsigned char* siid, bool& config_device)
{
    // The size is divided by 16 to form the address below, so a remainder would make that address
    // wrong.
    PGME_CHECK(brv.m_total_unvm_size % 16 == 0, "(size % 16) == 0", k_flash_naming_source);
    const unsigned bits = brv.m_addr_reg_length;
    // The address lies 32 words past the end of the user flash and is mirrored over the register
    // length. With start 0, size 8192 and 10 bits, 512 + 32 = 544 (0x220) is sent as 0x011.
    const uint32_t address = reverse_bits(brv.m_unvm_start_addr + brv.m_total_unvm_size / 16 + 32, bits);
    if (!scan.ir(k_ufm_enable, 16, 1) || !scan.ir(k_ufm_address, 16) || !scan.write(bits, address, true) ||
        !scan.ir(k_ufm_read, 16))
        return false;
    // Five words fill ten bytes, so the caller's buffer must hold at least that many. The low byte
    // comes first: a mirrored word of 0x4550 stores P and then E.
    for (unsigned w = 0; w < 5; ++w) {
        uint32_t word = 0;
        if (!scan.read(16, word, true)) return false;
        const uint32_t r = reverse_bits(word, 16);
        siid[2 * w] = static_cast<unsigned char>(r & 0xFF);
        siid[2 * w + 1] = static_cast<unsigned char>(r >> 8);
    }
    if (!scan.ir(k_ufm_disable, 16, 500)) return false;
    if (std::memcmp(siid, "PEMBRY", 6) != 0) return false;
    // Only an ID with 04 after the prefix can be the configuration-device variant. Others are
    // complete here, and config_device stays false.
    if (siid[6] != '0' || siid[7] != '4') return true;

    // The configuration-device variant answers the identification of its
    // logic and then its IDCODE.
    uint32_t logic = 0, node = 0;
    if (!scan.ir(k_vir, 0) || !scan.write(32, 0, false) || !scan.ir(k_vdr, 0) || !scan.read_nibbles(logic) ||
        !scan.read_nibbles(node))
        return false;
    // The maker code 110 shifted by 8 is 0x6E00, which makes the expected words 0x08086E0A and
    // 0x03806E00.
    const uint32_t expected_logic = 0x0808000Au | k_maker << 8;
    const uint32_t expected_node = 0x03800000u | k_maker << 8;
    // A mismatch is not a failure: the silicon ID has already been read, so the answer is true
    // with config_device still false.
    if (logic != expected_logic || node != expected_node) return true;
    uint32_t idcode = 0;
    if (!scan.ir(k_vir, 0) || !scan.write(11, 1113, false) || !scan.ir(k_vdr, 0) || !scan.read(32, idcode, false))
        return false;
    // This follows the standard IDCODE layout, with the part number from bit 12, the manufacturer
    // from bit 1 and a fixed 1 in bit 0: 0x0100A0DD.
    config_device = idcode == (0x100Au << 12 | k_maker << 1 | 1u);
    return true;
}

}  // namespace

// The name must be known to the device index, and *siid must point to the caller's buffer, which
// may be partly filled even when the answer is false.
bool PGME_PROGRAMMER::get_tev_siid(PJI_HARDWARE* hardware, std::string name, unsigned char** siid,
                                   PJI_DEVICE* /*device*/, unsigned long /*unused*/, unsigned long tap_position,
                                   bool& config_device)
{
    PGME_CHECK(!name.empty(), "!name.empty()", k_flash_naming_source);
    if (hardware == nullptr) return false;
    config_device = false;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
    PGME_CHECK(device != nullptr, "device != NULL", k_flash_naming_source);
    // This temporary element is not part of any chain; it supplies the instruction codes and flash
    // constants, and is freed on every return.
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    const bool created = PGM_CHAIN_ELEMENT::create_chain_element(element.get(), true, nullptr, false,
                                                                 PGMIO_CONFIG_SCHEME(0), false, false, false);
    const unsigned slots[6] = {k_ufm_enable, k_ufm_address, k_ufm_read, k_ufm_disable, k_vir, k_vdr};
    // The claims name the same six instructions that the scans load, so an instruction added to
    // the scans belongs in this list as well.
    PJI_CLAIM claims[6];
    for (unsigned i = 0; i < 6; ++i)
        claims[i] = {0, element->instr(static_cast<PGM_INSTR_NAME>(slots[i])).get_data_in_dword(0, 10)};
    PJI_OPEN* open = nullptr;
    // The position is tested before it is narrowed to 32 bits, so a larger one cannot wrap round
    // to another device.
    if (tap_position > 0xFFFFFFFFul ||
        JAPI::open_pji_device(hardware->chain, static_cast<uint32_t>(tap_position), &open, claims, 6,
                              "Programmer Auto-Detect TEV II/V and KRDE", true, true) != PJI_NO_ERROR)
        return false;
    bool result = false;
    if (created) {
        if (element->get_pcf_info() == nullptr || element->get_pcf_info()->get_tree() == nullptr)
            element->create_pcf_tree(true);
        const PGMIO_PCF_INFO* info = element->get_pcf_info();
        const PGMIO_PCF_FILE_INFO_LIST* tree = info != nullptr ? info->get_tree() : nullptr;
        const PGMIO_BREVAKO_CONSTANTS* brv =
            tree != nullptr && !tree->empty() ? tree->front()->get_brevako_constants() : nullptr;
        // Mends an out-of-range read: a device without flash-CPLD constants
        // (not a flash CPLD) answers false instead of reading a missing record.
        if (brv != nullptr && siid != nullptr && *siid != nullptr)
            result = read_tev_siid(TEV_SCANS{open, *element}, *brv, *siid, config_device);
    }
    // Every path after a successful open comes through here, so the device is unlocked and then
    // closed whatever the result.
    pji_unlock(open);
    pji_close_device(open);
    return result;
}
