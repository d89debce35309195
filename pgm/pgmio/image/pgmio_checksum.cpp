// Image checksums and JTAG user codes by device family, and the MEAB RAM
// column reversal of the families that keep embedded-RAM columns reversed.
#include <algorithm>
#include <cstring>
#include <memory>

#include "core_messages.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_bitfield_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

// Sums image bytes and reads or writes the user code by rules chosen from a device's family
// numbers. The PGMIO_BITFIELD members wrap the device in a PGMIO_FAMILY_RULE and hand it to the
// pgmio_rule functions, which fetch the programming record through it when they need one. The
// checksum rules can leave out the bits that hold the user code, so a code derived from the sum
// does not disturb it. The column reversal changes the image in place and flips its tainted flag,
// which tells the checksum to undo the reversal on a copy first.
const char* const SOURCE_CHECKSUM = "pgm/pgmio/pgmio_checksum";

// Option codes of the records' option lists.
constexpr uint32_t OPTION_USER_CODE_WINDOW = 10;  // the user-code bits of configuration PROMs
constexpr uint32_t OPTION_USER_CODE_BIT = 67;     // one user-code bit of the flash CPLDs 47 and 68

// The valid bits of the last byte of an n-bit buffer.
uint8_t last_byte_mask(uint64_t n_bits)
{
    // 12 bits leave r = 4 and the mask 0x0F. A full last byte has r = 0, where the shift would
    // give 0 and drop the byte, hence the separate 0xFF.
    const unsigned r = static_cast<unsigned>(n_bits % 8);
    return r == 0 ? 0xFF : static_cast<uint8_t>((1u << r) - 1);
}

// Sums modulo 2^32. n_bytes must be the byte count of n_bits, because the mask is applied to byte
// n_bytes - 1: FF FF with 12 bits gives 255 + 15 = 270.
uint32_t sum_with_last_mask(const uint8_t* data, uint64_t n_bytes, uint64_t n_bits)
{
    uint32_t sum = 0;
    if (data == nullptr || n_bytes == 0) return 0;
    for (uint64_t i = 0; i + 1 < n_bytes; ++i) sum += data[i];
    return sum + (data[n_bytes - 1] & last_byte_mask(n_bits));
}

bool in(uint32_t value, std::initializer_list<uint32_t> set)
{
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Returns a reference into the record, not a copy. The entries may be null, so the loops over the
// list test each pointer.
const std::vector<PGMIO_PCF_OPTIONS*>& option_list_of(const PGMIO_PCF_FILE_INFO* record)
{
    PGMIO_CHECK(SOURCE_CHECKSUM, record != nullptr && record->get_options_list() != nullptr, "option_list != NULL");
    return *record->get_options_list();
}

// The image bit, 0 beyond the main array.
uint32_t image_bit(const PGMIO_BITFIELD& image, uint64_t bit)
{
    // The limit is the byte size, so padding bits of the last byte can still be read. Bits count
    // from the least significant one: bit 11 is bit 3 of byte 1.
    if (bit >= image.get_byte_size() * 8) return 0;
    return (image.get_base_address()[bit / 8] >> (bit % 8)) & 1u;
}

// Bit base of the DRESKAN option bits: the first DRESKAN constants entry.
uint64_t dreskan_option_base(const PGMIO_FAMILY_RULE& rule)
{
    // Tests family, while the callers choose their branch by user_family. Any other family gets
    // base 0, which leaves an option's own address unshifted.
    if (rule.family != 69) return 0;
    const PGMIO_DRESKAN_CONSTANTS* constants = rule.get_record()->get_dreskan_constants(-1);
    PGMIO_CHECK(SOURCE_CHECKSUM, constants != nullptr, "dreskan_constants != NULL");
    // The constant is a byte address and becomes a bit position: 16 gives 128. It is widened first
    // so that the product cannot wrap in 32 bits.
    return static_cast<uint64_t>(constants->m_option_bits_addr) * 8;
}

}  // namespace

// ---------------------------------------------------------------------------
// Rules
// ---------------------------------------------------------------------------
const PGMIO_PCF_FILE_INFO* PGMIO_FAMILY_RULE::get_record() const
{
    // Caches the record in the mutable member, so one rule fetches it at most once even through a
    // const reference. A rule built with its record set never asks the device.
    if (record == nullptr) record = pgmio_first_pcf_record(device, SOURCE_CHECKSUM);
    return record;
}

// Leaves the record null, so a rule that needs none costs no fetch. The device pointer is kept and
// must stay valid as long as the rule is used.
PGMIO_FAMILY_RULE pgmio_family_rule_of(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_CHECKSUM, device != nullptr, "device != NULL");
    PGMIO_FAMILY_RULE rule;
    rule.family = static_cast<uint32_t>(device->get_family_type());
    rule.user_family = static_cast<uint32_t>(device->get_user_family_type());
    rule.device = device;
    return rule;
}

// Adds up the main array and the CFF bytes modulo 2^32. Unless whole is set, the n_bits bits from
// start_bit on are left out. With a null rule the main array is summed as it stands, tainted or
// not.
uint32_t pgmio_rule_compute_checksum(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE* rule, bool whole,
                                     uint32_t start_bit, uint32_t n_bits)
{
    // A tainted image is summed in file order: over a copy with the column
    // reversal undone.
    std::unique_ptr<PGMIO_BITFIELD> copy;
    // These point at the image or, for a tainted one, into copy. The copy is therefore declared
    // outside the block that fills it and lives until the sum is done.
    const uint8_t* data = image.get_base_address();
    uint64_t n_bytes = image.get_byte_size();
    if (rule != nullptr && image.get_tainted_flag()) {
        copy = std::make_unique<PGMIO_BITFIELD>(image, image.get_qword_bit_size());
        // The reversal is its own inverse, so applying it again restores file order. It runs on
        // the copy and the caller's image stays as it is.
        pgmio_rule_mask_meab_ram_columns(*rule, *copy);
        data = copy->get_base_address();
        n_bytes = copy->get_byte_size();
    }

    uint32_t sum = 0;
    // An empty main array is skipped, as n_bytes - 1 would wrap. The CFF bytes are still added
    // below.
    if (n_bytes != 0) {
        const uint64_t start = start_bit;
        const uint64_t begin_byte = start / 8;
        // end_byte is the last byte of the range, inclusive. With n_bits 0 and start 0 the
        // subtraction would wrap, so that case takes begin_byte.
        const uint64_t end_byte = n_bits != 0 ? (start + n_bits - 1) / 8 : begin_byte;
        PGMIO_CHECK(SOURCE_CHECKSUM, whole || end_byte <= n_bytes - 1, "end_byte <= i");
        // Every byte before the last counts whole, but for the bytes of the
        // excluded range: of those only the first and last byte's bits
        // outside the range count.
        const uint64_t last = n_bytes - 1;
        const auto add = [&](uint64_t from, uint64_t to) {
            for (uint64_t i = from; i < to; ++i) sum += data[i];
        };
        if (whole) {
            add(0, last);
        } else {
            // Limited to last, because the final byte needs its own mask and is added separately.
            add(0, std::min(begin_byte, last));
            const uint64_t ends[2] = {begin_byte, end_byte};
            // A range inside one byte gets a single pass, otherwise its outside bits would count
            // twice.
            for (int k = 0; k < (end_byte == begin_byte ? 1 : 2); ++k) {
                const uint64_t i = ends[k];
                if (i >= last) continue;
                uint8_t mask = 0;
                if (n_bits != 0) {
                    // Keeps the bits below the range in its first byte. For start 12 and n_bits 8,
                    // bits 12 to 19, byte 1 gets 0x0F.
                    const uint8_t low = i == begin_byte ? static_cast<uint8_t>((1u << (start % 8)) - 1) : 0;
                    // Marks the range's own bits in its last byte, and the complement keeps those
                    // above it: in the same example 20 % 8 = 4 gives h = 0x0F and byte 2 keeps
                    // 0xF0. If the range ends on a byte boundary, h is 0 and high must stay 0,
                    // since ~h would let the whole excluded byte count.
                    const uint8_t h = static_cast<uint8_t>((1u << ((start + n_bits) % 8)) - 1);
                    const uint8_t high = (i == end_byte && h != 0) ? static_cast<uint8_t>(~h) : 0;
                    PGMIO_CHECK(SOURCE_CHECKSUM, (low & high) == 0, "(low_mask & high_mask) == 0");
                    mask = low | high;
                }
                sum += data[i] & mask;
            }
            add(std::min(end_byte + 1, last), last);
        }
        // A range that ends in the last byte takes that byte out of the sum. Otherwise only its
        // valid bits count, so padding has no influence.
        if (whole || end_byte != n_bytes - 1) sum += data[n_bytes - 1] & last_byte_mask(image.get_qword_bit_size());
    }
    // The CFF bytes always come from the image itself.
    const uint8_t* cff = image.get_cff_base_address();
    if (image.get_cff_bit_size() != 0 && cff != nullptr)
        sum += sum_with_last_mask(cff, pgmio_bytes_of(image.get_cff_bit_size()), image.get_cff_bit_size());
    return sum;
}

// Sums either the UNVM bytes or the main array, without the CFF bytes. A missing or empty section
// gives 0.
uint32_t pgmio_rule_brevako_checksum(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule, bool whole, bool unvm)
{
    const uint64_t n_bits = unvm ? image.get_unvm_bit_size() : image.get_bit_size();
    const uint8_t* source = unvm ? image.get_unvm_base_address() : image.get_base_address();
    const uint64_t n_bytes = pgmio_bytes_of(n_bits);
    if (source == nullptr || n_bytes == 0) return 0;
    // Works on a copy so that the user-code bits can be cleared without changing the image.
    std::vector<uint8_t> copy(source, source + n_bytes);
    // The option addresses index the main array, so they are not applied to UNVM data.
    if (!whole && !unvm) {
        for (const PGMIO_PCF_OPTIONS* option : option_list_of(rule.get_record())) {
            if (option == nullptr || static_cast<uint32_t>(option->m_option) != OPTION_USER_CODE_BIT) continue;
            PGMIO_CHECK(SOURCE_CHECKSUM, option->m_size == 1, "(*list_iter)->m_size == 1");
            PGMIO_CHECK(SOURCE_CHECKSUM, option->m_addr < copy.size(), "m_addr < n_bytes");
            // Here m_addr is a byte index and m_mask picks the bit, whereas the option code 10
            // addresses count in bits. Mask 0x08 turns 0xFF into 0xF7 and lowers the sum by 8.
            copy[option->m_addr] &= static_cast<uint8_t>(~option->m_mask);
        }
    }
    return sum_with_last_mask(copy.data(), copy.size(), n_bits);
}

// Picks by user_family which bits count as user code and are left out when whole is false. unvm
// matters only to families 47 and 68.
uint32_t pgmio_rule_checksum(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule, bool whole, bool unvm)
{
    const uint32_t uf = rule.user_family;
    // These two families are summed whole, whatever the caller passed.
    if (in(uf, {10, 25})) return pgmio_rule_compute_checksum(image, &rule, true, 0, 0);
    if (in(uf, {26, 69})) {
        const PGMIO_PCF_OPTIONS* window = nullptr;
        for (const PGMIO_PCF_OPTIONS* option : option_list_of(rule.get_record()))
            if (option && static_cast<uint32_t>(option->m_option) == OPTION_USER_CODE_WINDOW) window = option;
        // Without a user-code window in the record the checksum is reported as 0, not as an error.
        if (window == nullptr) return 0;
        const uint64_t start = dreskan_option_base(rule) + window->m_addr;
        return pgmio_rule_compute_checksum(image, &rule, whole, static_cast<uint32_t>(start), window->m_size);
    }
    if (in(uf, {41, 43, 44, 42, 45})) {
        const uint32_t width = in(uf, {42, 45}) ? 16 : 32;
        const uint32_t device_bits = rule.get_record()->get_device_bit_count();
        // The window is the last 16 or 32 bits of the device: 1000 device bits and width 32 start
        // it at bit 968. A smaller device would make the unsigned subtraction wrap.
        PGMIO_CHECK(SOURCE_CHECKSUM, device_bits >= width, "device bit count >= user code bits");
        return pgmio_rule_compute_checksum(image, &rule, whole, device_bits - width, width);
    }
    if (in(uf, {47, 68})) return pgmio_rule_brevako_checksum(image, rule, whole, unvm);
    return pgmio_rule_compute_checksum(image, &rule, whole, 0, 0);
}

// Reads the code out of the image bits where the family keeps it there. Family 73 and the user
// families not listed return the code stored in the image object.
uint32_t pgmio_rule_user_code(const PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule)
{
    const uint32_t uf = rule.user_family;
    if (rule.family == 73) return image.get_jtag_user_code();
    if (in(uf, {25, 26, 69})) {
        uint64_t position = dreskan_option_base(rule);
        uint32_t n = 0;
        for (const PGMIO_PCF_OPTIONS* option : option_list_of(rule.get_record())) {
            if (option == nullptr || static_cast<uint32_t>(option->m_option) != OPTION_USER_CODE_WINDOW) continue;
            position += option->m_addr;
            n = option->m_size;
        }
        uint32_t code = 0;
        // Bit k of the code comes from position + k, least significant first. The limit of 32
        // keeps the shift defined for wider windows, and positions beyond the array read as 0.
        for (uint32_t k = 0; k < std::min<uint32_t>(n, 32); ++k) code |= image_bit(image, position + k) << k;
        return code;
    }
    if (in(uf, {41, 43, 44, 42, 45})) {
        const uint32_t width = in(uf, {42, 45}) ? 16 : 32;
        const uint64_t n_bits = image.get_bit_size();
        uint32_t code = 0;
        // The window is counted back from the image's own bit size. An image shorter than the
        // window gives code 0 and avoids a wrapped position.
        if (n_bits >= width) {
            for (uint32_t k = 0; k < width; ++k) code |= image_bit(image, n_bits - width + k) << k;
        }
        return code;
    }
    if (in(uf, {47, 68})) {
        // These families scatter the code over single bits, one option each. The order of the list
        // sets the order of the bits: the first matching option supplies bit 0.
        uint32_t bits = 0;
        uint32_t jtag_uc_bit_count = 0;
        for (const PGMIO_PCF_OPTIONS* option : option_list_of(rule.get_record())) {
            if (option == nullptr || static_cast<uint32_t>(option->m_option) != OPTION_USER_CODE_BIT) continue;
            PGMIO_CHECK(SOURCE_CHECKSUM, option->m_size == 1, "(*list_iter)->m_size == 1");
            const uint8_t byte = option->m_addr < image.get_byte_size() ? image.get_base_address()[option->m_addr] : 0;
            // The count is checked only after the loop, so this guard keeps a 33rd option from
            // shifting out of range before then.
            if (jtag_uc_bit_count < 32 && (byte & option->m_mask) != 0) bits |= 1u << jtag_uc_bit_count;
            ++jtag_uc_bit_count;
        }
        PGMIO_CHECK(SOURCE_CHECKSUM, jtag_uc_bit_count == 32, "jtag_uc_bit_count == 32");
        // The image holds the code inverted. If only the first option's bit is clear, bits is
        // 0xFFFFFFFE and the code is 1.
        return ~bits;
    }
    return image.get_jtag_user_code();
}

// Derives the user code from the checksum. For the families listed it also writes the code into
// the image, for others the image stays unchanged. The record is fetched in either case.
uint32_t pgmio_rule_auto_usercode(PGMIO_BITFIELD& image, const PGMIO_FAMILY_RULE& rule)
{
    const uint32_t device_bits = rule.get_record()->get_device_bit_count();
    if (in(rule.family, {41, 43, 44, 42, 45})) {
        const uint32_t width = in(rule.family, {42, 45}) ? 16 : 32;
        // Guards the write below as well as the subtraction: the window must lie inside the image.
        PGMIO_CHECK(SOURCE_CHECKSUM, device_bits >= width && device_bits <= image.get_qword_bit_size(),
                    "user code bits inside the image");
        // The window is left out of the sum, so the result does not depend on the code the image
        // held before.
        const uint32_t code = pgmio_rule_compute_checksum(image, &rule, false, device_bits - width, width);
        // Least significant byte first, the order in which pgmio_rule_user_code reads the code
        // back. With width 16 only the low two bytes are handed on: a sum of 0x00012345 stores
        // 0x2345.
        uint8_t bytes[4] = {static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
                            static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)};
        PGMIO_BITFIELD::write_bitstream_by_location(image.get_base_address(), bytes, device_bits - width, width);
        return code;
    }
    return pgmio_rule_compute_checksum(image, &rule, false, 0, 0);
}

namespace {

// Decides by user_family, not family, whether the reversal and its fit test do anything at all.
bool is_meab_family(const PGMIO_FAMILY_RULE& rule)
{
    return in(rule.user_family, {14, 16, 18, 57, 64});
}

// The last configuration row that an ERAM location's segments reach.
uint64_t last_meab_row(const PGMIO_ERAM_LOCATIONS& loc)
{
    // Start row 10, 3 segments, step 20 and 4 rows per segment end at 10 + 2 * 20 + 3 = 53. Needs
    // a nonzero m_n_row and m_row_size, or the subtractions wrap, so has_meab_segments is asked
    // first.
    return uint64_t(loc.m_start_row) + uint64_t(loc.m_n_row - 1u) * loc.m_row_step + (loc.m_row_size - 1u);
}

bool has_meab_segments(const PGMIO_ERAM_LOCATIONS& loc)
{
    // With fewer than two columns there is nothing to swap.
    return loc.m_n_row != 0 && loc.m_row_size != 0 && loc.m_col_size >= 2;
}

}  // namespace

// Tells in advance whether the reversal would stay inside the image, without changing it. Devices
// with nothing to reverse fit any image.
bool pgmio_rule_meab_ram_columns_fit(const PGMIO_FAMILY_RULE& rule, const PGMIO_BITFIELD& image)
{
    if (!is_meab_family(rule)) return true;
    const PGMIO_PCF_FILE_INFO* record = rule.get_record();
    const PGMIO_ERAM_LOCATIONS* locations = record->get_eram_locations();
    const PGMIO_F2P_CONSTANTS* f2p_constants = record->get_f2p_constants();
    // Missing constants are faults of the device data, reported by the
    // reversal itself.
    if (locations == nullptr || record->get_n_eram_locations() == 0) return true;
    if (f2p_constants == nullptr || f2p_constants->m_frame_bits == 0) return true;
    const uint64_t n_cram_bits = image.get_bit_size();
    const uint64_t n_frame_bits = f2p_constants->m_frame_bits;
    // An image that does not divide into whole rows does not fit. The zero test is needed because
    // 0 % n_frame_bits would pass.
    if (n_cram_bits == 0 || n_cram_bits % n_frame_bits != 0 || image.get_base_address() == nullptr) return false;
    const uint64_t row_length = n_cram_bits / n_frame_bits;
    for (uint16_t e = 0; e < record->get_n_eram_locations(); ++e) {
        const PGMIO_ERAM_LOCATIONS& loc = locations[e];
        if (!has_meab_segments(loc)) continue;
        // The image has n_frame_bits rows of row_length bits.
        const uint64_t last_row = last_meab_row(loc);
        // Must precede the bit test: a row below n_frame_bits keeps last_row * row_length below
        // n_cram_bits, so the product cannot wrap.
        if (last_row >= n_frame_bits) return false;
        // Testing the last column of the last row is enough, since the other segment rows of this
        // location lie at lower bit positions.
        if (loc.m_start_column + last_row * row_length + loc.m_col_size - 1u >= n_cram_bits) return false;
    }
    return true;
}

// Mirrors the column range of each ERAM location in place, row by row. A second call restores the
// image. For other families, or without locations, it returns early and leaves the tainted flag
// alone.
void pgmio_rule_mask_meab_ram_columns(const PGMIO_FAMILY_RULE& rule, PGMIO_BITFIELD& image)
{
    if (!is_meab_family(rule)) return;
    const PGMIO_PCF_FILE_INFO* record = rule.get_record();
    const PGMIO_F2P_CONSTANTS* f2p_constants = record->get_f2p_constants();
    PGMIO_CHECK(SOURCE_CHECKSUM, f2p_constants != nullptr, "f2p_constants != NULL");
    const PGMIO_ERAM_LOCATIONS* meab_ram_column_info = record->get_eram_locations();
    // A device without ERAM locations has no columns to reverse (this was an
    // internal error on every valid file of such a device).
    if (meab_ram_column_info == nullptr || record->get_n_eram_locations() == 0) return;
    const uint64_t n_cram_bits = image.get_bit_size();
    const uint64_t n_frame_bits = f2p_constants->m_frame_bits;
    PGMIO_CHECK(SOURCE_CHECKSUM, n_cram_bits != 0, "n_cram_bits != 0");
    PGMIO_CHECK(SOURCE_CHECKSUM, n_frame_bits != 0 && n_cram_bits % n_frame_bits == 0,
                "n_cram_bits % n_frame_bits == 0");
    const uint64_t row_length = n_cram_bits / n_frame_bits;
    uint8_t* cram_array = image.get_base_address();
    PGMIO_CHECK(SOURCE_CHECKSUM, cram_array != nullptr, "cram_array");

    auto bit_of = [cram_array](uint64_t b) { return (cram_array[b / 8] >> (b % 8)) & 1u; };
    // Sets or clears one bit and keeps its neighbours, which may belong to columns outside the
    // range.
    auto put = [cram_array](uint64_t b, unsigned v) {
        const uint8_t mask = static_cast<uint8_t>(1u << (b % 8));
        if (v)
            cram_array[b / 8] |= mask;
        else
            cram_array[b / 8] &= static_cast<uint8_t>(~mask);
    };
    for (uint16_t e = 0; e < record->get_n_eram_locations(); ++e) {
        const PGMIO_ERAM_LOCATIONS& loc = meab_ram_column_info[e];
        if (!has_meab_segments(loc)) continue;
        // A row past the last one is past the array (and its product with
        // the row length could wrap).
        PGMIO_CHECK(SOURCE_CHECKSUM, last_meab_row(loc) < n_frame_bits, "left_meab_ram_bit_index < n_cram_bits");
        for (uint64_t j = 0; j < loc.m_n_row; ++j) {
            for (uint64_t k = 0; k < loc.m_row_size; ++k) {
                // j picks the segment and k the row within it. With start row 10, step 20, j = 1,
                // k = 2, row length 100 and start column 5, the row is 32 and start is 3205.
                const uint64_t start = loc.m_start_column + (loc.m_start_row + j * loc.m_row_step + k) * row_length;
                // Swaps from the outside in and stops at the middle. Five columns swap 0 with 4
                // and 1 with 3, while column 2 stays. Running over all columns would swap each
                // pair back.
                for (uint64_t i = 0; i < loc.m_col_size / 2u; ++i) {
                    const uint64_t left_meab_ram_bit_index = start + i;
                    const uint64_t right_meab_ram_bit_index = start + loc.m_col_size - 1 - i;
                    // Both indexes are checked before either bit is touched.
                    // pgmio_rule_meab_ram_columns_fit tests these bounds ahead of time.
                    PGMIO_CHECK(SOURCE_CHECKSUM, left_meab_ram_bit_index < n_cram_bits,
                                "left_meab_ram_bit_index < n_cram_bits");
                    PGMIO_CHECK(SOURCE_CHECKSUM, right_meab_ram_bit_index < n_cram_bits,
                                "right_meab_ram_bit_index < n_cram_bits");
                    // The left bit is saved first, because the next line overwrites it.
                    const unsigned left = bit_of(left_meab_ram_bit_index);
                    put(left_meab_ram_bit_index, bit_of(right_meab_ram_bit_index));
                    put(right_meab_ram_bit_index, left);
                }
            }
        }
    }
    // Toggled once, after all locations are done, so the flag follows the state of the whole
    // array. pgmio_rule_compute_checksum relies on it.
    image.set_tainted_flag(!image.get_tainted_flag());
}

// ---------------------------------------------------------------------------
// PGMIO_BITFIELD members
// ---------------------------------------------------------------------------
uint32_t PGMIO_BITFIELD::compute_checksum(const DIZ_IVOICE* device, bool whole, uint32_t start_bit,
                                          uint32_t n_bits) const
{
    // Without a device the family is unknown, so no reversal can be undone and the bytes are
    // summed as they stand.
    if (device == nullptr) return pgmio_rule_compute_checksum(*this, nullptr, whole, start_bit, n_bits);
    const PGMIO_FAMILY_RULE rule = pgmio_family_rule_of(device);
    return pgmio_rule_compute_checksum(*this, &rule, whole, start_bit, n_bits);
}

// Unlike compute_checksum this needs a device: pgmio_family_rule_of checks for null.
uint32_t PGMIO_BITFIELD::compute_brevako_checksum(const DIZ_IVOICE* device, bool whole, bool unvm) const
{
    return pgmio_rule_brevako_checksum(*this, pgmio_family_rule_of(device), whole, unvm);
}

// The family-aware checksum. It demands a device whose info, if present, does not have
// support_ba_flow set.
uint32_t PGMIO_BITFIELD::get_checksum(const DIZ_IVOICE* device, bool whole, bool unvm) const
{
    PGMIO_CHECK(SOURCE_CHECKSUM, device != nullptr, "device != NULL");
    PGMIO_CHECK(SOURCE_CHECKSUM, device->get_info() == nullptr || !device->get_info()->support_ba_flow,
                "!device->get_info()->support_ba_flow");
    PGMIO_FAMILY_RULE rule = pgmio_family_rule_of(device);
    const bool gfpdb_flash =
        GFPDB_HELPER::is_gfpdb_flash(device->get_name(), device->get_user_family_type(), true, false);
    // Fetches the record up front, so a device without records is reported even where the family
    // rule reads none. The rule keeps it for the call below. Devices recognised as GFPDB flash
    // skip this step.
    if (!gfpdb_flash) {
        PGMIO_CHECK(SOURCE_CHECKSUM, device->get_pcf_info() != nullptr, "device->get_pcf_info()!= NULL");
        // Mended: "NONE" (the raw-bitstream placeholder's) names no records; fetching "none.pcf" was an internal error.
        if (!device->get_pcf().empty() && pgmio_lower(device->get_pcf()) != "none") rule.get_record();
    }
    return pgmio_rule_checksum(*this, rule, whole, unvm);
}

// Besides returning the code, it overwrites m_jtag_user_code, which is why this overload is not
// const.
uint32_t PGMIO_BITFIELD::get_jtag_user_code(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_CHECKSUM, device != nullptr, "device != NULL");
    const PGMIO_FAMILY_RULE rule = pgmio_family_rule_of(device);
    if (rule.family != 73) rule.get_record();  // the device must have records
    m_jtag_user_code = pgmio_rule_user_code(*this, rule);
    return m_jtag_user_code;
}

// Stores the derived code in the object. For the families that keep the code in the array's last
// bits, the image data changes too, so data taken from it earlier is out of date.
void PGMIO_BITFIELD::set_auto_usercode(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_CHECKSUM, device != nullptr, "device != NULL");
    m_jtag_user_code = pgmio_rule_auto_usercode(*this, pgmio_family_rule_of(device));
}

// Entry point for callers that hold a device. Calls come in pairs: one to reverse the columns, a
// second to restore them.
void pgmio_mask_meab_ram_columns(const DIZ_IVOICE* device, PGMIO_BITFIELD* bitfield)
{
    PGMIO_CHECK(SOURCE_CHECKSUM, device != nullptr, "device");
    PGMIO_CHECK(SOURCE_CHECKSUM, bitfield != nullptr, "bitfield");
    pgmio_rule_mask_meab_ram_columns(pgmio_family_rule_of(device), *bitfield);
}

// Meant to be asked before pgmio_mask_meab_ram_columns, where a location outside the image fails a
// check instead of returning false.
bool pgmio_meab_ram_columns_fit(const DIZ_IVOICE* device, const PGMIO_BITFIELD& bitfield)
{
    PGMIO_CHECK(SOURCE_CHECKSUM, device != nullptr, "device");
    return pgmio_rule_meab_ram_columns_fit(pgmio_family_rule_of(device), bitfield);
}
