// In-socket preparation against the simulated programming unit: the unit's
// parameter log is compared with the sequences the adapter context sends.
#include "pgme_adapter_context.h"
#include "pgme_test_fixture.h"
#include "pgmio_adapter_export.h"
#include "pgmio_pcf_info_export.h"

using PGME_TEST::EngineTest;

namespace {

using LOG = std::vector<std::string>;

LOG operator+(LOG a, const LOG& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The levels step: VCC, wait, VPD, VPG, VMARG, wait.
LOG levels(uint32_t vcc, uint32_t vmarg, uint32_t vpd, uint32_t vpg)
{
    auto hex = [](uint32_t v) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", v);
        return std::string(text);
    };
    return {"u=" + hex(vcc << 8 | 3),   "y=0x3E8", "u=" + hex(vpd << 8), "u=" + hex(vpg << 8 | 1),
            "u=" + hex(vmarg << 8 | 2), "y=0x3E8"};
}

class Socket : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        m_parameters.vcc = 0x21;
        m_parameters.vcc_siid = 0x22;
        m_parameters.vmarg_siid = 0x23;
        m_parameters.vpd_siid = 0x24;
        m_parameters.vpg_siid = 0x25;
        m_parameters.vcc_blank_check = 0x30;
        m_parameters.vmarg_blank_check = 0x31;
    }

    // A socket cable with the adapter and socket state, the device in it.
    // The JTAG chain of the unit holds chain_device (the socket's device
    // when empty).
    PGME_ADAPTER_CONTEXT& socket(const std::string& adapter, const std::string& state, const std::string& device,
                                 std::string chain_device = "")
    {
        if (chain_device.empty()) chain_device = device;
        pji_sim_reset();
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0 features=0x404 adapter=" + adapter + " socket=" + state +
                                "\ndevice " + chain_device + "\n");
        m_elements.clear();
        m_chain.clear();
        add(device, 1);
        m_context = PGME_ADAPTER_CONTEXT{};
        m_context.chain = chain;
        m_context.element = m_chain[0];
        m_context.family_element = m_chain[0];
        m_context.parameters = &m_parameters;
        return m_context;
    }

    LOG log() const
    {
        LOG out;
        EXPECT_EQ(pji_sim_get_parameter_log(m_context.chain, &out), PJI_NO_ERROR);
        return out;
    }

    PGMIO_PCF_PARAMETERS m_parameters;
    PGME_ADAPTER_CONTEXT m_context;
};

}  // namespace

TEST_F(Socket, Family41PreparationOnAdapter122)
{
    PGME_ADAPTER_CONTEXT& c = socket("122", "one", "TEV3A36");
    EXPECT_TRUE(c.prepare_socket_family41()) << m_messages.dump();
    EXPECT_EQ(c.adapter_id, 122);
    // Channels 1-4 and 35: three words, 4 + 6 bytes.
    const LOG identify = {"E=0xFF", "b?", "C=0x1020403", "z=0x21", "g=[030000001E0000000800]", "c?", "d?", "d?", "d?"};
    const LOG special = {"u=0xCE402", "y=0x3E8", "t=0x380"};
    const LOG expected = identify + levels(0x21, 0, 0, 0) + LOG{"t=0x4FF"} + special +
                         LOG{"x=0x1", "y=0x2710", "D=0xFF", "y=0x249F0"} + levels(0x22, 0x23, 0x24, 0x25) + special +
                         LOG{"x=0x1", "y=0x2710", "j=0x2301", "y=0x2710", "t=0x301", "y=0x3E8"};
    EXPECT_EQ(log(), expected);
    EXPECT_TRUE(m_messages.messages().empty()) << m_messages.dump();

    // The byte-code path keeps adapter id 9: no extra level step.
    PGME_ADAPTER_CONTEXT& b = socket("122", "one", "TEV3A36");
    // As engage does, the adapter database stays open around both steps.
    PGMIO_ADAPTER_MANAGER::get_instance()->begin();
    EXPECT_TRUE(b.identify_adapter_simple());
    EXPECT_TRUE(b.power_socket_family43());
    PGMIO_ADAPTER_MANAGER::get_instance()->end();
    EXPECT_EQ(b.adapter_id, 9);
    const LOG bytecode = {"b?", "C=0x1020403", "g=[030000001E0000000800]", "c?", "d?", "d?", "d?"};
    const LOG bytecode_expected = bytecode + levels(0x21, 0, 0, 0) +
                                  LOG{"t=0x4FF", "x=0x1", "y=0x2710", "D=0xFF", "y=0x249F0"} +
                                  levels(0x22, 0x23, 0x24, 0x25) + LOG{"j=0x2301", "y=0x2710", "t=0x301", "y=0x3E8"};
    EXPECT_EQ(log(), bytecode_expected);

    // Phase levels: width 16 sends the VCC value as VMARG too.
    PGME_ADAPTER_CONTEXT& p = socket("122", "one", "TEV3A36");
    EXPECT_TRUE(p.set_phase_levels(13, 16));
    EXPECT_TRUE(p.set_phase_levels(13, 1));
    EXPECT_FALSE(p.set_phase_levels(16, 1));
    EXPECT_EQ(log(), levels(0x30, 0x30, 0, 0) + levels(0x30, 0x31, 0, 0));
}

TEST_F(Socket, IdentificationAndContinuityFailures)
{
    struct CASE {
        const char* adapter;
        const char* state;
        const char* device;
        std::vector<unsigned> ids;
        size_t log_size;  // 0: not checked
    };
    const CASE cases[] = {
        {"99", "one", "TEV3A36", {210038, 209047}, 2},       // unknown adapter: nothing after "b"
        {"21", "one", "TEV3A36", {209046}, 2},       // adapter without the device
        {"12", "empty", "TEV3A36", {209050}, 0},     // empty socket
        {"12", "broken:2", "TEV3A36", {209058}, 0},  // a pin without contact
        {"132", "two", "KRD1P48", {209051}, 0},      // two devices in a PROM socket
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " " + c.state);
        m_messages.clear();
        PGME_ADAPTER_CONTEXT& context = socket(c.adapter, c.state, c.device);
        EXPECT_FALSE(context.prepare_socket_family41());
        EXPECT_EQ(ids(), c.ids) << m_messages.dump();
        if (c.log_size) {
            EXPECT_EQ(log().size(), c.log_size);
        }
    }
    // A package-20 device is accepted by its die type alone; one device in
    // the socket passes the PROM's presence check.
    m_messages.clear();
    PGME_ADAPTER_CONTEXT& prom = socket("132", "one", "KRD1P48");
    EXPECT_TRUE(prom.prepare_socket()) << m_messages.dump();
    PGME_ADAPTER_CONTEXT& other = socket("36", "one", "KRD1P48");
    EXPECT_TRUE(other.prepare_socket()) << m_messages.dump();
}

TEST_F(Socket, PinWordsOfFamilies10And69AndLateFailures)
{
    PGME_ADAPTER_CONTEXT& flash = socket("130", "one", "KRDQ64", "TEV3A36");
    EXPECT_TRUE(flash.prepare_socket_family10()) << m_messages.dump();
    LOG got = log();
    const LOG tail10 = {"t=0x4FF", "x=0x1",   "y=0x186A0", "A=0xFF",  "j=0x501", "i=0x500",
                        "j=0x601", "i=0x600", "j=0x401",   "i=0x401", "y=0x2710"};
    ASSERT_GE(got.size(), tail10.size());
    EXPECT_EQ(LOG(got.end() - tail10.size(), got.end()), tail10);
    size_t sets = 0;
    for (const std::string& line : got) sets += line.find('=') != std::string::npos;

    PGME_ADAPTER_CONTEXT& prom = socket("131", "one", "KRDE64");
    EXPECT_TRUE(prom.prepare_socket_family69()) << m_messages.dump();
    got = log();
    const LOG tail69 = {"t=0x4FF", "x=0x1",   "y=0x186A0", "j=0x901", "i=0x901",
                        "j=0xA01", "i=0xA01", "y=0x2710",  "A=0xFF",  "y=0x2710"};
    ASSERT_GE(got.size(), tail69.size());
    EXPECT_EQ(LOG(got.end() - tail69.size(), got.end()), tail69);

    // The last step failing fails the preparation.
    PGME_ADAPTER_CONTEXT& late = socket("130", "one", "KRDQ64", "TEV3A36");
    pji_sim_inject_fault("pji_set_parameter", static_cast<uint32_t>(sets), PJI_NOT_RESPONDING);
    EXPECT_FALSE(late.prepare_socket_family10());
    pji_sim_clear_faults();
}
