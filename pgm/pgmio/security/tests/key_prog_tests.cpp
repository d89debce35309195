// Security-key programming files: key material strings, the STAPL program
// of each key-programming family (golden texts), its CRC statement against
// an independent CRC-16/X-25, the SVF files, and the EKP files of chain
// elements with their permissions, compression and temporary files, and the
// job's walk over its marked elements.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core_zlib.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_icb_internal.h"
#include "pgmio_jbi_export.h"
#include "pgmio_key_prog_file.h"
#include "pgmio_key_prog_text.h"
#include "pgmio_packet_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_pofio_export.h"
#include "prog_bytecode.h"

namespace fs = std::filesystem;

namespace {

// Bitwise CRC-16/X-25 (reflected 0x1021, init and final XOR 0xFFFF).
uint16_t x25(const std::string& bytes)
{
    // Kept apart from the CRC code under test, so that an error there can't also appear in the
    // expected value.
    uint16_t crc = 0xFFFF;
    for (unsigned char c : bytes)
        for (int i = 0; i < 8; ++i) {
            // Takes the data bits from the lowest up and compares each with the low bit of the
            // CRC, as the reflected form needs. 0x8408 is 0x1021 with its 16 bits reversed.
            const bool flip = ((crc ^ (c >> i)) & 1u) != 0;
            crc = uint16_t(crc >> 1);
            if (flip) crc ^= 0x8408;
        }
    return uint16_t(~crc);
}

// Binary mode keeps line ends and compressed bytes as stored. A file that can't be opened gives an
// empty string, so tests that depend on the content check it for more than absence.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final LF does not produce an empty last line, so back() on the result is the last line with
// text in a file that ends properly.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The lines of text that equal one of the wanted ones, in order.
std::vector<std::string> picked(const std::string& text, const std::vector<std::string>& wanted)
{
    // Lines come out in the order of the text, not of the wanted list, and a line that occurs
    // twice is picked twice. The wanted lines must differ from each other, or one line would be
    // counted more than once.
    std::vector<std::string> out;
    for (const std::string& line : lines_of(text))
        for (const std::string& w : wanted)
            if (line == w) out.push_back(line);
    return out;
}

// The smallest useful input: an 8-bit key A5, whose one byte is also its checksum. The fuse, IV
// and flash fields keep their defaults, and the tests of families that use them fill them in.
PGMIO_KEY_PROG_MATERIAL material(uint32_t code, uint32_t user_family, const std::string& device)
{
    PGMIO_KEY_PROG_MATERIAL m;
    m.family_code = code;
    m.user_family = user_family;
    m.device_name = device;
    m.n_key_bits = 8;
    m.key = "A5";
    m.checksum = "000000A5";
    m.idcode_value = "064001BB";
    m.idcode_mask = "0FFFFFFF";
    return m;
}

TEST(KeyMaterial, Strings)
{
    // Key bytes are stored lowest first but printed highest first, so 34 12 reads "1234". The
    // checksum adds the bytes: 0x34 + 0x12 = 0x46.
    const uint8_t key[] = {0x34, 0x12};
    EXPECT_EQ(pgmio_key_hex_string(key, 16), "1234");
    EXPECT_EQ(pgmio_key_checksum(key, 16), "00000046");
    // 12 bits: the top nibble of the second byte is not covered.
    const uint8_t odd[] = {0xFF, 0xF3};
    EXPECT_EQ(pgmio_key_hex_string(odd, 12), "3FF");
    EXPECT_EQ(pgmio_key_checksum(odd, 12), "00000102");  // 0xFF + 1 + 2
    // 0x1234 bit-reversed over 16 bits is 0x2C48.
    const std::vector<uint8_t> reversed = pgmio_key_reversed(key, 16);
    EXPECT_EQ(pgmio_key_hex_string(reversed.data(), 16), "2C48");
    // The fuse vector is written from bit 0: bit 1 is the value 4 of digit 0.
    EXPECT_EQ(pgmio_key_fuse_string(8, 1), "40");
    // Bit b lands in digit b / 4 with the value 8 >> (b % 4). Bit 7 is therefore digit 1 with
    // value 1, giving "01".
    EXPECT_EQ(pgmio_key_fuse_string(8, 7), "01");
    EXPECT_EQ(pgmio_key_idcode_value(0x068001BB), "068001BB");
    // The top four bits, which hold the version in a JTAG IDCODE, are masked out, so revisions of
    // one device compare equal.
    EXPECT_EQ(pgmio_key_idcode_mask(0xFFFFFFFF), "0FFFFFFF");
}

TEST(KeyStapl, CrcStatement)
{
    EXPECT_EQ(pgmio_crc16_check_value("123456789", 9), 0x906E);  // the catalogued check value of CRC-16/X-25
    // Lines count with one LF whatever their line end.
    EXPECT_EQ(pgmio_key_stapl_crc_statement("A\r\nB\n"), pgmio_key_stapl_crc_statement("A\nB\n"));
    // The statement is computed over the text that precedes it, so the program is generated
    // without one and both sides see the same bytes.
    const std::string text = pgmio_key_stapl_program(material(64, 64, "SKL94"), false, false);
    char expected[16];
    std::snprintf(expected, sizeof expected, "CRC %04X;", x25(text));
    EXPECT_EQ(pgmio_key_stapl_crc_statement(text), expected);
}

TEST(KeyStapl, VolatileOnlyFamily)
{
    // The whole text is compared, tabs and line ends included, so a change of wording in the
    // generator has to be made here too. The status scan expects $1 under the mask $D: bit 0 set,
    // bits 2 and 3 clear, bit 1 ignored. The exit codes are 9 for a failed key and 2 for a wrong
    // IDCODE.
    const std::string golden = R"(NOTE "DEVICE" "SKL94";
NOTE "KEY" "A5";
NOTE "CHECKSUM" "000000A5";

ACTION CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;
ACTION KEY_CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;

DATA GLOBAL;
INTEGER error_code = 0;
BOOLEAN compare_status = 0;
BOOLEAN do_configure_key = 0;
BOOLEAN key_data[8] = $A5;
ENDDATA;

PROCEDURE SET_CONFIGURE_KEY_FLAG USES GLOBAL;
	do_configure_key = 1;
ENDPROC;

PROCEDURE CONFIGURE_KEY;
	PRINT "Initiated volatile security key configuration";
	PRINT "... Configuring 8-bit volatile security key";
	IRSCAN 10, $029;
	WAIT 100 USEC;
	IRSCAN 10, $001;
	WAIT 100 USEC;
	IRSCAN 10, $00D;
	WAIT 100 USEC;
	IRSCAN 10, $002;
	WAIT 100 USEC;
	IRSCAN 10, $1AD;
	WAIT 100 USEC;
	DRSCAN 8, key_data[7..0];
	WAIT IDLE, 1024 CYCLES, IDLE;
	IRSCAN 10, $001;
	WAIT 100 USEC;
	IRSCAN 10, $013;
	DRSCAN 4, $0, COMPARE $1, $D, compare_status;
	IF (compare_status == 0) THEN PRINT "Error: Failed to configure the volatile security key";
	IF (compare_status == 0) THEN error_code = 9;
	IF (compare_status == 0) THEN GOTO CONFIGURE_KEY_DONE;
	PRINT "Volatile security key configuration successful";
CONFIGURE_KEY_DONE:
	IRSCAN 10, $001;
	WAIT 100 USEC;
ENDPROC;

PROCEDURE EXECUTE USES GLOBAL, CONFIGURE_KEY;
	DRSTOP IDLE;
	IRSTOP IDLE;
	STATE RESET;
	STATE IDLE;
	DRSCAN 32, $FFFFFFFF, COMPARE $064001BB, $0FFFFFFF, compare_status;
	IF (compare_status == 0) THEN PRINT "Error: Incorrect IDCODE";
	IF (compare_status == 0) THEN GOTO EXECUTE_ABORT;
	PRINT "IDCODE verified";
	IRSCAN 10, $001;
	WAIT 100 USEC;
	IRSCAN 10, $00D;
	WAIT 100 USEC;
	IF (do_configure_key) THEN CALL CONFIGURE_KEY;
	GOTO EXECUTE_DONE;
EXECUTE_ABORT:
	error_code = 2;
EXECUTE_DONE:
	EXIT error_code;
ENDPROC;
)";
    // Code 64 has no key-secure request: the flag changes nothing.
    EXPECT_EQ(pgmio_key_stapl_program(material(64, 64, "SKL94"), false, false), golden);
    EXPECT_EQ(pgmio_key_stapl_program(material(64, 64, "SKL94"), true, false), golden);
}

TEST(KeyStapl, FuseFamilyWithKeySecure)
{
    // Four fuse bits with the value 4 in digit 0 select fuse bit 1, by the same bit order as
    // pgmio_key_fuse_string.
    PGMIO_KEY_PROG_MATERIAL m = material(6, 6, "TMB52");
    m.n_fuse_bits = 4;
    m.fuse = "4";
    // The three status scans build on each other: $8 after the key, $C once the key-secure bit is
    // set, $E with the data-integrity bit as well. Each failure jumps to the done label with error
    // code 10, so the key-secure bit is not programmed after a key that did not verify. The two
    // spaces in "WAIT IDLE,  256 CYCLES" after the fuse scan belong to the expected text.
    const std::string golden = R"(NOTE "DEVICE" "TMB52";
NOTE "NOM_FREQUENCY" "10000";
NOTE "MAX_FREQUENCY" "10100";
NOTE "MIN_FREQUENCY" "9900";
NOTE "KEY" "A5";
NOTE "CHECKSUM" "000000A5";
NOTE "KEY_SECURE" "ENABLED";

ACTION PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;
ACTION KEY_PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;

DATA GLOBAL;
INTEGER error_code = 0;
BOOLEAN compare_status = 0;
BOOLEAN do_program_key = 0;
BOOLEAN key_data[8] = $A5;
BOOLEAN fuse_data[4] = $4;
ENDDATA;

PROCEDURE SET_PROGRAM_KEY_FLAG USES GLOBAL;
	do_program_key = 1;
ENDPROC;

PROCEDURE PROGRAM_KEY USES GLOBAL;
	PRINT "Initiated non-volatile security key programming";
	PRINT "... Programming 8-bit non-volatile security key";
	IRSCAN 10, $029;
	WAIT 100 USEC;
	IRSCAN 10, $001;
	WAIT 100 USEC;
	IRSCAN 10, $00D;
	WAIT 100 USEC;
	IRSCAN 10, $002;
	WAIT 100 USEC;
	EXPORT "SET_NCS", 0;
	WAIT 100000 USEC;
	IRSCAN 10, $010;
	WAIT 100 USEC;
	DRSCAN 4, fuse_data[3..0];
	WAIT IDLE,  256 CYCLES, IDLE;
	STATE RESET;
	STATE IDLE;
	IRSCAN 10, $002;
	WAIT 100 USEC;
	IRSCAN 10, $310;
	WAIT 100 USEC;
	DRSCAN 8, key_data[7..0];
	WAIT IDLE, 256 CYCLES, IDLE;
	EXPORT "SET_NCS", 1;
	WAIT 100000 USEC;
	IRSCAN 10, $001;
	WAIT 100 USEC;
	PRINT "... Verifying non-volatile security key";
	IRSCAN 10, $013;
	DRSCAN 4, $0, COMPARE $8, $8, compare_status;
	IF (compare_status == 0) THEN PRINT "Error: Failed to program the non-volatile security key";
	IF (compare_status == 0) THEN error_code = 10;
	IF (compare_status == 0) THEN GOTO PROGRAM_KEY_DONE;
	PRINT "... Programming non-volatile key-secure bit";
	EXPORT "SET_NCS", 0;
	WAIT 100000 USEC;
	IRSCAN 10, $0E5;
	WAIT IDLE, 1 CYCLES, IDLE;
	EXPORT "SET_NCS", 1;
	WAIT 100000 USEC;
	IRSCAN 10, $001;
	WAIT 100 USEC;
	EXPORT "SET_NCS", 0;
	WAIT 100000 USEC;
	IRSCAN 10, $029;
	WAIT IDLE, 1 CYCLES, IDLE;
	EXPORT "SET_NCS", 1;
	WAIT 100000 USEC;
	IRSCAN 10, $001;
	WAIT 100 USEC;
	PRINT "... Verifying non-volatile key-secure bit";
	IRSCAN 10, $013;
	DRSCAN 4, $0, COMPARE $C, $C, compare_status;
	IF (compare_status == 0) THEN PRINT "Error: Failed to program the non-volatile key-secure bit";
	IF (compare_status == 0) THEN error_code = 10;
	IF (compare_status == 0) THEN GOTO PROGRAM_KEY_DONE;
	DRSCAN 4, $0, COMPARE $E, $E, compare_status;
	IF (compare_status == 0) THEN PRINT "Error: Failed to program the non-volatile data-integrity bit";
	IF (compare_status == 0) THEN error_code = 10;
	IF (compare_status == 0) THEN GOTO PROGRAM_KEY_DONE;
	PRINT "Non-volatile security key programming successful";
PROGRAM_KEY_DONE:
	IRSCAN 10, $001;
	WAIT 100 USEC;
ENDPROC;

PROCEDURE EXECUTE USES GLOBAL, PROGRAM_KEY;
	DRSTOP IDLE;
	IRSTOP IDLE;
	STATE RESET;
	STATE IDLE;
	DRSCAN 32, $FFFFFFFF, COMPARE $064001BB, $0FFFFFFF, compare_status;
	IF (compare_status == 0) THEN PRINT "Error: Incorrect IDCODE";
	IF (compare_status == 0) THEN GOTO EXECUTE_ABORT;
	PRINT "IDCODE verified";
	IRSCAN 10, $001;
	WAIT 100 USEC;
	IRSCAN 10, $00D;
	WAIT 100 USEC;
	IF (do_program_key) THEN CALL PROGRAM_KEY;
	GOTO EXECUTE_DONE;
EXECUTE_ABORT:
	error_code = 2;
EXECUTE_DONE:
	EXIT error_code;
ENDPROC;
)";
    EXPECT_EQ(pgmio_key_stapl_program(m, true, false), golden);
}

// The structure of the other families: actions, procedure headers, calls
// and the status scans, as the lines that carry them.
TEST(KeyStapl, FamilySections)
{
    // The cases below refer to these lines by position, so a new marker belongs at the end; one
    // put in the middle would shift the expectations. Markers 6 and 7, the EXECUTE headers that
    // use a single key procedure, are in no expected list, so their appearance fails the case.
    const std::vector<std::string> markers = {
        "ACTION PROGRAM = SET_PROGRAM_KEY_FLAG, EXECUTE;",
        "ACTION CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;",
        "ACTION KEY_PROGRAM = EXECUTE;",
        "PROCEDURE PROGRAM_KEY USES GLOBAL;",
        "PROCEDURE CONFIGURE_KEY;",
        "PROCEDURE EXECUTE USES GLOBAL;",
        "PROCEDURE EXECUTE USES GLOBAL, PROGRAM_KEY;",
        "PROCEDURE EXECUTE USES GLOBAL, CONFIGURE_KEY;",
        "PROCEDURE EXECUTE USES GLOBAL, PROGRAM_KEY, CONFIGURE_KEY;",
        "\tIF (do_program_key) THEN CALL PROGRAM_KEY;",
        "\tIF (do_configure_key) THEN CALL CONFIGURE_KEY;",
        "\tcompare_status = 1;",
        "\tDRSCAN 6, $0, COMPARE $08, $08, compare_status;",
        "\tDRSCAN 6, $0, COMPARE $0E, $0E, compare_status;",
        "\tDRSCAN 6, $0, COMPARE $01, $0D, compare_status;",
        "\tDRSCAN 6, $0, COMPARE $11, $3F, compare_status;",
        "\tDRSCAN 4, $0, COMPARE $C, $C, compare_status;",
    };
    // The lines are listed in the order in which the program text has them, which is not always
    // the order of the markers.
    struct Case {
        uint32_t code, user_family;
        bool key_secure;
        std::vector<std::string> lines;
    };
    // Code 54 shows both key-secure paths: scans 12 and 13 lie in PROGRAM_KEY, 14 and 15 in
    // CONFIGURE_KEY. Code 66 has the $C scan only when key-secure is requested. Codes 15 and 50
    // have one action that runs EXECUTE directly, and code 99 has no action at all.
    const Case cases[] = {
        {54,
         54,
         true,
         {markers[0], markers[1], markers[3], markers[12], markers[13], markers[4], markers[14], markers[15],
          markers[8], markers[9], markers[10]}},
        // Code 61 on a production device skips the key-secure verification
        // but still checks the data-integrity bit.
        {61,
         61,
         true,
         {markers[0], markers[1], markers[3], markers[11], markers[4], markers[8], markers[9], markers[10]}},
        {66,
         66,
         true,
         {markers[0], markers[1], markers[3], markers[16], markers[4], markers[8], markers[9], markers[10]}},
        {66, 66, false, {markers[0], markers[1], markers[3], markers[4], markers[8], markers[9], markers[10]}},
        {15, 15, false, {markers[2], markers[5]}},
        {50, 50, true, {markers[2], markers[5]}},
        {99, 99, true, {markers[5]}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " key secure " << c.key_secure);
        // The code is put in the failure trace because the comparison itself would show only two
        // lists of lines. The device name "DEV" has no influence on the markers, as none of them
        // contains it.
        const std::string text = pgmio_key_stapl_program(material(c.code, c.user_family, "DEV"), c.key_secure, false);
        EXPECT_EQ(picked(text, markers), c.lines);
    }
    // A code outside the table still declares the key and checks the IDCODE.
    const std::string other = pgmio_key_stapl_program(material(99, 99, "DEV"), false, false);
    EXPECT_NE(other.find("BOOLEAN key_data[8] = $A5;\n"), std::string::npos);
    EXPECT_EQ(other.find("ACTION"), std::string::npos);
    EXPECT_EQ(other.find("KEY_SECURE"), std::string::npos);

    // IV notes and data only with IV strings; the creator notes first when asked.
    PGMIO_KEY_PROG_MATERIAL iv = material(61, 61, "KVV86");
    // The second string is the first with its bits reversed: 0x12 is 00010010, and backwards
    // 01001000, or 0x48. The generator receives both ready made and only has to place them.
    iv.n_iv_bits = 8;
    iv.init_iv = "12";
    iv.swizzled_iv = "48";
    const std::string with_iv = pgmio_key_stapl_program(iv, false, true);
    // A search with rfind from position 0 can match only at the very start, so a result of 0 means
    // that the text begins with these notes.
    EXPECT_EQ(with_iv.rfind("NOTE \"STAPL_VERSION\" \"JESD71\";\nNOTE \"CREATOR\" \"", 0), 0u);
    EXPECT_NE(with_iv.find("NOTE \"INIT_IV\" \"12\";\nNOTE \"SWIZZLED_IV\" \"48\";\n"), std::string::npos);
    EXPECT_NE(with_iv.find("BOOLEAN init_iv_data[8] = $12;\nBOOLEAN swizzled_iv_data[8] = $48;\n"), std::string::npos);
    // This looks for the two letters anywhere in the program, so the device name used here must
    // not contain them either.
    EXPECT_EQ(pgmio_key_stapl_program(material(61, 61, "KVV86"), false, false).find("IV"), std::string::npos);
}

TEST(KeyStapl, FlashFamilyProgram)
{
    PGMIO_KEY_PROG_MATERIAL m = material(72, 72, "KLDA06");
    // The first word differs from the other 31 so that the order of the words shows in the note
    // and the scans can be counted below.
    for (int i = 0; i < 32; ++i) m.icb_words.push_back(i == 0 ? "0000ABCD" : "FFFFFFFF");
    m.backup_words = {"11111111", "22222222", "33333333", "44444444"};
    m.backup_address = "000400";
    const std::string text = pgmio_key_stapl_program(m, true, false);
    EXPECT_NE(text.find("NOTE \"KDV_ICB_DATA\" \"0000ABCD" + std::string(31 * 8, 'F') + "\";\n"), std::string::npos);
    EXPECT_NE(text.find("NOTE \"KDV_ICB_BACKUP_DATA\" \"11111111222222223333333344444444\";\n"), std::string::npos);
    EXPECT_NE(text.find("NOTE \"KDV_ICB_BACKUP_ADDRESS\" \"000400\";\n"), std::string::npos);
    // Key-secure was requested in the call above, but this family writes no such note.
    EXPECT_EQ(text.find("KEY_SECURE"), std::string::npos);
    EXPECT_NE(text.find("\tPRINT \"Full-chip erase TEV 10 FPGA device\";\n"), std::string::npos);
    // The backup address is shifted as 23 bits and taken unchanged from the material, which has to
    // supply it already bit-reversed.
    EXPECT_NE(text.find("\tDRSCAN 23, $000400;\n\tIRSCAN 10, $2F4;\n"), std::string::npos);
    // The backup words are read back by shifting zeros in and comparing all 32 bits; the fourth
    // word stands for the set.
    EXPECT_NE(text.find("\tDRSCAN 32, $00000000, COMPARE $44444444, $FFFFFFFF, compare_status;\n"), std::string::npos);
    EXPECT_NE(text.find("PROCEDURE EXECUTE USES GLOBAL, PROGRAM_KEY;\n"), std::string::npos);
    // The last erase check has no GOTO before the done label.
    EXPECT_NE(text.find("\tIF (compare_status == 0) THEN error_code = 10;\nPROGRAM_KEY_DONE:\n"), std::string::npos);
    // Counts whole lines. The IDCODE scan also shifts $FFFFFFFF but goes on with COMPARE, so it
    // does not match, and the first ICB word has another value. That leaves the 31 remaining
    // words.
    size_t icb_writes = 0;
    for (const std::string& line : lines_of(text))
        if (line == "\tDRSCAN 32, $FFFFFFFF;") ++icb_writes;
    EXPECT_EQ(icb_writes, 31u);

    const std::string svf = pgmio_key_svf_flash_program(m);
    const std::vector<std::string> lines = lines_of(svf);
    // Guards the fixed index and back() below, which would read outside an empty result.
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[2], "FREQUENCY 6000000.00 HZ;");
    // Here the IDCODE comparison is the last line of the file, whereas the other families have it
    // in the header, before any key instruction.
    EXPECT_EQ(lines.back(), "SDR 32 TDI (FFFFFFFF) TDO (064001BB) MASK (0FFFFFFF);");
    EXPECT_NE(svf.find("SDR 32 TDI (00000000) TDO (11111111) MASK(FFFFFFFF);\nRUNTEST 3 TCK;\n"), std::string::npos);
}

TEST(KeySvf, ProgramAndConfigureFiles)
{
    // Both files of a device start with this header. At 100000 Hz the 100 microsecond waits of the
    // STAPL program become 10 clocks, which is where the repeated RUNTEST 10 TCK comes from.
    const std::string common = R"(!NOTE "KEY" "A5";
!NOTE "CHECKSUM" "000000A5";
FREQUENCY 100000.00 HZ;
ENDDR IDLE;
ENDIR IDLE;
STATE RESET;
STATE IDLE;
SDR 32 TDI (FFFFFFFF) TDO (064001BB) MASK (0FFFFFFF);
)";
    // Code 61 on a production device: the key-secure bit is set, its
    // verification skipped.
    EXPECT_EQ(pgmio_key_svf_program(material(61, 61, "KVV86"), true), common + R"(SIR 10 TDI (001);
RUNTEST 10 TCK;
SIR 10 TDI (00D);
RUNTEST 10 TCK;
SIR 10 TDI (002);
RUNTEST 10 TCK;
SIR 10 TDI (317);
RUNTEST 10 TCK;
SIR 10 TDI (310);
RUNTEST 10 TCK;
SDR 8 TDI (A5);
RUNTEST 1024 TCK;
SIR 10 TDI (001);
RUNTEST 10 TCK;
SIR 10 TDI (013);
SDR 4 TDI (0) TDO (8) MASK (8);
SIR 10 TDI (0E5);
RUNTEST 10 TCK;
SIR 10 TDI (001);
RUNTEST 10 TCK;
)");
    // The key-secure request leaves no trace in the configure file of code 61: instruction 0E5
    // appears only in its program file.
    EXPECT_EQ(pgmio_key_svf_configure(material(61, 61, "KVV86"), true), common + R"(SIR 10 TDI (001);
RUNTEST 10 TCK;
SIR 10 TDI (00D);
RUNTEST 10 TCK;
SIR 10 TDI (002);
RUNTEST 10 TCK;
SIR 10 TDI (1AD);
RUNTEST 10 TCK;
SDR 8 TDI (A5);
RUNTEST 1024 TCK;
SIR 10 TDI (001);
RUNTEST 10 TCK;
SIR 10 TDI (013);
SDR 4 TDI (0) TDO (1) MASK (1);
)");
    // The volatile key-secure bit of code 54, as its STAPL CONFIGURE_KEY sets
    // and verifies it; no other code and no plain key file writes it.
    const std::string lock = "SDR 4 TDI (0) TDO (1) MASK (1);\nSIR 10 TDI (0E6);\nRUNTEST 1 TCK;\nSIR 10 TDI (001);\n"
                             "RUNTEST 10 TCK;\nSIR 10 TDI (013);\nSDR 6 TDI (00) TDO (11) MASK (3F);\n";
    struct LOCK_CASE {
        uint32_t code;
        bool key_secure, locks;
    };
    // Covers the three ways the sequence can depend on its inputs: the right code with the
    // request, the right code without it, and another code with it.
    for (const LOCK_CASE& c : {LOCK_CASE{54, true, true}, LOCK_CASE{54, false, false}, LOCK_CASE{66, true, false}}) {
        SCOPED_TRACE(c.code);
        const std::string svf = pgmio_key_svf_configure(material(c.code, c.code, "HLW118"), c.key_secure);
        // The sequence must be the very end of the file. The size is tested first because the
        // unsigned subtraction would wrap around for a file shorter than the sequence.
        EXPECT_EQ(svf.size() >= lock.size() && svf.compare(svf.size() - lock.size(), lock.size(), lock) == 0, c.locks);
        // The instruction itself must not occur anywhere else when the sequence is not wanted,
        // which the comparison of the file's end alone would not notice.
        EXPECT_EQ(svf.find("0E6") != std::string::npos, c.locks);
    }
    // Code 6: the fuse scan, R = 1, and the verification of both bits.
    PGMIO_KEY_PROG_MATERIAL fuse = material(6, 6, "TMB52");
    // Eight fuse bits with the string "40" again mean fuse bit 1. At 10000 Hz a wait of 100
    // microseconds is a single clock, hence RUNTEST 1 TCK after the instruction.
    fuse.n_fuse_bits = 8;
    fuse.fuse = "40";
    const std::string six = pgmio_key_svf_program(fuse, true);
    EXPECT_NE(six.find("FREQUENCY 10000.00 HZ;\n"), std::string::npos);
    // The reset directly after the fuse scan matches the STATE RESET that the STAPL program has
    // between the fuse and the key.
    EXPECT_NE(six.find("SIR 10 TDI (010);\nRUNTEST 1 TCK;\nSDR 8 TDI (40);\nRUNTEST 256 TCK;\nSTATE RESET;\n"),
              std::string::npos);
    EXPECT_NE(six.find("SDR 8 TDI (A5);\nRUNTEST 256 TCK;\n"), std::string::npos);
    EXPECT_NE(six.find("SDR 4 TDI (0) TDO (C) MASK (C);\nSDR 4 TDI (0) TDO (E) MASK (E);\n"), std::string::npos);
    // The chip-select exports exist only in the STAPL program; the SVF file has no counterpart for
    // them.
    EXPECT_EQ(six.find("SET_NCS"), std::string::npos);
}

// ---------------------------------------------------------------------------
// EKP files of chain elements

// A compiler that "compiles" by copying the STAPL text, so that the EKP
// can be checked against the program.
int copying_compiler(const std::string& stapl, const std::string& out, std::string*)
{
    // The error code overload keeps copy_file from throwing through the code under test. Without
    // overwrite_existing an output file that is already there would count as a compile failure. As
    // with the real compiler, 0 means success.
    std::error_code ec;
    fs::copy_file(stapl, out, fs::copy_options::overwrite_existing, ec);
    return ec ? 1 : 0;
}

int refusing_compiler(const std::string&, const std::string&, std::string* message)
{
    *message = "error,1,0,0,refused";
    // Reports a failure without touching the output path, so whatever is found there afterwards
    // was not made by the compiler.
    return 1;
}

// Gives each test its own folder for temporary files and another for results, and replaces the
// compiler by the copying one. With the two apart, a test can check that the first ends up empty
// and count the files in the second. Tests that need the real compiler or a refusing one switch it
// themselves.
class EkpFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment and the compiler hook belong to the whole process. The old compiler is
        // kept so that TearDown can put it back, even when a test has changed the hook again.
        setenv("TMPDIR", m_tmp.path().c_str(), 1);
        m_previous = pgmio_set_key_prog_compiler(&copying_compiler);
    }
    void TearDown() override
    {
        pgmio_set_key_prog_compiler(m_previous);
        unsetenv("TMPDIR");
    }

    std::unique_ptr<PGM_CHAIN_ELEMENT> element(const char* device, const std::string& key_hex)
    {
        // Uses EXPECT because ASSERT returns without a value and can't stand in a function that
        // returns one.
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(device);
        EXPECT_NE(d, nullptr) << device;
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(d);
        // Key characters are numbered from 1, so the first digit of the string goes to position 1.
        for (size_t i = 0; i < key_hex.size(); ++i) e->set_key_char(PGM_AES_KEY_1, uint32_t(i + 1), key_hex[i]);
        e->set_kpf_path(FIO_PATH(m_out.file("key.ekp")));
        return e;
    }

    // The ids in the order in which the messages were issued, so comparing the list also checks
    // the sequence.
    std::vector<unsigned> ids() const
    {
        std::vector<unsigned> out;
        for (const auto& m : m_messages.messages()) out.push_back(m.id);
        return out;
    }

    // A file that does not exist gives 0, so a comparison with 0600 fails for an absent file as
    // well as for wrong permissions. The mask removes the file type bits.
    static unsigned mode_of(const std::string& path)
    {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
    }

    PGM_TEST::TempDir m_tmp;
    PGM_TEST::TempDir m_out;
    PGMIO_KEY_PROG_COMPILER m_previous = nullptr;
    PGM_TEST::MessageCapture m_messages;
    PGM_TEST::InternalErrorTrap m_trap;
};

TEST_F(EkpFile, CompressedByteCodeStaplCopyAndSvfFiles)
{
    // 64 hex digits make a 256-bit key.
    const std::string key(64, 'C');
    auto e = element("KVV86", key);
    PGMIO_KEY_PROG_OPTIONS options;
    options.support_level = 1;
    options.key_secure = true;
    options.keep_stapl = true;
    options.svf = true;
    options.skip_creator_notes = true;
    ASSERT_TRUE(pgmio_generate_element_key_prog_file(*e, options, FIO_PATH())) << m_messages.dump();
    // The EKP is announced first; the second message belongs to the SVF pair and comes once for
    // both files. The STAPL copy is not announced.
    EXPECT_EQ(ids(), (std::vector<unsigned>{210118, 210119}));

    const std::string ekp = m_out.file("key.ekp");
    const std::string stapl = read_file(ekp + ".jam");
    ASSERT_FALSE(stapl.empty());
    // The device note is the first line only because the creator notes are switched off in the
    // options.
    EXPECT_EQ(stapl.rfind("NOTE \"DEVICE\" \"KVV86\";\n", 0), 0u);
    EXPECT_NE(stapl.find("NOTE \"KEY\" \"" + key + "\";\n"), std::string::npos);
    // The CRC statement ends the text and covers everything before it.
    const size_t crc_at = stapl.rfind("CRC ");
    // Searching from the end finds the statement itself. The comparison below runs to the end of
    // the file, so it also shows that nothing follows the statement.
    ASSERT_NE(crc_at, std::string::npos);
    char crc[16];
    std::snprintf(crc, sizeof crc, "CRC %04X;\n", x25(stapl.substr(0, crc_at)));
    EXPECT_EQ(stapl.substr(crc_at), crc);

    // The EKP is the compiled program, compressed.
    const std::string zipped = read_file(ekp);
    // Equality with the kept STAPL copy is possible because the copying compiler passes the text
    // through, so only the compression lies between the two files.
    std::vector<uint8_t> in(zipped.begin(), zipped.end()), out;
    ASSERT_EQ(zlib_uncompress_vector(in, out), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), stapl);

    EXPECT_EQ(read_file(ekp + ".pgm.svf").rfind("!NOTE \"KEY\" \"" + key + "\";\n", 0), 0u);
    EXPECT_EQ(read_file(ekp + ".cfg.svf").rfind("!NOTE \"KEY\" \"" + key + "\";\n", 0), 0u);
    // Every file that carries the key is the owner's only; no temporary
    // file stays behind.
    for (const std::string& f : {ekp, ekp + ".jam", ekp + ".pgm.svf", ekp + ".cfg.svf"})
        EXPECT_EQ(mode_of(f), 0600u) << f;
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));
    // Four entries are exactly the EKP, its STAPL copy and the two SVF files; any stray output
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_out.path()), fs::directory_iterator()), 4);
}

TEST_F(EkpFile, UncompressedAndKeyOnlyFamilies)
{
    // 32 hex digits make a 128-bit key. Without compression and with the copying compiler, the EKP
    // can be searched as plain STAPL text.
    auto e = element("TMB52", "0123456789ABCDEF0123456789ABCDEF");
    PGMIO_KEY_PROG_OPTIONS options;
    options.support_level = 1;
    options.uncompressed = true;
    options.svf = true;
    options.skip_creator_notes = true;
    ASSERT_TRUE(pgmio_generate_element_key_prog_file(*e, options, FIO_PATH())) << m_messages.dump();
    const std::string ekp = read_file(m_out.file("key.ekp"));
    EXPECT_NE(ekp.find("NOTE \"KEY\" \"0123456789ABCDEF0123456789ABCDEF\";\n"), std::string::npos);
    EXPECT_NE(ekp.find("BOOLEAN fuse_data[4] = $8;\n"), std::string::npos);  // fuse location 0 is the value 8
    // The family has no volatile key, so an SVF request yields the program file alone and no
    // configure file.
    EXPECT_TRUE(fs::exists(m_out.file("key.ekp.pgm.svf")));
    EXPECT_FALSE(fs::exists(m_out.file("key.ekp.cfg.svf")));
}

// A device whose key family has no SVF key sequence (BRM38: the key is
// declared and the IDCODE checked) gets its key programming file, and a
// warning instead of the SVF file asked for.
TEST_F(EkpFile, SvfAskedForAFamilyWithoutSvfSequenceIsNamed)
{
    auto e = element("BRM38", std::string(64, 'A'));
    PGMIO_KEY_PROG_OPTIONS options;
    options.support_level = 1;
    options.svf = true;
    options.skip_creator_notes = true;
    ASSERT_TRUE(pgmio_generate_element_key_prog_file(*e, options, FIO_PATH())) << m_messages.dump();
    // The missing SVF sequence does not fail the call: the EKP is still reported as created, and
    // the warning comes after it.
    EXPECT_EQ(ids(), (std::vector<unsigned>{210118, 210965}));
    EXPECT_TRUE(fs::exists(m_out.file("key.ekp")));
    EXPECT_FALSE(fs::exists(m_out.file("key.ekp.pgm.svf")));
    EXPECT_FALSE(fs::exists(m_out.file("key.ekp.cfg.svf")));
}

// A KLDF12 programming object file whose ICB selects the first
// configuration flash block, headed by a sound backup record: the key is
// woven into the ICB words (key bit k at image bit k ^ 31), the marker fills
// words 9 to 11, and the backup words and bit-reversed word address come from
// the record at the block's address (0x80).
TEST_F(EkpFile, FlashFamilyWeavesTheKeyIntoItsIcb)
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KLDF12");
    ASSERT_NE(device, nullptr);
    // The image gets the size the device data gives for its second file entry, so that it fits the
    // programming object file written from it.
    const uint64_t bits = (*device->get_pcf_info()->get_pcf_file_info("kldf12"))[1]->get_device_bit_count();
    PGMIO_BITFIELD image("Sampler", bits, false);
    uint8_t* data = image.get_base_address();
    // Starting from zero makes every word that is neither key nor marker predictable, as the check
    // of word 4 at the end needs.
    std::fill(data, data + bits / 8, uint8_t(0));
    // Byte 2, bit 7 is image bit 2 * 8 + 7 = 23, and 23 ^ 31 = 8 is the field bit wanted.
    data[2] = 0x80;  // ICB field bit 8 (configuration-flash address 1): image bit 23
    const uint8_t backup[8] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};
    pgmio_build_icb_record(backup, data + 0x80);
    // The numbers fit together as a byte address and a length in bits: 0x400 bits are 0x80 bytes,
    // where CFM0 begins, and its 0x7C00 bits are 0xF80 bytes, which end at 0x1000 where the UFM
    // begins. The record built above therefore lies at the head of CFM0.
    image.set_flash_mapping_text("bICB 00000000 00000400;mCFM0 00000080 00007C00;tUFM 00001000 00009000;");
    PGM_TEST::TempDir files;
    const std::string pof = files.file("k.pof");
    PGMIO_POFIO writer(device, "pof");
    ASSERT_TRUE(writer.write_pof(pof, &image, "KLDF12", nullptr, nullptr, nullptr, nullptr, 0, false, false, 0))
        << m_messages.dump();

    auto e = element("KLDF12", "0123456789ABCDEF0F1E2D3C4B5A6978");
    PGMIO_KEY_PROG_OPTIONS options;
    options.support_level = 1;
    PGMIO_KEY_PROG_MATERIAL m;
    ASSERT_TRUE(pgmio_key_prog_material(*e, options, FIO_PATH(pof), m)) << m_messages.dump();
    // Byte address 0x80 is word 0x20, that is bit 5. Reversed over the 23 bits of the address scan
    // it becomes bit 22 - 5 = 17, or 0x20000.
    EXPECT_EQ(m.backup_address, "020000");
    const uint8_t* record = data + 0x80;
    // These have to stop the test when they fail, since the loops below index both vectors up to
    // the sizes given here.
    ASSERT_EQ(m.backup_words.size(), 4u);
    ASSERT_EQ(m.icb_words.size(), 32u);
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "%08X", v);
        return std::string(text);
    };
    // Only the top byte needs the cast: shifted by 24 as a signed int, a value from 0x80 up would
    // not fit.
    auto le32 = [](const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); };
    for (uint32_t w = 0; w < 4; ++w) EXPECT_EQ(m.backup_words[w], hex(le32(record + 4 * w))) << w;
    const uint8_t* key = e->get_key(PGM_AES_KEY_1);
    // The 128 key bits fill words 0 to 3. Since k ^ 31 flips the five low bits of the position,
    // each bit stays in its word and the word is reversed: key bit 0 goes to image bit 31, key bit
    // 33 to image bit 62.
    for (uint32_t w = 0; w < 4; ++w) {
        uint32_t reversed = 0;
        for (uint32_t b = 0; b < 32; ++b)
            if ((le32(key + 4 * w) >> b) & 1u) reversed |= 1u << (31 - b);
        EXPECT_EQ(m.icb_words[w], hex(reversed)) << w;
    }
    for (uint32_t w : {9u, 10u, 11u}) EXPECT_EQ(m.icb_words[w], hex(PGMIO_ICB_KEY_MARKER)) << w;
    // Word 4 lies between the key and the marker, so it must still show the zero of the image.
    EXPECT_EQ(m.icb_words[4], "00000000");
}

TEST_F(EkpFile, TheByteCodeCompilerCompilesTheProgram)
{
    // The compiler of the build: the EKP holds a byte-code container with
    // the program's notes and key bits.
    pgmio_set_key_prog_compiler(nullptr);
    // The two devices cover a family with a volatile key and one with fuse data, so both forms of
    // the program go through the real compiler.
    for (const char* device : {"KVV86", "TMB52"}) {
        SCOPED_TRACE(device);
        auto e = element(device, "0123456789ABCDEF0123456789ABCDEF");
        PGMIO_KEY_PROG_OPTIONS options;
        options.support_level = 1;
        options.keep_stapl = true;
        const bool ok = pgmio_generate_element_key_prog_file(*e, options, FIO_PATH());
        std::string report;
        // The generator reports only that it failed. Compiling the kept STAPL copy again yields
        // the compiler's own report for the failure message.
        if (!ok) jbc2_compile(m_out.file("key.ekp.jam").c_str(), m_out.file("x.jbc").c_str(), 0, 0, 0, &report);
        ASSERT_TRUE(ok) << m_messages.dump() << report;
        const std::string zipped = read_file(m_out.file("key.ekp"));
        std::vector<uint8_t> in(zipped.begin(), zipped.end()), image;
        ASSERT_EQ(zlib_uncompress_vector(in, image), 0);
        PGMIO_JBI_JTAG jtag;
        EXPECT_EQ(jtag.jbi_check_crc(image.data(), uint32_t(image.size()), nullptr, nullptr), 0);
        char value[256];
        // The interface takes a plain char pointer for the note name, hence the cast.
        ASSERT_EQ(PGMIO_JBI_JTAG::jbi_get_note(image.data(), uint32_t(image.size()), nullptr,
                                               const_cast<char*>("KEY"), value, sizeof value),
                  0);
        const std::string key_note = value;  // the key, padded to the device's key length
        ASSERT_EQ(key_note.rfind("0123456789ABCDEF0123456789ABCDEF", 0), 0u);
        EXPECT_EQ(jtag.jbi_get_action(image.data(), uint32_t(image.size()), nullptr, const_cast<char*>("KEY_PROGRAM"), 0),
                  0);
        uint32_t* words = nullptr;
        uint32_t bits = 0;
        // Starts at 1 so that the 0 expected below must come from the call; it marks the data as
        // Boolean and not integer.
        int integer = 1;
        ASSERT_EQ(jtag.jbi_get_data(image.data(), uint32_t(image.size()), nullptr, 0, "key_data", &integer, &bits, &words),
                  0);
        EXPECT_EQ(integer, 0);
        // Each hex digit of the note stands for 4 bits, so a note of 32 digits goes with 128 bits
        // of key data.
        EXPECT_EQ(bits, 4 * key_note.size());
        // The last digits are the low bits.
        EXPECT_EQ(words[0], uint32_t(std::stoul(key_note.substr(key_note.size() - 8), nullptr, 16)));
        // The call allocates the array and the caller has to release it.
        delete[] words;
        // Both devices write to the same path, so the files go before the next round; otherwise a
        // run that wrote nothing could pass on the old ones.
        fs::remove(m_out.file("key.ekp"));
        fs::remove(m_out.file("key.ekp.jam"));
    }
}

TEST_F(EkpFile, FailuresLeaveNoTemporaryFiles)
{
    // A compiler that refuses: the EKP path is reported, the STAPL copy
    // stays, the temporary files go.
    pgmio_set_key_prog_compiler(&refusing_compiler);
    auto e = element("KVV86", std::string(64, '1'));
    PGMIO_KEY_PROG_OPTIONS options;
    options.support_level = 1;
    options.keep_stapl = true;
    EXPECT_FALSE(pgmio_generate_element_key_prog_file(*e, options, FIO_PATH()));
    // One message only: the refusal text of the compiler is not passed on as a message of its own.
    EXPECT_EQ(ids(), std::vector<unsigned>{210006});
    EXPECT_EQ(m_messages.messages()[0].text, "Can't save or open file " + m_out.file("key.ekp"));
    EXPECT_FALSE(fs::exists(m_out.file("key.ekp")));
    EXPECT_TRUE(fs::exists(m_out.file("key.ekp.jam")));
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));

    // An element without a key, and a device without key data.
    m_messages.clear();
    // Built without the helper because that sets a key. The display name given next is what the
    // message shows in place of the device name.
    auto no_key = std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device("KVV86"));
    no_key->set_user_display_name("dev1");
    EXPECT_FALSE(pgmio_generate_element_key_prog_file(*no_key, options, FIO_PATH()));
    ASSERT_EQ(ids(), std::vector<unsigned>{210200});
    EXPECT_EQ(m_messages.messages()[0].text, "Device dev1 doesn't support encryption");
    m_messages.clear();
    // This element does have a key, so the same message here comes from the device and not from an
    // absent key.
    auto orb = element("ORB140", std::string(32, '1'));
    EXPECT_FALSE(pgmio_generate_element_key_prog_file(*orb, options, FIO_PATH()));
    EXPECT_EQ(ids(), std::vector<unsigned>{210200});

    // An EKP in a folder that does not exist.
    m_messages.clear();
    pgmio_set_key_prog_compiler(&copying_compiler);
    // The STAPL copy is written beside the EKP, so both fail in the absent folder. The failure of
    // the copy does not end the call, as the second message shows.
    e->set_kpf_path(FIO_PATH(m_out.file("missing/key.ekp")));
    EXPECT_FALSE(pgmio_generate_element_key_prog_file(*e, options, FIO_PATH()));
    EXPECT_EQ(ids(), (std::vector<unsigned>{210006, 210006}));  // the STAPL copy, then the EKP
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));
}

// ---------------------------------------------------------------------------
// The job's walk over its marked elements

// A job whose elements stay with the test: elements that carry keys are not
// the pages' to delete, so every element is taken out before the job goes.
class EkpJob : public EkpFile {
protected:
    // The job goes first, while the elements it points to still exist. They are members of the
    // fixture and are destroyed only after TearDown.
    void TearDown() override
    {
        release_job();
        EkpFile::TearDown();
    }

    // Does nothing to the elements when there is no job yet, so make_job can call it at any time.
    void release_job()
    {
        if (m_job) {
            for (unsigned page = 0; page < m_job->get_n_pages(); ++page)
                for (unsigned chain = 0; chain < m_job->get_width(); ++chain)
                    while (m_job->del_sof_file(0, chain, page)) {}
        }
        m_job.reset();
    }

    // Empties the previous job before replacing it, since the assignment destroys that job.
    // Elements added earlier stay in m_elements but belong to no job any more.
    void make_job(unsigned width, unsigned n_pages)
    {
        release_job();
        m_job = std::make_unique<PGMIO_CCF>(FIO_PATH(m_out.file("out.pof")), "CFG1", &m_options, width, n_pages, false,
                                            10.0, 1.0, false, false);
        ASSERT_TRUE(m_job->set_width(width));
    }

    // Adds an element of the device with the key (empty: none) at the end of
    // the chain; marked elements write ekp_name in the output folder.
    PGM_CHAIN_ELEMENT& add(const char* device, const std::string& key_hex, const std::string& ekp_name, unsigned chain,
                           unsigned page)
    {
        // The job receives a bare pointer while the unique_ptr moves to m_elements, which keeps
        // the ownership with the fixture. The returned reference stays valid when the vector
        // grows, because only the pointers move and not the elements.
        auto e = std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device(device));
        EXPECT_NE(e->get_device(), nullptr) << device;
        e->set_bitfield(new PGMIO_BITFIELD("test", 8));
        for (size_t i = 0; i < key_hex.size(); ++i) e->set_key_char(PGM_AES_KEY_1, uint32_t(i + 1), key_hex[i]);
        // An empty name leaves the element unmarked, which makes it one the job has to pass over
        // even though it may carry a key.
        if (!ekp_name.empty()) {
            e->set_generate_key_prog_file(true);
            e->set_kpf_path(FIO_PATH(m_out.file(ekp_name)));
        }
        EXPECT_TRUE(m_job->add_chain_element(e.get(), PGMIO_CCF::END, chain, page));
        m_elements.push_back(std::move(e));
        return *m_elements.back();
    }

    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& m : m_messages.messages()) out.push_back(m.text);
        return out;
    }

    // The job is given the address of the options, so they are declared before it and outlive it.
    PGMIO_FILE_OPTIONS m_options;
    std::unique_ptr<PGMIO_CCF> m_job;
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> m_elements;
};

TEST_F(EkpJob, NothingMarkedWritesNothing)
{
    // A job without pages has nothing to walk over, and that counts as success.
    make_job(1, 0);
    EXPECT_TRUE(m_job->generate_key_prog_file(FIO_PATH()));
    make_job(2, 1);
    // Both elements have keys but no mark, so the test shows that a key alone does not lead to a
    // file.
    add("KVV86", std::string(64, '1'), "", 0, 0);
    add("TMB52", std::string(32, '2'), "", 1, 0);
    EXPECT_TRUE(m_job->generate_key_prog_file(FIO_PATH()));
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
    EXPECT_TRUE(fs::is_empty(m_out.path()));
}

TEST_F(EkpJob, TheMarkedElementsGetCompiledCompressedPrograms)
{
    // The compiler of the build; the settings ask for the STAPL copies.
    pgmio_set_key_prog_compiler(nullptr);
    // One setting keeps the STAPL text next to each EKP, the other drops the creator notes so that
    // the device note comes first.
    PGM_TEST::SettingOverride jam("PGM_GEN_JAM_EKP", "on");
    PGM_TEST::SettingOverride skip("pgmio_test_skip_pof_creator_id", "on");
    make_job(2, 2);
    add("KVV86", "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", "a.ekp", 0, 0);
    add("TMB52", std::string(32, '5'), "", 1, 0);  // not marked
    // Stands on the second page, so the order of the messages shows that the walk goes through
    // page 0 before page 1.
    add("TMB52", "0123456789ABCDEF0123456789ABCDEF", "b.ekp", 0, 1);
    ASSERT_TRUE(m_job->generate_key_prog_file(FIO_PATH())) << m_messages.dump();
    // Pages first, then chains, then elements.
    EXPECT_EQ(ids(), (std::vector<unsigned>{210118, 210118}));
    EXPECT_EQ(texts(), (std::vector<std::string>{"Created EKP file " + m_out.file("a.ekp"),
                                                 "Created EKP file " + m_out.file("b.ekp")}));
    for (const char* name : {"a.ekp", "b.ekp"}) {
        SCOPED_TRACE(name);
        const std::string ekp = m_out.file(name);
        const std::string stapl = read_file(ekp + ".jam");
        EXPECT_EQ(stapl.rfind("NOTE \"DEVICE\" ", 0), 0u);
        // The CRC statement against python3's crcmod.
        const size_t crc_at = stapl.rfind("CRC ");
        ASSERT_NE(crc_at, std::string::npos);
        // The CRC covers everything before its own statement, so the bytes are cut off exactly
        // there.
        const std::vector<uint8_t> covered(stapl.begin(), stapl.begin() + long(crc_at));
        const long crc = PGM_TEST::crcmod_crc(covered, "crcmod.predefined.mkCrcFun('x-25')");
        // A negative result means that Python or the module could not be used, which is reported
        // as such and not as a wrong CRC.
        ASSERT_GE(crc, 0) << "python3 with crcmod is needed";
        char statement[16];
        std::snprintf(statement, sizeof statement, "CRC %04lX;\n", crc);
        EXPECT_EQ(stapl.substr(crc_at), statement);
        // The EKP inflates to what the compiler makes of the STAPL copy.
        std::string report;
        // The output goes to the temporary folder and is removed right after reading, because that
        // folder must be empty at the end of the test.
        ASSERT_EQ(jbc2_compile((ekp + ".jam").c_str(), m_tmp.file("check.jbc").c_str(), 0, 0, 0, &report), 0) << report;
        const std::string compiled = read_file(m_tmp.file("check.jbc"));
        fs::remove(m_tmp.file("check.jbc"));
        const std::string zipped = read_file(ekp);
        std::vector<uint8_t> in(zipped.begin(), zipped.end()), out;
        ASSERT_EQ(zlib_uncompress_vector(in, out), 0);
        EXPECT_EQ(std::string(out.begin(), out.end()), compiled);
        // Shows that the file on disk really is compressed; uncompressed byte code would be
        // identical to the compiler's output.
        EXPECT_NE(zipped, compiled);
        EXPECT_EQ(mode_of(ekp), 0600u);
        EXPECT_EQ(mode_of(ekp + ".jam"), 0600u);
    }
    // Two EKPs and two STAPL copies. The unmarked element has added nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_out.path()), fs::directory_iterator()), 4);
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));
}

TEST_F(EkpJob, SettingsShapeTheFilesAndTheFirstFailureEndsTheWalk)
{
    PGM_TEST::SettingOverride skip("pgmio_test_skip_pof_creator_id", "on");
    make_job(2, 1);
    // HLW118's family has no design-security support without the setting
    // that allows it; the walk ends there and the next element is left.
    add("HLW118", std::string(64, 'A'), "h.ekp", 0, 0);
    add("KVV86", std::string(64, 'B'), "k.ekp", 1, 0);
    EXPECT_FALSE(m_job->generate_key_prog_file(FIO_PATH()));
    EXPECT_EQ(texts(), std::vector<std::string>{"Device HLW118 doesn't support encryption"});
    EXPECT_TRUE(fs::is_empty(m_out.path()));

    // Allowed, with the key-secure bits, SVF files and no compression.
    m_messages.clear();
    {
        // The overrides live only in this block, so the walk further down runs without them.
        PGM_TEST::SettingOverride allow("PGM_ALLOW_OLMEN_GX_EKP", "on");
        PGM_TEST::SettingOverride secure("PGM_GEN_KEY_SECURE_EKP", "on");
        PGM_TEST::SettingOverride uncompressed("PGM_GEN_UNCMP_EKP", "on");
        PGM_TEST::SettingOverride svf("PGM_GEN_SVF_EKP", "on");
        ASSERT_TRUE(m_job->generate_key_prog_file(FIO_PATH())) << m_messages.dump();
    }
    // The messages alternate because each element is finished, SVF files included, before the next
    // one starts.
    EXPECT_EQ(ids(), (std::vector<unsigned>{210118, 210119, 210118, 210119}));
    const std::string h = read_file(m_out.file("h.ekp"));  // the copying compiler: the STAPL text itself
    EXPECT_NE(h.find("NOTE \"KEY_SECURE\" \"ENABLED\";\n"), std::string::npos);
    EXPECT_NE(h.find("ACTION KEY_CONFIGURE = SET_CONFIGURE_KEY_FLAG, EXECUTE;\n"), std::string::npos);
    for (const char* f : {"h.ekp.pgm.svf", "h.ekp.cfg.svf", "k.ekp.pgm.svf", "k.ekp.cfg.svf"})
        EXPECT_EQ(mode_of(m_out.file(f)), 0600u) << f;
    // The setting for STAPL copies was not switched on, so none may appear although the SVF files
    // do.
    EXPECT_FALSE(fs::exists(m_out.file("h.ekp.jam")));

    // A marked element without a key fails the walk.
    m_messages.clear();
    make_job(1, 1);
    // Marked but without a key: the walk does not pass over such an element, it fails with the
    // same message as for a device without encryption support.
    PGM_CHAIN_ELEMENT& bare = add("TMB52", "", "t.ekp", 0, 0);
    bare.set_user_display_name("dev3");
    EXPECT_FALSE(m_job->generate_key_prog_file(FIO_PATH()));
    EXPECT_EQ(texts(), std::vector<std::string>{"Device dev3 doesn't support encryption"});
    EXPECT_FALSE(fs::exists(m_out.file("t.ekp")));
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));
}

TEST_F(EkpJob, TheFlashFamilyNeedsItsOwnProgrammingObjectFile)
{
    // The flash-based family writes its configuration block from the
    // programming object file: one of another family is refused.
    make_job(1, 1);
    add("KLDA06", std::string(32, '7'), "f.ekp", 0, 0);
    // The path is of the right file type but made for another device, so the refusal depends on
    // the content and not on the extension.
    EXPECT_FALSE(m_job->generate_key_prog_file(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.pof")));
    EXPECT_EQ(texts(), std::vector<std::string>{"Input file is incompatible with selected output file. Tev 10 EKP "
                                                "file generation can only accept pof as input"});
    EXPECT_EQ(ids(), std::vector<unsigned>{16250});
    // The input is refused before any output is begun, so neither folder has a file in it.
    EXPECT_TRUE(fs::is_empty(m_out.path()));
    EXPECT_TRUE(fs::is_empty(m_tmp.path()));
}

}  // namespace
