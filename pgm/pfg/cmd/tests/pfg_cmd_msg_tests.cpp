// The generator program's ten messages: registered before main, each builder
// with its id, kind, name and argument places.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core_memory.h"
#include "pfg_cmd.h"
#include "pgm_msg_catalogue_test.h"

namespace {

// Expands the entries of the message definition file into a table of calls, then builds each
// message and compares what it reports with its entry and with the registration.
#define PFG_CMD_MSG PGM_MSG_CALL_ENTRY
const PGM_MSG_CALL k_calls[] = {
#include "pfg_cmd_msg.def"
};

TEST(PfgCmdMsg, RegisteredBuildersGiveIdKindAndText)
{
    // The fixed count makes an entry added to or dropped from the definition file show up here.
    ASSERT_EQ(10u, std::size(k_calls));
    for (const PGM_MSG_CALL& c : k_calls) {
        SCOPED_TRACE(c.id_name);
        MSG_POST_TYPE type = MSG_POST_TYPE_INFO;
        EXPECT_TRUE(msg_is_id_registered(c.id, &type));
        EXPECT_EQ(MSG_POST_TYPE_ERROR, type);
        EXPECT_EQ(MSG_KIND::ERROR, c.kind);
        EXPECT_EQ(0u, std::string(c.id_name).find("EPFG_CMD_"));
        // An empty text means that the argument places of the format agree with the builder's
        // parameter letters.
        EXPECT_EQ("", pgm_msg_params_misfit(c.format, c.letters));
        std::unique_ptr<MSG_BASE> msg(c.call());
        EXPECT_EQ(c.id, msg->get_id());
        EXPECT_EQ(std::string(c.id_name), msg->get_id_name());
    }
    EXPECT_TRUE(mem_is_module_registered("PFG_CMD"));
    std::unique_ptr<MSG_BASE> m(pfg_cmd_msg_fail_to_parse_file("RBF", "a.rbf", "The file is corrupted."));
    EXPECT_EQ("Failed to parse RBF file a.rbf. The file is corrupted.", m->get_text());
    std::unique_ptr<MSG_BASE> e(pfg_cmd_msg_invalid_options("free text"));
    EXPECT_EQ("free text", e->get_text());
}

}  // namespace
