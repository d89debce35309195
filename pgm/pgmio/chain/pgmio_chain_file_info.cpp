// Programming-file information of a chain element: the file's header values
// and user code, checksums, option-register fields, bitstream sizes, the
// error-detection settings of the option frame, the ERAM and LUTRAM column
// ranges and K4 frames of the device, the ICB backup of the flash-based
// family and the speed-mode helper image. Values that need the bitstream
// builder or a walk over the device's records are cached in the element.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "devdb_strings.h"
#include "pgm_enum_name_tables.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_chain_internal.h"
#include "pgmio_chain_services.h"
#include "pgmio_f2p_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_CHAIN_FILE_INFO = "pgm/pgmio/pgmio_devices";

constexpr uint32_t FBGEN_OPTION_BLOCK = 33;  // generator block type of the option frame
// Highest option number the generator path accepts. modify_option_bit also uses it as the last
// index into NPCF_OB_DATA_TYPE_NAMES, so that table needs at least 451 entries if this value
// stays.
constexpr uint32_t FBGEN_OPTION_MAX = 450;

bool support_ba_flow(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->support_ba_flow;
}

// A u32 value of the SRAM object file's device information; the default
// when there is no information or no such value.
uint32_t sof_trait_dword(const BITASM_SOF_DEVICE_INFO* info, const std::string& name, uint32_t default_value)
{
    // A missing information object and a missing name give the same default, so a caller cannot
    // tell them apart from a stored value equal to the default.
    if (info == nullptr) return default_value;
    const auto it = info->int_traits.find(name);
    return it == info->int_traits.end() ? default_value : static_cast<uint32_t>(it->second);
}

// The option list of record 0 of the device's records, with the internal
// errors of a device whose records lack it.
const std::vector<PGMIO_PCF_OPTIONS*>* record0_options(const DIZ_IVOICE* device)
{
    if (device->get_pcf_info() == nullptr)
        pgmio_internal_error("m_device->get_pcf_info() != 0", SOURCE_CHAIN_FILE_INFO, __LINE__);
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (list == nullptr || list->empty() || list->front() == nullptr)
        pgmio_internal_error("pcf_file_info_list != 0", SOURCE_CHAIN_FILE_INFO, __LINE__);
    const std::vector<PGMIO_PCF_OPTIONS*>* options = list->front()->get_options_list();
    if (options == nullptr) pgmio_internal_error("pcf_options_list != 0", SOURCE_CHAIN_FILE_INFO, __LINE__);
    return options;
}

// Bit 0 is the lowest bit of byte 0, so bit 10 sets mask 0x04 in byte 1. A false value leaves the
// old bit in place, so the buffer must be zeroed before a field is written.
void set_bit(char* buffer, uint32_t bit, bool value)
{
    if (value) buffer[bit / 8] = static_cast<char>(static_cast<uint8_t>(buffer[bit / 8]) | (1u << (bit % 8)));
}

// The first vector of list 0 with the given type, or null.
const PGMIO_BIT_VECTOR* first_of_type(const PGM_CHAIN_ELEMENT::BV_LIST* list, PGMIO_BIT_VECTOR_TYPE type)
{
    if (list == nullptr) return nullptr;
    for (const PGMIO_BIT_VECTOR* v : *list)
        if (v != nullptr && v->get_type() == type) return v;
    return nullptr;
}

// The EDCRC clock divisor of the value of its option: twice the highest set
// bit of the low byte, else 1 for 0 and twice the value otherwise.
uint32_t edcrc_divisor(uint32_t value)
{
    // For example 5 (binary 101) gives 2 * 4 = 8, 0 gives 1, and 256, whose low byte is empty,
    // gives 512.
    if ((value & 0xFFu) != 0) {
        for (uint32_t d = 128; d != 0; d >>= 1)
            if (value & d) return 2 * d;
    }
    return value == 0 ? 1 : 2 * value;
}

// A sorted table of the distinct column ranges of one memory type.
ERAM_INFO* build_ram_table(const DIZ_IVOICE* device, PGMIO_MEMORY_TYPE_ENUM type, uint32_t& count)
{
    // A missing record and a record without locations both end as a null locations pointer, so the
    // one check below covers both.
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_record(device, 0);
    const PGMIO_ERAM_LOCATIONS* locations = record ? record->get_eram_locations() : nullptr;
    if (locations == nullptr) pgmio_internal_error("eram_locations != NULL", SOURCE_CHAIN_FILE_INFO, __LINE__);
    std::vector<ERAM_INFO> kept;
    for (uint16_t i = 0; i < record->get_n_eram_locations(); ++i) {
        const PGMIO_ERAM_LOCATIONS& location = locations[i];
        if (location.m_mem_type != type) continue;
        ERAM_INFO range;
        // Both ends of the range are inclusive: start column 10, offset 2 and 4 columns give 12 to
        // 15.
        range.m_first_column = uint32_t(location.m_start_column) + location.m_eram_offset;
        range.m_last_column = range.m_first_column + location.m_n_col - 1;
        // Ranges count as equal by their first column alone. When two locations share it, the
        // first one met keeps its last column and the later one is dropped.
        const bool seen = std::any_of(kept.begin(), kept.end(),
                                      [&](const ERAM_INFO& r) { return r.m_first_column == range.m_first_column; });
        if (!seen) kept.push_back(range);
    }
    std::sort(kept.begin(), kept.end(),
              [](const ERAM_INFO& a, const ERAM_INFO& b) { return a.m_first_column < b.m_first_column; });
    // The caller takes over this array. Even with no matching location, new[] gives a non-null
    // pointer, so cached_ram_table sees an empty table as already built and does not walk the
    // records again.
    auto* table = new ERAM_INFO[kept.size()];
    std::copy(kept.begin(), kept.end(), table);
    count = static_cast<uint32_t>(kept.size());
    return table;
}

// The element's table of one memory type (table and size are its fields),
// built on first use; null without a device or for the generic family.
ERAM_INFO* cached_ram_table(const DIZ_IVOICE* device, PGMIO_MEMORY_TYPE_ENUM type, ERAM_INFO*& table, uint32_t& size,
                            const char* condition, uint32_t& count)
{
    // The table pointer is the "already built" mark. The null result below is not stored, so the
    // device and its family are tested again on the next call.
    if (table == nullptr) {
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, size == 0, condition);
        if (device == nullptr || pgmio_user_family(device) == PGMIO_FAMILY_GENERIC) {
            count = 0;
            return nullptr;
        }
        // build_ram_table writes its count straight into the element's size field, which keeps the
        // table and its size in step for later calls.
        table = build_ram_table(device, type, size);
    }
    count = size;
    return table;
}

}  // namespace

// Tells get_bitstream_option_data which families hold options 63, 106 and 131 in the image's
// option register. Other families get option 63 from the POF id and are refused 106 and 131.
bool pgmio_is_option_bit_family(int family)
{
    switch (family) {
        case 7:
        case 8:
        case 9:
        case 14:
        case 16:
        case 18:
        case 19:
        case 57:
        case 61:
        case 64:
        case 65:
        case 66:
            return true;
        default:
            return false;
    }
}

// Looks the records up under the lower-cased PCF name. An unknown name or an index past the end
// gives null, which callers must test; the device itself must not be null.
const PGMIO_PCF_FILE_INFO* pgmio_device_record(const DIZ_IVOICE* device, size_t index)
{
    if (device->get_pcf_info() == nullptr)
        pgmio_internal_error("m_device->get_pcf_info() != NULL", SOURCE_CHAIN_FILE_INFO, __LINE__);
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(pgmio_lower(device->get_pcf()));
    if (list == nullptr || index >= list->size()) return nullptr;
    return (*list)[index];
}

bool pgmio_option_reg_bit(const PGMIO_BITFIELD& image, uint32_t bit, bool& value)
{
    const uint8_t* bytes = image.get_option_reg_base_address();
    // A register reported as shorter than 32 bits is still treated as 32 bits long, so bits 0 to
    // 31 can be read whenever there is a base address.
    const uint32_t n_bits = std::max<uint32_t>(image.get_option_reg_bit_size(), 32);
    if (bytes == nullptr || bit >= n_bits) return false;
    // Bits are counted from the lowest bit of each byte: bit 13 is bit 5 of byte 1. On the refusal
    // above, value keeps what the caller put in it.
    value = ((bytes[bit / 8] >> (bit % 8)) & 1u) != 0;
    return true;
}

// ---------------------------------------------------------------------------
// File header values
// ---------------------------------------------------------------------------
namespace {

// Whether the header values come from the bit assembler's legacy reader.
bool header_from_assembler(const PGMIO_BITFIELD* image, const DIZ_IVOICE* device, const FIO_PATH& path)
{
    // The path only matters for a device with the bit assembler flow. Without an image or a device
    // the answer is true even for an empty path, which get_file_crc has to handle itself.
    return image == nullptr || device == nullptr || (support_ba_flow(device) && !path.empty());
}

}  // namespace

uint16_t PGM_CHAIN_ELEMENT::get_file_crc()
{
    // One read fills the CRC, creator and comment together, and this flag covers all three. With
    // an empty path the flag stays clear, so a path set later is still read.
    if (m_file_header_read) return m_file_crc;
    if (header_from_assembler(m_bitfield.get(), m_device, m_path)) {
        // No file: nothing to read (the values stay empty).
        if (m_path.empty()) return m_file_crc;
        pgmio_chain_services().read_legacy_pgm_file(m_path.fullpath(), &m_file_crc, &m_file_creator, &m_file_comment);
        m_file_header_read = true;
        return m_file_crc;
    }
    return m_bitfield->get_crc_value();
}

const std::string& PGM_CHAIN_ELEMENT::get_file_creator()
{
    if (m_file_header_read) return m_file_creator;
    if (header_from_assembler(m_bitfield.get(), m_device, m_path)) {
        // Called for its side effect: it fills m_file_creator, and the returned CRC is not needed
        // here.
        get_file_crc();
        return m_file_creator;
    }
    return m_bitfield->get_read_file_creator();
}

const std::string& PGM_CHAIN_ELEMENT::get_file_comment()
{
    if (m_file_header_read) return m_file_comment;
    if (header_from_assembler(m_bitfield.get(), m_device, m_path)) {
        get_file_crc();
        return m_file_comment;
    }
    return m_bitfield->get_comment();
}

// ---------------------------------------------------------------------------
// User code and checksums
// ---------------------------------------------------------------------------
uint32_t PGM_CHAIN_ELEMENT::get_usercode() const
{
    if (m_path.empty()) return 0;
    const bool ba = support_ba_flow(m_device);
    // The image answers only when there is also a device and that device does not use the bit
    // assembler flow. In that flow the code comes from the SRAM object file's device information,
    // with 0 if it holds none.
    if (m_bitfield != nullptr && m_device != nullptr && !ba) return m_bitfield->get_jtag_user_code();
    if (!ba) return 0;
    return sof_trait_dword(m_bitasm_device_info.get(), "jtag_user_code", 0);
}

// An empty path makes this a no-op; otherwise both the image and the device must exist. Whatever
// the image's reader yields is not handed to the caller.
void PGM_CHAIN_ELEMENT::get_usercode_from_pof()
{
    if (m_path.empty()) return;
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_bitfield != nullptr, "m_bitfield != NULL");
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_device != nullptr, "m_device != NULL");
    m_bitfield->get_jtag_user_code(m_device);
}

uint32_t PGM_CHAIN_ELEMENT::get_sfl_image_checksum(bool option_area) const
{
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_device != nullptr, "m_device != NULL");
    // In the bit assembler flow the stored "crc" value is returned as it stands, and option_area
    // has no effect. The device is checked first because it decides which source applies.
    if (support_ba_flow(m_device)) return sof_trait_dword(m_bitasm_device_info.get(), "crc", 0);
    if (m_bitfield == nullptr) return 0;
    return m_bitfield->get_checksum(m_device, option_area, false);
}

// Works on fuse path 0. An empty path gives 0, the same as an extension without a branch here, so
// the result alone does not tell a caller which case applied.
uint32_t PGM_CHAIN_ELEMENT::get_fuse_checksum() const
{
    const FIO_PATH& path = get_fuse_path(0);
    if (path.empty()) return 0;
    // The extension is compared as written.
    std::string extension = ".";
    extension += path.extension();
    if (extension == ".bky") return pgmio_chain_services().calculate_bky_crc(path);
    if (extension == ".fuse") {
        msg_local_vdebug("PGMIO", 2, "TODO: calculate checksum for .fuse");
        return 0;
    }
    if (extension == ".bek") {
        msg_local_vdebug("PGMIO", 2, "TODO: calculate checksum for .bek");
        return 0;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Option-register fields
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM option, char* buffer, uint32_t n_bytes,
                                                  uint32_t* n_bits) const
{
    // These refusals leave *n_bits untouched. Later ones do not, so callers should look at *n_bits
    // only after passing valid buffers and having an image loaded.
    if (buffer == nullptr || n_bytes == 0 || n_bits == nullptr || m_bitfield == nullptr) return false;
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_device != nullptr, "m_device != NULL");
    // Devices with the generator flow number their options differently, so the option is
    // translated first and the search through the device's records below is bypassed.
    if (m_device->get_fbgen_flow()) {
        const uint32_t fbgen_option = pgmio_chain_services().pcf_option_to_fbgen_option(option);
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, fbgen_option <= FBGEN_OPTION_MAX, "fbgen_option < UINT(NPCF_OB_DATA_MAX)");
        return get_bitstream_fbgen_option_data(fbgen_option, buffer, n_bytes, n_bits);
    }
    const std::vector<PGMIO_PCF_OPTIONS*>* options = record0_options(m_device);
    *n_bits = 0;
    for (const PGMIO_PCF_OPTIONS* entry : *options) {
        // The first entry with the wanted option settles the call, since each path through the
        // switch returns. If no entry matches, the loop ends with false and *n_bits at 0.
        if (entry == nullptr || entry->m_option != option) continue;
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, entry->m_position != 0xFFFF,
                    "(*pcf_options_list_iter)->m_position != 0xffff");
        *n_bits = entry->m_size;
        // Rounds up to whole bytes, so 9 bits need 2 bytes. The sum is done in 64 bits so that
        // adding 7 cannot wrap. On this refusal *n_bits holds the size in bits that the caller
        // must make room for.
        if ((uint64_t(*n_bits) + 7) / 8 > n_bytes) return false;
        // set_bit writes ones only, so the buffer has to be cleared before the switch fills it.
        memset(buffer, 0, n_bytes);
        const int family = pgmio_user_family(m_device);
        switch (static_cast<int>(option)) {
            case 54:
            case 55:
            case 56:
            case 57:
            case 58:
            case 61:
            case 62:
            case 78:
                PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, *n_bits == 1, "*n_bits == 1");
                // These one-bit options are read from the option register word, with the position
                // reduced to a place within 32 bits: position 37 reads bit 5.
                set_bit(buffer, 0, (m_bitfield->get_option_reg() >> (entry->m_position % 32)) & 1u);
                return true;
            case 106:
            case 131: {
                if (!pgmio_is_option_bit_family(family)) return false;
                PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, *n_bits == 1, "*n_bits == 1");
                bool value = false;
                // A field outside the image's option register cannot be read.
                if (!pgmio_option_reg_bit(*m_bitfield, entry->m_position, value)) return false;
                set_bit(buffer, 0, value);
                return true;
            }
            case 63:
                // Option 63 has two sources. Listed families hold it as a field in the option
                // register, copied bit by bit; if one bit cannot be read, the buffer is left
                // partly filled and the call fails. Other families take the low bits of the
                // image's POF id.
                if (pgmio_is_option_bit_family(family)) {
                    for (uint32_t k = 0; k < *n_bits; ++k) {
                        bool value = false;
                        if (!pgmio_option_reg_bit(*m_bitfield, entry->m_position + k, value)) return false;
                        set_bit(buffer, k, value);
                    }
                    return true;
                }
                PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, *n_bits <= 32, "*n_bits <= (sizeof(DWORD) << 3)");
                for (uint32_t k = 0; k < *n_bits; ++k) set_bit(buffer, k, (m_bitfield->get_pof_id() >> k) & 1u);
                return true;
            // An option that is in the records but has no reader here is reported with all ones in
            // *n_bits, which sets it apart from an option the records do not list, where *n_bits
            // is 0.
            default:
                *n_bits = 0xFFFFFFFFu;
                return false;
        }
    }
    return false;
}

bool PGM_CHAIN_ELEMENT::get_bitstream_fbgen_option_data(uint32_t option, char* buffer, uint32_t n_bytes,
                                                        uint32_t* n_bits) const
{
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_device != nullptr && m_device->get_fbgen_flow(),
                "m_device->get_fbgen_flow()");
    if (buffer == nullptr || n_bytes == 0 || n_bits == nullptr || m_bitfield == nullptr) return false;
    // No option bits are served in the bit assembler flow; the zero length goes with the false
    // result.
    if (support_ba_flow(m_device)) {
        *n_bits = 0;
        return false;
    }
    std::vector<PGMIO_FBGEN_OPTION_BIT> fields;
    if (!pgmio_chain_services().get_fbgen_option_bits(*this, fields)) return false;
    *n_bits = 0;
    memset(buffer, 0, n_bytes);
    bool matched = false;
    for (const PGMIO_FBGEN_OPTION_BIT& field : fields) {
        // One option may be spread over several fields, which are packed in list order without
        // gaps. A 3-bit field at position 40 followed by a 2-bit field at 70 fills buffer bits 0
        // to 2 and then 3 to 4.
        if (field.type != option) continue;
        matched = true;
        for (uint32_t k = 0; k < field.n_bits; ++k) {
            // Tested before each bit is stored, because the total length is known only once all
            // matching fields have been walked.
            PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, *n_bits < uint64_t(n_bytes) * 8, "(*n_bits) <= (n_bytes << 3)");
            bool value = false;
            if (!pgmio_option_reg_bit(*m_bitfield, field.position + k, value)) return false;
            set_bit(buffer, *n_bits, value);
            ++*n_bits;
        }
    }
    // False here means that no field had the wanted type; *n_bits is then 0 and the buffer is
    // cleared.
    return matched;
}

bool PGM_CHAIN_ELEMENT::modify_option_bit(uint32_t option, uint8_t* value, uint32_t n_bytes, uint32_t& written)
{
    // Cleared before the first test, so written is 0 whenever the call stops before reaching the
    // service.
    written = 0;
    if (m_device == nullptr || !m_device->get_fbgen_flow() || m_bv_lists[0] == nullptr) return false;
    PGMIO_BIT_VECTOR* frame = nullptr;
    for (PGMIO_BIT_VECTOR* v : *m_bv_lists[0]) {
        // The first option block in list 0 is the one handed on for modification; any later one is
        // not looked at.
        if (v != nullptr && v->get_fbgen_block_type() == FBGEN_OPTION_BLOCK) {
            frame = v;
            break;
        }
    }
    if (frame == nullptr) return false;
    const bool ok = pgmio_chain_services().modify_fbgen_option_frame(*this, *frame, option, value, n_bytes, written);
    if (ok) {
        // A number above the table's last index is shown in decimal instead of being looked up.
        // The message is built only after a successful change, and the unique_ptr frees it after
        // posting.
        const std::string name = option <= FBGEN_OPTION_MAX ? NPCF_OB_DATA_TYPE_NAMES[option] : std::to_string(option);
        std::unique_ptr<MSG_W> msg(pgmio_msg_update_option_bit(
            name, PROG_COMMON::convert_byte_array_to_hex_string(value, n_bytes, true, true)));
        if (msg) msg->post();
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Bitstream sizes and the option frame's error-detection settings
// ---------------------------------------------------------------------------
uint32_t PGM_CHAIN_ELEMENT::get_bitstream_size(bool skip_first, uint8_t index) const
{
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, index < MAX_BV_LIST_COUNT, "index < MAX_BV_LIST_COUNT");
    const BV_LIST* list = m_bv_lists[index];
    if (list == nullptr || list->empty()) return 0;
    // The leading descriptor is left out only when the caller asks for it, the list is list 0 and
    // the device has one. With vectors of 32, 1000 and 1000 bits the total is then 2000 instead of
    // 2032.
    const bool skip = index == 0 && skip_first && pgmio_has_leading_descriptor(m_device);
    uint32_t total = 0;
    for (size_t i = skip ? 1 : 0; i < list->size(); ++i) total += (*list)[i]->get_bit_size();
    return total;
}

uint32_t PGM_CHAIN_ELEMENT::get_edcrc_div()
{
    // 0 means not yet known. An option value of 0 maps to divisor 1, so it is still cached, while
    // a missing frame or refused read returns 0 and is tried again on the next call.
    if (m_edcrc_div != 0) return m_edcrc_div;
    const PGMIO_BIT_VECTOR* frame = first_of_type(m_bv_lists[0], PGMIO_OPTION_FRAME);
    if (frame == nullptr) return 0;
    uint32_t value = 0;
    if (!pgmio_chain_services().get_option_data(*this, *frame, PGMIO_PCF_OPTIONS_ENUM(66), value)) return 0;
    m_edcrc_div = edcrc_divisor(value);
    return m_edcrc_div;
}

uint32_t PGM_CHAIN_ELEMENT::get_edcrc_delay()
{
    // The unset mark is all ones because 0 can be a real delay. Without a frame or a readable
    // option the answer is 1, which is not stored, so a later call tries again.
    if (m_edcrc_delay != 0xFFFFFFFFu) return m_edcrc_delay;
    const PGMIO_BIT_VECTOR* frame = first_of_type(m_bv_lists[0], PGMIO_OPTION_FRAME);
    if (frame == nullptr) return 1;
    uint32_t value = 0;
    if (!pgmio_chain_services().get_option_data(*this, *frame, PGMIO_PCF_OPTIONS_ENUM(89), value)) return 1;
    m_edcrc_delay = value;
    return m_edcrc_delay;
}

uint32_t PGM_CHAIN_ELEMENT::get_minimum_emr_interval()
{
    if (m_minimum_emr_interval != 0) return m_minimum_emr_interval;
    // 20 x D x L / 1000 rounded up, plus 1.5 percent; in 64 bits, so that a
    // large divisor and load count do not wrap (mends a wrong interval).
    const uint64_t load = uint64_t(get_pr_load_count()) + 50;
    // Without an option frame the divisor is 0, which makes the interval 0 as well. That equals
    // the unset mark, so the next call calculates it anew.
    const uint64_t divisor = get_edcrc_div();
    const uint64_t b = (20 * divisor * load + 999) / 1000;
    // With divisor 256 and load count 950, b is 20 * 256 * 1000 / 1000 = 5120 and the extra is
    // 76800 / 1000 = 76, giving 5196. The extra is rounded down, so it is 0 for b below 67.
    m_minimum_emr_interval = static_cast<uint32_t>(b + (15 * b) / 1000);
    return m_minimum_emr_interval;
}

bool PGM_CHAIN_ELEMENT::internal_scrubbing_enable()
{
    // A separate flag is needed because false is a valid answer and cannot also mark the value as
    // unknown.
    if (m_internal_scrubbing_determined) return m_internal_scrubbing;
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, !m_internal_scrubbing, "!m_internal_scrubbing");
    const BV_LIST* list = m_bv_lists[0];
    const PGMIO_BIT_VECTOR* frame = nullptr;
    const bool fbgen = m_device != nullptr && m_device->get_fbgen_flow();
    if (list != nullptr) {
        for (const PGMIO_BIT_VECTOR* v : *list) {
            if (v == nullptr) continue;
            // In the generator flow the option frame is known by its block type, otherwise by its
            // vector type. The first match is used.
            if (fbgen ? v->get_fbgen_block_type() == FBGEN_OPTION_BLOCK
                      : v->get_type() == PGMIO_OPTION_FRAME) {
                frame = v;
                break;
            }
        }
    }
    if (frame != nullptr) {
        uint32_t scrub = 0;
        uint32_t option62 = 0;
        PGMIO_CHAIN_SERVICES& services = pgmio_chain_services();
        // A refused read leaves the answer open for a later call.
        if (!services.get_option_data(*this, *frame, PGMIO_PCF_OPTIONS_ENUM(109), scrub)) return false;
        if (!services.get_option_data(*this, *frame, PGMIO_PCF_OPTIONS_ENUM(62), option62)) return false;
        const int family = pgmio_user_family(m_device);
        // Scrubbing counts as enabled only if option 109 is 1 and option 62 has the value its
        // family expects. With both at 1 the answer is true for these two families and false for
        // the others.
        const uint32_t wanted62 = (family == PGMIO_FAMILY_BRAMOLDEN || family == PGMIO_FAMILY_VELDRIN10GX) ? 1 : 0;
        m_internal_scrubbing = scrub == 1 && option62 == wanted62;
    }
    // Reached without a frame too, so a list without an option frame settles the answer as false
    // for later calls.
    m_internal_scrubbing_determined = true;
    return m_internal_scrubbing;
}

// ---------------------------------------------------------------------------
// ERAM and LUTRAM columns, K4 frames
// ---------------------------------------------------------------------------
ERAM_INFO* PGM_CHAIN_ELEMENT::get_eram_info(uint32_t& count)
{
    // The returned table is the element's own cached array, shared by later calls, so callers must
    // not delete it. get_lutram_info works the same way on its own pair of fields.
    return cached_ram_table(m_device, PGMIO_MEMORY_TYPE_ENUM(1), m_eram_info, m_eram_size, "m_eram_info != NULL",
                            count);
}

ERAM_INFO* PGM_CHAIN_ELEMENT::get_lutram_info(uint32_t& count)
{
    return cached_ram_table(m_device, PGMIO_MEMORY_TYPE_ENUM(3), m_lutram_info, m_lutram_size, "m_lutram_info != NULL",
                            count);
}

bool PGM_CHAIN_ELEMENT::get_k4_info(uint32_t frame)
{
    // All ones means the list has not been walked yet. A missing list returns without changing
    // that, so a list that arrives later is still examined; a list without K4 frames is remembered
    // as 0.
    if (m_n_k4_info == 0xFFFFFFFFu) {
        const BV_LIST* list = m_bv_lists[0];
        if (list == nullptr) return false;
        uint32_t n_k4 = 0;
        for (const PGMIO_BIT_VECTOR* v : *list)
            if (v != nullptr && v->get_type() == PGMIO_CORE_K4_FRAME) ++n_k4;
        if (n_k4 > 0) {
            PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_k4_info == nullptr, "m_k4_info == NULL");
            m_k4_info = new uint32_t[n_k4];
            uint32_t counter = 0;
            uint32_t slot = 0;
            for (const PGMIO_BIT_VECTOR* v : *list) {
                if (v == nullptr) continue;
                if (v->get_type() == PGMIO_CORE_FRAME) {
                    ++counter;
                } else if (v->get_type() == PGMIO_CORE_K4_FRAME) {
                    // Core and K4 frames share one running number, and only the K4 numbers are
                    // stored. The sequence core, core, K4, core, K4 stores 2 and 4.
                    m_k4_info[slot++] = counter++;
                }
            }
        }
        m_n_k4_info = n_k4;
    }
    if (m_n_k4_info == 0) return false;
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, m_k4_info != nullptr, "m_k4_info != NULL");
    for (uint32_t i = 0; i < m_n_k4_info; ++i) {
        if (m_k4_info[i] == frame) return true;
        // The numbers were stored in rising order, so the search can stop at the first larger one.
        // With 2 and 4 stored, frame 3 ends at 4.
        if (m_k4_info[i] > frame) return false;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Serial configuration device, ICB backup
// ---------------------------------------------------------------------------
const DIZ_IVOICE* PGM_CHAIN_ELEMENT::get_asc_dev_info(uint32_t& cascaded_count) const
{
    cascaded_count = 0;
    constexpr int FAMILY_ASC = 10;
    constexpr uint32_t MAX_CASCADED = 3;  // PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT
    const DIZ_IVOICE* sec = get_sec_device(0);
    // A null result goes with a count of 0. The secondary device must belong to the serial
    // configuration family before its records and name are used.
    if (sec == nullptr || pgmio_user_family(sec) != FAMILY_ASC) return nullptr;
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_record(sec, 0);
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, record != nullptr, "tree_list != NULL");
    const uint32_t asc_bit_count = record->get_device_bit_count();
    std::string name;
    if (!pgmio_chain_services().get_child_user_display_name(*this, 0, name)) return nullptr;

    for (uint32_t n = 0; n <= MAX_CASCADED; ++n) {
        std::string suffix = "*";
        suffix += std::to_string(n);
        const size_t at = name.find(suffix);
        // The suffix has to be the very end of the name, so "*2" inside "X*25" is passed over.
        // Such a leftover star is caught by the check after the loop.
        if (at == std::string::npos || at + suffix.size() != name.size()) continue;
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, n != 0 && n != 1 && n <= MAX_CASCADED,
                    "cascaded_count != 0 && cascaded_count != 1 && cascaded_count <= "
                    "PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
        // The part before the star names the single flash. For "X*2" the device X is looked up,
        // and the secondary device's bit count must be exactly twice that of X; the product is
        // formed in 64 bits so it cannot wrap.
        const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name.substr(0, at));
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, device != nullptr, "dev != NULL");
        const PGMIO_PCF_FILE_INFO* one = pgmio_device_record(device, 0);
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO,
                    one != nullptr && uint64_t(asc_bit_count) == uint64_t(n) * one->get_device_bit_count(),
                    "asc_bit_count == (cascaded_count * tree_list->at(0)->get_device_bit_count())");
        cascaded_count = n;
        return device;
    }
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, name.find('*') == std::string::npos,
                "flash_name.find(\"*\") == STL_STRING::npos");
    // A name without a star is one plain flash: the secondary device itself is returned with a
    // count of 1.
    cascaded_count = 1;
    return sec;
}

bool PGM_CHAIN_ELEMENT::get_nrb_info(uint32_t& start, uint32_t& size, uint32_t index) const
{
    if (m_bitfield == nullptr || m_bitfield->get_flash_mapping() == nullptr) return false;
    const PGMIO_FLASH_MAPPING* mapping = m_bitfield->get_flash_mapping();
    const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
    // With several flashes the index selects the mapping of one secondary bitfield. An index past
    // the end, or an image with a single flash, keeps the image's own mapping.
    if (m_bitfield->is_multiple_flash() && list != nullptr && index < list->size()) {
        const PGMIO_SEC_BITFIELD* sec = (*list)[index];
        if (sec == nullptr) return false;
        mapping = sec->get_flash_mapping();
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, mapping != nullptr, "options1 != 0");
    }
    // Preset to an empty range before the service runs. The earlier refusals leave start and size
    // as the caller passed them.
    start = 0xFFFFFFFFu;
    size = 0;
    return pgmio_chain_services().get_nrb_info(*this, *mapping, start, size);
}

uint32_t PGM_CHAIN_ELEMENT::get_asc_mode_info() const
{
    // 0 is also the answer when there is no image or no secondary bitfield.
    if (m_bitfield == nullptr || m_bitfield->get_sec_bitfield() == nullptr) return 0;
    return m_bitfield->get_sec_bitfield()->get_asc_mode_info();
}

PGM_FLASH_BLOCK_TYPE PGM_CHAIN_ELEMENT::get_icb_backup_block(uint32_t* address, bool* dual_image,
                                                             PGMIO_CONFIG_SCHEME* scheme) const
{
    // Any invalid result leaves the three output arguments untouched, because they are written
    // only after the block has been chosen.
    if (m_bitfield == nullptr || m_device == nullptr || pgmio_user_family(m_device) != PGMIO_FAMILY_KELDRAVONN)
        return PGM_FLASH_BLOCK_INVALID;
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_record(m_device, 1);
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, record != nullptr, "pcf != NULL");
    const std::vector<PGMIO_PCF_OPTIONS*>* options = record->get_options_list();
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, options != nullptr, "option_list != NULL");

    // Main-data bits are numbered with the order reversed in each 32-bit
    // word. A field outside the image gives no block.
    const uint8_t* data = m_bitfield->get_base_address();
    const uint64_t n_image_bits = m_bitfield->get_qword_bit_size();
    auto image_bit = [&](uint64_t b, bool& value) {
        // Bit 0 maps to 31 and bit 33 to 62, which is bit 6 of byte 7. The range test is made on
        // the mapped position, since that is the one being read.
        const uint64_t p = (b - b % 32) + 31 - b % 32;
        if (data == nullptr || p >= n_image_bits) return false;
        value = ((data[p / 8] >> (p % 8)) & 1u) != 0;
        return true;
    };
    uint32_t cfm_add = 0;
    bool dual = false;
    int done = 0;
    for (const PGMIO_PCF_OPTIONS* entry : *options) {
        if (entry == nullptr) continue;
        if (entry->m_option == PGMIO_PCF_OPTIONS_ENUM(36) && entry->m_size >= 1) {
            for (uint32_t k = 0; k < entry->m_size; ++k) {
                bool bit = false;
                if (!image_bit(uint64_t(entry->m_addr) + k, bit)) return PGM_FLASH_BLOCK_INVALID;
                // Bits from 32 on are still read, so a field that runs past the image is refused,
                // but they add nothing to the 32-bit value.
                if (bit && k < 32) cfm_add |= 1u << k;
            }
            ++done;
        } else if (entry->m_option == PGMIO_PCF_OPTIONS_ENUM(37)) {
            PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, entry->m_size == 1, "icb_bit_count == 1");
            if (!image_bit(entry->m_addr, dual)) return PGM_FLASH_BLOCK_INVALID;
            ++done;
        }
        // The two options may come in either order; the walk ends once two entries have been
        // taken.
        if (done == 2) break;
    }
    // Mended: a device whose records lack the two options gives no block
    // (loading its file ended in an internal error).
    if (done != 2) return PGM_FLASH_BLOCK_INVALID;

    PGM_FLASH_BLOCK_TYPE block;
    PGMIO_CONFIG_SCHEME chosen;
    // A set dual-image bit decides alone: the block is CFM0 whatever the address field holds, and
    // the limit on that field is not applied.
    if (dual) {
        block = PGM_FLASH_BLOCK_CFM0;
        chosen = PGMIO_CONFIG_SCHEME(19);
    } else {
        // Mended: a CFM address above 3 comes from the file and gives no
        // block (it was an internal error while loading the file).
        if (cfm_add > 3) return PGM_FLASH_BLOCK_INVALID;
        // Bit 1 is tested first and outranks bit 0: values 2 and 3 give CFM2, 1 gives CFM0 and 0
        // gives CFM1.
        if (cfm_add & 2u) {
            block = PGM_FLASH_BLOCK_CFM2;
            chosen = PGMIO_CONFIG_SCHEME(16);
        } else if (cfm_add & 1u) {
            block = PGM_FLASH_BLOCK_CFM0;
            chosen = PGMIO_CONFIG_SCHEME(17);
        } else {
            block = PGM_FLASH_BLOCK_CFM1;
            chosen = PGMIO_CONFIG_SCHEME(15);
        }
    }
    if (address != nullptr) {
        const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = record->get_internal_flash_constants();
        PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, flash != nullptr, "flash_constant != NULL");
        *address = 0xFFFFFFFFu;
        // The address stays all ones if the device's table does not list the block. The flash
        // constants are needed only when the caller asks for an address.
        for (uint32_t i = 0; i < flash->m_block_count; ++i)
            if (flash->m_block_enums[i] == uint32_t(block)) *address = flash->m_block_addresses[i];
    }
    if (dual_image != nullptr) *dual_image = dual;
    if (scheme != nullptr) *scheme = chosen;
    return block;
}

bool PGM_CHAIN_ELEMENT::check_icb_backup_integrity(const uint8_t* data)
{
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, data != nullptr, "data != NULL");
    static const char letters[] = "PGMICB";
    // The letters sit at the even offsets 0 to 10. The caller must supply at least 16 bytes,
    // because the CRC below covers the whole block.
    for (int i = 0; i < 6; ++i)
        if (data[2 * i] != uint8_t(letters[i])) return false;
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < 16; ++i) {
        // Bytes 12 and 14 hold the CRC itself and are left out; the odd bytes, 13 and 15 among
        // them, are included. The CRC is carried from byte to byte, so the order matters.
        if (i == 12 || i == 14) continue;
        crc = PROG_COMMON::calculate_crc16(&data[i], 0, 8, crc, 0xA001);
    }
    // The low half is stored first: a CRC of 0x1234 needs 0x34 at offset 12 and 0x12 at offset 14.
    return data[12] == (crc & 0xFFu) && data[14] == (crc >> 8);
}

// ---------------------------------------------------------------------------
// Speed-mode helper image
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::get_pof_speedmode_image(const DIZ_IVOICE* device, std::string& path)
{
    PGMIO_CHECK(SOURCE_CHAIN_FILE_INFO, device != nullptr, "device != NULL");
    const std::string name = pgmio_lower(device->get_pcf());
    char id[16];
    // The POF id has at least two hex digits and the IDCODE eight, both in lower case, so id 10
    // appears as "0a". A device without JTAG information uses "00000000". The file names on disk
    // must follow the same form.
    snprintf(id, sizeof id, "%02x", unsigned(device->get_pof_id()));
    uint32_t idcode = 0;
    if (device->jtag_info() != nullptr) idcode = device->jtag_info()->idcode(0).idcode();
    char code[16];
    snprintf(code, sizeof code, "%08x", unsigned(idcode));
    const int package_code = static_cast<int>(device->get_pkg_type());
    // A package code outside 1 to 19 gives an empty package name without a string lookup, so only
    // the pin count remains in that part of the file name.
    const std::string package =
        (package_code >= 1 && package_code <= 19) ? pgmio_lower(dstr_get_user_string(device->get_pkg_type())) : "";
    const std::string folder = gen_get_device_db_fullpath() + "/programmer/helper_sofs/";
    const std::string stem = folder + name + "_" + id + "_" + code + "_";

    // The image for the exact package and pin count is preferred; the name without them is the
    // fallback. If neither exists, path still holds the fallback name, so the caller must go by
    // the return value.
    path = stem + package + std::to_string(device->get_n_pins()) + "_pof_speedmode.sof";
    if (FIO_FILE_SYSTEM::exists(path)) return true;
    path = stem + "pof_speedmode.sof";
    return FIO_FILE_SYSTEM::exists(path);
}
