// The active-serial algorithm.
#include "pgme_asc_algorithm.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core_settings.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "prog_common_crc.h"

namespace {

constexpr const char* k_asc_source = "pgm/pgme/pgme_asc_algorithm";
constexpr uint32_t k_lock_ms = 10000;
constexpr PGM_POF_BLOCK k_child_block = 7;
// Upper bound on the bytes fetched by one read command. The read loops check for a user stop and
// move the progress between chunks, so this size also sets how long a stop has to wait.
constexpr uint32_t k_read_chunk = 2048;
// In bytes: 0x200000 is 2,097,152 bytes, or 16 Mbit. handled_bytes() compares a byte count with
// it, not a bit count.
constexpr uint64_t k_half_size_image = 0x200000;
// In bits, unlike the constant above: 2^28 bits is 32 MByte, more than the 16 MByte that a
// three-byte address can reach.
constexpr uint64_t k_256_mbit = 1ull << 28;
// Bits tested against the operation masks of devices and their children. OP_ERASE_WORK is two
// bits: 0x01, shared with OP_PROGRAM, and 0x80, which also tells set_active_for_address() to work
// with a whole sector. One matching bit is enough to select a device.
constexpr unsigned OP_PROGRAM = 0x01, OP_VERIFY = 0x02, OP_BLANK = 0x04, OP_ERASE_WORK = 0x81;

// An empty prefix matches any text. The casts to unsigned char are needed because toupper() is
// undefined for negative values, which a plain char above 0x7F may have.
bool starts_with_nocase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string hex_text(uint32_t value)
{
    // The longest result is "0x" with eight digits and the terminator, 11 characters, so 16 is
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

PGME_ASC_ALGORITHM::PGME_ASC_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id)
    : PGME_ALGORITHM(programmer, chain, chain_id, "ASP", "ASP programming algorithm", "1.0", false)
{
    set_family(10);
}

PGME_ASC_ALGORITHM::~PGME_ASC_ALGORITHM() = default;

// INIT has to succeed first: it opens and locks the handle and fills the flash properties that the
// other steps work from. END identifies the flash once more and gives the handle up. The bool
// results become 1 for success and 0 for failure. Of the extra arguments only the first is used,
// as the on/off choice of FOUR_BYTE_MODE and UNLOCK.
unsigned PGME_ASC_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::INIT:
            return init(index);
        case PGME_STEP::FOUR_BYTE_MODE:
            return four_byte_mode(a != 0);
        case PGME_STEP::KRDQ_SETUP:
            return krdq_setup();
        case PGME_STEP::SECTOR_PROTECTION:
            return sector_protection();
        case PGME_STEP::ERASE:
            return erase(index);
        case PGME_STEP::EXAM:
            return exam(index);
        case PGME_STEP::BLANK_CHECK:
            return blank_check(index);
        case PGME_STEP::PROGRAM:
            return program(index);
        case PGME_STEP::VERIFY:
            return verify(index);
        case PGME_STEP::END:
            return end(index);
        case PGME_STEP::UNLOCK:
            return unlock(a != 0);
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_asc_source, __LINE__);
    }
}

// ---- Helpers ------------------------------------------------------------------

PGM_CHAIN_ELEMENT* PGME_ASC_ALGORITHM::element() const
{
    // Takes the first entry whose device belongs to this algorithm's family, passing over null
    // entries and entries without a device. If none matches, the first entry of the chain is
    // returned, whatever its family.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain)
        if (e && e->get_device() && has_family(static_cast<unsigned>(e->get_device()->get_user_family_type())))
            return e;
    PGME_CHECK(!m_device_chain->empty(), "!device_chain.empty()", k_asc_source);
    return (*m_device_chain)[0];
}

// Finds the file information through the device's own container, with the file name in lower case
// as the key. Only the first entry of the list is used, so the sizes and page data in all steps
// come from that entry.
const PGMIO_PCF_FILE_INFO* PGME_ASC_ALGORITHM::record() const
{
    const DIZ_IVOICE* device = element()->get_device();
    PGM_PCF_CONTAINER* container = device ? device->get_pcf_info() : nullptr;
    PGME_CHECK(container != nullptr, "device->get_pcf_info() != NULL", k_asc_source);
    const PGMIO_PCF_FILE_INFO_LIST* list = container->get_pcf_file_info(lower(device->get_pcf()));
    PGME_CHECK(list != nullptr && !list->empty() && list->front() != nullptr, "pcf != NULL", k_asc_source);
    return list->front();
}

// The check for whole bytes is what lets callers divide the result by 8 without losing a
// remainder.
uint64_t PGME_ASC_ALGORITHM::file_bits() const
{
    const uint64_t bits = record()->get_device_bit_count(true);
    PGME_CHECK(bits % 8 == 0, "(asc_bit_count % 8) == 0", k_asc_source);
    return bits;
}

// Sends the bytes as one transaction and then clocks in n_in_bits of answer. Lengths are in bits
// here: a four-byte frame goes out as 32. Commands without an answer leave out the last two
// arguments.
PJI_ERROR PGME_ASC_ALGORITHM::command(const std::vector<uint8_t>& bytes, uint32_t n_in_bits, uint8_t* in)
{
    return pji_active_serial_command(handle(), static_cast<uint32_t>(bytes.size() * 8), bytes.data(), n_in_bits, in);
}

// Builds the opcode followed by the address, high byte first. Code 0x02 with address 0x123456
// gives 02 12 34 56, or 02 00 12 34 56 with four bytes. The short form drops the address bits from
// 24 upward.
std::vector<uint8_t> PGME_ASC_ALGORITHM::with_address(uint8_t code, uint64_t address, bool four_bytes) const
{
    std::vector<uint8_t> out{code};
    if (four_bytes) out.push_back(static_cast<uint8_t>(address >> 24));
    out.push_back(static_cast<uint8_t>(address >> 16));
    out.push_back(static_cast<uint8_t>(address >> 8));
    out.push_back(static_cast<uint8_t>(address));
    return out;
}

// Repeats the read-status command 0x05 with the masks and wanted values held in the members. The
// bulk branch of erase() takes PJI_NOT_RESPONDING from here to mean that the flash is still busy.
PJI_ERROR PGME_ASC_ALGORITHM::poll(uint32_t limit)
{
    const uint8_t read_status = 0x05;
    uint8_t answer = 0;
    return pji_active_serial_command_repeat(handle(), 8, &read_status, 8, &answer, m_status_mask, m_status_value,
                                            m_second_mask, m_second_value, limit);
}

// Does nothing and reports success unless the flash record asked for flag-status handling, so
// callers can use it after each erase or write without a test of their own.
PJI_ERROR PGME_ASC_ALGORITHM::flag_status_clear()
{
    return m_flag_status ? command({0x70, 0x00}) : PJI_NO_ERROR;
}

bool PGME_ASC_ALGORITHM::stopped() const
{
    return m_programmer && m_programmer->get_user_stop();
}

void PGME_ASC_ALGORITHM::unlock_handle()
{
    if (handle()) pji_unlock(handle());
}

// Common way out of a failed step: it reports the error, unlocks the handle and returns false.
// Callers that have already posted their own message pass PJI_NO_ERROR, so that nothing is
// reported twice. PJI_NOT_RESPONDING is not decoded here either.
bool PGME_ASC_ALGORITHM::fail(PJI_ERROR error)
{
    if (error != PJI_NO_ERROR && error != PJI_NOT_RESPONDING) decode_pji_error(error);
    unlock_handle();
    return false;
}

// On a half-size flash an image of exactly 2,097,152 bytes is cut to 1,048,576. Other sizes pass
// unchanged, even on such a flash. Exam, blank check, verify and program all take their loop limit
// from here, so they cover the same area.
uint64_t PGME_ASC_ALGORITHM::handled_bytes(uint64_t bytes) const
{
    if (m_half_size && bytes == k_half_size_image) {
        pgme_debug_print(2, "This is the special case of the 8-Mbit device, the total page size is reduced to half");
        return bytes / 2;
    }
    return bytes;
}

// Serial flash drops its write-enable latch when a write or erase completes, so this must be sent
// again before each one. A failure is reported here but the handle stays locked; a caller that
// gives up has to unlock it.
bool PGME_ASC_ALGORITHM::write_enable()
{
    if (const PJI_ERROR error = command({0x06}); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    return true;
}

// Besides clearing the latch, this command ends the auto-increment word sequence that program()
// opens.
bool PGME_ASC_ALGORITHM::write_disable()
{
    if (const PJI_ERROR error = command({0x04}); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    return true;
}

// Selects whole devices by chain position and operation mask, without regard to addresses or
// children. Entries that do not match have their ACTIVE flag cleared, so an earlier selection does
// not linger.
bool PGME_ASC_ALGORITHM::set_active_device(unsigned index, unsigned op_mask)
{
    bool any = false;
    for (size_t i = 0; i < m_device_chain->size() && i < m_n_entries; ++i) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        const DIZ_IVOICE* device = e ? e->get_device() : nullptr;
        const bool on = device && has_family(static_cast<unsigned>(device->get_user_family_type())) &&
                        (index == PGME_ALL_DEVICES || index == i) && (e->get_operation_mask() & op_mask) != 0;
        m_op_mask[i].set(PGME_ALG_OP_MASK::ACTIVE, on);
        any = any || on;
    }
    return any;
}

// Decides whether the flash has to be touched at this address and sets the ACTIVE flags to match.
// The result is true if at least one device is selected; the step loops skip the address when it
// is false.
bool PGME_ASC_ALGORITHM::set_active_for_address(uint64_t address, unsigned op_bits, unsigned index)
{
    const bool sector_mode = cfg_is_on("perform_asc_sector_erase", false) || cfg_is_on("pgme_asc_sector_mode", true);
    // Erase passes the 0x80 bit and so gets a range of one sector; the other operations use 256
    // bytes.
    const uint64_t range = (op_bits & 0x80) ? m_sector_size : 256;
    bool any = false;
    for (size_t i = 0; i < m_device_chain->size() && i < m_n_entries; ++i) {
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        const DIZ_IVOICE* device = e ? e->get_device() : nullptr;
        bool active = device && has_family(static_cast<unsigned>(device->get_user_family_type())) &&
                      (index == PGME_ALL_DEVICES || index == i) && (e->get_operation_mask() & op_bits) != 0;
        // A device without children, or with sector mode off, stays selected on its own operation
        // mask alone. With children, the choice passes to them and the loop ends at the first one
        // that matches.
        const uint32_t n_children = active ? e->get_n_children(k_child_block) : 0;
        if (active && n_children > 0 && sector_mode) {
            active = false;
            for (uint32_t c = 0; c < n_children && !active; ++c) {
                if ((e->get_child_operation_mask(c) & op_bits) == 0) continue;
                const uint64_t start = e->get_child_start_addr(c, k_child_block);
                // Bits are rounded up to whole bytes, so 9 bits count as 2 bytes.
                const uint64_t bytes = (uint64_t{e->get_child_bitstream_size(c, k_child_block)} + 7) / 8;
                // A child matches if the address lies inside it, or if it begins inside the range.
                // With a range of 0x10000 and address 0x20000, a child at 0x28000 fails the first
                // test but passes the second, since 0x28000 is below 0x30000. UINT64_MAX matches
                // any selected child, and testing it first keeps address + range from overflowing.
                active = address == UINT64_MAX || (address >= start && address < start + bytes) ||
                         (start >= address && start < address + range);
            }
        }
        m_op_mask[i].set(PGME_ALG_OP_MASK::ACTIVE, active);
        any = any || active;
    }
    return any;
}

// ---- Identification and set-up -------------------------------------------------

bool PGME_ASC_ALGORITHM::init(unsigned)
{
    if (!request_hardware()) return false;
    PJI_OPEN* open = nullptr;
    PJI_ERROR error =
        pji_open_entire_device_chain(m_chain_id, &open, PJI_CHAIN_TYPE_ACTIVE_SERIAL, PGME_APPLICATION_NAME);
    // Runs before the error is looked at, so the chain is released whether or not the open
    // succeeded.
    pji_unlock_chain(m_chain_id);
    if (error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    // The array is kept when init() runs again. One handle serves the whole chain, so only slot 0
    // is filled and the open count is 1.
    if (!m_open_ids) m_open_ids = std::make_unique<PJI_OPEN*[]>(m_n_entries);
    PGME_CHECK(m_n_entries > 0, "device_chain.size() > 0", k_asc_source);
    m_open_ids[0] = open;
    m_open_count = 1;
    // A failure here returns without unlocking, because the lock was not obtained. From the next
    // call on, each failing exit has to unlock.
    if ((error = pji_lock(open, k_lock_ms, 1)) != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    // Passes level 0 for the configuration control pin; end() passes the same pin with its bit
    // set.
    if ((error = pji_direct_pin_control(open, PJI_PIN_CONFIG_CONTROL, 0, nullptr)) != PJI_NO_ERROR) {
        // Mended: a port without a serial flash was reported only as an
        // unexpected server error and "Operation failed".
        if (error == PJI_NOT_SUPPORTED) {
            pgme_post(pgme_msg_no_active_serial_flash());
            unlock_handle();
            return false;
        }
        return fail(error);
    }
    // read_flash_id() leaves the handle locked when it fails, so the unlocking is done here.
    if (!read_flash_id()) {
        unlock_handle();
        return false;
    }
    // Must follow the identification, which sets both this flag and m_status_value. The status
    // write 0x01 is accepted only after a write enable.
    if (m_write_status_at_start) {
        if (!write_enable()) {
            unlock_handle();
            return false;
        }
        if ((error = command({0x01, m_status_value})) != PJI_NO_ERROR) decode_pji_error(error);
    }
    return true;
}

// Identifies the flash in two ways, checks that the file fits it and copies the record's
// properties into the members. Both init() and end() call it.
bool PGME_ASC_ALGORITHM::read_flash_id()
{
    bool ok = true;
    // A failed write disable is remembered in ok but does not stop the identification, so the id
    // is still shown before false is returned.
    if (const PJI_ERROR error = command({0x04}); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        ok = false;
    }
    uint8_t silicon_id = 0;
    bool found = false;
    // Command 0xAB takes three dummy bytes before it answers with a one-byte id. If that id is not
    // in the database, the three-byte id from 0x9F is tried.
    if (command({0xAB, 0, 0, 0}, 8, &silicon_id) == PJI_NO_ERROR) {
        pgme_debug_print(2, "Memory info 0x%X", silicon_id);
        found = m_flash.flash_id_database_mapping(silicon_id);
    }
    if (!found) {
        uint8_t jedec[3] = {0, 0, 0};
        if (command({0x9F}, 24, jedec) == PJI_NO_ERROR) {
            pgme_debug_print(2, "Memory info 0x%X, 0x%X, 0x%X", jedec[0], jedec[1], jedec[2]);
            // The three bytes are packed with the first on top: 0x01, 0x02, 0x03 become 0x010203.
            found =
                m_flash.flash_id_database_mapping(uint32_t{jedec[0]} << 16 | uint32_t{jedec[1]} << 8 | jedec[2], true);
        }
    }
    const PGMDEV_FLASH_RECORD* r = found ? m_flash.get_current() : nullptr;
    if (r) {
        const uint64_t bits = file_bits();
        // The flash found and the file's size, named when they differ: before
        // the refusal of a flash too small, or as a note when it is larger.
        if (r->density_bits != bits)
            pgme_post(pgme_msg_flash_size_differs(r->device_name, static_cast<int>(r->density_bits >> 20),
                                                  static_cast<int>(bits >> 20)));
        // Refuses a flash smaller than the file, and also a pairing across the 256 Mbit line: a
        // 128 Mbit file is refused on a 256 Mbit flash, while 64 on 128 and 256 on 512 are
        // accepted. Clearing r sends a refusal down the same path as an unknown flash.
        if (r->density_bits < bits || (bits < k_256_mbit && r->density_bits >= k_256_mbit)) r = nullptr;
    }
    if (!r) {
        pgme_post(pgme_msg_device_siid_error(1));
        return false;
    }
    // This only chooses which of the record's two ids is displayed; nothing further down depends
    // on it.
    const bool own_krdq = starts_with_nocase(r->manufacturer, "PEMB") && starts_with_nocase(r->device_name, "KRDQ");
    pgme_post(pgme_msg_display_siid(1, hex_text(own_krdq ? r->krdq_silicon_id : r->silicon_id)));
    pgme_debug_print(2,
                     "ASC detected deviice: Manufacturer name: %s, Device name: %s, Bit size : %d Mbits, Sector size : "
                     "%d KBytes, Protection Mask 0x%X",
                     r->manufacturer.c_str(), r->device_name.c_str(), static_cast<int>(r->density_bits >> 20),
                     static_cast<int>(r->sector_size >> 10), r->protection_mask);
    // The steps work from these copies, so addressing, opcodes and sector size are valid only
    // after this point has been reached.
    m_four_byte = r->four_byte_addressing;
    m_write_status_at_start = r->write_status_at_start;
    m_word_program = r->word_program;
    m_half_size = r->half_size;
    m_nv_config = r->nv_config_register;
    m_bank_register = r->bank_register;
    m_flag_status = r->flag_status;
    m_sector_size = r->sector_size;
    m_status_value = static_cast<uint8_t>(r->status_value);
    // erase() divides by the sector size, so zero has to be stopped here.
    PGME_CHECK(m_sector_size != 0, "this->m_sector_size != 0", k_asc_source);
    PGME_CHECK(m_sector_size % 0x400 == 0, "this->m_sector_size % 0x400 == 0", k_asc_source);
    return ok;
}

// Must have been entered before addresses are sent in four bytes: read_range(), erase() and
// program() follow m_four_byte and keep the same opcodes in both modes. Bank-register flash
// switches through the top bit of register 0x17, the rest with 0xB7 to enter and 0xE9 to leave.
// Flash with three-byte addressing needs nothing and succeeds.
bool PGME_ASC_ALGORITHM::four_byte_mode(bool enter)
{
    if (!m_four_byte) return true;
    if (!write_enable()) return false;
    const PJI_ERROR error = m_bank_register ? command({0x17, static_cast<uint8_t>(enter ? 0x80 : 0x00)})
                                            : command({static_cast<uint8_t>(enter ? 0xB7 : 0xE9)});
    if (error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    return true;
}

bool PGME_ASC_ALGORITHM::sector_protection()
{
    m_protection_mask = static_cast<uint8_t>(m_flash.sfl_get_protection_mask());
    PJI_ERROR error = PJI_NO_ERROR;
    // With the setting on and no bank register, the status register is written with the wanted
    // value. Otherwise the status is only read and compared.
    if (cfg_user_ini_is_on(82, false) && !m_bank_register) {
        if (!write_enable()) return fail(PJI_NO_ERROR);
        error = command({0x01, m_status_value});
    } else {
        const uint8_t read_status = 0x05;
        uint8_t answer = 0;
        // Same command as in poll(), but with the protection mask in place of m_status_mask.
        // PJI_NOT_RESPONDING therefore means that the protection bits did not reach the wanted
        // value, and it gets its own message instead of a decoded error.
        error = pji_active_serial_command_repeat(handle(), 8, &read_status, 8, &answer, m_protection_mask,
                                                 m_status_value, m_second_mask, m_second_value, 0);
        if (error == PJI_NOT_RESPONDING) {
            pgme_post(pgme_msg_sector_protect_error());
            return fail(PJI_NO_ERROR);
        }
    }
    return error == PJI_NO_ERROR ? true : fail(error);
}

// Brings the flash's configuration register to the value that the device's mode needs, and writes
// it only when the bits that matter differ. Bank-register flash is handled first and returns;
// flash with neither kind of register succeeds at once.
bool PGME_ASC_ALGORITHM::krdq_setup()
{
    if (m_bank_register) {
        uint8_t reg = 0;
        if (command({0x35}, 8, &reg) != PJI_NO_ERROR) return true;
        pgme_debug_print(2, "Bank-register quad SPI - Configuration Register is 0x%02X", reg);
        // Only bits 7, 6 and 1 count: 7 and 1 must be set and 6 clear. 0x83 passes, while 0xC2 and
        // 0x02 lead to a rewrite.
        if ((reg & 0xC2) == 0x82) return true;
        pgme_debug_print(2, "Expected NV Config Reg: 0x82 -- but detected 0x%02X", reg);
        // The order matters and each part runs only if the one before succeeded. The single 0x01
        // command writes 0x00 to the status register and 0x82 to the configuration register, and
        // poll() then waits for the write to end.
        const bool ok = write_enable() && command({0x01, 0x00, 0x82}) == PJI_NO_ERROR && poll(1000000) == PJI_NO_ERROR;
        pgme_debug_print(2,
                         ok ? "Bank-register quad SPI - Successfully overwrite Status/Configuration Register with "
                              "0x0082"
                            : "Bank-register quad SPI - Fail to overwrite Status/Configuration Register with 0x0082");
        return ok;
    }
    if (!m_nv_config) return true;

    const uint32_t a = element()->get_asc_mode_info();
    // Bits 9 to 12 of the mode word give n and bits 0 to 4 give low. A word of 0x80D yields n = 4
    // and low = 13.
    const unsigned n = (a >> 9) & 0xF;
    const unsigned low = a & 0x1F;
    uint8_t high_value = 0;
    uint8_t low_value = 0;
    // Bits outside these masks are ignored when the register is compared, so a difference there
    // alone does not cause a write.
    uint8_t high_mask = 0xF0;
    uint8_t low_mask = 0x1F;
    bool keep_own_bits = false;
    if (cfg_is_on("PGM_KRDQ_OVERWRITE_AUTO_SETTING", false)) {
        const int value = cfg_get_int_value("PGM_KRDQ_REG_VALUE", 0);
        if (value != 0) {
            // The lower byte of the setting becomes high_value and the upper byte low_value. A
            // setting of 0xEFCF thus gives the same pair, 0xCF and 0xEF, as the last default
            // below.
            high_value = static_cast<uint8_t>(value & 0xFF);
            low_value = static_cast<uint8_t>((value >> 8) & 0xFF);
        } else if (cfg_is_on("PGM_KRDQ_COMPATIBLE_OLD_FAMILY", false)) {
            high_value = 0x8F;
            low_value = 0xEF;
        } else if (m_four_byte && cfg_is_on("PGM_KRDQ_ENABLE_FOUR_BYTE_ADDRESSING", false)) {
            high_value = cfg_is_on("PGM_KRDQ_OPERATE_AT_SINGLE_MODE", false) ? 0x4F : 0xAF;
            low_value = 0xEE;
        } else {
            high_value = 0xCF;
            low_value = 0xEF;
        }
    } else {
        // The formula of the next branch would also give 0xFF for 15; the case is separate because
        // low_value stays 0xEF here even with four-byte addressing.
        if (n == 15) {
            high_value = 0xFF;
            low_value = 0xEF;
        } else if (n >= 1) {
            // Puts n in the upper four bits and sets the lower four: n = 4 gives 0x4F and n = 10
            // gives 0xAF.
            high_value = static_cast<uint8_t>(n * 16 + 15);
            low_value = m_four_byte ? 0xEE : 0xEF;
        } else if (a & 0x20) {
            high_value = 0x8F;
            low_value = (m_four_byte && (a & 0x1C0)) ? 0xEE : 0xEF;
        } else if (m_four_byte) {
            high_value = low == 13 ? 0xAF : 0x4F;
            low_value = 0xEE;
        } else {
            high_value = 0xCF;
            low_value = 0xEF;
        }
        // Overrides whatever was chosen above. A high mask of 0 leaves the high byte out of the
        // comparison, and 0x1E leaves out bit 0 of the low byte; the flash's own values for those
        // bits are merged back before a write.
        if (low != 7 && low != 13) {
            high_value = 0x0F;
            low_value = 0xEE;
            high_mask = 0;
            low_mask = 0x1E;
            keep_own_bits = true;
        }
    }
    uint8_t reg[2] = {0, 0};
    if (const PJI_ERROR error = command({0xB5}, 16, reg); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    // The register is read low byte first, so reg[0] belongs to low_value. Returning here avoids
    // writing a nonvolatile register that already fits.
    if ((reg[0] & low_mask) == (low_value & low_mask) && (reg[1] & high_mask) == (high_value & high_mask)) return true;
    // With 0xFF and 0xAF read, the low byte differs under mask 0x1E (0x1E against 0x0E). The merge
    // keeps the 0xA0 part and bit 0, so 0xEF and 0xAF are written.
    if (keep_own_bits) {
        high_value = static_cast<uint8_t>((reg[1] & 0xF0) | (high_value & 0x0F));
        low_value = static_cast<uint8_t>((reg[0] & 0x01) | (low_value & 0xFE));
    }
    pgme_debug_print(2, "Expected NV Config Reg: 0x%02X, 0x%02X -- but detected 0x%02X, 0x%02X", low_value, high_value,
                     reg[0], reg[1]);
    if (!write_enable()) return false;
    // The low byte goes first, in the same order as it was read.
    PJI_ERROR error = command({0xB1, low_value, high_value});
    if (error == PJI_NO_ERROR) error = poll(1000000);
    if (error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    return true;
}

// ---- Erase ----------------------------------------------------------------------

bool PGME_ASC_ALGORITHM::erase(unsigned)
{
    pgme_post(pgme_msg_performing_erase("ASP"));
    set_percent_complete(0);
    const uint64_t bytes = file_bits() / 8;
    // Flash with flag status is erased by sectors even when both settings are off.
    // set_active_for_address() tests only the two settings, so in that case children are ignored
    // and the device's own mask decides for all sectors.
    const bool by_sector =
        cfg_is_on("perform_asc_sector_erase", false) || cfg_is_on("pgme_asc_sector_mode", true) || m_flag_status;
    PJI_ERROR error = PJI_NO_ERROR;
    if (by_sector) {
        const uint64_t sectors = bytes / m_sector_size;
        // With no whole sector the loop does not run, which also keeps the percentage below from
        // dividing by zero.
        for (uint64_t i = 0; i < sectors && error == PJI_NO_ERROR; ++i) {
            if (stopped()) return fail(PJI_NO_ERROR);
            const uint64_t address = i * m_sector_size;
            // A sector that no selected device or child touches keeps its contents; the progress
            // still moves on.
            if (set_active_for_address(address, OP_ERASE_WORK, PGME_ALL_DEVICES)) {
                pgme_debug_print(2, "Sector erase at sector #%d with total of %d sector", static_cast<int>(i),
                                 static_cast<int>(sectors));
                // Each sector erase needs its own write enable, and poll() must see it finished
                // before the next command is sent.
                if (!write_enable()) return fail(PJI_NO_ERROR);
                error = command(with_address(0xD8, address, m_four_byte));
                if (error == PJI_NO_ERROR) error = poll(5000);
                if (error == PJI_NO_ERROR) error = flag_status_clear();
            }
            set_percent_complete(static_cast<unsigned>(i * 100 / sectors));
        }
    } else {
        if (!write_enable()) return fail(PJI_NO_ERROR);
        // Erases the whole chip, so child selections play no part in this branch.
        error = command({0xC7});
        const PGMDEV_FLASH_RECORD* r = m_flash.get_current();
        const uint32_t unit = r ? r->bulk_erase_poll_unit : 1;
        for (unsigned p = 1; p <= 100 && error == PJI_NO_ERROR; ++p) {
            set_percent_complete(p);
            error = poll(10 * unit);
            if (error == PJI_NO_ERROR) break;
            // The wait is cut into up to 100 polls so that progress can be shown. A poll that runs
            // out is turned back into success to keep the loop going, except the hundredth, whose
            // error stands and fails the step. With a unit of 3 each poll gets a limit of 30.
            if (error == PJI_NOT_RESPONDING && p < 100) error = PJI_NO_ERROR;
        }
    }
    if (error != PJI_NO_ERROR) return fail(error);
    // Mended: a finished erase left the progress at the last sector's
    // (or the last poll's) percentage, short of 100.
    set_percent_complete(100);
    return true;
}

// ---- Reads ----------------------------------------------------------------------

bool PGME_ASC_ALGORITHM::read_range(uint64_t address, uint32_t n, uint8_t* out)
{
    // 0x0B is the fast read, which expects one dummy byte between address and data; 0x03 has none.
    // The extra byte on the next line must therefore follow the same condition.
    std::vector<uint8_t> frame = with_address(m_nv_config ? 0x03 : 0x0B, address, m_four_byte);
    if (!m_nv_config) frame.push_back(0);
    // fail() has already reported the error and unlocked the handle, so callers just return false.
    if (const PJI_ERROR error = command(frame, n * 8, out); error != PJI_NO_ERROR) return fail(error);
    return true;
}

// Prepares the image in the flash's byte form, using the same pgm_reverse_byte() that exam()
// applies to data read back. program() and verify() share the one buffer, and whichever runs
// second finds it ready.
bool PGME_ASC_ALGORITHM::build_rev_data()
{
    if (m_rev_data) return true;
    const uint64_t bytes = file_bits() / 8;
    const PGMIO_BITFIELD* image = element()->get_bitfield();
    const uint8_t* src = image ? image->get_base_address() : nullptr;
    PGME_CHECK(src != nullptr, "src_ptr != NULL", k_asc_source);
    m_rev_data = std::make_unique<uint8_t[]>(bytes);
    PGME_CHECK(m_rev_data != nullptr, "m_rev_data != NULL", k_asc_source);
    // An image shorter than the flash file is padded with erased bytes
    // instead of being read past its end.
    const uint64_t have = std::min<uint64_t>(bytes, (uint64_t{image->get_bit_size()} + 7) / 8);
    // The 0xFF padding matches erased flash, so program() skips it as blank.
    for (uint64_t i = 0; i < bytes; ++i) m_rev_data[i] = i < have ? pgm_reverse_byte(src[i]) : 0xFF;
    m_rev_bytes = bytes;
    return true;
}

bool PGME_ASC_ALGORITHM::exam(unsigned)
{
    pgme_post(pgme_msg_performing_examine_on_device(1));
    const uint64_t bits = file_bits();
    const uint64_t bytes = bits / 8;
    const uint64_t total = handled_bytes(bytes);
    // The flash is read straight into the image's main array (bytes not
    // read stay erased), which then gives the flash image its copy.
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits);
    uint8_t* data = image->get_base_address();
    // Concerns the half-size case, where the upper half of the image is not read from the flash.
    if (bytes > total) std::memset(data + total, 0xFF, bytes - total);
    for (uint64_t done = 0; done < total;) {
        if (stopped()) return fail(PJI_NO_ERROR);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(k_read_chunk, total - done));
        // An early return frees the unfinished image through its unique_ptr, and the element keeps
        // the bitfield it had.
        if (!read_range(done, n, data + done)) return false;
        done += n;
        set_percent_complete(static_cast<unsigned>(done * 100 / total));
    }
    for (uint64_t i = 0; i < bytes; ++i) data[i] = pgm_reverse_byte(data[i]);
    const DIZ_IVOICE* device = element()->get_device();
    image->init_sec_bitfield(bits, device ? device->get_name() : "", data);
    // The element receives the image only once it is complete; release() stops the unique_ptr from
    // deleting it.
    element()->set_bitfield(image.release());
    return true;
}

bool PGME_ASC_ALGORITHM::blank_check(unsigned)
{
    pgme_post(pgme_msg_performing_blank_check_on_device(1));
    const uint64_t total = handled_bytes(file_bits() / 8);
    std::vector<uint8_t> chunk(k_read_chunk);
    for (uint64_t done = 0; done < total;) {
        if (stopped()) return fail(PJI_NO_ERROR);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(k_read_chunk, total - done));
        if (set_active_for_address(done, OP_BLANK, PGME_ALL_DEVICES)) {
            pgme_debug_print(2, "Blank-check at address 0x%X with total of 0x%X bytes data",
                             static_cast<unsigned>(done), n);
            if (!read_range(done, n, chunk.data())) return false;
            // Looks at n bytes only, because the last chunk may be shorter and the rest of the
            // buffer then still holds older data.
            if (!std::all_of(chunk.begin(), chunk.begin() + n, [](uint8_t v) { return v == 0xFF; })) {
                pgme_post(pgme_msg_device_blank_check_error(1));
                return fail(PJI_NO_ERROR);
            }
        }
        done += n;
        set_percent_complete(static_cast<unsigned>(done * 100 / total));
    }
    return true;
}

bool PGME_ASC_ALGORITHM::verify(unsigned)
{
    build_rev_data();
    pgme_post(pgme_msg_performing_verify_on_device("", 1));
    const uint64_t total = handled_bytes(file_bits() / 8);
    // Word-programmed flash is compared two bytes at a time, the same unit that program() writes,
    // so selection is decided for the same addresses in both.
    const uint32_t chunk_size = m_word_program ? 2 : k_read_chunk;
    std::vector<uint8_t> chunk(chunk_size);
    for (uint64_t done = 0; done < total;) {
        if (stopped()) return fail(PJI_NO_ERROR);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk_size, total - done));
        if (set_active_for_address(done, OP_VERIFY, PGME_ALL_DEVICES)) {
            pgme_debug_print(2, "Verify at address 0x%X with total of 0x%X bytes data", static_cast<unsigned>(done), n);
            if (!read_range(done, n, chunk.data())) return false;
            if (std::memcmp(chunk.data(), m_rev_data.get() + done, n) != 0) {
                pgme_post(pgme_msg_device_verify_error(1));
                // Where the flash first differs from the file, and how much of
                // the block read there differs.
                const uint8_t* expected = m_rev_data.get() + done;
                // Setting first to n marks that nothing has been found yet. With n = 4 and
                // differences at 1 and 3, first ends as 1 and differing as 2. memcmp() has already
                // found a difference, so first is below n when it is used as an index.
                uint32_t first = n, differing = 0;
                for (uint32_t i = 0; i < n; ++i) {
                    if (chunk[i] == expected[i]) continue;
                    if (first == n) first = i;
                    ++differing;
                }
                pgme_post(pgme_msg_verify_mismatch(static_cast<uint32_t>(done + first), chunk[first], expected[first],
                                                   static_cast<int>(differing), static_cast<int>(n)));
                return fail(PJI_NO_ERROR);
            }
        }
        done += n;
        set_percent_complete(static_cast<unsigned>(done * 100 / total));
    }
    return true;
}

// ---- Program --------------------------------------------------------------------

bool PGME_ASC_ALGORITHM::program(unsigned)
{
    set_percent_complete(0);
    const uint64_t bytes = file_bits() / 8;
    const PGMIO_ASC_INFO* info = record()->get_asc_info();
    // A record without a page size programs by 256-byte pages rather than
    // looping on empty chunks.
    const uint32_t page = info && info->m_page_size ? info->m_page_size : 256;
    pgme_post(pgme_msg_performing_program_on_device(1));
    build_rev_data();
    PGME_CHECK(m_rev_data != nullptr, "write_ptr != NULL", k_asc_source);
    uint64_t total = bytes;
    // Repeats the test inside handled_bytes() so that the user is told about the halving.
    if (m_half_size && bytes == k_half_size_image) {
        pgme_post(pgme_msg_pgme_spi_special_support(16, 8, 1));
        total = handled_bytes(bytes);
    }
    const uint32_t chunk_size = m_word_program ? 2 : page;
    const bool no_poll = m_word_program && cfg_is_on("PGM_ASC_SST_NO_POLL", false);
    // True while the flash is in an auto-increment sequence and expects the next word without an
    // address.
    bool in_sequence = false;
    PJI_ERROR error = PJI_NO_ERROR;
    for (uint64_t done = 0; done < total && error == PJI_NO_ERROR;) {
        if (stopped()) return fail(PJI_NO_ERROR);
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk_size, total - done));
        const uint8_t* data = m_rev_data.get() + done;
        // Programming can only clear bits, and erased flash already reads 0xFF, so a blank chunk
        // needs no write. This relies on the area having been erased beforehand.
        const bool blank = std::all_of(data, data + n, [](uint8_t v) { return v == 0xFF; });
        const bool active = !blank && set_active_for_address(done, OP_PROGRAM, PGME_ALL_DEVICES);
        if (!active) {
            // A word not written ends the auto-increment sequence, so that the
            // next word is written at its own address.
            if (m_word_program && in_sequence && !write_disable()) return fail(PJI_NO_ERROR);
            in_sequence = false;
        } else if (m_word_program) {
            std::vector<uint8_t> frame;
            // Only the first word of a run needs the write enable and the address. With data at 0
            // and 2, blanks at 4 and data at 6, the flash gets AD 00 00 00 and a word, AD and a
            // word, 04 to end the run, then a write enable and AD 00 00 06 with a word.
            if (!in_sequence) {
                if (!write_enable()) return fail(PJI_NO_ERROR);
                frame = with_address(0xAD, done, false);
            } else {
                frame = {0xAD};
            }
            frame.insert(frame.end(), data, data + n);
            error = command(frame);
            in_sequence = true;
            if (error == PJI_NO_ERROR && !no_poll) error = poll(1000);
            if (error == PJI_NO_ERROR) error = flag_status_clear();
        } else {
            // Each page needs its own write enable. The address starts at 0 and grows by the page
            // size, so a frame begins on a page boundary; a page program that crossed one would
            // wrap round inside the page.
            if (!write_enable()) return fail(PJI_NO_ERROR);
            std::vector<uint8_t> frame = with_address(0x02, done, m_four_byte);
            frame.insert(frame.end(), data, data + n);
            error = command(frame);
            if (error == PJI_NO_ERROR) error = poll(1000);
            if (error == PJI_NO_ERROR) error = flag_status_clear();
        }
        done += n;
        set_percent_complete(static_cast<unsigned>(done * 100 / total));
    }
    // Takes the flash out of a sequence still open after the last word. If the last word was blank
    // the sequence has already ended, and the extra write disable changes nothing.
    if (m_word_program && error == PJI_NO_ERROR && !write_disable()) return fail(PJI_NO_ERROR);
    return error == PJI_NO_ERROR ? true : fail(error);
}

// ---- End ------------------------------------------------------------------------

bool PGME_ASC_ALGORITHM::end(unsigned)
{
    // Identifies the flash again after the work; if that fails, the pin is left as it is and the
    // step reports failure.
    bool ok = read_flash_id();
    if (ok) {
        if (const PJI_ERROR error =
                pji_direct_pin_control(handle(), PJI_PIN_CONFIG_CONTROL, PJI_PIN_CONFIG_CONTROL, nullptr);
            error != PJI_NO_ERROR) {
            decode_pji_error(error);
            ok = false;
        }
    }
    unlock_handle();
    // unlock(true) stands before ok so that it runs even when something above has failed.
    return unlock(true) && ok;
}
