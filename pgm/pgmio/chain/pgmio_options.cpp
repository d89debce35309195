// Option values of a conversion, option-register values and frequencies.
#include "pgmio_options_export.h"

#include <cmath>

#include "core_bignum.h"
#include "core_general.h"
#include "core_messages.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE_OPTIONS = "pgm/pgmio/pgmio_options";

// Width of the 32-bit option values, named as the internal error text names it.
typedef unsigned int DWORD;

// A bit array of the low n_bits of a 32-bit value.
PGM_BIT_ARRAY dword_bits(unsigned long value, unsigned n_bits)
{
    // The low byte comes first, so bit i of the value is bit i % 8 of byte i / 8: 0x1234 gives
    // 0x34, 0x12, 0, 0. The conversion to unsigned long puts the bytes together in the same order.
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value & 0xFF), static_cast<unsigned char>((value >> 8) & 0xFF),
        static_cast<unsigned char>((value >> 16) & 0xFF), static_cast<unsigned char>((value >> 24) & 0xFF)};
    return PGM_BIT_ARRAY(bytes, n_bits, 0);
}

PGM_BIT_ARRAY one_bit(bool value)
{
    const unsigned char byte = value ? 1 : 0;
    return PGM_BIT_ARRAY(&byte, 1, 0);
}

// An option-register value from a double, truncated towards zero and held
// within 0 .. 0xFFFFFFFF (NaN gives 0).
unsigned long truncate_to_dword(double value)
{
    // NaN makes any comparison false, so the negated test catches it together with zero and the
    // negative values.
    if (!(value > 0.0)) return 0;
    // Tested before the cast, because converting a double that the target type cannot hold is
    // undefined.
    if (value >= 4294967295.0) return 0xFFFFFFFFul;
    return static_cast<unsigned long>(value);
}

}  // namespace

// ---------------------------------------------------------------- PGMIO_OPTION

PGMIO_OPTION::PGMIO_OPTION(const PGMIO_OPTION& other) : m_option(other.m_option), m_value(other.m_value) {}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const PGM_BIT_ARRAY& value) : m_option(option), m_value(value)
{}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, unsigned long value, unsigned n_bits) : m_option(option)
{
    // dword_bits has four bytes to give, so a width above 32 would reach past them; the check has
    // to come before the call.
    PGMIO_CHECK(SOURCE_OPTIONS, n_bits <= (8 * sizeof(DWORD)));
    m_value = dword_bits(value, n_bits);
}

// With data given, it has to hold all n_bits bits, rounded up to whole bytes: 10 bits take two
// bytes.
PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, const unsigned char* data, unsigned n_bits) : m_option(option)
{
    // Without bytes the value is n_bits zero bits.
    if (data) {
        m_value = PGM_BIT_ARRAY(data, n_bits, 0);
    } else {
        m_value = PGM_BIT_ARRAY(n_bits, 0);
    }
}

PGMIO_OPTION::PGMIO_OPTION(PGMIO_PCF_OPTIONS_ENUM option, bool value, unsigned n_bits) : m_option(option)
{
    PGMIO_CHECK(SOURCE_OPTIONS, n_bits == 1);
    m_value = one_bit(value);
}

PGMIO_OPTION::~PGMIO_OPTION() = default;

PGMIO_OPTION& PGMIO_OPTION::operator=(const PGMIO_OPTION& other)
{
    if (this != &other) {
        m_option = other.m_option;
        m_value = other.m_value;
    }
    return *this;
}

// Replaces the value and keeps m_option, as do the two assignments below, so an entry of the
// option list can be given a new value without becoming another option.
PGMIO_OPTION& PGMIO_OPTION::operator=(const PGM_BIT_ARRAY& value)
{
    m_value = value;
    return *this;
}

PGMIO_OPTION& PGMIO_OPTION::operator=(unsigned long value)
{
    // The width becomes 32 whatever it was before; the assignment from bool makes it 1 in the same
    // way.
    m_value = dword_bits(value, 32);
    return *this;
}

PGMIO_OPTION& PGMIO_OPTION::operator=(bool value)
{
    m_value = one_bit(value);
    return *this;
}

PGMIO_OPTION::operator bool() const
{
    const unsigned n = m_value.n_bits();
    const unsigned char* data = m_value.data();
    if (n == 0 || !data) return false;
    for (unsigned i = 0; i < n / 8; ++i) {
        if (data[i]) return true;
    }
    // Bits past n_bits in the last byte must not count. With 10 bits, byte 0 is tested whole and
    // byte 1 under the mask (1 << 2) - 1 = 3.
    if (n % 8) {
        const unsigned char mask = static_cast<unsigned char>((1u << (n % 8)) - 1);
        if (data[n / 8] & mask) return true;
    }
    return false;
}

// Gives the low 32 bits of a longer value, and 0 for an empty one.
PGMIO_OPTION::operator unsigned long() const
{
    const unsigned n = m_value.n_bits() < 32 ? m_value.n_bits() : 32;
    const unsigned char* data = m_value.data();
    if (n == 0 || !data) return 0;
    unsigned long value = 0;
    for (unsigned i = 0; i < (n + 7) / 8; ++i) value |= static_cast<unsigned long>(data[i]) << (8 * i);
    // Clears what the last byte holds beyond the width: 10 bits read from 0xFF 0xFF give 0x3FF. A
    // full 32 bits skips this, since a shift by 32 is undefined where unsigned long has 32 bits.
    if (n < 32) value &= (1ul << n) - 1;
    return value;
}

// Answers from bit 0 alone; a value without bits or data counts as 0 and so gives 1.
PGM_BIT PGMIO_OPTION::operator!() const
{
    const unsigned char* data = m_value.data();
    const bool bit0 = m_value.n_bits() > 0 && data && (data[0] & 1);
    // Returned as a prvalue so the stand-alone bit is built in the caller's
    // object and refers to its own storage.
    return PGM_BIT(!bit0);
}

// ---------------------------------------------------------------- PGMIO_FREQUENCY

double PGMIO_FREQUENCY::get_freq_in_mhz() const
{
    const BIG_TIME time(m_frequency, true);
    const std::string text = time.to_string_without_unit(BIG_TIME_UNIT_MHZ, 2, true);
    // Read without the locale: the text always uses a point.
    const double mhz = gen_local_atof(text);
    // A result that is not finite becomes 0, which check_valid_freq refuses.
    return std::isfinite(mhz) ? mhz : 0.0;
}

bool PGMIO_FREQUENCY::check_valid_freq(double max_mhz) const
{
    const double mhz = get_freq_in_mhz();
    // The limit itself is accepted: 100 passes a maximum of 100.
    return mhz > 0.0 && !(mhz > max_mhz);
}

// ---------------------------------------------------------------- PGMIO_FILE_OPTIONS

PGMIO_FILE_OPTIONS::PGMIO_FILE_OPTIONS()
    : m_create_pof_file(false),
      m_create_pld_pof_file(false),
      m_increment_jtag_eprom(false),
      m_disable_confdone_eprom(false),
      m_create_ttf_file(false),
      m_create_rbf_file(false),
      m_create_fif_file(false),
      m_create_dat_file(false),
      m_create_pfl_file(false),
      m_create_jam_file(false),
      m_create_jbc_file(false),
      m_create_svf_file(false),
      m_create_isc_file(false),
      m_create_krds_bin_file(false),
      m_create_hiof_file(false),
      m_create_ppb_file(false),
      m_create_signature_file(false),
      m_create_cfg_jam_file(false),
      m_create_cfg_jbc_file(false),
      m_create_cfg_svf_file(false),
      m_create_cfg_isc_file(false),
      m_create_hex_file(false),
      m_create_hexpof_file(false),
      m_create_flhex_file(false),
      m_create_dreskan_hex(false),
      m_create_cfi_hex(false),
      m_create_asc_hex(false),
      m_hex_address_count_up(false),
      m_hex_start_address(0),
      m_create_psof_file(false),
      m_create_sof_file(false),
      m_create_sbi_file(false),
      m_create_sof_rpd_file(false),
      m_rsu_upgrade(false),
      m_start_address(0),
      m_relative_address(true),
      m_passive_bitslice_mode(false),
      m_clock_frequency(12.0),
      m_clock_freq_string("10 MHz"),
      m_clock_divisor(1.0),
      m_use_auto_usercode(false),
      m_use_eprom_auto_usercode(false),
      m_allow_partial_frame(false),
      m_ignore_prog_mode_check(false),
      m_use_gz_compression(false),
      m_on_chip_compression(false),
      m_mode(PGMIO_CONFIG_PS),
      m_n_pof_files(1)
{}

// The list owns its entries, which set_option_value creates with new.
PGMIO_FILE_OPTIONS::~PGMIO_FILE_OPTIONS()
{
    for (PGMIO_OPTION*& option : m_options) {
        delete option;
        option = nullptr;
    }
}

// The first match wins and null entries are passed over. The pointer still belongs to the list, so
// callers must not delete it.
PGMIO_OPTION* PGMIO_FILE_OPTIONS::find_option(PGMIO_PCF_OPTIONS_ENUM option) const
{
    for (PGMIO_OPTION* entry : m_options) {
        if (entry && entry->get_option() == option) return entry;
    }
    return nullptr;
}

PGMIO_OPTION PGMIO_FILE_OPTIONS::get_option_value(PGMIO_PCF_OPTIONS_ENUM option) const
{
    if (const PGMIO_OPTION* entry = find_option(option)) return *entry;
    // An option that was not set reads as one zero bit under PGMIO_PCF_OPT_NONE, so it converts to
    // false or 0 and callers need no null test.
    return PGMIO_OPTION(PGMIO_PCF_OPT_NONE, false, 1);
}

// Changes the entry in place when there is one and appends otherwise, so setting an option twice
// leaves a single entry.
void PGMIO_FILE_OPTIONS::set_option_value(PGMIO_PCF_OPTIONS_ENUM option, unsigned long value)
{
    if (PGMIO_OPTION* entry = find_option(option)) {
        *entry = value;
    } else {
        m_options.push_back(new PGMIO_OPTION(option, value, 32));
    }
}

void PGMIO_FILE_OPTIONS::set_option_value(PGMIO_PCF_OPTIONS_ENUM option, bool value)
{
    if (PGMIO_OPTION* entry = find_option(option)) {
        *entry = value;
    } else {
        m_options.push_back(new PGMIO_OPTION(option, value, 1));
    }
}

unsigned long PGMIO_FILE_OPTIONS::get_eprom_jtag_code() const
{
    return static_cast<unsigned long>(get_option_value(PGMIO_PCF_OPT_EPROM_JTAG_CODE));
}

void PGMIO_FILE_OPTIONS::set_clock_frequency(double mhz)
{
    // Read at the time of the call, so the external clock option has to be set first. With it, the
    // frequency is kept as given and the bits are 0.
    const bool external = static_cast<bool>(get_option_value(PGMIO_PCF_OPT_USE_EXTERNAL_CLOCK));
    unsigned long bits = 0;
    if (!external) {
        // The else-if chain maps a value once: 33 becomes 50 with bits 1 and must not go on to
        // 66.7. A value outside the table, such as 25, is kept with bits 0.
        if (mhz == 10.0) {
            mhz = 12.0;
        } else if (mhz == 33.0) {
            mhz = 50.0;
            bits = 1;
        } else if (mhz == 50.0) {
            mhz = 66.7;
            bits = 2;
        } else if (mhz == 66.0) {
            mhz = 88.0;
            bits = 3;
        }
    }
    set_clock_frequency_bits(bits);
    m_clock_frequency = mhz;
}

void PGMIO_FILE_OPTIONS::set_clock_frequency(const std::string& text)
{
    if (text.empty()) return;
    // The text is kept as given while the number is mapped: "33 MHz" stays in the string, and
    // without an external clock m_clock_frequency becomes 50.
    m_clock_freq_string = text;
    set_clock_frequency(PGMIO_FREQUENCY(text).get_freq_in_mhz());
}

void PGMIO_FILE_OPTIONS::set_clock_divisor(double divisor)
{
    // The divisor options divide by it: zero, negative or non-finite divisors
    // would make them meaningless.
    if (!std::isfinite(divisor) || !(divisor > 0.0)) return;
    // Both 1.5 and 2.5 are exact in binary, so comparing with == works.
    const bool by_1_5 = divisor == 1.5;
    const bool by_2_5 = divisor == 2.5;
    set_cclkdiv15(by_1_5);
    set_cclkdiv25(by_2_5);
    // A whole divisor is stored less one: 1 gives 0 and 4 gives 3. For 1.5 and 2.5 the flags above
    // carry the choice and this field is 0.
    set_cclkdiv((by_1_5 || by_2_5) ? 0ul : truncate_to_dword(divisor - 1.0));
    // Rounds the divided frequency up to the next ten, counts the tens and takes one off: 50 MHz
    // by 2 is 25, and (25 + 9.9999) / 10 - 1 = 2.49999 gives 2. It uses the frequency of this
    // moment, so set the frequency before the divisor.
    set_sclkdiv(truncate_to_dword((m_clock_frequency / divisor + 9.9999) / 10.0 - 1.0));
    m_clock_divisor = divisor;
}

void PGMIO_FILE_OPTIONS::set_svf_options(int operation, int voltage, unsigned tck_frequency, bool blank_check,
                                         bool second_flag)
{
    m_svf_options.m_not_set = 0;
    m_svf_options.m_operation = operation;
    m_svf_options.m_voltage = voltage;
    m_svf_options.m_tck_frequency = tck_frequency;
    m_svf_options.m_blank_check = blank_check;
    m_svf_options.m_second_flag = second_flag;
}
