/*
 * Builds small lists of ICB entries, runs them through the encoder with chosen options, and checks
 * the bits that come out. Most tests share one path: entry() makes the entries, ICB_LIST owns
 * them, encode() fills an ENCODED with the block and the backup bytes, and icb_bit() reads the
 * block by ICB bit number. The same lists also feed the settings report, so encoding and report
 * can be compared for the same options. The record and the SRAM object word are tested on their
 * own, without a list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "flash_test_helpers.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_icb_internal.h"
#include "pgmio_pcf_info_export.h"

namespace {

// An ICB entry: code, ICB address and count, backup address and count, default bit.
PGMIO_PCF_OPTIONS* entry(int code, uint32_t icb_addr, uint16_t icb_count, uint16_t backup_addr = 0,
                         uint8_t backup_count = 0, bool polarity = true)
{
    // The constructor takes the default bit and the backup count ahead of the backup address,
    // unlike this helper's own order. The caller owns the new entry, normally by putting it in an
    // ICB_LIST.
    return new PGMIO_PCF_OPTIONS(static_cast<PGMIO_PCF_OPTIONS_ENUM>(code), icb_addr, icb_count, polarity, backup_count,
                                 backup_addr);
}

// Owns its entries and deletes them at the end of the test. Pass it by reference: a copy would
// hold the same pointers and delete them a second time.
struct ICB_LIST {
    std::vector<PGMIO_PCF_OPTIONS*> list;
    ~ICB_LIST()
    {
        for (PGMIO_PCF_OPTIONS* e : list) delete e;
    }
};

// The block is 128 bytes, 1024 ICB bits, and starts as zeros, so the ones that tests expect in
// unused places must come from the encoder. The first backup byte starts as 0xFF and the rest as
// 0, which lets tests see bits being cleared in byte 0 and set in byte 1.
struct ENCODED {
    std::vector<uint8_t> block = std::vector<uint8_t>(128);
    std::vector<uint8_t> backup{0xFF, 0, 0, 0, 0, 0, 0, 0};
};

ENCODED encode(const ICB_LIST& icb, const DSET_KDV_DEV_OPTIONS_INFO& options,
               PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_SINGLE_IMAGE, const uint8_t* key = nullptr)
{
    ENCODED out;
    pgmio_encode_icb(&icb.list, &options, mode, key, false, out.block.data(), out.backup.data());
    return out;
}

// ICB bit i of the encoded block (each 32-bit word bit-reversed).
bool icb_bit(const ENCODED& e, uint32_t i)
{
    // For i = 40 this gives 32 + 31 - 8 = 55, which is bit 7 of byte 6.
    const uint32_t bit = 32 * (i / 32) + 31 - i % 32;
    return (e.block[bit / 8] >> (bit % 8) & 1) != 0;
}

using FLASH_TEST::modbus_crc;
TEST(Icb, BlockBitOrderAndBackupBits)
{
    DSET_KDV_DEV_OPTIONS_INFO options;
    options.io_pullup = false;
    options.spi_io_pullup = true;
    ICB_LIST icb;
    // The third entry covers ICB bits 40 and 41 with default 0 and has no backup bits, so bit 42
    // is the first one past it.
    icb.list = {entry(40, 0, 1, 8, 1), entry(41, 32, 1, 9, 1), entry(1, 40, 2, 0, 0, false)};
    const ENCODED e = encode(icb, options);
    // ICB bit 0 is bit 31 of the first word; ICB bit 32 bit 63.
    EXPECT_EQ(e.block[3], 0x7F);
    // Byte 7 holds ICB bits 32 to 39: the pull-up bit is on and the other seven belong to no
    // entry, so they read as erased ones.
    EXPECT_EQ(e.block[7], 0xFF);
    EXPECT_FALSE(icb_bit(e, 0));
    EXPECT_TRUE(icb_bit(e, 32));
    EXPECT_FALSE(icb_bit(e, 40));  // a default entry takes its default bit
    EXPECT_FALSE(icb_bit(e, 41));
    EXPECT_TRUE(icb_bit(e, 42));
    EXPECT_EQ(e.backup[1], 0x02);  // backup bit 8 off, bit 9 on
}

TEST(Icb, PowerOnResetSchemeSetting)
{
    DSET_KDV_DEV_OPTIONS_INFO options;
    options.por = 1;
    ICB_LIST icb;
    // Both fields share byte 3 of the block: code 38 in its high four bits, code 39 in its low
    // four. Their backup bits are 0-1 and 2-3.
    icb.list = {entry(38, 0, 4, 0, 2), entry(39, 4, 4, 2, 2)};
    {
        PGM_TEST::MessageCapture messages;
        const ENCODED e = encode(icb, options);
        // Must be an ASSERT, because the next line reads the first message.
        ASSERT_EQ(messages.count(MSG_KIND::WARNING), 1u);
        EXPECT_NE(messages.messages()[0].text.find("\"Fast POR delay\""), std::string::npos);
        EXPECT_EQ(e.block[3], 0x00);  // both fields zeros
        // Only backup bits 0 to 3 belong to the two entries; the upper four keep the ones they
        // started with.
        EXPECT_EQ(e.backup[0], 0xF0);
    }
    // Stays in force to the end of the test. The first capture has already ended with its block,
    // so the count below covers only the second encode.
    PGM_TEST::SettingOverride scheme("ENABLE_TEV10_POR_SCHEME", "on");
    PGM_TEST::MessageCapture messages;
    const ENCODED e = encode(icb, options);
    EXPECT_EQ(messages.count(MSG_KIND::WARNING), 0u);
    EXPECT_EQ(e.block[3], 0xF0);  // code 38 ones, code 39 zeros (por is not 2)
    EXPECT_EQ(e.backup[0], 0xF3);
}

TEST(Icb, KeyBitsAndTheirChecks)
{
    PGM_TEST::InternalErrorTrap trap;
    DSET_KDV_DEV_OPTIONS_INFO options;
    uint8_t key[16];
    // Gives 0x00, 0x11, up to 0xFF: sixteen different bytes, so a swapped or shifted key byte
    // shows up.
    for (int k = 0; k < 16; ++k) key[k] = static_cast<uint8_t>(0x11 * k);
    ICB_LIST whole;
    // The two code 21 entries split the 128-bit key in list order: bytes 0-7 go to ICB bit 100 on,
    // bytes 8-15 to bit 300 on.
    whole.list = {entry(21, 100, 64), entry(21, 300, 64), entry(28, 500, 32)};
    const ENCODED e = encode(whole, options, PGMIO_CONFIG_SINGLE_IMAGE, key);
    for (uint32_t i = 0; i < 64; ++i) {
        // Key bits go in lowest bit first. Key byte 1 is 0x11, so ICB bits 108 and 112 are on and
        // the others from 109 to 115 are off.
        EXPECT_EQ(icb_bit(e, 100 + i), (key[i / 8] >> (i % 8) & 1) != 0);
        EXPECT_EQ(icb_bit(e, 300 + i), (key[8 + i / 8] >> (i % 8) & 1) != 0);
    }
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(icb_bit(e, 500 + i), (PGMIO_ICB_ENABLE_PATTERN >> i & 1) != 0);
    // Without a key the fields stay erased.
    const ENCODED none = encode(whole, options);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_TRUE(icb_bit(none, 100 + i));

    ICB_LIST half;
    half.list = {entry(21, 0, 64)};
    // The text is the failing condition itself: one 64-bit entry places only half of the key.
    // Rewording the check in the encoder means changing this string too.
    PGM_TEST::expect_internal_error("key_index == 128", "pgm/pgmio/pgmio_flash_mapping",
                                    [&] { encode(half, options, PGMIO_CONFIG_SINGLE_IMAGE, key); });
    ICB_LIST unknown;
    unknown.list = {entry(43, 0, 1)};
    PGM_TEST::expect_internal_error("Unsupported ICB", "pgm/pgmio/pgmio_flash_mapping",
                                    [&] { encode(unknown, options); });
    ICB_LIST wide;
    // 1020 + 8 = 1028, four bits past the end of the 1024-bit block.
    wide.list = {entry(40, 1020, 8)};
    PGM_TEST::expect_internal_error("(icb_addr + icb_bit_count) <= MAX_ICB_BITS", "pgm/pgmio/pgmio_flash_mapping",
                                    [&] { encode(wide, options); });
}

TEST(Icb, ModeAndImageFields)
{
    DSET_KDV_DEV_OPTIONS_INFO options;
    ICB_LIST icb;
    icb.list = {entry(36, 0, 2, 0, 2), entry(37, 2, 1, 2, 1)};
    struct CASE {
        PGMIO_CONFIG_SCHEME mode;
        uint8_t bits;  // ICB bits 0..2
    };
    // Bits 0 and 1 are the code 36 field, lowest bit first, and bit 2 is code 37. The dual-image
    // mode thus gives 3 in the first field and 1 in the second.
    const CASE cases[] = {{PGMIO_CONFIG_SINGLE_COMP_IMAGE, 0x1},
                          {PGMIO_CONFIG_SINGLE_IMAGE, 0x0},
                          {PGMIO_CONFIG_SINGLE_IMAGE_ERAM, 0x2},
                          {PGMIO_CONFIG_DUAL_COMP_IMAGE, 0x3 | 0x4}};
    for (const CASE& c : cases) {
        const ENCODED e = encode(icb, options, c.mode);
        const uint8_t bits = static_cast<uint8_t>(icb_bit(e, 0) | icb_bit(e, 1) << 1 | icb_bit(e, 2) << 2);
        EXPECT_EQ(bits, c.bits) << c.mode;
        // Backup bits are not reversed as the block's words are, so they compare directly. The
        // mask drops bits 3 to 7, which no entry here claims.
        EXPECT_EQ(e.backup[0] & 7, c.bits) << c.mode;
    }
}

TEST(Icb, RecordAndItsCrc)
{
    const uint8_t backup[8] = {0xFF, 1, 2, 3, 4, 5, 6, 7};
    uint8_t record[16];
    pgmio_build_icb_record(backup, record);
    EXPECT_EQ(std::string({char(record[0]), char(record[2]), char(record[4]), char(record[6]), char(record[8]),
                           char(record[10])}),
              "PGMICB");
    // The CRC runs over the record in order, letters and backup bytes interleaved, leaving out
    // bytes 12 and 14, where the CRC itself is stored.
    const uint8_t crc_input[14] = {'P', 0xFF, 'G', 1, 'M', 2, 'I', 3, 'C', 4, 'B', 5, 6, 7};
    const uint16_t crc = modbus_crc(crc_input, 14);
    EXPECT_EQ(record[12], crc & 0xFF);
    EXPECT_EQ(record[14], crc >> 8);
    EXPECT_EQ(record[13], 6);
    EXPECT_EQ(record[15], 7);
    uint8_t changed[8];
    std::memcpy(changed, backup, 8);
    changed[7] ^= 1;
    uint8_t other[16];
    pgmio_build_icb_record(changed, other);
    // Joined with | because a one-bit change must alter the CRC but may leave one of its two bytes
    // the same. Byte 15 is not compared, since it holds the changed backup byte and would differ
    // anyway.
    EXPECT_NE(std::memcmp(record + 12, other + 12, 1) | std::memcmp(record + 14, other + 14, 1), 0);
}

TEST(Icb, SettingsReport)
{
    DSET_KDV_DEV_OPTIONS_INFO options;
    options.watchdog_enable = true;
    options.watchdog_value = 0x2A;
    options.por = 2;
    ICB_LIST icb;
    // Seven entries give only five rows in the first report; code 1, for one, is listed without
    // adding a row.
    icb.list = {entry(22, 0, 24, 0, 24), entry(23, 24, 1), entry(32, 30, 12, 30, 12),
                entry(39, 50, 1),        entry(42, 51, 1), entry(40, 52, 1),
                entry(1, 60, 1)};
    EXPECT_EQ(pgmio_icb_settings_report(&icb.list, &options),
              "\n\nTev 10 Setting:\n\n\tEPOF: OFF\n\tWatchdog value: 0x02A\n\tPOR: Slow\n"
              "\tConfigure device from CFM0 only: OFF\n\tIO Pullup: ON\n");
    PGM_TEST::SettingOverride as("ENABLE_TEV10_ACTIVE_SERIAL", "on");
    options.fallback_enable = true;
    options.fallback_address = 0x1234;
    EXPECT_NE(pgmio_icb_settings_report(&icb.list, &options).find("\tFallback addr: 0x001234\n"), std::string::npos);
}

// The secured-JTAG field follows the switch that offers the JTAG security
// option (the option file's enable_JTAG_security, the generator's
// enable_jtag_security): with it on, a requested security is encoded and
// reported.
TEST(Icb, SecuredJtagFollowsTheSwitchThatOffersIt)
{
    ICB_LIST icb;
    // The default bit is 0, so without security all 32 bits read as zeros rather than erased ones.
    icb.list = {entry(25, 64, 32, 4, 1, false)};
    struct CASE {
        const char* setting;
        bool secured, encoded;
        const char* report;
    };
    // The first case requests security while the switch is off: the request must leave no trace in
    // the block, the backup bit or the report.
    const CASE cases[] = {{"off", true, false, ""},
                          {"on", false, false, "\tSecured JTAG: OFF\n"},
                          {"on", true, true, "\tSecured JTAG: ON\n"}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + (c.secured ? " secured" : " not secured"));
        PGM_TEST::SettingOverride offered("PGM_ENABLE_JTAG_SECURITY_OPTION", c.setting);
        DSET_KDV_DEV_OPTIONS_INFO options;
        options.secured_jtag = c.secured;
        const ENCODED e = encode(icb, options);
        for (uint32_t i = 0; i < 32; ++i)
            EXPECT_EQ(icb_bit(e, 64 + i), c.encoded && (PGMIO_ICB_ENABLE_PATTERN >> i & 1) != 0) << i;
        // Backup bit 4 starts as 1, so the 0 expected here shows that the encoder clears it.
        EXPECT_EQ((e.backup[0] >> 4) & 1, c.encoded ? 1 : 0);
        EXPECT_EQ(pgmio_icb_settings_report(&icb.list, &options), std::string("\n\nTev 10 Setting:\n\n") + c.report);
    }
}

TEST(Icb, SramObjectWordGoldenAndReadBack)
{
    DSET_KDV_DEV_OPTIONS_INFO options;
    options.por = 2;
    options.fallback_enable = true;
    options.fallback_address = 0x123456;
    // Turned off so that the expected bytes reflect just the POR and fallback settings made above.
    options.io_pullup = options.spi_io_pullup = options.config_from_cfm0_only = options.use_ssmclk = false;
    options.disable_test = false;
    PGMIO_BITFIELD image("Test");
    image.write_kdv_icb_data_for_sof(&options);
    // Stops the test on a wrong size, since the comparison below reads eight bytes through the raw
    // pointer.
    ASSERT_EQ(image.get_icb_data_bit_size(), 64u);
    EXPECT_EQ(std::vector<uint8_t>(image.get_icb_data(), image.get_icb_data() + 8),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0xB4, 0xA2, 0x91, 0x00, 0x00}));
    DSET_KDV_DEV_OPTIONS_INFO back;
    image.read_kdv_icb_data_for_sof(&back);
    EXPECT_EQ(back, options);

    // Every field survives the round trip.
    DSET_KDV_DEV_OPTIONS_INFO busy;
    busy.por = 1;
    busy.isp_source = busy.secured_jtag = busy.verify_protect = busy.epof = busy.spi = busy.enable_test = true;
    busy.watchdog_enable = true;
    busy.watchdog_value = 0xABC;
    image.write_kdv_icb_data_for_sof(&busy);
    // Both the image and the options object are reused: the write must replace the earlier word,
    // and the read must overwrite the values left from the first round, or the comparison fails.
    image.read_kdv_icb_data_for_sof(&back);
    EXPECT_EQ(back, busy);
}

}  // namespace
