/*
 * Tests the message catalogue and the builder functions against each other. The catalogue tests
 * check ids, names, counts and registration; the builder tests call each entry of k_calls and
 * compare the message with its catalogue entry, found by id. Further tests check finished texts,
 * suppression, posting and prompting. Builders return raw pointers that the tests own, so each
 * result goes straight into a unique_ptr.
 */
#include "pgmio_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "pgm_msg_catalogue_test.h"
#include "pgm_test_support.h"

namespace {

// Every builder of the catalogue, called with the sample arguments, from the
// same list as the catalogue itself.
#define PGMIO_MSG PGM_MSG_CALL_ENTRY
// The included list supplies the initializers of this array, and PGMIO_MSG must be defined before
// the include for its entries to expand into calls.
const PGM_MSG_CALL k_calls[] = {
#include "pgmio_msg.def"
};

// Looked up with at(), so a message kind without an entry here throws and fails the test.
const std::map<MSG_KIND, std::string> k_prefix = {
    {MSG_KIND::ERROR, "EPGMIO_"},  {MSG_KIND::WARNING, "WPGMIO_"}, {MSG_KIND::INFO, "IPGMIO_"},
    {MSG_KIND::PROMPT, "OPGMIO_"}, {MSG_KIND::YES_NO, "YNPGMIO_"},
};

// The highest placeholder number of a text, and whether it has any.
int highest_placeholder(const std::string& text, bool* any = nullptr)
{
    // Placeholders count from 1, so 0 means none. any is only ever set to true, and the caller
    // must start it as false.
    int highest = 0;
    for (const PGM_MSG_PLACEHOLDER& p : pgm_msg_placeholders(text)) {
        if (any) *any = true;
        highest = std::max(highest, p.number);
    }
    return highest;
}

std::string lower(std::string s)
{
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF, which a plain char may hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(PgmioMsgCatalogue, KindsIdsNamesAndArgumentCounts)
{
    size_t count = 0;
    const PGMIO_MSG_INFO* cat = pgmio_msg_catalogue(&count);
    // Fatal, because the totals below add up to this number: 131 + 34 + 34 + 61 + 1 = 261. A new
    // message changes it together with the count of its kind.
    ASSERT_EQ(261u, count);

    std::map<MSG_KIND, int> per_kind;
    std::set<unsigned> ids;
    int low_range = 0, high_range = 0;
    for (size_t i = 0; i < count; ++i) {
        const PGMIO_MSG_INFO& m = cat[i];
        SCOPED_TRACE(m.id_name);
        ++per_kind[m.kind];
        EXPECT_TRUE(ids.insert(m.id).second) << "duplicate id " << m.id;
        // The two ranges do not cover all ids: 117 + 118 = 235 of the 261, so 26 lie outside both.
        if (m.id >= 11080 && m.id <= 23080) ++low_range;
        if (m.id >= 210000 && m.id <= 210126) ++high_range;

        // The id name follows the last slash and starts with its kind's prefix.
        const std::string format = m.format;
        const std::string id_name = m.id_name;
        // Guarantees room for some message text in front of the slash and the id name.
        ASSERT_GT(format.size(), id_name.size() + 1);
        // Searching from the end matters because a message may itself hold a slash, as in "Start
        // and/or end address".
        EXPECT_EQ("/" + id_name, format.substr(format.rfind('/')));
        // The prefix is checked and then cut off to derive the builder name: WPGMIO_ISW_UPDATE
        // leaves ISW_UPDATE and gives pgmio_msg_isw_update.
        const std::string& prefix = k_prefix.at(m.kind);
        // With start position 0, rfind can match only at the beginning, which makes this a
        // starts-with test.
        ASSERT_EQ(0u, id_name.rfind(prefix, 0));

        // Builder name: pgmio_msg_ and the stem, except the error/warning pair
        // that share a stem.
        std::string builder = "pgmio_msg_" + lower(id_name.substr(prefix.size()));
        if (id_name == "EPGMIO_PGMIO_ASM_DEVICE_MISMATCH") builder += "_error";
        if (id_name == "WPGMIO_PGMIO_ASM_DEVICE_MISMATCH") builder += "_warning";
        EXPECT_EQ(builder, m.builder);

        // The highest number is compared, not the number of placeholders, because one argument may
        // be shown several times.
        EXPECT_EQ(highest_placeholder(format), m.arg_count);
        // Comparing addresses shows that the lookup returns the catalogue's own entry and not an
        // equal copy.
        EXPECT_EQ(pgmio_msg_find(m.id), &m);
    }
    EXPECT_EQ(131, per_kind[MSG_KIND::ERROR]);
    EXPECT_EQ(34, per_kind[MSG_KIND::WARNING]);
    EXPECT_EQ(34, per_kind[MSG_KIND::INFO]);
    EXPECT_EQ(61, per_kind[MSG_KIND::PROMPT]);
    EXPECT_EQ(1, per_kind[MSG_KIND::YES_NO]);
    EXPECT_EQ(117, low_range);
    EXPECT_EQ(118, high_range);
    EXPECT_EQ(nullptr, pgmio_msg_find(12345678));
}

TEST(PgmioMsgCatalogue, RegistersErrorsWarningsInfoAndExtraIdsButNoPrompts)
{
    size_t count = 0;
    const PGMIO_MSG_INFO* cat = pgmio_msg_catalogue(&count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(cat[i].id_name);
        MSG_POST_TYPE type{};
        const bool registered = msg_is_id_registered(cat[i].id, &type);
        switch (cat[i].kind) {
            case MSG_KIND::ERROR:
                EXPECT_TRUE(registered);
                EXPECT_EQ(MSG_POST_TYPE_ERROR, type);
                break;
            case MSG_KIND::WARNING:
                EXPECT_TRUE(registered);
                EXPECT_EQ(MSG_POST_TYPE_WARNING, type);
                break;
            case MSG_KIND::INFO:
                EXPECT_TRUE(registered);
                EXPECT_EQ(MSG_POST_TYPE_INFO, type);
                break;
            // Covers both PROMPT and YES_NO, which have catalogue entries but must not be
            // registered.
            default:
                EXPECT_FALSE(registered);
                break;
        }
    }

    // These ids are registered with a type although they have no catalogue entry, so
    // pgmio_msg_find must return null for them.
    const std::pair<unsigned, MSG_POST_TYPE> extra[] = {
        {11719, MSG_POST_TYPE_ERROR},   {11807, MSG_POST_TYPE_ERROR}, {20298, MSG_POST_TYPE_INFO},
        {20686, MSG_POST_TYPE_WARNING}, {210051, MSG_POST_TYPE_INFO}, {210108, MSG_POST_TYPE_ERROR},
        {210122, MSG_POST_TYPE_ERROR},
    };
    for (const auto& [id, expected] : extra) {
        MSG_POST_TYPE type{};
        EXPECT_TRUE(msg_is_id_registered(id, &type)) << id;
        EXPECT_EQ(expected, type) << id;
        EXPECT_EQ(nullptr, pgmio_msg_find(id)) << id;
    }

    const MSG_POST_TYPE* types = nullptr;
    size_t registered = 0;
    pgmio_msg_registered_ids(&types, &registered);
    // Errors, warnings and infos of the catalogue plus the seven extra ids: 206 in all. Prompts
    // are left out, so this is not the catalogue size.
    EXPECT_EQ(131u + 34u + 34u + 7u, registered);
}

// Every builder: right class, id, format, and its arguments in placeholder
// order, each placeholder filled; the parameter types fit the placeholders.
TEST(PgmioMsgBuilders, EveryBuilderFillsItsMessage)
{
    size_t count = 0;
    pgmio_msg_catalogue(&count);
    // Equal sizes here and the distinct ids counted at the end together show that each catalogue
    // entry is built once.
    ASSERT_EQ(count, std::size(k_calls));

    // These builders must set severity level 1. The others, whatever their kind, must keep the
    // level that a fresh MSG_W reports.
    const std::set<std::string> level_one = {"pgmio_msg_cant_fit_asm", "pgmio_msg_disable_unsupported_feature",
                                             "pgmio_msg_warning_signed_with_dap_enabled"};
    const int default_level = MSG_W().get_severity_level();
    std::set<unsigned> seen;
    std::set<std::string> builders;
    for (const PGM_MSG_CALL& c : k_calls) {
        SCOPED_TRACE(c.builder);
        EXPECT_TRUE(builders.insert(c.builder).second) << "builder listed twice";
        // The id links the two lists; the builder name, kind, format and id name must then agree
        // on both sides.
        const PGMIO_MSG_INFO* info = pgmio_msg_find(c.id);
        ASSERT_NE(nullptr, info);
        EXPECT_STREQ(info->builder, c.builder);
        seen.insert(c.id);
        // An empty result means that the parameter letters fit the placeholders; otherwise the
        // text describes the misfit.
        EXPECT_EQ("", pgm_msg_params_misfit(c.format, c.letters)) << c.format;

        std::unique_ptr<MSG_BASE> msg(c.call());
        ASSERT_NE(nullptr, msg);
        EXPECT_FALSE(msg->is_null());
        EXPECT_EQ(c.kind, msg->get_kind());
        EXPECT_EQ(info->kind, msg->get_kind());
        EXPECT_EQ(c.id, msg->get_id());
        EXPECT_EQ(c.format, msg->get_format());
        EXPECT_EQ(info->format, msg->get_format());
        EXPECT_EQ(c.id_name, msg->get_id_name());
        EXPECT_EQ(info->id_name, msg->get_id_name());
        EXPECT_EQ(level_one.count(c.builder) ? 1 : default_level, msg->get_severity_level());

        const std::string letters = c.letters;
        // Sample values depend on position: string n is "arg" and n, number n is 1000 + n. For
        // letters "sd" the arguments are "arg1" and 1002, so a builder that swaps two arguments is
        // caught.
        const auto& args = msg->get_args();
        ASSERT_EQ(letters.size(), args.size());
        ASSERT_EQ(static_cast<size_t>(info->arg_count), args.size());
        for (size_t i = 0; i < args.size(); ++i) {
            if (letters[i] == 's') {
                EXPECT_TRUE(args[i].is_string);
                EXPECT_EQ("arg" + std::to_string(i + 1), args[i].text);
            } else {
                EXPECT_FALSE(args[i].is_string);
                EXPECT_EQ(1000u + i + 1, args[i].bits);
                EXPECT_EQ(4, args[i].bytes);
                // Only the letter d stands for a signed number. An x argument has the same four
                // bytes but must be marked unsigned.
                EXPECT_EQ(letters[i] == 'd', args[i].is_signed);
            }
        }
        bool unfilled = false;
        // The finished text is scanned again, and a placeholder still found there was never
        // replaced.
        highest_placeholder(msg->get_text(), &unfilled);
        EXPECT_FALSE(unfilled) << msg->get_text();
    }
    EXPECT_EQ(count, seen.size());
}

// The parameter check above catches the faults it is there for.
TEST(PgmioMsgBuilders, ParameterCheckFindsMisfits)
{
    // Letters are matched by placeholder number, not by place in the text, so "%2!d! before %1!d!"
    // fits "dd". The letter x accepts both hex cases and a width such as 08X, while unused,
    // missing and unknown parameters are misfits.
    const struct {
        const char* format;
        const char* letters;
        bool fits;
    } cases[] = {
        {"%1!s! and %2!d!/X", "sd", true},         {"%2!d! before %1!d!/X", "dd", true},
        {"%1!s! twice %1!s!/X", "s", true},        {"%1!d!% plain percent/X", "d", true},
        {"0x%1!08X! %2!x! %3!X!/X", "xxx", true},  {"no placeholder/X", "", true},
        {"number as string %1!d!/X", "s", false},  {"hex as int %1!X!/X", "d", false},
        {"int as hex %1!d!/X", "x", false},        {"unused second %1!s!/X", "ss", false},
        {"missing parameter %2!s!/X", "s", false}, {"unknown conversion %1!u!/X", "d", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.fits, pgm_msg_params_misfit(c.format, c.letters).empty()) << c.format;
}

TEST(PgmioMsgBuilders, FormattedTexts)
{
    // The expected text is what a user reads: placeholders replaced and the trailing slash with
    // the id name gone.
    struct CASE {
        const char* what;
        std::function<MSG_BASE*()> build;
        std::string text;
    } cases[] = {
        {"one argument shown twice", [] { return pgmio_msg_data_exceed_flash_size("KRDQ16"); },
         "Size of device data exceeds the memory capacity of KRDQ16, and KRDQ16 does not support cascaded device "
         "chain."},
        {"second argument first", [] { return pgmio_msg_ed_clk_div_updated(3, 8); },
         "The CRC error detection clock divisor has been changed to 8, because the previous divisor 3 is not "
         "supported by the current device."},
        {"percent sign after a placeholder", [] { return pgmio_msg_adv_seu_detection_sensitivity_percent(42); },
         "Device has 42% critical bits"},
        {"percent sign in two-argument text",
         [] { return pgmio_msg_adv_seu_detection_region_sensitivity_percent(7, 2); },
         "7% of device bits are critical for ASD region 2"},
        {"line breaks and tabs", [] { return pgmio_msg_fault_injection_info(1, "0,3", 2, "4", 5, "6-7"); },
         "Inject fault at SOF frame 1, bit(s): 0,3\n\t\tBS frame 2, bit(s): 4\n\t\tEDCRC frame 5, bit(s): 6-7"},
        {"eight hex digits", [] { return pgmio_msg_dual_images_contains_diff_jtag_user_code(0xAB, 0xFFFFFFFFu); },
         "Programming Object File contains dual images, with different JTAG user codes 0x000000AB and 0xFFFFFFFF. "
         "If you require a common JTAG user code for both images, change the JTAG user code in the General tab of "
         "the Device and Pin Options dialog box."},
        {"lower-case hex", [] { return pgmio_msg_crc_mismatch(0xDEADBEEFu, 0x1234u); },
         "JEDEC STAPL Format File, Jam STAPL Byte Code 2.0 File, SRAM Object File, or Programmer Object File "
         "contains cyclic redundancy check code deadbeef that does not match expected CRC code 1234. Do you want "
         "to ignore CRC code and add file to JTAG chain?"},
        {"upper-case hex out of order", [] { return pgmio_msg_invalid_addr_specified(0x10, 0x2A, 16, 32); },
         "Page start address 2A and size 32 do not match original page start address 10 and size 16"},
        {"slash inside the message", [] { return pgmio_msg_bad_addr_specified(); },
         "Start and/or end address exceeds memory size"},
        {"quotes inside the message", [] { return pgmio_msg_tev10_por_scheme_setting_warning("Slow"); },
         "The Power On Reset scheme value has been changed to \"Instant ON\", because the previous setting "
         "\"Slow\" is not supported by Tev 10 device."},
    };
    for (const CASE& c : cases) {
        std::unique_ptr<MSG_BASE> msg(c.build());
        EXPECT_EQ(c.text, msg->get_text()) << c.what;
    }

    std::unique_ptr<MSG_W> isw(pgmio_msg_isw_update("tool"));
    const std::string text = isw->get_text();
    // Two line breaks mean three lines. For this message the test fixes only the layout, not the
    // wording.
    EXPECT_EQ(2, std::count(text.begin(), text.end(), '\n')) << text;
    EXPECT_EQ("WPGMIO_ISW_UPDATE", isw->get_id_name());
}

TEST(PgmioMsgBuilders, SuppressedWarningsAndInfoBecomeNullMessages)
{
    PGM_TEST::MessageCapture capture;
    {
        // Suppression lasts as long as these objects, so the inner block must end before the last
        // part of the test. 18890 is the clock divisor warning and 210110 the sensitivity info.
        PGM_MSG_SUPPRESS w(18890), i(210110);
        std::unique_ptr<MSG_W> warning(pgmio_msg_ed_clk_div_updated(1, 2));
        std::unique_ptr<MSG_I> info(pgmio_msg_adv_seu_detection_sensitivity_percent(5));
        // The casts to the common base are needed because the elements of a braced list must share
        // one type.
        for (MSG_POST* m : {static_cast<MSG_POST*>(warning.get()), static_cast<MSG_POST*>(info.get())}) {
            EXPECT_TRUE(m->is_null());
            EXPECT_EQ(0u, m->get_id());
            EXPECT_EQ("", m->get_format());
            EXPECT_TRUE(m->get_args().empty());
            // Posting a null message must do nothing, so callers can post a builder's result
            // without asking whether it was suppressed. The empty capture below proves it.
            m->post();
        }
        EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    }
    // Errors and prompts are never suppressed by their builders.
    {
        // The ids are suppressed in the same way as above, yet both builders must still return
        // real messages with their own ids.
        PGM_MSG_SUPPRESS e(210026), o(210021);
        std::unique_ptr<MSG_E> error(pgmio_msg_crc_error("a.pof"));
        std::unique_ptr<MSG_O> prompt(pgmio_msg_cant_fit("Page_0"));
        EXPECT_FALSE(error->is_null());
        EXPECT_EQ(210026u, error->get_id());
        EXPECT_FALSE(prompt->is_null());
        EXPECT_EQ(210021u, prompt->get_id());
    }
    // Lifting the suppression gives the real message again.
    std::unique_ptr<MSG_W> warning(pgmio_msg_ed_clk_div_updated(1, 2));
    EXPECT_FALSE(warning->is_null());
    EXPECT_EQ(18890u, warning->get_id());
}

TEST(PgmioMsgBuilders, PostedAndPromptedAsCallersDo)
{
    PGM_TEST::MessageCapture capture;
    std::unique_ptr<MSG_W> w(pgmio_msg_cant_fit_asm());
    w->post();
    std::unique_ptr<MSG_E> e(pgmio_msg_syntax_error(12, "chain.cdf"));
    e->post();
    // The answer has to be queued before prompt() runs, since the prompt takes it during the call.
    capture.answer_next_prompt(MSG_ANSWER_YES);
    std::unique_ptr<MSG_YN> yn(pgmio_msg_crc_mismatch(1, 2));
    EXPECT_EQ(MSG_ANSWER_YES, yn->prompt());

    // Fatal, because the lines below index the captured messages. They stand in the order of the
    // calls, and the prompt is recorded like the posted ones.
    ASSERT_EQ(3u, capture.messages().size()) << capture.dump();
    EXPECT_EQ(210053u, capture.messages()[0].id);
    // pgmio_msg_cant_fit_asm is one of the level-one builders, and its level must survive posting.
    EXPECT_EQ(1, capture.messages()[0].severity);
    EXPECT_EQ("Line 12 of Chain Description File chain.cdf contains syntax error", capture.messages()[1].text);
    EXPECT_EQ(MSG_KIND::YES_NO, capture.messages()[2].kind);
    EXPECT_EQ("YNPGMIO_CRC_MISMATCH", capture.messages()[2].id_name);
}
