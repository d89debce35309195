// JTAG SRAM configuration against the simulated SRAM FPGA, in the order
// engage drives it: construction, open_active_devices, program, end.
#include "core_settings.h"
#include "pgme_msg.h"
#include "pgme_sram_algorithm.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"

#include <algorithm>
#include <filesystem>

using PGME_TEST::EngineTest;

namespace {

// A scan layer that records the long data shifts instead of sending them.
class RECORDING_CHAIN : public PGME_JTAG_CHAIN {
public:
    using PGME_JTAG_CHAIN::load_dr;
    using PGME_JTAG_CHAIN::PGME_JTAG_CHAIN;
    bool load_dr(unsigned n_bits, const uint8_t* data, unsigned mode, PJI_OPEN* open, unsigned idle,
                 unsigned piece_bits) override
    {
        if (mode != 4) return PGME_JTAG_CHAIN::load_dr(n_bits, data, mode, open, idle, piece_bits);
        calls.push_back({n_bits, piece_bits});
        return true;
    }
    std::vector<std::pair<unsigned, unsigned>> calls;
};

class SramTest : public EngineTest {
protected:
    void TearDown() override
    {
        for (const char* name : {"use_clkusr_during_programming", "pgme_sram_max_shift_size"}) cfg_remove_value(name);
        EngineTest::TearDown();
    }

    // An ORBA20K element (or one of another device) whose kept bitstream is
    // `bytes` bytes of a pattern.
    PGM_CHAIN_ELEMENT* sram_element(uint32_t bytes, const std::string& device = "ORB140")
    {
        PGM_CHAIN_ELEMENT* e = add(device, 0x01);
        e->set_bitfield(new PGMIO_BITFIELD("Programmer", 64));
        e->init_bv_list(0);
        auto* v = new PGMIO_BIT_VECTOR(bytes * 8, PGMIO_CORE_FRAME);
        for (uint32_t i = 0; i < bytes; ++i) v->get_base_address()[i] = static_cast<uint8_t>(i * 37 + 5);
        e->get_bv_list(0)->push_back(v);
        e->set_bitstream_mode(PGMIO_CONFIG_PS);
        return e;
    }

    // The builder's bitstream of the element, as the algorithm asks for it.
    static std::vector<uint8_t> built(PGM_CHAIN_ELEMENT* e, uint32_t& n_bits)
    {
        bool ok = true;
        const uint32_t trailing = e->get_device()->get_info()->sram_trailing_ones;
        std::unique_ptr<PGMIO_BIT_VECTOR> v(
            PGMIO_F2P::create_concatenated_bitstream(e, &ok, true, true, trailing, PGMIO_CONFIG_PS, false, nullptr));
        EXPECT_TRUE(ok);
        n_bits = v ? v->get_bit_size() : 0;
        return v ? std::vector<uint8_t>(v->get_base_address(), v->get_base_address() + v->get_byte_size())
                 : std::vector<uint8_t>();
    }

    // Engage's order of calls; the number of devices configured.
    unsigned run(PGME_JTAG_SRAM_ALGORITHM& alg, bool* ended = nullptr)
    {
        unsigned sum = 0;
        for (PGM_CHAIN_ELEMENT* e : m_chain) sum += alg.n_operations_for_element(e, 0xFFFFFFFFu, false, false);
        if (sum == 0 || !alg.open_active_devices()) return 0;
        uint32_t status = 0;
        const unsigned count = alg.program(PGME_ALL_DEVICES, &status);
        const bool end = alg.end(PGME_ALL_DEVICES);
        if (ended) *ended = end;
        return count;
    }

    bool has_id(unsigned id) const
    {
        const std::vector<unsigned> all = ids();
        return std::find(all.begin(), all.end(), id) != all.end();
    }
};

}  // namespace

TEST_F(SramTest, SimulatedFpgaTakesTheBuilderBitsAndRaisesConfDone)
{
    PGM_CHAIN_ELEMENT* e = sram_element(40);
    uint32_t n = 0;
    const std::vector<uint8_t> bits = built(e, n);
    ASSERT_GT(n, 320u);
    // CONF_DONE rises only for exactly the builder's bits and 32 more.
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice ORB140 bits=" + std::to_string(n + 32) + "\n");
    ASSERT_NE(chain, nullptr);
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_JTAG_SRAM_ALGORITHM alg(&m_programmer, &jtag, chain);
    EXPECT_TRUE(alg.has_family(2));
    EXPECT_FALSE(alg.has_family(41));
    pji_sim_enable_call_log(true);
    bool ended = false;
    EXPECT_EQ(run(alg, &ended), 1u) << m_messages.dump();
    EXPECT_TRUE(ended) << m_messages.dump();
    EXPECT_FALSE(has_id(209014)) << m_messages.dump();

    // One data scan of n + 32 bits beginning with the builder's bytes, and
    // the progress callback withdrawn after it.
    std::vector<std::string> data_scans;
    std::string data_length = "[";
    data_length += std::to_string(n + 32);
    data_length += ']';
    for (const std::string& line : calls("pji_access_dr_multiple"))
        if (arg(line, 3) == data_length) data_scans.push_back(line);
    ASSERT_EQ(data_scans.size(), 1u);
    std::string first = "[";
    for (size_t i = 0; i < 8 && i < bits.size(); ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", bits[i]);
        first += hex;
    }
    EXPECT_EQ(arg(data_scans[0], 6), first + "...]");
    const auto callbacks = calls("pji_register_progress_callback");
    ASSERT_EQ(callbacks.size(), 2u);
    EXPECT_EQ(arg(callbacks[1], 1), "null");
}

TEST_F(SramTest, ConfDoneLowOrAWrongCountFailsNamingTheDevice)
{
    for (const std::string& option : {std::string("conf_done=low"), std::string("bits=1")}) {
        SCOPED_TRACE(option);
        m_elements.clear();
        m_chain.clear();
        m_messages.clear();
        pji_sim_reset();
        add("TEV3A36", 0);
        sram_element(16);
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice TEV3A36\ndevice ORB140 " + option + "\n");
        ASSERT_NE(chain, nullptr);
        PGME_JTAG_CHAIN jtag(m_chain);
        PGME_JTAG_SRAM_ALGORITHM alg(&m_programmer, &jtag, chain);
        EXPECT_EQ(run(alg), 0u);
        ASSERT_TRUE(has_id(209014)) << m_messages.dump();
        for (const auto& m : m_messages.messages()) {
            if (m.id == 209014) {
                EXPECT_NE(m.text.find("CONF_DONE pin failed to go high in device 2."), std::string::npos);
            }
        }
    }
}

// A device-manager FPGA that the unified engine configures, beside an SRAM
// FPGA: its family configures over JTAG, but the element is the engine's,
// so only the SRAM FPGA is selected, configured and counted.
TEST_F(SramTest, ElementOfTheUnifiedEngineIsLeftToIt)
{
    PGM_CHAIN_ELEMENT* managed = sram_element(16, "GLM196");
    managed->set_use_unified_engine(true);
    PGM_CHAIN_ELEMENT* fpga = sram_element(16);
    uint32_t n = 0;
    built(fpga, n);
    PJI_CHAIN* chain =
        load("cable USB-Fennick USB-0\ndevice GLM196\ndevice ORB140 bits=" + std::to_string(n + 32) + "\n");
    ASSERT_NE(chain, nullptr);
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_JTAG_SRAM_ALGORITHM alg(&m_programmer, &jtag, chain);
    EXPECT_TRUE(alg.has_family(static_cast<unsigned>(managed->get_device()->get_user_family_type())));
    EXPECT_EQ(alg.n_operations_for_element(managed, 0xFFFFFFFFu, false, false), 0u);
    EXPECT_FALSE(alg.set_active_device(0, 0));
    EXPECT_TRUE(alg.set_active_device(1, 0));
    alg.reset_active_devices();
    EXPECT_EQ(run(alg), 1u) << m_messages.dump();
    EXPECT_FALSE(has_id(209014)) << m_messages.dump();
    for (const auto& m : m_messages.messages())
        if (m.id == 209016) EXPECT_EQ(m.text, "Configuring device index 2");
    PJI_SIM_DEVICE_STATE state;
    ASSERT_EQ(pji_sim_get_device_state(chain, 1, &state), PJI_NO_ERROR);
    EXPECT_TRUE(state.conf_done);
    ASSERT_EQ(pji_sim_get_device_state(chain, 0, &state), PJI_NO_ERROR);
    EXPECT_EQ(state.configuration_bits, 0u);
}

TEST_F(SramTest, ShiftLimitsOfFirstGenerationNetworkCables)
{
    struct CASE {
        const char* cable;
        int devices;
        int settings;
        bool too_large;
        unsigned call_bits;   // every call but the last
        unsigned piece_bits;  // 0: one piece
    };
    const uint32_t bytes = 0x6000000 / 8;  // with the trailing bits, over the limit
    const CASE cases[] = {
        // A firmware without "MaxShiftLen": the setting counts for a chain
        // of one device only.
        {"EthernetFennick IP-1 server=labhost max_shift=none", 2, 1000, true, 0, 0},
        {"EthernetFennick IP-1 server=labhost max_shift=none", 1, 1000, false, 992, 0},
        {"EthernetFennick IP-1 server=labhost max_shift=40010", 1, 1000, false, 0, 40000},
        {"EthernetFennickII IP-1 server=labhost max_shift=none", 2, 0, false, 0, 0},
    };
    cfg_set_int_value("use_clkusr_during_programming", 1);
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.cable) + " devices " + std::to_string(c.devices));
        m_elements.clear();
        m_chain.clear();
        m_messages.clear();
        pji_sim_reset();
        cfg_set_int_value("pgme_sram_max_shift_size", c.settings);
        if (c.devices == 2) add("TEV3A36", 0);
        PGM_CHAIN_ELEMENT* e = sram_element(bytes);
        uint32_t n = 0;
        built(e, n);
        const uint32_t length = n + 32;
        ASSERT_GT(length, 0x6000000u);
        PJI_CHAIN* chain =
            load(std::string("cable ") + c.cable + (c.devices == 2 ? "\ndevice TEV3A36" : "") + "\ndevice ORB140\n");
        ASSERT_NE(chain, nullptr);
        RECORDING_CHAIN jtag(m_chain);
        PGME_JTAG_SRAM_ALGORITHM alg(&m_programmer, &jtag, chain);
        const unsigned count = run(alg);
        if (c.too_large) {
            EXPECT_EQ(count, 0u);
            EXPECT_TRUE(has_id(209073)) << m_messages.dump();
            EXPECT_TRUE(jtag.calls.empty());
            continue;
        }
        EXPECT_EQ(count, 1u) << m_messages.dump();
        EXPECT_FALSE(has_id(209073));
        ASSERT_FALSE(jtag.calls.empty());
        unsigned total = 0;
        for (size_t i = 0; i < jtag.calls.size(); ++i) {
            total += jtag.calls[i].first;
            if (i + 1 < jtag.calls.size()) {
                EXPECT_EQ(jtag.calls[i].first, c.call_bits);
            }
            EXPECT_EQ(jtag.calls[i].second, c.piece_bits);
        }
        EXPECT_EQ(total, length);
        if (c.call_bits == 0) {
            EXPECT_EQ(jtag.calls.size(), 1u);
        }
    }
}

// ---- Passive serial ---------------------------------------------------------------

namespace {
std::vector<uint32_t> g_percents;
void record_percent(uint32_t percent)
{
    g_percents.push_back(percent);
}
}  // namespace

TEST_F(SramTest, PassiveSerialChainOfThree)
{
    for (int i = 0; i < 3; ++i) sram_element(4000 + 100 * i);
    const std::string size0 = std::to_string(m_chain[0]->get_bitstream_size(false, 0));
    const std::string size1 = std::to_string(m_chain[1]->get_bitstream_size(false, 0));
    struct CASE {
        std::string second;  // the second device's options
        std::string third;
        bool ok;
        std::vector<unsigned> ids;
        std::string text;  // of the second message
    };
    const CASE cases[] = {
        {"ps_bits=" + size1, "", true, {209007}, ""},
        {"ps_bits=" + size1 + " refuse", "", false, {209010, 209056, 209008}, "Device number 2 failed"},
        {"ps_bits=" + size1, "conf_done=low", false, {209013, 209008}, "Configuration failed"},
    };
    m_programmer.set_progress_func(record_percent);
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.second + " / " + c.third);
        m_messages.clear();
        g_percents.clear();
        pgme_last_reported_percent = 0;
        pji_sim_reset();
        load("cable USB-Fennick USB-0\ndevice ORB140 ps_bits=" + size0 + "\ndevice ORB140 " + c.second +
             "\ndevice ORB140 " + c.third + "\n");
        EXPECT_EQ(m_programmer.configure_sram(&m_chain), c.ok);
        EXPECT_EQ(ids(), c.ids) << m_messages.dump();
        if (c.ok) {
            EXPECT_EQ(m_messages.messages()[0].text, "Configuration succeeded -- 3 device(s) configured");
            ASSERT_FALSE(g_percents.empty());
            EXPECT_EQ(g_percents.back(), 100u);
            for (size_t i = 1; i < g_percents.size(); ++i) EXPECT_GT(g_percents[i], g_percents[i - 1]);
        } else {
            ASSERT_GE(m_messages.messages().size(), 2u);
            EXPECT_NE(m_messages.messages()[1].text.find(c.text), std::string::npos) << m_messages.dump();
        }
    }
    m_programmer.set_progress_func(nullptr);
}

// The configuration flash of the flash-based family before a volatile load:
// a blank flash gets the preparation words (status bit 0 reports it) and
// shows it in its IR capture; a prepared one, also in a later run on the
// kept state, is left alone. With d the program-done word (block 8's
// address / 4) and w the flash width in words, the first word goes to
// d - w - 1, d and d + w, the second to 7 x w: 13, 16, 18 and 14 for a
// 64-bit flash with the done word at 0x40 (KLDC22), 11, 16, 20 and 28 for a
// 128-bit one (KLDA14), all inside the ICB block. With its done words in
// place the device then configures from its flash when it leaves
// programming mode.
TEST_F(SramTest, FlashBasedFamilyPreparesItsConfigurationFlashOnce)
{
    const struct {
        const char* device;
        std::vector<std::string> writes;
    } devices[] = {
        {"KLDC22", {"flash write 13", "flash write 14", "flash write 16", "flash write 18"}},
        {"KLDA14", {"flash write 11", "flash write 28", "flash write 16", "flash write 20"}},
    };
    for (const auto& d : devices) {
        SCOPED_TRACE(d.device);
        PGM_TEST::TempDir state;
        m_elements.clear();
        m_chain.clear();
        PGM_CHAIN_ELEMENT* e = add(d.device, 0x01);
        e->set_path(FIO_PATH("design.sof"));
        ASSERT_TRUE(e->create_pcf_tree(true));
        ASSERT_TRUE(e->is_sram_keldravonn(nullptr));
        struct ROUND {
            bool reload;      // a new server instance on the kept state
            uint32_t status;  // bit 0: the flash was prepared in this run
            std::vector<std::string> log;
        };
        std::vector<std::string> first = {"flash enter", "flash erase"};
        first.insert(first.end(), d.writes.begin(), d.writes.end());
        first.insert(first.end(), {"flash exit", "reconfigured from flash"});
        const ROUND rounds[] = {
            {true, 1, first},
            {false, 0, {"flash enter", "flash exit", "reconfigured from flash"}},
            {true, 0, {"flash enter", "flash exit", "reconfigured from flash"}},
        };
        for (const ROUND& r : rounds) {
            SCOPED_TRACE(r.reload ? "new instance" : "same instance");
            if (r.reload) {
                pji_sim_reset();
                load("cable USB-Fennick USB-0 state=" + state.path() + "\ndevice " + d.device + "\n");
            }
            PJI_CHAIN* chain = m_programmer.get_chain_id();
            std::vector<std::string> before;
            ASSERT_EQ(pji_sim_get_device_log(chain, 0, &before), PJI_NO_ERROR);
            PGME_JTAG_CHAIN jtag(m_chain);
            PGME_JTAG_SRAM_ALGORITHM alg(&m_programmer, &jtag, chain);
            alg.set_family(72);
            alg.reset_active_devices();
            ASSERT_EQ(alg.n_operations_for_element(e, 0xFFFFFFFFu, false, false), 1u);
            ASSERT_TRUE(alg.open_active_devices()) << m_messages.dump();
            ASSERT_TRUE(alg.init(0)) << m_messages.dump();
            uint32_t status = 0x100;
            EXPECT_TRUE(alg.prepare_keldravonn_device(0, &status)) << m_messages.dump();
            EXPECT_EQ(status, 0x100 | r.status);
            alg.unlock(true);
            std::vector<std::string> log;
            ASSERT_EQ(pji_sim_get_device_log(chain, 0, &log), PJI_NO_ERROR);
            EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<long>(before.size()), log.end()), r.log);
        }
        // The kept state is owner-only.
        bool found = false;
        for (const auto& entry : std::filesystem::directory_iterator(state.path()))
            if (entry.path().string().ends_with("_0_cfg.flash")) {
                found = true;
                EXPECT_EQ(entry.status().permissions() &
                              (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                          std::filesystem::perms::none);
            }
        EXPECT_TRUE(found);
    }
}
