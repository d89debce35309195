/*
 * Exercises the simulator directly, then through the example plug-in loaded as a shared library.
 * The simulators are built from full_options, once with a required setting removed, and runs are
 * judged by return codes, recorded packets and keys, and captured standard output.
 */
#include <gtest/gtest.h>

#include "core_threads.h"
#include "jtag_sdm_mailbox.h"
#include "pgm_test_support.h"
#include "prog_auxengine.h"

namespace {

PGMBKP_OPTIONS full_options()
{
    PGMBKP_OPTIONS o;
    o.m_bkp_cfg_id = std::string("7");
    o.m_bkp_plugin = "/opt/plugins/keyprov.so";
    o.m_bkp_ip = "10.1.2.3";
    o.m_bkp_port = "50051";
    o.m_bkp_tls_ca_cert = "ca.pem";
    o.m_bkp_tls_prog_cert = "prog.pem";
    o.m_bkp_tls_prog_key = "prog.key";
    o.m_bkp_tls_prog_key_pass = "s3cret-pass";
    // Left empty so that the plug-in takes its direct-connection path and logs the proxy warning
    // checked below.
    o.m_bkp_proxy_address = "";
    o.m_bkp_proxy_user = "proxyuser";
    o.m_bkp_proxy_password = "proxy-pw";
    return o;
}

TEST(BkpSimulator, ConfigurationKeys)
{
    PGMBKP_SIMULATOR sim(full_options());
    EXPECT_EQ(sim.get_config("bkp_port"), "50051");
    EXPECT_EQ(sim.get_config("bkp_tls_prog_key_pass"), "s3cret-pass");
    EXPECT_EQ(sim.get_config("bkp_proxy_password"), "proxy-pw");
    // Keys are case-sensitive, and the plug-in path is not offered as a setting; unknown names
    // give an empty string.
    EXPECT_EQ(sim.get_config("BKP_PORT"), "");
    EXPECT_EQ(sim.get_config("bkp_plugin"), "");
    EXPECT_EQ(sim.get_config(""), "");
    // Bit n stands for command n, so 3 means commands 0 and 1.
    EXPECT_EQ(sim.get_supported_commands(), 3u);
}

TEST(BkpSimulator, PacketsKeysAndOtherCommands)
{
    PGMBKP_SIMULATOR sim(full_options());
    unsigned* reply = nullptr;
    unsigned n = 0;
    const unsigned identity[] = {sdm_mailbox_header(SDM_CMD_GET_DEVICE_IDENTITY, 0, 3)};
    ASSERT_EQ(sim.send_message(BKP_COMMAND_SEND_PACKET, identity, 1, &reply, n), BKP_STATUS_SUCCESS);
    // One header word plus the eight identity words; the header's length field counts only the
    // eight.
    ASSERT_EQ(n, 9u);
    EXPECT_EQ(reply[0], sdm_mailbox_header(SDM_ERR_OK, 8, 3));
    // A code canned_reply does not know: the send itself succeeds and the error arrives in a lone
    // header word.
    const unsigned unknown[] = {0x7AB};
    ASSERT_EQ(sim.send_message(BKP_COMMAND_SEND_PACKET, unknown, 1, &reply, n), BKP_STATUS_SUCCESS);
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(sdm_mailbox_code(reply[0]), SDM_ERR_UNKNOWN_COMMAND);

    const unsigned key[] = {1, 2, 3};
    EXPECT_EQ(sim.send_message(BKP_COMMAND_PUSH_WRAPPED_KEY, key, 3, &reply, n), BKP_STATUS_SUCCESS);
    // The pointer left by the previous packet must be gone after a push, which has no reply.
    EXPECT_EQ(reply, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(sim.send_message(BKP_COMMAND_PUSH_WRAPPED_KEY, key, 0, &reply, n), BKP_STATUS_FAILURE);
    EXPECT_EQ(sim.send_message(2, key, 3, &reply, n), BKP_STATUS_FAILURE);
    // Only the first push was stored; the empty one and command 2 were refused. Both packets
    // count, the unknown one included.
    ASSERT_EQ(sim.pushed_keys().size(), 1u);
    EXPECT_EQ(sim.pushed_keys()[0], (std::vector<unsigned>{1, 2, 3}));
    EXPECT_EQ(sim.packets().size(), 2u);
}

// The example plug-in, loaded by absolute path as the programmer loads a
// provisioning plug-in, runs every context operation against the simulator.
TEST(BkpExamplePlugin, ProvisionsThroughTheSimulator)
{
    const std::string path = PGM_BKP_EXAMPLE_PLUGIN;
    ASSERT_EQ(thr_drl_is_loadable(path), 1) << thr_drl_get_error();
    THR_DRL_HANDLE library = thr_drl_load(path);
    ASSERT_NE(library, nullptr) << thr_drl_get_error();
    // The lookup by plain name works because the plug-in exports the function with C linkage.
    auto provision = reinterpret_cast<BKP_PROVISION_FUNC>(thr_drl_find_function(library, "bkp_provision"));
    ASSERT_NE(provision, nullptr) << thr_drl_get_error();

    PGMBKP_SIMULATOR sim(full_options());
    testing::internal::CaptureStdout();
    EXPECT_EQ(provision(sim), BKP_STATUS_SUCCESS);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Info: BKP PLUGIN: provisioning service 10.1.2.3:50051"), std::string::npos) << out;
    EXPECT_NE(out.find("Warning: BKP PLUGIN: no proxy set"), std::string::npos) << out;
    // The pass phrase is set in the options, so this would catch a plug-in that prints its
    // settings.
    EXPECT_EQ(out.find("s3cret"), std::string::npos);
    ASSERT_EQ(sim.packets().size(), 2u);
    EXPECT_EQ(sdm_mailbox_code(sim.packets()[0][0]), SDM_CMD_GET_DEVICE_IDENTITY);
    EXPECT_EQ(sdm_mailbox_code(sim.packets()[1][0]), SDM_CMD_GET_CHALLENGE);
    ASSERT_EQ(sim.pushed_keys().size(), 1u);
    EXPECT_EQ(sim.pushed_keys()[0].size(), 8u);
    // Each identity word is XORed with a challenge word, here giving 0xD9A11000. The challenge has
    // four words, so identity words 4 to 7 use it a second time.
    EXPECT_EQ(sim.pushed_keys()[0][0], 0x1D000000u ^ 0xC4A11000u);
    // Debug lines are kept in the log although they do not go through printf.
    EXPECT_EQ(sim.log_lines().front().first, BKP_LOG_DEBUG);

    // A missing required setting fails the run with an error line.
    PGMBKP_OPTIONS partial = full_options();
    partial.m_bkp_tls_prog_key.clear();
    // A fresh simulator, so the key pushed by the first run cannot hide a push in this one.
    PGMBKP_SIMULATOR sim2(partial);
    testing::internal::CaptureStdout();
    EXPECT_EQ(provision(sim2), BKP_STATUS_FAILURE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: BKP PLUGIN: missing setting bkp_tls_prog_key"),
              std::string::npos);
    EXPECT_TRUE(sim2.pushed_keys().empty());
}

}  // namespace
