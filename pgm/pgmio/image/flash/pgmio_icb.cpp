// ICB settings of the flash-based family with internal configuration: the
// ICB block and backup word from the device options, the ICB record, the
// settings report, and the 64-bit ICB word of a SRAM object file.
#include <bitset>
#include <cstring>
#include <memory>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_flash_placement_internal.h"
#include "pgmio_icb_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_common_ini.h"

// The settings that turn ICB features on. The key placement and the two
// test options depend on an internal switch that is off by default, so an
// output carries no AES key bits unless it is set.
bool pgmio_tev10_active_serial_enabled()
{
    return cfg_is_on("ENABLE_TEV10_ACTIVE_SERIAL");
}
bool pgmio_tev10_internal_settings()
{
    return cfg_is_on("PGMIO_TEV10_INTERNAL_SETTINGS");
}
bool pgmio_tev10_jtag_security_enabled()
{
    // Mended: an undocumented setting was read, so requested JTAG security was left out of the ICB.
    return PROG_COMMON_INI::get_boolean(PGM_INI_BOOLEAN_JTAG_SECURITY_OPTION, false);
}

namespace {

// These labels are what the checks and internal errors below receive as their source. They name
// other paths than this file's, so a search for a label does not lead here.
const char* const SOURCE_ICB = "pgm/pgmio/pgmio_flash_mapping";
const char* const BITFIELD_SOURCE = "pgm/pgmio/pgmio_bitfield";

bool active_serial_enabled()
{
    return pgmio_tev10_active_serial_enabled();
}
// Unlike the other three switches this one has no exported counterpart, so the POR gating is
// decided in this file alone.
bool por_scheme_enabled()
{
    return cfg_is_on("ENABLE_TEV10_POR_SCHEME");
}
bool internal_enabled()
{
    return pgmio_tev10_internal_settings();
}
bool jtag_security_enabled()
{
    return pgmio_tev10_jtag_security_enabled();
}

// Writes one option entry to both destinations: the field of m_size bits at m_addr in the ICB, and
// the field of m_mask bits at m_position in the backup word. The two widths are independent, and a
// backup width of zero makes the backup calls do nothing. It keeps references only, so it must not
// outlive the entry, the bit set or the backup buffer. The caller checks the ranges first, because
// nothing here does.
class ICB_WRITER {
public:
    ICB_WRITER(const PGMIO_PCF_OPTIONS& entry, std::bitset<PGMIO_MAX_ICB_BITS>& icb, uint8_t* backup)
        : m_entry(entry), m_icb(icb), m_backup(backup)
    {}
    void set_default()
    {
        for (uint32_t i = 0; i < m_entry.m_size; ++i) m_icb[m_entry.m_addr + i] = m_entry.m_polarity;
    }
    void set_pattern()
    {
        // The pattern restarts at the field's own first bit, not at a multiple of 32 in the ICB,
        // and repeats every 32 bits. It is laid down low bit first: the last hex digits 3C give
        // 0,0,1,1,1,1,0,0 as the first eight bits.
        for (uint32_t i = 0; i < m_entry.m_size; ++i)
            m_icb[m_entry.m_addr + i] = (PGMIO_ICB_ENABLE_PATTERN >> (i % 32) & 1) != 0;
    }
    void set_value(uint64_t value)
    {
        // The i < 64 test comes first because shifting a 64-bit value by 64 or more is undefined.
        // A field wider than the value is filled up with zeros, so set_value(1) on a two-bit field
        // gives 1,0 from the lowest bit up.
        for (uint32_t i = 0; i < m_entry.m_size; ++i) m_icb[m_entry.m_addr + i] = i < 64 && (value >> i & 1) != 0;
    }
    void set_all(bool on)
    {
        for (uint32_t i = 0; i < m_entry.m_size; ++i) m_icb[m_entry.m_addr + i] = on;
    }
    void backup_value(uint64_t value)
    {
        // The value goes in low bit first, as in the ICB. A bool passed through backup_all fills
        // the whole field instead, so the two calls differ as soon as the backup field is wider
        // than one bit.
        for (uint32_t i = 0; i < m_entry.m_mask; ++i) put_backup(m_entry.m_position + i, i < 64 && (value >> i & 1));
    }
    void backup_all(bool on)
    {
        for (uint32_t i = 0; i < m_entry.m_mask; ++i) put_backup(m_entry.m_position + i, on);
    }

private:
    void put_backup(uint32_t bit, bool on)
    {
        // The bit is cleared as well as set, so a field that is written does not depend on what
        // the caller left in the buffer. Bits outside the written fields keep the caller's value.
        // Bit 10, for example, is mask 0x04 of byte 1.
        if (on)
            m_backup[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        else
            m_backup[bit / 8] &= static_cast<uint8_t>(~(1u << (bit % 8)));
    }
    const PGMIO_PCF_OPTIONS& m_entry;
    std::bitset<PGMIO_MAX_ICB_BITS>& m_icb;
    uint8_t* m_backup;
};

// The POR warning asks for a name only when the setting is not 0, so every value other than 1 and
// 2 is named as invalid.
const char* por_name(uint32_t por)
{
    return por == 1 ? "Fast POR delay" : por == 2 ? "Slow POR delay" : "Invalid";
}

}  // namespace

// Walks the option list once, and each entry's code selects which option or mode fills its ICB
// field and its backup field. The bits are gathered in logical order and reversed within each
// 32-bit word only at the end. icb_block is overwritten completely, while backup changes only in
// the fields that entries write.
void pgmio_encode_icb(const std::vector<PGMIO_PCF_OPTIONS*>* option_list, const DSET_KDV_DEV_OPTIONS_INFO* o,
                      PGMIO_CONFIG_SCHEME mode, const uint8_t* key, bool no_cfm1, uint8_t* icb_block, uint8_t* backup)
{
    PGMIO_CHECK(SOURCE_ICB, icb_block != nullptr && backup != nullptr, "bitfield_data != NULL");
    PGMIO_CHECK(SOURCE_ICB, option_list != nullptr, "option_list != NULL");
    PGMIO_CHECK(SOURCE_ICB, o != nullptr, "internal_configuration_option != NULL");
    std::bitset<PGMIO_MAX_ICB_BITS> icb;
    // Bits that no entry covers stay one. So do the fields of codes 21 and 28 when no key is
    // given, since those cases then write nothing.
    icb.set();
    const bool as = active_serial_enabled();
    const bool internal = internal_enabled();
    // Counts key bits across all entries of code 21, so the key can be split over two fields.
    uint32_t key_index = 0;

    for (const PGMIO_PCF_OPTIONS* entry : *option_list) {
        const uint32_t icb_addr = entry->m_addr;
        const uint32_t icb_count = entry->m_size;
        // m_mask serves here as the number of backup bits and m_position as the first of them.
        const uint32_t backup_count = entry->m_mask;
        // The sum is formed in 64 bits so that a huge address cannot wrap round and pass the range
        // check.
        PGMIO_CHECK(SOURCE_ICB, uint64_t{icb_addr} + icb_count <= PGMIO_MAX_ICB_BITS,
                    "(icb_addr + icb_bit_count) <= MAX_ICB_BITS");
        PGMIO_CHECK(SOURCE_ICB, backup_count == 0 || uint32_t{entry->m_position} + backup_count <= 64,
                    "(backup_addr + backup_bit_count) <= 64");
        ICB_WRITER w(*entry, icb, backup);
        const uint32_t code = static_cast<uint32_t>(entry->m_option);
        switch (code) {
            case 21:
                // A key field must have no backup bits, so no key bit is copied into the backup
                // word and from there into the ICB record.
                PGMIO_CHECK(SOURCE_ICB, backup_count == 0 && (icb_count == 64 || icb_count == 128),
                            "backup_bit_count == 0 && (icb_bit_count == 64 || icb_bit_count == 128)");
                if (key != nullptr) {
                    for (uint32_t i = 0; i < icb_count; ++i, ++key_index) {
                        // Checked before the read, because bit 128 would lie in key[16], past the
                        // 16-byte key. With two 64-bit fields, the second in list order starts at
                        // key bit 64, which is bit 0 of key[8].
                        PGMIO_CHECK(SOURCE_ICB, key_index < 128, "key_index == 128");
                        icb[icb_addr + i] = (key[key_index / 8] >> (key_index % 8) & 1) != 0;
                    }
                }
                break;
            case 22:
            case 32: {
                // The value is stored in both places, so both fields need the same width;
                // otherwise one copy would be cut short.
                PGMIO_CHECK(SOURCE_ICB, backup_count == icb_count, "backup_bit_count == icb_bit_count");
                // The fallback address counts only with active serial on, whereas the watchdog
                // value depends on its own enable alone. When the feature is off, both copies take
                // the entry's polarity and the number is ignored.
                const bool on = code == 22 ? as && o->fallback_enable : o->watchdog_enable;
                const uint32_t value = code == 22 ? o->fallback_address : o->watchdog_value;
                if (on) {
                    w.set_value(value);
                    w.backup_value(value);
                } else {
                    w.set_default();
                    w.backup_all(entry->m_polarity);
                }
                break;
            }
            case 23:
            case 24:
            case 25:
            case 26:
            case 30:
            case 31: {
                // The ICB field holds either the enable pattern or the default bits, while the
                // backup holds a plain flag. They are kept apart because codes 24 and 31 can give
                // them different states.
                bool pattern = false;
                bool backup_on = false;
                switch (code) {
                    case 23:
                        pattern = backup_on = o->epof;
                        break;
                    case 24:
                        // With the internal switch off the pattern is written whatever the option
                        // says, and the backup still records the option. With disable_test false,
                        // that gives the pattern in the ICB and zeros in the backup.
                        pattern = !internal || o->disable_test;
                        backup_on = o->disable_test;
                        break;
                    case 25:
                        pattern = backup_on = jtag_security_enabled() && o->secured_jtag;
                        break;
                    case 26:
                        pattern = backup_on = as && o->spi;
                        break;
                    case 30:
                        pattern = backup_on = o->verify_protect;
                        break;
                    default:
                        // Here the internal switch works the other way round from code 24: while
                        // it is off, the ICB field keeps its default even if enable_test is set,
                        // and only the backup shows the request.
                        pattern = internal && o->enable_test;
                        backup_on = o->enable_test;
                        break;
                }
                if (pattern)
                    w.set_pattern();
                else
                    w.set_default();
                w.backup_all(backup_on);
                break;
            }
            case 28:
                // Depends on the presence of a key, not on an option, and leaves the backup word
                // untouched.
                if (key != nullptr) w.set_pattern();
                break;
            case 33:
                // The flag becomes the value 0 or 1, so only the lowest ICB bit can be set, while
                // the backup repeats the flag over its whole field.
                w.set_value(o->watchdog_enable);
                w.backup_all(o->watchdog_enable);
                break;
            case 34:
                w.set_value(o->use_ssmclk);
                w.backup_all(o->use_ssmclk);
                break;
            case 35: {
                // Same condition as the one that stores the fallback address under code 22, so the
                // field is zero exactly when an address is stored. Change both together.
                const bool zeros = as && o->fallback_enable;
                w.set_all(!zeros);
                w.backup_all(!zeros);
                break;
            }
            case 36:
                // Tested first, so no_cfm1 wins over the mode: a SINGLE_IMAGE job with no_cfm1 set
                // gets 1, not 0. The backup is written with backup_value because the value can be
                // 2, which a repeated flag cannot express.
                if (mode == PGMIO_CONFIG_SINGLE_COMP_IMAGE || no_cfm1) {
                    w.set_value(1);
                    w.backup_value(1);
                } else if (mode == PGMIO_CONFIG_SINGLE_IMAGE) {
                    w.set_value(0);
                    w.backup_value(0);
                } else if (mode == PGMIO_CONFIG_SINGLE_IMAGE_ERAM || mode == PGMIO_CONFIG_SINGLE_COMP_IMAGE_ERAM) {
                    w.set_value(2);
                    w.backup_value(2);
                } else {
                    w.set_default();
                    w.backup_all(entry->m_polarity);
                }
                break;
            case 37: {
                const bool dual = mode == PGMIO_CONFIG_DUAL_COMP_IMAGE;
                w.set_value(dual ? 1 : 0);
                w.backup_all(dual);
                break;
            }
            case 38: {
                // Codes 38 and 39 together encode the POR setting. With the scheme enabled, 0
                // gives zeros in both, 1 gives ones here and zeros in 39, and 2 gives ones in
                // both. With it off both are zeros, and a setting other than 0 is reported by a
                // warning.
                bool ones = o->por == 1 || o->por == 2;
                if (!por_scheme_enabled() && o->por != 0) {
                    pgmio_post(pgmio_msg_tev10_por_scheme_setting_warning(por_name(o->por)));
                    ones = false;
                }
                w.set_all(ones);
                w.backup_all(ones);
                break;
            }
            case 39: {
                const bool ones = por_scheme_enabled() && o->por == 2;
                w.set_all(ones);
                w.backup_all(ones);
                break;
            }
            case 40:
                w.set_value(o->io_pullup);
                w.backup_all(o->io_pullup);
                break;
            case 41:
                w.set_value(o->spi_io_pullup);
                w.backup_all(o->spi_io_pullup);
                break;
            case 42:
                w.set_value(o->config_from_cfm0_only);
                w.backup_all(o->config_from_cfm0_only);
                break;
            default:
                if (code < 1 || code > 42) pgmio_internal_error("Unsupported ICB", SOURCE_ICB, __LINE__);
                w.set_default();  // 1 to 20, 27, 29: default bits, no backup
                break;
        }
    }
    // Given a key, the list must have used up exactly 128 bits: one field of 128 or two of 64. A
    // list with no key field, or with a single 64-bit one, fails here.
    if (key != nullptr) PGMIO_CHECK(SOURCE_ICB, key_index == 128, "key_index == 128");

    // Clearing comes first because the loop below only ever sets bits.
    std::memset(icb_block, 0, PGMIO_MAX_ICB_BITS / 8);
    for (uint32_t i = 0; i < PGMIO_MAX_ICB_BITS; ++i) {
        // Reverses the bit order inside each 32-bit word and keeps the words in order. ICB bit 0
        // goes to bit 31, which is bit 7 of byte 3; bit 31 goes to bit 0 of byte 0; bit 32 goes to
        // bit 63.
        const uint32_t bit = 32 * (i / 32) + 31 - i % 32;
        if (icb[i]) icb_block[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    }
}

// Reads 8 backup bytes and fills all 16 record bytes. Bytes 0 to 11 alternate a letter with one of
// the first six backup bytes, and the last four alternate the CRC, low byte first, with the
// remaining two.
void pgmio_build_icb_record(const uint8_t* backup, uint8_t* record)
{
    static const char LETTERS[] = "PGMICB";
    for (int k = 0; k < 6; ++k) {
        record[2 * k] = static_cast<uint8_t>(LETTERS[k]);
        record[2 * k + 1] = backup[k];
    }
    record[13] = backup[6];
    record[15] = backup[7];
    // The CRC covers the record without its own two bytes, so backup bytes 6 and 7 are moved up
    // behind the first 12. That makes 14 bytes, or 112 bits. Code that verifies a record must
    // close the same gaps.
    uint8_t crc_input[14];
    std::memcpy(crc_input, record, 12);
    crc_input[12] = backup[6];
    crc_input[13] = backup[7];
    const uint16_t crc = PGM_COMMON::calculate_crc16(crc_input, 0, 112, 0xFFFF, 0xA001);
    record[12] = static_cast<uint8_t>(crc);
    record[14] = static_cast<uint8_t>(crc >> 8);
}

// Builds one line per reportable option, in the order of the list. The text comes from the options
// and switches, not from encoded ICB bits.
std::string pgmio_icb_settings_report(const std::vector<PGMIO_PCF_OPTIONS*>* option_list,
                                      const DSET_KDV_DEV_OPTIONS_INFO* o)
{
    PGMIO_CHECK(SOURCE_ICB, option_list != nullptr, "option_list != NULL");
    PGMIO_CHECK(SOURCE_ICB, o != nullptr, "internal_configuration_option != NULL");
    const bool as = active_serial_enabled();
    const bool internal = internal_enabled();
    auto on_off = [](bool on) { return std::string(on ? "ON" : "OFF"); };
    std::string text = "\n\nTev 10 Setting:\n\n";
    for (const PGMIO_PCF_OPTIONS* entry : *option_list) {
        const uint32_t code = static_cast<uint32_t>(entry->m_option);
        if (code < 1 || code > 42) pgmio_internal_error(pgmio_format("Unsupported ICB %d", code), SOURCE_ICB, __LINE__);
        // Left empty, it means the entry gets no line. That covers the codes without a case below
        // and the options whose switch is off.
        std::string line;
        switch (code) {
            case 22:
                if (as)
                    line = o->fallback_enable ? pgmio_format("Fallback addr: 0x%06X", o->fallback_address)
                                              : "Fallback addr: Not activated";
                break;
            case 23:
                line = "EPOF: " + on_off(o->epof);
                break;
            case 24:
                if (internal) line = "Disable test: " + on_off(o->disable_test);
                break;
            case 25:
                if (jtag_security_enabled()) line = "Secured JTAG: " + on_off(o->secured_jtag);
                break;
            case 26:
                if (as) line = "SPI: " + on_off(o->spi);
                break;
            case 30:
                line = "Verify protect: " + on_off(o->verify_protect);
                break;
            case 31:
                if (internal) line = "Enable test: " + on_off(o->enable_test);
                break;
            case 32:
                line = o->watchdog_enable ? pgmio_format("Watchdog value: 0x%03X", o->watchdog_value)
                                          : "Watchdog value: Not activated";
                break;
            case 34:
                if (as) line = "Use SSMCLK: " + on_off(o->use_ssmclk);
                break;
            // POR takes two ICB fields, codes 38 and 39, but is printed for this one only, so it
            // appears once.
            case 39:
                line = o->por == 1 ? "POR: Fast" : o->por == 2 ? "POR: Slow" : "POR: Instant ON";
                break;
            case 40:
                line = "IO Pullup: " + on_off(o->io_pullup);
                break;
            case 41:
                line = "SPI IO Pullup: " + on_off(o->spi_io_pullup);
                break;
            case 42:
                line = "Configure device from CFM0 only: " + on_off(!o->config_from_cfm0_only);
                break;
            default:
                break;
        }
        if (!line.empty()) text += "\t" + line + "\n";
    }
    return text;
}

// ---------------------------------------------------------------------------
// The ICB word of a SRAM object file
// ---------------------------------------------------------------------------
namespace {

// Position and width of one field in the 64-bit word, counted from the lowest bit. This is a
// separate layout from the device's ICB bits, which the option entries place.
struct ICB_FIELD {
    uint32_t first;
    uint32_t n_bits;
};
// The fields follow one another without gaps or overlap: the last starts at bit 27 and is 24 bits
// wide, so bits 51 to 63 stay unused. Writer and reader share these constants, so moving a field
// changes how words already stored in files are read.
constexpr ICB_FIELD POR{0, 2}, IO_PULLUP{2, 1}, SPI_IO_PULLUP{3, 1}, CFM0_ONLY{4, 1}, ISP_SOURCE{5, 1},
    SECURED_JTAG{6, 1}, VERIFY_PROTECT{7, 1}, EPOF{8, 1}, SPI{9, 1}, SSMCLK{10, 1}, ENABLE_TEST{11, 1},
    DISABLE_TEST{12, 1}, WATCHDOG_ENABLE{13, 1}, WATCHDOG_VALUE{14, 12}, FALLBACK_ENABLE{26, 1},
    FALLBACK_ADDRESS{27, 24};

uint64_t put(uint64_t word, ICB_FIELD field, uint64_t value)
{
    // Excess high bits are masked off so they cannot spill into the next field: a watchdog value
    // of 0x1234 is stored as 0x234. The result is only ORed in, so the field must still be zero.
    // With por 2 and io_pullup on, the word becomes 2 | 1 << 2 = 6.
    return word | (value & ((uint64_t{1} << field.n_bits) - 1)) << field.first;
}

uint64_t get(uint64_t word, ICB_FIELD field)
{
    // The reverse of put: shifting 6 right by 2 and masking one bit gives back io_pullup as 1.
    return word >> field.first & ((uint64_t{1} << field.n_bits) - 1);
}

void dump_icb_word(const char* title, const uint8_t* bytes)
{
    pgmio_debug_print(2, "%s", title);
    for (int k = 0; k < 8; ++k) pgmio_debug_print(2, "index[%d] = 0x%02x", k, bytes[k]);
}

}  // namespace

// Stores the options as given, without asking the feature switches, which come into play when the
// ICB is encoded.
void PGMIO_BITFIELD::write_kdv_icb_data_for_sof(const DSET_KDV_DEV_OPTIONS_INFO* o)
{
    PGMIO_CHECK(BITFIELD_SOURCE, o != nullptr, "internal_configuration_option != NULL");
    // Must start at zero, since put can add bits but not clear them.
    uint64_t word = 0;
    word = put(word, POR, o->por);
    word = put(word, IO_PULLUP, o->io_pullup);
    word = put(word, SPI_IO_PULLUP, o->spi_io_pullup);
    word = put(word, CFM0_ONLY, o->config_from_cfm0_only);
    word = put(word, ISP_SOURCE, o->isp_source);
    word = put(word, SECURED_JTAG, o->secured_jtag);
    word = put(word, VERIFY_PROTECT, o->verify_protect);
    word = put(word, EPOF, o->epof);
    word = put(word, SPI, o->spi);
    word = put(word, SSMCLK, o->use_ssmclk);
    word = put(word, ENABLE_TEST, o->enable_test);
    word = put(word, DISABLE_TEST, o->disable_test);
    word = put(word, WATCHDOG_ENABLE, o->watchdog_enable);
    word = put(word, WATCHDOG_VALUE, o->watchdog_value);
    word = put(word, FALLBACK_ENABLE, o->fallback_enable);
    word = put(word, FALLBACK_ADDRESS, o->fallback_address);
    // Allocated here and not released here: set_icb_data receives the raw pointer, with its length
    // in bits.
    auto* bytes = new uint8_t[8];
    // Shifting fixes the order as lowest byte first whatever the host's byte order. Bit 8 of the
    // word, EPOF, becomes bit 0 of bytes[1].
    for (int k = 0; k < 8; ++k) bytes[k] = static_cast<uint8_t>(word >> (8 * k));
    dump_icb_word("Dump icb_data - write", bytes);
    set_icb_data(64, bytes);
}

void PGMIO_BITFIELD::read_kdv_icb_data_for_sof(DSET_KDV_DEV_OPTIONS_INFO* o) const
{
    PGMIO_CHECK(BITFIELD_SOURCE, o != nullptr, "internal_configuration_option != NULL");
    const uint8_t* bytes = get_icb_data();
    // A word shorter than 64 bits cannot hold the fields.
    PGMIO_CHECK(BITFIELD_SOURCE, bytes != nullptr && get_icb_data_bit_size() >= 64, "icb_data != NULL");
    dump_icb_word("Dump icb_data - read", bytes);
    uint64_t word = 0;
    // Each byte is widened to 64 bits before the shift, because shifting a plain int by 32 or more
    // is undefined.
    for (int k = 0; k < 8; ++k) word |= uint64_t{bytes[k]} << (8 * k);
    o->por = static_cast<uint32_t>(get(word, POR));
    o->io_pullup = get(word, IO_PULLUP) != 0;
    o->spi_io_pullup = get(word, SPI_IO_PULLUP) != 0;
    o->config_from_cfm0_only = get(word, CFM0_ONLY) != 0;
    o->isp_source = get(word, ISP_SOURCE) != 0;
    o->secured_jtag = get(word, SECURED_JTAG) != 0;
    o->verify_protect = get(word, VERIFY_PROTECT) != 0;
    o->epof = get(word, EPOF) != 0;
    o->spi = get(word, SPI) != 0;
    o->use_ssmclk = get(word, SSMCLK) != 0;
    o->enable_test = get(word, ENABLE_TEST) != 0;
    o->disable_test = get(word, DISABLE_TEST) != 0;
    o->watchdog_enable = get(word, WATCHDOG_ENABLE) != 0;
    // Copied even when the enable bit is off, as is the fallback address, so callers must look at
    // the enable flags before using either number.
    o->watchdog_value = static_cast<uint32_t>(get(word, WATCHDOG_VALUE));
    o->fallback_enable = get(word, FALLBACK_ENABLE) != 0;
    o->fallback_address = static_cast<uint32_t>(get(word, FALLBACK_ADDRESS));
}
