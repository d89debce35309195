// The programming-record file reader: header, record layout, section
// readers and refusal of truncated or corrupted files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pcfgen_text.h"
#include "pgm_test_support.h"
#include "pgmio_pcf_info_export.h"

namespace {

using PGM_TEST::MessageCapture;

// Little-endian byte builder for hand-made files.
struct BYTES {
    std::string b;
    // Stores the low byte first, so 0x1234 becomes 0x34, 0x12. Returning *this lets calls be
    // chained in the order of the stored fields.
    BYTES& u16(std::uint16_t v)
    {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8));
        return *this;
    }
    BYTES& u32(std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    BYTES& raw(const std::string& s)
    {
        b += s;
        return *this;
    }
    // Overwrites four bytes that are already in b and does not grow it, so at + 4 must not pass
    // the end. The corruption tests use it to patch one header word of a finished file.
    void put32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void put16(std::size_t at, std::uint16_t v)
    {
        b[at] = static_cast<char>(v & 0xFF);
        b[at + 1] = static_cast<char>(v >> 8);
    }
};

// Builds the 8-byte file header: a 6-byte name padded with zero bytes, then the version as a
// 16-bit word. A longer name is cut to six characters. "pcf" leaves three zero bytes, while "pcfx"
// differs from it in the fourth byte, which is enough to be refused.
std::string header(const char* name = "pcf", std::int16_t version = 16)
{
    std::string h(6, '\0');
    std::memcpy(h.data(), name, std::min<std::size_t>(std::strlen(name), 6));
    BYTES v;
    v.u16(static_cast<std::uint16_t>(version));
    return h + v.b;
}

// The sections of one hand-made record.
struct RECORD_LAYOUT {
    std::uint16_t kind = 0;
    std::uint16_t flags = 0;
    // All inner vectors must have the same length, because append_record takes the one stored
    // length from the first of them.
    std::vector<std::vector<std::uint16_t>> sids;  // each: sid_length words
    std::uint16_t n_fields = 1;
    std::uint16_t n_exceptions = 1;
    std::uint16_t n_jedec = 1;
    std::uint16_t n_sequence = 2;
};

// One record placed at the end of bytes; the sections come in the order
// sequence, sids, jedec, exceptions, parameters, fields (not the header's
// order) to show that the offsets, not the order, count.
void append_record(BYTES& f, const RECORD_LAYOUT& s, bool more)
{
    // Remembers where this record begins, so that the check at the end can measure it apart from
    // records appended earlier.
    const std::size_t start = f.b.size();
    const std::uint16_t n_sid = static_cast<std::uint16_t>(s.sids.size());
    const std::uint16_t sid_length = n_sid ? static_cast<std::uint16_t>(s.sids[0].size()) : 0;
    // The body is built ahead of the header because the header stores its size and offsets. Each
    // offset is 48, the header length, plus the body bytes written so far, so it counts from the
    // start of the record and not of the file. With two sequence words, the silicon IDs begin at
    // 48 + 4 = 52.
    BYTES body;
    const std::uint32_t seq_off = 48 + static_cast<std::uint32_t>(body.b.size());
    for (std::uint16_t i = 0; i < s.n_sequence; ++i) body.u16(static_cast<std::uint16_t>(0x5100 + i));
    const std::uint32_t sid_off = 48 + static_cast<std::uint32_t>(body.b.size());
    for (const auto& sid : s.sids)
        for (std::uint16_t w : sid) body.u16(w);
    const std::uint32_t jed_off = 48 + static_cast<std::uint32_t>(body.b.size());
    // Each JEDEC entry takes 16 bytes: four 16-bit words and two 32-bit words. The last value
    // varies with the index, so that entries can be told apart.
    for (std::uint16_t i = 0; i < s.n_jedec; ++i) body.u16(3).u16(4).u16(8).u16(1).u32(0xF0).u32(2 + i);
    const std::uint32_t exc_off = 48 + static_cast<std::uint32_t>(body.b.size());
    for (std::uint16_t i = 0; i < s.n_exceptions; ++i) body.u16(7).u16(8).u32(0x11).u32(0x1000 + i);
    const std::uint32_t par_off = 48 + static_cast<std::uint32_t>(body.b.size());
    // One parameter block per silicon ID, 4 + 115 * 2 + 2 = 236 bytes long. Setting i of block p
    // holds p * 1000 + i, so setting 1 of block 1 is 1001 and its last setting is 1114. A reader
    // that took 234 bytes as the step would show up in the second block.
    for (std::uint16_t p = 0; p < n_sid; ++p) {
        body.u32(0x80u + p);
        for (std::uint16_t i = 0; i < 115; ++i) body.u16(static_cast<std::uint16_t>(p * 1000 + i));
        body.u16(0xBEEF);  // reserved
    }
    const std::uint32_t fld_off = 48 + static_cast<std::uint32_t>(body.b.size());
    // Each field takes 20 bytes, of which the final reserved word is filled with a marker. The
    // leading word and the 100 + i value identify the field.
    for (std::uint16_t i = 0; i < s.n_fields; ++i)
        body.u16(i).u16(2).u16(0x10).u16(0x2).u32(0xFFFF).u16(0x40).u32(100 + i).u16(0xDEAD);  // reserved
    // The header adds up to 4 + 8 * 2 + 7 * 4 = 48 bytes. The corruption tests patch it by
    // position: field count at 4, silicon-ID length at 14, field offset at 20, parameter offset at
    // 28, JEDEC offset at 36 and the more word at 44. Reordering these calls would make them
    // damage other words.
    f.u32(48 + static_cast<std::uint32_t>(body.b.size()))
        .u16(s.n_fields)
        .u16(n_sid)
        .u16(s.n_exceptions)
        .u16(s.kind)
        .u16(s.n_jedec)
        .u16(sid_length)
        .u16(s.n_sequence)
        .u16(s.flags)
        .u32(fld_off)
        .u32(sid_off)
        .u32(par_off)
        .u32(exc_off)
        .u32(jed_off)
        .u32(seq_off)
        .u32(more ? 1 : 0);
    f.raw(body.b);
    // Guards the literal 48 used in the offsets above: a word added to the header without changing
    // it would fail here.
    EXPECT_EQ(f.b.size() - start, 48 + body.b.size());
}

// Reads bytes as a file; returns the list (owned by the caller) or null.
std::unique_ptr<PGMIO_PCF_FILE_INFO_LIST, void (*)(PGMIO_PCF_FILE_INFO_LIST*)> read_bytes(const std::string& bytes,
                                                                                          bool* header_ok = nullptr)
{
    std::istringstream in(bytes);
    FIO_BIN_IFILE file(in);
    PGMIO_PCF_FILE_INFO_LIST* list = nullptr;
    // The header is read first, and examine_control_file then goes on from the same file object.
    // When the header is refused, the records are not tried and list stays null.
    const bool ok = PGMIO_PCF_DATA_SERVER::ge_fread_header(file);
    if (header_ok) *header_ok = ok;
    if (ok) list = PGMIO_PCF_DATA_SERVER::examine_control_file(file, "test.pcf");
    // The deleter is the library's own list release function. unique_ptr does not call it for a
    // null list, so a refused file needs no special handling.
    return {list, pgmio_delete_pcf_file_info_list};
}

TEST(PcfFile, HeaderNameAndVersion)
{
    // The name is matched without regard to case, but the version must be exactly 16. The last two
    // inputs are shorter than the 8-byte header, so they cover a header that ends early.
    struct CASE {
        std::string bytes;
        bool accepted;
    } cases[] = {
        {header("pcf", 16), true},   {header("PCF", 16), true},   {header("Pcf", 16), true},
        {header("pcf", 15), false},  {header("pcf", 17), false},  {header("pof", 16), false},
        {header("pcfx", 16), false}, {std::string("pcf"), false}, {std::string(), false},
    };
    for (const CASE& c : cases) {
        std::istringstream in(c.bytes);
        FIO_BIN_IFILE file(in);
        EXPECT_EQ(PGMIO_PCF_DATA_SERVER::ge_fread_header(file), c.accepted) << c.bytes;
    }
    // Another kind name puts the file back at its start.
    std::istringstream in(header("pof", 16));
    FIO_BIN_IFILE file(in);
    EXPECT_FALSE(PGMIO_PCF_DATA_SERVER::ge_fread_header(file));
    EXPECT_EQ(file.tell(), 0u);
}

TEST(PcfFile, OneRecordWithTwoSiliconIdsOfThreeWords)
{
    BYTES f;
    f.raw(header());
    RECORD_LAYOUT layout;
    layout.flags = 0x1234;
    layout.sids = {{1, 2, 3}, {4, 5, 6}};
    layout.n_fields = 2;
    append_record(f, layout, false);

    MessageCapture capture;
    auto list = read_bytes(f.b);
    ASSERT_TRUE(list) << capture.dump();
    ASSERT_EQ(list->size(), 1u);
    const PGMIO_PCF_FILE_INFO& r = *list->front();
    EXPECT_EQ(r.get_n_fields(), 2);
    EXPECT_EQ(r.get_n_sid_values(), 2);
    EXPECT_EQ(r.get_sid_length(), 3);
    EXPECT_EQ(r.get_flags(), 0x1234);
    // The IDs are stored as one flat array, so two IDs of three words are read as six consecutive
    // values, ID by ID.
    EXPECT_EQ(std::vector<std::uint16_t>(r.get_sid_values(), r.get_sid_values() + 6),
              (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
    // Parameter blocks are 236 bytes apart: the reserved word is skipped.
    const PGMIO_PCF_PARAMETERS* p = r.get_pcf_parameters();
    EXPECT_EQ(p[0].flags, 0x80u);
    EXPECT_EQ(p[0].vcc, 0);
    EXPECT_EQ(p[0].bulk_erase_abort_on_fail, 114);
    EXPECT_EQ(p[1].flags, 0x81u);
    EXPECT_EQ(p[1].vpd, 1001);
    EXPECT_EQ(p[1].bulk_erase_abort_on_fail, 1114);
    // Data fields are 20 bytes apart.
    ASSERT_EQ(r.get_data_fields()->size(), 2u);
    EXPECT_EQ(*r.get_data_fields()->at(1), PGMIO_PCF_FIELD(1, 2, 0x10, 0x2, 0xFFFF, 0x40, 101));
    // The count is put together from two 16-bit halves of the field: 0x2 * 65536 + 0x10 = 131088.
    EXPECT_EQ(r.get_device_bit_count(), 131088u);
    EXPECT_EQ(*r.get_exception_list()->at(0), PGMIO_PCF_EXCEP(7, 8, 0x11, 0x1000));
    // One JEDEC count serves columns and rows; the reserved word (1) is ignored.
    EXPECT_EQ(*r.get_jedec_list()->at(0), PGMIO_PCF_JEDEC(3, 4, 8, 8, 0xF0, 2));
    EXPECT_EQ(r.get_sequence()[1], 0x5101);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(PcfFile, RecordChainAndFormatKinds)
{
    // Kinds 0 and 1 are the known ones. An unknown kind is tolerated when another record follows
    // it, but as the last record it makes the whole file refused, even though the record before it
    // was good.
    struct CASE {
        const char* name;
        std::vector<std::uint16_t> kinds;
        std::size_t expected;  // 0 = refused
    } cases[] = {
        {"two records", {0, 1}, 2},
        {"unknown kind first", {2, 0}, 2},
        {"unknown kind last", {0, 5}, 0},
        {"three records", {1, 1, 0}, 3},
    };
    for (const CASE& c : cases) {
        BYTES f;
        f.raw(header());
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            RECORD_LAYOUT layout;
            layout.kind = c.kinds[i];
            // The silicon ID holds the record's own index, so the check further down also proves
            // that the list keeps the file order.
            layout.sids = {{static_cast<std::uint16_t>(i)}};
            append_record(f, layout, i + 1 < c.kinds.size());
        }
        MessageCapture capture;
        auto list = read_bytes(f.b);
        if (c.expected == 0) {
            EXPECT_FALSE(list) << c.name;
            EXPECT_EQ(capture.count(MSG_KIND::ERROR), 1u) << c.name;
            continue;
        }
        ASSERT_TRUE(list) << c.name << capture.dump();
        ASSERT_EQ(list->size(), c.expected) << c.name;
        for (std::size_t i = 0; i < c.kinds.size(); ++i) {
            const PGMIO_PCF_FILE_INFO& r = *list->at(i);
            EXPECT_EQ(r.get_data_fields()->size(), 1u);
            // A record of an unknown kind keeps only its fields and counts.
            EXPECT_EQ(r.get_pcf_parameters() != nullptr, c.kinds[i] <= 1) << c.name << " record " << i;
            if (c.kinds[i] <= 1) {
                EXPECT_EQ(r.get_sid_values()[0], i);
            }
        }
    }
}

TEST(PcfFile, EmptySectionsGiveEmptyLists)
{
    BYTES f;
    f.raw(header());
    RECORD_LAYOUT layout;
    // No silicon IDs are set, so the record has no parameter blocks either. One field stays, to
    // keep the record from being entirely empty.
    layout.n_fields = 1;
    layout.n_exceptions = 0;
    layout.n_jedec = 0;
    layout.n_sequence = 0;
    append_record(f, layout, false);
    auto list = read_bytes(f.b);
    ASSERT_TRUE(list);
    const PGMIO_PCF_FILE_INFO& r = *list->front();
    // The list must exist even with nothing in it, and the next line dereferences it, hence
    // ASSERT.
    ASSERT_NE(r.get_exception_list(), nullptr);
    EXPECT_TRUE(r.get_exception_list()->empty());
    EXPECT_TRUE(r.get_jedec_list()->empty());
    EXPECT_EQ(r.get_n_sid_values(), 0);
}

// Offsets of the header fields of the first record (file offset 8).
constexpr std::size_t REC = 8;

TEST(PcfFile, CorruptedFilesAreRefusedWithAMessage)
{
    BYTES good;
    good.raw(header());
    RECORD_LAYOUT layout;
    layout.sids = {{1, 2}};
    append_record(good, layout, false);
    // The length of the single record, header included: 48 + 4 sequence + 4 ID + 16 JEDEC + 12
    // exception + 236 parameter + 20 field bytes = 340. It serves as the boundary value for the
    // cases below.
    const std::uint32_t size = static_cast<std::uint32_t>(good.b.size() - REC);

    // Each case breaks one rule and names the text its message must contain. A field section at
    // 340 - 10 = 330 needs 20 bytes and so ends at 350, past the record. The parameter offset
    // 0xFFFFFFF0 plus 236 wraps to 220 in 32-bit arithmetic, which would look valid, so that case
    // demands a check that does not overflow.
    struct CASE {
        const char* name;
        std::function<void(BYTES&)> damage;
        const char* detail;
    } cases[] = {
        {"record size below the header", [](BYTES& f) { f.put32(REC, 20); }, "below the 48-byte"},
        {"record size 0 with more set",
         [](BYTES& f) {
             // With size 0 and more set, a reader that steps forward by the record size would come
             // back to the same record without end.
             f.put32(REC, 0);
             f.put32(REC + 44, 1);
         },
         "below the 48-byte"},
        {"record past the end of the file", [&](BYTES& f) { f.put32(REC, size + 1); }, "past the end"},
        {"more set but nothing follows", [](BYTES& f) { f.put32(REC + 44, 1); }, "past the end"},
        {"field section outside the record", [&](BYTES& f) { f.put32(REC + 20, size - 10); }, "data fields"},
        {"field offset inside the header", [](BYTES& f) { f.put32(REC + 20, 4); }, "data fields"},
        {"huge field count", [](BYTES& f) { f.put16(REC + 4, 0xFFFF); }, "data fields"},
        {"huge silicon-id length", [](BYTES& f) { f.put16(REC + 14, 0xFFFF); }, "silicon-ID"},
        {"parameter offset near 4 GiB", [](BYTES& f) { f.put32(REC + 28, 0xFFFFFFF0u); }, "parameter blocks"},
        {"jedec section outside the record", [&](BYTES& f) { f.put32(REC + 36, size); }, "JEDEC"},
        {"truncated body", [](BYTES& f) { f.b.resize(f.b.size() - 1); }, "past the end"},
        {"truncated record header", [](BYTES& f) { f.b.resize(REC + 30); }, "past the end"},
        {"header only", [](BYTES& f) { f.b.resize(REC); }, "past the end"},
    };
    for (const CASE& c : cases) {
        // Works on a fresh copy, so that the damage of one case does not carry over to the next.
        BYTES bad = good;
        c.damage(bad);
        MessageCapture capture;
        bool header_ok = false;
        auto list = read_bytes(bad.b, &header_ok);
        // The file header is intact in every case, so the refusal has to come from reading the
        // records.
        EXPECT_TRUE(header_ok) << c.name;
        EXPECT_FALSE(list) << c.name;
        // Exactly one message is wanted, and ASSERT also protects the front() call that follows.
        ASSERT_EQ(capture.count(MSG_KIND::ERROR), 1u) << c.name << capture.dump();
        const auto& msg = capture.messages().front();
        EXPECT_EQ(msg.id_name, "EPGMIO_CORRUPTED_FILE") << c.name;
        EXPECT_NE(msg.text.find("test.pcf"), std::string::npos) << msg.text;
        EXPECT_NE(msg.text.find(c.detail), std::string::npos) << c.name << ": " << msg.text;
    }
}

TEST(PcfFile, EarlierRecordsAreReleasedWhenALaterOneIsBad)
{
    BYTES f;
    f.raw(header());
    RECORD_LAYOUT layout;
    layout.sids = {{1}};
    append_record(f, layout, true);
    // The file offset at which the second record begins: 8 + 338 = 346. Adding 20 reaches its
    // field offset word and leaves record 1 intact.
    const std::size_t second = f.b.size();
    append_record(f, layout, false);
    f.put32(second + 20, 0x7FFFFFFF);  // field section of record 2 far outside
    MessageCapture capture;
    auto list = read_bytes(f.b);  // under ASan a leak of record 1 fails the run
    EXPECT_FALSE(list);
    // Messages number the records from 1. The at(0) call throws when nothing was reported, which
    // fails the test too.
    EXPECT_NE(capture.messages().at(0).text.find("record 2"), std::string::npos) << capture.dump();
}

TEST(PcfFile, RandomMutationsNeverCrash)
{
    // A valid two-record file written from the text form.
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    ASSERT_TRUE(
        PCFGEN_TEXT::parse("record\nfield_bits 4096 0xFF 0 0\nfield 1 1 2 2 3 0x20 4\nexception 1 2 3 4\n"
                           "jedec 1 2 3 4 5\nsid 1 2\nparam vcc=3\nsid 3 4\nsequence 9 8 7\nend\n"
                           "record\nfield_bits 64 1 0 0\nsid 5\nend\n",
                           "mutate", records, error))
        << error;
    std::ostringstream out;
    ASSERT_TRUE(PCFGEN_WRITER::write(records, out, error)) << error;
    // The records can go as soon as they are written, because out holds its own bytes.
    PCFGEN_TEXT::release(records);
    const std::string valid = out.str();
    // Proves that the unmodified file is accepted, so that later refusals are due to the edits.
    ASSERT_TRUE(read_bytes(valid));

    // The fixed seed gives the same edits on each run, so a crash can be reproduced.
    std::mt19937 rng(20240611u);
    MessageCapture capture;  // keep the refusals quiet
    unsigned refused = 0;
    for (int round = 0; round < 1500; ++round) {
        std::string bytes = valid;
        // One to four edits are applied on top of each other, each working on what the previous
        // one left.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 4) {
                case 0:  // flip a byte of the first record header (sizes, counts, offsets)
                    bytes[8 + rng() % 48] = static_cast<char>(rng());
                    break;
                case 1:  // any byte
                    bytes[rng() % bytes.size()] = static_cast<char>(rng());
                    break;
                case 2:  // truncate
                    // The remainder is less than the current size, so this drops at least one byte
                    // and may leave none.
                    bytes.resize(rng() % bytes.size());
                    break;
                default:  // extreme value in a header word
                    // An earlier edit of the same round may have cut the file, so the fill needs
                    // the full 56 bytes. The highest position is 8 + 4 * 11 = 52, whose four bytes
                    // end exactly there.
                    if (bytes.size() >= 8 + 48) {
                        const std::size_t at = 8 + 4 * (rng() % 12);
                        std::memset(&bytes[at], (rng() & 1) ? 0xFF : 0x00, 4);
                    }
                    break;
            }
            // With no bytes left, a further edit would take a remainder by zero. The empty file is
            // still given to the reader below.
            if (bytes.empty()) break;
        }
        // An edited file may still be valid, so either outcome is accepted. An accepted list is
        // released at the end of the round.
        auto list = read_bytes(bytes);
        if (!list) ++refused;
    }
    // If no round were refused, the edits would not be reaching anything the reader checks.
    EXPECT_GT(refused, 0u);
}

TEST(PcfFile, WriterOutputReadsBackFieldByField)
{
    std::vector<PCFGEN_RECORD> records;
    std::string error;
    ASSERT_TRUE(
        PCFGEN_TEXT::parse("record\nflags 7\nfield_bits 0x20010 0xFF 0x1000 0\nexception 1 2 3 4\n"
                           "exception 5 6 7 8\njedec 1 2 8 0xF 1\nsid 0x10 0x20 0x30\n"
                           "param flags=0x80 vcc=50 jedec_table=2\nsid 0x11 0x21 0x31\nparam vpg=9\n"
                           "sequence 1 2 3\nend\nrecord\nfield 1 2 3 4 5 6 7\nend\n",
                           "roundtrip", records, error))
        << error;
    std::ostringstream out;
    ASSERT_TRUE(PCFGEN_WRITER::write(records, out, error)) << error;
    auto list = read_bytes(out.str());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    // Compares with the records the text was parsed into, so they must not be released before this
    // loop and the check after it are done.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(list->at(i)->equals(*records[i].info)) << "record " << i;
    // With true, the expected value has the bit count 131088 (0x20010) in the upper 32 bits and
    // zero in the lower ones.
    EXPECT_EQ(list->at(0)->get_device_bit_count(true), 131088ull << 32);
    PCFGEN_TEXT::release(records);
}

}  // namespace
