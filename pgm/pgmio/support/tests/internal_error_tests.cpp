// Internal errors name their source by a literal tag, never by a path of the
// machine that built the library.
#include "pgmio_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "persist_db.h"
#include "pgm_test_support.h"
#include "pgmio_options_export.h"
#include "pgmio_pr_mask_data_sys.h"

namespace {

// One way to raise an internal error: body must trigger it, module and source are what the report
// must then carry, and what labels a failure.
struct Case {
    const char* what;
    std::function<void()> body;
    const char* module;
    const char* source;
};

}  // namespace

TEST(SourceTag, TellsATagFromAPath)
{
    // Accepted tags are relative, have no file extension and may be a single word without a slash.
    for (const char* tag :
         {"pgm/pgmio/pgmio_bitfield", "pgm/h/pgmio_pr_mask_data_sys", "platform/persist_db/persist_db", "pgmio"})
        EXPECT_TRUE(PGM_TEST::is_source_tag(tag)) << tag;
    // Each entry breaks the tag form in some way: empty, absolute, starting with a dot part,
    // ending in a file extension, or holding an empty part through a doubled or trailing slash.
    for (const char* path : {"", "/work/pgm/pgmio/image/pgmio_bitfield.cpp", "/pgm/pgmio/pgmio_bitfield",
                             "../../pgm/pgmio/image/pgmio_bitfield.cpp", "./pgm/pgmio/pgmio_bitfield",
                             "pgm/pgmio/image/pgmio_bitfield.cpp", "platform/persist_db/include/persist_db.h",
                             "pgm//pgmio/x", "pgm/pgmio/"})
        EXPECT_FALSE(PGM_TEST::is_source_tag(path)) << path;
}

// Internal errors of progio and of the layers under it, from the check macro,
// the inline members of an exported header, a header template and the
// program wrapper: each reports exactly its literal tag.
TEST(SourceTag, ReportsAreTheLiteralTag)
{
    const Case cases[] = {
        {"check macro, condition as text", [] { PGMIO_CHECK("pgm/pgmio/pgmio_test", 1 + 1 == 3); }, "PGMIO",
         "pgm/pgmio/pgmio_test"},
        {"check macro, text given", [] { PGMIO_CHECK("pgm/pgmio/pgmio_test", false, "given text"); }, "PGMIO",
         "pgm/pgmio/pgmio_test"},
        {"mask getter", [] { PGMIO_PR_MASK("r").get_mask_buffer_ptr(); }, "PGMIO", "pgm/h/pgmio_pr_mask_data_sys"},
        {"option width", [] { PGMIO_OPTION(PGMIO_PCF_OPT_PROG_RES, true, 2); }, "PGMIO", "pgm/pgmio/pgmio_options"},
        {"persist header template",
         [] {
             // The count says two elements while the data pointer is null, and this mismatch must
             // be reported from the template.
             PDB_SEGMENT seg;
             int* data = nullptr;
             uint32_t count = 2;
             seg.array_counted("data", data, count);
         },
         "PDB", "platform/persist_db/include/persist_db"},
        {"program wrapper",
         [] {
             char name[] = "prog";
             char* argv[] = {name, nullptr};
             // The exception leaves the wrapped main function. The wrapper must turn it into an
             // internal error, since the catch below does not accept a std::runtime_error.
             msg_exe_main(1, argv, [](int, char**) -> int { throw std::runtime_error("escaped"); });
         },
         "MSG", "platform/core_messages/core_messages"},
    };
    // The build and source folders of this build, which no tag may hold.
    const std::string build_dir = std::filesystem::path(PGM_BUILT_DEVDB_DIR).parent_path().string();
    const std::string source_dir = std::filesystem::path(PGM_SOURCE_DATA_DIR).parent_path().string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The trap makes a report arrive as a PGM_TEST::InternalError, although reporting normally
        // never returns. It lives for one case only.
        PGM_TEST::InternalErrorTrap trap;
        try {
            c.body();
            // Reached only when body returns normally. The failure is not fatal, so the remaining
            // cases still run.
            ADD_FAILURE() << "no internal error";
        } catch (const PGM_TEST::InternalError& e) {
            EXPECT_EQ(e.module, c.module);
            EXPECT_EQ(e.file, c.source);
            // These checks look at the reported string itself, so a path copied by mistake into
            // the table above would still fail.
            EXPECT_NE(e.file.front(), '/');
            EXPECT_EQ(e.file.find(build_dir), std::string::npos);
            EXPECT_EQ(e.file.find(source_dir), std::string::npos);
        }
    }
}

TEST(SourceTag, CheckMacroReportsTheConditionOrTheGivenText)
{
    // The macro turns the condition into text with #cond, so the expected message is the
    // expression exactly as written.
    PGM_TEST::expect_internal_error("1 + 1 == 3", "pgm/pgmio/pgmio_test",
                                    [] { PGMIO_CHECK("pgm/pgmio/pgmio_test", 1 + 1 == 3); });
    // The std::string overload of check_text returns a pointer into the temporary, which lives
    // until the end of the full expression and so outlasts the report call.
    PGM_TEST::expect_internal_error("given text", "pgm/pgmio/pgmio_test",
                                    [] { PGMIO_CHECK("pgm/pgmio/pgmio_test", false, std::string("given text")); });
    // With the trap active a report would show up as an exception, so EXPECT_NO_THROW proves that
    // a true condition reports nothing.
    PGM_TEST::InternalErrorTrap trap;
    EXPECT_NO_THROW(PGMIO_CHECK("pgm/pgmio/pgmio_test", 1 + 1 == 2, "never"));
}
