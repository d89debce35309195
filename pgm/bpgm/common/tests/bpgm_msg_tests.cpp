/*
 * Checks the message catalogue by comparing independent views of it: a name and number list
 * written out here, the id and type arrays handed to the message library, and the builder calls
 * generated from bpgm_msg.def. The list is the reference. One test walks the registered arrays
 * against it position by position, another looks up each builder's message in it by name. The
 * remaining tests build single messages to pin down how arguments land in the text, how
 * suppression turns a message into a null one, and that the memory module is registered. Adding,
 * renaming or renumbering a message therefore means changing the list and the totals here too.
 */
#include "bpgm_msg.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core_memory.h"
#include "pgm_msg_catalogue_test.h"
#include "pgm_test_support.h"

namespace {

// Every builder of the catalogue, called with the sample arguments.
#define BPGM_MSG PGM_MSG_CALL_ENTRY
// The include expands inside the braces, so each BPGM_MSG line of the .def file becomes one array
// element through the macro defined just above. That definition has to come before the include. A
// new catalogue entry joins the builder test without any edit to this array.
const PGM_MSG_CALL k_calls[] = {
#include "bpgm_msg.def"
};

// The module's registration table, in its order: id names and numbers.
const std::vector<std::pair<std::string, unsigned>> k_registration = {
    {"EBPGM_INVALID_PGM_MODE", 213000},
    {"EBPGM_INVALID_DEVICE", 213001},
    {"EBPGM_INVALID_PGM_OPERATION", 213002},
    {"EBDIZ_IVOICE_AND_FILE_MISMATCH", 213003},
    {"EBDIZ_IVOICE_AND_DETECTED_MISMATCH", 213004},
    {"EBPGM_NO_PGM_OPERATION", 213005},
    {"EBDIZ_IVOICE_IS_NOT_SUPP", 213006},
    {"EBPGM_MULTIPLE_CHAINS", 213007},
    {"EBPGM_INVALID_OPR_STRING", 213008},
    {"EBPGM_FILE_IO_ERROR", 213009},
    {"EBPGM_INVALID_PGM_FILE", 213010},
    {"EBPGM_INVALID_FUSE_FILE_NO_FUSE", 18534},
    {"IBPGM_FILE_CHECKSUM", 213011},
    {"IBPGM_FILE_TEXT", 18532},
    {"EBPGM_NEED_CDF", 213012},
    {"EBPGM_NO_HARDWARE", 213013},
    {"EBPGM_DUPLICATE_INDEX", 213014},
    {"EBPGM_INCOMPLETE_PS_CHAIN", 213015},
    {"EBPGM_PS_HAS_OPMASK", 213016},
    {"EBPGM_MULTI_DEVICE_CHAIN", 213017},
    {"EBPGM_MODE_CABLE_SHOULD_BE_FIRST_OPTIONS", 213018},
    {"EBPGM_JTAG_SERVER_ERROR", 213019},
    {"EBPGM_INCONSISTENT_DEVICE_INDEX", 213020},
    {"EBPGM_CHAIN_IS_SMALLER", 213021},
    {"EBDIZ_IVO_INDEX_NOT_ALLOWED", 213022},
    {"EBPGM_INVALID_INPUT", 213023},
    {"EBPGM_OPT_AND_EXT_MISMATCH", 213024},
    {"EBPGM_OPT_IN_AND_EXT_MISMATCH", 213057},
    {"EBPGM_INVALID_OPTION", 213025},
    {"EBPGM_CAN_NOT_GENERATE", 213026},
    {"EBPGM_OPTION_MISSING", 213027},
    {"EBPGM_FILE_MISSING", 213028},
    {"EBPGM_INVALID_VOLTAGE", 213029},
    {"EBPGM_MISSING_TCK", 213030},
    {"EBPGM_PGM_OPTION_MISSING", 213031},
    {"EBPGM_CANT_USE_TOGETHER", 213032},
    {"EBPGM_INVALID_HEX_ADDR", 213033},
    {"EBPGM_INVALID_DIR", 213034},
    {"EBPGM_INVALID_CFG_DEVICE", 213035},
    {"EBPGM_UNKNOWN_ARGUMENT", 213036},
    {"EBPGM_INVALID_PGM_OPTION", 213037},
    {"EBPGM_PROGRAM_VERIFY", 213038},
    {"EBPGM_BLANK_VERIFY", 213039},
    {"EBDIZ_IVOICE_NOT_CONNECTED", 213040},
    {"EBPGM_INCOMPATIBLE_OPTIONS", 213041},
    {"EBPGM_OPTION_FILE_MISSING", 213042},
    {"EBPGM_MULTIPLE_HARDWARE", 213043},
    {"EBPGM_MULTIPLE_HW_CABLES_SPECIFIED", 213044},
    {"IBPGM_HW_CABLE", 213045},
    {"IBPGM_HW_CABLE_REMOTE", 213046},
    {"EBPGM_DO_NOT_SUP_ASC", 213047},
    {"EBPGM_INVALID_HLPR_DEVICE", 213048},
    {"EBPGM_INVALID_SFL_CFG_DEVICE", 213049},
    {"EBPGM_PRECHECK_FAILED", 213050},
    {"EBPGM_KEY_NOT_FOUND", 213051},
    {"EBPGM_MISSING_KEY", 14910},
    {"EBPGM_MISSING_KEY_STORAGE", 20462},
    {"IBPGM_EXTRA_KEY", 14911},
    {"EBPGM_KEY_LENGTH_MISMATCH", 213081},
    {"EBPGM_KEY_NOT_HEXADECIMAL", 213082},
    {"IBPGM_WRITING_EXAMINED_DATA", 213083},
    {"IBPGM_PROGRESS", 213084},
    {"IBPGM_NO_SUCH_CABLE", 213085},
    {"IBPGM_NO_CABLE_GIVEN", 213086},
    {"EBPGM_NO_OPERATION_GIVEN", 213087},
    {"IBPGM_INFO_READS", 213088},
    {"EBPGM_INVALID_TCK_TEXT", 213089},
    {"EBPGM_INPUT_FILE_REFUSED", 213100},
    {"EBPGM_INVALID_OPTION_VALUE", 213101},
    {"EBPGM_OUTPUT_IS_INPUT", 213102},
    {"EBPGM_OPTION_FILE_READ_ERROR", 213103},
    {"EBPGM_EKP_NOT_ENABLED", 213052},
    {"EBPGM_EKP_NOT_SUPPORTED", 213053},
    {"EBPGM_BLK_NOT_SUPPORTED", 17868},
    {"EBPGM_IMPORT_EXPORT_BUD_FAIL", 213054},
    {"EBPGM_FILE_DOES_NOT_EXIST", 213055},
    {"IBPGM_DESIGN_SECURITY_KEY", 213056},
    {"EBPGM_CVP_NOT_ENABLED", 213058},
    {"EBPGM_MULTIPLE_SOF_IN_COF_FOR_CVP", 213059},
    {"EBPGM_CVP_NOT_ENABLED_IN_COF", 213060},
    {"IBPGM_INVARIANCE_CHECK_PASSED", 213061},
    {"EBPGM_INVARIANCE_CHECK_FAILED", 213062},
    {"EBPGM_HELPER_PROGRAM_NOT_STARTED", 213063},
    {"EBPGM_FAST_SPI_CLK_NOT_SUPPORTED_WITH_CVP_NVDS", 11984},
    {"EBPGM_EXT_SPI_CLK_NOT_SUPPORTED_WITH_CVP_DS", 11985},
    {"WBPGM_FAST_SPI_CLK_WITH_CVP_DS", 11986},
    {"IBPGM_SPI_CLK_RESTRICTION", 11987},
    {"EBPGM_INVALID_NUMBER_OF_INPUT_FILES", 12399},
    {"EBPGM_ARG_NUMBER_FILE_MISMATCH", 12400},
    {"EBPGM_UNEXPECTED_FILE_ENCOUNTERED", 16077},
    {"EBPGM_RADIX_UNSUPPORTED", 16108},
    {"EBPGM_FILE_WRITE_FAILURE", 16109},
    {"EBPGM_OUT_OF_BOUNDS_ADDRESS", 16110},
    {"EBPGM_FILE_PROCESSING_ERROR", 16111},
    {"EBPGM_CFG_DEVICE_IS_NOT_SUPP", 16217},
    {"EBPGM_FIF_DOES_NOT_SUPPORT_COMPRESSED_RBF", 17947},
    {"EBPGM_INVALID_PGM_MODE_FOR_PR", 18492},
    {"EBPGM_INVALID_PGM_MODE_FOR_TRACE", 19945},
    {"EBDIZ_IVOICE_IDCODE_ERROR", 18530},
    {"EBPGM_EKP_DEVICE_DIE_TYPE_MISMATCH", 18803},
    {"EBPGM_EKP_MISSING_KEY_IV_DATA", 18804},
    {"EBPGM_MULTIPLE_SAME_OPTIONS_SPECIFIED", 19442},
    {"EBPGM_INVALID_BOOTLOADER_HEX", 19443},
    {"EBPGM_GENERIC_ERROR", 19444},
    {"EBPGM_PR_FILE_EXT_MISMATCH", 19703},
    {"WBPGM_BITASM_WARNING_MSG", 19730},
    {"IBPGM_BITASM_INFO_MSG", 19849},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_TRACE", 19946},
    {"EBPGM_USER_AUTHORIZATION_ILLEGAL_BITSTREAM", 20304},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_BKY", 20305},
    {"EBPGM_CORRUPTED_FILE", 20461},
    {"EBPGM_FAIL_TO_PARSE_FILE", 20416},
    {"IBPGM_HARDWARE_FREQUENCY_AUTO_ADJUSTED", 20420},
    {"EBPGM_FAIL_TO_ADD_SOF_CONTAINS_BKY", 20432},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_FUSE_EXAM", 20528},
    {"EBPGM_FEATURE_NOT_ENABLED", 20612},
    {"EBPGM_UNRECOGNIZED_CONFIGURATION_DEVICE", 20644},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_BKP", 20656},
    {"EBPGM_INVALID_PGM_MODE_FOR_BKP", 20948},
    {"EBPGM_INVALID_COMPACT_CERTIFICATE_TYPE", 21599},
    {"EBPGM_INVALID_RMA_COUNTER_VALUE", 21600},
    {"EBPGM_INPUT_FILE_DOES_NOT_EXIST", 21601},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_PUF", 21578},
    {"EBPGM_INVALID_PUF_TYPE", 21583},
    {"EBPGM_INVALID_DEVICE_STATUS_TYPE", 21595},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_STATUS_REPORT", 21596},
    {"IBDIZ_IVOICE_STATUS_MSG", 21597},
    {"EBPGM_INVALID_INITIALIZATION_VECTOR_VALUE", 21603},
    {"EBPGM_INVALID_DEVICE_INDEX", 21792},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_SERVICE_KEY", 21914},
    {"EBPGM_INVALID_ENTROPY_VALUE", 21922},
    {"EBPGM_INVALID_NUMBER_OF_BKY_FILES", 21949},
    {"EBPGM_DUPLICATE_ROOT_KEY", 21950},
    {"EBPGM_NON_JTAG_PROVISION_NOT_ALLOWED", 22180},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_DEVICE_INFO", 22253},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_PR_PUBKEY_PROGRAM", 22389},
    {"EBDIZ_IVOICE_DOES_NOT_SUPPORT_EFUSE_CACHE_RELOAD", 22452},
};

MSG_POST_TYPE type_of_name(const std::string& name)
{
    return name[0] == 'I' ? MSG_POST_TYPE_INFO : name[0] == 'W' ? MSG_POST_TYPE_WARNING : MSG_POST_TYPE_ERROR;
}

}  // namespace

// The registration table handed to the message library holds the module's
// ids in the table's order, each with the post type of its name's letter.
TEST(BpgmMsgCatalogue, RegistrationTableMatchesTheModuleList)
{
    const MSG_POST_TYPE* types = nullptr;
    size_t count = 0;
    // The ids come back as the return value and the types through the first argument. The two
    // arrays run in parallel, with count giving the length of both.
    const unsigned* ids = bpgm_msg_registered_ids(&types, &count);
    // This has to be an ASSERT: the loop below indexes k_registration with count as its bound, so
    // a longer registered table would read past the end of the list.
    ASSERT_EQ(k_registration.size(), count);
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(k_registration[i].first);
        EXPECT_EQ(k_registration[i].second, ids[i]);
        EXPECT_EQ(type_of_name(k_registration[i].first), types[i]);
        MSG_POST_TYPE registered = MSG_POST_TYPE_ERROR;
        // Beyond the arrays, the library's own lookup is asked as well, which shows that the table
        // really reached it and that it stored the same type for the id.
        EXPECT_TRUE(msg_is_id_registered(ids[i], &registered));
        EXPECT_EQ(types[i], registered);
    }
}

// The builders: 115 errors, 16 information messages, 2 warnings and one
// prompt; each registered one carries the id and name of the table, each
// text fits its builder's parameters and ends in "/<id name>".
TEST(BpgmMsgCatalogue, BuildersMatchTheRegistrationTable)
{
    // Keyed by name, because the .def file need not follow the registration order. Order is
    // checked by the previous test only.
    const std::map<std::string, unsigned> registered(k_registration.begin(), k_registration.end());
    std::map<MSG_KIND, int> per_kind;
    std::set<unsigned> ids;
    PGM_TEST::MessageCapture capture;
    for (const PGM_MSG_CALL& c : k_calls) {
        SCOPED_TRACE(c.id_name);
        ++per_kind[c.kind];
        // insert reports false for an id already in the set, so two builders sharing one number
        // fail here.
        EXPECT_TRUE(ids.insert(c.id).second);
        const std::string name = c.id_name;
        std::string stem = name.substr(1);
        // The builder name follows from the id name. The severity letter is dropped first, then
        // either "BPGM_" or just one more letter. EBPGM_FILE_IO_ERROR becomes
        // bpgm_msg_file_io_error, while EBDIZ_IVOICE_NOT_CONNECTED keeps its DIZ part and becomes
        // bpgm_msg_diz_ivoice_not_connected.
        stem = stem.rfind("BPGM_", 0) == 0 ? stem.substr(5) : stem.substr(1);
        for (char& ch : stem) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ("bpgm_msg_" + stem, std::string(c.builder));
        // A prompt must be absent both from the list and from the library's registered ids; every
        // other kind must be in the list.
        if (c.kind == MSG_KIND::PROMPT) {
            EXPECT_EQ(0u, registered.count(name));
            EXPECT_FALSE(msg_is_id_registered(c.id));
        } else {
            // An ASSERT, since at() in the next check would throw for a name the list does not
            // hold.
            ASSERT_EQ(1u, registered.count(name));
            EXPECT_EQ(registered.at(name), c.id);
        }
        // An empty result means that format and parameter letters agree. Comparing with "" rather
        // than testing a flag puts the returned text into the failure output.
        EXPECT_EQ("", pgm_msg_params_misfit(c.format, c.letters));
        const std::string format = c.format;
        // The search runs from the end because a message text may contain slashes of its own; only
        // the last one introduces the id name.
        EXPECT_EQ("/" + name, format.substr(format.rfind('/')));

        // The caller owns what a builder returns, so the unique_ptr deletes each message at the
        // end of its pass. None of them is posted.
        std::unique_ptr<MSG_BASE> msg(c.call());
        EXPECT_EQ(c.id, msg->get_id());
        EXPECT_EQ(c.kind, msg->get_kind());
        EXPECT_EQ(format, msg->get_format());
        EXPECT_FALSE(msg->is_null());
    }
    // A new builder changes the total of its kind here and the overall count below, which is their
    // sum: 119 + 16 + 2 + 1 = 138.
    EXPECT_EQ(119, per_kind[MSG_KIND::ERROR]);
    EXPECT_EQ(16, per_kind[MSG_KIND::INFO]);
    EXPECT_EQ(2, per_kind[MSG_KIND::WARNING]);
    EXPECT_EQ(1, per_kind[MSG_KIND::PROMPT]);
    size_t count = 0;
    bpgm_msg_catalogue(&count);
    EXPECT_EQ(138u, count);
}

// Compares finished texts character for character, so a blank trimmed at the end of a format or a
// changed number format shows up.
TEST(BpgmMsgCatalogue, TextsKeepTheirBlanksAndTakeTheirArguments)
{
    std::unique_ptr<MSG_E> key(bpgm_msg_key_not_found("k.key", "key1"));
    EXPECT_EQ("File k.key does not contain key key1. ", key->get_text());
    std::unique_ptr<MSG_E> missing(bpgm_msg_missing_key("Key file"));
    EXPECT_EQ("Key file not found. ", missing->get_text());
    // The second argument follows the file name with nothing in between, so the caller supplies
    // the period and blank itself.
    std::unique_ptr<MSG_E> processing(bpgm_msg_file_processing_error("a.mif", ". CRC check failed"));
    EXPECT_EQ("An error occurred while processing file a.mif. CRC check failed", processing->get_text());
    // The address is printed as upper-case hexadecimal without prefix or padding: 0x1A2B appears
    // as 1A2B.
    std::unique_ptr<MSG_E> bounds(bpgm_msg_out_of_bounds_address(0x1A2Bu, "a.amif"));
    EXPECT_EQ("Address 1A2B in file a.amif is out of bounds", bounds->get_text());
    std::unique_ptr<MSG_I> info(bpgm_msg_bitasm_info_msg("whole text"));
    EXPECT_EQ("whole text", info->get_text());
    std::unique_ptr<MSG_I> spi(bpgm_msg_spi_clk_restriction());
    // rfind with start position 0 can match only at the beginning, so a result of 0 means the text
    // starts with this piece. The rest of the long text is left unchecked.
    EXPECT_EQ(0u, spi->get_text().rfind("Current design is compliant. \nHowever,", 0));
    std::unique_ptr<MSG_E> io(bpgm_msg_file_io_error("/x/a.sof"));
    EXPECT_EQ("File name \"/x/a.sof\" does not exist or can't be read", io->get_text());
}

// Suppression is decided when a message is built: the builder still returns an object, but a null
// one, so callers can post it without testing for it first.
TEST(BpgmMsgCatalogue, SuppressedInformationAndWarningsAreNullMessages)
{
    PGM_TEST::MessageCapture capture;
    {
        // The two numbers are the ids of the information and warning builders called next.
        // Suppression lasts as long as these objects live, hence the inner block.
        PGM_MSG_SUPPRESS s1(19849), s2(19730);
        std::unique_ptr<MSG_I> info(bpgm_msg_bitasm_info_msg("x"));
        std::unique_ptr<MSG_W> warning(bpgm_msg_bitasm_warning_msg("y"));
        EXPECT_TRUE(info->is_null());
        EXPECT_TRUE(warning->is_null());
        EXPECT_EQ(0u, info->get_id());
        EXPECT_EQ("", info->get_format());
        // Posting a null message must have no effect, which the empty capture confirms.
        info->post();
        warning->post();
        EXPECT_TRUE(capture.messages().empty());
        // Errors are never suppressed.
        PGM_MSG_SUPPRESS s3(213009);
        // Built while its own id 213009 is on the suppressed list, and it must still come out as a
        // real message.
        std::unique_ptr<MSG_E> error(bpgm_msg_file_io_error("f"));
        EXPECT_FALSE(error->is_null());
    }
    // The suppressing objects ended with the block, so the same builder call now yields a real
    // message again.
    std::unique_ptr<MSG_I> info(bpgm_msg_bitasm_info_msg("x"));
    EXPECT_FALSE(info->is_null());
}

// Nothing in the test registers the module, so the name must already be known to the memory
// library by the time the test body runs.
TEST(BpgmMsgCatalogue, MemoryModuleRegisteredAtStart)
{
    EXPECT_TRUE(mem_is_module_registered("BPGM"));
}
