// The serial flash loader's register commands: flash register writes and
// reads, the loader's control register, four-byte addressing, commands
// clocked over two or four data lines, the protection bits and the waits.
#include "pgme_sfl_algorithm.h"

#include <algorithm>
#include <cctype>

#include "core_settings.h"
#include "pgme_clock.h"
#include "pgme_internal.h"

namespace {

// Sends commands to the serial flashes behind a chain of devices. Writes build one bit image per
// chain element, left empty for inactive ones, so the active flags decide which devices a command
// reaches; reads address a single device k. The two methods that work on a subset of devices
// change those flags and restore them before they return. The sector protection check combines the
// smaller helpers: it reads the protection bits of each chip, turns them into a sector range and
// compares that range with the image data.
constexpr const char* k_sfl_commands_source = "pgm/pgme/pgme_sfl_algorithm";
constexpr unsigned k_vdr = 23;
// The maker whose four-byte parts (besides the bank-register parts) leave
// four-byte addressing at the end of a run.
constexpr const char* k_filtered_maker = "LYSMOOR";
constexpr uint8_t k_flag_ready = 0x80, k_flag_errors = 0x30;

// Only the name is upper-cased, so the maker must be given in capitals: "Lysmoor X" matches
// "LYSMOOR", but a lower-case maker would match nothing.
bool begins_with_maker(const std::string& name, const char* maker)
{
    const std::string m(maker);
    if (name.size() < m.size()) return false;
    for (size_t i = 0; i < m.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != m[i]) return false;
    return true;
}

}  // namespace

// Reverses the low count bits and drops those above them: 0x06 over 8 bits becomes 0x60. A count
// of 0 gives 0.
uint32_t pgme_sfl_reverse_bits(uint32_t value, unsigned count)
{
    PGME_CHECK(count <= 32, "count <= 32", k_sfl_commands_source);
    uint32_t out = 0;
    for (unsigned i = 0; i < count; ++i) out |= ((value >> i) & 1u) << (count - 1 - i);
    return out;
}

std::vector<PGME_SFL_ALGORITHM::BITS> PGME_SFL_ALGORITHM::command_images(unsigned n_bits, uint8_t opcode,
                                                                         unsigned operand_bits, uint64_t operand)
{
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            images[k] = BITS(n_bits);
            put_command(opcode, images[k], operand_bits, operand);
        }
    return images;
}

// The 0x06 (write enable) has to come first, because a serial flash ignores a register write
// without it. The value follows the opcode in the same image, making 16 or 24 bits in all, and
// goes to every active device.
bool PGME_SFL_ALGORITHM::write_flash_register(uint8_t opcode, unsigned bits, uint32_t value)
{
    PGME_CHECK(bits == 8 || bits == 16, "write_count == 8 || write_count == 16", k_sfl_commands_source);
    if (!send_command_byte(0x06)) return false;
    const std::vector<BITS> images = command_images(bits + 8, opcode, bits, value);
    // Packed here only for its length, which must exceed one bit per chain element; enhanced_write
    // gets the images themselves.
    PGME_CHECK(pack_register(images).n > n_elements(), "n_tdi > this->device_chain().size()", k_sfl_commands_source);
    pgme_debug_print(2, "Initiate flash with 0x%02X instruction and with %d bits and value is 0x%04X", opcode,
                     int(bits), value);
    return bits == 8 ? enhanced_write(256, 512, images) : enhanced_write(11, 27, images);
}

bool PGME_SFL_ALGORITHM::read_flash_register(unsigned k, uint8_t opcode, unsigned bits, uint32_t& value)
{
    PGME_CHECK(bits == 8 || bits == 16, "read_count == 8 || read_count == 16", k_sfl_commands_source);
    // A failed read leaves the caller with all ones.
    value = ~0u;
    BITS load(bits + 8), answer;
    put_command(opcode, load, 0, 0);
    // The answer is one bit longer than the load, so the data starts at bit 9, after the eight
    // opcode bits and one more. A 16-bit read takes 25 bits, with bytes at 9 and 17; the first is
    // the high byte, so 0x12 then 0x34 gives 0x1234.
    if (!enhanced_read(k, bits == 8 ? 256 : 11, bits == 8 ? 512 : 27, load, bits + 9, answer)) return false;
    value = msb_byte(answer, 9);
    if (bits == 16) value = value << 8 | msb_byte(answer, 17);
    pgme_debug_print(2, "Read flash with 0x%02X instruction and with %d bits and value is 0x%04X", opcode, int(bits),
                     value);
    return true;
}

bool PGME_SFL_ALGORITHM::write_control_register(bool enable)
{
    if (!load_vir_all(0xA00) || !load_ir_all(k_vdr, false)) return false;
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            images[k] = BITS(8);
            images[k].bytes[0] = enable ? 0xA5 : 0x00;  // 0xA5 is its own bit reversal
        }
    return shift_dr(pack_register(images), nullptr);
}

bool PGME_SFL_ALGORITHM::leaves_four_byte_mode(unsigned k) const
{
    const PGMDEV_FLASH_RECORD* r = flash_record(k);
    return r && r->four_byte_addressing && (r->bank_register || begins_with_maker(r->manufacturer, k_filtered_maker));
}

// Every step after the device selection runs even if an earlier one failed, so that the active
// flags are restored and the control register is switched off; the failure is kept in ok and
// returned.
bool PGME_SFL_ALGORITHM::set_four_byte_address_mode(bool enter, bool vendor_filter)
{
    // The control register reaches every chip of a cascade at once.
    if (!write_control_register(true) || !send_command_byte(0x06)) return false;
    const unsigned n = n_elements();
    std::vector<bool> was(n);
    for (unsigned k = 0; k < n; ++k) was[k] = active(k);
    std::vector<BITS> images(n);
    std::vector<unsigned> bank;
    for (unsigned k = 0; k < n; ++k) {
        if (!active(k)) continue;
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        // vendor_filter narrows only the exit; on entry every active part with four-byte
        // addressing takes part.
        if (!r || !r->four_byte_addressing || (!enter && vendor_filter && !leaves_four_byte_mode(k))) {
            set_active(k, false);
            continue;
        }
        images[k] = BITS(8);
        // Bank-register parts: bit 7 of the bank register selects four-byte
        // addresses; their own word stays 0x00.
        if (r->bank_register)
            bank.push_back(k);
        else
            put_command(enter ? 0xB7 : 0xE9, images[k], 0, 0);
    }
    // The bank loop below overwrites the active flags, so the devices taking part are remembered
    // here, apart from the original set in was.
    std::vector<bool> taking(n);
    for (unsigned k = 0; k < n; ++k) taking[k] = active(k);
    bool ok = true;
    for (const unsigned k : bank) {
        // write_flash_register reaches every active device, so one bank-register part at a time is
        // left active and the others don't receive its register write.
        for (unsigned i = 0; i < n; ++i) set_active(i, i == k);
        ok = write_flash_register(0x17, 8, enter ? 0x80 : 0x00) && ok;
    }
    for (unsigned k = 0; k < n; ++k) set_active(k, taking[k]);
    ok = enhanced_write(1, 16, images) && ok;
    for (unsigned k = 0; k < n; ++k) set_active(k, was[k]);
    return write_control_register(false) && ok;
}

// Lays out one 5-bit word per clock: an idle word, 0x06, an idle word, the opcode, the value and a
// last idle word. Idle words are 0x1F, while command and data words keep bit 4 clear. Four lines
// and 8 value bits give 2 + 4 + 3 = 9 clocks: 0x06 at 1-2, the opcode at 4-5, the value at 6-7.
std::vector<uint8_t> PGME_SFL_ALGORITHM::multi_io_clocks(uint8_t opcode, unsigned bits, uint32_t value, unsigned lines)
{
    PGME_CHECK(lines == 2 || lines == 4, "mode == 2 || mode == 4", k_sfl_commands_source);
    PGME_CHECK(bits % 8 == 0 && bits / 8 <= 4, "count <= 4", k_sfl_commands_source);
    const unsigned per_byte = 8 / lines, data_clocks = bits / lines, total = data_clocks + 2 * per_byte + 3;
    PGME_CHECK(total >= 9, "total_clock >= 9", k_sfl_commands_source);
    std::vector<uint8_t> clocks(total, 0x1F);
    // A byte goes most significant bit first, `lines` bits a clock; on two
    // lines the two upper pins stay high.
    auto put = [&](unsigned at, uint8_t byte) {
        const uint32_t r = pgme_sfl_reverse_bits(byte, 8);
        for (unsigned c = 0; c < per_byte; ++c) {
            const auto d = static_cast<uint8_t>((r >> (c * lines)) & ((1u << lines) - 1));
            clocks[at + c] = lines == 4 ? d : static_cast<uint8_t>(d << 2 | 0x03);
        }
    };
    put(1, 0x06);
    put(per_byte + 2, opcode);
    // The value goes least significant byte first.
    for (unsigned i = 0; i < bits / 8; ++i)
        put(2 * per_byte + 2 + i * per_byte, static_cast<uint8_t>(value >> (8 * i)));
    // The idle word between 0x06 and the opcode must survive, since it separates the two commands.
    PGME_CHECK(clocks[per_byte + 1] == 0x1F, "data[data_opcode_start] == 0x1F", k_sfl_commands_source);
    return clocks;
}

bool PGME_SFL_ALGORITHM::send_multi_io_command(uint8_t opcode, unsigned bits, uint32_t value, unsigned lines)
{
    const std::vector<uint8_t> clocks = multi_io_clocks(opcode, bits, value, lines);
    const unsigned per_byte = 8 / lines;
    if (!load_vir_all(0xAAA) || !load_ir_all(k_vdr, false)) return false;
    // Each clock is a data register shift of its own, carrying the same 5-bit word to every active
    // device.
    for (unsigned c = 0; c < clocks.size(); ++c) {
        std::vector<BITS> images(n_elements());
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) {
                images[k] = BITS(5);
                images[k].bytes[0] = clocks[c];
            }
        const BITS tdi = pack_register(images);
        PGME_CHECK(tdi.n > n_elements(), "n_tdi > this->device_chain().size()", k_sfl_commands_source);
        if (!shift_dr(tdi, nullptr)) return false;
        if (c == per_byte + 2) pji_delay(handle(), 1300);
    }
    return load_vir_all(0xFFF);
}

bool PGME_SFL_ALGORITHM::read_protection_bits(unsigned k, uint32_t& value, bool* bottom)
{
    uint8_t s = 0;
    if (!read_status_enhanced(k, s)) return false;
    const PGMDEV_FLASH_RECORD* r = flash_record(k);
    // Without a record or a mask, status bits 2 to 4 are used. Status 0x14 under mask 0x1C has
    // bits 2 and 4 set and bit 3 clear, which packs to binary 101, so value is 5.
    const uint32_t mask = r && r->protection_mask ? r->protection_mask : 0x1Cu;
    // The selected bits packed into consecutive low bits, the lowest first.
    value = 0;
    for (unsigned b = 0, at = 0; b < 8; ++b)
        if ((mask >> b) & 1u) value |= uint32_t((s >> b) & 1u) << at++;
    if (bottom) *bottom = r && r->bottom_protect_mask != 0 && (s & r->bottom_protect_mask) != 0;
    return true;
}

// Each device gets the status value of its own flash record. Unlike write_flash_register, this has
// no 0x06 step of its own.
bool PGME_SFL_ALGORITHM::write_status_from_database()
{
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k) {
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        // Bank-register parts take no status write.
        if (!active(k) || !r || r->bank_register) continue;
        images[k] = BITS(m_enhanced ? 16 : 17);
        put_command(0x01, images[k], 8, r->status_value);
    }
    return m_enhanced ? enhanced_write(256, 512, images) : legacy_transfer(images, nullptr);
}

// Polls the active devices in chain order, stopping each pass at the first busy one. With
// flag_status set it reads register 0x70, where bit 7 means ready, and skips parts without that
// register; otherwise bit 0 of the status register means busy. If no device qualifies, the wait
// succeeds at once.
bool PGME_SFL_ALGORITHM::wait_flash_ready(unsigned timeout_s, bool flag_status, const char* what)
{
    const uint64_t start = pgme_clock().now_us();
    for (;;) {
        if (stopped()) return false;
        // Taken before the poll, so a flash that became ready just as time ran out still passes on
        // this last pass. The 64-bit product keeps timeouts above 4294 seconds from overflowing.
        const bool timed_out = pgme_clock().now_us() - start > uint64_t{timeout_s} * 1000000;
        if (timed_out) pgme_debug_print(2, "timeout");
        bool busy = false;
        unsigned k = 0;
        for (; !busy && k < n_elements(); ++k) {
            const PGMDEV_FLASH_RECORD* r = flash_record(k);
            if (!active(k) || (flag_status && !(r && r->flag_status))) continue;
            uint8_t status = 0;
            if (!flag_status) {
                if (!read_status_enhanced(k, status)) return false;
                busy = (status & 1u) != 0;
                continue;
            }
            BITS load(16), answer;
            put_command(0x70, load, 0, 0);
            if (!enhanced_read(k, 256, 512, load, 17, answer)) return false;
            status = msb_byte(answer, 9);
            // A program or erase error in the flag status fails the wait (and its step).
            if ((status & k_flag_errors) != 0) {
                pgme_debug_print(2, "Flag status 0x%02X of device %u reports a program or erase error", status, k + 1);
                return false;
            }
            busy = (status & k_flag_ready) == 0;
        }
        if (!busy) return true;
        if (timed_out) {
            // Mended: a flash that never became ready failed the run without its cause.
            if (what != nullptr) post_not_ready(what, timeout_s, k - 1);
            return false;
        }
        pji_delay(handle(), 100);
        pji_flush(handle());
    }
}

unsigned PGME_SFL_ALGORITHM::protection_chips(unsigned detected, uint64_t image_bytes, uint64_t chip_bytes)
{
    if (detected == 1 || chip_bytes == 0) return 1;
    // An image smaller than one chip of a cascade counts one chip (its chip count would be 0, a division by zero).
    return static_cast<unsigned>(std::max<uint64_t>(1, image_bytes / chip_bytes));
}

// Level v protects sectors_per_chip >> (levels - v) sectors at the top of the chip, or at the
// bottom if bottom is set. With 128 sectors, 8 levels and v = 5 that is 128 >> 3 = 16 sectors:
// 112-127, or 0-15. Data there is accepted only if it is all 0xFF, as an erased flash already
// reads so.
bool PGME_SFL_ALGORITHM::sectors_outside_protection(const uint8_t* chip_data, uint64_t data_sectors, uint64_t sector,
                                                    uint64_t sectors_per_chip, uint32_t v, uint32_t levels, bool bottom)
{
    if (v == 0) return true;
    // At this level the whole chip counts as protected, so even blank data is refused.
    if (v >= levels) return false;
    const unsigned shift = levels - v;
    // Shifting a 64-bit value by 64 or more is undefined in C++, so such a small area is taken as
    // 0.
    const uint64_t area = shift >= 64 ? 0 : sectors_per_chip >> shift;
    for (uint64_t j = 0; j < data_sectors; ++j) {
        // Adding area to j, rather than subtracting it from the sector count, avoids unsigned
        // wrap-around when the area is larger than the chip.
        const bool in_area = bottom ? j < area : j + area >= sectors_per_chip;
        if (in_area && !all_bytes_ff(chip_data + j * sector, static_cast<unsigned>(sector))) return false;
    }
    return true;
}

// Devices are picked by the saved flags, because the loop switches the live ones on and off
// itself. The first failure ends both loops, and the saved flags are restored either way.
bool PGME_SFL_ALGORITHM::check_sector_protection(unsigned)
{
    constexpr unsigned k_user_clear_protection = 82;
    const bool clear = cfg_user_ini_is_on(k_user_clear_protection, false);
    backup_active_devices();
    bool ok = true;
    for (unsigned k = 0; ok && k < n_elements(); ++k) {
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        if (!m_backup_active_device[k] || !r) continue;
        set_active(k, true);
        // With the setting on, protection is cleared on every detected chip without reading it
        // first, and the comparison with the image is skipped.
        if (clear) {
            for (unsigned chip = 0; ok && chip < flash_count(k); ++chip) {
                ok = select_flash_chip(k, chip) && send_command_byte(0x06) && clear_protection();
                pji_delay(handle(), 15000);
            }
            set_active(k, false);
            continue;
        }
        const uint64_t sector = r->sector_size, bytes = flash_bytes(k);
        PGME_CHECK(sector > 0, "sector_byte_size > 0", k_sfl_commands_source);
        const unsigned chips = protection_chips(flash_count(k), bytes, chip_bytes(k));
        // Sectors of image data per chip: 32 MB in 64 KB sectors over two chips gives 512 / 2 =
        // 256, so the data of chip 1 starts 16 MB into the image.
        const uint64_t per_chip = bytes / sector / chips;
        for (unsigned c = 0; ok && c < chips; ++c) {
            uint32_t v = 0;
            bool bottom = false;
            ok = select_flash_chip(k, c) && read_protection_bits(k, v, &bottom);
            if (ok && v != 0) {
                pgme_debug_print(2, "Enhanced: Protected sector(s) detected in device %u", k + 1);
                // A level count of 255 marks a part whose protection bits can't be turned into a
                // sector range, so they are cleared instead of compared.
                if (r->protect_levels == 255) {
                    pgme_debug_print(2, "Device %u is protected in a unknown manner -- unprotect all!", k + 1);
                    ok = send_command_byte(0x06) && clear_protection();
                    pji_delay(handle(), 15000);
                } else if (v < r->protect_levels) {
                    ok = sectors_outside_protection(image(k) + c * per_chip * sector, per_chip, sector,
                                                    chip_bytes(k) / sector, v, r->protect_levels, bottom);
                } else {
                    pgme_debug_print(2, "Device %u is all protected", k + 1);
                    ok = false;
                }
            }
            // Also posted when selecting the chip or reading its status failed, not only for
            // protected sectors.
            if (!ok) pgme_post(pgme_msg_sector_protect_error());
        }
        set_active(k, false);
    }
    restore_active_devices();
    return ok;
}
