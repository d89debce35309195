// The adapter records, their archive form, the adapter server and manager,
// and the shipped adapter archive against its text source.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "adapter_fixture.h"
#include "adapter_text.h"
#include "pgm_test_support.h"
#include "pgmio_adapter_export.h"

namespace {

namespace fs = std::filesystem;
using namespace ADAPTER_TEST;
using PGM_TEST::EnvOverride;
using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;

constexpr unsigned UNRECOGNIZED_ADAPTER = 210038;
constexpr unsigned FILE_IO_ERROR = 210006;
constexpr unsigned CORRUPTED_FILE = 19192;

// Writes a record as the root of a segment and reads it back.
template <class T>
std::unique_ptr<T> round_trip(T* object)
{
    // A second segment reads from the copied bytes alone, so the result cannot borrow lists from
    // the written object. The caller owns the returned record.
    PDB_SEGMENT out;
    out.name("ptr");
    out.root(object);
    const std::vector<std::uint8_t> bytes = out.bytes();
    PDB_SEGMENT in(bytes, "test");
    in.name("ptr");
    T* read = nullptr;
    in.root(read);
    return std::unique_ptr<T>(read);
}

// The segment bytes of a root record.
template <class T>
std::vector<std::uint8_t> segment_bytes(T* object)
{
    // Stops at the written bytes, so that the damage tests can cut or splice them before reading.
    PDB_SEGMENT out;
    out.name("ptr");
    out.root(object);
    return out.bytes();
}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------
TEST(AdapterRecords, EveryClassComesBackEqualThroughTheArchiveForm)
{
    // A negative channel, and below a mask with its top bit set, show that sign and full width
    // survive.
    PGMIO_CHANNEL_PIN_PAIR pair("NCONFIG", -7);
    EXPECT_EQ(*round_trip(&pair), pair);
    PGMIO_PIN_BIT_MASK mask(200, 0xDEADBEEFu);
    EXPECT_EQ(*round_trip(&mask), mask);
    PGMIO_DIE_PKG_PAIR die_pkg(die(1045), 1517);
    EXPECT_EQ(*round_trip(&die_pkg), die_pkg);

    std::unique_ptr<PGMIO_ADAPTER_MAPPING> mapping(full_mapping());
    EXPECT_TRUE(*round_trip(mapping.get()) == *mapping);
    PGMIO_ADAPTER_MAPPING empty;
    EXPECT_TRUE(*round_trip(&empty) == empty);

    // An entry whose ids 36 and 37 share one adapter keeps it shared.
    PGMIO_ADAPTER_ENTRY entry;
    // The entry receives raw pointers and the test keeps no owner for them. One pointer under two
    // ids is legal in an entry, whereas one mask in two mappings is a read error.
    PGMIO_ADAPTER_MAPPING* shared = full_mapping(1);
    ASSERT_TRUE(entry.insert_adapter_info(36, shared));
    ASSERT_TRUE(entry.insert_adapter_info(37, shared));
    ASSERT_TRUE(entry.insert_adapter_info(-5, full_mapping(2)));
    std::unique_ptr<PGMIO_ADAPTER_ENTRY> read = round_trip(&entry);
    EXPECT_TRUE(*read == entry);
    // Comparing pointers tests the sharing itself: two separate mappings with equal content would
    // fail here.
    EXPECT_EQ(read->get_adapter_map().at(36), read->get_adapter_map().at(37));
    EXPECT_NE(read->get_adapter_map().at(36), read->get_adapter_map().at(-5));
}

TEST(AdapterRecords, CopiesOwnTheirListsAndSharingSurvivesTheCopy)
{
    auto source = std::make_unique<PGMIO_ADAPTER_ENTRY>();
    PGMIO_ADAPTER_MAPPING* shared = full_mapping();
    source->insert_adapter_info(36, shared);
    source->insert_adapter_info(40, shared);
    source->insert_adapter_info(41, full_mapping(3));
    PGMIO_ADAPTER_ENTRY copy(*source);
    PGMIO_ADAPTER_ENTRY assigned;
    // The target already holds id 1, so the assignment has to replace content and not merge it.
    // The size check of 3 below (36, 40 and 41) fails if id 1 survives.
    assigned.insert_adapter_info(1, full_mapping());
    assigned = copy;
    source.reset();  // the copies must not lean on the source's lists
    // Built afresh, because the mappings of the source are gone by now and cannot serve as the
    // reference.
    std::unique_ptr<PGMIO_ADAPTER_MAPPING> expected(full_mapping());
    for (const PGMIO_ADAPTER_ENTRY* e : {&copy, &assigned}) {
        ASSERT_EQ(e->get_adapter_map().size(), 3u);
        EXPECT_TRUE(*e->get_adapter_map().at(36) == *expected);
        EXPECT_EQ(e->get_adapter_map().at(36), e->get_adapter_map().at(40));
        EXPECT_FALSE(*e->get_adapter_map().at(41) == *expected);
    }

    PGMIO_ADAPTER_MAPPING m1(*expected);
    PGMIO_ADAPTER_MAPPING m2;
    m2 = m1;
    // Self-assignment must not release the lists before copying them. The comparison below runs
    // after the original is gone, so it also reads the lists that both copies own.
    m2 = m2;
    expected.reset();
    EXPECT_TRUE(m1 == m2);
    // Equal content in different list objects proves a deep copy; a shared list would have two
    // owners.
    EXPECT_NE(m1.get_sdin_list(die(410)), m2.get_sdin_list(die(410)));
}

TEST(AdapterRecords, Lookups)
{
    std::unique_ptr<PGMIO_ADAPTER_MAPPING> m(full_mapping());
    // The count is the length of the pair list, so TCK and TDO count separately although both sit
    // on channel 1.
    EXPECT_EQ(m->get_n_ios(), 5u);
    EXPECT_EQ(m->get_n_pins(), 44);
    EXPECT_EQ(m->get_n_chgrps(), 2);

    // Channel to pin: the first pair with the channel.
    EXPECT_EQ(m->get_channel_to_pin(1), "TCK");
    EXPECT_EQ(m->get_channel_to_pin(5), "IO1");
    // An unknown channel gives an empty name, and an unknown pin below gives -1; neither is an
    // error.
    EXPECT_EQ(m->get_channel_to_pin(99), "");

    // Pin to channel: the name is upper-cased; a stored lower-case name is never found.
    EXPECT_EQ(m->get_pin_to_channel("tdi"), 2);
    EXPECT_EQ(m->get_pin_to_channel("TDO"), 1);
    EXPECT_EQ(m->get_pin_to_channel("io2"), -1);
    EXPECT_EQ(m->get_pin_to_channel("IO2"), -1);
    EXPECT_EQ(m->get_pin_to_channel("NOPE"), -1);

    struct CASE {
        int die;
        int pins;
        bool supported;
    };
    // Own pin count: the die list only (410 is also listed as compatible in 100 pins).
    const CASE cases[] = {{410, 44, true},  {430, 44, true},  {420, 44, false},  {420, 48, true},
                          {410, 48, false}, {410, 100, true}, {430, 100, false}, {999, 44, false}};
    // At another pin count, die and count must match the same compatible pair: 420 in 48 and 410
    // in 100 pass, while 410 in 48 and 430 in 100 fail although each value is known on its own.
    for (const CASE& c : cases)
        EXPECT_EQ(m->is_device_supported(die(c.die), c.pins), c.supported) << c.die << " in " << c.pins;
    EXPECT_TRUE(m->is_die_type_supported(die(430)));
    // Only the mapping's own die list counts here, so 420 is refused although it is a compatible
    // die in 48 pins.
    EXPECT_FALSE(m->is_die_type_supported(die(420)));

    ASSERT_NE(m->get_p2c_list(die(410)), nullptr);
    EXPECT_EQ(m->get_p2c_list(die(410))->size(), 2u);
    EXPECT_EQ(m->get_p2c_list(die(420)), nullptr);
    ASSERT_NE(m->get_sdin_list(die(410)), nullptr);
    EXPECT_EQ(m->get_sdin_list(die(410))->at(1)->m_bit_mask, 0xFFFFFFFFu);
    EXPECT_EQ(m->get_sdin_list(die(430)), nullptr);
    EXPECT_EQ(m->get_rdin_list(die(430))->at(0)->m_chn, 5);
    // An empty list and a missing one differ: die 410 has an SCO entry without masks, while a die
    // that has no entry in a map gives null, as the RDO/SDO lookup below shows. Callers have to
    // test for null before they use a list.
    EXPECT_TRUE(m->get_sco_list(die(410))->empty());
    EXPECT_EQ(m->get_rdo_sdo_list(die(410)), nullptr);
    EXPECT_EQ(m->get_die_types(), (std::vector<DEV_DEVICE_ENUM>{die(410), die(430)}));
    EXPECT_EQ(m->get_exclusive_channels_list(), (std::vector<std::int32_t>{0, -1, 47}));
}

TEST(AdapterRecords, EntryInsertsOnceAndPromptsForUnknownIds)
{
    MessageCapture capture;
    PGMIO_ADAPTER_ENTRY entry;
    PGMIO_ADAPTER_MAPPING* first = full_mapping(1);
    EXPECT_TRUE(entry.insert_adapter_info(40, first));
    // A refused insert leaves the mapping with the caller, so the test keeps it in a unique_ptr.
    // The first mapping, which was accepted, has no owner here.
    std::unique_ptr<PGMIO_ADAPTER_MAPPING> second(full_mapping(2));
    EXPECT_FALSE(entry.insert_adapter_info(40, second.get()));
    EXPECT_EQ(entry.get_adapter_info(40), first);
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    // The inserts, even the refused one, were silent. Asking for an unknown id gives null and
    // exactly one message.
    EXPECT_EQ(entry.get_adapter_info(41), nullptr);
    ASSERT_EQ(capture.messages().size(), 1u) << capture.dump();
    EXPECT_EQ(capture.messages()[0].id, UNRECOGNIZED_ADAPTER);
    EXPECT_EQ(capture.messages()[0].kind, MSG_KIND::PROMPT);
}

// ---------------------------------------------------------------------------
// Damaged archive content
// ---------------------------------------------------------------------------
TEST(AdapterArchiveForm, EveryTruncationIsAReadErrorThatKeepsNothing)
{
    // Two ids on one mapping and a third on its own put both full records and a reference to an
    // earlier object into the bytes, so the cuts fall in both kinds of content.
    PGMIO_ADAPTER_ENTRY entry;
    PGMIO_ADAPTER_MAPPING* shared = full_mapping();
    entry.insert_adapter_info(36, shared);
    entry.insert_adapter_info(37, shared);
    entry.insert_adapter_info(7, full_mapping(1));
    const std::vector<std::uint8_t> bytes = segment_bytes(&entry);
    // Runs from no bytes at all to one byte short; the full size is left out because it is the
    // valid form.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(size));
        PDB_SEGMENT in(cut, "cut");
        PGMIO_ADAPTER_ENTRY* read = nullptr;
        EXPECT_THROW(in.root(read), PDB_EXCEPTION) << size;
        // The pointer must still be null after the throw, or the caller could use or release a
        // half-read record.
        EXPECT_EQ(read, nullptr);
    }
}

TEST(AdapterArchiveForm, AMaskReachedTwiceIsAReadError)
{
    // An archive whose SDIN and SCO lists hold one mask (the second list
    // refers back to the mask stored in the first, object 1 after the
    // mapping): read as it is, the mask would be released twice.
    PGMIO_ADAPTER_MAPPING twice;
    // The two masks are separate objects with equal values, so writing stores both in full and
    // with the same bytes. That lets one byte pattern find both places, and the test's own mapping
    // still releases each mask once.
    twice.set_sdin_map(masks(410, {{1, 1}}));
    twice.set_sco_map(masks(410, {{1, 1}}));
    const std::vector<std::uint8_t> bytes = segment_bytes(&twice);
    const std::vector<std::uint8_t> mask = segment_bytes(twice.get_sdin_list(die(410))->front());
    const auto first = std::search(bytes.begin(), bytes.end(), mask.begin(), mask.end());
    ASSERT_NE(first, bytes.end());
    // Starting one byte after the first hit finds the other copy. SDIN is written before SCO, so
    // the second hit is the SCO mask.
    const auto second = std::search(first + 1, bytes.end(), mask.begin(), mask.end());
    ASSERT_NE(second, bytes.end());
    // Keeps what precedes the second mask, puts the reference in its place and then appends what
    // followed the mask. The rest of the record stays intact, so the shared mask is the only
    // damage.
    std::vector<std::uint8_t> aliased(bytes.begin(), second);
    for (std::uint8_t b : {2, 1, 0, 0, 0}) aliased.push_back(b);  // reference to object 1
    aliased.insert(aliased.end(), second + static_cast<long>(mask.size()), bytes.end());

    PDB_SEGMENT in(aliased, "aliased");
    PGMIO_ADAPTER_MAPPING* read = nullptr;
    // The reference is well formed, so resolving it is not enough to refuse the record. The
    // mapping's own check has to notice that the same mask pointer comes up a second time.
    EXPECT_THROW(in.root(read), PDB_EXCEPTION);
    EXPECT_EQ(read, nullptr);
}

// ---------------------------------------------------------------------------
// Server and manager
// ---------------------------------------------------------------------------
class AdapterServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The subdirectory has to exist before build() writes the archive into it.
        std::filesystem::create_directories(dir.file("programmer"));
        env = std::make_unique<EnvOverride>("BRENMOR_DEVDB_DIR", dir.path());
    }
    void TearDown() override
    {
        // The manager instance and the server's state are shared by the whole process, so they are
        // reset here to keep one test's archive from reaching the next. The same end_read() and
        // begin_read() pair follows each completed write in these tests.
        PGMIO_ADAPTER_MANAGER::delete_instance();
        PGMIO_ADAPTER_DATA_SERVER::end_read();
        PGMIO_ADAPTER_DATA_SERVER::begin_read();
    }
    std::string archive_file() const { return dir.file("programmer/adapter_db.ddb"); }

    // Builds the archive with adapters 36 and 37 (one mapping) and 40.
    void build()
    {
        PGMIO_ADAPTER_DATA_SERVER::begin_write();
        PGMIO_ADAPTER_MAPPING* shared = full_mapping(1);
        // A failed ASSERT leaves only build(), not the test that called it, so the test would go
        // on with an incomplete archive.
        ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(36, shared));
        ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(37, shared));
        ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(40, full_mapping(2)));
        std::unique_ptr<PGMIO_ADAPTER_MAPPING> again(full_mapping(3));
        EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(40, again.get()));
        ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::end_write());
        // A successful end_write() closes the server, so later lookups have to come from the file
        // and not from the records just inserted.
        EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
        PGMIO_ADAPTER_DATA_SERVER::end_read();
        PGMIO_ADAPTER_DATA_SERVER::begin_read();
    }

    // Declared before env, so it is destroyed after it: the directory object outlives the override
    // that points to it.
    TempDir dir;
    std::unique_ptr<EnvOverride> env;
};

TEST_F(AdapterServer, BuildThenReadThroughTheManager)
{
    build();
    MessageCapture capture;
    PGMIO_ADAPTER_MANAGER* manager = PGMIO_ADAPTER_MANAGER::get_instance();
    EXPECT_EQ(manager, PGMIO_ADAPTER_MANAGER::get_instance());
    manager->begin();
    manager->begin();
    PGMIO_ADAPTER_MAPPING* a36 = manager->get_adapter_info(36);
    ASSERT_NE(a36, nullptr);
    std::unique_ptr<PGMIO_ADAPTER_MAPPING> expected(full_mapping(1));
    EXPECT_TRUE(*a36 == *expected);
    // The same pointer for both ids shows that sharing survives the file and the manager, not just
    // equal content.
    EXPECT_EQ(manager->get_adapter_info(37), a36);
    expected.reset(full_mapping(2));
    EXPECT_TRUE(*manager->get_adapter_info(40) == *expected);
    // Checked before id 41 is asked for, since that lookup is meant to add a message.
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    EXPECT_EQ(manager->get_adapter_info(41), nullptr);
    EXPECT_TRUE(capture.has_id(UNRECOGNIZED_ADAPTER));

    // Two begins and one end keep the archive open; the second end closes it.
    manager->end();
    EXPECT_TRUE(PGMIO_ADAPTER_DATA_SERVER::is_init());
    manager->end();
    EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
    manager->end();  // unbalanced: nothing happens
    // The extra end() must not take the count below zero, or the next begin() would not bring it
    // to one.
    EXPECT_EQ(manager->get_begin_count(), 0);
}

TEST_F(AdapterServer, BuildingAddsToAnExistingArchive)
{
    build();
    PGMIO_ADAPTER_DATA_SERVER::begin_write();
    ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(50, full_mapping(4)));
    std::unique_ptr<PGMIO_ADAPTER_MAPPING> again(full_mapping(5));
    // Id 36 is refused only if begin_write() has loaded the existing archive. The refused mapping
    // has seed 5, so the comparison with seed 1 after reopening shows that the stored one was
    // kept.
    EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::insert_adapter_info(36, again.get()));
    ASSERT_TRUE(PGMIO_ADAPTER_DATA_SERVER::end_write());
    PGMIO_ADAPTER_DATA_SERVER::end_read();
    PGMIO_ADAPTER_DATA_SERVER::begin_read();
    std::unique_ptr<PGMIO_ADAPTER_MAPPING> expected(full_mapping(1));
    EXPECT_TRUE(*PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(36) == *expected);
    expected.reset(full_mapping(4));
    EXPECT_TRUE(*PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(50) == *expected);
}

TEST_F(AdapterServer, MissingOrDamagedArchiveIsAnErrorAndNoAdapter)
{
    {
        MessageCapture capture;
        // Nothing has been built yet, so the file is missing. That is reported under a different
        // id from the damaged file below.
        EXPECT_EQ(PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(36), nullptr);
        EXPECT_TRUE(capture.has_id(FILE_IO_ERROR)) << capture.dump();
        EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
    }
    build();
    std::ifstream in(archive_file(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With more than 40 bytes, each size below is a real cut and half the file is no shorter than
    // the fixed 20.
    ASSERT_GT(bytes.size(), 40u);
    const std::size_t sizes[] = {0, 8, 20, bytes.size() / 2, bytes.size() - 1};
    for (std::size_t size : sizes) {
        {
            // Each cut is written from the full copy in memory, not from the previous cut. The
            // inner block closes the stream, so the bytes are on disk before the server opens the
            // file.
            std::ofstream out(archive_file(), std::ios::binary | std::ios::trunc);
            out.write(bytes.data(), static_cast<std::streamsize>(size));
        }
        // A new capture for each size keeps a message from an earlier cut from satisfying the
        // check.
        MessageCapture capture;
        EXPECT_EQ(PGMIO_ADAPTER_DATA_SERVER::get_adapter_info(36), nullptr) << size;
        EXPECT_TRUE(capture.has_id(CORRUPTED_FILE)) << size << capture.dump();
        // The failed read has to leave the server closed; otherwise the next size would be tested
        // against old state and not the new file.
        EXPECT_FALSE(PGMIO_ADAPTER_DATA_SERVER::is_init());
    }
}

TEST_F(AdapterServer, EndWriteOnAClosedServerIsAnInternalError)
{
    // No write was begun, so the server is closed and end_write() must fail on its is_init()
    // condition.
    PGM_TEST::expect_internal_error("is_init()", "pgm/pgmio/pgmio_adapter_data_server",
                                    [] { PGMIO_ADAPTER_DATA_SERVER::end_write(); });
}

// ---------------------------------------------------------------------------
// The shipped archive
// ---------------------------------------------------------------------------
TEST(AdapterBuiltArchive, ReadsBackEqualToItsTextSource)
{
    PGMIO_ADAPTER_ENTRY source;
    std::string error;
    ASSERT_TRUE(ADAPTER_TEXT::parse_file(PGM_ADAPTER_SOURCE, source, error)) << error;
    // Guards against an almost empty source, for which the loop below would pass while comparing
    // next to nothing.
    ASSERT_GE(source.get_adapter_map().size(), 3u);

    EnvOverride env("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR);
    MessageCapture capture;
    PGMIO_ADAPTER_MANAGER* manager = PGMIO_ADAPTER_MANAGER::get_instance();
    manager->begin();
    // Sets of pointers count separate mappings. If two ids share one mapping in the text but the
    // archive held two equal copies, the content checks would pass and only the sizes would
    // differ.
    std::set<const PGMIO_ADAPTER_MAPPING*> distinct_source, distinct_read;
    for (const auto& [id, mapping] : source.get_adapter_map()) {
        const PGMIO_ADAPTER_MAPPING* read = manager->get_adapter_info(id);
        ASSERT_NE(read, nullptr) << id;
        EXPECT_TRUE(*read == *mapping) << id;
        distinct_source.insert(mapping);
        distinct_read.insert(read);
    }
    EXPECT_EQ(distinct_read.size(), distinct_source.size());
    EXPECT_TRUE(capture.messages().empty()) << capture.dump();
    // Balances the begin() above. The instance is deleted while the override is still in force, so
    // later tests start with a new manager.
    manager->end();
    PGMIO_ADAPTER_MANAGER::delete_instance();
}

TEST(AdapterText, ErrorsNameTheLine)
{
    struct CASE {
        const char* text;
        const char* error;
    };
    // The prefix is the name passed to the parser and the line number. Incomplete adapters are
    // reported at "end", or one past the last line if "end" is missing, hence 4 for a text of
    // three lines. The values 256 and 0x100000000 are the first beyond their ranges.
    const CASE cases[] = {
        {"pins 4\n", "t:1: \"adapter\" or \"same\" expected"},
        {"adapter 1\npackage 3\nend\n", "t:3: adapter 1 needs package and pins"},
        {"adapter 1\npackage 3\npins 4\nend\nadapter 1\n", "t:5: adapter 1 is defined twice"},
        {"adapter 1\npackage 3\npins x\n", "t:3: \"pins <n>\" expected"},
        {"adapter 1\nchannel_groups 256\n", "t:2: \"channel_groups <0..255>\" expected"},
        {"adapter 1\nsdin 410 256 1\n", "t:2: \"sdin <die> <channel 0..255> <32-bit mask>\" expected"},
        {"adapter 1\nsco 410 1 0x100000000\n", "t:2: \"sco <die> <channel 0..255> <32-bit mask>\" expected"},
        {"adapter 1\nwires 3\n", "t:2: unknown statement \"wires\""},
        {"same 2 1\n", "t:1: adapter 1 is not defined yet"},
        {"adapter 1\npackage 3\npins 4\n", "t:4: adapter 1 has no \"end\""},
    };
    for (const CASE& c : cases) {
        PGMIO_ADAPTER_ENTRY entry;
        std::string error;
        EXPECT_FALSE(ADAPTER_TEXT::parse_text(c.text, "t", entry, error)) << c.text;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the parser may add detail after the expected text.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // A failed parse must leave the entry empty even when an earlier adapter was complete, as
        // in the text that defines adapter 1 twice.
        EXPECT_TRUE(entry.get_adapter_map().empty());
    }
}

}  // namespace
