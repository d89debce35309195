// Fuse values: the text forms of each kind of parameter, the fuse model of
// the shipped device-manager families and fuse parameter files.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_device_export.h"
#include "pgmio_fuse_convert.h"
#include "pgmio_security_export.h"

namespace {

using namespace PGMIO_FUSE_CONVERT;
using PGM_TEST::expect_internal_error;
using PGM_TEST::MessageCapture;
using PGM_TEST::SettingOverride;
using PGM_TEST::TempDir;

// Passed to the expect_internal_error calls as the source the failed check must be reported from,
// next to the text of the condition.
constexpr const char* k_fuse = "pgm/pgmio/pgmio_fuse";

// Builds the whole refusal message. The rule has to bring its own final full stop, because nothing
// is added after it. Conversion tests compare the result for equality, so blanks and letter case
// count too.
std::string quoted(const char* name, const std::string& value, const std::string& rule)
{
    return std::string("Invalid ") + name + " value \"" + value + "\". The value must " + rule;
}

// ---- Reading conversions ---------------------------------------------------

TEST(FuseConvert, WordsFromText)
{
    using CONV = std::function<uint32_t(const std::string&, std::string&)>;
    // The lambdas give converters with different parameter lists one common signature, so that a
    // single table can drive them. The parameter name is fixed to "p", which is why the expected
    // messages name "p".
    const CONV bool_ = [](const std::string& v, std::string& e) { return convert_from_bool("p", v, e); };
    const CONV quad = [](const std::string& v, std::string& e) { return convert_from_quad_bool("p", v, e); };
    // The extra argument is the number of fuses in the field. Three give 0x7, while 40 no longer
    // fits the 32-bit result and gives 0xFFFFFFFF.
    const CONV flex3 = [](const std::string& v, std::string& e) { return convert_from_kron_bool("p", v, 3, e); };
    const CONV flex40 = [](const std::string& v, std::string& e) { return convert_from_kron_bool("p", v, 40, e); };
    const CONV hex = [](const std::string& v, std::string& e) { return convert_from_hex("p", v, e); };
    const CONV dec = [](const std::string& v, std::string& e) { return convert_from_decimal("p", v, e); };
    const CONV delay = [](const std::string& v, std::string& e) { return convert_from_startup_delay("p", v, e); };
    // The field width selects the encoding. Four bits know only "None" and "384" (0xF). Eight bits
    // hold one nibble for each size, 0x0F for "256" and 0xF0 for "384".
    const CONV key4 = [](const std::string& v, std::string& e) { return convert_from_pubkey_size("p", v, 4, e); };
    const CONV key8 = [](const std::string& v, std::string& e) { return convert_from_pubkey_size("p", v, 8, e); };
    const CONV rma = [](const std::string& v, std::string& e) { return convert_from_rma_counter("p", v, e); };
    const CONV base = [](const std::string& v, std::string& e) { return convert_from_pts_counter_base("p", v, e); };
    const std::string blown = "be either \"Blown\" or \"Not blown\".";
    // Boolean text is lowered before it is compared, so the message for " Blown" quotes " blown",
    // with the leading blank kept. Hexadecimal text is quoted as typed. An RMA count n from 1 to 6
    // fills nibble n + 1, so "3" gives bits 16 to 19; it is matched as text, which is why "03" is
    // refused.
    const struct {
        // Points at one of the lambdas above, which outlive the table.
        const CONV* conv;
        std::string value;
        uint32_t result;
        std::string error;  // empty: accepted
    } cases[] = {
        {&bool_, "Blown", 1, ""},
        {&bool_, "BLOWN", 1, ""},
        {&bool_, "not Blown", 0, ""},
        {&bool_, " Blown", 0, quoted("p", " blown", blown)},
        {&quad, "Blown", 0xF, ""},
        {&quad, "Not blown", 0, ""},
        {&quad, "yes", 0, quoted("p", "yes", blown)},
        {&flex3, "Blown", 0x7, ""},
        {&flex40, "Blown", 0xFFFFFFFF, ""},
        {&flex3, "x", 0, quoted("p", "x", "be be \"Blown\" or \"Not blown\".")},
        {&hex, "0x1F", 0x1F, ""},
        {&hex, "1F", 0x1F, ""},
        {&hex, "Ax1F", 0x1F, ""},
        {&hex, "0xFFFFFFFF", 0xFFFFFFFF, ""},
        {&hex, "0x", 0, quoted("p", "0x", "be in hexadecimal numbers.")},
        {&hex, "0x123456789", 0, quoted("p", "0x123456789", "be in hexadecimal numbers.")},
        {&hex, "0x1G", 0, quoted("p", "0x1G", "be in hexadecimal numbers.")},
        {&dec, "4294967295", 0xFFFFFFFF, ""},
        {&dec, "12a", 0, quoted("p", "12a", "be in decimal numbers.")},
        {&delay, "10ms", 0, ""},
        {&delay, "4MS", 1, ""},
        {&delay, "None", 2, ""},
        {&delay, "100ms", 3, ""},
        {&delay, "5ms", 0, quoted("p", "5ms", "be \"None\", \"4ms\", \"10ms\" or \"100ms\".")},
        {&key4, "384", 0xF, ""},
        {&key4, "256", 0, quoted("p", "256", "be either \"None\" or \"384\".")},
        {&key8, "256", 0x0F, ""},
        {&key8, "384", 0xF0, ""},
        {&key8, "NONE", 0, ""},
        {&key8, "512", 0, quoted("p", "512", "be \"None\", \"256\" or \"384\".")},
        {&rma, "0", 0, ""},
        {&rma, "3", 0x000F0000, ""},
        {&rma, "6", 0xF0000000, ""},
        {&rma, "7", 0, quoted("p", "7", "be 0 to 6.")},
        {&rma, "03", 0, quoted("p", "03", "be 0 to 6.")},
        {&base, "255", 255, ""},
        {&base, "0xFF", 255, ""},
        {&base, "256", 0, quoted("p", "256", "be 0 to 255.")},
    };
    for (const auto& c : cases) {
        // Starting from a non-empty text proves that an accepted value clears the error, not
        // merely that it leaves it alone.
        std::string error = "stale";
        const uint32_t result = (*c.conv)(c.value, error);
        EXPECT_EQ(error, c.error) << c.value;
        // For a refused value only the message is checked; the 0 in the result column is a filler
        // there.
        if (c.error.empty()) {
            EXPECT_EQ(result, c.result) << c.value;
        }
    }
}

TEST(FuseConvert, ArraysFromText)
{
    std::string error;
    // Byte-array hexadecimal: the last digit is the low half of byte 0.
    EXPECT_EQ(convert_from_hex("p", "0x0123456789ABCDEF", 64, error),
              (BYTES{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
    // The result is as long as the digits need, not as the field: three digits give two bytes, the
    // upper half of the last one being zero, although the field has 64 bits.
    EXPECT_EQ(convert_from_hex("p", "x123", 64, error), (BYTES{0x23, 0x01}));
    // A trailing blank is not trimmed. The array forms signal a refusal by an empty vector
    // together with the error text.
    EXPECT_TRUE(convert_from_hex("p", "0x12 ", 64, error).empty());
    EXPECT_EQ(error, quoted("p", "0x12 ", "be in hexadecimal numbers."));

    // Cancellation ids: row j carries id k at column (k + shift j) mod 32.
    BYTES ids = convert_from_cancel_id("c", "0, 31", 128, error);
    EXPECT_EQ(error, "");
    // 128 bits are four rows of four bytes.
    BYTES expected(16, 0);
    // The row shifts are 0, 4, 6 and 8. Id 0 therefore lies in columns 0, 4, 6 and 8, and id 31
    // wraps round to columns 31, 3, 5 and 7.
    for (auto [row, col] : {std::pair{0, 0}, {0, 31}, {1, 4}, {1, 3}, {2, 6}, {2, 5}, {3, 8}, {3, 7}})
        expected[4 * row + col / 8] |= uint8_t(1u << (col % 8));
    EXPECT_EQ(ids, expected);
    // The text form joins the ids with a bare comma, so the blank of the input does not come back.
    EXPECT_EQ(convert_to_cancel_id(ids.data(), 128), "0,31");
    // Id 7 was never set, so this line changes nothing; the next one takes away a bit that was
    // set.
    ids[3 * 4 + 1] &= uint8_t(~0x80);  // row 3, column 15: id 7 missing there (7 + 8)
    ids[3 * 4 + 0] &= uint8_t(~0x80);  // row 3, column 7: id 31 missing there
    // An id is listed only if its bit is present in the rows of the field. Id 31 still has its
    // bits in rows 0 to 2, but the gap in row 3 drops it.
    EXPECT_EQ(convert_to_cancel_id(ids.data(), 128), "0");
    // Leading zeros do not change an id; a long run of digits is still above 31.
    const BYTES padded = convert_from_cancel_id("c", "000, 0031", 128, error);
    EXPECT_EQ(error, "");
    // Compares whole arrays, so the padded ids must set the same bits in all four rows.
    EXPECT_EQ(padded, convert_from_cancel_id("c", "0,31", 128, error));
    // No ids is a valid value and gives 32 zero bytes for 256 bits. That must stay distinct from
    // the empty vector of a refused list. Text from "#" on is ignored.
    for (const char* empty : {"", "#", "   # revoked later"})
        EXPECT_EQ(convert_from_cancel_id("c", empty, 256, error), BYTES(32, 0)) << empty;
    // The limit applies to the number and not to the count of digits: "032" is 32 and refused,
    // while "0031" above was accepted. An empty item between two commas and a blank inside an item
    // are refused as well.
    for (const char* bad : {"1,,2", "32", "a", "1,", "032", "99999999999", "1 2"}) {
        const BYTES none = convert_from_cancel_id("c", bad, 128, error);
        if (std::string(bad) == "1,") {  // text after the last comma is only an item when not empty
            EXPECT_EQ(error, "");
            continue;
        }
        EXPECT_TRUE(none.empty()) << bad;
        EXPECT_EQ(error, quoted("c", bad, "be 0 to 31.")) << bad;
    }
    // 256-bit fields repeat the shifts in rows 4 to 7.
    const BYTES wide = convert_from_cancel_id("c", "1", 256, error);
    // Byte 16 is the first byte of row 4. The shift there is 0 again, so id 1 is bit 1, or 0x02.
    EXPECT_EQ(wide[16], 0x02);
    EXPECT_EQ(convert_to_cancel_id(wide.data(), 256), "1");

    // Counters: checked, but no counter bits.
    EXPECT_EQ(convert_from_pts_counter("t", "495", 240, error), BYTES(30, 0));
    // The upper limit is the 240 counter bits plus the largest base of 255, which makes 495.
    EXPECT_TRUE(convert_from_pts_counter("t", "496", 240, error).empty());
    EXPECT_EQ(error, quoted("t", "496", "be 0 to 495."));
    // Here the limit is the field width itself, so 64 is the last accepted value for 64 bits.
    // Decimal and "0x" input obey the same limit.
    EXPECT_EQ(convert_from_svn_counter("s", "64", 64, error), BYTES(8, 0));
    EXPECT_EQ(convert_from_svn_counter("s", "0x40", 64, error), BYTES(8, 0));
    EXPECT_TRUE(convert_from_svn_counter("s", "65", 64, error).empty());
    EXPECT_EQ(error, quoted("s", "65", "be 0 to 64."));
    // A wrong field width is a fault of the caller and not of the text, so it raises an internal
    // error instead of filling the error string.
    expect_internal_error("bit_size > 0", k_fuse, [&] { convert_from_svn_counter("s", "1", 0, error); });
    expect_internal_error("bit_size == (32 * 4) || bit_size == (32 * 8)", k_fuse,
                          [&] { convert_from_cancel_id("c", "1", 64, error); });
}

TEST(FuseConvert, TextFromValues)
{
    // The same bytes as in the reading test, so the two directions are held to one byte order.
    const BYTES number{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    EXPECT_EQ(convert_to_hex(number.data(), 64), "0x0123456789ABCDEF");
    // The array form keeps leading zeros up to the field width; the single-word form below prints
    // only the digits it needs.
    EXPECT_EQ(convert_to_hex(BYTES(8, 0).data(), 64), "0x0000000000000000");
    EXPECT_EQ(convert_to_hex(0x1Fu), "0x1F");
    EXPECT_EQ(convert_to_decimal(0x80000000u), "2147483648");
    EXPECT_EQ(convert_to_bool(1), "Blown");
    EXPECT_EQ(convert_to_quad_bool(0), "Not blown");
    EXPECT_EQ(convert_to_quad_bool(7), "0x7");  // partly blown device data, shown as bits
    EXPECT_EQ(convert_to_kron_bool(3, 2), "Blown");
    EXPECT_EQ(convert_to_startup_delay(2), "None");
    EXPECT_EQ(convert_to_pubkey_size(0xF, 4), "384");
    EXPECT_EQ(convert_to_pubkey_size(0x0F, 8), "256");
    // The highest nibble that counts decides. Bits 8 to 11 and 24 to 27 count only when all four
    // are set: 0xEFF is still "0", and 0x0EFFFFFF falls back to "4". In bits 12 to 15, 20 to 23
    // and 28 to 31 a single bit is enough, as 0x1000, 0x100000 and 0x10000000 show.
    const struct {
        uint32_t word;
        const char* text;
    } rma[] = {{0, "0"},          {0xEFF, "0"},      {0xF00, "1"},     {0x1000, "2"},
               {0x2000, "2"},     {0xF0000, "3"},    {0x100000, "4"},  {0x0EFFFFFF, "4"},
               {0x0F000000, "5"}, {0x10000000, "6"}, {0xF0000000, "6"}};
    for (const auto& r : rma) EXPECT_EQ(convert_to_rma_counter(r.word), r.text) << r.word;
    // 248 bits: counter bits 0 to 9 set and base 5 give 15.
    BYTES pts(31, 0);
    // The first 30 bytes are the 240 counter bits, and byte 30 is the base. Eight bits here and
    // two in the next byte make 10, and 10 + 5 = 15.
    pts[0] = 0xFF;
    pts[1] = 0x03;
    pts[30] = 5;
    EXPECT_EQ(convert_to_pts_counter(pts.data(), 248), "15");
    BYTES svn(8, 0);
    EXPECT_EQ(convert_to_svn_counter(svn.data(), 64), "0");
    // Only bit 63 is set. The result is the position of the highest set bit plus one, not the
    // number of set bits, which would be 1.
    svn[7] = 0x80;
    EXPECT_EQ(convert_to_svn_counter(svn.data(), 64), "64");
    // Converting back needs the base byte behind the counter bits, so the 240 bits that the
    // reading direction takes are refused here.
    expect_internal_error("data && bit_size == 248", k_fuse, [&] { convert_to_pts_counter(pts.data(), 240); });
    // The shifts are defined for rows 0 to 7, the eight rows of a 256-bit field.
    expect_internal_error("Row index out of range", k_fuse, [] { get_cancel_id_col_index(1, 8); });
    // Surrounding blanks and a capital X are tolerated, but the prefix and at least one digit are
    // required. This is stricter than convert_from_hex, which also takes "1F" without a prefix.
    EXPECT_TRUE(is_hex_value(" 0X1f "));
    EXPECT_FALSE(is_hex_value("0x"));
    EXPECT_FALSE(is_hex_value("1f"));
}

// Describes one field by its place, width and type. Members not set here keep their defaults, and
// the name matches the "p" that the transfers pass in.
FUSE_INFO entry(uint32_t row, uint32_t column, uint32_t bits, PGM_COMMON_XML_ENUM type, bool read_only = false,
                bool hex_input = false)
{
    FUSE_INFO info;
    info.row = row;
    info.column = column;
    info.bit_size = bits;
    info.type = type;
    info.param_name = "p";
    info.read_only = read_only;
    info.hex_input = hex_input;
    return info;
}

// The bits a transfer sets, checked against the field's place.
TEST(FuseConvert, TransferMasks)
{
    // Four rows of 32 bits for the values, the write mask and the read mask. They start at zero,
    // so a set bit can only come from the transfer under test.
    struct BANK {
        BYTES bv = BYTES(16, 0), wm = BYTES(16, 0), rm = BYTES(16, 0);
    };
    std::string error;
    {
        // A read-only entry without write permission: value and read bits only.
        BANK b;
        // The bank starts at row 10, so row 11 begins at byte 4. Shifting 0xA5 up to column 4
        // gives 0xA50, which is split into 0x50 in byte 4 and 0x0A in byte 5. The read mask 0xFF0
        // is split in the same way.
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 10, false,
                                                     entry(11, 4, 8, PGM_XML_ENUM_HEX, true), "p", "0xA5", error));
        EXPECT_EQ(b.bv[4], 0x50);
        EXPECT_EQ(b.bv[5], 0x0A);
        EXPECT_EQ(b.rm[4], 0xF0);
        EXPECT_EQ(b.rm[5], 0x0F);
        EXPECT_EQ(b.wm, BYTES(16, 0));
    }
    {
        // Hexadecimal input of a counter base: no range check, low 8 bits, masks set.
        BANK b;
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 0, false,
                                                     entry(0, 0, 8, PGM_XML_ENUM_PTS_COUNTER_BASE, false, true), "p",
                                                     "0x1FF", error));
        // 0x1FF would be refused as a decimal counter base, since 511 is above 255. As raw bits it
        // is cut to the 8-bit field, leaving 0xFF.
        EXPECT_EQ(b.bv[0], 0xFF);
        EXPECT_EQ(b.wm[0], 0xFF);
        EXPECT_EQ(b.rm[0], 0xFF);
        // Without the flag: the number, but neither mask.
        BANK c;
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(c.bv.data(), c.wm.data(), c.rm.data(), 0, false,
                                                     entry(0, 0, 8, PGM_XML_ENUM_PTS_COUNTER_BASE), "p", "7", error));
        EXPECT_EQ(c.bv[0], 7);
        EXPECT_EQ(c.wm[0] | c.rm[0], 0);
        // A hexadecimal-input BOOL.
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(c.bv.data(), c.wm.data(), c.rm.data(), 0, false,
                                                     entry(1, 0, 1, PGM_XML_ENUM_BOOL, false, true), "p", "0x1",
                                                     error));
        // Row 1 starts at byte 4, so the counter value that the previous transfer left in byte 0
        // is not touched.
        EXPECT_EQ(c.bv[4], 1);
    }
    {
        // Security options and the user CRC get no write bits unless the setting says so.
        BANK b;
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 0, true,
                                                     entry(0, 0, 4, PGM_XML_ENUM_DIS_JTAG), "p", "Blown", error));
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 0, true,
                                                     entry(0, 4, 4, PGM_XML_ENUM_USER_CRC), "p", "Blown", error));
        // The two four-bit fields share byte 0. Both leave their value and read bits, but neither
        // leaves a write bit.
        EXPECT_EQ(b.bv[0], 0xFF);
        EXPECT_EQ(b.wm[0], 0x00);
        EXPECT_EQ(b.rm[0], 0xFF);
        SettingOverride on("pgmio_fuse_program_security_options", "on");
        ASSERT_TRUE(transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 0, true,
                                                     entry(0, 0, 4, PGM_XML_ENUM_DIS_JTAG), "p", "Blown", error));
        // Only the security option was transferred again, so its low nibble gains write bits and
        // the nibble of the user CRC stays clear.
        EXPECT_EQ(b.wm[0], 0x0F);
    }
    {
        // A refused value changes no bit.
        BANK b;
        EXPECT_FALSE(transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 0, true,
                                                      entry(0, 0, 64, PGM_XML_ENUM_HEX), "p", "0xZZ", error));
        EXPECT_EQ(b.bv, BYTES(16, 0));
        EXPECT_EQ(b.rm, BYTES(16, 0));
        // A BOOL of 64 bits is a contradiction in the fuse description, which no input text could
        // cure, so it is an internal error and not a refusal.
        expect_internal_error("Detected invalid type when transferring to param pair fuse info for 'p'", k_fuse, [&] {
            transfer_param_pair_to_fuse_info(b.bv.data(), b.wm.data(), b.rm.data(), 0, true,
                                             entry(0, 0, 64, PGM_XML_ENUM_BOOL), "p", "Blown", error);
        });
    }
}

// ---- The fuse model on the shipped families ---------------------------------

const DIZ_IVOICE* device(const char* name)
{
    // The check is not fatal, so for an unknown name the test carries on with a null device.
    const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(name);
    EXPECT_NE(d, nullptr) << name;
    return d;
}

// One bank as the fuse object reports it. The pointers refer to arrays held by the object and are
// null while the bank is not loaded, so the tests fetch a new view after reading another file.
struct BANK_VIEW {
    uint32_t bank = 0, start = 0, rows = 0;
    uint8_t* bv = nullptr;
    uint8_t* wm = nullptr;
    uint8_t* rm = nullptr;
};

// Looks a bank up by its id, unlike the overload that takes a list index and reports the id. The
// two can differ: GLM196 has three banks, and one of them has id 5.
BANK_VIEW bank_by_id(const PGMIO_FUSE& fuse, uint32_t id)
{
    BANK_VIEW v;
    v.bank = id;
    EXPECT_TRUE(fuse.get_fuse_bank_info(id, v.start, v.rows, &v.bv, &v.wm, &v.rm)) << id;
    return v;
}

// The little-endian word of row r (counted from the bank's start row).
uint32_t row_word(const uint8_t* a, uint32_t r)
{
    // The bytes are widened before the shift. Otherwise a byte of 0x80 or more, shifted by 24,
    // would reach the sign bit of an int.
    return uint32_t(a[4 * r]) | uint32_t(a[4 * r + 1]) << 8 | uint32_t(a[4 * r + 2]) << 16 |
           uint32_t(a[4 * r + 3]) << 24;
}

TEST(FuseModel, BindingAndRowGroups)
{
    PGMIO_FUSE fuse;
    // Binding to no device is allowed and leaves the object unbound.
    fuse.init(nullptr);
    EXPECT_EQ(fuse.get_device(), nullptr);
    const DIZ_IVOICE* skl = device("SKL94");
    fuse.init(skl);
    ASSERT_EQ(fuse.get_fuse_bank_count(), 3u);
    uint32_t bank = 0, start = 0, rows = 0;
    // A non-null start value shows that the call itself stores the null pointer checked below.
    uint8_t* bv = reinterpret_cast<uint8_t*>(1);
    ASSERT_TRUE(fuse.get_fuse_bank_info(1u, bank, start, rows, &bv, nullptr, nullptr));
    EXPECT_EQ(bank, 1u);
    EXPECT_EQ(start, 16u);
    EXPECT_EQ(bv, nullptr);  // listed, not loaded
    EXPECT_FALSE(fuse.get_fuse_bank_info(3u, bank, start, rows, &bv, nullptr, nullptr));

    // Reduces the groups of one bank to bank, start row and row count, so that a whole list can be
    // compared at once. An index past the last bank gives an empty list.
    auto groups = [&](uint32_t index) {
        std::vector<std::vector<uint32_t>> out;
        for (const PGMIO_FUSE_INFO& g : fuse.get_fuse_info_list(index))
            out.push_back({g.get_bank(), g.get_start_row(), g.get_row_count()});
        return out;
    };
    EXPECT_EQ(groups(0), (std::vector<std::vector<uint32_t>>{{0, 0, 2}}));
    // Five groups cover rows 16 to 23 without a gap: 1 + 1 + 1 + 1 + 4 = 8 rows.
    EXPECT_EQ(groups(1),
              (std::vector<std::vector<uint32_t>>{{1, 16, 1}, {1, 17, 1}, {1, 18, 1}, {1, 19, 1}, {1, 20, 4}}));
    EXPECT_EQ(groups(2).front(), (std::vector<uint32_t>{2, 39, 8}));  // the group ends at the entry that completes it
    EXPECT_TRUE(groups(3).empty());
    // Start values that differ from the expected results, so an output left unwritten would be
    // noticed.
    uint32_t ub = 9, ur = 9, uc = 9;
    EXPECT_TRUE(fuse.get_user_fuses_info(ub, ur, uc));
    EXPECT_EQ((std::vector<uint32_t>{ub, ur, uc}), (std::vector<uint32_t>{0, 0, 2}));
    {
        SettingOverride on("pgmio_fuse_program_user_fuses", "on");
        EXPECT_TRUE(fuse.get_user_fuses_info(ub, ur, uc));
        // With the setting on, the call still succeeds but reports no rows. A caller has to look
        // at the count and not only at the return value.
        EXPECT_EQ(uc, 0u);
    }

    // A device of the bound family changes nothing; another family rebinds.
    TempDir dir;
    // Loads the banks first; otherwise nothing would show whether the next init keeps or drops
    // them.
    ASSERT_TRUE(fuse.read_fuse_file(dir.write("a.fuse", "owner_id = 0x5\n"), true));
    const DIZ_IVOICE* twin = device("SKL94");
    fuse.init(twin);
    EXPECT_NE(bank_by_id(fuse, 1).bv, nullptr);
    fuse.init(device("GLM196"));
    EXPECT_EQ(fuse.get_device()->get_name(), "GLM196");
    ASSERT_EQ(fuse.get_fuse_bank_count(), 3u);
    // The new family's bank is listed but has no arrays until a file is read for it.
    EXPECT_EQ(bank_by_id(fuse, 5).bv, nullptr);
    uint32_t c[6];
    EXPECT_FALSE(fuse.get_fuse_vab_counters(c[0], c[1], c[2], c[3], c[4], c[5]));

    // A family without fuses.
    PGMIO_FUSE none;
    none.init(device("TMB52"));
    EXPECT_EQ(none.get_fuse_bank_count(), 0u);
    EXPECT_TRUE(none.get_fuse_info_list(0).empty());
    EXPECT_EQ(none.get_fuse_security_options(), 0u);
    MessageCapture messages;
    // Without a fuse description the write fails quietly: it returns false and reports no message.
    EXPECT_FALSE(none.write_fuse_file(dir.file("none.fuse")));
    EXPECT_TRUE(messages.messages().empty());
}

// Shared input of the reading and writing tests, whose expected bits are worked out from these
// values. It mixes blown and unblown options, a read-only parameter (rma_counter), a hidden one
// (test_mode) and counters in decimal form, so a change here must be carried into both tests.
const char* const k_settings =
    "dis_jtag = Blown\n"
    "secure_clock = Not blown\n"
    "fw_cosign = Blown\n"
    "user_crc = Blown\n"
    "startup_delay = 100ms\n"
    "clock_boost = Blown\n"
    "pubkey_size = 384\n"
    "boot_select = 0x2\n"
    "owner_id = 0x12345678\n"
    "rma_counter = 3\n"
    "key_cancel = 0, 31\n"
    "user_fuses = 0x0123456789ABCDEF\n"
    "pts_counter = 32\n"
    "pts_counter_base = 5\n"
    "svn_counter_2 = 7\n"
    "test_mode = Blown\n";

TEST(FuseFile, ReadsBitsOfEveryKind)
{
    TempDir dir;
    const std::string path = dir.write("settings.fuse", k_settings);
    PGMIO_FUSE fuse;
    fuse.init(device("SKL94"));
    MessageCapture messages;
    // The checking flag must be true, because the settings contain the read-only rma_counter,
    // which is refused without it.
    ASSERT_TRUE(fuse.read_fuse_file(path, true)) << messages.dump();
    EXPECT_EQ(fuse.get_fuse_file(), path);

    const BANK_VIEW user = bank_by_id(fuse, 0);
    // The 64-bit number covers two rows with its low half in the first one.
    EXPECT_EQ(row_word(user.bv, 0), 0x89ABCDEFu);
    EXPECT_EQ(row_word(user.bv, 1), 0x01234567u);
    EXPECT_EQ(row_word(user.wm, 0), 0u);  // user fuses go through their own area
    EXPECT_EQ(row_word(user.rm, 1), 0xFFFFFFFFu);

    const BANK_VIEW sec = bank_by_id(fuse, 1);
    EXPECT_EQ(row_word(sec.bv, 0), 0xF000000Fu);  // dis_jtag, fw_cosign
    EXPECT_EQ(row_word(sec.wm, 0), 0u);           // options go through the option word
    // dis_jtag has bits 0 to 3, secure_clock bits 4 to 7 and fw_cosign bits 28 to 31. An unblown
    // parameter adds no value bits, but it is still marked for reading.
    EXPECT_EQ(row_word(sec.rm, 0), 0xF00000FFu);  // secure_clock is read as well
    // user_crc 0xF at 16, startup 3 at 20, boost 3 at 22, key 0xF at 24, boot 2 at 30, test_mode at 29.
    EXPECT_EQ(row_word(sec.bv, 1), 0x000F0000u | 3u << 20 | 3u << 22 | 0xFu << 24 | 1u << 29 | 2u << 30);
    // 0x0F at bit 20 covers the two-bit fields of startup_delay and clock_boost together. Bits 16
    // to 19 are missing, because user_crc gets no write bits while its setting is off.
    EXPECT_EQ(row_word(sec.wm, 1), 0x0Fu << 20 | 0xFu << 24 | 1u << 29 | 3u << 30);
    EXPECT_EQ(row_word(sec.bv, 2), 0x12345678u);
    EXPECT_EQ(row_word(sec.bv, 3), 0x000F0000u);
    EXPECT_EQ(row_word(sec.wm, 3), 0u);  // rma_counter is read-only
    EXPECT_EQ(row_word(sec.rm, 3), 0xFFFFFFFFu);
    // key_cancel takes rows 4 to 7 of the bank. The first has shift 0, so ids 0 and 31 are bits 0
    // and 31.
    EXPECT_EQ(row_word(sec.bv, 4), 0x80000001u);
    // The last row has shift 8: id 0 moves to bit 8 and id 31 wraps to bit 7, giving 0x100 + 0x80.
    EXPECT_EQ(row_word(sec.bv, 7), 0x00000180u);

    const BANK_VIEW cnt = bank_by_id(fuse, 2);
    for (uint32_t r = 0; r < cnt.rows; ++r) {
        // Counters reach the algorithms as numbers: only the base's value bits (row 7, column 16) are set.
        EXPECT_EQ(row_word(cnt.bv, r), r == 7 ? 5u << 16 : 0u) << r;
        EXPECT_EQ(row_word(cnt.wm, r) | row_word(cnt.rm, r), 0u) << r;
    }
    uint32_t c[6];
    ASSERT_TRUE(fuse.get_fuse_vab_counters(c[0], c[1], c[2], c[3], c[4], c[5]));
    // A counter that the file does not name is reported as 0xFFFFFFFF, so it can be told from a
    // counter of 0.
    EXPECT_EQ((std::vector<uint32_t>(c, c + 6)), (std::vector<uint32_t>{32, 5, 0xFFFFFFFF, 0xFFFFFFFF, 7, 0xFFFFFFFF}));

    // dis_jtag and fw_cosign give the two low bits, and 0x1000 is the user CRC. The unblown
    // secure_clock adds nothing.
    EXPECT_EQ(fuse.get_fuse_security_options(), 0x1u | 0x4u | 0x1000u);
    EXPECT_FALSE(fuse.get_fuse_crc_program());
    {
        SettingOverride crc("pgmio_fuse_program_user_crc", "on");
        EXPECT_TRUE(fuse.get_fuse_crc_program());
        // A field is programmed either through the option word or through its write bits. Turning
        // on the CRC setting takes 0x1000 out of the word, and the options setting then takes out
        // the rest.
        EXPECT_EQ(fuse.get_fuse_security_options(), 0x1u | 0x4u);
        SettingOverride options("pgmio_fuse_program_security_options", "on");
        EXPECT_EQ(fuse.get_fuse_security_options(), 0u);
    }
}

TEST(FuseFile, WrittenFileReadsBack)
{
    TempDir dir;
    PGMIO_FUSE fuse;
    fuse.init(device("SKL94"));
    ASSERT_TRUE(fuse.read_fuse_file(dir.write("in.fuse", k_settings), true));
    MessageCapture messages;
    const std::string out = dir.file("out.fuse");
    ASSERT_TRUE(fuse.write_fuse_file(out));
    EXPECT_TRUE(messages.has_id(20397));
    const std::string text = PGM_TEST::read_file(out);
    // The text is made from the bank bits and not from the input file. pts_counter comes back as 5
    // instead of 32, because reading a file sets no counter bits and only the base remains: 0 + 5.
    // device_lot was never given and is written from its zero bits.
    for (const char* line :
         {"user_fuses = 0x0123456789ABCDEF\n", "key_cancel = 0,31\n", "rma_counter = 3\n", "pubkey_size = 384\n",
          "startup_delay = 100ms\n", "owner_id = 0x12345678\n", "pts_counter = 5\n", "pts_counter_base = 5\n",
          "device_lot = 0\n", "secure_clock = Not blown\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("test_mode"), std::string::npos);  // hidden
    EXPECT_EQ(text.find("pts_spare"), std::string::npos);

    PGMIO_FUSE again;
    again.init(device("SKL94"));
    // The written file contains rma_counter as well, so reading it back also needs the checking
    // flag.
    ASSERT_TRUE(again.read_fuse_file(out, true)) << messages.dump();
    for (uint32_t id : {0u, 1u, 2u}) {
        const BANK_VIEW a = bank_by_id(fuse, id), b = bank_by_id(again, id);
        for (uint32_t r = 0; r < a.rows; ++r) {
            // test_mode (hidden) is not written, so its bit is not read back.
            const uint32_t hidden = id == 1 && r == 1 ? 1u << 29 : 0u;
            // The hidden bit is masked on the first side only, so the second side must really have
            // it clear.
            EXPECT_EQ(row_word(a.bv, r) & ~hidden, row_word(b.bv, r)) << id << "/" << r;
        }
    }

    // Banks read from a device are written the same way; banks never read are left out.
    PGMIO_FUSE examined;
    examined.init(device("SKL94"));
    // Eight rows of four bytes starting at row 16. The first byte blows dis_jtag, and bytes 8 to
    // 11 are row 18, the little-endian owner_id. The remaining bytes are zero. The array is handed
    // over to the object, and the test keeps no pointer to it.
    examined.set_fuse_bank_info(1, 16, 8, new uint8_t[32]{0x0F, 0, 0, 0, 0, 0, 0, 0, 0x78, 0x56, 0x34, 0x12});
    const std::string dump = dir.file("examined.fuse");
    ASSERT_TRUE(examined.write_fuse_file(dump));
    const std::string dumped = PGM_TEST::read_file(dump);
    EXPECT_NE(dumped.find("dis_jtag = Blown\n"), std::string::npos) << dumped;
    EXPECT_NE(dumped.find("owner_id = 0x12345678\n"), std::string::npos);
    // Bank 0 was never set, so its parameter is missing from the file instead of appearing as
    // zero.
    EXPECT_EQ(dumped.find("user_fuses"), std::string::npos);
}

TEST(FuseFile, RefusedFiles)
{
    TempDir dir;
    PGMIO_FUSE fuse;
    // Reading before init is a programming error and not a bad file, so it is expected as an
    // internal error.
    expect_internal_error("m_device", k_fuse, [&] { fuse.read_fuse_file(dir.file("x.fuse"), true); });
    fuse.init(device("SKL94"));
    // The flag is passed on as the checking argument; false makes a read-only parameter an error.
    // A line without "=" fails while the file is parsed and has its own message id, 20399, in
    // place of 22100.
    const struct {
        std::string text;
        bool check;
        unsigned id;
        std::string detail;
    } cases[] = {
        {"", true, 22100, "Unable to find valid fuse parameter."},
        {"no_such_fuse = 1\n", true, 22100, "Unrecognized fuse parameter 'no_such_fuse'."},
        // Pairs go in name order: "aes_update" is reported before "zzz".
        {"zzz = 1\naes_update = maybe\n", true, 22100,
         quoted("aes_update", "maybe", "be either \"Blown\" or \"Not blown\".")},
        {"rma_counter = 1\n", false, 22100,
         "Fuse parameter 'rma_counter' is read-only and does not support in FUSE file programming."},
        {"pts_counter = 0x20\npts_counter_base = 256\n", true, 22100,
         quoted("pts_counter_base", "256", "be 0 to 255.")},
        {"owner_id\n", true, 20399, ""},
    };
    for (const auto& c : cases) {
        MessageCapture messages;
        EXPECT_FALSE(fuse.read_fuse_file(dir.write("bad.fuse", c.text), c.check)) << c.text;
        // Reading stops at the first bad parameter, so exactly one message appears even where a
        // second pair is wrong too, as with "zzz". The check is fatal because the next lines use
        // element 0.
        ASSERT_EQ(messages.messages().size(), 1u) << c.text << messages.dump();
        EXPECT_EQ(messages.messages()[0].id, c.id) << c.text;
        EXPECT_NE(messages.messages()[0].text.find(c.detail), std::string::npos) << messages.dump();
    }
    // The banks exist, zero, after a refused read.
    EXPECT_EQ(row_word(bank_by_id(fuse, 1).bv, 0), 0u);

    // Read-only: accepted with the checking flag (no write bits), or when unlocked.
    ASSERT_TRUE(fuse.read_fuse_file(dir.write("ro.fuse", "rma_counter = 1\nlock_ctrl = Blown\n"), true));
    BANK_VIEW sec = bank_by_id(fuse, 1);
    EXPECT_EQ(row_word(sec.rm, 3), 0xFFFFFFFFu);
    EXPECT_EQ(row_word(sec.wm, 3), 0u);
    // lock_ctrl is bit 28 of this row. The file is accepted, but without the write-control setting
    // the bit is not marked for writing.
    EXPECT_EQ(row_word(sec.wm, 1) & (1u << 28), 0u);
    {
        SettingOverride control("pgmio_fuse_write_control", "on");  // lock_ctrl has the write-control flag
        ASSERT_TRUE(fuse.read_fuse_file(dir.file("ro.fuse"), true));
        EXPECT_EQ(row_word(bank_by_id(fuse, 1).wm, 1) & (1u << 28), 1u << 28);
        // With the checking flag false, a read-only parameter needs the unlock setting that
        // carries its own name. The file holds two parameters, so both settings are turned on
        // before the read.
        SettingOverride unlock("pgmio_fuse_unlock_rma_counter", "on");
        SettingOverride unlock_lock("pgmio_fuse_unlock_lock_ctrl", "on");
        ASSERT_TRUE(fuse.read_fuse_file(dir.file("ro.fuse"), false));
        // The unlocked counter now has write bits across its whole row, where the earlier read
        // left none.
        EXPECT_EQ(row_word(bank_by_id(fuse, 1).wm, 3), 0xFFFFFFFFu);
    }
    // Counters in the "0x" form are read, but not handed over as numbers.
    ASSERT_TRUE(fuse.read_fuse_file(dir.write("c.fuse", "pts_counter = 0x20\n"), true));
    uint32_t c[6];
    EXPECT_FALSE(fuse.get_fuse_vab_counters(c[0], c[1], c[2], c[3], c[4], c[5]));
    // The outputs are filled in even when the call returns false, so the array needs no start
    // values.
    EXPECT_EQ(c[0], 0xFFFFFFFFu);
}

}  // namespace
