// Logical pages of a conversion job: each chain of a page on its own data
// line, the CvP refusal of a chain of two devices, the early I/O release
// warning of a combined bitstream, and the active parallel merge of three
// lines into one.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_services.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_options_export.h"
#include "prog_bitassembler.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PGM_TEST::MessageCapture;

const FIO_PATH& sample()
{
    static const FIO_PATH path(std::string(PGM_SAMPLE_DIR) + "/orb140.sof");
    return path;
}

Bytes bytes_of(const PGMIO_BV_LIST& reversed)
{
    std::unique_ptr<PGMIO_BIT_VECTOR> joined(PGMIO_BIT_VECTOR::reverse_byte_stitch(reversed, false));
    return Bytes(joined->get_base_address(), joined->get_base_address() + joined->get_bit_size() / 8);
}

// A one-page job of the given width with the sample SRAM object file on the
// listed chains (one element per entry).
struct WideJob {
    PGMIO_FILE_OPTIONS options;
    std::unique_ptr<PGMIO_CCF> ccf;
    WideJob(unsigned width, const std::vector<unsigned>& chains)
    {
        options.set_mode(PGMIO_CONFIG_PS);
        ccf = std::make_unique<PGMIO_CCF>(FIO_PATH("out.pof"), "NONE", &options, width, 1, false, 10.0, 1.0, false,
                                          false);
        // The constructor's width is the data width; the chains follow it.
        EXPECT_TRUE(ccf->set_width(width));
        for (unsigned chain : chains) EXPECT_TRUE(ccf->add_sof_file(&sample(), 0xFFFFFFFFu, chain, 0));
    }
};

struct Built {
    PGMIO_LOGICAL_PAGE *page = nullptr, *periphery = nullptr, *core = nullptr;
    bool sdm_hps = true;
    ~Built()
    {
        delete page;
        delete periphery;
        delete core;
    }
};

PGMIO_BIT_VECTOR* page_vec(const Bytes& b)
{
    auto* v = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(b.size() * 8), PGMIO_GENERAL_BV_FRAME);
    std::copy(b.begin(), b.end(), v->get_base_address());
    return v;
}

// Generator option 128 (early I/O release) at option-register bit 5.
class EarlyIoReleaseOption : public PGMIO_CHAIN_SERVICES {
public:
    EarlyIoReleaseOption() { m_previous = pgmio_chain_set_services(this); }
    ~EarlyIoReleaseOption() override { pgmio_chain_set_services(m_previous); }
    bool get_fbgen_option_bits(const PGM_CHAIN_ELEMENT&, std::vector<PGMIO_FBGEN_OPTION_BIT>& bits) override
    {
        bits = {{128, 5, 1}};
        return true;
    }

private:
    PGMIO_CHAIN_SERVICES* m_previous = nullptr;
};

}  // namespace

TEST(LogicalPage, EarlyIoReleaseWarningOnlyForACombinedGeneratorFlowBitstream)
{
    constexpr unsigned EARLY_IO_RELEASE_OPTION_SET = 18880;
    // fbgen_flow: the element with the processor system first is the one in
    // the generator flow.
    const struct {
        bool option_set, hps_iocsr_file, fbgen_flow, warned;
    } cases[] = {
        {true, false, true, true},  {false, false, true, false}, {true, true, true, false},
        {false, true, true, false}, {true, false, false, false}, {false, false, false, false},
        {true, true, false, false}, {false, true, false, false},
    };
    // A generator-flow device after one outside that flow.
    const FIO_PATH generator_sample(std::string(PGM_SAMPLE_DIR) + "/mrv14.sof");
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option_set << " iocsr file " << c.hps_iocsr_file
                                        << " generator flow " << c.fbgen_flow);
        EarlyIoReleaseOption services;
        MessageCapture messages;
        {
            PGMIO_FILE_OPTIONS options;
            options.set_mode(PGMIO_CONFIG_PS);
            PGMIO_CCF ccf(FIO_PATH("out.pof"), "NONE", &options, 1, 1, false, 10.0, 1.0, false, false);
            ASSERT_TRUE(ccf.add_sof_file(&sample(), 0xFFFFFFFFu, 0, 0));
            ASSERT_TRUE(ccf.add_sof_file(&generator_sample, 0xFFFFFFFFu, 0, 0));
            ccf.set_create_hps_iocsr_file(c.hps_iocsr_file);
            const std::vector<PGM_CHAIN_ELEMENT*> chain = ccf.get_device_chain(0, 0);
            ASSERT_EQ(chain.size(), 2u);
            ASSERT_FALSE(chain[0]->get_device()->get_fbgen_flow());
            ASSERT_TRUE(chain[1]->get_device()->get_fbgen_flow());
            // The processor system configured first on one of them; option
            // 128 set or clear on both.
            BITASM_SOF_DEVICE_INFO* info = chain[c.fbgen_flow ? 1 : 0]->make_bitasm_device_info();
            info->basic_info.support_bitasm = true;
            info->bool_traits["hps_present"] = 1;
            info->extra_int_traits["hps_config_order"] = 1;
            for (PGM_CHAIN_ELEMENT* e : chain) {
                uint8_t& option_byte = e->get_bitfield()->get_option_reg_base_address()[0];
                option_byte = uint8_t(c.option_set ? option_byte | 0x20 : option_byte & ~0x20);
            }
            Built b;
            PGMIO_F2P::create_logical_page(ccf, 0, false, false, b.sdm_hps, &b.page, &b.periphery, &b.core);
        }
        std::vector<std::string> warned;
        for (const PGM_TEST::CapturedMessage& m : messages.messages())
            if (m.id == EARLY_IO_RELEASE_OPTION_SET) warned.push_back(m.text);
        if (!c.warned) {
            EXPECT_TRUE(warned.empty()) << messages.dump();
            continue;
        }
        ASSERT_EQ(warned.size(), 1u) << messages.dump();
        EXPECT_EQ(warned[0], "Generate combined bitstream. However SOF " + generator_sample.fullpath() +
                                 " for device 2 is compiled with Early I/O Release option set. Please use -hps "
                                 "option to generate split bitstream if desired");
    }
}

TEST(LogicalPage, EachChainOnItsOwnDataLine)
{
    MessageCapture messages;
    WideJob job(4, {0, 2, 2});
    Built b;
    ASSERT_TRUE(PGMIO_F2P::create_logical_page(*job.ccf, 0, false, false, b.sdm_hps, &b.page, &b.periphery, &b.core))
        << messages.dump();
    EXPECT_FALSE(b.sdm_hps);
    ASSERT_NE(b.page, nullptr);
    EXPECT_EQ(b.periphery, nullptr);
    EXPECT_EQ(b.core, nullptr);
    ASSERT_EQ(b.page->get_n_lines(), 4u);
    // Empty chains carry only the empty-chain filler of the concatenation.
    EXPECT_EQ(bytes_of(b.page->get_bv_list(1)), Bytes(6, 0x00));
    EXPECT_EQ(bytes_of(b.page->get_bv_list(3)), Bytes(6, 0x00));

    // Line k is the chain concatenation of chain k.
    for (unsigned line : {0u, 2u}) {
        const std::vector<PGM_CHAIN_ELEMENT*> chain = job.ccf->get_device_chain(line, 0);
        PGMIO_BV_LIST expected;
        ASSERT_TRUE(PGMIO_F2P::create_concatenated_bitstream(&chain, expected, false, false, PGMIO_CONFIG_PS,
                                                             job.ccf.get(), false, nullptr));
        EXPECT_EQ(bytes_of(b.page->get_bv_list(line)), bytes_of(expected)) << line;
        for (PGMIO_BIT_VECTOR* v : expected) delete v;
    }
    // Two devices on chain 2 make it the longer line.
    EXPECT_GT(bytes_of(b.page->get_bv_list(2)).size(), bytes_of(b.page->get_bv_list(0)).size());
}

TEST(LogicalPage, CvpOfAChainOfTwoDevicesIsRefused)
{
    MessageCapture messages;
    PGM_TEST::SettingOverride cvp("PGMIO_CREATE_CVP_FILES", "on");
    WideJob job(1, {0, 0});
    Built b;
    EXPECT_FALSE(PGMIO_F2P::create_logical_page(*job.ccf, 0, false, false, b.sdm_hps, &b.page, &b.periphery, &b.core));
    EXPECT_EQ(b.page, nullptr);
    EXPECT_EQ(b.periphery, nullptr);
    EXPECT_EQ(b.core, nullptr);
    EXPECT_TRUE(messages.has_id(210123)) << messages.dump();
}

TEST(LogicalPage, ActiveParallelMergesThreeLines)
{
    // Master of 3 bytes, line 1 of 4 bytes plus its fudge word, line 2
    // empty: master, one 0xFF byte, the interleaved lines (0xFF where line 2
    // has nothing), then the fudge words B and A.
    auto* page = new PGMIO_LOGICAL_PAGE(3);
    page->set_bv_list({page_vec({0x01, 0x02, 0x03})}, 0);
    page->set_bv_list({page_vec({0xA1, 0xA2}), page_vec({0x11, 0x12, 0x13, 0x14})}, 1);
    PGMIO_F2P::active_parallel_stitch(page, nullptr);
    std::unique_ptr<PGMIO_LOGICAL_PAGE> merged(page);
    ASSERT_EQ(merged->get_n_lines(), 1u);
    EXPECT_EQ(bytes_of(merged->get_bv_list(0)),
              (Bytes{0x01, 0x02, 0x03, 0xFF, 0x11, 0xFF, 0x12, 0xFF, 0x13, 0xFF, 0x14, 0xFF, 0xA2, 0xFF, 0xA1, 0xFF}));
}
