/*
 * Checks the AES wrapper from outside: known ciphertexts for each mode, output lengths, refusals,
 * the support-level setting and the random source. Most cases go through do_something on a fresh
 * PGM_AES object, because the support level is read when the object is built. The setting is
 * shared by the process, so the test that changes it removes it again.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core_settings.h"
#include "progio_nvkeys.h"

namespace {

std::vector<uint8_t> hex(const char* text)
{
    std::vector<uint8_t> out;
    // Takes two digits a step, so "2b7e" gives 0x2b and 0x7e; an odd last digit is ignored.
    for (const char* p = text; p[0] && p[1]; p += 2) out.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
    return out;
}

const char* const KEY128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* const BLOCK1 = "6bc1bee22e409f96e93d7e117393172a";

}  // namespace

// Known answers of the first block of the published AES-128 mode examples.
TEST(NvKeys, KnownAnswersOfTheModes)
{
    struct CASE {
        uint32_t mode;
        const char* iv;
        const char* cipher;
    };
    // Modes 8 and 23 expect the same bytes because the first block of both OFB and CFB is the
    // plaintext XORed with the encrypted IV; they part from the second block on.
    const CASE cases[] = {
        {5, "000102030405060708090a0b0c0d0e0f", "7649abac8119b246cee98e9b12e9197d"},
        {7, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", "874d6191b620e3261bef6864990db6ce"},
        {8, "000102030405060708090a0b0c0d0e0f", "3b3fd92eb72dad20333449f8e83cfb4a"},
        {23, "000102030405060708090a0b0c0d0e0f", "3b3fd92eb72dad20333449f8e83cfb4a"},
    };
    PGM_AES aes;
    // Needs PGM_AES_SUPPORT_LEVEL unset or 0; at level 2 every call below would be refused.
    ASSERT_EQ(aes.get_support_level(), PGM_AES_SUPPORTED);
    for (const CASE& c : cases) {
        // Names the mode in a failure message, since all rows share the same assertions.
        SCOPED_TRACE(c.mode);
        const std::vector<uint8_t> key = hex(KEY128), iv = hex(c.iv), in = hex(BLOCK1);
        std::vector<uint8_t> out(16);
        uint32_t n_out = 0;
        ASSERT_EQ(aes.do_something(in.data(), out.data(), 128, &n_out, key.data(), 128, iv.data(), 128, c.mode),
                  PGM_AES_SUCCESS);
        EXPECT_EQ(n_out, 128u);
        EXPECT_EQ(out, hex(c.cipher));
    }
}

TEST(NvKeys, OutputLengthsAndRefusals)
{
    PGM_AES aes;
    // The 40 input bytes hold 320 bits, enough for the 300 used below; the key is 32 bytes for the
    // 256-bit calls.
    const std::vector<uint8_t> key(32, 0x11), iv(16, 0x22), in(40, 0x33);
    // Room for the 48 bytes that CBC produces from 300 bits.
    std::vector<uint8_t> out(64, 0xEE);
    uint32_t n_out = 0;
    // CBC rounds 300 bits up to three blocks; the stream modes keep the length.
    ASSERT_EQ(aes.do_something(in.data(), out.data(), 300, &n_out, key.data(), 256, iv.data(), 128, 5), 0);
    EXPECT_EQ(n_out, 384u);
    ASSERT_EQ(aes.do_something(in.data(), out.data(), 300, &n_out, key.data(), 256, iv.data(), 128, 7), 0);
    EXPECT_EQ(n_out, 300u);
    // Bad mode, key length and IV length are refused without output.
    std::vector<uint8_t> untouched(64, 0xEE);
    // Each refusal changes one argument of an otherwise valid call, so the expected code can only
    // come from that argument.
    EXPECT_EQ(aes.do_something(in.data(), untouched.data(), 300, &n_out, key.data(), 256, iv.data(), 128, 6),
              PGM_AES_ERROR_BAD_MODE);
    EXPECT_EQ(aes.do_something(in.data(), untouched.data(), 300, &n_out, key.data(), 100, iv.data(), 128, 7),
              PGM_AES_ERROR_BAD_ARGUMENT);
    // One bit past the longest IV accepted.
    EXPECT_EQ(aes.do_something(in.data(), untouched.data(), 300, &n_out, key.data(), 256, iv.data(), 129, 7),
              PGM_AES_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(aes.do_something(in.data(), untouched.data(), 0, &n_out, key.data(), 256, iv.data(), 128, 7),
              PGM_AES_ERROR_BAD_ARGUMENT);
    // One buffer serves all four refusals, so a write by any of them would show here.
    EXPECT_EQ(untouched, std::vector<uint8_t>(64, 0xEE));
}

TEST(NvKeys, SupportLevelSetting)
{
    // Must be set before the object is built.
    cfg_set_int_value("PGM_AES_SUPPORT_LEVEL", 2);
    {
        PGM_AES aes;
        EXPECT_EQ(aes.get_support_level(), PGM_AES_NOT_SUPPORTED);
        const std::vector<uint8_t> key(16), iv(16), in(16);
        std::vector<uint8_t> out(16);
        uint32_t n_out = 0;
        // All arguments are valid, so the refusal comes from the level alone.
        EXPECT_EQ(aes.do_something(in.data(), out.data(), 128, &n_out, key.data(), 128, iv.data(), 128, 7),
                  PGM_AES_ERROR_NOT_AVAILABLE);
    }
    cfg_set_int_value("PGM_AES_SUPPORT_LEVEL", 1);
    EXPECT_EQ(PGM_AES().get_support_level(), PGM_AES_SUPPORTED_LIMITED);
    // Restores the default for later tests, and the next line shows that a missing setting means
    // full support.
    cfg_remove_value("PGM_AES_SUPPORT_LEVEL");
    EXPECT_EQ(PGM_AES().get_support_level(), PGM_AES_SUPPORTED);
}

TEST(NvKeys, RandomBytes)
{
    std::vector<uint8_t> a(32, 0), b(32, 0);
    ASSERT_TRUE(pgm_aes_random_bytes(a.data(), a.size()));
    ASSERT_TRUE(pgm_aes_random_bytes(b.data(), b.size()));
    // Two equal draws of 32 random bytes are too unlikely to matter, so equality would mean the
    // source repeats or writes nothing.
    EXPECT_NE(a, b);
    EXPECT_TRUE(pgm_aes_random_bytes(nullptr, 0));
}
