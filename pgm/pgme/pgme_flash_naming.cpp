// Flash-device naming: the generic quad-SPI density names and the legacy
// serial configuration-flash names by silicon ID.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "core_settings.h"
#include "pgme_family_algorithms.h"
#include "pgme_internal.h"
#include "prog_famdb.h"

namespace {

// Turns what is known about a flash device into a display name, either from a part name or silicon
// ID by text and table rules, or from a size that a loader found. The serial path has the loader
// read the flash, then resolves the result through the flash database and falls back to a density
// name. The list and NAND queries set up child devices on the element, run init, build names from
// the sizes and call end whether init succeeded or not. Chains are passed by value, but their
// pointers reach the caller's elements, so flags set there outlast the call.
constexpr const char* k_source = "pgm/pgme/pgme_flash_naming";

// Most serial configuration flash devices cascaded behind one device.
constexpr unsigned k_max_cascaded_flash = 3;

// Text of blanks only gives an empty string. Characters go through unsigned char because isspace
// is undefined for negative values other than EOF.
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
    // Once value reaches 0xFFFFFFFF, further digits are passed over but not added, so the index
    // still lands after the whole run.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        if (value < 0xFFFFFFFFull) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    if (end) *end = i;
    return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(value);
}

}  // namespace

// Finds a known prefix, reads the density and the cascade count after it, and names the total.
// MT25QL512*2 gives 512 * 2 = 1024 and so QSPI1GB, and KRDQ256 gives QSPI256MB. The name comes
// back unchanged without a prefix or when the total is below 128, as for MX25L64.
std::string PGME_PROGRAMMER::get_generic_qspi_name(std::string name)
{
    static const char* const k_prefixes[] = {"KRDQ", "MT25Q", "MX66", "MX25", "S25FL"};
    size_t pos = std::string::npos;
    for (const char* prefix : k_prefixes) {
        pos = name.find(prefix);
        if (pos != std::string::npos) break;
    }
    if (pos == std::string::npos) return name;

    // The skip must end on the first density digit: MX25L128 has one letter after its prefix,
    // S25FL is five characters itself, and MT25QL512 needs six.
    size_t skip = 5;
    if (name.find("MT25Q") != std::string::npos) {
        skip = 6;
    } else if (name.find("KRDQ") != std::string::npos) {
        if (name.find("KRDQL") != std::string::npos)
            skip = 5;
        else if (name.find('A') != std::string::npos)
            return name;
        else
            skip = 4;
    }
    // substr throws when its start lies past the end, hence the clamp. The star test below
    // likewise keeps the unsigned subtraction from wrapping.
    const size_t start = std::min(pos + skip, name.size());
    const size_t star = name.find('*');
    std::string density;
    std::string count_text = "1";
    if (star != std::string::npos && pos < star) {
        density = trim(name.substr(start, star > start ? star - start : 0));
        count_text = trim(name.substr(star + 1));
    } else {
        density = name.substr(start);
    }
    size_t digits_end = 0;
    const unsigned digits = leading_number(density, &digits_end);
    // A G directly after the digits means units of 1024, so 01G counts as 1024.
    const unsigned factor = digits_end < density.size() && density[digits_end] == 'G' ? 1024 : 1;
    const unsigned count = leading_number(count_text, nullptr);
    // Mends an end of the process for a count outside 1..3: the name may come
    // from a device, so it comes back unchanged.
    if (count == 0 || count > k_max_cascaded_flash) return name;
    // Widening the first factor keeps the product in 64 bits, even for saturated digits.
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

// An unknown ID, including the 0 a loader leaves when it read nothing, gives an empty string,
// which the resolver takes as no name.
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
    // With the setting on, the loader's name is replaced even by an empty one. ID 0x19 becomes
    // KRDQ256, and QSPI256MB if the database has no match.
    if (cfg_is_on("pgme_sfl_legacy_auto_detect_flow", false)) name = PGME_PROGRAMMER::get_legacy_flash_name(silicon_id);
    // Cleared before the lookup so that a miss does not leave the flag from an earlier call
    // standing.
    element->set_use_gfpdb(false);
    GFPDB_MGR* manager = GFPDB_HELPER::get_flash_manager(10, true);
    PGME_CHECK(manager != nullptr, "mgr", k_source);
    if (const GFPDB_FLASH* flash = manager->lookup_flash_by_id(flash_id, 0xFFFFFFFFu)) {
        pgme_debug_print(2, "Found flash name %s from gfdb", flash->name.c_str());
        element->set_use_gfpdb(true);
        // A database hit overrides the name held so far, even if its generic name is empty.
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
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_source);
    // The loader reads the flash over the chain with placeholders for the
    // undescribed TAPs that the programmer's chain services build.
    PGME_SFL_ALGORITHM sfl(this, &chain, get_chain_id(), get_pji_pid());
    unsigned silicon_id = 0;
    unsigned flash_id = 0;
    const std::string name =
        sfl.get_flash_device_name(static_cast<unsigned>(chain[index]->get_position()), &silicon_id, &flash_id);
    // Kept apart from the query above, since the IDs hold their values only after that call has
    // returned.
    return pgme_resolve_jic_name(name, silicon_id, flash_id, chain[index]);
}

std::string PGME_PROGRAMMER::get_cfi_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    // Declared before the loader that takes its address, so it is destroyed after it.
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

std::string PGME_PROGRAMMER::get_qpfl_device_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned tap_position)
{
    PGME_QPFL_ALGORITHM qpfl(this, &chain, get_chain_id());
    return qpfl.get_device_name(tap_position);
}

void PGME_PROGRAMMER::get_cfi_name_list(std::vector<std::string>* names, std::vector<PGM_CHAIN_ELEMENT*> chain,
                                        unsigned index, unsigned count)
{
    PGME_CHECK(names != nullptr, "names != NULL", k_source);
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_source);
    PGM_CHAIN_ELEMENT* element = chain[index];
    PGME_JTAG_CHAIN jc(chain);
    PGME_PFL_ALGORITHM pfl(this, &jc, get_chain_id(), get_pji_pid(), false);
    names->assign(count, std::string());
    std::vector<uint32_t> sizes(count, 0);
    // This name only serves the child setup; the returned names come from the sizes that init
    // finds.
    std::string first_name = "CFI_1GB";
    element->setup_cfi_child_devices(&first_name, 1, count);
    pfl.set_query(true);
    const bool found = pfl.init(index);
    pfl.set_query(false);
    // Sizes are cut to whole units of 2^20 bytes, so 0x10000000 becomes 256 and CFI_256Mb, while a
    // flash below 2^20 bytes becomes 0 and counts as not found.
    if (found)
        for (unsigned j = 0; j < count; ++j) sizes[j] = pfl.found_size(j) >> 20;
    // One size of 0 discards the whole list, so the caller gets either count names or none.
    if (!found || std::find(sizes.begin(), sizes.end(), 0u) != sizes.end()) {
        element->set_has_pfl_child(false);
        names->clear();
    } else {
        for (unsigned j = 0; j < count; ++j)
            (*names)[j] = sizes[j] < 1024 ? "CFI_" + std::to_string(sizes[j]) + "Mb"
                                          : "CFI_" + std::to_string(sizes[j] / 1024) + "Gb";
    }
    pfl.end(index);
    element->set_bitfield(nullptr);
}

std::string PGME_PROGRAMMER::get_npfl_device_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    PGME_CHECK(index < chain.size(), "index < chain.size()", k_source);
    PGM_CHAIN_ELEMENT* element = chain[index];
    PGME_JTAG_CHAIN jc(chain);
    PGME_NPFL_ALGORITHM npfl(this, &jc, get_chain_id(), get_pji_pid());
    std::string name = "NAND_1Gb";
    element->setup_cfi_child_device(&name, 1, false);
    // The size is read only after init succeeds; a failure counts as 0 and takes the empty-name
    // branch.
    const uint64_t size = npfl.init(index) ? npfl.found_size() : 0;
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
