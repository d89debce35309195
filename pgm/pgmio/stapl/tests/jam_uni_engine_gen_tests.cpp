// The unified engine's template generations: actions and procedures, the
// device data block, flash data and flash APIs, fuse and key data, and the
// SVF route (secondary keys, statements played on the simulated chain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_settings.h"
#include "jtag_sim_sdm.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_jbi_export.h"
#include "pgmio_jtag_uni_engine.h"
#include "prog_bytecode.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

const char* const ENGINE_SOURCE = "pgm/pgmio/pgmio_jtag_unified_engine";
constexpr unsigned long TOP = PGMIO_UNI_NO_INDEX;
constexpr std::uint32_t ALL_INDEX = 0xFFFFFFFFu;  // the per-flash tables

class UniEngineGenTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        PGMALGO_DYN_JSTR::get_instance().clear_jstr();
    }
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        pgmalgo_test_set_database_text("");
        pgmalgo_test_clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    PGM_CHAIN_ELEMENT* element(const char* device)
    {
        const DIZ_IVOICE* d = DIZ_IVOICE_INDEX::lookup_device(device);
        EXPECT_NE(d, nullptr) << device;
        auto* e = new PGM_CHAIN_ELEMENT(d);
        m_owned.push_back(e);
        return e;
    }
    // n algorithm elements without keys on an engine writing to m_out.
    std::vector<PGMALGO_ELEMENT*> chain(PGMIO_JTAG_UNI_ENGINE& engine, std::size_t n, bool compress = false)
    {
        std::vector<PGMALGO_ELEMENT*> elements;
        for (std::size_t i = 0; i < n; ++i)
            elements.push_back(engine.create_pgmalgo_element(element("SKL94"), 0, true));
        // Without the banks of the device's fuse model: each test adds the banks its tables show.
        for (PGMALGO_ELEMENT* e : elements) e->clear_fuse_bank_info();
        engine.set_output_stream(&m_out, 1, compress);
        return elements;
    }
    std::string take()
    {
        std::string text = m_out.str();
        m_out.str("");
        return text;
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
    std::ostringstream m_out;
};

// The bits of a hexadecimal array body "BOOLEAN name[n] = $\n<digits>;"
// (uncompressed form), bit 0 first.
std::vector<bool> gen_array_bits(const std::string& text, const std::string& name)
{
    const std::string head = "BOOLEAN " + name + "[";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const std::size_t n = std::stoul(text.substr(at + head.size()));
    const std::size_t body = text.find('$', at) + 1;
    std::string digits;
    for (std::size_t i = body; text[i] != ';'; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) digits += text[i];
    std::vector<bool> bits(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t digit = digits.size() - 1 - k / 4;
        const unsigned value = unsigned(std::stoul(std::string(1, digits[digit]), nullptr, 16));
        bits[k] = (value >> (k % 4)) & 1u;
    }
    return bits;
}

std::vector<std::uint8_t> bytes_of(const std::vector<bool>& bits, std::size_t from, std::size_t count)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count * 8; ++i)
        if (bits[from + i]) bytes[i / 8] |= std::uint8_t(1u << (i % 8));
    return bytes;
}

std::string jstr(const std::string& name)
{
    return PGMALGO_DYN_JSTR::get_instance().find_jstr(name);
}

// ---- Actions and procedures -------------------------------------------------

// Three devices: a configuration entry with a verify child on the next
// device, and a device with an action of its own, an optional flag and a
// further action of its action map.
TEST_F(UniEngineGenTest, ActionsBooleansListsAndCallBlocks)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 3);
    const unsigned long cfg =
        engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P_CFG", "CONFIGURE", "");
    engine.add_jam_element(cfg, a[1], PGMALGO_ENGINE_TYPE(0), "", "", "VERIFY", "");
    const unsigned long uid =
        engine.add_jam_element(TOP, a[2], PGMALGO_ENGINE_TYPE(0), "READ_UID", "P_UID", "READ_UID", "");
    const std::map<std::string, std::string> actions{{"CHECK", "P_CHECK"}};
    const std::map<std::string, std::vector<std::string>> optional{{"READ_UID", {"FLAG_A"}}};
    engine.jam2_setup_actions(uid, &actions, &optional);

    ASSERT_TRUE(engine.jam2_gen_act());
    // The standard actions belong to the template: only the entry's own
    // action and the action map get ACTION lines.
    EXPECT_EQ(take(), "ACTION READ_UID = U1, U2 OPTIONAL, L27;\nACTION CHECK = U3, L27;\n");
    EXPECT_EQ(jstr("DO_UNI_ACT_READ_UID"), "U1");
    EXPECT_EQ(jstr("DO_UNI_ACT_FLAG_A"), "U2");

    ASSERT_TRUE(engine.jam2_gen_temp_data());
    EXPECT_EQ(take(),
              "BOOLEAN U4 = 0;\nBOOLEAN U5 = 0;\n"
              "BOOLEAN J30 = 0;\nBOOLEAN J31 = 0;\nINTEGER J32 = 0;\nINTEGER J33 = 0;\nINTEGER J34 = 0;\n");

    ASSERT_TRUE(engine.jam2_gen_proc_list());
    EXPECT_EQ(take(), "P_CFG, P_UID, P_CHECK, \n");  // the child adds nothing

    ASSERT_TRUE(engine.jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(0)));
    auto block = [](const std::string& cond, const std::string& call, int d) {
        const std::string when = "IF ((V42 == 0) && " + cond + ") THEN ";
        return "J3[2..0] = A29[2..0];\nV439 = " + std::to_string(d) + ";\n" + when + "J3[" + std::to_string(d) +
               "] = 1;\n" + when + "CALL " + call + ";\n" + when + "J3[" + std::to_string(d) + "] = 0;\n";
    };
    EXPECT_EQ(take(), block("(V101||V108)", "P_CFG", 2) + block("V108", "P_CFG", 1) + block("U4", "P_UID", 0) +
                          block("U5", "P_CHECK", 0));
    ASSERT_TRUE(engine.jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(2)));
    EXPECT_EQ(take(), "");  // no entry of that type

    ASSERT_TRUE(engine.jam2_gen_proc_sub());
    EXPECT_EQ(take(),
              "PROCEDURE U1 USES TEMP_DATA;\nU4 = 1;\nENDPROC;\n"
              "PROCEDURE U2 USES TEMP_DATA;\nFLAG_A = 1;\nENDPROC;\n"
              "PROCEDURE U3 USES TEMP_DATA;\nU5 = 1;\nENDPROC;\n");
}

// A device whose quad-SPI flash image the file carries: each flash
// procedure gets its own call (erase, program, verify), the program is
// checked by the verify, and the loader image is configured first for every
// flash action.
TEST_F(UniEngineGenTest, FlashProceduresEachRunAfterTheLoaderImage)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 1);
    std::vector<std::uint8_t> image(4096, 0x5A);
    a[0]->add_flash_info(
        std::make_unique<PGMALGO_FLASH_INFO_QSPI>("QSPI_T", image.size(), image.data(), image.size(), 0, 1));
    engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P_CFG", "CONFIGURE", "");
    for (const char* action : {"ERASE", "PROGRAM", "VERIFY"})
        engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(2), std::string("QSPI_") + action,
                               std::string("P_") + action, action, "");
    auto block = [](const std::string& cond, const std::string& call) {
        const std::string when = "IF ((V42 == 0) && " + cond + ") THEN ";
        return "J3[0..0] = A29[0..0];\nV439 = 0;\n" + when + "J3[0] = 1;\n" + when + "CALL " + call + ";\n" + when +
               "J3[0] = 0;\n";
    };
    ASSERT_TRUE(engine.jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(0)));
    EXPECT_EQ(take(), block("(V101||V103||V102||V108)", "P_CFG"));
    ASSERT_TRUE(engine.jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(2)));
    EXPECT_EQ(take(), block("V102", "P_ERASE") + block("V103", "P_PROGRAM") + block("(V103||V108)", "P_VERIFY"));
}

TEST_F(UniEngineGenTest, UnregisteredIdentifiersAndLongChains)
{
    {
        // Call blocks asked for before the action booleans were declared:
        // an internal error instead of an empty name in the file.
        PGMIO_JTAG_UNI_ENGINE engine("");
        std::vector<PGMALGO_ELEMENT*> a = chain(engine, 1);
        engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(0), "READ_UID", "P_UID", "READ_UID", "");
        PGM_TEST::expect_internal_error("registered identifier", ENGINE_SOURCE,
                                        [&] { engine.jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(0)); });
    }
    // 33 devices: bits 32 and 0 are separate devices with a block each.
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 33);
    engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P_CFG", "CONFIGURE", "");
    engine.add_jam_element(TOP, a[32], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P_CFG", "CONFIGURE", "");
    ASSERT_TRUE(engine.jam2_gen_proc_main(PGMALGO_ENGINE_TYPE(0)));
    const std::string text = take();
    EXPECT_NE(text.find("V439 = 32;\n"), std::string::npos);
    EXPECT_NE(text.find("V439 = 0;\n"), std::string::npos);
    EXPECT_NE(text.find("J3[32..0] = A29[32..0];\n"), std::string::npos);
}

// ---- Device data ----------------------------------------------------------------

TEST_F(UniEngineGenTest, DeviceTablesAndConfigurationDataLastDeviceFirst)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 3);
    const std::uint8_t A[] = {0xA1}, B[] = {0xB1, 0xB2}, C[] = {0xC1, 0xC2, 0xC3};
    a[0]->set_data(A, 1);
    a[1]->set_data(B, 2);
    a[2]->set_data(C, 3);
    const unsigned long first =
        engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P", "CONFIGURE", "");
    engine.add_jam_element(first, a[0], PGMALGO_ENGINE_TYPE(0), "", "", "VERIFY", "");  // same device: once
    engine.add_jam_element(TOP, a[1], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P", "CONFIGURE", "");
    engine.add_jam_element(TOP, a[2], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P", "CONFIGURE", "");
    ASSERT_TRUE(engine.jam2_gen_dev_data());
    const std::string ir = std::to_string(a[0]->get_ir_length());
    EXPECT_EQ(take(),
              "BOOLEAN J3[3];\n"
              "INTEGER J0[3] = \n" +
                  ir + ", " + ir + ", " + ir +
                  ";\n"
                  "INTEGER J1[3] = \n1, 2, 3;\n"
                  "BOOLEAN J2[48] = $\nA1B2B1C3C2C1;\n\n"
                  "BOOLEAN J35[1];\nINTEGER J36 = 0;\n"
                  "INTEGER J17[3] = \n0, 0, 0;\n"
                  "INTEGER J18[3] = \n0, 0, 0;\n"
                  "BOOLEAN J19[1] = $\n0;\n\nBOOLEAN J20[1] = $\n0;\n\nBOOLEAN J21[1] = $\n0;\n\n");
}

// Key data of 32 bytes and a masked bank of 4 rows with three fuse entries,
// then an unmasked bank of 2 rows with two.
TEST_F(UniEngineGenTest, FuseTablesAndMaskedData)
{
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 2);
    engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(7), "FUSE", "P", "PROGRAM", "");
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = std::uint8_t(i * 7 + 1);
    a[0]->set_key_bv_and_size(key.data(), key.size());
    auto masked = std::make_unique<PGMALGO_FUSE_BANK_INFO>(3, 8, 4, nullptr, 0, 0);
    std::vector<std::uint8_t> data(16), write(16, 0), read(16, 0);
    for (std::size_t i = 0; i < 16; ++i) data[i] = std::uint8_t(0xF0 + i);
    write[4] = 0x0F;  // row 1 only
    read[15] = 0x80;  // row 3 only
    masked->set_bit_buffers(data, write, read);
    masked->add_fuse_value(3, 8, 1);   // row 0: no mask bits
    masked->add_fuse_value(3, 9, 1);   // row 1: written
    masked->add_fuse_value(3, 10, 2);  // rows 2-3: read
    auto plain = std::make_unique<PGMALGO_FUSE_BANK_INFO>(5, 0, 2, nullptr, 0, 0);
    plain->add_fuse_value(5, 0, 1);
    plain->add_fuse_value(5, 1, 1);
    a[0]->add_fuse_bank_info(std::move(masked));
    a[0]->add_fuse_bank_info(std::move(plain));
    ASSERT_TRUE(engine.jam2_gen_dev_data());
    const std::string text = take();
    EXPECT_NE(text.find("INTEGER J17[2] = \n2, 0;\n"), std::string::npos);
    EXPECT_NE(text.find("INTEGER J22[14] = \n1, 1, 0, 3, 4, 8, 3, 0, 0, 15, 2, 2, 0, 5;\n"), std::string::npos) << text;
    EXPECT_NE(text.find("INTEGER J23[25] = \n0, 0, 1, 8, 3, 0, 1, 1, 9, 3, 1, 0, 2, 10, 3, 0, 0, 1, 0, 5, 0, 0, 1, "
                        "1, 5;\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("INTEGER J18[2] = \n32, 0;\n"), std::string::npos);
    const std::vector<bool> j19 = gen_array_bits(text, "J19"), j20 = gen_array_bits(text, "J20"), j21 = gen_array_bits(text, "J21");
    ASSERT_EQ(j19.size(), 256u + 128u);
    ASSERT_EQ(j20.size(), 384u);
    ASSERT_EQ(j21.size(), 384u);
    EXPECT_EQ(bytes_of(j19, 0, 32), key);
    EXPECT_EQ(bytes_of(j19, 256, 16), data);
    EXPECT_EQ(bytes_of(j20, 0, 32), std::vector<std::uint8_t>(32, 0xFF));
    EXPECT_EQ(bytes_of(j21, 0, 32), std::vector<std::uint8_t>(32, 0xFF));
    EXPECT_EQ(bytes_of(j20, 256, 16), write);
    EXPECT_EQ(bytes_of(j21, 256, 16), read);
}

TEST_F(UniEngineGenTest, UnmaskedBanksAndKeyDataOnASecondDevice)
{
    {
        // Banks whose masks are empty and no key: all-zero arrays of 8 x 4 x rows bits.
        PGMIO_JTAG_UNI_ENGINE engine("");
        std::vector<PGMALGO_ELEMENT*> a = chain(engine, 1);
        engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(7), "FUSE", "P", "PROGRAM", "");
        a[0]->add_fuse_bank_info(std::make_unique<PGMALGO_FUSE_BANK_INFO>(1, 0, 3, nullptr, 0, 0));
        ASSERT_TRUE(engine.jam2_gen_dev_data());
        const std::string text = take();
        EXPECT_EQ(gen_array_bits(text, "J19"), std::vector<bool>(96, false));
        EXPECT_EQ(gen_array_bits(text, "J21"), std::vector<bool>(96, false));
    }
    // Key data on the second device: one set of arrays cannot carry it, so
    // the run is refused with a message.
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 2);
    engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(0), "CONFIGURE", "P", "CONFIGURE", "");
    const std::uint8_t key[4] = {1, 2, 3, 4};
    a[1]->set_key_bv_and_size(key, 4);
    EXPECT_FALSE(engine.jam2_gen_dev_data());
    EXPECT_TRUE(m_messages.has_id(210251)) << m_messages.dump();
}

// ---- Flash data ------------------------------------------------------------

std::string sha512sum(const std::string& dir, const std::vector<std::uint8_t>& bytes)
{
    const std::string path = dir + "/block.bin";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::string output;
    FILE* pipe = ::popen(("sha512sum " + path).c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output.substr(0, 128);
}

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char digits[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        text += digits;
    }
    return text;
}

// An SD/MMC flash of three partitions behind the first device: 4097 bytes
// (all 0xFF but the first block), 65537 bytes of data, 65536 bytes without
// data buffer counted; chunks of 4096 bytes, digest blocks of 65536 and
// 8192 bytes.
TEST_F(UniEngineGenTest, FlashChunksBypassMapsDigestsAndApis)
{
    PGM_TEST::EnvOverride tmp("TMPDIR", m_dir.path());
    PGMIO_JTAG_UNI_ENGINE engine("");
    std::vector<PGMALGO_ELEMENT*> a = chain(engine, 2);
    engine.set_flash_block_sizes(4096, 65536, 8192);
    engine.add_jam_element(TOP, a[0], PGMALGO_ENGINE_TYPE(13), "SDMMC_PROGRAM", "P", "PROGRAM", "");
    const std::uint64_t p0 = 4097, p1 = 65537;
    std::vector<std::uint8_t> data(p0 + p1, 0xFF);
    for (std::size_t i = 0; i < 100; ++i) data[i] = std::uint8_t(i);
    for (std::size_t i = p0; i < data.size(); ++i) data[i] = std::uint8_t(i * 13);
    auto flash = std::make_unique<PGMALGO_FLASH_INFO_SDMMC>("SDMMC_T", 1 << 20, nullptr, 0);
    flash->add_partition(nullptr, 0x1000, p0);
    flash->add_partition(nullptr, 0x10000, p1);
    flash->set_data(data.data(), data.size());
    a[0]->add_flash_info(std::move(flash));
    // A flash without a data buffer on the second device: tables only.
    auto empty = std::make_unique<PGMALGO_FLASH_INFO_SDMMC>("SDMMC_E", 1 << 20, nullptr, 0);
    empty->add_partition(nullptr, 0, 512);
    a[1]->add_flash_info(std::move(empty));

    ASSERT_TRUE(engine.jam2_gen_dev_data()) << m_messages.dump();
    const std::string text = take();
    PGMALGO_DYN_JSTR& registry = PGMALGO_DYN_JSTR::get_instance();
    auto name = [&](const char* base, std::uint32_t p, std::uint32_t index) {
        return registry.get_flash_jstr(base, p, 0, index);
    };
    EXPECT_NE(text.find("BOOLEAN J35[524288];\nINTEGER J36 = 0;\nINTEGER J4[2] = \n1, 1;\n"), std::string::npos);
    EXPECT_NE(text.find("INTEGER J8[2] = \n2, 1;\n"), std::string::npos);
    EXPECT_NE(text.find("INTEGER " + name("J9", 0, ALL_INDEX) + "[2] = \n4096, 65536;\n"), std::string::npos)
        << text.substr(0, 600);
    // 69634 bytes in chunks of 4096: 17 full chunks and one of 2 bytes.
    EXPECT_EQ(gen_array_bits(text, name("J11", 0, 16)).size(), 4096u * 8);
    EXPECT_EQ(gen_array_bits(text, name("J11", 0, 17)).size(), 16u);
    EXPECT_TRUE(gen_array_bits(text, name("J11", 0, 18)).empty());
    EXPECT_EQ(bytes_of(gen_array_bits(text, name("J11", 0, 17)), 0, 2),
              std::vector<std::uint8_t>(data.end() - 2, data.end()));
    // Bypass map of the 4097 bytes: block 0 has data, block 1 is one 0xFF byte.
    EXPECT_EQ(gen_array_bits(text, name("J12", 0, 0)), (std::vector<bool>{false, true}));
    // Data digests of 65536-byte blocks: two for the second partition.
    const std::vector<bool> j13 = gen_array_bits(text, name("J13", 0, 1));
    ASSERT_EQ(j13.size(), 2u * 512);
    EXPECT_EQ(hex(bytes_of(j13, 0, 64)),
              sha512sum(m_dir.path(), std::vector<std::uint8_t>(data.begin() + p0, data.begin() + p0 + 65536)));
    EXPECT_EQ(hex(bytes_of(j13, 512, 64)), sha512sum(m_dir.path(), {data.back()}));
    // Erased digests: 4097 bytes at 8192 give one entry of 4097; 65537 at
    // 65536 give the full block and one byte.
    EXPECT_EQ(hex(bytes_of(gen_array_bits(text, name("J16", 0, 0)), 0, 64)),
              sha512sum(m_dir.path(), std::vector<std::uint8_t>(4097, 0xFF)));
    EXPECT_EQ(gen_array_bits(text, name("J14", 0, 1)).size(), 2u * 512);
    EXPECT_EQ(hex(bytes_of(gen_array_bits(text, name("J14", 0, 1)), 512, 64)), sha512sum(m_dir.path(), {0xFF}));
    // The flash without data has no arrays.
    EXPECT_EQ(text.find("BOOLEAN " + name("J11", 1, 0) + "["), std::string::npos);

    // The API procedures, copied by the procedure section, name declared
    // arrays only: with the data block and the template's variables the
    // whole compiles.
    ASSERT_TRUE(engine.jam2_gen_proc_sub());
    const std::string apis = take();
    EXPECT_NE(apis.find("PROCEDURE J37 USES DEVICE_DATA, TEMP_DATA;\n"), std::string::npos);
    EXPECT_NE(apis.find("i == 17) THEN J35[j..0] = " + name("J11", 0, 17) + "[(k+j)..k];\n"), std::string::npos);
    EXPECT_EQ(apis.find(name("J11", 1, 0)), std::string::npos);
    const std::string program = "ACTION RUN = J37;\nDATA DEVICE_DATA;\nINTEGER V1 = 1;\n" + text +
                                "ENDDATA;\nDATA TEMP_DATA;\nBOOLEAN A29[1024];\nINTEGER V439 = 1;\n"
                                "INTEGER i = 0;\nINTEGER j = 0;\nINTEGER k = 0;\nINTEGER m = 0;\n"
                                "INTEGER J141 = 0;\nINTEGER J142 = 0;\nINTEGER J143 = 0;\nINTEGER J150 = 0;\n"
                                "INTEGER J151 = 0;\nINTEGER J152 = 0;\nENDDATA;\n" +
                                apis;
    std::vector<std::uint8_t> image;
    std::string report;
    EXPECT_EQ(jbc2_compile_text(program, "flash.jam", true, &image, &report), 0) << report;
}

// ---- SVF route -------------------------------------------------------------

// Two secondary keys of one element run once, for the last key in key
// order with the OR of their flags; an element without keys still counts
// for the index; a later element without a secondary key keeps its flags.
TEST_F(UniEngineGenTest, SvfSecondaryKeysRunOnceWithTheirFlags)
{
    pgmalgo_test_set_database_text(
        "SKELAN:CONFIG:PROGRAM 0x001 0x00000000 check_status\n"
        "SKELAN:CONFIG:STATUS  0x001 0x80000000 check_status\n"
        "SKELAN:CONFIG:ZSTATUS 0x001 0x80000010 verify_config\n"
        "GENERIC:TEST:RUN      0x001 0x00000000 test\n");
    PGM_TEST::SettingOverride test_position("pgm_uni_engine_test_device_pos", 2);
    PGMIO_JTAG_UNI_ENGINE engine("");
    PGM_CHAIN_ELEMENT* first = element("SKL94");
    first->set_path(FIO_PATH("a.sof"));
    PGMALGO_ELEMENT* a0 = engine.create_pgmalgo_element(first, 1, false);
    engine.create_pgmalgo_element(element("SKL94"), 1, true);
    PGMALGO_ELEMENT* a2 = engine.create_pgmalgo_element(element("SKL94"), 1, false);
    ASSERT_EQ(a0->get_engine_key_to_type_map().size(), 3u);
    ASSERT_EQ(a2->get_engine_key_to_type_map().size(), 1u);
    a2->set_flags(0x123);
    std::ostringstream svf;
    ASSERT_TRUE(engine.svf_create_vectors(&svf, 1000000));
    const std::string text = svf.str();
    const std::size_t program = text.find("! CHECK_STATUS (SKELAN:CONFIG:PROGRAM)");
    const std::size_t secondary = text.find("! VERIFY_CONFIG (SKELAN:CONFIG:ZSTATUS)");
    const std::size_t test = text.find("! TEST (GENERIC:TEST:RUN)");
    EXPECT_LT(program, secondary);
    EXPECT_LT(secondary, test);
    EXPECT_EQ(text.find("SKELAN:CONFIG:STATUS)"), std::string::npos);
    EXPECT_EQ(a0->get_flags(), 0x80000010u);
    EXPECT_EQ(a2->get_flags(), 0x123u);
    // The test device is the third element: the two before it are the trailer.
    const std::string ir = std::to_string(2 * a0->get_ir_length());
    EXPECT_NE(text.find("TIR " + ir + " TDI (", test), std::string::npos) << text;
    EXPECT_NE(text.find("TDR 2 TDI (0);", test), std::string::npos) << text;

    // No accepted element: nothing written.
    PGMIO_JTAG_UNI_ENGINE idle("");
    idle.create_pgmalgo_element(element("SKL94"), 1, true);
    std::ostringstream none;
    EXPECT_TRUE(idle.svf_create_vectors(&none, 1000000));
    EXPECT_TRUE(none.str().empty());

    // A failing object fails the file.
    PGMALGO_SCRIPT fail;
    fail.fail = true;
    pgmalgo_test_set_script("SKELAN:CONFIG:PROGRAM", fail);
    std::ostringstream failed;
    EXPECT_FALSE(engine.svf_create_vectors(&failed, 1000000));
}

// The configuration statements of the second device of two, played through
// the test player on the simulated cable: that device's mailbox gets the
// data and the end of configuration, the first device nothing.
TEST_F(UniEngineGenTest, SvfStatementsConfigureTheSimulatedDevice)
{
    pgmalgo_test_set_database_text("SKELAN:CONFIG:PROGRAM 0x001 0x00000000 configure\n");
    PGMIO_JTAG_UNI_ENGINE engine("");
    engine.create_pgmalgo_element(element("SKL94"), 1, true);
    PGM_CHAIN_ELEMENT* second = element("SKL94");
    second->set_path(FIO_PATH("a.sof"));
    PGMALGO_ELEMENT* a1 = engine.create_pgmalgo_element(second, 1, false);
    std::vector<std::uint8_t> bitstream(1030);  // 258 words: two packets
    for (std::size_t i = 0; i < bitstream.size(); ++i) bitstream[i] = std::uint8_t(i * 31 + 7);
    a1->set_data(bitstream.data(), bitstream.size());
    std::ostringstream svf;
    ASSERT_TRUE(engine.svf_create_vectors(&svf, 1000000));

    pji_sim_reset();
    {
        PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice SKL94\ndevice SKL94\n");
        ASSERT_TRUE(cable.ok());
        PJI_HARDWARE hw{};
        ASSERT_EQ(pji_find_hardware(1, &hw, 0), PJI_NO_ERROR);
        SDM_SIM_STATE* devices[2] = {};
        ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 0, &devices[0]), PJI_NO_ERROR);
        ASSERT_EQ(pji_sim_sdm_mailbox(hw.chain, 1, &devices[1]), PJI_NO_ERROR);
        PGM_TEST::SVF_PLAYER player(cable);
        EXPECT_TRUE(player.play(svf.str())) << player.error();
        EXPECT_FALSE(devices[0]->configured);
        EXPECT_TRUE(devices[1]->configured);
        ASSERT_EQ(devices[1]->config_data.size(), 258u);
        std::vector<std::uint8_t> received(devices[1]->config_data.size() * 4);
        for (std::size_t i = 0; i < received.size(); ++i)
            received[i] = std::uint8_t(devices[1]->config_data[i / 4] >> (8 * (i % 4)));
        received.resize(bitstream.size());
        EXPECT_EQ(received, bitstream);
    }
    pji_sim_reset();
}

// ---- The writer with engine devices ---------------------------------------------

// A device of the engine beside a device without a programming file: a
// complete STAPL file with the engine's sections in template order, that
// compiles and offers the engine's actions.
TEST_F(UniEngineGenTest, WriterGivesACompilableProgramForEngineDevices)
{
    PGM_TEST::EnvOverride templates("PGMIO_JAM_TEMPLATE_DIR", "");
    PGM_TEST::EnvOverride tmp("TMPDIR", m_dir.path());
    // The bitstream assembler builds the device's bitstream, so the device
    // alone gives a file; below, the algorithm library's emulation image
    // stands in for the configuration.
    PGM_CHAIN_ELEMENT* fpga = element("SKL94");
    fpga->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/skl94.sof"));
    ASSERT_TRUE(
        PGM_CHAIN_ELEMENT::create_chain_element(fpga, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        << m_messages.dump();
    {
        std::vector<PGM_CHAIN_ELEMENT*> alone = {fpga};
        PGMIO_JAM writer;
        EXPECT_TRUE(writer.create_output_file(&alone, FIO_PATH(m_dir.file("alone.jam")), false)) << m_messages.dump();
        EXPECT_FALSE(m_messages.has_id(210009)) << m_messages.dump();
    }
    std::vector<std::uint8_t> image_bytes(70);
    for (std::size_t i = 0; i < image_bytes.size(); ++i) image_bytes[i] = std::uint8_t(i * 37 + 5);
    pgmalgo_test_set_emu_bitstream(image_bytes);
    PGM_CHAIN_ELEMENT* idle = element("UNL36");
    idle->create_pcf_tree(true);
    idle->set_operation_mask(0);
    std::vector<PGM_CHAIN_ELEMENT*> chain = {fpga, idle};
    const std::string path = m_dir.file("engine.jam");
    {
        PGMIO_JAM writer;
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(path), false)) << m_messages.dump();
    }
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::size_t at = 0;
    for (const char* piece : {"ACTION CONFIGURE \"Configure the devices\" = L_CHECK_IDCODE, L_UNI_CONFIGURE, L27;",
                              "DATA DEVICE_DATA;", "BOOLEAN J3[2];", "INTEGER J0[2] = ", "INTEGER J1[2] = ",
                              "BOOLEAN J2[", "BOOLEAN J35[1];", "INTEGER J17[2] = ", "BOOLEAN J21[", "DATA TEMP_DATA;",
                              "BOOLEAN V101 = 0;", "BOOLEAN J30 = 0;", "PROCEDURE L_UNI_CONFIGURE", "PROCEDURE U",
                              "PROCEDURE J80", "PROCEDURE L27 USES", "V439 = 1;", "ENDPROC;\nCRC "}) {
        const std::size_t next = text.find(piece, at);
        ASSERT_NE(next, std::string::npos) << piece << "\n" << text;
        at = next;
    }
    EXPECT_EQ(text.find("#GENERATE"), std::string::npos);
    std::vector<std::uint8_t> image;
    std::string report;
    ASSERT_EQ(jbc2_compile_text(text, "engine.jam", true, &image, &report), 0) << report << "\n" << text;
    PGMIO_JBI_JTAG jtag;
    for (const char* action : {"CONFIGURE", "STATUS", "CHECK_IDCODE"})
        EXPECT_EQ(jtag.jbi_get_action(image.data(), std::uint32_t(image.size()), nullptr, const_cast<char*>(action), 0),
                  0)
            << action;
    // A second file of the same process declares its own identifiers again.
    {
        PGMIO_JAM writer;
        ASSERT_TRUE(writer.create_output_file(&chain, FIO_PATH(m_dir.file("again.jam")), false)) << m_messages.dump();
    }
    std::ifstream again_in(m_dir.file("again.jam"));
    std::stringstream again;
    again << again_in.rdbuf();
    EXPECT_EQ(jbc2_compile_text(again.str(), "again.jam", true, &image, &report), 0) << report;
    // Every temporary file was consumed.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"again.jam", "alone.jam", "engine.jam"}));
    // The device's image is the whole configuration array.
    EXPECT_NE(text.find("INTEGER J1[2] = \n70, 0;\n"), std::string::npos);
}

}  // namespace
