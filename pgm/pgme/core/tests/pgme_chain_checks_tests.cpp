// The programmer's chain services: the operation-mask check, the chain with
// placeholder TAPs and the loader image on a debug hub.
#include "pgme_test_fixture.h"

using PGME_TEST::EngineTest;

namespace {

constexpr auto PS = PGM_PROGRAMMING_MODE_PS;
constexpr auto SOCKET = PGM_PROGRAMMING_MODE_IN_SOCKET;
constexpr auto JTAG = PGM_PROGRAMMING_MODE_JTAG;
constexpr auto AS = PGM_PROGRAMMING_MODE_AS;

}  // namespace

TEST_F(EngineTest, CheckChainByModeFamilyAndMask)
{
    struct CASE {
        PGM_PROGRAMMING_MODE mode;
        const char* device;
        uint32_t ops;
        bool expected;
    };
    const CASE cases[] = {
        // A CPLD examines alone (also with the 0x40 bit) in JTAG mode, not
        // together with programming; only socket and JTAG modes take it.
        {JTAG, "TEV3A36", 0x08, true},
        {JTAG, "TEV3A36", 0x48, true},
        {JTAG, "TEV3A36", 0x09, false},
        {JTAG, "TEV3A36", 0x03, true},
        {SOCKET, "TEV3A36", 0x01, true},
        {PS, "TEV3A36", 0x01, false},
        {AS, "TEV3A36", 0x00, false},
        {JTAG, "KRD1P24", 0x208, true},  // bit 0x200 is not looked at
        // A configure-only device (ORBA20K): configure in passive serial or
        // JTAG, nothing in socket or active serial.
        {SOCKET, "ORB140", 0x01, false},
        {JTAG, "ORB140", 0x00, true},
        {JTAG, "ORB140", 0x01, true},
        {JTAG, "ORB140", 0x03, false},
        {PS, "ORB140", 0x0F, true},
        {AS, "ORB140", 0x01, false},
        // TEMBRIVAL is configure-only too.
        {JTAG, "TMB52", 0x01, true},
        {JTAG, "TMB52", 0x03, false},
        {JTAG, "PEL18", 0x01, true},
        {JTAG, "VLP26", 0x01, true},
        {JTAG, "MRV14", 0x01, true},
        {JTAG, "MRV14", 0x03, false},
        // A family of no rule: only without operations.
        {JTAG, "HPS_N26", 0x00, true},
        {JTAG, "HPS_N26", 0x01, false},
        // The serial configuration flash outside a loader.
        {JTAG, "KRDQ64", 0x01, false},
        {AS, "KRDQ64", 0x01, true},
        {AS, "KRDQ64", 0x09, false},
        {SOCKET, "KRDQ64", 0x08, true},
        {PS, "KRDQ64", 0x00, false},
        // The flash-based family: no socket mode, nothing in active serial.
        {PS, "KLDA06", 0x01, true},
        {JTAG, "KLDA06", 0x01, true},
        {JTAG, "KLDA06", 0x00, true},
        {JTAG, "KLDA06", 0x30, false},
        {AS, "KLDA06", 0x01, false},
        {SOCKET, "KLDA06", 0x01, false},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " mode " + std::to_string(c.mode) + " ops " + std::to_string(c.ops));
        m_elements.clear();
        m_chain.clear();
        add(c.device, c.ops)->set_position(7);
        EXPECT_EQ(m_programmer.check_chain(c.mode, &m_chain), c.expected);
        EXPECT_EQ(m_chain[0]->get_position(), 0);
    }

    // Positions are numbered up to and including a refused element; the
    // elements after it keep theirs.
    m_elements.clear();
    m_chain.clear();
    add("TEV3A36", 0x01)->set_position(5);
    add("HPS_N26", 0x01)->set_position(6);
    add("TEV3A36", 0x01)->set_position(9);
    EXPECT_FALSE(m_programmer.check_chain(JTAG, &m_chain));
    EXPECT_EQ(m_chain[0]->get_position(), 0);
    EXPECT_EQ(m_chain[1]->get_position(), 1);
    EXPECT_EQ(m_chain[2]->get_position(), 9);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(EngineTest, ChainWithPlaceholderTaps)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140\ndummy\ndevice TEV3A36\n");
    ASSERT_NE(chain, nullptr);
    add("ORB140", 1);
    add("TEV3A36", 1);
    std::vector<PGM_CHAIN_ELEMENT*>* with =
        PGME_PROGRAMMER::get_device_chain_with_dummy_jtag_bit("test", &m_chain, chain);
    ASSERT_NE(with, nullptr);
    ASSERT_EQ(with->size(), 3u);
    EXPECT_EQ((*with)[0], m_chain[0]);
    EXPECT_EQ((*with)[1]->get_device()->get_name(), "PGM_DUMMY_PART");
    EXPECT_EQ((*with)[2], m_chain[1]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ((*with)[i]->get_position(), i);
    EXPECT_EQ(PGME_PROGRAMMER::get_device_chain_dummy_bits(with), 1u);
    EXPECT_EQ(PGME_PROGRAMMER::get_tap_position_in_chain_with_dummy_jtag_bit(with, 0), 0u);
    EXPECT_EQ(PGME_PROGRAMMER::get_tap_position_in_chain_with_dummy_jtag_bit(with, 1), 2u);
    PGM_TEST::expect_internal_error(
        "found", "pgm/pgme/pgme_engine",
        [&] { PGME_PROGRAMMER::get_tap_position_in_chain_with_dummy_jtag_bit(with, 2); }, "PGME");
    PGME_PROGRAMMER::delete_device_chain_with_dummy_jtag_bit(with);
    EXPECT_EQ(with, nullptr);
    EXPECT_EQ(m_chain[0]->get_position(), 0);
    EXPECT_EQ(m_chain[1]->get_position(), 1);

    // A user chain of another length than the known TAPs: a plain copy.
    add("ORB140", 1);
    with = PGME_PROGRAMMER::get_device_chain_with_dummy_jtag_bit("test", &m_chain, chain);
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(*with, m_chain);
    EXPECT_EQ(PGME_PROGRAMMER::get_device_chain_dummy_bits(with), 0u);
    PGME_PROGRAMMER::delete_device_chain_with_dummy_jtag_bit(with);
    EXPECT_EQ(m_chain[2]->get_position(), 2);
    EXPECT_TRUE(m_messages.messages().empty());
}

TEST_F(EngineTest, LoaderImageOnDebugHub)
{
    PJI_CHAIN* chain = load(
        "cable USB-Fennick USB-0\n"
        "device ORB140\n"
        "device ORB140\nhub\nnode id=7 manufacturer=5\nnode sfl\n"
        "device ORB140\nhub\nnode id=0\nnode pr\nnode sfl\n"
        "device ORB140\nhub\nnode pr\n");
    ASSERT_NE(chain, nullptr);
    for (int i = 0; i < 4; ++i) add("ORB140", 1);
    const char* hw = m_programmer.get_pji_hardware_name();
    ASSERT_NE(hw, nullptr);
    uint32_t count = 0;
    const char* const* names = nullptr;
    // No hub: none, nothing posted, and the device list kept.
    EXPECT_EQ(m_programmer.check_for_jic_ip(m_chain[0], hw, &count, &names), PGM_JIC_NONE);
    EXPECT_EQ(count, 4u);
    EXPECT_NE(names, nullptr);
    // A first node of another maker ends the search.
    EXPECT_EQ(m_programmer.check_for_jic_ip(m_chain[1], hw, &count, &names), PGM_JIC_NONE);
    // The maker's node 0 is passed over, a node of another id too.
    EXPECT_EQ(m_programmer.check_for_jic_ip(m_chain[2], hw, &count, &names), PGM_JIC_SFL);
    EXPECT_EQ(m_programmer.check_for_jic_ip(m_chain[2], hw, nullptr, nullptr), PGM_JIC_SFL);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();
    // The last candidate when nothing ends the search.
    EXPECT_EQ(static_cast<uint32_t>(m_programmer.check_for_jic_ip(m_chain[3], hw, &count, &names)), 113u);

    // A position past the library's list is an error: posted, the list
    // given up.
    m_chain[3]->set_position(9);
    EXPECT_EQ(m_programmer.check_for_jic_ip(m_chain[3], hw, &count, &names), PGM_JIC_NONE);
    EXPECT_EQ(ids(), std::vector<unsigned>{209053});
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(names, nullptr);
}
