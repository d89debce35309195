// Configuration-PROM mappings: the option register and image checksum of the
// base class, the older PROMs that cut one SOF page into PROM images, and the
// DRESKAN PROMs with wrapping pages and page slots in the option register.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "core_settings.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_flash_mapping_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_msg.h"
#include "pgmio_options_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_common_crc.h"

namespace {

// Turns a job's pages into images for configuration PROMs. The base class fills an option register
// from the device record and the job's options and keeps it as m_option_page. The older PROMs cut
// one page into equal slices, each in its own image behind a fresh register. For DRESKAN PROMs
// addresses are assigned first, then place_pages copies the data and notes the placed ranges, the
// register gets the start and length of each page, and the ranges are checked for overlap before
// the image is handed out. m_next_address carries the next free address from page to page, and
// m_wrapped says that the one allowed wrap past the top address is used up or barred. A checksum
// is stored last, as it is computed over the finished bytes.
const char* const SOURCE_PROM_MAPPINGS = "pgm/pgmio/pgmio_flash_mapping";
// Stands for no value in several roles: no end address requested for a page, nothing placed yet
// when it is the highest end, and a user code that is not to be counted up.
constexpr uint32_t NONE = 0xFFFFFFFFu;
constexpr uint32_t FAMILY_DRESKAN = 69;
// The most older PROMs one file may be cut into: the length of a cascade of
// them on a board.
constexpr uint64_t MAX_CASCADED_PROMS = 16;

// Numbers that are compared with m_option in the device record and used to look up the same option
// in the job. Kinds from 2 to 36 without a branch of their own go through the general case in
// build_option_register.
enum : uint32_t {
    KIND_SCHEME = 1,
    KIND_DATA_LENGTH = 9,
    KIND_USER_CODE = 10,
    KIND_UPDATE_FLAGS = 11,
    KIND_LAST_BYTE = 15,
    KIND_NIBBLES = 28,
    KIND_SLOT_ENABLE = 30,
    KIND_SLOT_UNIT = 31,
    KIND_SLOT_ADDRESS = 35,
    KIND_ZERO = 171,
    KIND_CLOCK_DIVIDER = 172
};

// Bits are counted from the lowest bit of byte 0, so bit 19 is mask 0x08 in byte 2. There is no
// range test here; callers check the position first.
void put_bit(uint8_t* bytes, uint64_t bit, bool on)
{
    if (on)
        bytes[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    else
        bytes[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
}

// The job's value of an option kind, when it has one.
bool job_option(const PGMIO_CCF& job, uint32_t kind, PGM_BIT_ARRAY& value)
{
    const PGMIO_FILE_OPTIONS* options = job.get_file_options();
    if (options == nullptr) return false;
    const PGMIO_OPTION option = options->get_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(kind));
    // An answer of another kind than the one asked for means the job does not set this option.
    // value is then left alone, so the caller's default stands.
    if (static_cast<uint32_t>(option.get_option()) != kind) return false;
    value = option.get_value();
    return true;
}

// Reads the option as a number with its first bit lowest, so the bits 1, 0, 1 give 5. Bits from
// the 32nd on are ignored, and an option that is not set gives the fallback.
uint32_t job_option_value(const PGMIO_CCF& job, uint32_t kind, uint32_t fallback)
{
    PGM_BIT_ARRAY value(1, 0);
    if (!job_option(job, kind, value)) return fallback;
    uint32_t result = 0;
    for (unsigned k = 0; k < value.n_bits() && k < 32; ++k)
        if (value[k]) result |= 1u << k;
    return result;
}

// Only reports; setting did_not_fit is left to the caller. The compiler flow gets a message
// without the name.
void cant_fit(const PGMIO_CCF& job, const std::string& name)
{
    if (job.compiler_flow())
        pgmio_post(pgmio_msg_cant_fit_asm());
    else
        pgmio_prompt(pgmio_msg_cant_fit(name));
}

}  // namespace

// ---------------------------------------------------------------------------
// Option register and checksum
// ---------------------------------------------------------------------------
uint32_t PGMIO_FLASH_MAPPING::build_option_register(const PGMIO_CCF& job, bool first_image, uint32_t user_code,
                                                    uint32_t start_address)
{
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, m_pcf != nullptr, "pcf != NULL");
    const std::vector<PGMIO_PCF_OPTIONS*>* list = m_pcf->get_options_list();
    // A device record without options has no register: the result is 0 and m_option_page stays as
    // it was.
    if (list == nullptr) return 0;
    const bool force = cfg_is_on("force_krd_no_error");
    const uint32_t n_bits = m_pcf->get_size_of_option_register();
    // The first image starts from zeros and the others from ones. One byte more than needed is
    // allocated, so a 40-bit register gets 6 bytes, and the range test in the loop counts that
    // extra byte as well.
    std::vector<uint8_t> reg((n_bits + 7) / 8 + 1, first_image ? 0x00 : 0xFF);
    if (!first_image && reg.size() > 3) reg[3] = 0x01;

    for (const PGMIO_PCF_OPTIONS* option : *list) {
        const uint32_t kind = static_cast<uint32_t>(option->m_option);
        // Added in 64 bits, so a large address cannot wrap round and pass. This covers the put_bit
        // calls below, which stay within m_size bits of m_addr.
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, uint64_t{option->m_addr} + option->m_size <= reg.size() * 8,
                    "option_addr < n_option_bits");
        if (kind == KIND_SCHEME) {
            // PS adds no bits, PS2 sets 0x04, PS4 sets 0x02 and the byte-wide schemes set both.
            // Any scheme without a case stops the build.
            const PGMIO_CONFIG_SCHEME scheme = job.get_file_options()->get_mode();
            uint8_t bits = 0;
            switch (scheme) {
                case PGMIO_CONFIG_PS:
                    break;
                case PGMIO_CONFIG_PS2:
                    bits = 0x04;
                    break;
                case PGMIO_CONFIG_PS4:
                    bits = 0x02;
                    break;
                case PGMIO_CONFIG_PS8:
                case PGMIO_CONFIG_FPP:
                case PGMIO_CONFIG_PP8:
                    bits = 0x06;
                    break;
                default:
                    pgmio_internal_error("illegal mode", SOURCE_PROM_MAPPINGS, __LINE__);
            }
            // The bits are ORed into the byte that holds m_addr, at fixed places in that byte. In
            // a register that started from ones this changes nothing where the bits are still set.
            reg[option->m_addr / 8] |= bits;
        } else if (kind == KIND_USER_CODE) {
            // Mended: the code went in inverted under a field polarity of 0, so
            // the PROM and the file read back the complement of the code asked for.
            for (uint32_t k = 0; k < option->m_size; ++k)
                put_bit(reg.data(), option->m_addr + k, k < 32 && (user_code >> k & 1) != 0);
        } else if (kind == KIND_ZERO) {
            put_bit(reg.data(), option->m_addr, false);
        } else if (kind == KIND_CLOCK_DIVIDER) {
            // The bit is one unless the setting is on.
            put_bit(reg.data(), option->m_addr, !cfg_is_on("PGM_OVERWRITE_DRESKAN_CLK_DIV"));
        } else if (kind >= 2 && kind <= 36) {
            // The value comes from the first source that applies: the force setting for kind 3,
            // then the job, then the record's default bit by bit if it has as many bits as the
            // field, and last the first default byte, whose being nonzero sets the whole field.
            PGM_BIT_ARRAY value(1, 0);
            const bool has = job_option(job, kind, value);
            for (uint32_t k = 0; k < option->m_size; ++k) {
                bool bit;
                if (force && kind == 3)
                    bit = true;
                else if (has)
                    bit = k < value.n_bits() && value[k];
                else if (option->m_n_default_data_bits == option->m_size && option->m_default_data)
                    bit = (option->m_default_data[k / 8] >> (k % 8) & 1) != 0;
                else
                    bit = option->m_default_data && option->m_default_data[0] != 0;
                // Stores the bit as it is when the polarity is true and inverted when it is false,
                // so a 1 with polarity false is written as 0.
                put_bit(reg.data(), option->m_addr + k, bit == option->m_polarity);
            }
        } else {
            pgmio_internal_error("Illegal option bit", SOURCE_PROM_MAPPINGS, __LINE__);
        }
    }
    const int reserved = cfg_get_int_value("DRESKAN_RESERVED_OPTION_VALUE", 0);
    // Can only clear bits. Bit 0 of the value clears the top bit of byte 9, bits 1 to 8 clear bits
    // of byte 10, and bits 9 to 16 bits of byte 11. A value of 3 gives masks of 0x7F for byte 9
    // and 0xFE for byte 10.
    if (cfg_is_on("DRESKAN_HACK_RESERVED_OPTION") && reserved > 0 && reg.size() > 11) {
        if (reserved & 1) reg[9] &= 0x7F;
        reg[10] &= static_cast<uint8_t>(~(reserved >> 1 & 0xFF));
        reg[11] &= static_cast<uint8_t>(~(reserved >> 9 & 0xFF));
    }
    // Passes the size without the spare byte. The page name is then replaced, so reports show it
    // with a space.
    set_option_page_data(start_address, reg.data(), n_bits, "OPTION_BITS");
    m_option_page->set_name("OPTION BITS");
    return n_bits;
}

// Overwrites the user code field with a checksum of the image, so the register and the data must
// be in place first; copying the register in later would put the old user code back.
void PGMIO_FLASH_MAPPING::store_image_checksum(PGMIO_BITFIELD* image) const
{
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, image != nullptr, "bitfield != NULL");
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, m_pcf != nullptr, "pcf != NULL");
    // The field position in the record is relative to the register, so the register's own place in
    // the image is added. Without an option page the register is taken to start at 0.
    const uint64_t a = m_option_page ? m_option_page->get_start_address() : 0;
    const std::vector<PGMIO_PCF_OPTIONS*>* list = m_pcf->get_options_list();
    if (list == nullptr) return;
    for (const PGMIO_PCF_OPTIONS* option : *list) {
        if (static_cast<uint32_t>(option->m_option) != KIND_USER_CODE) continue;
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, option->m_addr % 8 == 0, "(addr % 8) == 0");
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, option->m_size % 8 == 0, "(size % 8) == 0");
        // With the register at 0x100 and the field at bit 64, the first byte is 0x108, and the
        // position handed to compute_checksum is bit 64 + 8 * 0x100 = 0x840.
        const uint64_t first = a + option->m_addr / 8;
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, first + option->m_size / 8 <= image->get_byte_size(),
                    "checksum_addr < image_size");
        const uint32_t sum =
            image->compute_checksum(nullptr, false, static_cast<uint32_t>(option->m_addr + 8 * a), option->m_size);
        // Written lowest byte first. A field longer than four bytes gets zeros behind the sum.
        for (uint32_t k = 0; k < option->m_size / 8; ++k)
            image->get_base_address()[first + k] = static_cast<uint8_t>(k < 4 ? sum >> (8 * k) : 0);
        // Only the first user code field of the list is filled.
        return;
    }
}

// ---------------------------------------------------------------------------
// Older PROMs
// ---------------------------------------------------------------------------
bool PGMIO_OLD_CFG_DEV_MAPPING::build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit,
                                            uint32_t*, bool, bool, uint32_t*, uint32_t*)
{
    did_not_fit = false;
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, m_pcf != nullptr, "pcf != NULL");
    const PGMIO_FILE_OPTIONS* options = job.get_file_options();
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, options != nullptr, "file_options != NULL");
    const uint64_t b = m_pcf->get_device_bit_count();
    std::string name;
    options->get_configuration_eprom(name);
    const DIZ_IVOICE* prom = DIZ_IVOICE_INDEX::lookup_device(name);
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, prom != nullptr, "eprom_device != NULL");
    const uint32_t o = m_pcf->get_size_of_option_register();
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, o % 8 == 0, "(n_option_bits % 8) == 0");
    // On these two die types the last 4 bits of the device are kept out of the data area, and the
    // last byte is written separately.
    const bool marker = prom->get_die_type() == 320 || prom->get_die_type() == 321;
    // Keeps the subtraction below from going under zero and the later division by d from dividing
    // by zero.
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, b > o + (marker ? 4 : 0), "data_bits > 0");
    const uint64_t d = b - o - (marker ? 4 : 0);
    const uint64_t data_bytes = (d + 7) / 8;
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(PGMIO_MAIN, 0);
    const uint64_t total = page ? page->get_qword_size() : 0;
    // The page must already be padded to whole PROMs: with d at 1,000,000 bits, 3,000,000 bits
    // give three images. A missing page counts as 0 bits, which passes here but fails the next
    // check, so page can be used without a test from there on.
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, total % d == 0, "(total_bits % data_bits) == 0");
    const uint64_t n = total / d;
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, n > 0, "n_device > 0");
    uint32_t user_code = job_option_value(job, KIND_USER_CODE, 0);
    if (prom->get_die_type() == 321 && n > 1) {
        // Reported here; this mapping leaves the did-not-fit flag clear.
        cant_fit(job, prom->get_name());
        return false;
    }
    // Mended: a design far larger than the PROM was cut into thousands of
    // files and reported as success; a cascade is bounded.
    if (n > MAX_CASCADED_PROMS) {
        pgmio_post(
            pgmio_msg_prom_cascade_too_long(std::to_string(n), prom->get_name(), static_cast<int>(MAX_CASCADED_PROMS)));
        return false;
    }

    // The data length: the 25-bit bit reversal of the used bits.
    const uint32_t used = page->get_n_bits_used();
    uint32_t length = 0;
    // Bit 0 of the count becomes bit 24, so a count of 1 gives 0x1000000 and 3 gives 0x1800000.
    // Bits from 25 up are dropped.
    for (int i = 0; i < 25; ++i)
        if (used >> i & 1) length |= 1u << (24 - i);
    // Stored in the job because build_option_register reads its values from there.
    job.get_file_options()->set_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(KIND_DATA_LENGTH),
                                             static_cast<unsigned long>(length));
    const uint64_t image_bytes = (b + 7) / 8;
    // The images are held here until the last one is built, so the caller's vector gets the full
    // set or nothing.
    std::vector<std::unique_ptr<PGMIO_BITFIELD>> images;
    for (uint64_t k = 0; k < n; ++k) {
        auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", b, true);
        uint8_t* bytes = image->get_base_address();
        // Built again for each image, because the user code and the data length differ between
        // them and the starting fill depends on being first.
        build_option_register(job, k == 0, user_code, 0);
        std::memcpy(bytes, m_option_page->get_data(), o / 8);
        // Done after the register is built, so the first image has the real length and the later
        // ones have all ones. The job keeps this value when the method returns.
        job.get_file_options()->set_option_value(static_cast<PGMIO_PCF_OPTIONS_ENUM>(KIND_DATA_LENGTH), 0xFFFFFFFFul);
        // Gives cascaded PROMs consecutive codes, such as 5, 6 and 7. A code of all ones is left
        // alone; adding 1 would turn it into 0.
        if (options->is_increment_jtag_eprom() && user_code != NONE) ++user_code;
        const uint64_t from = k * data_bytes;
        // The inner min keeps the subtraction from going below zero. For slices of 1000 bytes from
        // a page of 2500, the third slice starts at 2000 and copies 500 bytes, and a fourth would
        // copy none and stay at ones.
        const uint64_t count =
            std::min<uint64_t>(data_bytes, page->get_byte_size() - std::min(from, page->get_byte_size()));
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, o / 8 + count <= image_bytes, "data_bytes <= image_bytes");
        // The data follows directly after the register, which takes up the first o / 8 bytes.
        std::memcpy(bytes + o / 8, page->get_data() + from, count);
        if (marker) {
            PGM_BIT_ARRAY last(1, 0);
            // The byte is set whole, after the data copy. It is 0xFD only if the job sets the
            // option and its first bit is one; otherwise it is 0xFF.
            bytes[image_bytes - 1] =
                job_option(job, KIND_LAST_BYTE, last) && last.n_bits() > 0 && last[0] ? 0xFD : 0xFF;
        }
        // Last step for an image, because the sum is taken over the bytes as they are now.
        if (options->get_use_eprom_auto_usercode()) store_image_checksum(image.get());
        images.push_back(std::move(image));
    }
    for (auto& image : images) out.push_back(image.release());
    return true;
}

// ---------------------------------------------------------------------------
// DRESKAN PROMs
// ---------------------------------------------------------------------------
bool PGMIO_DRESKAN_MAPPING::has_data_below_option_bits() const
{
    const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf ? m_pcf->get_dreskan_constants(-1) : nullptr;
    // Without constants the address is 0, and no page can then start below it.
    const uint32_t option = dreskan ? dreskan->m_option_bits_addr : 0;
    // Uses the placed start, which holds a useful value only once the page has been placed.
    for (const PGMIO_LOGICAL_ADDR_DATA* page : m_hex)
        if (page->get_placed_start() < option) return true;
    // A bottom boot page counts as data below the register whatever its address is.
    return !m_bottom_boot.empty();
}

// Copies the pages into the image and notes where each one went. Returns 0, or
// PGMIO_FLASH_PLACE_DOES_NOT_FIT at the first page that fails, with the pages before it already
// copied. highest_end goes in and out, so that successive calls can continue from one another;
// ranges, if given, receives a first and last address per page.
uint32_t PGMIO_DRESKAN_MAPPING::place_pages(PGMIO_LOGICAL_ADDR_DATA_LIST& pages, uint32_t& highest_end, uint8_t* image,
                                            bool write_map, uint32_t, std::vector<uint32_t>* ranges, bool reverse_bits)
{
    const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf ? m_pcf->get_dreskan_constants(-1) : nullptr;
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, dreskan != nullptr, "dreskan != NULL");
    const bool allow_wrap = cfg_is_on("PGM_ALLOW_MEMORY_WRAP_AROUND", true);
    // The last address that may be used, inclusive. The check below keeps it inside the image
    // buffer. A wrap lowers it for the pages that follow in the same call.
    uint64_t limit = dreskan->m_top_address;
    const uint64_t image_bytes = (m_pcf->get_device_bit_count() + 7) / 8;
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, limit < image_bytes, "top_address < byte_count");
    auto copy = [&](const uint8_t* data, uint64_t address, uint64_t n) {
        for (uint64_t k = 0; k < n; ++k) image[address + k] = reverse_bits ? pgm_reverse_byte(data[k]) : data[k];
    };
    for (PGMIO_LOGICAL_ADDR_DATA* page : pages) {
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, page->get_offset() % 8 == 0, "(offset % 8) == 0");
        const uint8_t* data = page->get_data();
        // The offset is given in bits and is skipped at both ends of the copy. A page at 0x1000
        // with 0x100 bytes and an offset of 64 bits is read from its byte 8 and placed from 0x1008
        // to 0x10FF.
        const uint64_t skip = page->get_offset() / 8;
        const uint64_t p = uint64_t{page->get_start_address()} + skip;
        const uint64_t total = (page->get_qword_size() + 7) / 8;
        // Testing the size against the skip keeps n from going below zero.
        if (data == nullptr || total < skip) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
        const uint64_t n = total - skip;
        uint64_t last = p + n - 1;
        const bool requested_end = page->get_end_address() != NONE;
        bool wrapped = false;
        if (last > limit) {
            // A page may run past the top only if wrapping is on, no page has wrapped before, no
            // fixed end was requested, and the page at least starts below the top.
            if (!allow_wrap || m_wrapped || requested_end || p > limit) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
            // With a limit of 0xFFFF, a start of 0xFF00 and 0x300 bytes, 0x100 bytes go to the top
            // and the other 0x200 to 0x0000 through 0x01FF. That tail must end below the option
            // bits.
            const uint64_t first_part = limit - p + 1;
            const uint64_t rest = n - first_part;
            const uint64_t new_limit = dreskan->m_option_bits_addr == 0 ? 0 : dreskan->m_option_bits_addr - 1;
            if (dreskan->m_option_bits_addr == 0 || rest - 1 > new_limit) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
            copy(data + skip, p, first_part);
            copy(data + skip + first_part, 0, rest);
            highest_end = static_cast<uint32_t>(limit);
            // After a wrap the top is full, so later pages of this call must stay below the option
            // register.
            limit = new_limit;
            m_wrapped = 1;
            wrapped = true;
            // The end is now lower than the start; check_page_overlaps recognises a wrapped page
            // by that.
            last = rest - 1;
        } else {
            copy(data + skip, p, n);
        }
        if (ranges) {
            ranges->push_back(static_cast<uint32_t>(p));
            ranges->push_back(static_cast<uint32_t>(last));
        }
        if (write_map) {
            const char* wrap_text = wrapped ? "\t(wrapped around)" : "";
            const char* update_text = page->is_update_page() ? "\t(updated)" : "";
            // With a requested end, the row shows that end and puts the last byte really written
            // in brackets.
            if (!requested_end)
                write_map_report(pgmio_format("%-30s0x%.8X      0x%.8X%s%s\n", page->get_name().c_str(),
                                              static_cast<uint32_t>(p), static_cast<uint32_t>(last), wrap_text,
                                              update_text));
            else
                write_map_report(pgmio_format("%-30s0x%.8X      0x%.8X (0x%.0X)%s%s\n", page->get_name().c_str(),
                                              static_cast<uint32_t>(p), page->get_end_address(),
                                              static_cast<uint32_t>(last), wrap_text, update_text));
        }
        page->set_placed_start(static_cast<uint32_t>(p));
        // A requested end counts as the end of the page even if the data stops earlier, so the
        // rest of the block stays reserved in the overlap check and for the pages that follow.
        const uint32_t range_end = requested_end ? page->get_end_address() : static_cast<uint32_t>(last);
        page->set_placed_end(range_end);
        // A wrapped page is left out, because highest_end was already set to the top address and
        // its own end is low.
        if (!wrapped && (highest_end == NONE || range_end > highest_end)) highest_end = range_end;
    }
    return 0;
}

// Chooses the start of a local update page, sizes its area, and pushes the bitstream to the end of
// that area through the page offset. On success next is replaced by the start that was chosen; on
// failure it is unchanged.
uint32_t PGMIO_DRESKAN_MAPPING::size_local_update_page(uint32_t i, uint32_t n_bytes, PGMIO_CCF& job, uint32_t& next)
{
    const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf->get_dreskan_constants(-1);
    const bool allow_wrap = cfg_is_on("PGM_ALLOW_MEMORY_WRAP_AROUND", true);
    PGMIO_LOGICAL_ADDR_DATA* page = get_page(PGMIO_MAIN, i);
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, page != nullptr, "data != NULL");
    const uint64_t e = job.get_end_address(i);
    const PGMIO_PAGE_ADDRESS_MODE mode = job.get_addr_scheme(i);
    uint64_t s;
    if (mode == PGMIO_PAGE_ADDRESS_BLOCK || mode == PGMIO_PAGE_ADDRESS_START) {
        s = job.get_start_address(i);
    } else if (job.is_apnd_local_update() || job.is_complete_local_update()) {
        // The lookup gets the last byte before next, or 0 when next is 0, since subtracting from 0
        // would wrap.
        s = m_pcf->get_next_physical_flash_block(next == 0 ? 0 : next - 1);
        // Written back to the job so that later reads of this page's start address give the chosen
        // block.
        job.set_start_address(static_cast<uint32_t>(s), i);
    } else {
        s = next;
    }
    uint64_t room;
    // An end above the start gives a plain range: 0x1000 to 0x1FFF is 0x1000 bytes. An end at or
    // below the start is taken as a page that wraps past the top, which needs wrapping on and an
    // end no higher than the option bits address.
    if (e > s)
        room = e - s + 1;
    else if (allow_wrap && e <= dreskan->m_option_bits_addr)
        room = uint64_t{dreskan->m_top_address} + e - s + 1;
    else
        return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    if (room < n_bytes) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    const bool flag =
        !allow_wrap || has_data_below_option_bits() || job.get_file_options()->get_rmt_upt_options()->get_flag_1();
    const uint64_t size = m_pcf->get_local_upd_page1_top_addr(flag, static_cast<uint32_t>(s), static_cast<uint32_t>(e));
    // The area has to be a multiple of 80 bits, which means a multiple of 10 bytes.
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, size * 8 % 80 == 0, "(size*8 % 80) == 0");
    if (size < n_bytes) return PGMIO_FLASH_PLACE_DOES_NOT_FIT;
    if ((job.is_apnd_local_update() || job.is_complete_local_update()) && job_option_value(job, KIND_NIBBLES, 0) != 0)
        PGMIO_CHECK(SOURCE_PROM_MAPPINGS, (size - n_bytes) * 8 % 80 == 0, "((size - bitstream_size)*8 % 80) == 0");
    page->set_size_without_data(size * 8);
    // write_page_option_bits stores this value less one in the unit field, so the register gets
    // 15.
    page->set_flag_a(16);
    // The slack goes in front of the data. An area of 1000 bytes for a bitstream of 900 gives an
    // offset of 800 bits, and place_pages then starts writing 100 bytes into the area.
    page->set_offset(static_cast<uint32_t>((size - n_bytes) * 8));
    next = static_cast<uint32_t>(s);
    return 0;
}

// Gives page i its start address and moves m_next_address past it, so the pages have to be handled
// in order. Update jobs also have the result compared with the existing file.
uint32_t PGMIO_DRESKAN_MAPPING::assign_page_addresses(PGMIO_CCF& job, uint32_t block, uint32_t i)
{
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, block == PGMIO_MAIN, "block == PGMIO_MAIN");
    const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf ? m_pcf->get_dreskan_constants(-1) : nullptr;
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, dreskan != nullptr, "dreskan != NULL");
    PGMIO_LOGICAL_ADDR_DATA* page = get_page(PGMIO_MAIN, i);
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, page != nullptr, "data != NULL");
    const bool allow_wrap = cfg_is_on("PGM_ALLOW_MEMORY_WRAP_AROUND", true);
    const uint32_t register_bytes = m_pcf->get_size_of_option_register() / 8;
    uint32_t s = m_next_address;
    // The first page to be handled is page 0 in the bcpf flow and the last page otherwise, which
    // means the calls then run downwards. That page starts right behind the register: option bits
    // at 0x10000 with 32 register bytes give 0x10020.
    const bool first = job.is_bcpf_flow() ? i == 0 : i + 1 == job.get_n_pages();
    if (first) s = dreskan->m_option_bits_addr + register_bytes;
    job.set_page(i);
    const PGMIO_PAGE_ADDRESS_MODE mode = job.get_addr_scheme(i);
    uint32_t result = 0;
    if ((job.is_apnd_local_update() || job.is_complete_local_update()) && job.get_page_flags(i) == 2) {
        // s is passed by reference, so the block start chosen there is used as the page address
        // below.
        result = size_local_update_page(i, static_cast<uint32_t>((page->get_qword_size() + 7) / 8), job, s);
        if (result != 0) return result;
    } else if (mode == PGMIO_PAGE_ADDRESS_BLOCK || mode == PGMIO_PAGE_ADDRESS_START) {
        s = job.get_start_address(i);
    }
    // Read after the local update sizing, which changes the page size.
    const uint64_t c = page->get_qword_size();
    set_page_start_address(PGMIO_MAIN, i, s, false);
    uint64_t next = uint64_t{s} + (c + 7) / 8;
    if (mode == PGMIO_PAGE_ADDRESS_BLOCK) {
        // A page with a fixed block reserves all of it: the following page starts after the given
        // end and not after the data.
        const uint64_t end = job.get_end_address(i);
        const bool cannot_wrap =
            !allow_wrap || m_wrapped || dreskan->m_top_address == 0 || next % dreskan->m_top_address > end;
        if (next > end && cannot_wrap)
            result = PGMIO_FLASH_PLACE_DOES_NOT_FIT;
        else
            next = end + 1;
    }
    // Rounds up to an even address, 0x1001 becoming 0x1002, because the register stores page
    // starts in units of two bytes.
    m_next_address = static_cast<uint32_t>((next + 1) & ~uint64_t{1});
    if (result == 0 && (job.is_apnd_remote_update() || job.is_apnd_local_update()))
        result = compare_with_update_image(job, i);
    return result;
}

// Checks that a page of an append job lies where the existing file has it and has the same length,
// both measured in 16-bit units. A page that is missing on either side counts as a match.
uint32_t PGMIO_DRESKAN_MAPPING::compare_with_update_image(PGMIO_CCF& job, uint32_t i)
{
    const std::vector<PGM_CHAIN_ELEMENT*> chain = job.get_device_chain(0, 0);
    const PGM_CHAIN_ELEMENT* first = chain.empty() ? nullptr : chain.front();
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS,
                first != nullptr && first->get_device() != nullptr &&
                    static_cast<uint32_t>(first->get_device()->get_family_type()) == FAMILY_DRESKAN,
                "(*iter)->get_device()->get_family_type() == DEV_FAMILY_DRESKAN");
    PGMIO_FLASH_MAPPING existing;
    unsigned char mask = 0;
    // If the old layout cannot be read from the file, the update is refused, since there is
    // nothing to compare with.
    if (first->get_bitfield() == nullptr ||
        !PGMIO_CCF::get_ru_info(first->get_bitfield(), first->get_device(), job.get_file_options(), mask,
                                job.is_apnd_remote_update(), &existing, nullptr, first->get_path().fullpath()))
        return PGMIO_FLASH_PLACE_UPDATE_MISMATCH;
    const PGMIO_LOGICAL_ADDR_DATA* page = get_page(PGMIO_MAIN, i);
    const PGMIO_LOGICAL_ADDR_DATA* old = existing.get_page(PGMIO_MAIN, i);
    if (page == nullptr || old == nullptr) return 0;
    // An unused page slot holds all ones: 0x7FFFFF words from 0x1FFFFFF
    // nibbles (read back as byte address and bit count, or raw).
    const bool blank = (old->get_start_address() == 0x7FFFFFu && old->get_qword_size() == 0x1FFFFFFu) ||
                       (old->get_start_address() == 2u * 0x7FFFFFu && old->get_qword_size() == 4ull * 0x1FFFFFFu);
    if (blank) return 0;
    // For an update page with the setting on, the last 16 bits are left out of the comparison. A
    // page of 1616 bits then counts as 1600, or 100 units, and matches an old page of 1590 bits,
    // which also rounds up to 100.
    const uint64_t g = cfg_is_on("PGMIO_KRD_EXCLUDE_16_BIT_POSTAMBLE", true) && page->is_update_page() ? 16 : 0;
    const uint64_t bits = page->get_qword_size() > g ? page->get_qword_size() - g : 0;
    const uint64_t old_bits = old->get_qword_size();
    if (old->get_start_address() != page->get_start_address() || (bits + 15) / 16 != (old_bits + 15) / 16) {
        pgmio_prompt(pgmio_msg_invalid_addr_specified(old->get_start_address(), page->get_start_address(),
                                                      static_cast<int>((old_bits + 7) / 8),
                                                      static_cast<int>((bits + 7) / 8)));
        return PGMIO_FLASH_PLACE_UPDATE_MISMATCH;
    }
    return 0;
}

// Enters the pages in the slots of the option register. It edits the data of m_option_page in
// place, so it belongs after build_option_register, which fills that page anew, and before the
// register is copied into the image.
void PGMIO_DRESKAN_MAPPING::write_page_option_bits(const PGMIO_CCF& job)
{
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, m_option_page != nullptr && m_option_page->get_data() != nullptr,
                "option_data != NULL");
    uint8_t* reg = m_option_page->get_data();
    const uint64_t reg_bits = m_option_page->get_qword_size();
    const std::vector<PGMIO_PCF_OPTIONS*>* list = m_pcf->get_options_list();
    // Returns null if the record lacks the kind; the fields that depend on it are then skipped.
    auto find = [&](uint32_t kind) -> const PGMIO_PCF_OPTIONS* {
        if (list)
            for (const PGMIO_PCF_OPTIONS* o : *list)
                if (static_cast<uint32_t>(o->m_option) == kind) return o;
        return nullptr;
    };
    auto write_field = [&](uint64_t bit, uint32_t n_bits, uint64_t value) {
        // Writes the lowest bit first and drops the bits that would fall outside the register.
        for (uint32_t k = 0; k < n_bits; ++k)
            if (bit + k < reg_bits) put_bit(reg, bit + k, (value >> k & 1) != 0);
    };
    const bool nibbles_option = job_option_value(job, KIND_NIBBLES, 0) != 0;
    const bool base_or_complete = job.is_base_local_update() || job.is_complete_local_update();
    const bool appending = job.is_apnd_remote_update() || job.is_apnd_local_update();
    const PGMIO_PCF_OPTIONS* address = find(KIND_SLOT_ADDRESS);
    const PGMIO_PCF_OPTIONS* enable = find(KIND_SLOT_ENABLE);
    const PGMIO_PCF_OPTIONS* unit = find(KIND_SLOT_UNIT);
    for (uint32_t d = 0; d < m_main.size(); ++d) {
        const PGMIO_LOGICAL_ADDR_DATA* page = m_main[d];
        const uint64_t f = cfg_is_on("PGMIO_KRD_USE_NIBBLE_ALIGNMENT") || nibbles_option ? 4 : 16;
        uint64_t g = page->get_qword_size();
        // The last 16 bits are not counted in the length, except with the nibble option, for the
        // first page of an append job, or when the page is shorter than that.
        if (cfg_is_on("PGMIO_KRD_EXCLUDE_16_BIT_POSTAMBLE", true) && !nibbles_option && !(d == 0 && appending) &&
            g >= 16)
            g -= 16;
        // The length is in nibbles, rounded up to the unit f. For 1000 bits a unit of 16 gives 63
        // * 4 = 252, and a unit of 4 gives 250.
        const uint64_t length = (g + f - 1) / f * (f / 4);
        const uint32_t flags = job.get_page_flags(d);
        // Each set flag bit names a slot, so one page can be entered in more than one of the
        // eight.
        for (uint32_t s = 0; s < 8; ++s) {
            if ((flags >> s & 1) == 0) continue;
            if (address) {
                const uint64_t base = uint64_t{address->m_addr} + s * uint64_t{address->m_size};
                // A slot begins with 23 bits of start address in two-byte units, so 0x10020 is
                // stored as 0x8010. The 25-bit length follows at bit 23.
                write_field(base, 23, page->get_start_address() / 2);
                write_field(base + 23, 25, length);
            }
            if (enable) {
                // A cleared bit means that the slot is in use.
                put_bit(reg, enable->m_addr + s, false);
                // Base and complete local updates also mark slot 1, whichever slots the pages
                // name.
                if (base_or_complete) put_bit(reg, enable->m_addr + 1, false);
            }
            if (unit)
                write_field(uint64_t{unit->m_addr} + s * uint64_t{unit->m_size}, unit->m_size, page->get_flag_a() - 1u);
        }
    }
    const bool update =
        job.is_apnd_remote_update() || job.is_base_remote_update() || base_or_complete || job.is_apnd_local_update();
    // Three neighbouring flags, written for update jobs alone and active when cleared: a byte-wide
    // scheme, the automatic user code, and data below the option register. The third relies on the
    // pages having been placed already.
    if (const PGMIO_PCF_OPTIONS* flags = find(KIND_UPDATE_FLAGS); flags && update) {
        const PGMIO_CONFIG_SCHEME scheme = job.get_file_options()->get_mode();
        if (scheme == PGMIO_CONFIG_FPP || scheme == PGMIO_CONFIG_PP8) put_bit(reg, flags->m_addr, false);
        if (job.get_file_options()->get_use_eprom_auto_usercode()) put_bit(reg, flags->m_addr + 1, false);
        if (has_data_below_option_bits()) put_bit(reg, flags->m_addr + 2, false);
    }
}

// Compares the placed ranges of the main, hex and, if asked, option pages. It reports the first
// clash it finds and returns PGMIO_FLASH_PLACE_PROMPTED_STOP, which tells the caller that the user
// has been told; 0 means no clash was found.
uint32_t PGMIO_DRESKAN_MAPPING::check_page_overlaps(bool include_option_page)
{
    const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf ? m_pcf->get_dreskan_constants(-1) : nullptr;
    // A copy of the pointers, so sorting does not disturb the page order in m_main and m_hex.
    std::vector<PGMIO_LOGICAL_ADDR_DATA*> pages(m_main.begin(), m_main.end());
    pages.insert(pages.end(), m_hex.begin(), m_hex.end());
    if (include_option_page && m_option_page && dreskan) {
        // The register does not pass through place_pages, so its range is filled in here, with an
        // inclusive end.
        m_option_page->set_placed_start(dreskan->m_option_bits_addr);
        m_option_page->set_placed_end(dreskan->m_option_bits_addr + m_pcf->get_size_of_option_register() / 8 - 1);
        pages.push_back(m_option_page);
    }
    // Sorting by start means that each page needs comparing only with the ends of those before it.
    // Pages with equal starts keep their order, main before hex before the register.
    std::stable_sort(pages.begin(), pages.end(),
                     [](const PGMIO_LOGICAL_ADDR_DATA* a, const PGMIO_LOGICAL_ADDR_DATA* b) {
                         return a->get_placed_start() < b->get_placed_start();
                     });
    auto overlap = [](const PGMIO_LOGICAL_ADDR_DATA* j, const PGMIO_LOGICAL_ADDR_DATA* i) {
        auto range = [](const PGMIO_LOGICAL_ADDR_DATA* p) {
            return pgmio_format("0x%08X - 0x%08X", p->get_placed_start(), p->get_placed_end());
        };
        pgmio_prompt(pgmio_msg_data_overlap(j->get_name(), range(j), i->get_name(), range(i)));
        return uint32_t{PGMIO_FLASH_PLACE_PROMPTED_STOP};
    };
    for (size_t i = 0; i < pages.size(); ++i)
        for (size_t j = i + 1; j < pages.size(); ++j)
            if (pages[j]->get_placed_start() < pages[i]->get_placed_end()) return overlap(pages[j], pages[i]);
    // The wrap test needs two pages to compare.
    if (m_wrapped && pages.size() >= 2) {
        // The wrapped page is expected to have the highest start, and its end is then below its
        // start. If the top page has a normal range, it lies above the start of the wrapped one
        // and the two clash.
        const PGMIO_LOGICAL_ADDR_DATA* top = pages.back();
        if (top->get_placed_end() > top->get_placed_start()) return overlap(pages[pages.size() - 2], top);
        // The wrapped tail must end before the lowest page. A tail that ends at 0x01FF clashes
        // with a page that starts at 0x0100.
        if (top->get_placed_end() > pages.front()->get_placed_start()) return overlap(pages.front(), top);
    }
    return 0;
}

// Places boot, main and hex data in the order of the job's rankings, then adds the register and
// the checks. From the map report on, each step runs only while result is 0, so the first failure
// skips the rest and decides at the end how it is reported. reverse_bits applies to the SOF pages
// alone.
bool PGMIO_DRESKAN_MAPPING::build_pages(std::vector<PGMIO_BITFIELD*>& out, PGMIO_CCF& job, bool& did_not_fit, uint32_t*,
                                        bool, bool reverse_bits, uint32_t*, uint32_t*)
{
    did_not_fit = false;
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, m_pcf != nullptr, "pcf != NULL");
    const uint64_t b = m_pcf->get_device_bit_count();
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, b % 8 == 0, "(eprom_bit_count % 8) == 0");
    // Names the part in the does-not-fit message; it changes once a SOF page is reached.
    std::string kind_name = "Bottom Boot";
    uint32_t result = open_map_report(job, false) ? 0u : uint32_t{PGMIO_FLASH_PLACE_PROMPTED_STOP};
    // The image carries the record's option register as well, so that the
    // object file writer finds the register length it writes (mends an
    // internal error writing the option register of KRDE64 and KRDE128).
    const uint32_t record_option_bits = m_pcf->get_n_options_bits();
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", b, true, 0, false, 0, false, record_option_bits, false);
    image->set_remote_update(job.is_apnd_remote_update() || job.is_base_remote_update());
    image->set_local_update(job.is_base_local_update() || job.is_apnd_local_update() || job.is_complete_local_update());
    uint8_t* bytes = image->get_base_address();
    const PGMIO_DRESKAN_CONSTANTS* dreskan = m_pcf->get_dreskan_constants(-1);
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, dreskan != nullptr, "this->get_pcf()->get_dreskan_constants() != NULL");
    // Has to come before the rankings are fetched below, because it changes their order.
    if (job.is_apnd_remote_update() || job.is_apnd_local_update()) job.reverse_rankings();
    const bool write_map = job.get_mem_map_file();
    const uint32_t last = static_cast<uint32_t>(b / 8 - 1);
    uint32_t highest = NONE;
    // Remembers the wrap state that the SOF pages left, as boot and hex data overwrite m_wrapped
    // for their own purposes.
    uint8_t saved_wrap = m_wrapped;
    if (result == 0 && (image->is_remote_update() || image->is_local_update()))
        result = place_pages(m_bottom_boot, highest, bytes, write_map, 1, nullptr, false);
    const PGMIO_CCF::RANK_LIST* ranks = job.get_rankings();
    PGMIO_CHECK(SOURCE_PROM_MAPPINGS, !ranks->empty(), "ranks->size() > 0");
    uint32_t n_hex = 0;
    for (auto rank = ranks->begin(); result == 0 && rank != ranks->end(); ++rank) {
        // NONE means that nothing has been placed, so the search starts at 0; adding 1 to it would
        // only give 0 by overflow.
        const uint32_t first_free = highest == NONE ? 0 : highest + 1;
        switch (rank->kind) {
            case PGMIO_COF_BOOT_BLOCK:
                result = place_hex_file_data(PGMIO_TOP_BOOT, first_free, last, job, highest, bytes, write_map, 0, 0,
                                             nullptr);
                break;
            case PGMIO_COF_SOF_PAGE: {
                const PGMIO_CONFIG_SCHEME scheme = job.get_file_options()->get_mode();
                PGMIO_CHECK(SOURCE_PROM_MAPPINGS, scheme != PGMIO_CONFIG_AP,
                            "Active Parallel mode is not a valid mode for KRD4/8/16");
                // Outside the two active serial schemes a SOF page makes the job use the option
                // register, which the later steps test.
                if (scheme != PGMIO_CONFIG_AS && scheme != PGMIO_CONFIG_AS4) job.set_is_option_reg_used(true);
                // Takes up the state left by the previous SOF page, not the value set for boot or
                // hex data in between.
                m_wrapped = saved_wrap;
                kind_name = "Main block";
                result = place_sof_page(PGMIO_MAIN, last, job, highest, bytes, write_map, rank->index, nullptr,
                                        reverse_bits);
                saved_wrap = m_wrapped;
                break;
            }
            case PGMIO_COF_BOTTOM_BOOT:
                result = place_hex_file_data(PGMIO_BOTTOM_BOOT, first_free, last, job, highest, bytes, write_map, 0, 0,
                                             nullptr);
                if (result == 0 && highest != NONE) m_wrapped = 1;
                break;
            case PGMIO_COF_HEX_DATA: {
                // Set for this call to keep hex data from wrapping, since place_pages refuses a
                // wrap while it is set. The old state is put back afterwards.
                m_wrapped = 1;
                result = place_hex_file_data(PGMIO_HEX_BLOCK, first_free, last, job, highest, bytes, write_map,
                                             rank->index, n_hex++, nullptr);
                m_wrapped = saved_wrap;
                break;
            }
            default:
                break;
        }
    }
    // For remote and local updates the top boot pages come after the ranked parts, as the bottom
    // boot pages came before them.
    if (result == 0 && (image->is_remote_update() || image->is_local_update()))
        result = place_pages(m_top_boot, highest, bytes, write_map, 1, nullptr, false);
    const uint32_t register_bytes = m_pcf->get_size_of_option_register() / 8;
    if (job.is_option_reg_used() && is_map_report_open())
        write_map_report(pgmio_format("%-30s0x%.8X      0x%.8X\n", "OPTION BITS", dreskan->m_option_bits_addr,
                                      dreskan->m_option_bits_addr + register_bytes - 1));
    if (result == 0) {
        if (job.is_option_reg_used()) {
            PGM_BIT_ARRAY code(1, 0);
            uint32_t user_code = 0;
            // Without a user code in the job, the register is built with 0 and the image's
            // automatic user code is not set.
            if (job_option(job, KIND_USER_CODE, code)) {
                user_code = job_option_value(job, KIND_USER_CODE, 0);
                image->set_auto_usercode(user_code);
            }
            // Fills the whole register from the options first; the page slots are then written
            // over it, and only then is it copied into the image.
            build_option_register(job, true, user_code, dreskan->m_option_bits_addr);
            write_page_option_bits(job);
            PGMIO_CHECK(SOURCE_PROM_MAPPINGS, uint64_t{dreskan->m_option_bits_addr} + register_bytes <= b / 8,
                        "option_bits_addr < byte_count");
            std::memcpy(bytes + dreskan->m_option_bits_addr, m_option_page->get_data(), register_bytes);
            // The separate copy is cut to the smaller of the register and the space for the
            // record's option bits, counted as at least 32 bits: 40 bits allow 5 bytes, and 0 bits
            // allow 4.
            std::memcpy(image->get_option_reg_base_address(), m_option_page->get_data(),
                        std::min<uint32_t>(register_bytes, (std::max<uint32_t>(record_option_bits, 32) + 7) / 8));
        }
        result = check_page_overlaps(job.is_option_reg_used());
        if (result == 0) {
            // The register and the data are in the image by now, so the sum covers them and no
            // later copy overwrites it.
            if (job.get_file_options()->get_use_eprom_auto_usercode()) store_image_checksum(image.get());
            // The image keeps the page layout as partition text for the
            // object file's flash options packet (mends an internal error
            // writing a DRESKAN programming object file).
            std::string layout;
            PGMIO_FLASH_MAPPING::format_partition_tag_string(*this, layout, FAMILY_DRESKAN);
            image->set_flash_mapping_text(std::move(layout));
            out.push_back(image.release());
            return true;
        }
    }
    // The other failures have been reported where they arose, so only this one sets the flag and
    // prompts.
    if (result == PGMIO_FLASH_PLACE_DOES_NOT_FIT) {
        did_not_fit = true;
        cant_fit(job, kind_name);
    }
    return false;
}
