#include "jtag_link.h"
#include "jtag_sim.h"

#include "pgm_test_support.h"
#include "sys_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct RECORD {
    std::uint32_t idcode, mask, ir;
    std::string name;
    bool operator==(const RECORD&) const = default;
};

std::ostream& operator<<(std::ostream& os, const RECORD& r)
{
    return os << r.name << " " << std::hex << r.idcode << "/" << r.mask << " ir " << std::dec << r.ir;
}

PJI_DEVICE device(std::uint32_t idcode, std::uint32_t mask, std::uint32_t ir, const char* name)
{
    return PJI_DEVICE{idcode, mask, ir, 0, name};
}

PJI_ERROR define(std::uint32_t idcode, std::uint32_t mask, std::uint32_t ir, const char* name)
{
    PJI_DEVICE d = device(idcode, mask, ir, name);
    return pji_define_device(nullptr, 0, &d);
}

PJI_ERROR undefine(std::uint32_t idcode, std::uint32_t mask, std::uint32_t ir, const char* name)
{
    PJI_DEVICE d = device(idcode, mask, ir, name);
    return pji_undefine_device(&d);
}

// The two-call protocol as the device list uses it: ask for the count, then
// fetch with a buffer of that size.
PJI_ERROR fetch(std::vector<RECORD>& out)
{
    out.clear();
    std::uint32_t count = 0;
    PJI_ERROR e = pji_get_defined_devices(&count, nullptr);
    std::vector<PJI_DEVICE> buffer;
    if (e == PJI_TOO_MANY_DEVICES) {
        buffer.resize(count);
        e = pji_get_defined_devices(&count, buffer.data());
    }
    if (e != PJI_NO_ERROR) return e;
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(buffer[i].features, 0u);
        out.push_back({buffer[i].device_id, buffer[i].mask, buffer[i].instruction_length, buffer[i].device_name});
    }
    return e;
}

class UserDevices : public ::testing::Test {
protected:
    void SetUp() override { pji_server_set_store(REG_STORE::create_in_memory()); }
    void TearDown() override { pji_server_set_store(nullptr); }
};

TEST_F(UserDevices, CountFirstThenBufferReturnsRecordsInDefinitionOrder)
{
    std::uint32_t count = 5;
    EXPECT_EQ(pji_get_defined_devices(&count, nullptr), PJI_NO_ERROR);  // nothing defined: no buffer needed
    EXPECT_EQ(count, 0u);

    // Two definitions of one name (one per IDCODE), as a user device with
    // two IDCODEs is defined; the server keeps the mask as don't-care bits.
    const std::uint32_t description_mask = 0x0FFFFFFF;
    ASSERT_EQ(define(0x020A10DD, ~description_mask, 10, "ABC"), PJI_NO_ERROR);
    ASSERT_EQ(define(0x12345678, 0, 8, "XYZ"), PJI_NO_ERROR);
    ASSERT_EQ(define(0x020B10DD, ~description_mask, 10, "ABC"), PJI_NO_ERROR);

    count = 0;
    EXPECT_EQ(pji_get_defined_devices(&count, nullptr), PJI_TOO_MANY_DEVICES);
    EXPECT_EQ(count, 3u);
    std::vector<PJI_DEVICE> small(2, PJI_DEVICE{});
    count = 2;
    EXPECT_EQ(pji_get_defined_devices(&count, small.data()), PJI_TOO_MANY_DEVICES);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(small[0].device_name, nullptr);  // a short buffer is left alone

    std::vector<RECORD> got;
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    EXPECT_EQ(
        got, (std::vector<RECORD>{
                 {0x020A10DD, 0xF0000000, 10, "ABC"}, {0x12345678, 0, 8, "XYZ"}, {0x020B10DD, 0xF0000000, 10, "ABC"}}));
    EXPECT_EQ(~got[0].mask, description_mask);  // the description's mask comes back as the complement

    // A larger buffer than needed is fine; count says how many were filled.
    std::vector<PJI_DEVICE> large(10, PJI_DEVICE{});
    count = 10;
    EXPECT_EQ(pji_get_defined_devices(&count, large.data()), PJI_NO_ERROR);
    EXPECT_EQ(count, 3u);
}

TEST_F(UserDevices, RedefiningIsHarmlessAndUndefineRemovesExactlyTheMatchingRecord)
{
    ASSERT_EQ(define(0x1234ABCD, 0xF0000000, 6, "DEV"), PJI_NO_ERROR);
    ASSERT_EQ(define(0x1234ABCD, 0, 6, "DEV"), PJI_NO_ERROR);
    ASSERT_EQ(define(0x1234ABCD, 0, 6, "OTHER"), PJI_NO_ERROR);
    // Same IDCODE under the mask, same name in another case: already there.
    ASSERT_EQ(define(0xF234ABCD, 0xF0000000, 6, "dev"), PJI_NO_ERROR);
    std::vector<RECORD> got;
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    ASSERT_EQ(got.size(), 3u);

    // Mask, instruction length and name must all agree.
    EXPECT_EQ(undefine(0x1234ABCD, 0xF0000000, 7, "DEV"), PJI_DEVICE_NOT_DEFINED);
    EXPECT_EQ(undefine(0x1234ABCD, 0x0F000000, 6, "DEV"), PJI_DEVICE_NOT_DEFINED);
    EXPECT_EQ(undefine(0x0234ABCD, 0xF0000000, 6, "Dev"), PJI_NO_ERROR);
    EXPECT_EQ(undefine(0x1234ABCD, 0xF0000000, 6, "DEV"), PJI_DEVICE_NOT_DEFINED);
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    EXPECT_EQ(got, (std::vector<RECORD>{{0x1234ABCD, 0, 6, "DEV"}, {0x1234ABCD, 0, 6, "OTHER"}}));

    // A definition made after a removal still comes last.
    ASSERT_EQ(define(0x1234ABCD, 0xF0000000, 6, "DEV"), PJI_NO_ERROR);
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[2], (RECORD{0x1234ABCD, 0xF0000000, 6, "DEV"}));
}

TEST_F(UserDevices, NameTextsOutliveTheDefinitions)
{
    ASSERT_EQ(define(1, 0, 4, "KEEP_ME"), PJI_NO_ERROR);
    std::uint32_t count = 1;
    PJI_DEVICE record{};
    ASSERT_EQ(pji_get_defined_devices(&count, &record), PJI_NO_ERROR);
    ASSERT_EQ(pji_undefine_device(&record), PJI_NO_ERROR);
    ASSERT_EQ(define(2, 0, 4, "SOMETHING_ELSE"), PJI_NO_ERROR);
    ASSERT_EQ(pji_get_defined_devices(&count, nullptr), PJI_TOO_MANY_DEVICES);
    EXPECT_STREQ(record.device_name, "KEEP_ME");
}

TEST_F(UserDevices, BadArgumentsAreRefused)
{
    const std::string too_long(256, 'N');
    const std::string longest(255, 'N');
    struct CASE {
        const char* what;
        PJI_DEVICE dev;
    };
    const CASE cases[] = {
        {"null name", device(1, 0, 8, nullptr)},
        {"empty name", device(1, 0, 8, "")},
        {"name of 256", device(1, 0, 8, too_long.c_str())},
        {"IR length 256", device(1, 0, 256, "N")},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(pji_define_device(nullptr, 0, &c.dev), PJI_INVALID_PARAMETER) << c.what;
        EXPECT_EQ(pji_undefine_device(&c.dev), PJI_INVALID_PARAMETER) << c.what;
    }
    EXPECT_EQ(pji_define_device(nullptr, 0, nullptr), PJI_INVALID_PARAMETER);
    EXPECT_EQ(pji_undefine_device(nullptr), PJI_INVALID_PARAMETER);
    EXPECT_EQ(pji_get_defined_devices(nullptr, nullptr), PJI_INVALID_PARAMETER);
    // No chain handles exist yet, so any chain is unknown.
    alignas(8) char fake[16] = {};
    EXPECT_EQ(pji_define_device(reinterpret_cast<PJI_CHAIN*>(fake), 0, &cases[0].dev), PJI_UNKNOWN_HARDWARE);

    // The limits themselves are accepted: IR length 0 (unknown) and 255, a 255-character name.
    EXPECT_EQ(define(1, 0, 0, "IR0"), PJI_NO_ERROR);
    EXPECT_EQ(define(1, 0, 255, longest.c_str()), PJI_NO_ERROR);
    std::vector<RECORD> got;
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    EXPECT_EQ(got.size(), 2u);
}

TEST(UserDeviceState, KeptInTheUsersConfigurationFolderAcrossServers)
{
    PGM_TEST::TempDir dir;
    PGM_TEST::EnvOverride env("BRENMOR_CONFIG_DIR", dir.file("config"));
    REG_STORE::set_user_store(nullptr);
    pji_server_set_store(nullptr);
    ASSERT_EQ(define(0xABCDEF01, 0, 5, "BOARD_CPLD"), PJI_NO_ERROR);
    const std::string file = dir.file("config/registry.txt");
    EXPECT_NE(PGM_TEST::read_file(file).find("BOARD_CPLD"), std::string::npos);

    // Another process reading the same file sees the definition.
    pji_server_set_store(REG_STORE::open_file(file));
    std::vector<RECORD> got;
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    EXPECT_EQ(got, (std::vector<RECORD>{{0xABCDEF01, 0, 5, "BOARD_CPLD"}}));

    // A state file that cannot be read is an error, and is not replaced.
    const std::string broken = dir.write("broken.txt", "garbage\n");
    pji_server_set_store(REG_STORE::open_file(broken));
    std::uint32_t count = 0;
    EXPECT_EQ(pji_get_defined_devices(&count, nullptr), PJI_STATE_UNAVAILABLE);
    EXPECT_EQ(define(1, 0, 5, "X"), PJI_STATE_UNAVAILABLE);
    EXPECT_EQ(undefine(1, 0, 5, "X"), PJI_STATE_UNAVAILABLE);
    EXPECT_EQ(PGM_TEST::read_file(broken), "garbage\n");
    pji_server_set_store(nullptr);
}

}  // namespace

namespace {

// The local list answers exactly as the defined list: the same count
// protocol (47 and the count without a buffer) and the same records.
TEST_F(UserDevices, LocalDeviceListEqualsTheDefinedList)
{
    std::uint32_t count = 7;
    EXPECT_EQ(pji_get_local_brenmor_devices(&count, nullptr), PJI_NO_ERROR);
    EXPECT_EQ(count, 0u);
    ASSERT_EQ(define(0x020A10DD, 0xF0000000, 10, "A/B/C"), PJI_NO_ERROR);
    ASSERT_EQ(define(0x12345678, 0, 8, "P(X|Y)"), PJI_NO_ERROR);
    count = 0;
    EXPECT_EQ(pji_get_local_brenmor_devices(&count, nullptr), PJI_TOO_MANY_DEVICES);
    ASSERT_EQ(count, 2u);
    std::vector<PJI_DEVICE> local(count), defined(count);
    ASSERT_EQ(pji_get_local_brenmor_devices(&count, local.data()), PJI_NO_ERROR);
    ASSERT_EQ(pji_get_defined_devices(&count, defined.data()), PJI_NO_ERROR);
    for (std::uint32_t i = 0; i < count; ++i) {
        EXPECT_EQ(local[i].device_id, defined[i].device_id);
        EXPECT_EQ(local[i].mask, defined[i].mask);
        EXPECT_EQ(local[i].instruction_length, defined[i].instruction_length);
        EXPECT_STREQ(local[i].device_name, defined[i].device_name);
    }
    EXPECT_STREQ(local[1].device_name, "P(X|Y)");
}

// A chain file's define lines are the server's set-up: loading it defines
// the devices (names that list devices sharing an IDCODE among them), once
// however often it is loaded; a malformed line refuses the file.
TEST_F(UserDevices, DefineLinesOfAChainFile)
{
    const std::string text = "cable C 0\ndevice ORB140\n"
                             "define \"BRV20(|E)/TEVV20\" idcode=0x068101BB ir=10\n"
                             "define A/B idcode=0x0ABC01BB ir=8 mask=0xF0000000\n";
    std::string error;
    for (int load = 0; load < 2; ++load) ASSERT_TRUE(pji_sim_load_chain_text(text, "t", &error)) << error;
    std::vector<RECORD> got;
    ASSERT_EQ(fetch(got), PJI_NO_ERROR);
    EXPECT_EQ(got, (std::vector<RECORD>{{0x068101BB, 0, 10, "BRV20(|E)/TEVV20"}, {0x0ABC01BB, 0xF0000000, 8, "A/B"}}));
    // An option given twice is refused by name instead (a line gives ir= twice).
    for (const char* bad : {"define X idcode=0x1 ir=0", "define X idcode=0 ir=4", "define X ir=4",
                            "define X idcode=0x1 ir=4 mask=", "define X"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(pji_sim_load_chain_text(std::string("cable C 0\n") + bad + "\n", "t", &error));
        EXPECT_NE(error.find("t:2: a define line reads"), std::string::npos) << error;
    }
    EXPECT_FALSE(pji_sim_load_chain_text("define X idcode=0x1 ir=4\n", "t", &error));
    EXPECT_EQ(error, "t:1: a define line before the first cable line");
    pji_sim_reset();
}

}  // namespace
