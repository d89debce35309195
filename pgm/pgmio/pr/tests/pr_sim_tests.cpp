// The generator's frame-flow program played on the simulated word-frame
// FPGA: AND and OR translations with their skips (the post-ERAM workaround
// and a LUTRAM run included) change exactly the frames they name.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "jtag_sim_frames.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_bits.h"

namespace {

constexpr uint32_t FRAMES = 14;

TEST(PrOnSimulatedDevice, FrameFlowProgramChangesExactlyItsFrames)
{
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf(FIO_PATH(dir.file("x.rbf")), "NONE", &options, 1, 1, false, 10.0, 1.0, false, false);
    auto* element = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("KVV86"));
    element->set_bitfield(new PGMIO_BITFIELD("test", 64));
    element->set_pr_write_count(3);
    ASSERT_TRUE(ccf.add_chain_element(element, PGMIO_CCF::END, 0, 0));
    PGMIO_PR_BITS gen(element, &ccf);
    ASSERT_FALSE(gen.m_fbgen_flow);
    const uint32_t d = gen.m_parallel_frame_size, body = 6 + d + 1;

    struct CASE {
        std::set<uint32_t> care;
        std::set<uint32_t> type3;  // LUTRAM frames (none: the device's own sets)
        bool use_and;
        bool compress_friendly = false;  // AND as AND_NOT with inverted data
    };
    const CASE cases[] = {
        {{8, 9}, {}, false},
        {{2, 9}, {}, false},
        {{5}, {}, false},  // 5: after the ERAM frame 4
        {{0, 1, 2, 13}, {}, true},
        {{0, 1, 2, 13}, {}, true, true},
        {{8, 11}, {6, 7, 8}, false},  // a region from 6 over the LUTRAM run
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(*c.care.begin());
        if (!c.type3.empty()) {
            gen.m_eram_frame_sets.type3_eram = c.type3;
            gen.m_eram_frame_sets.post_eram.clear();
        }
        // Core frames (start word, six extra words, data, EDCRC, tail):
        // OR sets a marker in the care frames' first data word, AND clears
        // all its bits but the low byte.
        std::vector<std::unique_ptr<PGMIO_BIT_VECTOR>> owned;
        PGMIO_BV_LIST list;
        for (uint32_t i = 0; i < FRAMES; ++i) {
            owned.push_back(std::make_unique<PGMIO_BIT_VECTOR>(32 * (d + 9), false, PGMIO_CORE_FRAME));
            uint8_t* b = owned.back()->get_base_address();
            if (c.use_and) std::fill(b + 4 * 7, b + 4 * (7 + d), 0xFF);
            if (c.care.count(i) != 0) b[4 * 7 + (c.use_and ? 1 : 0)] = c.use_and ? 0 : static_cast<uint8_t>(0x10 + i);
            list.push_back(owned.back().get());
        }
        gen.m_gen_compress_friendly_pr_bitstream = c.compress_friendly;
        gen.m_pr_inst_list.clear();
        gen.emit_frame_flow_instructions(list, {}, c.use_and ? INST_AND : INST_OR);
        gen.add_pr_done();
        std::vector<uint32_t> words;
        for (const PGMIO_PR_INST& inst : gen.m_pr_inst_list) inst.append_to(words);

        // The device's frames: zero extra words (as a configuration leaves them), data and EDCRC.
        auto initial = [&](uint32_t w) { return w < 6 ? 0u : 0x00FFFF00u; };
        std::vector<uint32_t> start;
        for (uint32_t f = 0; f < FRAMES; ++f)
            for (uint32_t w = 0; w < body; ++w) start.push_back(initial(w));
        SIM_FRAME_MEMORY memory;
        memory.set(FRAMES, body, start);
        SIM_PR_ENGINE engine(memory);
        engine.start(false);
        for (uint32_t w : words) {
            engine.take(static_cast<uint16_t>(w & 0xFFFF));
            engine.take(static_cast<uint16_t>(w >> 16));
        }
        ASSERT_EQ(engine.result(), SIM_PR_ENGINE::DONE) << engine.why();
        for (uint32_t f = 0; f < FRAMES; ++f)
            for (uint32_t w = 0; w < body; ++w) {
                uint32_t want = initial(w);
                if (w == 6 && c.care.count(f) != 0) want = c.use_and ? 0x00FF0000u : want | (0x10 + f);
                EXPECT_EQ(memory.word(f, w), want) << "frame " << f << " word " << w;
            }
    }
}

}  // namespace
