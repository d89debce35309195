// The key-provisioning context with the example plug-in, against a
// simulated device-manager FPGA.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "jtag_sim_sdm.h"
#include "pgm_test_support.h"
#include "pgmalgo_test.h"
#include "pgme_bkp_engine_export.h"
#include "pgme_test_fixture.h"
#include "prog_algorithms.h"

using PGM_TEST::SettingOverride;
using PGME_TEST::EngineTest;

namespace {

constexpr unsigned k_info_id = 20511;
constexpr unsigned k_warning_id = 20512;
constexpr unsigned k_error_id = 20513;
// Expected when the plug-in path names a file that exists but does not load as a library;
// k_locate_id is for a path where no file is found.
constexpr unsigned k_not_loadable_id = 20514;
constexpr unsigned k_locate_id = 20515;

// Runs the body with the working directory in a folder of its own.
class InDirectory {
public:
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow. getcwd with a null buffer allocates the string, hence the free after copying it.
    // The working directory belongs to the whole process, so every relative path is affected while
    // an object lives.
    explicit InDirectory(const std::string& dir)
    {
        char* here = ::getcwd(nullptr, 0);
        m_previous = here ? here : ".";
        std::free(here);
        EXPECT_EQ(::chdir(dir.c_str()), 0);
    }
    ~InDirectory() { EXPECT_EQ(::chdir(m_previous.c_str()), 0); }

private:
    std::string m_previous;
};

// Puts two identical devices on the chain, so index 1 in the tests selects the second one and a
// mixed-up index shows in that device's simulated state. The options get distinct values, and the
// proxy user stays unset so that a lookup of an empty option can be tested too.
class Provisioning : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        pgmalgo_test_clear();
        load("cable USB-Fennick USB-0\ndevice SKL94\ndevice SKL94\n");
        add("SKL94", 0);
        add("SKL94", 0);
        m_options.m_bkp_cfg_id = "7";
        m_options.m_bkp_plugin = PGM_BKP_EXAMPLE_PLUGIN;
        m_options.m_bkp_ip = "10.0.0.9";
        m_options.m_bkp_port = "5555";
        m_options.m_bkp_tls_ca_cert = "ca.pem";
        m_options.m_bkp_tls_prog_cert = "prog.pem";
        m_options.m_bkp_tls_prog_key = "prog.key";
        m_options.m_bkp_tls_prog_key_pass = "secret";
        m_options.m_bkp_proxy_password = "proxy-secret";
    }
    void TearDown() override
    {
        // Runs after every test, including those that never started a context or already ended it,
        // so terminating without a context has to be harmless.
        m_programmer.bkp_programmer_terminate();
        pgmalgo_test_clear();
        EngineTest::TearDown();
    }

    // Returns an empty string for a missing file as well as for an empty one, so callers that
    // check the content or the size also check that the file exists.
    static std::string read(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    PGMBKP_OPTIONS m_options;
};

TEST_F(Provisioning, ExamplePluginRunsThroughTheContext)
{
    ASSERT_TRUE(m_programmer.bkp_programmer_init(m_chain, 1, m_options)) << m_messages.dump();
    PGME_BKP_ENGINE* context = m_programmer.get_bkp_programmer();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(m_programmer.get_bkp_provision_func(), nullptr);
    ASSERT_NE(context->get_engine(), nullptr);

    // The default key file has a relative name and lands in the working directory. The guard lives
    // to the end of the test body, so the old directory is back before TearDown runs.
    InDirectory in(m_dir.path());
    EXPECT_EQ(m_programmer.get_bkp_provision_func()(*context), BKP_STATUS_SUCCESS) << m_messages.dump();
    // The wrapped key went to the default file, owner-only; the device saw
    // the identity and challenge requests.
    const std::string key = read(m_dir.file("bkp_auto.wkey"));
    EXPECT_FALSE(key.empty());
    // The key is written as whole 32-bit words, so its size is a multiple of four bytes.
    EXPECT_EQ(key.size() % 4, 0u);
    struct stat info {};
    ASSERT_EQ(::stat(m_dir.file("bkp_auto.wkey").c_str(), &info), 0);
    // The mask drops the file-type bits of st_mode and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 1, &device), PJI_NO_ERROR);
    EXPECT_EQ(device->challenges, 1u);
    EXPECT_TRUE(m_messages.has_id(k_info_id));

    // A second start while the context lives is refused.
    EXPECT_FALSE(m_programmer.bkp_programmer_init(m_chain, 0, m_options));
    // The refused start names device 0, yet the context for device 1 stays in place, the same
    // object as before.
    EXPECT_EQ(m_programmer.get_bkp_programmer(), context);
    m_programmer.bkp_programmer_terminate();
    EXPECT_EQ(m_programmer.get_bkp_programmer(), nullptr);
    EXPECT_NE(m_programmer.get_bkp_provision_func(), nullptr);  // stays recorded
    EXPECT_EQ(pgmalgo_test_open_objects(), 0u);
}

// The lookup neither folds case nor trims: "BKP_PORT" and "bkp_port " with a trailing blank both
// give an empty string. An empty answer does not tell an unknown key from an unset option, as
// bkp_proxy_user shows, and bkp_plugin answers empty although the fixture sets a path.
TEST_F(Provisioning, ConfigurationKeysMatchExactly)
{
    PGME_BKP_ENGINE context(&m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(context.init(m_options, 1));
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"bkp_port", "5555"},
        {"bkp_ip", "10.0.0.9"},
        {"bkp_cfg_id", "7"},
        {"bkp_tls_prog_key_pass", "secret"},
        {"BKP_PORT", ""},
        {"bkp_plugin", ""},
        {"", ""},
        {"bkp_port ", ""},
        {"bkp_proxy_user", ""},
        {"bkp_proxy_password", "proxy-secret"},
    };
    for (const auto& c : cases) EXPECT_EQ(context.get_config(c.key), c.value) << c.key;
    EXPECT_EQ(context.get_supported_commands(), 3u);
}

TEST_F(Provisioning, CommandsAndWrappedKeys)
{
    PGME_BKP_ENGINE context(&m_chain, m_programmer.get_chain_id());
    ASSERT_TRUE(context.init(m_options, 1));
    SDM_SIM_STATE* device = nullptr;
    ASSERT_EQ(pji_sim_sdm_mailbox(m_programmer.get_chain_id(), 1, &device), PJI_NO_ERROR);

    // An unknown command touches nothing.
    const size_t commands_before = device->commands.size();
    // A non-null marker, as is the 99 below, so that the null pointer and zero count expected
    // after the key push must have been written by a call. It is not read through until a
    // successful packet has replaced it.
    unsigned* reply = reinterpret_cast<unsigned*>(&context);
    unsigned n_reply = 99;
    const unsigned words[] = {0x11111111, 0x22222222, 0x33333333};
    EXPECT_EQ(context.send_message(2, words, 3, &reply, n_reply), BKP_STATUS_FAILURE);
    EXPECT_EQ(device->commands.size(), commands_before);

    // A packet reaches the device and its reply comes back.
    const unsigned noop[] = {sdm_mailbox_header(SDM_CMD_NOOP, 0)};
    // The no-op is a lone header word with no payload, and its answer is a lone header too, whose
    // code field carries the status.
    EXPECT_EQ(context.send_message(BKP_COMMAND_SEND_PACKET, noop, 1, &reply, n_reply), BKP_STATUS_SUCCESS);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(n_reply, 1u);
    EXPECT_EQ(sdm_mailbox_code(reply[0]), uint32_t(SDM_ERR_OK));

    // Three words make a 12-byte owner-only file, least significant byte first.
    {
        InDirectory in(m_dir.path());
        EXPECT_EQ(context.send_message(BKP_COMMAND_PUSH_WRAPPED_KEY, words, 3, &reply, n_reply), BKP_STATUS_SUCCESS);
    }
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(n_reply, 0u);
    const std::string key = read(m_dir.file("bkp_auto.wkey"));
    ASSERT_EQ(key.size(), 12u);
    // Byte 0 comes from the first word and byte 11 from the third (11 / 4 = 2), so the file keeps
    // the order of the words.
    EXPECT_EQ(uint8_t(key[0]), 0x11);
    EXPECT_EQ(uint8_t(key[11]), 0x33);
    struct stat info {};
    ASSERT_EQ(::stat(m_dir.file("bkp_auto.wkey").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The file setting names another file; a link is not followed; an empty
    // key is refused.
    SettingOverride file("PGM_BKP_SAVE_WKEY_FILE_AS", m_dir.file("named.wkey"));
    EXPECT_TRUE(context.do_push_wrapped_key(words, 2, &reply, n_reply));
    EXPECT_EQ(read(m_dir.file("named.wkey")).size(), 8u);
    // The link's target does not exist. Opening through the link would create it, so its absence
    // after the loop shows that the link was not followed.
    ASSERT_EQ(::symlink(m_dir.file("target").c_str(), m_dir.file("link.wkey").c_str()), 0);
    // A key that cannot be written fails with the file and the reason.
    const struct {
        std::string file, reason;
    } unwritable[] = {{m_dir.file("link.wkey"), "it is a symbolic link"},
                      {m_dir.file("absent/x.wkey"), "No such file or directory"}};
    for (const auto& u : unwritable) {
        // Lasts for one pass of the loop, over the outer override. Messages are cleared in each
        // pass because exactly one is expected per failure.
        SettingOverride named("PGM_BKP_SAVE_WKEY_FILE_AS", u.file);
        m_messages.clear();
        EXPECT_FALSE(context.do_push_wrapped_key(words, 2, &reply, n_reply));
        ASSERT_EQ(m_messages.messages().size(), 1u) << m_messages.dump();
        EXPECT_NE(m_messages.messages()[0].text.find("'" + u.file + "': " + u.reason), std::string::npos)
            << m_messages.dump();
    }
    EXPECT_NE(::access(m_dir.file("target").c_str(), F_OK), 0);
    EXPECT_FALSE(context.do_push_wrapped_key(words, 0, &reply, n_reply));

    // To flash: through the device; without an engine the key is stored
    // nowhere, which fails.
    SettingOverride flash("PGM_BKP_SAVE_WKEY_TO_FLASH", "on");
    ASSERT_TRUE(context.do_push_wrapped_key(words, 3, &reply, n_reply));
    // Stops the test before the flash content is indexed if nothing was stored.
    ASSERT_FALSE(device->qspi.empty());
    EXPECT_EQ(device->qspi[PGMALGO_WKEY_FLASH_ADDRESS], 0x11);
    // Drops the engine but leaves the context object alive; later calls must report failure
    // instead of reaching for the device.
    context.end();
    EXPECT_FALSE(context.do_push_wrapped_key(words, 3, &reply, n_reply));
    EXPECT_FALSE(context.do_send_packet(noop, 1, &reply, n_reply));
}

TEST_F(Provisioning, LogLevels)
{
    // Logging is used here without init, so it must not depend on an engine or on options.
    PGME_BKP_ENGINE context(&m_chain, m_programmer.get_chain_id());
    const struct {
        int level;
        unsigned id;  // 0: nothing posted
    } cases[] = {{0, 0}, {1, k_info_id}, {2, k_warning_id}, {3, k_error_id}, {7, 0}};
    for (const auto& c : cases) {
        m_messages.clear();
        context.log(static_cast<LogLevel_t>(c.level), "step done");
        if (c.id == 0) {
            EXPECT_TRUE(m_messages.messages().empty()) << c.level;
            // Levels 0 and 7 post nothing, so there is no first message for the checks below to
            // look at.
            continue;
        }
        ASSERT_EQ(m_messages.messages().size(), 1u) << c.level;
        EXPECT_EQ(m_messages.messages()[0].id, c.id);
        EXPECT_NE(m_messages.dump().find("BKP PLUGIN: step done"), std::string::npos) << m_messages.dump();
    }
}

// Each start must fail with the message that fits its cause and leave no context behind. The
// relative path names an existing source file, so it gets past the search and fails at loading,
// like the text file; only the missing path ends in the locate message.
TEST_F(Provisioning, PluginsThatCannotBeUsed)
{
    const std::string not_a_library = m_dir.write("plain.so", "not a library");
    ::chmod(not_a_library.c_str(), 0644);
    const struct {
        std::string path;
        unsigned id;
    } cases[] = {
        {not_a_library, k_not_loadable_id},
        {m_dir.file("missing.so"), k_locate_id},
        {"pgme_bkp_tests.cpp", k_not_loadable_id},  // relative (the tests run beside their sources)
    };
    for (const auto& c : cases) {
        m_messages.clear();
        PGMBKP_OPTIONS options = m_options;
        options.m_bkp_plugin = c.path;
        EXPECT_FALSE(m_programmer.bkp_programmer_init(m_chain, 1, options)) << c.path;
        EXPECT_TRUE(m_messages.has_id(c.id)) << c.path << m_messages.dump();
        EXPECT_EQ(m_programmer.get_bkp_programmer(), nullptr);
    }
}

}  // namespace
