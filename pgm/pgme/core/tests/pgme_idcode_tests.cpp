// The engine reads the IDCODE of every shipped JTAG device on a simulated
// chain: the simulated TAPs take the instruction codes the device model
// resolves for the engine.
#include "pgme_test_fixture.h"

#include <cstdio>
#include <set>

using PGME_TEST::EngineTest;
using PGME_TEST::TEST_ALGORITHM;

namespace {

// A device the engine can read: a JTAG description with an IDCODE and
// programming data behind its instruction codes (a maker's device without
// programming data answers only BYPASS).
bool readable(const DIZ_IVOICE* d)
{
    return d->ir_length() > 0 && d->jtag_info() && d->jtag_info()->n_idcodes() > 0 && d->get_pcf() != "NONE" &&
           d->get_name() != "PGM_DUMMY_PART";
}

}  // namespace

TEST_F(EngineTest, IdcodeOfEveryInstructionTableClass)
{
    std::set<int> families;
    unsigned tested = 0;
    for (const DIZ_IVOICE* d : DIZ_IVOICE_INDEX::get_device_list()) {
        if (!readable(d)) continue;
        // A PROM behind a controller of another IDCODE answers the
        // controller's; its own algorithm checks it through the controller.
        if (const PGMDEV_DEVICE_INFO* info = d->get_info();
            info && info->get_int_value("dreskan_controller_idcode") > 0 &&
            static_cast<std::uint32_t>(info->get_int_value("dreskan_controller_idcode")) !=
                d->jtag_info()->idcode(0).idcode())
            continue;
        SCOPED_TRACE(d->get_name());
        families.insert(d->get_user_family_type());
        m_elements.clear();
        m_chain.clear();
        m_messages.clear();
        pji_sim_reset();
        // The device between two others, so its code must be right among
        // the codes of a different family.
        PJI_CHAIN* chain =
            load("cable USB-Fennick USB-0\ndevice TEV3A36\ndevice " + d->get_name() + "\ndevice ORB140\n");
        ASSERT_NE(chain, nullptr);
        add("TEV3A36", 0);
        add(d, 0x01);
        add("ORB140", 0);
        PGME_JTAG_CHAIN jtag(m_chain);
        TEST_ALGORITHM alg(&m_programmer, &m_chain, chain, &jtag, {static_cast<unsigned>(d->get_user_family_type())});
        ASSERT_TRUE(alg.lock(nullptr, 0)) << m_messages.dump();
        EXPECT_EQ(alg.read_idcode(1, true, true), 1u) << m_messages.dump();
        ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
        char expected[16];
        std::snprintf(expected, sizeof expected, "0x%08X", d->jtag_info()->idcode(0).idcode());
        EXPECT_EQ(m_messages.messages()[0].text, std::string("Device 2 contains JTAG ID code ") + expected);
        EXPECT_TRUE(alg.unlock(true));
        ++tested;
    }
    // Every instruction-table class with JTAG devices is among them: A
    // (ORBA20K), B (TEV3000A), C (KRD1), E (TEVV), F (DRESKAN) and a family
    // without a table (MIRDALE).
    for (int family : {2, 41, 25, 47, 69, 12}) EXPECT_TRUE(families.count(family)) << family;
    EXPECT_GT(tested, 0u);
}
