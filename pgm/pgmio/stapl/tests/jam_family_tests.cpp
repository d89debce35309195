// The STAPL writer's key data: key and fuse arrays of the SRAM FPGA key
// devices against the bits the SVF writer shifts for the same chain, the
// flash-based family's key records, and the refusal of an image without
// its key.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jam_export.h"
#include "pgmio_svf_export.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

// The bits of an uncompressed Boolean array ("BOOLEAN A<k>[n] = $<hex>;"),
// bit 0 the last hexadecimal digit's lowest bit; empty when absent.
std::vector<bool> array_bits(const std::string& text, const std::string& name)
{
    const std::string head = "BOOLEAN " + name + "[";
    const std::size_t at = text.find(head);
    if (at == std::string::npos) return {};
    const std::uint64_t n = std::stoull(text.substr(at + head.size()));
    const std::size_t dollar = text.find('$', at), end = text.find(';', at);
    if (dollar == std::string::npos || dollar > end) return {};
    std::string hex;
    for (std::size_t i = dollar + 1; i < end; ++i)
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) hex += text[i];
    std::vector<bool> bits(n, false);
    for (std::uint64_t b = 0; b < n && b / 4 < hex.size(); ++b)
        bits[b] = ((std::stoi(std::string(1, hex[hex.size() - 1 - b / 4]), nullptr, 16) >> (b % 4)) & 1) != 0;
    return bits;
}

std::vector<bool> bits_of(const std::uint8_t* bytes, std::uint32_t n)
{
    std::vector<bool> out(n);
    for (std::uint32_t i = 0; i < n; ++i) out[i] = ((bytes[i / 8] >> (i % 8)) & 1u) != 0;
    return out;
}

class JamFamilyTest : public PGM_TEST::ServerAndIndexTest {
protected:
    void TearDown() override
    {
        for (PGM_CHAIN_ELEMENT* e : m_owned) delete e;
        m_owned.clear();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }
    PGM_CHAIN_ELEMENT* key_element(const char* name, std::uint32_t n_key, std::uint32_t n_fuse, std::uint8_t seed)
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device(name));
        m_owned.push_back(e);
        e->create_pcf_tree(true);
        e->set_path(FIO_PATH("k.ekp"));
        auto* image = new PGMIO_BITFIELD("test");
        if (n_key != 0) {
            auto* key = new std::uint8_t[(n_key + 7) / 8];
            for (std::uint32_t i = 0; i < (n_key + 7) / 8; ++i) key[i] = std::uint8_t(seed + i * 37);
            image->set_n_key_bits(n_key);
            image->set_key_data_base_address(key);
        }
        if (n_fuse != 0) {
            auto* fuse = new std::uint8_t[(n_fuse + 7) / 8]();
            fuse[0] = 0x09;
            image->set_n_fuse_bits(n_fuse);
            image->set_fuse_data_base_address(fuse);
        }
        e->set_bitfield(image);
        return e;
    }
    std::string generate(Chain& chain, bool* ok, bool flash_family = false)
    {
        PGMIO_JAM writer;
        writer.gen_cmp_file(false);
        writer.set_chain(&chain);
        std::ostringstream out;
        *ok = flash_family ? writer.jam2_generate_keldravonn_ekp_data(out) : writer.jam2_generate_ekp_data(out);
        return out.str();
    }
    std::vector<PGM_CHAIN_ELEMENT*> m_owned;
};

TEST_F(JamFamilyTest, KeyAndFuseArraysHoldTheBitsTheSvfWriterShifts)
{
    PGM_CHAIN_ELEMENT* a = key_element("TMB52", 128, 4, 0x11);
    PGM_CHAIN_ELEMENT* b = key_element("OLV74", 256, 0, 0x5A);
    Chain chain = {a, b};
    bool ok = false;
    const std::string text = generate(chain, &ok);
    ASSERT_TRUE(ok) << m_messages.dump();
    // Writer order: the last chain element's key first.
    std::vector<bool> keys = bits_of(b->get_bitfield()->get_key_data_base_address(), 256);
    const std::vector<bool> first = bits_of(a->get_bitfield()->get_key_data_base_address(), 128);
    keys.insert(keys.end(), first.begin(), first.end());
    EXPECT_EQ(array_bits(text, "A110"), keys);
    EXPECT_EQ(array_bits(text, "A108"), bits_of(a->get_bitfield()->get_fuse_data_base_address(), 4));

    // The SVF writer shifts the same key bits into each device.
    std::ostringstream svf;
    PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
    writer.set_chain(&chain, &svf);
    writer.set_svf_mode(256);
    ASSERT_TRUE(writer.generate_ekp_data());
    // Device b is position 0: its key bits are the low end of its scan.
    for (const auto& [element, n] : {std::pair{b, 256u}}) {
        const std::vector<bool> key = bits_of(element->get_bitfield()->get_key_data_base_address(), n);
        std::string hex;
        for (std::uint32_t at = 0; at < n; at += 4) {
            unsigned v = 0;
            for (unsigned k = 0; k < 4; ++k) v |= key[at + k] ? 1u << k : 0u;
            hex.insert(hex.begin(), "0123456789ABCDEF"[v]);
        }
        EXPECT_NE(svf.str().find(hex + ")"), std::string::npos) << n;
    }

    // An element that names key bits without carrying them: refused.
    PGM_CHAIN_ELEMENT* bare = key_element("OLV74", 0, 0, 0);
    bare->get_bitfield()->set_n_key_bits(128);
    Chain broken = {bare};
    m_messages.clear();
    generate(broken, &ok);
    EXPECT_FALSE(ok);
    ASSERT_EQ(m_messages.messages().size(), 1u);
    EXPECT_EQ(m_messages.messages()[0].id, 210970u);
}

TEST_F(JamFamilyTest, FlashFamilyKeyRecordsInChainOrder)
{
    auto kdv = [&](std::uint8_t seed) {
        PGM_CHAIN_ELEMENT* e = key_element("KLDA06", 0, 0, 0);
        auto* icb = new std::uint8_t[128];
        auto* backup = new std::uint8_t[16];
        auto* address = new std::uint8_t[3]{seed, 0x02, 0x03};
        for (int i = 0; i < 128; ++i) icb[i] = std::uint8_t(seed ^ i);
        for (int i = 0; i < 16; ++i) backup[i] = std::uint8_t(seed + i);
        e->get_bitfield()->set_kdv_ekp_icb_data(icb);
        e->get_bitfield()->set_kdv_ekp_backup_data(backup);
        e->get_bitfield()->set_kdv_ekp_backup_address(address);
        return e;
    };
    PGM_CHAIN_ELEMENT* first = kdv(0x40);
    PGM_CHAIN_ELEMENT* second = kdv(0x80);
    Chain chain = {first, second};
    bool ok = false;
    const std::string text = generate(chain, &ok, true);
    ASSERT_TRUE(ok) << m_messages.dump();
    auto joined = [&](const std::uint8_t* (PGMIO_BITFIELD::*get)() const, std::uint32_t bytes) {
        std::vector<bool> out = bits_of((first->get_bitfield()->*get)(), bytes * 8);
        const std::vector<bool> more = bits_of((second->get_bitfield()->*get)(), bytes * 8);
        out.insert(out.end(), more.begin(), more.end());
        return out;
    };
    EXPECT_EQ(array_bits(text, "A176"), joined(&PGMIO_BITFIELD::get_kdv_ekp_icb_data, 128));
    EXPECT_EQ(array_bits(text, "A177"), joined(&PGMIO_BITFIELD::get_kdv_ekp_backup_data, 16));
    EXPECT_EQ(array_bits(text, "A178"), joined(&PGMIO_BITFIELD::get_kdv_ekp_backup_address, 3));
}

}  // namespace
