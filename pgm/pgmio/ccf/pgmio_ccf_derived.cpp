// Values of a conversion job derived from its devices and existing files:
// the active-parallel setup upgrade, the clock check of DRESKAN devices, the
// default mode, update information of an existing programming object file,
// cascaded active-serial flashes, address modes and the clock accessors.
#include <cmath>
#include <memory>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_ccf_internal.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"
#include "prog_devices.h"
#include "prog_famdb.h"

namespace {

// Reads devices, chains and raw image bytes to fill in the job's members and its options object.
// The two bit readers feed get_ru_info, which walks the option list of a device's first
// programming record, decodes each field from the old image and then has get_size_of_pof_data walk
// the page table. Configuration devices are resolved by name through PGMIO_CCF_CFG_DEVICE, and a
// device made from the flash database lives only as long as that wrapper. Broken internal
// assumptions go to PGMIO_CHECK, while bad settings or input files give a message and mostly a
// false result.
const char* const SOURCE_CCF_DERIVED = "pgm/pgmio/pgmio_cof";
// Upper bound shared by the three cascade count methods: the computed count is checked against it,
// the setter ignores larger values and the getter falls back to 1.
const unsigned MAX_CASCADED_ASC = 3;  // PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT

// Image bit b (bit b mod 8 of byte b / 8); 0 past the end of the image.
bool image_bit(const uint8_t* data, uint64_t size, uint64_t bit)
{
    // A null image or a position past its end reads as 0, so a field that straddles the end keeps
    // its low bits and gets zeros above them. Options that get_ru_info treats as active when 0
    // then count as active.
    if (data == nullptr || bit / 8 >= size) return false;
    // Bit 13, for example, is bit 5 of byte 1.
    return ((data[bit / 8] >> (bit % 8)) & 1u) != 0;
}

// n bits (at most 32) from image bit position, least significant first.
uint32_t image_field(const uint8_t* data, uint64_t size, uint64_t position, unsigned n)
{
    uint32_t v = 0;
    // The cap at 32 keeps the shift of a 32-bit one defined whatever field size a record gives.
    // With position 8, n = 3 and byte 1 holding binary 101, the result is 5.
    for (unsigned k = 0; k < n && k < 32; ++k)
        if (image_bit(data, size, position + k)) v |= 1u << k;
    return v;
}

}  // namespace

// Walks from the device to its programming information and then to the list stored under the
// device's own get_pcf() name; a gap at any step gives null. Callers here only borrow the record
// and must test the result, since a device without records is an ordinary case.
const PGMIO_PCF_FILE_INFO* pgmio_ccf_first_record(const DIZ_IVOICE* device)
{
    if (device == nullptr || device->get_pcf_info() == nullptr) return nullptr;
    const PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(device->get_pcf());
    if (list == nullptr || list->empty()) return nullptr;
    return list->front();
}

// Ends with m_device pointing either at the device owned by m_created or at one found by lookup,
// which this object does not own. The lookup may find nothing, so users of get() test for null.
PGMIO_CCF_CFG_DEVICE::PGMIO_CCF_CFG_DEVICE(const std::string& name)
{
    if (GFPDB_HELPER::is_gfpdb_flash(name, DEV_FAMILY_ASC, true, false)) {
        m_created.reset(DIZ_IVOICE_INDEX::create_new_cfg_device(name, DEV_FAMILY_ASC));
        PGMIO_CHECK(SOURCE_CCF_DERIVED, m_created != nullptr, "eprom_device != NULL");
        m_device = m_created.get();
        // Tells get_cascaded_asc_count to treat the flash as cascadable without reading a
        // programming record for it.
        m_database_flash = true;
    } else {
        m_device = DIZ_IVOICE_INDEX::lookup_device(PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(name));
    }
}

// Defined here and not in the header, because the header only forward-declares DIZ_IVOICE and
// unique_ptr needs the complete type to delete it.
PGMIO_CCF_CFG_DEVICE::~PGMIO_CCF_CFG_DEVICE() = default;

// ---------------------------------------------------------------------------
// Active-parallel upgrade
// ---------------------------------------------------------------------------
bool PGMIO_CCF::ap_cof_upgrade()
{
    // On each page, chain 0 keeps its first file and the others move, in order, to chain 2. With
    // files A, B and C on chain 0, A stays, B becomes element 0 of chain 2 and C element 1.
    bool result = true;
    for (unsigned i = 0; i < m_n_pages && result; ++i) {
        // Taken once before the loop, because chain 0 shrinks by one with each move and a fresh
        // count would end the loop early.
        const unsigned n = get_n_sof_files(0, i);
        if (n <= 1) continue;
        for (unsigned j = 1; j < n && result; ++j) {
            // The element that was at position j is now at position 1.
            PGM_CHAIN_ELEMENT* element = get_element(1, 0, i);
            if (element == nullptr) break;
            // A copy of the path, needed because the element may be deleted before the file is
            // added again.
            const FIO_PATH file = element->get_path();
            del_sof_file(1, 0, i);
            // The page's chains no longer hold it: the job disposes of it as
            // a page would (mends the removed element being lost).
            if (!element->encrypt_bitstream()) delete element;
            // Chain index 2 lies inside the job only when the width is at least 3, so this comes
            // before the add.
            set_width(3);
            // Since j starts at 1, j - 1 numbers the target positions from 0. A failed add ends
            // the upgrade for all pages, with this file already taken off chain 0.
            if (!add_sof_file(&file, j - 1, 2, i)) {
                result = false;
                break;
            }
            rank_page(i);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Clock check
// ---------------------------------------------------------------------------
bool PGMIO_CCF::check_file_options(const DIZ_IVOICE* cfg_device)
{
    PGMIO_FILE_OPTIONS* opts = options();
    const bool external = static_cast<bool>(opts->get_option_value(PGMIO_PCF_OPT_USE_EXTERNAL_CLOCK));
    const std::string frequency = opts->get_clock_freq_string();
    // Only this family has its clock settings checked. For other devices the method returns true
    // and at most posts a message about update images.
    if (cfg_device != nullptr && cfg_device->get_family_type() == DEV_FAMILY_DRESKAN) {
        // The divisor is compared exactly, which works because each listed value, halves included,
        // has an exact double representation. A divisor of 1.7 matches none of them and is
        // refused.
        static const double divisors[] = {1, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        bool divisor_ok = false;
        for (double d : divisors)
            if (opts->get_clock_divisor() == d) divisor_ok = true;
        bool frequency_ok;
        if (external) {
            // An external clock is checked from its text form against 133.0, whereas the internal
            // clock below must equal one of four fixed frequencies.
            frequency_ok = PGMIO_FREQUENCY(frequency).check_valid_freq(133.0);
        } else {
            const double f = opts->get_clock_frequency();
            frequency_ok = f == 12 || f == 50 || f == 66.7 || f == 88;
        }
        if (!divisor_ok || !frequency_ok) {
            pgmio_post(pgmio_msg_illegal_freq_settings());
            return false;
        }
        return true;
    }
    // Update images on another kind of device do not fail the check. A null device is accepted
    // too, and the message then uses the configured name m_device.
    if (m_apnd_remote_update || m_base_remote_update || m_base_local_update || m_apnd_local_update ||
        m_complete_local_update)
        pgmio_post(pgmio_msg_cfg_dev_do_not_support_update(cfg_device != nullptr ? cfg_device->get_name() : m_device));
    return true;
}

// ---------------------------------------------------------------------------
// Default mode
// ---------------------------------------------------------------------------
void PGMIO_CCF::set_default_prog_mode()
{
    // Every element of every chain must give the same default mode. Comparing each with the one
    // before is enough, as the first mismatch goes to PGMIO_CHECK.
    bool found = false;
    int32_t mode = 0;
    for (unsigned p = 0; p < m_n_pages; ++p) {
        for (unsigned c = 0; c < m_width; ++c) {
            const std::vector<PGM_CHAIN_ELEMENT*> chain = get_device_chain(c, p);
            PGMIO_CHECK(SOURCE_CCF_DERIVED, !chain.empty(), "Missing SOF file.");
            for (const PGM_CHAIN_ELEMENT* e : chain) {
                const DIZ_IVOICE* device = e != nullptr ? e->get_device() : nullptr;
                const PGMDEV_DEVICE_INFO* info = device != nullptr ? device->get_info() : nullptr;
                // An element without device information counts as mode 0, and so does a stored
                // default of -1, so neither may be mixed with a device whose default is, say, 1.
                int32_t d = info != nullptr ? info->default_prog_mode : 0;
                if (d == -1) d = 0;
                PGMIO_CHECK(SOURCE_CCF_DERIVED, d >= 0 && d <= 24, "Found invalid default configuration mode.");
                if (found)
                    PGMIO_CHECK(SOURCE_CCF_DERIVED, d == mode,
                                "The device chain contains devices with different default configuration mode.");
                mode = d;
                found = true;
            }
        }
    }
    // Reached with nothing found only when no element was visited, for example when the job has no
    // pages.
    PGMIO_CHECK(SOURCE_CCF_DERIVED, found, "Can't find default configuration mode.");
    set_passive_prog_mode(static_cast<PGMIO_CONFIG_SCHEME>(mode));
}

// ---------------------------------------------------------------------------
// Update information of an existing programming object file
// ---------------------------------------------------------------------------
bool PGMIO_CCF::get_ru_info(const PGMIO_BITFIELD* image, const DIZ_IVOICE* cfg_device, PGMIO_FILE_OPTIONS* options,
                            unsigned char& page_mask, bool remote, PGMIO_FLASH_MAPPING* mapping,
                            unsigned long* page1_start, std::string file_name)
{
    PGMIO_CHECK(SOURCE_CCF_DERIVED, image != nullptr && cfg_device != nullptr && options != nullptr,
                "image != NULL && eprom_device != NULL && options != NULL");
    // The destructor turns the automatic user code off on every return below, including the
    // refusals, so new exits need no extra code.
    struct CLEAR_AUTO_USERCODE {
        PGMIO_FILE_OPTIONS* options;
        ~CLEAR_AUTO_USERCODE() { options->set_use_eprom_auto_usercode(false); }
    } clear_auto_usercode{options};

    const int family = static_cast<int>(cfg_device->get_family_type());
    if (family == DEV_FAMILY_ASC) {
        PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_ILLEGAL;
        const PGMIO_SEC_BITFIELD* sec = image->get_sec_bitfield();
        // The low five bits of the mode information are used directly as the mode, but only for 7
        // and 13. A value of 0x2D gives 13 and is taken; other values go to the record test below.
        if (sec != nullptr && ((sec->get_asc_mode_info() & 0x1F) == 7 || (sec->get_asc_mode_info() & 0x1F) == 13)) {
            mode = static_cast<PGMIO_CONFIG_SCHEME>(sec->get_asc_mode_info() & 0x1F);
        } else {
            const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(cfg_device);
            PGMIO_CHECK(SOURCE_CCF_DERIVED, record != nullptr, "tree_list != NULL");
            // Without a recorded mode, a device whose record has bit 0x1000 set cannot be
            // interpreted and the file is refused. Otherwise plain active serial is assumed.
            if (record->get_asc_info() != nullptr && (record->get_asc_info()->m_asc_info & 0x1000) != 0) {
                pgmio_prompt(pgmio_msg_invalid_asc_prog_file(file_name));
                return false;
            }
            mode = PGMIO_CONFIG_AS;
        }
        options->set_mode(mode);
        // In page_mask a set bit means that the page is absent, so 0xFF stands for no pages at
        // all.
        page_mask = 0xFF;
        if (const PGMIO_FLASH_MAPPING* m = image->get_flash_mapping()) {
            const uint32_t n = m->get_n_pages(2);
            // Clears one low bit for each page present: three pages give 0xF8. Eight or more give
            // 0 without shifting, so n cannot push the shift past the width of the type.
            page_mask = n >= 8 ? 0 : static_cast<unsigned char>(0xFFu << n);
        }
        return true;
    }
    if (remote) {
        // This user family needs no option bits from the image: the remote flag alone decides, and
        // the mask 0xFE leaves page 0 as the only page present.
        if (cfg_device->get_user_family_type() == static_cast<DEV_FAMILY_ENUM>(72)) {
            if (image->is_remote_update()) {
                options->set_mode(PGMIO_CONFIG_INTERNAL);
                page_mask = 0xFE;
                return true;
            }
            pgmio_prompt(pgmio_msg_non_rmt_upd_pof("remote"));
            return false;
        }
        if (!image->is_remote_update()) {
            pgmio_prompt(pgmio_msg_non_rmt_upd_pof("remote"));
            return false;
        }
    } else if (!image->is_local_update()) {
        pgmio_prompt(pgmio_msg_non_rmt_upd_pof("local"));
        return false;
    }
    // Only this family goes on to the option bits below, which are laid out by its own constants.
    if (family != DEV_FAMILY_DRESKAN) {
        pgmio_prompt(pgmio_msg_cfg_device_dont_sup_ru(cfg_device->get_name()));
        return false;
    }

    PGMIO_CHECK(SOURCE_CCF_DERIVED, cfg_device->get_pcf_info() != nullptr, "eprom_device->get_pcf_info() != NULL");
    const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(cfg_device);
    PGMIO_CHECK(SOURCE_CCF_DERIVED, record != nullptr, "tree_list != NULL");
    const PGMIO_DRESKAN_CONSTANTS* constants = record->get_dreskan_constants(static_cast<int16_t>(0xFFFF));
    PGMIO_CHECK(SOURCE_CCF_DERIVED, constants != nullptr, "dreskan_constants != NULL");
    // The option area's byte address becomes a bit position. Widening before the multiplication
    // keeps a large address from overflowing 32 bits.
    const uint64_t base = static_cast<uint64_t>(constants->m_option_bits_addr) * 8;
    const uint8_t* data = image->get_base_address();
    const uint64_t size = image->get_byte_size();

    // Collects the mode code while the options are read. It is translated only at the end, because
    // code 6 also depends on f0, which may come later in the list.
    uint32_t m = 0;
    bool seen_171_clear = false;
    bool f0 = false, f1 = false, f2 = false;
    // The starting value holds 0xF for pages 0 and 1 and 0 for the others; option 31 only clears
    // bits in it.
    uint32_t page_setting = 0x000000FF;
    uint32_t page_table = 0;
    // Remembered before the loop so that a nonzero mask from the caller wins over the one stored
    // in the image. A caller passing 0 asks for the stored mask.
    const bool mask_given = page_mask != 0;
    const std::vector<PGMIO_PCF_OPTIONS*>* list = record->get_options_list();
    if (list != nullptr) {
        for (const PGMIO_PCF_OPTIONS* o : *list) {
            if (o == nullptr) continue;
            const uint64_t b = base + o->m_position;
            switch (static_cast<int>(o->m_option)) {
                case 1:
                    m = image_field(data, size, b, o->m_size) & 0xFF;
                    break;
                case 2:
                    // This option and options 26, 27 and 28 are active when their bit is 0. They
                    // only switch a setting on, so a bit of 1 leaves the earlier setting as it
                    // was.
                    if (!image_bit(data, size, b)) options->set_prog_res(true);
                    break;
                case 5: {
                    const bool bit = image_bit(data, size, b);
                    options->set_use_internal_clock(!bit);
                    options->set_use_external_clock(bit);
                    break;
                }
                case 10:
                    PGMIO_CHECK(SOURCE_CCF_DERIVED, o->m_size == 32, "(*list_iter)->m_size == 32");
                    options->set_eprom_jtag_code(image_field(data, size, b, 32));
                    break;
                case 11: {
                    // The three flag bits start one bit earlier unless option 171 was already read
                    // as clear, so the order of the two in the list matters. At position 40 they
                    // are read from 39, 40 and 41, or from 40, 41 and 42 after a clear 171.
                    // Position 0 is not moved, which keeps the read inside the option area.
                    const uint64_t p = (seen_171_clear || o->m_position == 0) ? b : b - 1;
                    f0 = !image_bit(data, size, p);
                    f1 = !image_bit(data, size, p + 1);
                    f2 = !image_bit(data, size, p + 2);
                    break;
                }
                case 24:
                    // The image stores the divisor less one, so a field of 3 gives 4.0.
                    options->set_clock_divisor(image_field(data, size, b, o->m_size) + 1.0);
                    break;
                case 26:
                    if (!image_bit(data, size, b)) options->set_cclkdiv15(true);
                    break;
                case 27:
                    if (!image_bit(data, size, b)) options->set_cclkdiv25(true);
                    break;
                case 28:
                    if (!image_bit(data, size, b)) options->set_use_compression(true);
                    break;
                case 29:
                    options->set_clock_frequency_bits(image_field(data, size, b, o->m_size));
                    break;
                case 30:
                    if (!mask_given) page_mask = static_cast<unsigned char>(image_field(data, size, b, 8));
                    // A local update image describes page 0 only here, and this replaces even a
                    // mask given by the caller.
                    if (!remote) page_mask = 0xFE;
                    break;
                case 31:
                    for (unsigned i = 0; i < o->m_size && i < 32; ++i)
                        if (!image_bit(data, size, b + i)) page_setting &= ~(1u << i);
                    break;
                case 35:
                    // Kept as a bit offset from the option area; get_size_of_pof_data adds the
                    // base itself.
                    page_table = o->m_position;
                    break;
                case 171:
                    PGMIO_CHECK(SOURCE_CCF_DERIVED, o->m_size == 1, "(*list_iter)->m_size == 1");
                    if (!image_bit(data, size, b)) seen_171_clear = true;
                    break;
                default:
                    break;
            }
        }
    }
    // Must follow the loop, which supplies page_mask and page_table. When a mapping is given, the
    // call also adds the pages whose types are set further down.
    const unsigned long data_size =
        get_size_of_pof_data(data, page_mask, page_table, static_cast<unsigned>(base), mapping, size);
    if (!remote) {
        // A page table entry takes six bytes, so this is the entry of page 1. Its low 23 bits hold
        // the start in units of two bytes, which makes a field of 0x8000 the address 0x10000.
        const uint64_t entry = (base + page_table) / 8 + 6;
        const uint32_t field = image_field(data, size, entry * 8, 23);
        unsigned long s = 2ul * field;
        // All 23 bits set means that page 1 has no start. The caller then gets 0xFFFFFFFF, and the
        // prompt is left out when files with page 0 alone are allowed; neither case fails the
        // method.
        if (field == 0x7FFFFF) {
            s = 0xFFFFFFFFul;
            if (!cfg_is_on("pgm_allow_page0_only_local_file", false)) pgmio_prompt(pgmio_msg_non_rmt_upd_pof("local"));
        }
        if (page1_start != nullptr) *page1_start = s;
    }
    // The flags are passed as f1, f2, f0 and not in the order they were read.
    options->set_rmt_upt_options(0xFF, f1, f2, f0, static_cast<unsigned>(data_size));
    if (mapping != nullptr) {
        PGMIO_LOGICAL_ADDR_DATA_LIST* pages = mapping->get_pages(2, 0xFFFFFFFFu);
        PGMIO_CHECK(SOURCE_CCF_DERIVED, pages != nullptr, "list != NULL");
        // Each page in the mapping takes its type from its own four bits plus one: a setting of
        // 0x21 gives type 2 to the first page and 3 to the second. The limit of 8 matches the 32
        // bits of page_setting.
        for (size_t j = 0; j < pages->size() && j < 8; ++j)
            if ((*pages)[j] != nullptr)
                (*pages)[j]->set_flash_map_type(
                    static_cast<PGMIO_FLASH_MAP_DATA_TYPE>(((page_setting >> (4 * j)) & 0xF) + 1));
    }
    switch (m) {
        case 0:
            options->set_mode(PGMIO_CONFIG_PS);
            return true;
        case 2:
            options->set_mode(PGMIO_CONFIG_PS4);
            return true;
        case 4:
            options->set_mode(PGMIO_CONFIG_PS2);
            return true;
        case 6:
            // The same code stands for two modes, told apart by the first flag of option 11.
            options->set_mode(f0 ? PGMIO_CONFIG_FPP : PGMIO_CONFIG_PS8);
            return true;
        default:
            // An unknown code still leaves a defined mode in the options, but the false result
            // tells the caller not to rely on it.
            options->set_mode(PGMIO_CONFIG_PS);
            return false;
    }
}

unsigned long PGMIO_CCF::get_size_of_pof_data(const unsigned char* image_data, unsigned char page_mask,
                                              unsigned page_table_position, unsigned option_bits_base,
                                              PGMIO_FLASH_MAPPING* mapping, uint64_t image_size)
{
    // The table is addressed in whole bytes below, so its bit position must be a multiple of 8.
    PGMIO_CHECK(SOURCE_CCF_DERIVED, page_table_position % 8 == 0, "(master_page_option_address %8) == 0");
    const uint64_t table = (static_cast<uint64_t>(option_bits_base) + page_table_position) / 8;
    uint64_t top = 0;
    uint64_t len = 0;
    for (unsigned i = 0; i < 8; ++i) {
        if ((page_mask >> i) & 1u) continue;
        // Each entry is 48 bits: 23 for the start, then 25 for the length. With the table at byte
        // 0x100, page 2 has its entry at byte 0x10C, bit 0x860.
        const uint64_t entry_bit = (table + 6ull * i) * 8;
        const uint32_t s = image_field(image_data, image_size, entry_bit, 23);
        const uint32_t e = image_field(image_data, image_size, entry_bit + 23, 25);
        // The mapping gets the start in bytes and the length in bits. Both fit in 32 bits, as 2 *
        // s needs at most 24 bits and 4 * e at most 27.
        if (mapping != nullptr) {
            char name[16];
            std::snprintf(name, sizeof name, "Page_%u", i);
            mapping->add_page(2, new PGMIO_LOGICAL_ADDR_DATA(2 * s, 0xFFFFFFFFu, nullptr, 4 * e, 4 * e, name));
        }
        // The page with the highest start sets the end of the data. Starts count 16-bit units, so
        // the length is rounded up to the same unit: e = 5 is 20 bits and gives 2 units.
        if (s > top) {
            top = s;
            len = (4ull * e + 15) / 16;
        }
    }
    const uint64_t total = (top + len) * 16;
    // Measures from the option area to the end of the last page, clamped at 0 so the unsigned
    // subtraction cannot wrap. With top 0x10000, len 2 and a base of 0x80000 bits, the result is
    // 0x100020 - 0x80000 = 0x80020 bits.
    const uint64_t size_in_bits = total >= option_bits_base ? total - option_bits_base : 0;
    PGMIO_CHECK(SOURCE_CCF_DERIVED, size_in_bits % 8 == 0, "(size_in_bits % 8) == 0");
    return static_cast<unsigned long>(size_in_bits);
}

// ---------------------------------------------------------------------------
// Cascaded active-serial flashes
// ---------------------------------------------------------------------------
unsigned PGMIO_CCF::get_cascaded_asc_count() const
{
    const PGMIO_CCF_CFG_DEVICE cfg(m_device);
    // One flash is the answer whenever the mode, the family or the device does not allow
    // cascading.
    unsigned count = 1;
    const PGMIO_CONFIG_SCHEME mode = m_file_options != nullptr ? m_file_options->get_mode() : PGMIO_CONFIG_ILLEGAL;
    const DIZ_IVOICE* device = cfg.get();
    if (m_file_options != nullptr && (mode == PGMIO_CONFIG_AS || mode == PGMIO_CONFIG_AS4) && device != nullptr &&
        device->get_user_family_type() == DEV_FAMILY_ASC) {
        // A flash from the database is accepted as it is; a listed device needs bit 0x20000 in its
        // record.
        bool cascadable = cfg.is_database_flash();
        if (!cascadable) {
            const PGMIO_PCF_FILE_INFO* record = pgmio_ccf_first_record(device);
            cascadable = record != nullptr && record->get_asc_info() != nullptr &&
                         (record->get_asc_info()->m_asc_info & 0x20000) != 0;
        }
        if (cascadable) {
            // Goes through all page slots and keeps the largest count: pages whose devices support
            // 1, 3 and 2 give 3.
            for (unsigned p = 0; p < MAX_PAGES; ++p) {
                for (const PGM_CHAIN_ELEMENT* e : get_device_chain(0, p)) {
                    if (e == nullptr || e->get_device() == nullptr) continue;
                    const PGMDEV_DEVICE_INFO* info = e->get_device()->get_info();
                    if (info != nullptr && info->supported_max_cascaded_asc_count > count)
                        count = info->supported_max_cascaded_asc_count;
                    // Only the first element with a device counts on each page; elements without
                    // one are passed over.
                    break;
                }
            }
        }
    }
    PGMIO_CHECK(SOURCE_CCF_DERIVED, count > 0 && count <= MAX_CASCADED_ASC,
                "supported_max_cascaded_asc_count > 0 && supported_max_cascaded_asc_count <= "
                "PGM_MAX_AS_SUPPORTED_CASCADED_FLASH_COUNT");
    return count;
}

unsigned PGMIO_CCF::get_final_cascaded_asc_count()
{
    // Repairs the stored member as well as the result, so a count that was never set, or is out of
    // range, reads as 1 from then on.
    if (m_final_cascaded_asc_count == 0 || m_final_cascaded_asc_count > MAX_CASCADED_ASC)
        m_final_cascaded_asc_count = 1;
    return m_final_cascaded_asc_count;
}

void PGMIO_CCF::set_final_cascaded_asc_count(unsigned n)
{
    // Values outside 1 to 3 are ignored without a message and the earlier count stays.
    if (n >= 1 && n <= MAX_CASCADED_ASC) m_final_cascaded_asc_count = n;
}

// ---------------------------------------------------------------------------
// Address modes
// ---------------------------------------------------------------------------
namespace {

// Pages other than 0 may use every address mode. Page 0 may do so only when the limits are lifted
// or the configuration device belongs to one of three flash families; an unknown device name
// counts as not allowed.
bool address_modes_allowed(const std::string& device_name, unsigned page, bool no_cpf_limits)
{
    if (page != 0 || no_cpf_limits) return true;
    const PGMIO_CCF_CFG_DEVICE cfg(device_name);
    if (cfg.get() == nullptr) return false;
    const int family = static_cast<int>(cfg.get()->get_family_type());
    return family == DEV_FAMILY_ASC || family == DEV_FAMILY_ORVIX_CFI || family == DEV_FAMILY_DRESKAN;
}

}  // namespace

PGMIO_PAGE_ADDRESS_MODE PGMIO_CCF::get_addr_scheme(unsigned page) const
{
    const unsigned p = resolve(page);
    // Accepts the job's own pages and the special slot CCF_PAGE_CMF. Where modes are not allowed
    // the answer is automatic, although the stored mode stays untouched.
    if ((p < m_n_pages || p == CCF_PAGE_CMF) && address_modes_allowed(m_device, p, m_no_cpf_limits))
        return m_pages[p]->get_address_mode();
    return PGMIO_PAGE_ADDRESS_AUTO;
}

void PGMIO_CCF::set_addr_scheme(unsigned page, PGMIO_PAGE_ADDRESS_MODE mode)
{
    const unsigned p = resolve(page);
    // Slots up to CCF_PAGE_CMF can be set even before the job has that many pages; get_addr_scheme
    // reports automatic for such a page until it exists.
    if (p > CCF_PAGE_CMF) return;
    if (p == 0 && !address_modes_allowed(m_device, p, m_no_cpf_limits)) return;
    m_pages[p]->set_address_mode(mode);
}

// ---------------------------------------------------------------------------
// Small accessors
// ---------------------------------------------------------------------------
std::string PGMIO_CCF::get_fw_source(unsigned element, unsigned chain, unsigned page) const
{
    const PGM_CHAIN_ELEMENT* e = get_element(element, chain, page);
    return e != nullptr ? e->get_fw_source() : std::string();
}

void PGMIO_CCF::set_fw_source(const std::string& source, unsigned element, unsigned chain, unsigned page)
{
    // A missing element is ignored without a message, just as the getter answers it with an empty
    // string.
    if (PGM_CHAIN_ELEMENT* e = get_element(element, chain, page)) e->set_fw_source(source);
}

// Writes both flags together so that exactly one clock source is selected.
void PGMIO_CCF::set_ext_clk(bool external)
{
    options()->set_use_external_clock(external);
    options()->set_use_internal_clock(!external);
}

double PGMIO_CCF::get_int_clk_freq() const
{
    return options()->get_clock_frequency();
}

void PGMIO_CCF::set_int_clk_freq(const std::string& frequency)
{
    options()->set_clock_frequency(frequency);
}

double PGMIO_CCF::get_freq_div() const
{
    return options()->get_clock_divisor() + 1.0;
}

void PGMIO_CCF::set_freq_div(double divisor)
{
    // Zero, negative and not-a-number divisors fail this comparison and leave the old divisor in
    // place.
    if (divisor > 0) options()->set_clock_divisor(divisor);
}
