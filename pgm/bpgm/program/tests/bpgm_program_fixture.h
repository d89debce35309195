// The fixture of the programmer program's tests: a fresh program object, a
// JTAG server with an in-memory registry and a fresh device index; messages
// captured, internal errors thrown.
#pragma once

#include <string>
#include <vector>

#include "bpgm_cmd.h"
#include "jtag_sim.h"
#include "pgm_progio_fixtures.h"

namespace BPGM_TEST {

class ProgramFixture : public PGM_TEST::ServerAndIndexTest {
protected:
    void SetUp() override
    {
        PGM_TEST::ServerAndIndexTest::SetUp();
        pji_sim_reset();
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
    }
    void TearDown() override
    {
        BPGM_FRAMEWORK::reset_instance();
        pji_sim_reset();
        PGM_TEST::ServerAndIndexTest::TearDown();
    }

    static BPGM_FRAMEWORK* fw() { return BPGM_FRAMEWORK::instance(); }

    // Runs the framework's standard main on the command line (the program
    // name is added) and returns its exit code.
    static int run(const std::vector<std::string>& args)
    {
        std::vector<std::string> words = {"brenmor_program"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        const BEXE_OPTION_DEFINITION* const tables[] = {bexe_get_common_options(), bpgm_option_table, nullptr};
        return bexe_standard_main(fw(), tables, static_cast<int>(words.size()), argv.data());
    }

    // The ids of the captured messages, in order.
    std::vector<unsigned> ids() const
    {
        std::vector<unsigned> out;
        for (const auto& m : m_messages.messages()) out.push_back(m.id);
        return out;
    }
    bool posted(unsigned id) const
    {
        for (const auto& m : m_messages.messages())
            if (m.id == id) return true;
        return false;
    }
    // The text of the first captured message with the id ("" when none).
    std::string text_of(unsigned id) const
    {
        for (const auto& m : m_messages.messages())
            if (m.id == id) return m.text;
        return "";
    }

    // Loads a chain file's text as the simulated cables.
    static void load(const std::string& text)
    {
        std::string error;
        ASSERT_TRUE(pji_sim_load_chain_text(text, "test", &error)) << error;
    }
    // The device log of a position of the first simulated cable's chain.
    static std::vector<std::string> device_log(std::uint32_t position)
    {
        PJI_HARDWARE hw{};
        std::vector<std::string> out;
        EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
        EXPECT_EQ(pji_sim_get_device_log(hw.chain, position, &out), PJI_NO_ERROR);
        return out;
    }
};

}  // namespace BPGM_TEST
