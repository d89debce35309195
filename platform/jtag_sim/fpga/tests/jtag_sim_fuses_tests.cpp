// The fuse block of the system-on-chip FPGA's processor system, driven the
// way the fuse programming sequence drives it, and its state between runs.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

constexpr std::uint32_t BOOT = 0x375, UAF_FIRST = 0x134, UAF_WRITE = 0x0B1, UAF_READ = 0x132, LOCKOUT2 = 0x376,
                        AFTER_LOCKOUT = 0x001, SECURE = 0x013;

// A 64-bit fuse scan for an address: bit i of the address in scan bit 63 - i.
std::vector<std::uint8_t> fuse_vector(std::uint32_t address)
{
    std::vector<std::uint8_t> v(8, 0);
    for (unsigned i = 0; i < 32; ++i)
        if ((address >> i) & 1) v[(63 - i) / 8] |= static_cast<std::uint8_t>(1u << ((63 - i) % 8));
    return v;
}

class HpsFuses : public ::testing::Test {
protected:
    void SetUp() override { pji_sim_reset(); }
    void TearDown() override
    {
        if (m_open) pji_close_device(m_open);
        pji_sim_reset();
    }

    void attach()
    {
        if (m_open) pji_close_device(m_open);
        m_open = nullptr;
        pji_sim_reset();
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(
            "cable USB-Fennick USB-0 state=" + m_state.path() + "\ndevice KRN58\ndevice BRM73\n", "t", &error))
            << error;
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        m_chain = hw.chain;
        std::vector<PJI_CLAIM> claims;
        for (std::uint32_t c : {0x006u, 0x055u, BOOT, UAF_FIRST, UAF_WRITE, UAF_READ, 0x36Au, LOCKOUT2, 0x381u,
                                AFTER_LOCKOUT, SECURE, 0x3FFu})
            claims.push_back({0, c});
        ASSERT_EQ(pji_open_device(m_chain, 1, &m_open, claims.data(), 12, "Brenmor HPS Fuse Program"), PJI_NO_ERROR);
        ASSERT_EQ(pji_lock(m_open, 10000, 1), PJI_NO_ERROR);
    }
    void ir(std::uint32_t code) { ASSERT_EQ(pji_access_ir(m_open, code, nullptr, 0), PJI_NO_ERROR); }
    std::uint64_t scan(std::uint32_t bits, const std::vector<std::uint8_t>& out)
    {
        std::uint8_t in[8] = {};
        EXPECT_EQ(pji_access_dr(m_open, bits, 16, 0, bits, out.data(), 0, bits, in), PJI_NO_ERROR);
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | in[i];
        return v;
    }
    std::vector<std::string> log()
    {
        std::vector<std::string> out;
        EXPECT_EQ(pji_sim_get_device_log(m_chain, 1, &out), PJI_NO_ERROR);
        return out;
    }
    std::uint32_t secure_read()
    {
        ir(SECURE);
        return static_cast<std::uint32_t>(scan(20, std::vector<std::uint8_t>(8, 0)));
    }

    PGM_TEST::TempDir m_state;
    PJI_CHAIN* m_chain = nullptr;
    PJI_OPEN* m_open = nullptr;
};

TEST_F(HpsFuses, BootFusesUafRowsAndLockouts)
{
    attach();
    // Boot fuses 0 and 31 (addresses 11 and 1003) and one address that is no boot fuse.
    ir(0x055);
    ir(BOOT);
    for (std::uint32_t address : {11u, 1003u, 12u}) scan(64, fuse_vector(address));

    // Two UAF rows: a bit per scan, column c of row r at address 16c + r.
    const std::uint64_t rows[] = {0x8000000000000001ull, 0x0123456789ABCDEFull};
    ir(UAF_FIRST);
    ir(UAF_WRITE);
    for (std::uint32_t r = 0; r < 2; ++r)
        for (std::uint32_t c = 0; c < 64; ++c)
            if ((rows[r] >> c) & 1) scan(64, fuse_vector(16 * c + r));

    // Read back: scan j asks for row j and shows the row of the scan before, column c in bit 63 - c.
    ir(UAF_READ);
    std::vector<std::uint64_t> read;
    for (std::uint32_t j = 0; j <= 2; ++j) {
        const std::uint64_t v = scan(64, fuse_vector(j));
        std::uint64_t row = 0;
        for (unsigned i = 0; i < 64; ++i)
            if ((v >> i) & 1) row |= std::uint64_t{1} << (63 - i);
        if (j > 0) read.push_back(row);
    }
    EXPECT_EQ(read, std::vector<std::uint64_t>(std::begin(rows), std::end(rows)));

    ir(0x055);
    ir(LOCKOUT2);
    scan(1, std::vector<std::uint8_t>(8, 0));
    ir(AFTER_LOCKOUT);
    // Secure fuses: lockouts in bits 0-2, boot fuses 0-16 in bits 3-19.
    EXPECT_EQ(secure_read(), 0x2u | 1u << 3);

    const std::vector<std::string> l = log();
    ASSERT_GE(l.size(), 5u);
    EXPECT_EQ(l[0], "boot fuse 0");
    EXPECT_EQ(l[1], "boot fuse 31");
    EXPECT_EQ(l[2], "boot fuse address 12 ignored");
    EXPECT_EQ(l[3], "uaf row 0 column 0");
    EXPECT_EQ(l[4], "uaf row 0 column 63");
    EXPECT_EQ(l[l.size() - 2], "lockout UAF_LOCKOUT2");
    EXPECT_EQ(l.back(), "secure fuse read");
}

TEST_F(HpsFuses, FusesOutliveTheServerOwnerOnly)
{
    attach();
    ir(BOOT);
    scan(64, fuse_vector(11 + 32 * 5));
    attach();  // a new server instance over the same state folder
    EXPECT_EQ(secure_read(), 1u << (3 + 5));
    EXPECT_TRUE(log().size() == 1 && log()[0] == "secure fuse read");
    struct stat st {};
    ASSERT_EQ(::stat(m_state.file("USB-Fennick_USB-0_1_hps.fuses").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
