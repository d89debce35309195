// The internal flash image of flash-based devices: a copy of the SRAM object
// image for the families whose layouts agree, or, for the BREVAKO array
// families, every configuration bit moved (inverted) to its flash word with
// the error-verify bits, the CFF bits and the JTAG user code filled in.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pgmio_bitfield_export.h"
#include "pgmio_bitstream_internal.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

// Builds the flash image that belongs to an SRAM image, sized by the device's first programming
// record. create_tev_flash_data either copies the bytes or fills a buffer of ones in steps:
// error-verify bits, inverted configuration bits placed by get_cram_mapped_flash_addr, inverted
// CFF bits, then option fields through write_option. The order matters, because an automatic user
// code is a checksum of the image taken before the user code field is written. Attributes such as
// the CRC value and the security setting are carried over last, for both kinds of family.
const char* const SOURCE_F2P_TEV_FLASH = "pgm/pgmio/pgmio_f2p";

constexpr int OPTION_ZERO_BIT = 85;   // the entry that becomes 0 where the sizes add up to 9
constexpr int OPTION_USER_CODE = 67;  // the JTAG user code field

bool is_copy_family(int family)
{
    return family >= 41 && family <= 45;
}

bool is_brevako_family(int family)
{
    return family == 47 || family == 68;
}

// Does not test get_pcf_info() itself, so a caller has to do that first, as create_tev_flash_data
// does.
const PGMIO_PCF_FILE_INFO* first_record(const DIZ_IVOICE* device)
{
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, list != nullptr && !list->empty() && list->front() != nullptr,
                "pcf_file_info != NULL");
    return list->front();
}

// Writes an option value into the flash buffer; the field must lie inside
// it (a record that points past the flash is refused instead of writing
// beyond the buffer).
void write_option(std::vector<uint8_t>& flash, const PGMIO_PCF_OPTIONS& entry, uint32_t value)
{
    // With a mask of 0xFF the address counts bits, so the end is rounded up to bytes: address 10
    // and size 3 give (10 + 3 + 7) / 8 = 2. With another mask address and size count bytes. The
    // 64-bit sum cannot wrap and slip under the limit.
    const uint64_t last_byte =
        entry.m_mask == 0xFF ? (uint64_t(entry.m_addr) + entry.m_size + 7) / 8 : uint64_t(entry.m_addr) + entry.m_size;
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, entry.m_size == 0 || last_byte <= flash.size(),
                "option field inside the flash image");
    if (entry.m_size == 0) return;
    PGMIO_F2P::copy_option_data(flash.data(), entry.m_addr, entry.m_mask, entry.m_size, value, 8);
}

}  // namespace

// Word 0 belongs to the last column; the other short columns follow from right to left, then the
// long ones, also right to left. A word holds the error-verify bits, one bit that no row maps to,
// then data_bits rows. With 16-bit words, 2 error-verify bits, 10 columns (3 long) and 2 words per
// short column, data_bits is 13, and row 14 of column 8 lands in word 1 + 14 / 13 = 2, at bit 2 *
// 16 + 1 + 2 + 1 = 36.
uint32_t PGMIO_F2P::get_cram_mapped_flash_addr(uint32_t row, uint32_t col, const PGMIO_BREVAKO_CONSTANTS* brv)
{
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, brv != nullptr, "brv_constants != NULL");
    const uint32_t n_cols = brv->m_n_cols;
    const uint32_t n_long = brv->m_n_long_cols;
    const uint32_t short_words = brv->m_n_words_per_short_col;
    const uint32_t long_words = brv->m_n_words_per_long_col;
    const uint32_t ev_bits = brv->m_n_error_verify_bits;
    // Keeps data_bits at 1 or more, so the divisions and remainders by it cannot divide by zero.
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, brv->m_n_bits_per_shift > ev_bits + 1u,
                "m_n_bits_per_shift > m_n_error_verify_bits + 1");
    // At least one column must be short; otherwise n_cols - n_long - 1 would wrap below zero.
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, col < n_cols && n_long < n_cols, "col < m_n_cols");
    const uint32_t data_bits = brv->m_n_bits_per_shift - ev_bits - 1;

    uint32_t start_word = 0;
    // This return has to precede the general case, where n_cols - col - 2 would wrap for the last
    // column.
    if (col == n_cols - 1) return row % data_bits + ev_bits + 1;  // the last column owns word 0
    if (col >= n_long)
        start_word = 1 + (n_cols - col - 2) * short_words;
    else
        start_word = 1 + (n_long - col - 1) * long_words + (n_cols - n_long - 1) * short_words;
    const uint32_t word = start_word + row / data_bits;
    return word * brv->m_n_bits_per_shift + row % data_bits + ev_bits + 1;
}

// Touches only the leading bits of each word and leaves the data bits alone. Even words get their
// 1 at bit 1 and odd words at bit 0, so with 16-bit words and 2 error-verify bits, bits 0 and 1
// become 0, 1 and bits 16 and 17 become 1, 0.
void PGMIO_F2P::init_brv_error_verify_bits(uint32_t n_flash_bits, const PGMIO_BREVAKO_CONSTANTS* brv, uint8_t* flash)
{
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, brv != nullptr && flash != nullptr, "(brv_constants != NULL) && (flash != NULL)");
    const uint32_t word_bits = brv->m_n_bits_per_shift;
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, word_bits != 0 && n_flash_bits % word_bits == 0,
                "n_flash_bits % m_n_bits_per_shift == 0");
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, brv->m_n_error_verify_bits <= word_bits,
                "m_n_error_verify_bits <= m_n_bits_per_shift");
    const uint32_t n_words = n_flash_bits / word_bits;
    for (uint32_t w = 0; w < n_words; ++w)
        for (uint32_t j = 0; j < brv->m_n_error_verify_bits; ++j) {
            const bool one = (w % 2 == 0) ? j == 1 : j == 0;
            pgmio_bs_put_bit(flash, uint64_t(w) * word_bits + j, one ? 1u : 0u);
        }
}

// On completion *flash_bitfield receives a new image that the caller must delete; an earlier
// pointer there is overwritten, not freed. The source image is only read.
void PGMIO_F2P::create_tev_flash_data(const PGMIO_BITFIELD* bitfield, PGMIO_BITFIELD** flash_bitfield,
                                      const DIZ_IVOICE* device, bool use_auto_usercode)
{
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, device != nullptr, "device != NULL");
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, device->get_pcf_info() != nullptr, "device->get_pcf_info() != NULL");
    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, bitfield != nullptr && flash_bitfield != nullptr,
                "(bitfield != NULL) && (flash != NULL)");

    const int family = static_cast<int>(device->get_user_family_type());
    if (!is_copy_family(family) && !is_brevako_family(family))
        pgmio_internal_error("Unrecognized family", SOURCE_F2P_TEV_FLASH, __LINE__);
    const PGMIO_PCF_FILE_INFO* record = first_record(device);
    const uint32_t n_flash_bits = record->get_device_bit_count();
    auto output = std::make_unique<PGMIO_BITFIELD>("Programmer", n_flash_bits, false, 0, false,
                                                   bitfield->get_unvm_bit_size(), false, 0, false);
    // Stays 0 for the copy families; only the other branch works out a value.
    uint32_t user_code = 0;

    if (is_copy_family(family)) {
        PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, bitfield->get_byte_size() == output->get_byte_size(),
                    "bitfield->get_byte_size() == temp_bitfield->get_byte_size()");
        if (output->get_byte_size() != 0)
            std::memcpy(output->get_base_address(), bitfield->get_base_address(), output->get_byte_size());
    } else {
        const PGMIO_BREVAKO_CONSTANTS* brv = record->get_brevako_constants();
        PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, brv != nullptr, "brv_constants != NULL");
        // Every position that no later step writes stays 1, such as the rows that short columns
        // lack.
        std::vector<uint8_t> flash((n_flash_bits + 7) / 8, 0xFF);
        init_brv_error_verify_bits(n_flash_bits, brv, flash.data());

        const uint32_t n_cols = brv->m_n_cols;
        const uint32_t n_long = brv->m_n_long_cols;
        const uint32_t data_bits = brv->m_n_bits_per_shift - brv->m_n_error_verify_bits - 1u;
        const uint64_t short_rows = uint64_t(data_bits) * brv->m_n_words_per_short_col;
        const uint8_t* cram = bitfield->get_base_address();
        // Bounds the reads below: the source is stored row by row, so bit (r, c) sits at r *
        // n_cols + c.
        PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, uint64_t(brv->m_n_rows) * n_cols <= bitfield->get_qword_bit_size(),
                    "m_n_rows * m_n_cols <= bitfield->get_bit_size()");
        for (uint32_t c = 0; c < n_cols; ++c) {
            for (uint32_t r = 0; r < brv->m_n_rows; ++r) {
                // Going on would spill into the neighbour's words: with 13 data bits and 2 words
                // per short column, row 26 of one column would map to the first word of the column
                // to its left.
                if (c >= n_long && r >= short_rows) break;  // short columns hold fewer rows
                const uint32_t addr = get_cram_mapped_flash_addr(r, c, brv);
                // Guards the error-verify bits written earlier, and the bit after them, against
                // being overwritten by configuration data.
                PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, addr % brv->m_n_bits_per_shift > brv->m_n_error_verify_bits,
                            "flash_addr % m_n_bits_per_shift > m_n_error_verify_bits");
                PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, addr < n_flash_bits, "flash_addr < n_flash_bits");
                pgmio_bs_put_bit(flash.data(), addr, pgmio_bs_get_bit(cram, uint64_t(r) * n_cols + c) ^ 1u);
            }
        }

        // Last word of a block of long-column size that follows the words of column 0. With 10
        // columns, 3 of them long, and 2 and 4 words per column, column 0 ends at word 24 and this
        // gives 6 * 2 + 4 * 4 = 28. The CFF bits run downwards from here, one per word, at the
        // fixed position m_cff_bit_index.
        const uint32_t cff_word =
            (n_cols - n_long - 1) * brv->m_n_words_per_short_col + (n_long + 1) * brv->m_n_words_per_long_col;
        PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, brv->m_n_cff_bits <= bitfield->get_cff_bit_size(),
                    "m_n_cff_bits <= cff bit size");
        for (uint32_t k = 0; k < brv->m_n_cff_bits; ++k) {
            // The subtraction below is unsigned and would wrap if k passed cff_word.
            PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, k <= cff_word, "cff bit inside the flash image");
            const uint64_t addr = uint64_t(cff_word - k) * brv->m_n_bits_per_shift + brv->m_cff_bit_index;
            PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, addr < n_flash_bits, "cff bit inside the flash image");
            pgmio_bs_put_bit(flash.data(), addr, pgmio_bs_get_bit(bitfield->get_cff_base_address(), k) ^ 1u);
        }

        const std::vector<PGMIO_PCF_OPTIONS*>* options = record->get_options_list();
        if (options != nullptr) {
            // The running sum must hit 9 exactly: sizes 8 and 1 select the second entry, while 8
            // and 2 jump to 10 and select none.
            uint32_t sum = 0;
            for (const PGMIO_PCF_OPTIONS* entry : *options) {
                if (entry == nullptr || entry->m_option != OPTION_ZERO_BIT) continue;
                sum += entry->m_size;
                if (sum == 9) {
                    PGMIO_CHECK(SOURCE_F2P_TEV_FLASH, entry->m_size == 1, "(*list_iter)->m_size == 1");
                    write_option(flash, *entry, 0);
                    break;
                }
            }
        }

        // The checksum is taken from output, so the image has to be copied there first. It already
        // holds the zero bit but not the user code, which could not be part of its own checksum.
        // The copy after the option loop then brings the finished field in.
        if (use_auto_usercode) {
            std::memcpy(output->get_base_address(), flash.data(),
                        std::min<size_t>(flash.size(), output->get_byte_size()));
            user_code = output->get_checksum(device, false, false);
        } else {
            user_code = bitfield->get_jtag_user_code();
        }

        if (options != nullptr) {
            uint32_t shift = 0;
            for (const PGMIO_PCF_OPTIONS* entry : *options) {
                if (entry == nullptr || entry->m_option != OPTION_USER_CODE) continue;
                // Fields take the inverted code from the low end up. For 0x12345678 and two 16-bit
                // entries, the first is passed 0xEDCBA987 and the second 0xEDCB. A shift of 32 or
                // more is undefined in C++, hence the explicit 0.
                const uint32_t value = shift < 32 ? (~user_code) >> shift : 0;
                write_option(flash, *entry, value);
                shift += entry->m_size;
            }
        }

        std::memcpy(output->get_base_address(), flash.data(), std::min<size_t>(flash.size(), output->get_byte_size()));
        const uint32_t unvm_bytes = (output->get_unvm_bit_size() + 7) / 8;
        if (unvm_bytes != 0 && bitfield->get_unvm_base_address() != nullptr &&
            output->get_unvm_base_address() != nullptr)
            std::memcpy(output->get_unvm_base_address(), bitfield->get_unvm_base_address(), unvm_bytes);
    }

    output->set_jtag_user_code(user_code);
    output->set_crc_value(bitfield->get_crc_value());
    output->set_pof_id(bitfield->get_pof_id());
    output->set_security(bitfield->get_security());
    output->set_checksum_action(bitfield->get_checksum_action());
    output->set_pfl_flag(bitfield->get_pfl_flag());
    const std::vector<std::string>* clamps = bitfield->get_clamp_vector();
    if (clamps != nullptr && !clamps->empty()) {
        // Each entry is followed by a semicolon, the last one too: "a" and "b" become "a;b;".
        std::string text;
        for (const std::string& entry : *clamps) text += entry + ";";
        output->set_clamp_vector(&text);
    }
    *flash_bitfield = output.release();
}
