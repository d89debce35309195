/*
 * Checks the generator's messages against two tables: one expanded from pfg_msg.def, with a
 * callable builder per entry, and one written out by hand with the ids and post types registered
 * at load. The first drives the checks of id, kind, naming and parameters, the second the check of
 * registration order. Further tests compare finished texts, follow messages through suppression
 * and posting with a capture, and switch debug printing by its setting. Suppression and setting
 * changes are held by scoped objects, so their lifetimes decide what each expectation sees.
 */
#include "pfg_msg.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pgm_msg_catalogue_test.h"
#include "pgm_test_support.h"

namespace {

#define PFG_MSG PGM_MSG_CALL_ENTRY
// PFG_MSG has to be defined before the include, because each entry of the .def file expands
// through it into one initialiser of this array.
const PGM_MSG_CALL k_calls[] = {
#include "pfg_msg.def"
};

// The library's registration table in its order: ids and post types.
const std::vector<std::pair<unsigned, MSG_POST_TYPE>> k_registration = {
    {19478, MSG_POST_TYPE_ERROR},   {19515, MSG_POST_TYPE_INFO},  {19516, MSG_POST_TYPE_ERROR},
    {20715, MSG_POST_TYPE_ERROR},   {19495, MSG_POST_TYPE_ERROR}, {19504, MSG_POST_TYPE_ERROR},
    {19855, MSG_POST_TYPE_WARNING}, {19856, MSG_POST_TYPE_ERROR}, {20232, MSG_POST_TYPE_INFO},
    {20233, MSG_POST_TYPE_INFO},    {20760, MSG_POST_TYPE_ERROR}, {20809, MSG_POST_TYPE_ERROR},
    {21625, MSG_POST_TYPE_WARNING}, {22054, MSG_POST_TYPE_ERROR}, {22055, MSG_POST_TYPE_ERROR},
    {22308, MSG_POST_TYPE_ERROR},
};

}  // namespace

// Loading the library registered all 16 ids, the three without a message
// among them, each with its post type.
TEST(PfgMsg, RegistrationAtLoad)
{
    const MSG_POST_TYPE* types = nullptr;
    size_t count = 0;
    const unsigned* ids = pfg_msg_registered_ids(&types, &count);
    // The loop indexes both tables with the same i, so a differing count has to end the test here.
    ASSERT_EQ(k_registration.size(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(k_registration[i].first);
        EXPECT_EQ(k_registration[i].first, ids[i]);
        EXPECT_EQ(k_registration[i].second, types[i]);
        MSG_POST_TYPE registered = MSG_POST_TYPE_INFO;
        // Looks the id up again through the general message interface, so the table and the actual
        // registration are both checked.
        EXPECT_TRUE(msg_is_id_registered(ids[i], &registered));
        EXPECT_EQ(k_registration[i].second, registered);
    }
}

// Each of the 13 builders: its id, the kind of its name's letter, the id
// name after the text, and arguments in order.
TEST(PfgMsg, BuildersGiveIdKindAndText)
{
    // Together with the three ids that have no message this gives the 16 registered ones.
    ASSERT_EQ(13u, std::size(k_calls));
    for (const PGM_MSG_CALL& c : k_calls) {
        SCOPED_TRACE(c.id_name);
        const std::string name = c.id_name;
        const MSG_KIND kind = name[0] == 'E' ? MSG_KIND::ERROR : name[0] == 'W' ? MSG_KIND::WARNING : MSG_KIND::INFO;
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(0u, name.find(std::string(1, name[0]) + "PFG_"));
        // Skips the kind letter and "PFG_", five characters: EPFG_FILE_IO_ERROR leaves
        // FILE_IO_ERROR, and in lower case that makes pfg_msg_file_io_error.
        std::string stem = name.substr(5);
        // tolower is undefined for negative values other than EOF, hence the step through unsigned
        // char.
        for (char& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ("pfg_msg_" + stem, std::string(c.builder));
        EXPECT_EQ("", pgm_msg_params_misfit(c.format, c.letters));
        // The builder hands over a new message that the caller has to delete.
        std::unique_ptr<MSG_BASE> msg(c.call());
        EXPECT_EQ(c.id, msg->get_id());
        EXPECT_EQ(kind, msg->get_kind());
        EXPECT_EQ(name, msg->get_id_name());
        EXPECT_FALSE(msg->is_null());
    }

    // Filled inside a lambda because unique_ptr cannot be copied out of an initialiser list, while
    // the finished vector can still be const.
    const std::vector<std::pair<std::unique_ptr<MSG_BASE>, std::string>> texts = [] {
        std::vector<std::pair<std::unique_ptr<MSG_BASE>, std::string>> v;
        v.emplace_back(pfg_msg_file_io_error("a.pfg"), "Can't save or open file a.pfg");
        v.emplace_back(pfg_msg_pfg_successfully_saved("a.pfg"), "Saved Programming File Generator Setup File a.pfg");
        v.emplace_back(pfg_msg_corrupted_file_with_reason("a.pfg", "line 3"), "File a.pfg is corrupted. line 3");
        v.emplace_back(pfg_msg_output_directory_does_not_exists("/out"),
                       "Output directory \"/out\" doesn't exists. Please specify a valid output directory.");
        v.emplace_back(pfg_msg_generic_error("o.rbf", "no boot file"),
                       "Can't generate programming file o.rbf - no boot file.");
        v.emplace_back(pfg_msg_file_type_does_not_support_pfg_setup_file(".jam"),
                       "Cannot generate Programming File Generator Setup File (.pfg) for output file type .jam. The "
                       "output file type can only be supported through the -c or --convert command option. Remove "
                       "--save command option to avoid this warning.");
        v.emplace_back(pfg_msg_rim_unsupported_device("D1"),
                       "Device D1 does not support Reference Integrity Manifest (.rim) file generation.");
        return v;
    }();
    for (const auto& [msg, text] : texts) EXPECT_EQ(text, msg->get_text());
}

// Suppressed warning and information ids give null messages that post
// nothing; errors are never suppressed.
TEST(PfgMsg, SuppressedIdsGiveNullMessages)
{
    PGM_TEST::MessageCapture capture;
    {
        // One id of each kind is suppressed until the end of this block; the error id is included
        // to show that suppressing it has no effect.
        PGM_MSG_SUPPRESS saved(19515), bek(21625), io(19478);
        std::unique_ptr<MSG_I> info(pfg_msg_pfg_successfully_saved("a.pfg"));
        std::unique_ptr<MSG_W> warning(pfg_msg_convert_bek_to_jam_jbc());
        std::unique_ptr<MSG_E> error(pfg_msg_file_io_error("a.pfg"));
        EXPECT_TRUE(info->is_null());
        EXPECT_TRUE(warning->is_null());
        EXPECT_FALSE(error->is_null());
        info->post();
        warning->post();
        // Has to come before the error is posted, since that one does reach the capture.
        EXPECT_TRUE(capture.messages().empty()) << capture.dump();
        error->post();
        EXPECT_TRUE(capture.has_id(19478));
    }
    // The guards are gone, so the same warning, built anew, is posted again.
    std::unique_ptr<MSG_W> warning(pfg_msg_convert_bek_to_jam_jbc());
    warning->post();
    EXPECT_TRUE(capture.has_id(21625));
}

TEST(PfgMsg, DebugPrintFollowsTheDebugLevel)
{
    {
        // At level 2 a print of level 2 goes out and one of level 3 does not. The block ends this
        // override before the next one sets the same value.
        PGM_TEST::SettingOverride level("msg_local_debug", 2);
        EXPECT_TRUE(pfg_debug_print(2, "pfg %d", 1));
        EXPECT_FALSE(pfg_debug_print(3, "pfg %d", 1));
    }
    PGM_TEST::SettingOverride off("msg_local_debug", 0);
    EXPECT_FALSE(pfg_debug_print(2, "pfg %d", 1));
}
