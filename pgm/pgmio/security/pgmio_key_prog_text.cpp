// The text of security-key programming programs: key material strings, the
// STAPL program with its CRC statement, and the SVF files.
#include "pgmio_key_prog_text.h"

#include <cstdio>
#include <sstream>
#include <string>

#include "core_version.h"
#include "pgmio_packet_export.h"

namespace {

// Frequencies (nominal, maximum, minimum), KEY_SECURE note, NV, VOL, status.
const PGMIO_KEY_PROG_FAMILY FAMILIES[] = {
    {6, "10000", "10100", "9900", true, true, false, 4},
    {15, "6000000", "24000000", "9900", true, false, false, 0},
    {50, "6000000", "24000000", "9900", true, false, false, 0},
    {54, "100000", "110000", "90000", true, true, true, 6},
    {61, "100000", "110000", "90000", true, true, true, 4},
    {64, nullptr, nullptr, nullptr, false, false, true, 4},
    {66, "100000", "110000", "90000", true, true, true, 4},
    {72, "6000000", "24000000", "9900", false, false, false, 0},
};

// Code 72 has non_volatile set to false in the table above, so its programming path is picked by
// comparing with this constant. pgmio_key_stapl_program then emits program_key_flash for it where
// the non-volatile rows get program_key_nv.
constexpr uint32_t FLASH_FAMILY = 72;

// Bit b is counted from the least significant bit of byte 0, so b = 9 reads bit 1 of bytes[1].
// There is no range check: the caller must keep b inside the buffer.
unsigned bit_of(const uint8_t* bytes, uint32_t b)
{
    return (bytes[b / 8] >> (b % 8)) & 1u;
}

char hex_digit(unsigned v)
{
    return "0123456789ABCDEF"[v & 15];
}

// Lines are collected with "\n" ends; the tab-indented ones inside
// procedures through in().
class Text {
public:
    // Returns the object itself so that a run of statements can be chained; the emitted order is
    // the call order, which in these programs is also the order in which the hardware sees them.
    Text& line(const std::string& s)
    {
        m_out += s;
        m_out += '\n';
        return *this;
    }
    Text& in(const std::string& s) { return line("\t" + s); }
    // The reference lives as long as the Text object; the program writers return it by value,
    // which copies the string before their local Text is destroyed.
    const std::string& str() const { return m_out; }

private:
    std::string m_out;
};

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// Emits the reaction to a failed compare as separate IF statements, because a STAPL IF governs a
// single statement. They all test the same compare_status, so nothing may change it between them.
// The error code becomes the exit code of the program through EXECUTE. Without the GOTO, execution
// runs on into whatever the caller emits next.
void fail_lines(Text& t, const std::string& what, const std::string& code, const std::string& label,
                bool with_goto = true)
{
    t.in("IF (compare_status == 0) THEN PRINT \"Error: " + what + "\";");
    t.in("IF (compare_status == 0) THEN error_code = " + code + ";");
    if (with_goto) t.in("IF (compare_status == 0) THEN GOTO " + label + ";");
}

// The status compare of the non-volatile procedure: 6 bits with two digits,
// 4 bits with one.
std::string status_compare(uint32_t status_bits, unsigned value)
{
    // The value serves both as the expected data and as the mask, so the compare asks that these
    // bits are set and ignores the others. With 0x8 and 4 status bits the statement ends in
    // "COMPARE $8, $8"; with 6 bits it ends in "COMPARE $08, $08".
    char buffer[64];
    if (status_bits == 6)
        std::snprintf(buffer, sizeof buffer, "DRSCAN 6, $0, COMPARE $%02X, $%02X, compare_status;", value, value);
    else
        std::snprintf(buffer, sizeof buffer, "DRSCAN 4, $0, COMPARE $%X, $%X, compare_status;", value, value);
    return buffer;
}

// Emits the non-volatile PROGRAM_KEY procedure: set-up instructions, the key scan, a status check,
// then the optional key-secure step with its own checks. A failed check jumps to PROGRAM_KEY_DONE,
// so the closing IRSCAN runs on success and on failure alike. The arrays key_data and, for code 6,
// fuse_data must be declared by pgmio_key_stapl_program in the DATA block under the same names and
// sizes.
void program_key_nv(Text& t, const PGMIO_KEY_PROG_MATERIAL& m, const PGMIO_KEY_PROG_FAMILY& fam, bool key_secure)
{
    const bool code6 = m.family_code == 6;
    const std::string n = num(m.n_key_bits);
    t.line("PROCEDURE PROGRAM_KEY USES GLOBAL;");
    t.in("PRINT \"Initiated non-volatile security key programming\";");
    t.in("PRINT \"... Programming " + n + "-bit non-volatile security key\";");
    for (const char* ir : {"029", "001", "00D", "002"})
        t.in(std::string("IRSCAN 10, $") + ir + ";").in("WAIT 100 USEC;");
    // Code 6 takes a longer way in: it drives the exported SET_NCS signal low, scans the fuse
    // vector and resets the JTAG state machine before the key is sent. The signal goes back to 1
    // after the key scan, so the two EXPORT statements must stay paired.
    if (code6) {
        const std::string f = num(m.n_fuse_bits);
        t.in("EXPORT \"SET_NCS\", 0;").in("WAIT 100000 USEC;").in("IRSCAN 10, $010;").in("WAIT 100 USEC;");
        t.in("DRSCAN " + f + ", fuse_data[" + num(m.n_fuse_bits - 1) + "..0];");
        t.in("WAIT IDLE,  256 CYCLES, IDLE;").in("STATE RESET;").in("STATE IDLE;").in("IRSCAN 10, $002;");
    } else {
        t.in("IRSCAN 10, $317;");
    }
    t.in("WAIT 100 USEC;").in("IRSCAN 10, $310;").in("WAIT 100 USEC;");
    // The whole array is scanned, highest index first; a 256-bit key gives "DRSCAN 256,
    // key_data[255..0];". n_key_bits must not be zero, because the upper index is n - 1 in
    // unsigned arithmetic.
    t.in("DRSCAN " + n + ", key_data[" + num(m.n_key_bits - 1) + "..0];");
    if (code6)
        t.in("WAIT IDLE, 256 CYCLES, IDLE;").in("EXPORT \"SET_NCS\", 1;").in("WAIT 100000 USEC;");
    else
        t.in("WAIT IDLE, 1024 CYCLES, IDLE;");
    t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;").in("PRINT \"... Verifying non-volatile security key\";");
    t.in("IRSCAN 10, $013;");
    t.in(status_compare(fam.status_bits, 0x8));
    fail_lines(t, "Failed to program the non-volatile security key", "10", "PROGRAM_KEY_DONE");
    // Placed after the check of the key itself: a key that failed to program has already jumped to
    // the end, so the key-secure instruction is not issued for it.
    if (key_secure) {
        t.in("PRINT \"... Programming non-volatile key-secure bit\";");
        if (code6) {
            // Code 6 needs two instructions here, each framed by its own SET_NCS low and high
            // pulse. The IRSCAN of 001 after the first one is emitted inside the loop; the one
            // after the second comes from the shared line below the branch.
            for (const char* ir : {"0E5", "029"}) {
                t.in("EXPORT \"SET_NCS\", 0;").in("WAIT 100000 USEC;");
                t.in(std::string("IRSCAN 10, $") + ir + ";").in("WAIT IDLE, 1 CYCLES, IDLE;");
                t.in("EXPORT \"SET_NCS\", 1;").in("WAIT 100000 USEC;");
                if (std::string(ir) == "0E5") t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;");
            }
        } else {
            t.in("IRSCAN 10, $0E5;").in("WAIT IDLE, 1 CYCLES, IDLE;");
        }
        t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;");
        if (pgmio_key_secure_check_skipped(m)) {
            // No scan sets compare_status in this branch, so it is set to 1 by hand; the failure
            // lines emitted next would otherwise depend on a value left over from an earlier
            // compare.
            t.in("PRINT \"... Warning : Skip non-volatile key-secure bit verification\";").in("compare_status = 1;");
        } else {
            t.in("PRINT \"... Verifying non-volatile key-secure bit\";").in("IRSCAN 10, $013;");
            t.in(status_compare(fam.status_bits, 0xC));
        }
        fail_lines(t, "Failed to program the non-volatile key-secure bit", "10", "PROGRAM_KEY_DONE");
        t.in(status_compare(fam.status_bits, 0xE));
        fail_lines(t, "Failed to program the non-volatile data-integrity bit", "10", "PROGRAM_KEY_DONE");
    }
    t.in("PRINT \"Non-volatile security key programming successful\";");
    t.line("PROGRAM_KEY_DONE:");
    t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;");
    t.line("ENDPROC;");
}

// Emits PROGRAM_KEY for code 72: erase the device and check it, write the backup words at
// backup_address, read them back, and then write the ICB words from address 0. The main words come
// last, so a failed backup readback leaves the procedure before they are sent. The key itself
// reaches the device inside these words, not through key_data.
void program_key_flash(Text& t, const PGMIO_KEY_PROG_MATERIAL& m)
{
    const char* const short_wait = "WAIT IDLE, 3 CYCLES, IDLE;";
    auto erase_fail = [&](bool with_goto) {
        fail_lines(t, "Failed to erase device", "10", "PROGRAM_KEY_DONE", with_goto);
    };
    t.line("PROCEDURE PROGRAM_KEY USES GLOBAL;");
    t.in("PRINT \"Full-chip erase TEV 10 FPGA device\";").in("compare_status = 1;");
    t.in("IRSCAN 10, $2CC;").in("WAIT IDLE, 16 CYCLES, 10000 USEC, IDLE;").in("IRSCAN 10, $203;").in(short_wait);
    t.in("DRSCAN 23, $000000;").in("IRSCAN 10, $3F2;").in("WAIT IDLE, 16 CYCLES, 350000 USEC, IDLE;");
    t.in("IRSCAN 10, $307;").in(short_wait).in("DRSCAN 1, $0, COMPARE $1, $1, compare_status;");
    erase_fail(true);
    t.in("PRINT \"Program non-volatile security key\";").in("IRSCAN 10, $203;").in(short_wait);
    // The address is scanned once and the words follow one after another without a new address, so
    // the order of backup_words is the order of the data in the device. The readback below sends
    // the same address again to return to the first word.
    t.in("DRSCAN 23, $" + m.backup_address + ";").in("IRSCAN 10, $2F4;").in(short_wait);
    for (const std::string& w : m.backup_words)
        t.in("DRSCAN 32, $" + w + ";").in("WAIT IDLE, 16 CYCLES, 320 USEC, IDLE;");
    t.in("IRSCAN 10, $203;").in(short_wait).in("DRSCAN 23, $" + m.backup_address + ";").in("IRSCAN 10, $205;");
    t.in(short_wait);
    for (const std::string& w : m.backup_words) {
        // The mask is all ones, so the 32 bits must match exactly. The jump comes after each word,
        // because the next compare would overwrite compare_status and hide a mismatch.
        t.in("DRSCAN 32, $00000000, COMPARE $" + w + ", $FFFFFFFF, compare_status;");
        erase_fail(true);
        t.in(short_wait);
    }
    t.in("IRSCAN 10, $203;").in(short_wait).in("DRSCAN 23, $000000;").in("IRSCAN 10, $3F4;").in(short_wait);
    for (const std::string& w : m.icb_words) t.in("DRSCAN 32, $" + w + ";").in("WAIT IDLE, 16 CYCLES, 320 USEC, IDLE;");
    t.in("IRSCAN 10, $307;").in(short_wait).in("DRSCAN 1, $0, COMPARE $1, $1, compare_status;");
    // No GOTO is needed here, as the label is the very next line; error_code is set either way and
    // is what the clean-up below tests.
    erase_fail(false);
    t.line("PROGRAM_KEY_DONE:");
    // Both the success path and the failed compares arrive at this label, so the clean-up
    // statements carry their own condition. With an error_code other than 0 they repeat the erase
    // from the start of the procedure (203, address 0, 3F2, 350000 USEC), which removes partly
    // written words. The condition is repeated because a STAPL IF covers one statement.
    t.in("IF (error_code != 0) THEN IRSCAN 10, $203;");
    t.in("IF (error_code != 0) THEN WAIT IDLE, 3 CYCLES, IDLE;");
    t.in("IF (error_code != 0) THEN DRSCAN 23, $000000;");
    t.in("IF (error_code != 0) THEN IRSCAN 10, $3F2;");
    t.in("IF (error_code != 0) THEN WAIT IDLE, 16 CYCLES, 350000 USEC, IDLE;");
    t.in("IRSCAN 10, $201;")
        .in("WAIT IDLE, 16 CYCLES, 10000 USEC, IDLE;")
        .in("IRSCAN 10, $006;")
        .in("IRSCAN 10, $3FF;");
    t.line("ENDPROC;");
}

// Emits CONFIGURE_KEY for the volatile key: the same scan of key_data as in program_key_nv, but
// reached through instruction 1AD and followed by a different status check. Errors of the key
// itself give exit code 9, which tells them apart from the 10 of the non-volatile procedure.
void configure_key(Text& t, const PGMIO_KEY_PROG_MATERIAL& m, const PGMIO_KEY_PROG_FAMILY& fam, bool key_secure)
{
    const std::string n = num(m.n_key_bits);
    t.line("PROCEDURE CONFIGURE_KEY;");
    t.in("PRINT \"Initiated volatile security key configuration\";");
    t.in("PRINT \"... Configuring " + n + "-bit volatile security key\";");
    for (const char* ir : {"029", "001", "00D", "002", "1AD"})
        t.in(std::string("IRSCAN 10, $") + ir + ";").in("WAIT 100 USEC;");
    t.in("DRSCAN " + n + ", key_data[" + num(m.n_key_bits - 1) + "..0];").in("WAIT IDLE, 1024 CYCLES, IDLE;");
    t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;").in("IRSCAN 10, $013;");
    // Expected value 1 under mask D (binary 1101): bit 0 must be set, bits 2 and 3 must be clear,
    // and bit 1 is ignored. The 6-bit form applies the same test and leaves its two upper bits out
    // of the mask.
    t.in(fam.status_bits == 6 ? "DRSCAN 6, $0, COMPARE $01, $0D, compare_status;"
                              : "DRSCAN 4, $0, COMPARE $1, $D, compare_status;");
    fail_lines(t, "Failed to configure the volatile security key", "9", "CONFIGURE_KEY_DONE");
    // Among the volatile families, code 54 alone gets this step; for the others key_secure changes
    // nothing in this procedure.
    if (key_secure && m.family_code == 54) {
        t.in("PRINT \"... Programming volatile key-secure bit\";")
            .in("IRSCAN 10, $0E6;")
            .in("WAIT IDLE, 1 CYCLES, IDLE;");
        t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;").in("PRINT \"... Verifying volatile key-secure bit\";");
        // Here the full 6 bits are compared: 11 hex is binary 010001, so bits 0 and 4 must be set
        // and the other four clear.
        t.in("IRSCAN 10, $013;").in("DRSCAN 6, $0, COMPARE $11, $3F, compare_status;");
        fail_lines(t, "Failed to program the volatile key-secure bit", "10", "CONFIGURE_KEY_DONE");
    }
    t.in("PRINT \"Volatile security key configuration successful\";");
    t.line("CONFIGURE_KEY_DONE:");
    t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;");
    t.line("ENDPROC;");
}

// The seven lines that open every SVF file.
void svf_common(Text& t, const PGMIO_KEY_PROG_MATERIAL& m, const char* frequency)
{
    t.line("!NOTE \"KEY\" \"" + m.key + "\";");
    t.line("!NOTE \"CHECKSUM\" \"" + m.checksum + "\";");
    t.line(std::string("FREQUENCY ") + frequency + " HZ;");
    t.line("ENDDR IDLE;").line("ENDIR IDLE;").line("STATE RESET;").line("STATE IDLE;");
    // No instruction is loaded before this scan: after a reset, JTAG selects the IDCODE register
    // in a device that has one. The STATE RESET just above must therefore stay in front of it. A
    // wrong device shows up as a TDO mismatch before any key data is shifted.
    t.line("SDR 32 TDI (FFFFFFFF) TDO (" + m.idcode_value + ") MASK (" + m.idcode_mask + ");");
}

}  // namespace

PGMIO_KEY_PROG_FAMILY pgmio_key_prog_family(uint32_t code)
{
    // The row is returned by value, and an unknown code yields the defaults with the code filled
    // in. Callers can therefore test the flags directly with no null check, and all optional
    // sections drop out.
    for (const PGMIO_KEY_PROG_FAMILY& f : FAMILIES)
        if (f.code == code) return f;
    PGMIO_KEY_PROG_FAMILY none;
    none.code = code;
    return none;
}

bool pgmio_key_prog_key_only(uint32_t code)
{
    return code == 15 || code == 50;
}

std::string pgmio_key_hex_string(const uint8_t* bytes, uint32_t n_bits)
{
    // Digits run from the highest bit downwards, so the last byte of the buffer is printed first:
    // the bytes 34 12 with n_bits 16 give "1234". When n_bits is not a multiple of 4, the lowest
    // bits that do not fill a digit are left out.
    std::string out;
    for (uint32_t d = 0; d < n_bits / 4; ++d) {
        const uint32_t top = n_bits - 1 - 4 * d;
        out += hex_digit((bit_of(bytes, top) << 3) | (bit_of(bytes, top - 1) << 2) | (bit_of(bytes, top - 2) << 1) |
                         bit_of(bytes, top - 3));
    }
    return out;
}

std::string pgmio_key_checksum(const uint8_t* bytes, uint32_t n_bits)
{
    uint32_t sum = 0;
    // Starts at n_bits mod 4 to skip the same low bits that pgmio_key_hex_string leaves out. For
    // whole bytes the result is their plain sum: 81 and 01 give 128 + 1 + 1 = 130, printed as
    // "00000082".
    for (uint32_t b = n_bits - (n_bits / 4) * 4; b < n_bits; ++b)
        if (bit_of(bytes, b)) sum += 1u << (b % 8);
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", sum);
    return buffer;
}

std::vector<uint8_t> pgmio_key_reversed(const uint8_t* bytes, uint32_t n_bits)
{
    // Mirrors the whole vector, so both the byte order and the bits inside the bytes turn round.
    // With 16 bits, the bytes 01 00 become 00 80: bit 0 moves to bit 15, which is bit 7 of the
    // second byte.
    std::vector<uint8_t> out(n_bits / 8, 0);
    for (uint32_t i = 0; i < n_bits && (n_bits - 1 - i) / 8 < out.size(); ++i)
        if (bit_of(bytes, i)) out[(n_bits - 1 - i) / 8] |= uint8_t(1u << ((n_bits - 1 - i) % 8));
    return out;
}

std::string pgmio_key_fuse_string(uint32_t n_fuse_bits, uint32_t fuse_index)
{
    std::string out;
    for (uint32_t d = 0; d < n_fuse_bits / 4; ++d) {
        unsigned v = 0;
        // Within a digit the lowest fuse number has the highest weight, the reverse of the key
        // strings. For 8 fuses and index 5, the second digit covers fuses 4 to 7, k is 1 and the
        // weight is 8 >> 1 = 4, giving "04". An index beyond the vector leaves the digits at zero.
        for (uint32_t k = 0; k < 4; ++k)
            if (4 * d + k == fuse_index) v |= 8u >> k;
        out += hex_digit(v);
    }
    return out;
}

std::string pgmio_key_idcode_value(uint32_t value)
{
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%08X", value);
    return buffer;
}

std::string pgmio_key_idcode_mask(uint32_t mask)
{
    char buffer[16];
    // The top digit is fixed at 0 so that the version field, bits 31 to 28 of a JTAG IDCODE, takes
    // no part in the compare: FFFFFFFF becomes "0FFFFFFF", and other silicon revisions of the same
    // part are accepted.
    std::snprintf(buffer, sizeof buffer, "0%07X", mask & 0x0FFFFFFFu);
    return buffer;
}

bool pgmio_key_secure_check_skipped(const PGMIO_KEY_PROG_MATERIAL& m)
{
    // Looks at user_family, which is a different numbering from the family_code used by the table.
    // Both the STAPL and the SVF writer ask this function.
    return (m.user_family == 61 && !m.es_pof) || m.user_family == 8 || m.user_family == 19;
}

// Builds the program from the top down: notes, actions, the DATA block, the flag setters, the key
// procedures and finally EXECUTE. The family row decides which sections appear, and the same flags
// must guard an action, its BOOLEAN, its procedure and its call, or the text would name something
// undeclared. Code 64, for instance, has no frequency notes and gets the CONFIGURE side alone.
std::string pgmio_key_stapl_program(const PGMIO_KEY_PROG_MATERIAL& m, bool key_secure, bool creator_notes)
{
    const PGMIO_KEY_PROG_FAMILY fam = pgmio_key_prog_family(m.family_code);
    const bool flash = m.family_code == FLASH_FAMILY;
    const bool program = fam.non_volatile || flash;
    const bool with_iv = !m.init_iv.empty();
    Text t;
    if (creator_notes) {
        t.line("NOTE \"STAPL_VERSION\" \"JESD71\";");
        t.line("NOTE \"CREATOR\" \"" + ver_get_pembry_product_name() + " " + ver_get_full_version(true) + "\";");
        t.line("NOTE \"COPYRIGHT\" \"" + ver_get_copyright_string() + "\";");
    }
    t.line("NOTE \"DEVICE\" \"" + m.device_name + "\";");
    if (fam.nom_frequency != nullptr) {
        t.line(std::string("NOTE \"NOM_FREQUENCY\" \"") + fam.nom_frequency + "\";");
        t.line(std::string("NOTE \"MAX_FREQUENCY\" \"") + fam.max_frequency + "\";");
        t.line(std::string("NOTE \"MIN_FREQUENCY\" \"") + fam.min_frequency + "\";");
    }
    t.line("NOTE \"KEY\" \"" + m.key + "\";");
    t.line("NOTE \"CHECKSUM\" \"" + m.checksum + "\";");
    if (fam.key_secure_note)
        t.line(std::string("NOTE \"KEY_SECURE\" \"") + (key_secure ? "ENABLED" : "DISABLED") + "\";");
    if (with_iv) {
        t.line("NOTE \"INIT_IV\" \"" + m.init_iv + "\";");
        t.line("NOTE \"SWIZZLED_IV\" \"" + m.swizzled_iv + "\";");
    }
    if (flash) {
        std::string icb;
        for (const std::string& w : m.icb_words) icb += w;
        std::string backup;
        for (const std::string& w : m.backup_words) backup += w;
        t.line("NOTE \"KDV_ICB_DATA\" \"" + icb + "\";");
        t.line("NOTE \"KDV_ICB_BACKUP_DATA\" \"" + backup + "\";");
        t.line("NOTE \"KDV_ICB_BACKUP_ADDRESS\" \"" + m.backup_address + "\";");
    }
    t.line("");
    if (program) {
        // An action first runs its setter and then EXECUTE, which reads the flag. This is how
        // PROGRAM and CONFIGURE share one EXECUTE with a common IDCODE check in front of the key
        // procedures.
        t.line("ACTION PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;");
        t.line("ACTION KEY_PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;");
    }
    if (fam.is_volatile) {
        t.line("ACTION CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;");
        t.line("ACTION KEY_CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;");
    }
    if (pgmio_key_prog_key_only(m.family_code)) t.line("ACTION KEY_PROGRAM = EXECUTE;");
    t.line("");
    t.line("DATA GLOBAL;").line("INTEGER error_code = 0;").line("BOOLEAN compare_status = 0;");
    if (program) t.line("BOOLEAN do_program_key = 0;");
    if (fam.is_volatile) t.line("BOOLEAN do_configure_key = 0;");
    t.line("BOOLEAN key_data[" + num(m.n_key_bits) + "] = $" + m.key + ";");
    if (with_iv) {
        t.line("BOOLEAN init_iv_data[" + num(m.n_iv_bits) + "] = $" + m.init_iv + ";");
        t.line("BOOLEAN swizzled_iv_data[" + num(m.n_iv_bits) + "] = $" + m.swizzled_iv + ";");
    }
    if (m.family_code == 6) t.line("BOOLEAN fuse_data[" + num(m.n_fuse_bits) + "] = $" + m.fuse + ";");
    t.line("ENDDATA;");
    if (program)
        t.line("").line("PROCEDURE SET_PROGRAM_KEY_FLAG USES GLOBAL;").in("do_program_key = 1;").line("ENDPROC;");
    if (fam.is_volatile)
        t.line("").line("PROCEDURE SET_CONFIGURE_KEY_FLAG USES GLOBAL;").in("do_configure_key = 1;").line("ENDPROC;");
    if (fam.non_volatile) {
        t.line("");
        program_key_nv(t, m, fam, key_secure);
    }
    if (flash) {
        t.line("");
        program_key_flash(t, m);
    }
    if (fam.is_volatile) {
        t.line("");
        configure_key(t, m, fam, key_secure);
    }
    t.line("");
    t.line(std::string("PROCEDURE EXECUTE USES GLOBAL") + (program ? ", PROGRAM_KEY" : "") +
           (fam.is_volatile ? ", CONFIGURE_KEY" : "") + ";");
    t.in("DRSTOP IDLE;").in("IRSTOP IDLE;").in("STATE RESET;").in("STATE IDLE;");
    // Checked before any key procedure is called. A mismatch jumps to EXECUTE_ABORT and ends with
    // exit code 2, with no key data sent to the wrong device.
    t.in("DRSCAN 32, $FFFFFFFF, COMPARE $" + m.idcode_value + ", $" + m.idcode_mask + ", compare_status;");
    t.in("IF (compare_status == 0) THEN PRINT \"Error: Incorrect IDCODE\";");
    t.in("IF (compare_status == 0) THEN GOTO EXECUTE_ABORT;").in("PRINT \"IDCODE verified\";");
    t.in("IRSCAN 10, $001;").in("WAIT 100 USEC;").in("IRSCAN 10, $00D;").in("WAIT 100 USEC;");
    if (program) t.in("IF (do_program_key) THEN CALL PROGRAM_KEY;");
    if (fam.is_volatile) t.in("IF (do_configure_key) THEN CALL CONFIGURE_KEY;");
    // The GOTO skips the assignment of 2, so an error_code of 9 or 10 set by a key procedure
    // survives to EXIT, as does the 0 of a successful run.
    t.in("GOTO EXECUTE_DONE;").line("EXECUTE_ABORT:").in("error_code = 2;").line("EXECUTE_DONE:");
    t.in("EXIT error_code;").line("ENDPROC;");
    return t.str();
}

std::string pgmio_key_stapl_crc_statement(const std::string& text)
{
    uint16_t crc = PGMIO_CRC16_INIT;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Line ends are normalised before they enter the CRC: "A\r\nB" is summed as "A\nB\n". The
        // last line gets its LF even when the text does not end with one, so the result does not
        // depend on the platform's line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        crc = pgmio_crc16_update(crc, line.data(), line.size());
        crc = pgmio_crc16_update(crc, "\n", 1);
    }
    char buffer[16];
    // The inner cast matters: ~ promotes the 16-bit value to int, so 1234 would become FFFFEDCB
    // and print eight digits. Cut back to 16 bits it prints "CRC EDCB;".
    std::snprintf(buffer, sizeof buffer, "CRC %04X;", static_cast<unsigned>(static_cast<uint16_t>(~crc)));
    return buffer;
}

std::string pgmio_key_svf_program(const PGMIO_KEY_PROG_MATERIAL& m, bool key_secure)
{
    const bool code6 = m.family_code == 6;
    // The count follows the frequency so that the pause stays 100 microseconds, as in the STAPL
    // program: 1 clock at 10 kHz for code 6, and 10 clocks at 100 kHz for the others.
    const std::string r = code6 ? "1" : "10";
    const std::string wait = "RUNTEST " + r + " TCK;";
    Text t;
    svf_common(t, m, code6 ? "10000.00" : "100000.00");
    t.line("SIR 10 TDI (001);").line(wait).line("SIR 10 TDI (00D);").line(wait).line("SIR 10 TDI (002);").line(wait);
    if (code6) {
        t.line("SIR 10 TDI (010);").line(wait).line("SDR " + num(m.n_fuse_bits) + " TDI (" + m.fuse + ");");
        t.line("RUNTEST 256 TCK;").line("STATE RESET;").line("STATE IDLE;").line("SIR 10 TDI (002);");
    } else {
        t.line("SIR 10 TDI (317);");
    }
    t.line(wait).line("SIR 10 TDI (310);").line(wait).line("SDR " + num(m.n_key_bits) + " TDI (" + m.key + ");");
    t.line(code6 ? "RUNTEST 256 TCK;" : "RUNTEST 1024 TCK;");
    t.line("SIR 10 TDI (001);").line(wait).line("SIR 10 TDI (013);").line("SDR 4 TDI (0) TDO (8) MASK (8);");
    if (key_secure) {
        t.line("SIR 10 TDI (0E5);").line(wait).line("SIR 10 TDI (001);").line(wait);
        if (!pgmio_key_secure_check_skipped(m))
            t.line("SIR 10 TDI (013);").line("SDR 4 TDI (0) TDO (C) MASK (C);").line("SDR 4 TDI (0) TDO (E) MASK (E);");
    }
    return t.str();
}

std::string pgmio_key_svf_flash_program(const PGMIO_KEY_PROG_MATERIAL& m)
{
    Text t;
    svf_common(t, m, "6000000.00");
    // Pauses are counted in clocks here: 240000 TCK lasts 40 ms at the 6 MHz stated above, and
    // still 10 ms at 24 MHz, the highest frequency the table gives for code 72. In the same way
    // 8400000 TCK keeps the 350 ms erase time of the STAPL program. SVF has no conditional
    // statements, so the erase after an error has no counterpart in this file.
    t.line("SIR 10 TDI (2CC);").line("RUNTEST 240000 TCK;").line("SIR 10 TDI (203);").line("SDR 23 TDI (000000);");
    t.line("SIR 10 TDI (3F2);").line("RUNTEST 8400000 TCK;").line("SIR 10 TDI (307);");
    t.line("SDR 1 TDI (0) TDO (1) MASK (1);");
    t.line("SIR 10 TDI (203);").line("SDR 23 TDI (" + m.backup_address + ");").line("SIR 10 TDI (2F4);");
    for (const std::string& w : m.backup_words) t.line("SDR 32 TDI (" + w + ");").line("RUNTEST 10000 TCK;");
    t.line("SIR 10 TDI (203);").line("SDR 23 TDI (" + m.backup_address + ");").line("SIR 10 TDI (205);");
    for (const std::string& w : m.backup_words)
        t.line("SDR 32 TDI (00000000) TDO (" + w + ") MASK(FFFFFFFF);").line("RUNTEST 3 TCK;");
    t.line("SIR 10 TDI (203);").line("SDR 23 TDI (000000);").line("SIR 10 TDI (3F4);");
    for (const std::string& w : m.icb_words) t.line("SDR 32 TDI (" + w + ");").line("RUNTEST 10000 TCK;");
    t.line("SIR 10 TDI (307);").line("SDR 1 TDI (0) TDO (1) MASK (1);").line("SIR 10 TDI (201);");
    t.line("RUNTEST 240000 TCK;").line("SIR 10 TDI (006);");
    t.line("SDR 32 TDI (FFFFFFFF) TDO (" + m.idcode_value + ") MASK (" + m.idcode_mask + ");");
    return t.str();
}

std::string pgmio_key_svf_configure(const PGMIO_KEY_PROG_MATERIAL& m, bool key_secure)
{
    Text t;
    svf_common(t, m, "100000.00");
    for (const char* ir : {"001", "00D", "002", "1AD"})
        t.line(std::string("SIR 10 TDI (") + ir + ");").line("RUNTEST 10 TCK;");
    t.line("SDR " + num(m.n_key_bits) + " TDI (" + m.key + ");").line("RUNTEST 1024 TCK;");
    t.line("SIR 10 TDI (001);")
        .line("RUNTEST 10 TCK;")
        .line("SIR 10 TDI (013);")
        .line("SDR 4 TDI (0) TDO (1) MASK (1);");
    // Mends a key-secure volatile key that the SVF file left unlocked (the STAPL program locks it).
    if (key_secure && m.family_code == 54) {
        t.line("SIR 10 TDI (0E6);").line("RUNTEST 1 TCK;").line("SIR 10 TDI (001);").line("RUNTEST 10 TCK;");
        t.line("SIR 10 TDI (013);").line("SDR 6 TDI (00) TDO (11) MASK (3F);");
    }
    return t.str();
}
