/*
 * Exercises messages from placeholder formatting through posting and prompting to the console,
 * then id suppression, id registration, internal errors, the debug channel and the program
 * wrapper. Tests that look at posted messages put a capture in place first and read the records
 * back, while the console tests go without one and compare standard error. The error count, the
 * default index and the registered ids outlive a single test, so the tests compare differences,
 * undo their change or use ids of their own.
 */
#include "core_messages.h"
#include "core_messages_count.h"
#include "core_settings.h"
#include "pgm_test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

namespace {

// The text is already formatted when a row is built, so the loop only compares strings; name
// identifies the row in a failure report.
struct FormatCase {
    const char* name;
    std::string text;
    std::string expected;
};

// Formats through a real message object without posting it, so no sink is involved. MSG_E serves
// because MSG_BASE is abstract.
std::string fill(const char* format, auto... args)
{
    MSG_E msg;
    msg.fill_args(format, args...);
    return msg.get_text();
}

}  // namespace

TEST(MessageText, PlaceholdersAreReplacedByNumberAndConversion)
{
    std::string s = "design.pof";
    // The integer rows pin down width handling. -1 is stored sign-extended to 64 bits with bytes =
    // 4, yet must print as eight digits, FFFFFFFF, not sixteen. 5000000000 does not fit in 32 bits
    // and must still come out whole through a plain "d".
    const FormatCase cases[] = {
        {"string", fill("Can't open file %1!s!/EX", s), "Can't open file design.pof"},
        {"char pointer", fill("Can't open %1!s!/EX", "a.sof"), "Can't open a.sof"},
        {"repeated", fill("%1!s! exceeds %1!s!/EX", std::string("x")), "x exceeds x"},
        {"out of order", fill("from %2!d! to %1!d!/EX", 4, 8), "from 8 to 4"},
        {"percent after placeholder", fill("%1!d!% of bits in region %2!d!/EX", 42, 3), "42% of bits in region 3"},
        {"eight hex digits", fill("IDCODE %1!08X!/EX", 0x2Bu), "IDCODE 0000002B"},
        {"lower hex", fill("%1!x!/EX", 0xABCu), "abc"},
        {"upper hex", fill("%1!X!/EX", 0xABCu), "ABC"},
        {"negative decimal", fill("%1!d!/EX", -5), "-5"},
        {"negative 32-bit as hex", fill("%1!08X!/EX", -1), "FFFFFFFF"},
        {"64-bit decimal", fill("%1!d!/EX", uint64_t{5000000000ULL}), "5000000000"},
        {"64-bit hex", fill("%1!X!/EX", uint64_t{0x123456789AULL}), "123456789A"},
        {"number through %s", fill("%1!s!/EX", 17u), "17"},
        {"missing argument stays", fill("%1!s! %2!s!/EX", "a"), "a %2!s!"},
        {"plain percent", fill("100%/EX"), "100%"},
        {"slash inside message", fill("Start and/or end address/OPGMIO_X"), "Start and/or end address"},
        {"tabs and newlines", fill("a\n\t%1!s!/EX", "b"), "a\n\tb"},
        // Text arguments are quoted bounded and printable; the message's own
        // text and line breaks in arguments stay.
        {"escape sequence", fill("Chain %1!s!/EX", "C\x1b[2J\x07"), "Chain C\\x1B[2J\\x07"},
        {"line breaks in an argument", fill("%1!s!/EX", "one\ntwo"), "one\ntwo"},
        {"long argument", fill("%1!s!/EX", std::string(5000, 'w')), std::string(4096, 'w') + "..."},
        {"UTF-8 name", fill("%1!s!/EX", "d\xc3\xa9sign.sof"), "d\xc3\xa9sign.sof"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected) << c.name;
}

// The message has a slash of its own in "and/or", so cutting at the first slash instead of the
// last would break both the text and the id name.
TEST(MessageText, IdNameIsTheTextAfterTheLastSlash)
{
    MSG_W msg;
    msg.fill_args("Start and/or end address exceeds memory size/OPGMIO_BAD_ADDR_SPECIFIED");
    msg.set_id(210070);
    EXPECT_EQ(msg.get_id_name(), "OPGMIO_BAD_ADDR_SPECIFIED");
    EXPECT_EQ(msg.get_text(), "Start and/or end address exceeds memory size");
    EXPECT_EQ(msg.get_id(), 210070u);
}

TEST(MessagePost, CaptureSeesKindIdTextAndSeverity)
{
    PGM_TEST::MessageCapture cap;
    // Held by base pointer, so filling, posting and deleting go through MSG_POST; the delete
    // relies on the virtual destructor of MSG_BASE.
    MSG_POST* e = new MSG_E();
    e->fill_args("Can't open file %1!s!/EPGMIO_X", "x.pof");
    e->set_id(210045);
    e->post();
    delete e;

    MSG_W w;
    w.fill_args("careful/WPGMIO_X");
    w.set_id(11);
    w.set_severity_level(1);
    w.post();

    // The first message is deleted by now, so a record has to hold its own copy of the text.
    ASSERT_EQ(cap.messages().size(), 2u);
    EXPECT_EQ(cap.messages()[0].kind, MSG_KIND::ERROR);
    EXPECT_EQ(cap.messages()[0].id, 210045u);
    EXPECT_EQ(cap.messages()[0].text, "Can't open file x.pof");
    EXPECT_EQ(cap.messages()[1].severity, 1);
    EXPECT_EQ(cap.count(MSG_KIND::WARNING), 1u);
}

TEST(MessagePost, NullMessagesPostNothing)
{
    PGM_TEST::MessageCapture cap;
    // Base pointers make the calls virtual: post() must reach the empty override and not
    // MSG_POST::post().
    MSG_POST* msgs[] = {new MSG_W_NULL(), new MSG_I_NULL()};
    for (MSG_POST* m : msgs) {
        EXPECT_TRUE(m->is_null());
        m->post();
        delete m;
    }
    EXPECT_TRUE(cap.messages().empty());
}

TEST(MessagePrompt, AnswersComeFromTheSinkOrTheDefault)
{
    PGM_TEST::MessageCapture cap;
    MSG_YN yn;
    yn.fill_args("CRC mismatch. Continue?/YNPGMIO_CRC_MISMATCH");
    // With no answer queued the prompt falls back to default_answer(), which is no (7) for a
    // yes/no prompt.
    EXPECT_EQ(yn.prompt(), MSG_ANSWER_NO);
    cap.answer_next_prompt(MSG_ANSWER_YES);
    EXPECT_EQ(yn.prompt(nullptr), 6);

    MSG_O o;
    o.fill_args("Acknowledge/OPGMIO_X");
    EXPECT_EQ(o.prompt(), MSG_ANSWER_OK);
    // Both yes/no calls on the same object count, whichever way they were answered.
    EXPECT_EQ(cap.count(MSG_KIND::YES_NO), 2u);
    EXPECT_EQ(cap.count(MSG_KIND::PROMPT), 1u);
}

TEST(MessagePost, ConsoleLineWithoutSink)
{
    // No capture is installed here, so the message takes the default path to standard error.
    testing::internal::CaptureStderr();
    MSG_E e;
    e.fill_args("Can't open file %1!s!/EPGMIO_X", "x.pof");
    e.set_id(210045);
    e.post();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error (210045): Can't open file x.pof\n");
}

// A one-answer prompt is a refusal: without a terminal its line reads as an
// error, and it counts as one, as does every posted error (a warning does not).
TEST(MessagePrompt, AcknowledgementReadsAndCountsAsAnError)
{
    // With a terminal on standard input the prompt would wait for a person to answer.
    if (::isatty(STDIN_FILENO)) GTEST_SKIP() << "a terminal would be asked";
    // The counter covers the whole process and earlier tests may have raised it, so only the
    // difference is checked.
    const unsigned before = msg_posted_error_count();
    testing::internal::CaptureStderr();
    MSG_O o;
    o.fill_args("Configuration device %1!s! cannot be used/OPGMIO_X", "KRD2");
    o.set_id(210023);
    EXPECT_EQ(o.prompt(), MSG_ANSWER_OK);
    MSG_W w;
    w.fill_args("A warning/WPGMIO_X");
    w.set_id(1);
    w.post();
    MSG_E e;
    e.fill_args("An error/EPGMIO_X");
    e.set_id(2);
    e.post();
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix, since the lines of the warning and the error
    // follow in the same output.
    EXPECT_EQ(err.rfind("Error (210023): Configuration device KRD2 cannot be used\n", 0), 0u) << err;
    // Two of the three messages count: the acknowledged prompt and the error, not the warning.
    EXPECT_EQ(msg_posted_error_count(), before + 2);
}

TEST(MessageIndex, SuppressionIsPerId)
{
    MSG_INDEX* idx = MSG_INDEX::get_default_index();
    ASSERT_EQ(idx, MSG_INDEX::get_default_index());
    EXPECT_FALSE(idx->is_suppressed(4242));
    idx->suppress(4242);
    EXPECT_TRUE(idx->is_suppressed(4242));
    EXPECT_FALSE(idx->is_suppressed(4243));
    // The default index is shared by the process, so the id is released again, which also tests
    // the off switch.
    idx->suppress(4242, false);
    EXPECT_FALSE(idx->is_suppressed(4242));
}

TEST(MessageRegistrar, RegistersIdsWithTheirTypes)
{
    // Static storage keeps the arrays valid for the rest of the process, whether the registrar
    // copies them or keeps the pointers.
    static const unsigned ids[] = {900001, 900002, 900003};
    static const MSG_POST_TYPE types[] = {MSG_POST_TYPE_ERROR, MSG_POST_TYPE_INFO, MSG_POST_TYPE_WARNING};
    static MSG_ID_REGISTRAR registrar(ids, types, 3);
    // Starts as MSG_POST_TYPE_ERROR (0), so the INFO and WARNING checks can pass only if the
    // lookup wrote the type.
    MSG_POST_TYPE t{};
    ASSERT_TRUE(msg_is_id_registered(900002, &t));
    EXPECT_EQ(t, MSG_POST_TYPE_INFO);
    ASSERT_TRUE(msg_is_id_registered(900003, &t));
    EXPECT_EQ(t, MSG_POST_TYPE_WARNING);
    EXPECT_FALSE(msg_is_id_registered(900004));
}

TEST(InternalError, TrapTurnsTheReportIntoAnException)
{
    PGM_TEST::InternalErrorTrap trap;
    try {
        // The macro turns the condition into text unevaluated, hence the expected string "1 + 1 ==
        // 3" below.
        MSG_ASSERT(1 + 1 == 3, "PGMIO", "platform/core_messages/tests/messages_tests");
        FAIL() << "report returned";
    } catch (const PGM_TEST::InternalError& e) {
        EXPECT_EQ(e.condition, "1 + 1 == 3");
        EXPECT_EQ(e.module, "PGMIO");
        EXPECT_EQ(e.file, "platform/core_messages/tests/messages_tests");
        EXPECT_GT(e.line, 0);
    }
}

TEST(InternalErrorDeathTest, WithoutTrapTheProcessEnds)
{
    // Runs the statement in a child process, which must exit with code 3 and print a match for the
    // pattern on standard error.
    EXPECT_EXIT(MSG_INTERNAL_ERROR::report("bad", "PGMIO", "pgm/pgmio/x", 7), testing::ExitedWithCode(3),
                "Sub-system: PGMIO, File: pgm/pgmio/x, Line: 7");
}

TEST(DebugChannel, OffByDefaultOnBySetting)
{
    PGM_TEST::EnvOverride env("BRENMOR_DEBUG", "");
    testing::internal::CaptureStderr();
    msg_local_vdebug("PGMIO", 2, "hidden %d", 1);
    {
        // Level 2 lets the level 2 line through and holds back level 3. The override ends with the
        // block.
        PGM_TEST::SettingOverride on("msg_local_debug", 2);
        msg_local_vdebug("PGMIO", 2, "shown %d", 2);
        msg_local_vdebug("PGMIO", 3, "too detailed");
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[PGMIO:2] shown 2\n");
}

TEST(ExeMain, ReturnsTheCallbackResult)
{
    char arg0[] = "prog";
    char* argv[] = {arg0, nullptr};
    msg_set_stack_size(0);
    // argc is 1, so the callback returns 41, a value that a wrapper returning a fixed 0 or 1 could
    // not produce.
    EXPECT_EQ(msg_exe_main(1, argv, [](int argc, char**) { return argc + 40; }), 41);
}
