// brenmor_program: the key-provisioning options file, the simulation with
// the example plug-in, and the device-manager commands (status report, eFuse
// cache reload, service root key) and the PUF and device-information roads
// on a simulated device-manager FPGA.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bpgm_cmd.h"
#include "bpgm_program_fixture.h"
#include "jtag_sim.h"
#include "jtag_sim_sdm.h"
#include "pgmalgo_test.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

namespace {

class DeviceManagerTest : public BPGM_TEST::ProgramFixture {
protected:
    // An options file, owner-only unless mode says otherwise.
    std::string options_file(const std::string& text, mode_t mode = 0600)
    {
        const std::string path = m_dir.write("bkp.txt", text);
        ::chmod(path.c_str(), mode);
        return path;
    }
    static std::string all_required()
    {
        return std::string("bkp_cfg_id=7\nbkp_plugin=") + PGM_BKP_EXAMPLE_PLUGIN +
               "\nbkp_ip=10.0.0.9\nbkp_port=5555\nbkp_tls_ca_cert=ca.pem\nbkp_tls_prog_cert=prog.pem\n"
               "bkp_tls_prog_key=prog.key\n";
    }
};

TEST_F(DeviceManagerTest, OptionsFileKeysAndPlugInChoice)
{
    fw()->m_bkp_options_file =
        options_file("bkp_ip=10.0.0.9\nbkp_port=5555\nBKP_IP=1.2.3.4\nbkp_plugin=/opt/other.so\nbkp_typo=secret\n");
    PGM_TEST::SettingOverride debug("msg_local_debug", 2);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fw()->read_bkp_options()) << m_messages.dump();
    const std::string traces = testing::internal::GetCapturedStderr();
    const PGMBKP_OPTIONS& o = fw()->m_bkp_options;
    EXPECT_EQ("10.0.0.9", o.m_bkp_ip);
    EXPECT_EQ("5555", o.m_bkp_port);
    EXPECT_EQ(PGM_COMMON::pgm_get_bin_directory() + "prog_keyprov.dll", o.m_bkp_plugin);
    EXPECT_NE(std::string::npos, traces.find("Unknown BKP option in options file: BKP_IP")) << traces;
    EXPECT_EQ(std::string::npos, traces.find("secret")) << traces;

    // The example plug-in with --bkp_test; the file's plug-in only under the
    // internal setting, and then by absolute path only.
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_bkp_test = true;
    fw()->m_bkp_options_file = options_file("bkp_ip=10.0.0.9\n");
    ASSERT_TRUE(fw()->read_bkp_options());
    EXPECT_EQ(PGM_COMMON::pgm_get_bin_directory() + "prog_auxengine_plugin_example.dll",
              fw()->m_bkp_options.m_bkp_plugin);

    PGM_TEST::SettingOverride from_file("bpgm_bkp_plugin_from_options", 1);
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_bkp_options_file = options_file("bkp_plugin=/opt/other.so\n");
    ASSERT_TRUE(fw()->read_bkp_options());
    EXPECT_EQ("/opt/other.so", fw()->m_bkp_options.m_bkp_plugin);
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_bkp_options_file = options_file("bkp_plugin=other.so\n");
    EXPECT_FALSE(fw()->read_bkp_options());
    EXPECT_TRUE(posted(20416));

    m_messages.clear();
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_bkp_options_file = m_dir.file("absent.txt");
    EXPECT_FALSE(fw()->read_bkp_options());
    EXPECT_EQ(std::vector<unsigned>{20416}, ids());
}

TEST_F(DeviceManagerTest, SecretsFromAnOwnerOnlyFileOrTheEnvironment)
{
    // Held in a file others can read: warned about, still used.
    fw()->m_bkp_options_file = options_file("bkp_tls_prog_key_pass=pass1\n", 0644);
    ASSERT_TRUE(fw()->read_bkp_options());
    EXPECT_TRUE(posted(19730)) << m_messages.dump();
    EXPECT_EQ("pass1", fw()->m_bkp_options.m_bkp_tls_prog_key_pass);
    fw()->wipe_bkp_secrets();
    EXPECT_TRUE(fw()->m_bkp_options.m_bkp_tls_prog_key_pass.empty());

    const std::string secrets = m_dir.write("secrets.txt", "bkp_proxy_password=proxy2\n");
    ::chmod(secrets.c_str(), 0600);
    PGM_TEST::EnvOverride file("BRENMOR_BKP_SECRETS_FILE", secrets);
    PGM_TEST::EnvOverride pass("BRENMOR_BKP_TLS_PROG_KEY_PASS", "pass3");
    m_messages.clear();
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_bkp_options_file = options_file("bkp_ip=1\n");
    ASSERT_TRUE(fw()->read_bkp_options()) << m_messages.dump();
    EXPECT_TRUE(ids().empty()) << m_messages.dump();
    EXPECT_EQ("pass3", fw()->m_bkp_options.m_bkp_tls_prog_key_pass);
    EXPECT_EQ("proxy2", fw()->m_bkp_options.m_bkp_proxy_password);

    // A secrets file others can read is refused.
    ::chmod(secrets.c_str(), 0644);
    BPGM_FRAMEWORK::reset_instance();
    fw()->m_bkp_options_file = options_file("bkp_ip=1\n");
    EXPECT_FALSE(fw()->read_bkp_options());
    EXPECT_TRUE(posted(20416));
}

TEST_F(DeviceManagerTest, SimulationWithTheExamplePlugIn)
{
    PGM_TEST::SettingOverride from_file("bpgm_bkp_plugin_from_options", 1);
    struct CASE {
        const char* name;
        std::string options;
        int exit_code;
        const char* printed;
    };
    const CASE cases[] = {
        {"all required options", all_required(), 0, ""},
        {"only the address", std::string("bkp_plugin=") + PGM_BKP_EXAMPLE_PLUGIN + "\nbkp_ip=1\nbkp_port=2\n", 1,
         "Missing one or more required BKP option(s)"},
        {"plug-in not loadable", "bkp_plugin=" + m_dir.file("none.so") + "\nbkp_ip=1\n", 1,
         "Cannot load plug in object"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const std::string path = options_file(c.options);
        testing::internal::CaptureStdout();
        const int code = run({"--bkp_sim", "--bkp_options=" + path});
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.exit_code, code) << m_messages.dump() << out;
        EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
    }
    // An empty --bkp_options runs no simulation.
    TearDown();
    SetUp();
    EXPECT_EQ(0, run({"--bkp_sim", "--bkp_options="})) << m_messages.dump();
}

TEST_F(DeviceManagerTest, StatusReportAsTable)
{
    struct CASE {
        const char* name;
        const char* device;
        std::vector<std::string> args;
        int exit_code;
        unsigned posted;
    };
    const CASE cases[] = {
        {"default type", "SKL94", {"--status"}, 0, 21597},
        {"lower case", "SKL94", {"--status", "--status_type=config"}, 1, 21595},
        {"PROV without VAB", "GLM196", {"--status", "--status_type=PROV"}, 1, 21596},
        {"eFuse cache reload", "SKL94", {"--reload_efuse_cache"}, 0, 0},
        {"no custom engine", "ORB140", {"--reload_efuse_cache"}, 1, 22452},
        {"no service keys", "GLM196", {"--service_root_key", "--skip_init"}, 1, 21914},
        {"entropy of 63 digits", "SKL94", {"--service_root_key", "--entropy=" + std::string(63, 'A')}, 1, 21922},
        {"entropy of 33 bytes", "SKL94", {"--service_root_key", "--entropy=" + std::string(66, 'A')}, 1, 21922},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        m_messages.clear();
        load(std::string("cable USB-Fennick USB-0\ndevice ") + c.device + "\n");
        std::vector<std::string> args = {"-c", "USB-Fennick", "-m", "JTAG"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(c.exit_code, run(args)) << m_messages.dump();
        EXPECT_TRUE(c.posted == 0 || posted(c.posted)) << m_messages.dump();
    }
}

// A device-manager command runs in place of the chain's operations: an
// examination asked for beside it reads nothing, and the run says so
// instead of writing a file.
TEST_F(DeviceManagerTest, ExaminationBesideADeviceManagerCommand)
{
    struct CASE {
        const char* command;
        const char* device;  // the examined device, at position 2
        const char* output;
    };
    const CASE cases[] = {
        {"--status", "TEV3A36", "x.pof"},
        {"--reload_efuse_cache", "TEV3A36", "x.pof"},
        {"--status", "SKL94", "x.jic"},  // the quad-SPI flash behind it
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.output);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\ndevice SKL94\ndevice ") + c.device + "\n");
        const std::string out = m_dir.file(c.output);
        const std::string named = std::string(c.device) == "SKL94" ? "KRDQ256" : c.device;
        EXPECT_EQ(1, run({"-c", "USB-Fennick", "-m", "JTAG", c.command, "--device=1", "-o",
                          "E;" + out + ";" + named + "@2"}))
            << m_messages.dump();
        EXPECT_NE(std::string::npos, text_of(20398).find("at position 2")) << m_messages.dump();
        EXPECT_FALSE(posted(213083)) << m_messages.dump();  // nothing announced as examined
        EXPECT_NE(0, ::access(out.c_str(), F_OK));
    }
}

// The device's mailbox state on the first simulated cable.
SDM_SIM_STATE* sdm_state()
{
    PJI_HARDWARE hw{};
    SDM_SIM_STATE* device = nullptr;
    EXPECT_EQ(PJI_NO_ERROR, pji_find_hardware(1u, &hw, 0));
    EXPECT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, 0, &device));
    return device;
}

// The helper image's success is shown only after the step it serves: a
// device that refuses the key fails the run without a success line.
TEST_F(DeviceManagerTest, HelperSuccessOnlyAfterTheStepItServes)
{
    const std::string key_file = m_dir.write("key.txt", std::string(62, '0') + "2A\n");
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "key refused" : "key taken");
        TearDown();
        SetUp();
        m_messages.clear();
        load("cable USB-Fennick USB-0\ndevice SKL94\n");
        SDM_SIM_STATE* device = sdm_state();
        ASSERT_NE(device, nullptr);
        if (refused) device->failing_commands.push_back(SDM_CMD_SET_SERVICE_ROOT_KEY);
        const int code = run({"-c", "USB-Fennick", "-m", "JTAG", "--service_root_key", "--entropy=@" + key_file});
        EXPECT_EQ(refused ? 1 : 0, code) << m_messages.dump();
        EXPECT_EQ(!refused, posted(209011)) << m_messages.dump();
        EXPECT_EQ(1u, sdm_state()->configurations) << m_messages.dump();  // the helper ran
    }
}

TEST_F(DeviceManagerTest, ServiceRootKeyReachesTheDevice)
{
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string key_text = std::string(62, '0') + "2A";
    const std::string key_file = m_dir.write("key.txt", key_text + "\n");
    ASSERT_EQ(0,
              run({"-c", "USB-Fennick", "-m", "JTAG", "--service_root_key", "--skip_init", "--entropy=@" + key_file}))
        << m_messages.dump();
    EXPECT_FALSE(posted(19730));  // a key from a file is not on the command line
    PJI_HARDWARE hw{};
    ASSERT_EQ(PJI_NO_ERROR, pji_find_hardware(1u, &hw, 0));
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, 0, &device));
    ASSERT_FALSE(device->service_root_key.empty());
    EXPECT_EQ(0x2Au, device->service_root_key.front());
    EXPECT_TRUE(device->service_root_key_volatile);

    // Given on the command line: warned about; a bad one is never echoed.
    TearDown();
    SetUp();
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string bad = "12345" + std::string(58, 'F');
    EXPECT_NE(0, run({"-c", "USB-Fennick", "-m", "JTAG", "--service_root_key", "--skip_init", "--entropy=" + bad}));
    EXPECT_TRUE(posted(19730));
    EXPECT_EQ(std::string::npos, m_messages.dump().find("12345")) << m_messages.dump();

    // A key file that is a folder is refused with that reason, not read as
    // an empty key.
    TearDown();
    SetUp();
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string folder = m_dir.path() + "/key_folder";
    ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
    EXPECT_EQ(1, run({"-c", "USB-Fennick", "-m", "JTAG", "--service_root_key", "--skip_init", "--entropy=@" + folder}));
    EXPECT_TRUE(posted(213100)) << m_messages.dump();
    EXPECT_FALSE(posted(21922)) << m_messages.dump();
    EXPECT_NE(std::string::npos, m_messages.dump().find("it is a folder")) << m_messages.dump();
}


std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(DeviceManagerTest, PufActivationDataOutAndBack)
{
    const std::vector<std::string> jtag = {"-c", "USB-Fennick", "-m", "JTAG"};
    auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = jtag;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // Examined: the device activates its PUF and the activation data goes
    // to the file, owner-only.
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string puf = m_dir.file("dev1.puf");
    ASSERT_EQ(0, run(with({"-o", "E;" + puf + ";SKL94"}))) << m_messages.dump();
    const std::string data = file_text(puf);
    ASSERT_EQ(1608u, data.size());
    EXPECT_EQ(1u, sdm_state()->puf_activations);
    EXPECT_EQ(1u, sdm_state()->puf_type);
    EXPECT_EQ(std::string(sdm_state()->puf_data.begin(), sdm_state()->puf_data.end()), data);
    EXPECT_TRUE(posted(21593));
    EXPECT_NE(std::string::npos, text_of(21593).find("score is 97"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(puf.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // Programmed back into a fresh device, and a wrapped key beside it.
    TearDown();
    SetUp();
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    ASSERT_EQ(0, run(with({"-o", "P;" + puf}))) << m_messages.dump();
    EXPECT_EQ(std::string(sdm_state()->puf_data.begin(), sdm_state()->puf_data.end()), data);
    EXPECT_EQ(0u, sdm_state()->puf_activations);
    TearDown();
    SetUp();
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string wkey = m_dir.write("k.wkey", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    ASSERT_EQ(0, run(with({"-o", "P;" + wkey}))) << m_messages.dump();
    EXPECT_EQ((std::vector<std::uint32_t>{0x04030201u, 0x08070605u}), sdm_state()->wrapped_key);

    // Device information.
    TearDown();
    SetUp();
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string info = m_dir.file("info.txt");
    ASSERT_EQ(0, run(with({"--dev_info", "-o", "E;" + info + ";SKL94"}))) << m_messages.dump();
    EXPECT_NE(std::string::npos, file_text(info).find("Device UID = ")) << file_text(info);
    // A design file beside it is still programmed into its own device.
    TearDown();
    SetUp();
    load("cable USB-Fennick USB-0\ndevice ORB140\ndevice SKL94\n");
    ::unlink(info.c_str());
    ASSERT_EQ(0, run(with({"--dev_info", "-o", "P;" + std::string(PGM_SAMPLE_DIR) + "/orb140.sof@1", "-o",
                           "E;" + info + ";SKL94@2"})))
        << m_messages.dump();
    EXPECT_TRUE(posted(209007)) << m_messages.dump();  // configuration succeeded
    EXPECT_NE(std::string::npos, file_text(info).find("Device UID = ")) << file_text(info);

    // Refusals, before the device is touched.
    const std::string short_puf = m_dir.write("short.puf", std::string(100, 'x'));
    struct CASE {
        const char* name;
        const char* chain;
        std::vector<std::string> args;
        unsigned posted;
    };
    const CASE cases[] = {
        {"unknown PUF type", "device SKL94", {"--puf_type=BOGUS", "-o", "E;" + puf + ";SKL94"}, 21583},
        {"type the device lacks", "device SKL94", {"--puf_type=user_orvix", "-o", "P;" + puf}, 21578},
        {"UDS type without authenticated boot", "device GLM196", {"--puf_type=UDS_IID", "-o", "P;" + puf}, 21578},
        {"UDS activation data to a file", "device SKL94", {"--puf_type=UDS_IID", "-o", "E;" + puf + ";SKL94"}, 21583},
        {"activation data of the wrong size", "device SKL94", {"-o", "P;" + short_puf}, 20461},
        {"program and blank-check", "device SKL94", {"-o", "PB;" + puf}, 16077},
        {"no security manager", "device ORB140", {"-o", "E;" + puf + ";ORB140"}, 21578},
        {"device information without a security manager",
         "device ORB140",
         {"--dev_info", "-o", "E;" + info + ";ORB140"},
         22253},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        load(std::string("cable USB-Fennick USB-0\n") + c.chain + "\n");
        EXPECT_NE(0, run(with(c.args))) << m_messages.dump();
        EXPECT_TRUE(posted(c.posted)) << m_messages.dump();
        if (std::string(c.chain) == "device SKL94") {
            EXPECT_EQ(0u, sdm_state()->puf_activations);
            EXPECT_TRUE(sdm_state()->puf_data.empty());
        }
    }
}

// PUF activation data programmed into the device is kept in its quad-SPI
// flash; an examination naming the configuration flash reads it back from
// there into an owner-only file, without activating the PUF.
TEST_F(DeviceManagerTest, PufDataExaminedFromTheConfigurationFlash)
{
    const std::vector<std::string> jtag = {"-c", "USB-Fennick", "-m", "JTAG"};
    auto run_with = [&](std::vector<std::string> more) {
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        more.insert(more.begin(), jtag.begin(), jtag.end());
        return run(more);
    };
    std::string data(1608, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 31 + 7);
    const std::string puf = m_dir.write("dev1.puf", data);
    const std::string back = m_dir.file("back.puf");
    load("cable USB-Fennick USB-0\ndevice SKL94\n");

    // Nothing programmed yet: the flash holds no PUF data.
    EXPECT_NE(0, run_with({"-o", "E;" + back + ";KRDQ256"}));
    EXPECT_NE(std::string::npos, text_of(20398).find("No PUF data was found")) << m_messages.dump();
    EXPECT_NE(0, ::access(back.c_str(), F_OK));

    ASSERT_EQ(0, run_with({"-o", "P;" + puf})) << m_messages.dump();
    for (const char* flash : {"KRDQ256", "SDMMC_8GB"}) {
        SCOPED_TRACE(flash);
        ::unlink(back.c_str());
        ASSERT_EQ(0, run_with({"-o", "E;" + back + ";" + flash})) << m_messages.dump();
        EXPECT_EQ(data, file_text(back));
        EXPECT_NE(std::string::npos, text_of(20397).find(back)) << m_messages.dump();
        struct stat st {};
        ASSERT_EQ(0, ::stat(back.c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 0777u);
    }
    EXPECT_EQ(0u, sdm_state()->puf_activations);

    // A store whose count is not that of activation data is refused; the
    // file already there stays.
    const uint32_t count_at = sdm_puf_flash_slot(1) + 4;
    sdm_state()->qspi[count_at] = 100;
    sdm_state()->qspi[count_at + 1] = 0;
    EXPECT_NE(0, run_with({"-o", "E;" + back + ";KRDQ256"}));
    EXPECT_NE(std::string::npos, text_of(20398).find("exactly 1608 bytes")) << m_messages.dump();
    EXPECT_EQ(data, file_text(back));
    EXPECT_EQ(std::string::npos, m_messages.dump().find(data.substr(0, 16)));
}

// A wrapped key examined from the device: the key of the AES root-key
// certificate made from the key files comes back wrapped by the device's PUF
// into an owner-only file. Programmed back, it is kept in the configuration
// flash, from which an examination naming the flash reads it.
TEST_F(DeviceManagerTest, WrappedKeyExaminedFromTheDeviceOrItsFlash)
{
    ASSERT_TRUE(PGM_TEST::make_signing_keys(m_dir, "root")) << "the openssl program is needed";
    const std::string bek = m_dir.file("k.bek");
    const uint8_t salt[16] = {7};
    ASSERT_TRUE(BITASM_MGR::write_bek_file(bek, "", std::vector<uint8_t>(32, 0x5C), salt));
    auto run_with = [&](std::vector<std::string> more) {
        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        std::vector<std::string> args = {"-c", "USB-Fennick", "-m", "JTAG"};
        args.insert(args.end(), more.begin(), more.end());
        return run(args);
    };
    const std::string pem = m_dir.file("root.pem"), bky = m_dir.file("root.bky");
    const std::vector<std::string> keys = {"--pem_file", pem, "--bky_file", bky,
                                           "--bek_file", bek, "--iv",       "0102030405060708"};
    auto word = [](const std::string& bytes, size_t i) {
        std::uint32_t w = 0;
        for (size_t b = 0; b < 4; ++b) w |= std::uint32_t(std::uint8_t(bytes[4 * i + b])) << (8 * b);
        return w;
    };
    load("cable USB-Fennick USB-0\ndevice SKL94\n");
    const std::string wkey = m_dir.file("dev.wkey");
    std::vector<std::string> args = keys;
    args.insert(args.end(), {"-o", "E;" + wkey + ";SKL94"});
    ASSERT_EQ(0, run_with(args)) << m_messages.dump();
    const std::string data = file_text(wkey);
    ASSERT_EQ(SDM_WKEY_WORDS * 4, data.size());
    EXPECT_EQ(SDM_WKEY_MAGIC, word(data, 0));
    EXPECT_EQ(2u, word(data, 1));           // wrapped with the IID PUF
    EXPECT_EQ(0x04030201u, word(data, 2));  // the IV, as the certificate holds it
    for (std::uint32_t i = 0; i < 20; ++i)
        EXPECT_EQ(i < 8 ? 0x5C5C5C5Cu : 0u, word(data, 6 + i) ^ sdm_sim_puf_word(sdm_state()->idcode, 2, i)) << i;
    EXPECT_EQ(std::string::npos, m_messages.dump().find(data.substr(24, 8)));
    struct stat st {};
    ASSERT_EQ(0, ::stat(wkey.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);

    // The flash holds no wrapped key until one is programmed.
    const std::string back = m_dir.file("back.wkey");
    EXPECT_NE(0, run_with({"-o", "E;" + back + ";KRDQ256"}));
    EXPECT_NE(std::string::npos, text_of(20398).find("No wrapped key was found")) << m_messages.dump();
    EXPECT_NE(0, ::access(back.c_str(), F_OK));
    ASSERT_EQ(0, run_with({"-o", "P;" + wkey})) << m_messages.dump();
    ASSERT_EQ(0, run_with({"-o", "E;" + back + ";KRDQ256"})) << m_messages.dump();
    EXPECT_EQ(data, file_text(back));
}

// The mailbox state of a position on the first simulated cable.
SDM_SIM_STATE* sdm_state_at(std::uint32_t position)
{
    PJI_HARDWARE hw{};
    SDM_SIM_STATE* device = nullptr;
    EXPECT_EQ(PJI_NO_ERROR, pji_find_hardware(1u, &hw, 0));
    EXPECT_EQ(PJI_NO_ERROR, pji_sim_sdm_mailbox(hw.chain, position, &device));
    return device;
}

std::string sim_chain(const std::string& name)
{
    return file_text(std::string(PGM_SOURCE_DATA_DIR) + "/sim/" + name);
}

// A fuse file programmed into a device-manager FPGA (with and without the
// helper image) is examined back into a fuse file that holds the device's
// values, whichever family the device is of (FSK66 and VNC57 too, whose
// families have fuse algorithms). Security options, the user CRC, the user
// fuses and the counters reach the device apart from the banks' write
// masks; they are blown all the same.
TEST_F(DeviceManagerTest, FuseFileProgrammedThenExaminedBack)
{
    const std::string plain = "owner_id = 0x1234ABCD\nboot_select = 0x2\n";
    const std::string options = "dis_jtag = Blown\nfw_cosign = Blown\n";
    const std::string crc = "dis_puf_enroll = Blown\nuser_crc = Blown\nboot_select = 0x1\n";
    const std::string user = "user_fuses = 0x0123456789ABCDEF0011223344556677\n";
    const std::string counters = "pts_counter = 3\nsvn_counter_1 = 2\n";
    const std::string sdm = sim_chain("sdm.chain"), keys = sim_chain("keys.chain"),
                      fsk66 = sim_chain("sfl_fsk66.chain"), vnc57 = "cable USB-Fennick USB-0\ndevice VNC57\n";
    const struct {
        std::string chain;  // the chain file's text
        const char* device;
        std::uint32_t position;
        const char* letters;
        std::string fuse;    // the file, each of whose lines the examined file holds too
        std::uint32_t bank;  // a row the file sets on the device, and its word
        std::uint32_t row;
        std::uint32_t word;
        const char* unset;  // a further line of the examined file
    } rows[] = {
        {sdm, "GLM196", 0, "P", plain, 5, 10, 0x1234ABCD, "dis_jtag = Not blown\n"},
        {sdm, "GLM196", 0, "PI", plain, 5, 10, 0x1234ABCD, "dis_jtag = Not blown\n"},
        {keys, "SKL94", 2, "P", plain, 1, 18, 0x1234ABCD, "dis_jtag = Not blown\n"},
        {keys, "SKL94", 2, "PI", plain, 1, 18, 0x1234ABCD, "dis_jtag = Not blown\n"},
        {sdm, "GLM196", 0, "PI", options, 5, 8, 0xF000000F, "aes_update = Not blown\n"},
        {keys, "SKL94", 2, "P", crc, 1, 17, 0x400FF000, "dis_puf_aes = Not blown\n"},
        {sdm, "GLM196", 0, "P", user, 4, 0, 0x44556677, "dis_jtag = Not blown\n"},
        {keys, "SKL94", 2, "PI", counters, 2, 32, 0x7, "svn_counter_0 = 0\n"},
        {fsk66, "FSK66", 0, "P", plain, 9, 6, 0x1234ABCD, "dis_jtag = Not blown\n"},
        {fsk66, "FSK66", 0, "P", options, 9, 4, 0xF000000F, "aes_update = Not blown\n"},
        {fsk66, "FSK66", 0, "P", user, 8, 0, 0x44556677, "dis_jtag = Not blown\n"},
        {fsk66, "FSK66", 0, "P", counters, 10, 12, 0x7, "svn_counter_0 = 0\n"},
        {vnc57, "VNC57", 0, "P", plain, 1, 18, 0x1234ABCD, "dis_jtag = Not blown\n"},
        {vnc57, "VNC57", 0, "P", crc, 1, 17, 0x400FF000, "dis_puf_aes = Not blown\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.device) + " " + r.letters + " " + r.fuse);
        TearDown();
        SetUp();
        load(r.chain);
        const std::string fuse = m_dir.write("f.fuse", r.fuse);
        const std::string at = "@" + std::to_string(r.position + 1);
        ASSERT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", std::string(r.letters) + ";" + fuse + at}))
            << m_messages.dump();
        ASSERT_GT(sdm_state_at(r.position)->fuse_banks[r.bank].size(), r.row);
        EXPECT_EQ(r.word, sdm_state_at(r.position)->fuse_banks[r.bank][r.row]);

        BPGM_FRAMEWORK::reset_instance();
        m_messages.clear();
        const std::string examined = m_dir.file(std::string("examined_") + r.device + r.letters + ".fuse");
        ASSERT_EQ(0, run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "E;" + examined + ";" + r.device + at}))
            << m_messages.dump();
        const std::string text = file_text(examined);
        std::istringstream lines(r.fuse + r.unset);
        for (std::string line; std::getline(lines, line);)
            EXPECT_NE(std::string::npos, text.find(line + "\n")) << line << "\n" << text;
        EXPECT_TRUE(posted(209011)) << m_messages.dump();
    }
}

// An examination that brings no fuse values back, or that the device's
// algorithms do not offer, fails the run with a message naming the cause
// and leaves no file.
TEST_F(DeviceManagerTest, FuseExaminationWithoutValuesNamesTheCause)
{
    struct CASE {
        const char* name;
        std::function<void()> setup;
        unsigned posted;
        const char* text;
    };
    const CASE cases[] = {
        {"no values read",
         [] {
             PGMALGO_SCRIPT none;
             none.no_object = true;
             pgmalgo_test_set_script("GLIMSEN:FUSE_VOLATILE:EXAMINE", none);
         },
         20398, "No fuse values were read from device GLM196 at position 1."},
        {"no algorithm",
         [] { pgmalgo_test_set_database_text("GLIMSEN:FUSE_VOLATILE:PROGRAM 0x001 0x40000001 fuse_program\n"); },
         209004, "Target device GLM196 at device index 1 has no algorithm to examine the file y.fuse."},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        load(sim_chain("sdm.chain"));
        c.setup();
        const std::string examined = m_dir.file("y.fuse");
        const int code = run({"-c", "USB-Fennick", "-m", "JTAG", "-o", "E;" + examined + ";GLM196@1"});
        pgmalgo_test_set_database_text("");
        pgmalgo_test_clear();
        EXPECT_EQ(1, code) << m_messages.dump();
        EXPECT_NE(std::string::npos, text_of(c.posted).find(c.text)) << m_messages.dump();
        EXPECT_FALSE(posted(24107)) << m_messages.dump();
        EXPECT_FALSE(posted(209011)) << m_messages.dump();
        EXPECT_NE(0, ::access(examined.c_str(), F_OK));
    }
}

// The helper image of a device-manager FPGA whose bitstream leads with a
// descriptor that JTAG configuration leaves out (GLM196) still configures
// the device before the fuse file or the certificate request reaches it.
TEST_F(DeviceManagerTest, HelperImageConfiguresEveryDeviceManagerFamily)
{
    const std::string fuse = m_dir.write("f.fuse", "dis_jtag = Blown\n");
    const std::string ccert = m_dir.file("h.ccert");
    const struct {
        const char* chain;
        std::uint32_t position;
        std::vector<std::string> args;
        std::string output;  // a file the run writes ("" for none)
    } rows[] = {
        {"sdm.chain", 0, {"-o", "PI;" + fuse + "@1"}, ""},
        {"sdm.chain", 0, {"--ccert_type=HPS_DEBUG", "-o", "EI;" + ccert + ";GLM196@1"}, ccert},
        {"keys.chain", 2, {"-o", "PI;" + fuse + "@3"}, ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.args.back());
        TearDown();
        SetUp();
        load(sim_chain(r.chain));
        std::vector<std::string> args = {"-c", "USB-Fennick", "-m", "JTAG"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        ASSERT_EQ(0, run(args)) << m_messages.dump();
        const SDM_SIM_STATE* device = sdm_state_at(r.position);
        EXPECT_EQ(1u, device->configurations);
        EXPECT_EQ(BITASM_CMF_SECTION_BYTES, device->config_data.size() * 4);  // the firmware descriptor
        if (!r.output.empty()) EXPECT_EQ(0, ::access(r.output.c_str(), F_OK));
    }
}

// The RMA counter of an examined RMA certificate lands at content offset 44;
// a counter that does not fit 32 bits is refused, not written as 0.
TEST_F(DeviceManagerTest, RmaCertificateCounterFromTheCommandLine)
{
    const struct {
        const char* counter;
        int code;
        unsigned posted;  // 0: the certificate is written
    } rows[] = {
        {"6", 0, 0},
        {"7", 1, 21602},
        {"4294967296", 2, 21600},
        {"99999999999999999999", 2, 21600},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.counter);
        TearDown();
        SetUp();
        load(sim_chain("sdm.chain"));
        const std::string ccert = m_dir.file("rma.ccert");
        ::unlink(ccert.c_str());
        EXPECT_EQ(r.code, run({"-c", "USB-Fennick", "-m", "JTAG", "--ccert_type=RMA_ENABLE",
                               std::string("--rma_counter=") + r.counter, "-o", "E;" + ccert + ";GLM196@1"}))
            << m_messages.dump();
        if (r.posted != 0) {
            EXPECT_NE(std::string::npos, text_of(r.posted).find("Invalid RMA counter value")) << m_messages.dump();
            EXPECT_NE(0, ::access(ccert.c_str(), F_OK));
            continue;
        }
        std::ifstream in(ccert, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(536u, bytes.size());
        EXPECT_EQ(6u, PGM_COMMON::get_dword(reinterpret_cast<const uint8_t*>(bytes.data()) + 16 + 44));
    }
}

}  // namespace
