// Device lookup: by name (with the flash and cascade name rewrites), by
// IDCODE and by device id; placeholder devices of unknown IDCODEs; display
// names from the IDCODEs of a chain; and the device-name tests.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_devices_internal.h"
#include "pgmio_name_info_export.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// The device list's internal errors name the device source.
const char* const SOURCE_DEVICE_LOOKUP = "pgm/pgmio/pgmio_devices";

// Most serial configuration devices that may be cascaded in one name.
constexpr unsigned long PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT = 3;
// Device id of the 4 GB parallel flash, offered only with an ini switch.
constexpr int k_cfi_4gb_device_id = 551;

bool contains(const std::string& s, const char* part)
{
    return s.find(part) != std::string::npos;
}

// Drops n characters from the front / the back (fewer when s is shorter).
void drop_front(std::string& s, size_t n)
{
    s.erase(0, std::min(n, s.size()));
}
void drop_back(std::string& s, size_t n)
{
    s.resize(s.size() - std::min(n, s.size()));
}

// The decimal number at the front of a text (0 when there is none); values
// too large to be a size are held at a ceiling so products cannot overflow.
long long leading_number(const std::string& s)
{
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') break;
        // Held at the ceiling after every digit, so the product stays near 2^40 * 10 at most, and
        // the later factors of up to 8 fit in 64 bits too. "256MB" stops at the M and gives 256.
        v = std::min<long long>(v * 10 + (c - '0'), 1LL << 40);
    }
    return v;
}

std::string trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// A cascade count: 1 to 3, else 0 (the name then matches nothing).
unsigned long cascade_count(const std::string& text)
{
    bool ok = false;
    const unsigned long count = PGM_COMMON::convert_string_to_dword(trimmed(text), false, &ok);
    if (!ok || count < 1 || count > PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT) return 0;
    return count;
}

std::string format_number(const char* format, const std::string& prefix, long long value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, prefix.c_str(), value);
    return buffer;
}

// The name a user-supplied flash or cascade name stands for in the device
// list; false when the name is none of these forms. A cascade with a count
// outside 1..3 gives an empty key, which matches no device.
bool rewrite_name(const std::string& name, std::string& copy, bool* nand)
{
    // The forms are recognised from name, which stays unchanged, while the result is built in
    // copy, which has to come in with the same text. Either flag makes the return value true, even
    // when a bad cascade count has emptied copy; otherwise the caller would fall back to the plain
    // name.
    bool rewritten = false;
    bool cascaded = false;

    // Dual parallel flash: "2*CFI_256MB" is one CFI flash of twice the size.
    if (contains(name, "2*CFI_") && DIZ_IVOICE_INDEX::lookup_device(name.substr(2), nullptr) != nullptr) {
        // The condition runs the whole lookup again on a name two characters shorter, so the
        // recursion ends. Then "2*CFI_256MB" is cut to "CFI_256MB", "256MB" and "256", and doubled
        // to "CFI_512MB".
        drop_front(copy, 2);
        const size_t cfi = copy.find("CFI_");
        if (cfi == std::string::npos) pgmio_internal_error("index != STL_STRING::npos", SOURCE_DEVICE_LOOKUP, __LINE__);
        copy.erase(cfi, 4);
        const bool gb = contains(copy, "GB");
        drop_back(copy, 2);
        const long long n = leading_number(copy);
        // 512 is handled apart because doubling it crosses into the next unit: 2 * 512 MB is 1 GB.
        copy = n == 512 ? std::string("CFI_1GB") : format_number("%sCFI_%lld", "", 2 * n) + (gb ? "GB" : "MB");
        rewritten = true;
    }

    // Quad-SPI flash: "QSPI_512MB*2" is the CFI flash of the whole size.
    if (contains(name, "QSPI_")) {
        rewritten = true;
        const bool gb = contains(name, "GB");
        long long k = 1;
        if (contains(name, "*8"))
            k = 8;
        else if (contains(name, "*4"))
            k = 4;
        else if (contains(name, "*2"))
            k = 2;
        // Cuts by position: "QSPI_512MB*2" loses the factor, the unit and the five characters of
        // "QSPI_" and leaves 512, so size becomes 1024. The order matters, as the unit is at the
        // end only once the factor is gone.
        if (k != 1) drop_back(copy, 2);
        drop_back(copy, 2);
        drop_front(copy, 5);
        long long size = k * leading_number(copy);
        // A size in GB is used as it stands: "QSPI_1GB*2" gives "CFI_2GB". In MB, 2 * 256 = 512
        // stays in MB and 2 * 512 = 1024 becomes "CFI_1GB".
        if (gb) {
            copy = format_number("%sCFI_%lldGB", "", size);
        } else if (size < 1024) {
            copy = format_number("%sCFI_%lldMB", "", size);
        } else {
            size /= 1024;
            if (cfg_is_on("pgm_allow_qspi_4gb", false) && size >= 4) size = 2;
            copy = format_number("%sCFI_%lldGB", "", size);
        }
    }

    // NAND flash: "NAND_1GB" is offered as "CFI_1GB".
    if (contains(name, "NAND")) {
        rewritten = true;
        drop_front(copy, 4);
        copy = "CFI" + copy;
        // Only raised here and not cleared, so a caller that reads it has to start it at false.
        if (nand) *nand = true;
    }

    if (name == "KRDS256") {
        copy = "KRDQ256";
        rewritten = true;
    }

    // Cascaded serial configuration devices: "KRDQ256*2" is "KRDQ512".
    const size_t krdq = name.find("KRDQ");
    const size_t first_star = name.find('*');
    if (krdq != std::string::npos && first_star != std::string::npos && krdq < first_star) {
        // The longer prefix is tried first: "KRDQ" also occurs in a KRDQL name and would leave the
        // L in front of the size.
        const std::string prefix = contains(name, "KRDQL") ? "KRDQL" : "KRDQ";
        const size_t at = name.find(prefix);
        if (at == std::string::npos) pgmio_internal_error("index != STL_STRING::npos", SOURCE_DEVICE_LOOKUP, __LINE__);
        const size_t size_start = at + prefix.size();
        const std::string size_text = size_start < first_star ? name.substr(size_start, first_star - size_start) : "";
        const unsigned long size = PGM_COMMON::convert_string_to_dword(trimmed(size_text));
        const unsigned long count = cascade_count(name.substr(name.rfind('*') + 1));
        // "KRDQL256*2" gives size 256 and count 2, so "KRDQL512". A count of 0 leaves the empty
        // key.
        copy = count ? format_number("%s%lld", prefix, static_cast<long long>(size) * static_cast<long long>(count))
                     : std::string();
        cascaded = true;
    }

    // Cascaded serial flash of other makers: "T40HS256*2" is "T40HS512".
    for (const char* vendor : {"VQ27R", "LZ48", "LZ31", "T40HS"}) {
        const size_t at = name.find(vendor);
        const size_t last_star = name.rfind('*');
        if (at == std::string::npos || last_star == std::string::npos || at >= last_star) continue;
        const bool vq27r = contains(name, "VQ27R");
        // The prefix takes in one character after VQ27R, LZ48 or LZ31, while T40HS already fills
        // its five.
        const size_t prefix_length = vq27r ? 6 : 5;
        const std::string prefix = name.substr(at, std::min(prefix_length, last_star - at));
        const size_t size_start = at + prefix.size();
        const std::string size_text = trimmed(name.substr(size_start, last_star - size_start));
        long long size = 0;
        const size_t g = size_text.find('G');
        if (g != std::string::npos) {
            // Only the digit right before the G counts: "01G" is 1 * 1024 = 1024. With no digit
            // there the size stays 0.
            if (g > 0 && std::isdigit(static_cast<unsigned char>(size_text[g - 1])))
                size = (size_text[g - 1] - '0') * 1024LL;
        } else {
            size = static_cast<long long>(PGM_COMMON::convert_string_to_dword(size_text));
        }
        const unsigned long count = cascade_count(name.substr(last_star + 1));
        // Totals from 1024 up go back to the G form: 1024 * 2 = 2048 is written "2G", or "02G" for
        // VQ27R, which gets a 0 in front. Below that the number stands alone, as 256 * 2 = 512.
        const long long total = size * static_cast<long long>(count);
        if (!count)
            copy.clear();
        else if (total < 1024)
            copy = format_number("%s%lld", prefix, total);
        else
            copy = format_number("%s%lldG", prefix + (vq27r ? "0" : ""), total / 1024);
        cascaded = true;
    }
    return rewritten || cascaded;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lookups

std::string DIZ_IVOICE_INDEX::get_lookup_key(const std::string& name, bool* nand)
{
    // rewrite_name can call lookup_device, which takes this same lock again, so the lock has to be
    // one that its own thread may take repeatedly.
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    const std::string upper_name = pgmio_upper(name);
    std::string copy = upper_name;
    return rewrite_name(upper_name, copy, nand) ? pgmio_upper(copy) : upper_name;
}

// Searches the list twice: first for the package name of the key, then for what get_pgm_name makes
// of it. A package match anywhere in the list therefore wins over a match of the second kind
// earlier in it. Within a pass the first device in list order is returned.
const DIZ_IVOICE* DIZ_IVOICE_INDEX::find_device_by_key(const std::string& key)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    const std::deque<const DIZ_IVOICE*>& devices = instance().devices;
    if (key.empty()) return nullptr;
    const std::string package_name = PGMDEV_DEVICE_GRAMMAR_MGR::get_package_name(key, false);
    for (const DIZ_IVOICE* device : devices)
        if (PGM_COMMON::compare_string(device->get_name(), package_name, false)) return device;
    const std::string pgm_name = PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(key, false, false);
    for (const DIZ_IVOICE* device : devices)
        if (device->get_name() == pgm_name) return device;
    return nullptr;
}

// Turns the name into its key, finds the device and then applies two filters, so null can also
// mean a listed device that is not enabled. The lookups by IDCODE and by device id have no such
// filters and can return that device.
const DIZ_IVOICE* DIZ_IVOICE_INDEX::lookup_device(const std::string& name, bool* nand)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    instance();
    const DIZ_IVOICE* device = find_device_by_key(get_lookup_key(name, nand));
    if (!device) return nullptr;
    if (device->get_family_type() == DEV_FAMILY_ASC && !enable_asc_device(device, false, false)) return nullptr;
    if (device->get_die_type() == k_cfi_4gb_device_id && !cfg_is_on("pgm_allow_cfi4g", false)) return nullptr;
    return device;
}

const DIZ_IVOICE* DIZ_IVOICE_INDEX::lookup_device(int idcode)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    // The cast takes the int as a bit pattern, as an IDCODE with its top bit set arrives negative.
    // Devices without JTAG data are passed over and the first match in list order wins.
    for (const DIZ_IVOICE* device : instance().devices)
        if (device->jtag_info() && device->jtag_info()->compare_idcode(static_cast<unsigned>(idcode))) return device;
    return nullptr;
}

// An id has to be passed as the enum type: a plain int selects the IDCODE overload above. The
// first device with that die type is returned.
const DIZ_IVOICE* DIZ_IVOICE_INDEX::lookup_device(DEV_DEVICE_ENUM id)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    for (const DIZ_IVOICE* device : instance().devices)
        if (device->get_die_type() == id) return device;
    return nullptr;
}

namespace {

// The placeholder device "UNKNOWN_<IDCODE>", added with the instruction
// length when missing and create is set.
const DIZ_IVOICE* unknown_device(int idcode, unsigned ir_length, bool& created, bool create)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    created = false;
    // The IDCODE is a 32-bit pattern: written as unsigned, without leading
    // zeros, upper case.
    std::string name = "UNKNOWN_" + gen_itoa(static_cast<long long>(static_cast<uint32_t>(idcode)), 16);
    name = pgmio_upper(name);
    // A placeholder that is already there is returned with the instruction length it was created
    // with; ir_length then has no effect.
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    if (!device && create) {
        auto info = std::make_unique<PGM_JTAG_INFO>(ir_length, false, 0u, 0u, 0u);
        created = true;
        // On success the list owns info and the unique_ptr must let go of it; on a refusal the
        // unique_ptr frees it.
        if (DIZ_IVOICE_INDEX::add_user_device(name, info.get())) info.release();
        device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    }
    return device;
}

}  // namespace

const DIZ_IVOICE* DIZ_IVOICE_INDEX::lookup_unknown_device(int idcode, bool& created, bool create)
{
    return unknown_device(idcode, 0, created, create);
}

const DIZ_IVOICE* DIZ_IVOICE_INDEX::lookup_unknown_tap_device(int idcode, unsigned ir_length, bool& created)
{
    return unknown_device(idcode, ir_length & 0xFF, created, true);
}

bool DIZ_IVOICE_INDEX::is_brv_dreskan_device(const std::string& name)
{
    return PGM_NAME_INFO::IS_ANY_KRDE(name);
}

// ---------------------------------------------------------------------------
// Display names from IDCODEs

namespace {

// The last run of decimal digits of a name ("KLDA06" -> "06"); empty when
// the name has no digit.
std::string digit_run(const std::string& name)
{
    // Letters after the digits do not matter: "AB12C34D" is cut to "AB12C34", and what follows its
    // last non-digit is "34". A name of digits only is returned whole.
    const size_t last_digit = name.find_last_of("0123456789");
    if (last_digit == std::string::npos) return "";
    const std::string head = name.substr(0, last_digit + 1);
    const size_t pos = head.find_last_not_of("0123456789");
    return pos == std::string::npos ? head : head.substr(pos + 1);
}

// Compares two digit runs as numbers of any length; an empty run is below
// every number.
int compare_runs(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
    // Leading zeros are skipped, but at least one digit stays, so "06" equals "6" and "000"
    // becomes "0".
    const size_t za = std::min(a.find_first_not_of('0'), a.size() - 1);
    const size_t zb = std::min(b.find_first_not_of('0'), b.size() - 1);
    const std::string na = a.substr(za), nb = b.substr(zb);
    // Without leading zeros the longer run is the larger number, 100 over 25; at equal length the
    // text order is the number order.
    if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
    return na.compare(nb) < 0 ? -1 : (na == nb ? 0 : 1);
}

// Orders the names by the number of their last digit run, largest first;
// among equal numbers the earlier name stays first.
void order_by_digit_run(std::vector<std::string>& names)
{
    std::vector<std::string> rest = names, ordered;
    while (!rest.empty()) {
        size_t best = 0;
        // Strictly greater, so that a later name with an equal number does not overtake. 06, 25,
        // 10 come out as 25, 10, 06.
        for (size_t i = 1; i < rest.size(); ++i)
            if (compare_runs(digit_run(rest[i]), digit_run(rest[best])) > 0) best = i;
        ordered.push_back(rest[best]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(best));
    }
    names = ordered;
}

}  // namespace

// Collects the names per IDCODE over the whole list first, then answers each position of the chain
// from that map. The result has count entries, in the order of idcodes, and an empty entry means
// that there is no name for that position.
std::vector<std::string> DIZ_IVOICE_INDEX::get_idcode_display_names(const unsigned long* idcodes, size_t count)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    get_user_device_list();
    std::map<unsigned long, std::vector<std::string>> candidates;
    for (const DIZ_IVOICE* device : instance().devices) {
        const PGM_JTAG_INFO* info = device->jtag_info();
        if (!info || info->n_idcodes() == 0) continue;
        // Only a device's first IDCODE is used, and the one from the chain has to equal it
        // exactly.
        std::vector<std::string>& names = candidates[info->idcode(0).idcode()];
        const std::string name = PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(device->get_name(), false, false);
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::vector<std::string> result(count);
    if (!idcodes) return result;
    for (size_t i = 0; i < count; ++i) {
        if (idcodes[i] == 0) continue;
        auto it = candidates.find(idcodes[i]);
        if (it == candidates.end()) continue;
        std::vector<std::string> names = it->second;
        // One or two names keep the list order; from three on they are sorted, as in
        // "KLDA25/KLDA10/KLDA06".
        if (names.size() >= 3) order_by_digit_run(names);
        std::string joined;
        for (const std::string& n : names) joined += (joined.empty() ? "" : "/") + n;
        result[i] = joined;
    }
    return result;
}

// Needs at least as many entries in idcodes as the chain has elements. Returns true in every case,
// also when an argument is null and nothing is done.
bool DIZ_IVOICE_INDEX::lookup_device_name(const std::vector<PGM_CHAIN_ELEMENT*>* chain, const unsigned long* idcodes)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    if (!chain || !idcodes) return true;
    const std::vector<std::string> names = get_idcode_display_names(idcodes, chain->size());
    for (size_t i = 0; i < chain->size(); ++i)
        if (!names[i].empty() && (*chain)[i]) (*chain)[i]->set_user_display_name(names[i]);
    return true;
}

// ---------------------------------------------------------------------------
// PGM_NAME_INFO

namespace {

bool is_engineering_sample(const DIZ_IVOICE* device)
{
    return device->test_part_trait(DEV_PART_TRAIT_ENGINEERING_SAMPLE);
}

}  // namespace

bool PGM_NAME_INFO::IS_FAMILY(const std::string& name, DEV_FAMILY_ENUM family)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    return device && device->get_user_family_type() == family;
}

// An unknown name gives false here and in IS_FAMILY_ANY_PROD, so one is not the negation of the
// other.
bool PGM_NAME_INFO::IS_FAMILY_ANY_ES(const std::string& name, DEV_FAMILY_ENUM family)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    return device && device->get_user_family_type() == family && is_engineering_sample(device);
}

bool PGM_NAME_INFO::IS_FAMILY_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM family)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    return device && device->get_user_family_type() == family && !is_engineering_sample(device);
}

bool PGM_NAME_INFO::IS_ANY_ES(const std::string& name, DEV_FAMILY_ENUM* family, DEV_DEVICE_ENUM* device_id)
{
    // Reset first, so a caller does not read stale values for an unknown name. IS_ANY_PROD
    // differs: it leaves both outputs untouched then.
    if (family) *family = DEV_FAMILY_INVALID;
    if (device_id) *device_id = DEV_DEVICE_INVALID;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    if (!device) return false;
    if (family) *family = device->get_user_family_type();
    if (device_id) *device_id = device->get_die_type();
    return is_engineering_sample(device);
}

bool PGM_NAME_INFO::IS_ANY_PROD(const std::string& name, DEV_FAMILY_ENUM* family, DEV_DEVICE_ENUM* device_id)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    if (!device) return false;
    if (family) *family = device->get_user_family_type();
    if (device_id) *device_id = device->get_die_type();
    return !is_engineering_sample(device);
}

// The family takes in both kinds, and the first four letters split them. A shorter name is
// compared as far as it goes and so counts as not KRDE.
bool PGM_NAME_INFO::IS_ANY_KRD(const std::string& name)
{
    return IS_FAMILY(name, DEV_FAMILY_DRESKAN) && name.compare(0, 4, "KRDE") != 0;
}

bool PGM_NAME_INFO::IS_ANY_KRDE(const std::string& name)
{
    return IS_FAMILY(name, DEV_FAMILY_DRESKAN) && name.compare(0, 4, "KRDE") == 0;
}

bool PGM_NAME_INFO::IS_ANY_KRON10K(const std::string& name)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    if (!device) return false;
    const DEV_FAMILY_ENUM f = device->get_user_family_type();
    return f == DEV_FAMILY_ULNA1K || f == DEV_FAMILY_KRON10K || f == DEV_FAMILY_KRON10KA || f == DEV_FAMILY_KRON10KE;
}

std::string PGM_NAME_INFO::remove_es_syntax(std::string name)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name, nullptr);
    if (!device) return name;
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    if (family < 1 || family > 72 || name.size() <= 2 || name.compare(name.size() - 2, 2, "ES") != 0) return name;
    const std::string shortened = name.substr(0, name.size() - 2);
    const DIZ_IVOICE* production = DIZ_IVOICE_INDEX::lookup_device(shortened, nullptr);
    // The ending goes only if the rest names a known device of the same family; a name that just
    // happens to end in ES comes back unchanged.
    if (!production || production->get_user_family_type() != family) return name;
    return shortened;
}
