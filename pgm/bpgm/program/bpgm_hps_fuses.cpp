// brenmor_program: HPS fuse programming. An "F" operation names a fuse
// settings file (boot fuse fields, the key-access key for the user fuse
// array, a lockout); the run blows those fuses over raw JTAG scans, without
// the programming engine, at the end of the run.
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bpgm_cmd.h"
#include "bpgm_msg.h"
#include "core_fileio.h"
#include "core_settings.h"
#include "jtag_link.h"
#include "pgme_msg.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "prog_common.h"
#include "prog_jtagapi.h"

namespace {

// A named field of the boot fuse word.
struct HPS_FUSE_FIELD {
    const char* name;
    uint32_t first_bit;
    uint32_t width;
};

// The bit ranges do not overlap, which parse_hps_fuse_line relies on to notice a field set twice.
// Bits 12 to 15 and 27 to 31 have no name, so a settings file cannot set them.
constexpr HPS_FUSE_FIELD HPS_FUSE_FIELDS[] = {
    {"authen_en", 0, 1},      {"kak_len", 1, 1},        {"kak_src_rom", 2, 1},         {"kak_src_le", 3, 1},
    {"kak_src_uaf", 4, 1},    {"aes_en", 5, 1},         {"fpga_boot", 6, 1},           {"hps_clk", 7, 1},
    {"oc_boot", 8, 1},        {"clr_ram_warm", 9, 1},   {"clr_ram_cold", 10, 1},       {"clr_ram_order", 11, 1},
    {"dbg_lock_FPGA", 16, 1}, {"dbg_lock_CS", 17, 1},   {"dbg_lock_CPU1", 18, 1},      {"dbg_lock_CPU0", 19, 1},
    {"dbg_lock_DAP", 20, 1},  {"dbg_lock_JTAG", 21, 1}, {"dbg_disable_access", 22, 1}, {"csel", 23, 4},
};

// The instructions the fuse sequence claims, by their index in the claims.
enum FUSE_CLAIM : uint32_t {
    // The order has to match k_claim_codes. The three lockout claims must also stay next to each
    // other, because fuse_programing computes the claim from the lockout number.
    CLAIM_IDCODE,
    CLAIM_FUSE_ENTRY,
    CLAIM_BOOT_FUSE,
    CLAIM_UAF_FIRST,
    CLAIM_UAF_WRITE,
    CLAIM_UAF_READ,
    CLAIM_LOCKOUT1,
    CLAIM_LOCKOUT2,
    CLAIM_EXT_LOCKOUT,
    CLAIM_AFTER_LOCKOUT,
    CLAIM_SECURE_READ,
    CLAIM_ALL_ONES,
    CLAIM_COUNT
};
// Used twice: the whole table is claimed when the device is opened, and FUSE_SESSION::ir takes its
// instruction from it, so an instruction that is sent has also been claimed.
constexpr uint32_t k_claim_codes[CLAIM_COUNT] = {0x006, 0x055, 0x375, 0x134, 0x0B1, 0x132,
                                                 0x36A, 0x376, 0x381, 0x001, 0x013, 0x3FF};

constexpr uint32_t k_idle = 1024;
constexpr uint32_t k_entry_delay = 3000;
constexpr uint32_t k_scan_delay = 50;
constexpr uint32_t k_flags_write = 16;
constexpr uint32_t k_flags_read = 0;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
// Unlike is_blank this includes "=", and it leaves out line ends, which split_option_line has
// already trimmed.
bool ends_key(char c)
{
    return c == ' ' || c == '\t' || c == '=';
}

// value is overwritten even when the text is not a number, so it may be used only after a true
// result.
bool to_number(const std::string& text, uint32_t& value)
{
    bool ok = false;
    value = static_cast<uint32_t>(PGM_COMMON::convert_string_to_dword(text, false, &ok));
    return ok;
}

// One open fuse-programming session of a device: the handle and the scans
// of the sequence. Each call answers whether the server accepted it.
class FUSE_SESSION {
public:
    // The session does not own the handle and has no destructor that closes it: unlock and close
    // must be called on every path.
    explicit FUSE_SESSION(PJI_OPEN* open) : m_open(open) {}
    bool ir(FUSE_CLAIM claim) { return pji_access_ir(m_open, k_claim_codes[claim], nullptr, 0) == PJI_NO_ERROR; }
    bool idle() { return pji_run_test_idle(m_open, k_idle) == PJI_NO_ERROR; }
    bool wait(uint32_t delay) { return pji_delay(m_open, delay) == PJI_NO_ERROR; }
    // IR, idle and the entry delay.
    bool enter(FUSE_CLAIM claim) { return ir(claim) && idle() && wait(k_entry_delay); }
    // Without write data the write length is passed as 0 while n_bits are still read. The read
    // buffer must have room for n_bits rounded up to whole bytes.
    bool dr(uint32_t n_bits, uint32_t flags, const uint8_t* write, uint8_t* read)
    {
        return pji_access_dr(m_open, n_bits, flags, 0, write != nullptr ? n_bits : 0, write, 0, n_bits, read) ==
               PJI_NO_ERROR;
    }
    // One 64-bit fuse scan for an address, then idle and the scan delay.
    bool fuse_scan(uint32_t address, uint32_t flags, uint8_t* write, uint8_t* read)
    {
        // Replaces whatever write held before, so the buffer can be reused from one scan to the
        // next; it must be 8 bytes long.
        make_fuse_scan_vector(address, 64, nullptr, write);
        return dr(64, flags, write, read) && idle() && wait(k_scan_delay);
    }
    bool unlock() { return pji_unlock(m_open) == PJI_NO_ERROR; }
    bool close() { return pji_close_device(m_open) == PJI_NO_ERROR; }

private:
    PJI_OPEN* m_open;
};

// The device's IDCODE that the value matches under its mask; the last one
// compared is left in *last (0 when the device has none).
bool idcode_matches(const DIZ_IVOICE* device, uint32_t value, uint32_t* last)
{
    *last = 0;
    // A missing device or one without JTAG information matches no value, so an unknown device
    // cannot pass the check ahead of the fuse writes.
    const PGM_JTAG_INFO* info = device != nullptr ? device->jtag_info() : nullptr;
    if (info == nullptr) return false;
    for (unsigned i = 0; i < info->n_idcodes(); ++i) {
        *last = info->idcode(i).idcode();
        if (info->idcode(i).matches(value)) return true;
    }
    return false;
}

// The IDCODE error for value read at position: expected the last IDCODE of
// the device compared (00000000 when it has none), found the 4 bytes read.
MSG_POST* idcode_error(int32_t position, uint32_t last_idcode, const uint8_t* read)
{
    char expected[16];
    std::snprintf(expected, sizeof expected, "%08X", last_idcode);
    // Positions count from 0 in the code and from 1 in messages.
    return bpgm_msg_diz_ivoice_idcode_error(position + 1, expected,
                                            PGM_COMMON::convert_byte_array_to_hex_string(read, 4, true, false));
}

// Why the device at position could not be opened: another device's IDCODE
// there, else the JTAG server's error (posted here; nullptr is returned).
MSG_POST* open_failure(PJI_CHAIN* chain, int32_t position, const DIZ_IVOICE* device, PJI_ERROR error)
{
    std::vector<PJI_DEVICE> records;
    const PJI_ERROR read = pji_read_device_records(chain, records, true);
    uint32_t last_idcode = 0;
    // The position is checked against the records read, since the chain may hold fewer devices
    // than expected.
    if (read == PJI_NO_ERROR && position >= 0 && static_cast<size_t>(position) < records.size()) {
        const uint32_t found = records[static_cast<size_t>(position)].device_id;
        // Least significant byte first, the same layout as an IDCODE scanned from the device, so
        // idcode_error can take either.
        const uint8_t bytes[4] = {uint8_t(found), uint8_t(found >> 8), uint8_t(found >> 16), uint8_t(found >> 24)};
        // An IDCODE of 0 identifies nothing, and a matching one means the right device is there;
        // in both cases the server's own error is the better explanation.
        if (found != 0 && !idcode_matches(device, found, &last_idcode))
            return idcode_error(position, last_idcode, bytes);
    }
    pgme_decode_pji_error(error);
    return nullptr;
}

}  // namespace

void BPGM_HPS_FUSE_SETTINGS::clear_key()
{
    // Zeroed before clear() and shrink_to_fit(), because afterwards the size is 0 and the memory
    // may already be released.
    if (!key_bytes.empty()) explicit_bzero(key_bytes.data(), key_bytes.size());
    key_bytes.clear();
    key_bytes.shrink_to_fit();
    // Kept in step with the empty key; parse_hps_fuse_line takes a word count other than 0 as a
    // key already given.
    word_count = 0;
}

bool make_fuse_scan_vector(uint32_t value, uint32_t n_bits, const uint8_t* data, uint8_t* buffer)
{
    // Bits are only ever set below, so the buffer starts from zero. It needs n_bits rounded up to
    // whole bytes: 8 for 64 bits.
    std::memset(buffer, 0, (n_bits + 7) / 8);
    const auto set = [&](uint32_t i) {
        // The bit order is mirrored: bit i goes to position n_bits - 1 - i. For 64 bits and the
        // address 11, bits 0, 1 and 3 land at 63, 62 and 60, which makes the last byte 0xD0 and
        // leaves the others 0.
        const uint32_t k = n_bits - 1 - i;
        buffer[k / 8] = static_cast<uint8_t>(buffer[k / 8] | (1u << (k % 8)));
    };
    if (data == nullptr) {
        // Stops at 32 because value has no more bits and a longer shift would be undefined; the
        // rest of the scan stays 0.
        for (uint32_t i = 0; i < 32 && i < n_bits; ++i)
            if ((value >> i) & 1u) set(i);
    } else {
        for (uint32_t i = 0; i < n_bits; ++i)
            if ((data[i / 8] >> (i % 8)) & 1u) set(i);
    }
    return true;
}

// There are three outcomes: true with a key and a value, true with both empty for a line without
// content, and false for a line that has text but no complete pair.
bool split_option_line(const std::string& line, std::string& key, std::string& value)
{
    key.clear();
    value.clear();
    size_t begin = 0, end = line.size();
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && is_blank(line[end - 1])) --end;
    std::string text = line.substr(begin, end - begin);
    // Runs after the leading blanks are gone, so an indented line is not cut to nothing. "csel=3
    // // note" is reduced to "csel=3", and a line that starts with "//" becomes empty.
    const size_t cut = text.find_first_of(" /");
    if (cut != std::string::npos) text.erase(cut);
    if (text.empty()) return true;

    size_t key_end = 0;
    while (key_end < text.size() && !ends_key(text[key_end])) ++key_end;
    if (key_end == text.size()) return false;
    size_t value_begin = key_end;
    while (value_begin < text.size() && ends_key(text[value_begin])) ++value_begin;
    size_t value_end = text.size();
    while (value_end > value_begin && is_blank(text[value_end - 1])) --value_end;
    // A key with nothing behind its separator, such as "csel=", is an error and not an empty
    // value.
    if (value_begin >= value_end) return false;
    key = text.substr(0, key_end);
    value = text.substr(value_begin, value_end - value_begin);
    return true;
}

bool parse_hps_fuse_line(const std::string& line, std::string& device_name, BPGM_HPS_FUSE_SETTINGS& settings)
{
    std::string key, value;
    if (!split_option_line(line, key, value)) return false;
    if (key.empty()) return true;

    if (key == "device") {
        // A name that is already set is never replaced, so a second device line fails, and so does
        // a first one if the caller passed a name in.
        if (!device_name.empty()) return false;
        device_name = value;
        return true;
    }
    if (key == "kak_key") {
        // The lengths include "0x": 64, 96 or 128 digits, that is 32, 48 or 64 bytes.
        if (value.compare(0, 2, "0x") != 0 || (value.size() != 66 && value.size() != 98 && value.size() != 130))
            return false;
        if (settings.word_count != 0) return false;
        unsigned n_bytes = 0;
        bool ok = false;
        unsigned char* bytes =
            PGM_COMMON::convert_hex_string_to_byte_array(value.substr(2), 0xFFFFFFFFu, &n_bytes, false, &ok);
        if (bytes == nullptr || !ok) {
            delete[] bytes;
            return false;
        }
        // Rounded up to whole 8-byte words, so that key_bytes always holds word_count * 8 bytes
        // and fuse_programing can address it by row. 32 bytes give 4 words.
        settings.word_count = (n_bytes + 7) / 8;
        settings.key_bytes.assign(size_t{settings.word_count} * 8, 0);
        std::memcpy(settings.key_bytes.data(), bytes, n_bytes);
        // The converter's array is a further copy of the key and is zeroed before it is freed;
        // value is zeroed below for the same reason.
        explicit_bzero(bytes, n_bytes);
        delete[] bytes;
        explicit_bzero(value.data(), value.size());
        return true;
    }
    uint32_t number = 0;
    if (key == "uaf_lockout") {
        // 1 to 3 select one of the three lockout instructions; 0 asks for none. A line that
        // follows a setting other than 0 is refused.
        if (!to_number(value, number) || number > 3 || settings.uaf_lockout != 0) return false;
        settings.uaf_lockout = number;
        return true;
    }
    for (const HPS_FUSE_FIELD& field : HPS_FUSE_FIELDS) {
        if (strcasecmp(field.name, key.c_str()) != 0) continue;
        // For csel, 4 bits wide from bit 23, the mask is 0xF << 23 = 0x07800000. A value of 5 is
        // stored as 0x02800000, and 16 is refused as too wide.
        const uint32_t field_mask = ((uint32_t{1} << field.width) - 1) << field.first_bit;
        // A field counts as given once one of its bits is set. A field written as 0 leaves no
        // trace, so a later line may still set it.
        if (!to_number(value, number) || (settings.boot_fuse_word & field_mask) != 0 ||
            number >= (uint32_t{1} << field.width))
            return false;
        settings.boot_fuse_word |= number << field.first_bit;
        return true;
    }
    return false;
}

bool read_hps_fuse_file(const std::string& path, std::string& device_name, BPGM_HPS_FUSE_SETTINGS& settings)
{
    // The settings start empty because the parser takes a non-zero entry as a duplicate.
    // device_name is not reset, so a name from the caller stays in force.
    settings.clear_key();
    settings.uaf_lockout = 0;
    settings.boot_fuse_word = 0;

    if (!path.empty()) {
        std::FILE* file = std::fopen(path.c_str(), "r");
        if (file == nullptr) {
            bpgm_post(bpgm_msg_file_io_error(FIO_PATH(path).fullpath()));
            return false;
        }
        char buffer[1024];
        bool ok = true;
        std::string failed;
        while (ok && std::fgets(buffer, sizeof buffer, file) != nullptr) {
            size_t length = std::strlen(buffer);
            // The last line of a file may lack the newline, so it is removed only when it is
            // there.
            if (length > 0 && buffer[length - 1] == '\n') --length;
            std::string line(buffer, length);
            // fgets returns at most 1023 characters. Refusing lines of 1022 and more makes sure
            // that a long line is never parsed in two pieces.
            if (length >= 1022) {
                ok = false;
            } else if (!line.empty()) {
                ok = parse_hps_fuse_line(line, device_name, settings);
            }
            // The line of a key may hold its digits; only a failing line is kept.
            if (!ok) failed = line;
            explicit_bzero(line.data(), line.size());
        }
        explicit_bzero(buffer, sizeof buffer);
        std::fclose(file);
        // An earlier line may already have loaded the key, so it is cleared before the failure is
        // reported.
        if (!ok) {
            settings.clear_key();
            bpgm_post(bpgm_msg_invalid_option(failed));
            return false;
        }
    }
    // A file that names only a device, or sets every field to 0, has nothing to blow and is
    // refused. An empty path ends here as well.
    if (settings.boot_fuse_word == 0 && settings.word_count == 0 && settings.uaf_lockout == 0) {
        bpgm_post(bpgm_msg_invalid_fuse_file_no_fuse(path));
        return false;
    }
    return true;
}

// Finds the hardware, opens the device, checks its IDCODE, then writes boot fuses, key rows and
// lockout in that order. The key in settings is cleared on every path, so the same settings cannot
// be used for a second attempt.
bool fuse_programing(const std::string& cable_name, int32_t position, BPGM_HPS_FUSE_SETTINGS& settings,
                     const DIZ_IVOICE* device)
{
    // Shared by all scans below. The longest scan has 64 bits, so 8 bytes are enough.
    uint8_t write[8] = {}, read[8] = {};
    PJI_CLAIM claims[CLAIM_COUNT];
    for (uint32_t i = 0; i < CLAIM_COUNT; ++i) claims[i] = {0, k_claim_codes[i]};
    const int timeout = cfg_get_int_value("BPGM_FIND_HW_TIMEOUT_MS", 5000);
    bpgm_debug_print(2, "fuse_programing: pji_find_hardware timeout set to %d ms", timeout);

    bool result = false;
    // Holds the error message until the device is closed and the buffers are zeroed; it is posted
    // at the end.
    MSG_POST* pending = nullptr;
    PJI_HARDWARE hardware{};
    PJI_OPEN* open = nullptr;
    if (pji_find_hardware(cable_name.c_str(), &hardware, static_cast<uint32_t>(timeout < 0 ? 0 : timeout)) !=
        PJI_NO_ERROR) {
        pending = bpgm_msg_no_hardware();
    } else if (const PJI_ERROR error =
                   JAPI::open_pji_device(hardware.chain, static_cast<uint32_t>(position), &open, claims, CLAIM_COUNT,
                                         "Brenmor HPS Fuse Program", true, true);
               error != PJI_NO_ERROR) {
        std::printf("Fail to open device\n");
        std::fflush(stdout);
        // Mends a failure without its cause: another device at the position, or the server's error, is named.
        pending = open_failure(hardware.chain, position, device, error);
    } else {
        FUSE_SESSION session(open);
        // The IDCODE is checked before the first fuse scan, because a blown fuse cannot be
        // restored if the wrong device sits at this position.
        bool ready = session.ir(CLAIM_IDCODE) && session.idle() && session.dr(32, k_flags_write, nullptr, read);
        // The first byte scanned is the least significant: 78 56 34 12 gives 0x12345678.
        const uint32_t value =
            uint32_t{read[0]} | uint32_t{read[1]} << 8 | uint32_t{read[2]} << 16 | uint32_t{read[3]} << 24;
        uint32_t last_idcode = 0;
        // A failed scan ends here too. If nothing was read, the buffer still holds zeros and the
        // message shows 00000000 as found.
        if (!ready || !idcode_matches(device, value, &last_idcode)) {
            session.unlock();
            session.close();
            pending = idcode_error(position, last_idcode, read);
        } else {
            if (settings.boot_fuse_word != 0) {
                const uint8_t word[8] = {static_cast<uint8_t>(settings.boot_fuse_word),
                                         static_cast<uint8_t>(settings.boot_fuse_word >> 8),
                                         static_cast<uint8_t>(settings.boot_fuse_word >> 16),
                                         static_cast<uint8_t>(settings.boot_fuse_word >> 24)};
                bpgm_debug_print(2, "\tWrite HPS boot fuse \t:%s",
                                 PGM_COMMON::convert_byte_array_to_hex_string(word, 8, true, true).c_str());
                ready = session.enter(CLAIM_FUSE_ENTRY) && session.enter(CLAIM_BOOT_FUSE);
                // Only bits that are 1 need a scan. Bit b has the address 11 + 32 * b, so bit 23
                // is written at 747. The first failure ends the loop.
                for (uint32_t b = 0; b < 32 && ready; ++b)
                    if ((settings.boot_fuse_word >> b) & 1u)
                        ready = session.fuse_scan(11 + 32 * b, k_flags_write, write, read);
            }
            if (settings.word_count != 0) {
                // "ready &&" carries an earlier failure along; without it a failed boot fuse would
                // be forgotten and the key would still be written.
                ready = ready && session.enter(CLAIM_UAF_FIRST) && session.enter(CLAIM_UAF_WRITE);
                // A key bit is addressed by column and row as 16 * c + r: column 5 of row 2 is 82.
                // Rows stay below 16, so no two bits share an address.
                for (uint32_t r = 0; r < settings.word_count; ++r) {
                    const uint8_t* row = settings.key_bytes.data() + 8 * r;
                    for (uint32_t c = 0; c < 64 && ready; ++c)
                        if ((row[c / 8] >> (c % 8)) & 1u)
                            ready = session.fuse_scan(16 * c + r, k_flags_write, write, read);
                    // The trace names the row and the outcome only: the row holds key bits.
                    bpgm_debug_print(2, "\tWrite UAF Row %u\t\t:%s", r, ready ? "OK" : "failed");
                }
                ready = ready && session.ir(CLAIM_UAF_READ) && session.idle();
                // The contents of a row come out one scan after its address went in. The first
                // scan therefore only sends address 0, and its data is skipped.
                for (uint32_t j = 0; j <= 6; ++j) {
                    if (ready) ready = session.fuse_scan(j, k_flags_read, write, read);
                    if (j == 0) continue;
                    // Scan j shows row j - 1, column c in bit 63 - c.
                    uint8_t row[8] = {};
                    // Undoes the mirrored bit order, so that the row has the same layout as
                    // key_bytes and can be compared byte by byte.
                    for (uint32_t i = 0; i < 64; ++i)
                        if ((read[i / 8] >> (i % 8)) & 1u)
                            row[(63 - i) / 8] |= static_cast<uint8_t>(1u << ((63 - i) % 8));
                    const uint32_t r = j - 1;
                    // Rows beyond the key have nothing to compare with; testing r first keeps
                    // memcmp inside key_bytes.
                    const bool same =
                        r >= settings.word_count || std::memcmp(row, settings.key_bytes.data() + 8 * r, 8) == 0;
                    bpgm_debug_print(2, "\tRead UAF Row %u\t\t:%s", r, ready && same ? "OK" : "failed");
                    explicit_bzero(row, sizeof row);
                }
            }
            // Comes after the key rows have been written and read back.
            if (settings.uaf_lockout != 0) {
                static const char* const k_names[] = {"", "UAF_LOCKOUT1", "UAF_LOCKOUT2", "UAF_EXT_LKOUT_WRT"};
                // Lockout 1 maps to CLAIM_LOCKOUT1, 2 to CLAIM_LOCKOUT2 and 3 to
                // CLAIM_EXT_LOCKOUT. The same number selects the name in k_names, whose entry 0 is
                // not used.
                const FUSE_CLAIM claim = static_cast<FUSE_CLAIM>(CLAIM_LOCKOUT1 + settings.uaf_lockout - 1);
                ready = ready && session.enter(CLAIM_FUSE_ENTRY);
                bpgm_debug_print(2, "\tIssue %s instruction", k_names[settings.uaf_lockout]);
                ready = ready && session.ir(claim) && session.idle() && session.dr(1, k_flags_write, write, read) &&
                        session.idle() && session.wait(k_scan_delay) && session.enter(CLAIM_AFTER_LOCKOUT);
            }
            // Remains false if an earlier step failed, so this last read also carries the outcome
            // of the whole sequence into the result.
            bool secure = false;
            if (ready)
                secure = session.ir(CLAIM_SECURE_READ) && session.idle() && session.dr(20, k_flags_read, write, read) &&
                         session.idle() && session.wait(k_scan_delay);
            bpgm_debug_print(2, "\tRead secure fuse\t:%s\n",
                             PGM_COMMON::convert_byte_array_to_hex_string(read, 3, true, false).c_str());
            // Both calls are made before their results are combined; chained with "&&", a failed
            // unlock would skip the close and leave the device open.
            const bool unlocked = session.unlock();
            const bool closed = session.close();
            result = secure && unlocked && closed;
        }
    }
    // Reached from every branch, also when no hardware was found; the buffers may still show key
    // addresses or row contents.
    explicit_bzero(write, sizeof write);
    explicit_bzero(read, sizeof read);
    settings.clear_key();
    if (pending != nullptr) bpgm_post(pending);
    return result;
}

// result is the outcome of the run so far. It is combined with the fuse results at the end, so a
// failure before the fuses cannot turn into a success.
bool BPGM_FRAMEWORK::run_fuse_requests(bool result)
{
    // Mended: a failing request fails the run even when a later one succeeds.
    bool all = true;
    for (BPGM_FUSE_REQUEST& request : m_fuse_requests) {
        // A request without a device is announced with an empty name; its IDCODE check then fails,
        // so no fuse is blown for it.
        bpgm_post(bpgm_msg_file_text(request.file_name, request.device != nullptr ? request.device->get_name() : "",
                                     request.position + 1));
        if (!fuse_programing(m_cable_name, request.position, *request.settings, request.device)) all = false;
    }
    // Mended: fuses blown after an examined file failed to be written gave exit code 0.
    return result && all;
}
