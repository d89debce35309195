// Whole SVF files of several chain kinds (SRAM FPGAs with large scans at
// every bit offset, configuration PROMs, word-line CPLDs, the flash-based
// FPGA family) keep their exact bytes: each file's FNV-1a hash and size are
// pinned, so that faster scan writing cannot change a single character.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_prom_fixture.h"
#include "pgm_word_line_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_svf_export.h"

namespace {

using Chain = std::vector<PGM_CHAIN_ELEMENT*>;

std::uint64_t fnv1a(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

class SvfStableOutputTest : public PGM_TEST::WordLineTest {
protected:
    // An SRAM FPGA from the sample file; with n_bytes != 0 its bitstream is
    // replaced by n_bytes pseudo-random bytes.
    PGM_CHAIN_ELEMENT* fpga(std::uint32_t n_bytes, std::uint32_t seed)
    {
        auto* e = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("ORB140"));
        m_owned.push_back(e);
        e->set_path(FIO_PATH(std::string(PGM_SAMPLE_DIR) + "/orb140.sof"));
        EXPECT_TRUE(PGM_CHAIN_ELEMENT::create_chain_element(e, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
            << m_messages.dump();
        PGMIO_BIT_VECTOR* bits = nullptr;
        if (n_bytes == 0) {
            // The sample's own configuration bitstream, as a caller builds it.
            bool built = false;
            bits = PGMIO_F2P::create_concatenated_bitstream(e, &built, true, true, 0, PGMIO_CONFIG_SCHEME(0), false,
                                                            nullptr);
            EXPECT_TRUE(built && bits != nullptr) << m_messages.dump();
        } else {
            bits = new PGMIO_BIT_VECTOR(n_bytes * 8, false, PGMIO_GENERAL_BV_FRAME);
            for (std::uint32_t i = 0; i < n_bytes; ++i) {
                seed = seed * 1103515245u + 12345u;
                bits->get_base_address()[i] = std::uint8_t(seed >> 24);
            }
        }
        e->clear_bv_list(0, true);
        e->init_bv_list(0);
        if (bits != nullptr) e->get_bv_list(0)->push_back(bits);
        return e;
    }
    PGM_CHAIN_ELEMENT* prom(const PGM_TEST::PROM_SHAPE& shape)
    {
        PGM_CHAIN_ELEMENT* e = m_proms.make(shape);
        m_owned.push_back(e);
        return e;
    }
    // A flash-based FPGA with an image of counting bytes.
    PGM_CHAIN_ELEMENT* flash_fpga(const char* name, std::uint64_t n_bytes)
    {
        PGM_CHAIN_ELEMENT* e = element(name, true);
        auto* image = new PGMIO_BITFIELD("test", n_bytes * 8, true);
        for (std::uint64_t i = 0; i < image->get_byte_size(); ++i)
            image->get_base_address()[i] = std::uint8_t(i * 7 + 1);
        e->set_bitfield(image);
        return e;
    }
    std::string write(Chain& chain, SVFE_OPERATION op, bool blank_check = false)
    {
        PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
        PGMIO_SVF writer(op, blank_check, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        const FIO_PATH out(m_dir.file("stable.svf"));
        EXPECT_TRUE(writer.create_output_file(&chain, "10 MHz", out)) << m_messages.dump();
        return PGM_TEST::read_file(out.fullpath());
    }
    PGM_TEST::PROM_FACTORY m_proms;
};

struct PINNED {
    const char* what;
    std::uint64_t hash;
    std::size_t size;
};

void expect_pinned(const PINNED& pin, const std::string& text)
{
    EXPECT_TRUE(text.size() == pin.size && fnv1a(text) == pin.hash)
        << "{\"" << pin.what << "\", 0x" << std::hex << fnv1a(text) << "ull, " << std::dec << text.size() << "}";
}

}  // namespace

// SRAM FPGAs: the sample's own bitstream, and large random ones configured
// at chain positions 0, 1 and 2 (scans starting at every bit offset, with a
// partial top byte), beside a device in BYPASS.
TEST_F(SvfStableOutputTest, SramFpgaFiles)
{
    Chain sample = {fpga(0, 0)};
    expect_pinned({"sample", 0x46f31900d4734b7full, 11321}, write(sample, SVFE_OP_PROGRAM));
    Chain large = {fpga(300001, 7), fpga(0x12345, 9), element("OLV74", false), fpga(70000, 11)};
    expect_pinned({"large", 0x537b4e896845410cull, 897125}, write(large, SVFE_OP_PROGRAM));
}

// Configuration PROMs: KRD with a column gap, program and verify.
TEST_F(SvfStableOutputTest, ConfigurationPromFiles)
{
    const PGM_TEST::PROM_WORDS distinct = [](std::uint32_t c, std::uint32_t r) {
        return 0x9E3779B9u * (c * 1024 + r + 1);
    };
    Chain krd = {prom({"KRD2P20", 16, {{0, 1}, {2, 2}}, distinct, 1656}), element("OLV74", false)};
    expect_pinned({"krd program", 0xa186523aea6d46bcull, 4343}, write(krd, SVFE_OP_PROGRAM));
    expect_pinned({"krd verify", 0x556b63a6c3feff78ull, 2074}, write(krd, SVFE_OP_VERIFY));
}

// Word-line CPLDs: TX7 with interleaved columns and TX7AE, program with
// blank check, beside a device in BYPASS.
TEST_F(SvfStableOutputTest, WordLineCpldFiles)
{
    Chain tx7 = {element("OLV74", false), this->tx7(574, 3)};
    expect_pinned({"tx7", 0x150fa76e85867676ull, 77018}, write(tx7, SVFE_OP_PROGRAM, true));
    PGM_CHAIN_ELEMENT* ae = element("TEV7B72", true);
    m_shapes.push_back(std::make_unique<PGM_TEST::WL_SHAPE>(ae, 4, 40, 0, 16 + 320, 16));
    PGM_TEST::wl_load_columns(
        ae, 12, [](std::uint32_t) { return 88u; }, 0xFF, 11, 1);
    Chain tx7ae = {element("OLV74", false), ae};
    expect_pinned({"tx7ae", 0xc6f908bc8750aff3ull, 12781}, write(tx7ae, SVFE_OP_PROGRAM, true));
}

// The flash-based FPGA family: the block passes in chunks, the ICB words and
// the SRAM configuration of a device beside a second one.
TEST_F(SvfStableOutputTest, FlashFpgaFiles)
{
    Chain chain = {flash_fpga("KLDA06", 80000), flash_fpga("KLDA06", 4096)};
    // KLDA06's CFM0 (31744 bits) and 8192-bit UFM0 end inside a chunk: their words stop with the block.
    expect_pinned({"flash program", 0x17bc05c934aa25a5ull, 185480}, write(chain, SVFE_OP_PROGRAM));
    expect_pinned({"flash verify", 0xb19e85be7e5c7960ull, 96231}, write(chain, SVFE_OP_VERIFY));
}
