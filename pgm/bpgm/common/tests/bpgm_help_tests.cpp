// The option help of brenmor_convert and brenmor_program: every help
// identifier of the two option tables has an entry, the values an entry
// lists are the values the code accepts, and --help / --help=<topic> show
// the entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "bcpg_cmd.h"
#include "bpgm_cmd.h"
#include "core_general.h"
#include "pgm_test_support.h"
#include "pgm_text_constants.h"
#include "pgmbkp_plugin.h"

namespace {

const BEXE_OPTION_DEFINITION* record(const BEXE_OPTION_DEFINITION* table, const std::string& name)
{
    for (const BEXE_OPTION_DEFINITION* o = table; o->long_name; ++o)
        if (name == o->long_name) return o;
    return nullptr;
}

// The entry of an option of a table, read as the programs read it.
BEXE_HELP_ENTRY entry_of(const BEXE_OPTION_DEFINITION* table, const std::string& name)
{
    const BEXE_OPTION_DEFINITION* o = record(table, name);
    if (!o) return {};
    const BEXE_HELP_FILE file = bexe_read_help_file(o->help_file);
    const auto found = file.find(o->help_id);
    return found == file.end() ? BEXE_HELP_ENTRY() : found->second;
}

std::set<std::string> as_set(const std::vector<std::string>& v)
{
    return {v.begin(), v.end()};
}

std::string run_help(int (*callback)(int, char**), const std::string& exe, const std::string& arg, int& code)
{
    std::string a0 = exe, a1 = arg;
    char* argv[] = {a0.data(), a1.data(), nullptr};
    testing::internal::CaptureStdout();
    code = callback(2, argv);
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// Every record of both tables has an entry in its help file: a summary, a
// body and an example.
TEST(ProgramHelp, EveryHelpIdentifierHasAnEntry)
{
    for (const BEXE_OPTION_DEFINITION* table : {bcpg_option_table, bpgm_option_table}) {
        const BEXE_HELP_FILE file = bexe_read_help_file(table->help_file);
        ASSERT_FALSE(file.empty()) << bexe_help_file_path(table->help_file);
        std::set<std::string> ids;
        for (const BEXE_OPTION_DEFINITION* o = table; o->long_name; ++o) {
            SCOPED_TRACE(std::string(o->help_file) + " " + o->help_id);
            ids.insert(o->help_id);
            const auto found = file.find(o->help_id);
            ASSERT_NE(file.end(), found);
            EXPECT_FALSE(found->second.summary.empty());
            EXPECT_NE(std::string::npos, found->second.body.find("Example:"));
        }
        // No entry without its option either.
        for (const auto& [id, entry] : file) EXPECT_EQ(1u, ids.count(id)) << id;
    }
}

// Each topic that a message of the programs sends users to can be read and
// lists the legal values.
TEST(ProgramHelp, TopicsNamedByMessagesListTheirValues)
{
    std::ifstream in(std::string(PGM_SOURCE_DATA_DIR) + "/../pgm/h/bpgm_msg.def");
    ASSERT_TRUE(in);
    const std::string catalogue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The key-provisioning simulation prints its hint itself.
    std::set<std::string> topics = {"bkp_options"};
    const std::regex topic(R"(--help=([a-z_]+))");
    for (auto it = std::sregex_iterator(catalogue.begin(), catalogue.end(), topic); it != std::sregex_iterator(); ++it)
        topics.insert((*it)[1]);
    EXPECT_LE(4u, topics.size());
    for (const std::string& name : topics) {
        SCOPED_TRACE(name);
        int code = -1;
        const std::string text = run_help(bpgm_main_callback, "brenmor_program", "--help=" + name, code);
        EXPECT_EQ(0, code);
        EXPECT_FALSE(entry_of(bpgm_option_table, name).values.empty());
        EXPECT_NE(std::string::npos, text.find("\nValues: ")) << text;
    }
}

// The values an entry lists are the values of the table the code reads.
TEST(ProgramHelp, ListedValuesAreTheValuesTheCodeAccepts)
{
    struct CASE {
        const BEXE_OPTION_DEFINITION* table;
        const char* option;
        std::vector<std::string> code;
    };
    std::vector<std::string> modes, storages, pufs, ccert_types, bkp_keys, schemes, directions;
    for (const BPGM_MODE_NAME& m : bpgm_mode_names) modes.push_back(m.name);
    for (const PGM_NAMED_VALUE& v : KEY_STORAGE_NAMES) storages.push_back(v.name);
    for (const PGM_NAMED_VALUE& v : PUF_TYPE_NAMES) pufs.push_back(v.name);
    ccert_types.push_back(ENGINEERING_STR);
    ccert_types.insert(ccert_types.end(), RMA_FEATURE_NAMES.begin(), RMA_FEATURE_NAMES.end());
    ccert_types.insert(ccert_types.end(), DEBUG_FEATURE_NAMES.begin(), DEBUG_FEATURE_NAMES.end());
    for (const PGMBKP_CONFIG_KEY& k : PGMBKP_CONFIG_KEYS) bkp_keys.push_back(k.key);
    bkp_keys.push_back("bkp_plugin");
    for (const BCPG_SCHEME& s : bcpg_configuration_schemes) schemes.push_back(s.text);
    for (const BCPG_DIRECTION& d : bcpg_count_directions) directions.push_back(d.text);
    const CASE cases[] = {
        {bpgm_option_table, "mode", modes},
        {bpgm_option_table, "key_storage", storages},
        {bpgm_option_table, "puf_type", pufs},
        {bpgm_option_table, "status_type", {std::begin(bpgm_status_types), std::end(bpgm_status_types)}},
        {bpgm_option_table, "ccert_type", ccert_types},
        {bpgm_option_table, "bkp_options", bkp_keys},
        {bcpg_option_table, "configuration_mode", schemes},
        {bcpg_option_table, "count_dir", directions},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.option);
        EXPECT_EQ(as_set(c.code), as_set(entry_of(c.table, c.option).values));
    }

    // Voltages: the same numbers.
    std::vector<double> listed;
    for (const std::string& v : entry_of(bcpg_option_table, "voltage").values) listed.push_back(std::stod(v));
    EXPECT_EQ(std::vector<double>(std::begin(bcpg_svf_voltages), std::end(bcpg_svf_voltages)), listed);
}

// Where the code has no table, every listed value passes the handler and
// an unlisted one does not.
TEST(ProgramHelp, ListedValuesPassTheirHandlers)
{
    PGM_TEST::MessageCapture capture;
    // --width of the programmer: a bad width is remembered, not refused.
    const BEXE_OPTION_DEFINITION* width = record(bpgm_option_table, "width");
    ASSERT_NE(nullptr, width);
    const std::vector<std::string> widths = entry_of(bpgm_option_table, "width").values;
    EXPECT_EQ(3u, widths.size());
    for (const std::string& v : widths) {
        BPGM_FRAMEWORK::reset_instance();
        EXPECT_TRUE(width->handler(width, v.c_str()));
        EXPECT_FALSE(BPGM_FRAMEWORK::instance()->m_ufp_arg_error) << v;
        EXPECT_EQ(std::stoul(v), BPGM_FRAMEWORK::instance()->m_ufp_width);
    }
    BPGM_FRAMEWORK::reset_instance();
    testing::internal::CaptureStderr();
    width->handler(width, "24");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(BPGM_FRAMEWORK::instance()->m_ufp_arg_error);
    BPGM_FRAMEWORK::reset_instance();

    // -n of the converter: each listed letter set on its own.
    const BEXE_OPTION_DEFINITION* operation = record(bcpg_option_table, "operation");
    ASSERT_NE(nullptr, operation);
    const std::vector<std::string> letters = entry_of(bcpg_option_table, "operation").values;
    EXPECT_FALSE(letters.empty());
    for (const std::string& v : letters) {
        BCPG_FRAMEWORK::reset_instance();
        EXPECT_TRUE(operation->handler(operation, v.c_str())) << v;
        std::string upper = v;
        stl_toupper(upper);
        EXPECT_EQ(upper.find('P') != std::string::npos, BCPG_FRAMEWORK::instance()->m_svf_program) << v;
        EXPECT_EQ(upper.find('V') != std::string::npos, BCPG_FRAMEWORK::instance()->m_svf_verify) << v;
        EXPECT_EQ(upper.find('B') != std::string::npos, BCPG_FRAMEWORK::instance()->m_svf_blank_check) << v;
    }
    EXPECT_EQ(0u, capture.messages().size()) << capture.dump();
    for (const char* v : {"pv", "vb", "x", "pvb"}) {
        BCPG_FRAMEWORK::reset_instance();
        EXPECT_FALSE(operation->handler(operation, v)) << v;
    }
    BCPG_FRAMEWORK::reset_instance();
}

// --help lists every visible option with the summary of its entry;
// --help=<topic> prints the whole entry, hidden options included.
TEST(ProgramHelp, ListingAndTopicShowTheEntries)
{
    int code = -1;
    const std::string help = run_help(bcpg_main_callback, "brenmor_convert", "--help", code);
    EXPECT_EQ(0, code);
    for (const BEXE_OPTION_DEFINITION* o = bcpg_option_table; o->long_name; ++o) {
        if (o->hidden) continue;
        SCOPED_TRACE(o->long_name);
        const std::string summary = entry_of(bcpg_option_table, o->long_name).summary;
        const size_t at = help.find(" " + summary + "\n");
        ASSERT_NE(std::string::npos, at);
        // On the option's own line.
        const size_t line = help.rfind('\n', at) + 1;
        EXPECT_NE(std::string::npos, help.substr(line, at - line).find(o->long_name));
    }
    EXPECT_EQ(std::string::npos, help.find("APP_DESCRIPTION_ID"));

    const std::string topic = run_help(bpgm_main_callback, "brenmor_program", "--help=puf_type", code);
    EXPECT_EQ(0, code);
    const BEXE_HELP_ENTRY puf = entry_of(bpgm_option_table, "puf_type");
    EXPECT_EQ("brenmor_program     --puf_type=<puf type>\n  " + puf.summary + "\n\n" + puf.body, topic);
    EXPECT_NE(std::string::npos, topic.find("Values: USER_IID, USER_ORVIX, UDS_IID\n"));
    EXPECT_NE(std::string::npos, topic.find("Example:\n  brenmor_program "));

    // By letter, and a help-only topic of the converter.
    EXPECT_EQ(run_help(bpgm_main_callback, "brenmor_program", "--help=mode", code),
              run_help(bpgm_main_callback, "brenmor_program", "--help=m", code));
    const std::string jic = run_help(bcpg_main_callback, "brenmor_convert", "--help=jic", code);
    EXPECT_EQ(0, code);
    EXPECT_EQ(0u, jic.find("brenmor_convert help topic jic\n  Indirect configuration files (.jic)")) << jic;

    PGM_TEST::MessageCapture capture;
    run_help(bpgm_main_callback, "brenmor_program", "--help=no_such_topic", code);
    EXPECT_EQ(BEXE_EXIT_USAGE, code);
    ASSERT_EQ(1u, capture.messages().size());
    EXPECT_EQ(24105u, capture.messages()[0].id);
}
