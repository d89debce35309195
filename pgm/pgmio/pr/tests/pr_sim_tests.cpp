// The generator's frame-flow program played on the simulated word-frame
// FPGA: AND and OR translations with their skips (the post-ERAM workaround
// and a LUTRAM run included) change exactly the frames they name; a SCRUB
// region over a LUTRAM run writes the design's frames.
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

// A KVV86 element of a job and its frame-flow generator.
struct FrameFlowJob {
    PGM_TEST::TempDir dir;
    PGMIO_FILE_OPTIONS options;
    PGMIO_CCF ccf{FIO_PATH(dir.file("x.rbf")), "NONE", &options, 1, 1, false, 10.0, 1.0, false, false};
    PGM_CHAIN_ELEMENT* element = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("KVV86"));
    std::unique_ptr<PGMIO_PR_BITS> gen;
    FrameFlowJob()
    {
        element->set_bitfield(new PGMIO_BITFIELD("test", 64));
        element->set_pr_write_count(3);
        EXPECT_TRUE(ccf.add_chain_element(element, PGMIO_CCF::END, 0, 0));
        gen = std::make_unique<PGMIO_PR_BITS>(element, &ccf);
        EXPECT_FALSE(gen->m_fbgen_flow);
    }
};

// The device's frames: zero extra words (as a configuration leaves them), data and EDCRC.
uint32_t initial(uint32_t w)
{
    return w < 6 ? 0u : 0x00FFFF00u;
}

// The generator's program, closed by PR_DONE, played on FRAMES frames of
// the given body words each, all starting as initial(word) has them.
void play(PGMIO_PR_BITS& gen, uint32_t body, SIM_FRAME_MEMORY& memory)
{
    gen.add_pr_done();
    std::vector<uint32_t> words;
    for (const PGMIO_PR_INST& inst : gen.m_pr_inst_list) inst.append_to(words);
    std::vector<uint32_t> start;
    for (uint32_t f = 0; f < FRAMES; ++f)
        for (uint32_t w = 0; w < body; ++w) start.push_back(initial(w));
    memory.set(FRAMES, body, start);
    SIM_PR_ENGINE engine(memory);
    engine.start(false);
    for (uint32_t w : words) {
        engine.take(static_cast<uint16_t>(w & 0xFFFF));
        engine.take(static_cast<uint16_t>(w >> 16));
    }
    ASSERT_EQ(engine.result(), SIM_PR_ENGINE::DONE) << engine.why();
}

TEST(PrOnSimulatedDevice, FrameFlowProgramChangesExactlyItsFrames)
{
    FrameFlowJob job;
    PGMIO_PR_BITS& gen = *job.gen;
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
        SIM_FRAME_MEMORY memory;
        play(gen, body, memory);
        for (uint32_t f = 0; f < FRAMES; ++f)
            for (uint32_t w = 0; w < body; ++w) {
                uint32_t want = initial(w);
                if (w == 6 && c.care.count(f) != 0) want = c.use_and ? 0x00FF0000u : want | (0x10 + f);
                EXPECT_EQ(memory.word(f, w), want) << "frame " << f << " word " << w;
            }
    }
}

TEST(PrOnSimulatedDevice, ScrubRegionOverLutramRunWritesTheDesignsFrames)
{
    FrameFlowJob job;
    PGMIO_PR_BITS& gen = *job.gen;
    const uint32_t d = gen.m_parallel_frame_size, body = 6 + d + 1;
    // Care frames 8 and 11 behind the LUTRAM run 6-8: the region takes 6 to
    // 11, frames 6, 7, 9 and 10 without being care frames.
    gen.m_eram_frame_sets.type3_eram = {6, 7, 8};
    gen.m_eram_frame_sets.post_eram.clear();
    const std::set<uint32_t> care = {8, 11};
    // The design keeps the device's static bits and marks the care frames.
    PGMIO_PR_BV_LIST sof, mask;
    for (uint32_t i = 0; i < FRAMES; ++i) {
        sof.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(32 * (d + 9), false, PGMIO_CORE_FRAME));
        mask.m_bv_list.push_back(std::make_unique<PGMIO_BIT_VECTOR>(32 * (d + 9), false, PGMIO_CORE_FRAME));
        for (uint32_t w = 0; w < d; ++w) {
            const uint32_t v = initial(6 + w) | (care.count(i) != 0 && w == 0 ? 0x10 + i : 0);
            for (uint32_t b = 0; b < 4; ++b)
                sof.m_bv_list.back()->get_base_address()[4 * (7 + w) + b] = static_cast<uint8_t>(v >> (8 * b));
        }
        if (care.count(i) != 0) mask.m_bv_list.back()->get_base_address()[4 * 7] = 0xFF;
    }
    gen.emit_group(sof, &mask, INST_SCRUB);
    SIM_FRAME_MEMORY memory;
    play(gen, body, memory);
    for (uint32_t f = 0; f < FRAMES; ++f)
        for (uint32_t w = 0; w + 1 < body; ++w)
            EXPECT_EQ(memory.word(f, w), initial(w) | (w == 6 && care.count(f) != 0 ? 0x10 + f : 0))
                << "frame " << f << " word " << w;
}

}  // namespace
