// Compact certificates: the record layouts against values computed here
// (python3 crcmod and hashlib as oracles), the description checks and their
// messages, and signed certificates whose key chain the openssl program
// checks independently.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgm_key_release_recorder.h"
#include "pgmio_key_buffer.h"
#include "pgmio_security_export.h"
#include "prog_algorithms.h"
#include "prog_bitassembler.h"

namespace {

using INFO = PGM_COMPACT_CERT::INFO;
using PGM_TEST::MessageCapture;
using PGM_TEST::TempDir;
using BYTES = std::vector<uint8_t>;

// Reads four bytes as a little-endian value, so 7F 4E D0 25 gives 0x25D04E7F. There is no bounds
// check: callers need at + 4 bytes, which is why the tests assert the size first. Each byte is
// widened before its shift, so a top byte of 0x80 or more does not overflow a signed int.
uint32_t word(const BYTES& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The certificate of a description (empty when refused).
BYTES generate(const INFO& info, const std::vector<PGMALGO_TRACE_LOG_PACKET>* packets = nullptr)
{
    // Starts at a non-zero value so that the check for 0 after a refusal shows the writer itself
    // cleared the size.
    uint32_t size = 77;
    // The array form of unique_ptr takes over the returned buffer and releases it with delete[];
    // the bytes are copied out before that happens.
    std::unique_ptr<uint8_t[]> data(PGMIO_COMPACT_CERT_WRITER::generate_compact_cert_data(size, &info, packets));
    if (!data) {
        EXPECT_EQ(size, 0u);
        return {};
    }
    return BYTES(data.get(), data.get() + size);
}

// Fields other than the type and subtype keep INFO's defaults, so each test sets just what its
// case depends on.
INFO describe(uint32_t type, uint32_t subtype)
{
    INFO info;
    info.type = type;
    info.subtype = subtype;
    return info;
}

// Builds a packet whose data is four zero bytes followed by the payload. Comparisons with a
// certificate therefore start at data.begin() + 4.
PGMALGO_TRACE_LOG_PACKET packet(uint32_t type, size_t payload, uint8_t first)
{
    PGMALGO_TRACE_LOG_PACKET p;
    p.type = type;
    p.data.assign(4 + payload, 0);
    // The payload counts up from first and wraps at 256: 256 bytes from 0x80 run 0x80 to 0xFF,
    // then 0x00 to 0x7F. Neighbouring bytes differ, so a shifted copy is noticed.
    for (size_t i = 0; i < payload; ++i) p.data[4 + i] = uint8_t(first + i);
    return p;
}

// The lower-case hex of the SHA-384 digest of bytes, by python3 hashlib.
std::string python_sha384(const TempDir& dir, const BYTES& bytes)
{
    // The bytes travel through a file because a shell argument could not carry zero bytes.
    const std::string in = dir.write("sha.bin", std::string(bytes.begin(), bytes.end()));
    const std::string out = dir.file("sha.txt");
    const std::string command =
        "/usr/bin/python3 -c 'import hashlib,sys; print(hashlib.sha384(open(sys.argv[1],\"rb\")"
        ".read()).hexdigest())' '" +
        in + "' > '" + out + "'";
    // An empty result cannot equal the 96 hex digits of a real digest, so a failing python3 makes
    // the comparing test fail instead of pass.
    if (std::system(command.c_str()) != 0) return "";
    // The newline that print adds is stripped below, otherwise the text would not equal the output
    // of hex().
    std::string text = PGM_TEST::read_file(out);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Writes the high half of each byte first, in lower case, so that 0xA5 becomes "a5" and the text
// can be compared directly with Python's hexdigest.
std::string hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < n; ++i) text += {digits[p[i] >> 4], digits[p[i] & 15]};
    return text;
}

// Checks fuse and kill records byte by byte. Both begin with the same 16 bytes: a fixed word, the
// total length, a zero word and the type.
TEST(CompactCertWriter, FuseAndKillRecords)
{
    INFO svn = describe(5, 19);  // SVN counter 2
    svn.counter_value = -1;
    // The 80 bytes are the 16-byte header, 16 bytes with the fuse kind at 24 and its value at 28,
    // and 48 zero bytes. A counter of -1 is stored as FF FF FF FF.
    const BYTES fuse = generate(svn);
    ASSERT_EQ(fuse.size(), 80u);
    EXPECT_EQ(word(fuse, 0), 0x25D04E7Fu);
    EXPECT_EQ(word(fuse, 4), 80u);
    EXPECT_EQ(word(fuse, 8), 0u);
    EXPECT_EQ(word(fuse, 12), 5u);
    EXPECT_EQ((BYTES{fuse.begin() + 16, fuse.begin() + 32}),
              (BYTES{0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(BYTES(fuse.begin() + 32, fuse.end()), BYTES(48, 0));
    // The number 19 is not stored anywhere in the record. It has to be worked out from type 5 and
    // kind 4, so the kinds must stay distinct between subtypes.
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(fuse.data(), 80), 19u);

    // Kinds and values of the other fuse subtypes.
    const struct {
        // Each row fills both inputs to show which one the subtype reads. Subtype 13 has 9 in both
        // and still stores 0; subtype 14 stores the cancel key 31; subtypes 16 and 20 store the
        // counter, 495 and 64.
        uint32_t subtype;
        uint64_t cancel;
        int32_t counter;
        uint32_t kind, value;
    } fuses[] = {{13, 9, 9, 255, 0}, {14, 31, 0, 256, 31}, {15, 0, 0, 0, 0}, {16, 0, 495, 1, 495}, {20, 0, 64, 5, 64}};
    for (const auto& f : fuses) {
        INFO info = describe(5, f.subtype);
        info.cancel_key = f.cancel;
        info.counter_value = f.counter;
        const BYTES b = generate(info);
        ASSERT_EQ(b.size(), 80u) << f.subtype;
        EXPECT_EQ(word(b, 24), f.kind) << f.subtype;
        EXPECT_EQ(word(b, 28), f.value) << f.subtype;
        EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(b.data(), 80), f.subtype);
    }

    // A kill record takes nothing from the description beyond its type and subtype: 16 header
    // bytes, one fixed word at 16 and 108 zero bytes make 128.
    const BYTES kill = generate(describe(8, 25));
    ASSERT_EQ(kill.size(), 128u);
    EXPECT_EQ((std::vector<uint32_t>{word(kill, 0), word(kill, 4), word(kill, 8), word(kill, 12), word(kill, 16)}),
              (std::vector<uint32_t>{0x25D04E7F, 128, 0, 8, 0x4B696C6C}));
    EXPECT_EQ(BYTES(kill.begin() + 20, kill.end()), BYTES(108, 0));
}

// Each row: a description change and the message it gives (0: accepted).
TEST(CompactCertWriter, DescriptionChecks)
{
    TempDir dir;
    // These two files only have to exist. Every row that names them is refused, so their one-byte
    // content never has to be a valid key file.
    const std::string bek = dir.write("k.bek", "x");
    const std::string owner = dir.write("o.bky", "x");
    const struct {
        const char* what;
        // Each function replaces the whole description and then changes fields. Assignment binds
        // tighter than the comma, so the steps run left to right; in the other order describe()
        // would wipe the changes.
        std::function<void(INFO&)> set;
        // The rows sit on both sides of each limit. Subtype 16 takes -1 and 0 to 495, refusing -2
        // and 496; subtype 17 takes -1 and 1 to 64, refusing 0 and 65; cancel key 31 passes where
        // 32 does not.
        unsigned message;
    } rows[] = {
        {"PTS -1", [](INFO& i) { i = describe(5, 16), i.counter_value = -1; }, 0},
        {"PTS 0", [](INFO& i) { i = describe(5, 16), i.counter_value = 0; }, 0},
        {"PTS 495", [](INFO& i) { i = describe(5, 16), i.counter_value = 495; }, 0},
        {"PTS 496", [](INFO& i) { i = describe(5, 16), i.counter_value = 496; }, 21937},
        {"PTS -2", [](INFO& i) { i = describe(5, 16), i.counter_value = -2; }, 21937},
        {"SVN0 -1", [](INFO& i) { i = describe(5, 17), i.counter_value = -1; }, 0},
        {"SVN0 1", [](INFO& i) { i = describe(5, 17), i.counter_value = 1; }, 0},
        {"SVN0 64", [](INFO& i) { i = describe(5, 17), i.counter_value = 64; }, 0},
        {"SVN0 0", [](INFO& i) { i = describe(5, 17), i.counter_value = 0; }, 21937},
        {"SVN0 65", [](INFO& i) { i = describe(5, 17), i.counter_value = 65; }, 21937},
        {"cancel 32", [](INFO& i) { i = describe(5, 14), i.cancel_key = 32; }, 21936},
        {"owner cancel 31", [](INFO& i) { i = describe(5, 15), i.cancel_key = 31; }, 0},
        {"RMA counter 7", [](INFO& i) { i = describe(3, 2), i.rma_counter = 7; }, 21602},
        {"RMA with a PEM only", [](INFO& i) { i = describe(3, 2), i.signing_pem_file = "k.pem"; }, 11564},
        {"debug with a BKY only", [](INFO& i) { i = describe(4, 21), i.signing_bky_file = "k.bky"; }, 11564},
        {"fabric tap on family 48", [](INFO& i) { i = describe(4, 22), i.family = 48; }, 22062},
        {"engineering on family 12", [](INFO& i) { i = describe(1, 1), i.family = 12; }, 21758},
        {"AES without storage", [&](INFO& i) { i = describe(2, 13), i.bek_file = bek; }, 21591},
        {"AES without a BEK", [](INFO& i) { i = describe(2, 7); }, 11564},
        {"AES with a missing BEK", [&](INFO& i) { i = describe(2, 7), i.bek_file = dir.file("none.bek"); }, 20399},
        {"PUF AES without IV", [&](INFO& i) { i = describe(2, 4), i.bek_file = bek; }, 21590},
        {"id of 13",
         [&](INFO& i) { i = describe(7, 24), i.pr_slot = 2, i.owner_bky_file = owner, i.id = "ABCDEFGHIJKLM"; }, 22382},
        {"slot 3", [&](INFO& i) { i = describe(7, 24), i.pr_slot = 3, i.owner_bky_file = owner; }, 22446},
        {"no owner file", [](INFO& i) { i = describe(7, 24), i.pr_slot = 2; }, 11564},
        {"three owners in 2 slots",
         [&](INFO& i) { i = describe(7, 24), i.pr_slot = 2, i.owner_bky_file = owner + ";" + owner + ";" + owner; },
         21941},
        {"missing owner", [&](INFO& i) { i = describe(7, 24), i.pr_slot = 2, i.owner_bky_file = owner + ";nope.bky"; },
         20399},
        {"type 6", [](INFO& i) { i = describe(6, 0); }, 0},
    };
    for (const auto& row : rows) {
        // A new capture for each row keeps a message from an earlier row from satisfying this one.
        MessageCapture messages;
        INFO info;
        row.set(info);
        const BYTES b = generate(info);
        // Type 6 is the exception to the table's 0: it yields no certificate, but no particular
        // message is required of it.
        const bool refused = row.message != 0 || info.type == 6;
        EXPECT_EQ(b.empty(), refused) << row.what << messages.dump();
        // Looks only for the presence of the id, so a refusal may give further messages as well.
        if (row.message) { EXPECT_TRUE(messages.has_id(row.message)) << row.what << messages.dump(); }
        if (!refused) { EXPECT_EQ(messages.count(MSG_KIND::ERROR), 0u) << row.what << messages.dump(); }
    }
}

// Follows a key from an encrypted file into the 128-byte record: wrap settings at 20 and 21, IV at
// 32 to 47, key at 48 to 111 and zeros from 112.
TEST(CompactCertWriter, AesRootKeyRecords)
{
    TempDir dir;
    BYTES key(64);
    // The bytes run from 0xA0 to 0xDF without repeating, so a reversed, shifted or shortened key
    // would not compare equal.
    for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0xA0 + i);
    const uint8_t salt[16] = {1, 2, 3};
    const std::string bek = dir.file("k.bek");
    // The pass phrase must be the one given in info.password below, since the writer has to
    // decrypt this file to obtain the key.
    ASSERT_TRUE(BITASM_MGR::write_bek_file(bek, "pass phrase", key, salt));
    INFO info = describe(2, 4);  // IID PUF wrapped: storage 3, wrap 2
    info.bek_file = bek;
    info.password = "pass phrase";
    // Sixteen hex digits make 8 bytes, half of the IV field. They are expected at its start, with
    // the remaining 8 bytes zero.
    info.iv = "0102030405060708";
    const BYTES b = generate(info);
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(word(b, 16), 0xD0850CAAu);
    EXPECT_EQ(b[20], 3);
    EXPECT_EQ(b[21], 2);
    // The converted IV holds its last text byte first; the field holds the
    // converted bytes in reverse order.
    EXPECT_EQ(BYTES(b.begin() + 32, b.begin() + 48), (BYTES{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BYTES(b.begin() + 48, b.begin() + 112), key);
    EXPECT_EQ(BYTES(b.begin() + 112, b.end()), BYTES(16, 0));

    // Thirty-two digits fill all 16 bytes, so the first text byte 00 lands at 32 and the last, FF,
    // at 47 with no padding.
    info.iv = "00112233445566778899AABBCCDDEEFF";
    BYTES full = generate(info);
    ASSERT_EQ(full.size(), 128u);
    EXPECT_EQ(full[32], 0x00);
    EXPECT_EQ(full[47], 0xFF);
    MessageCapture messages;
    // One byte more than the field holds must be refused, not cut off. The message is the same one
    // that a missing IV gives for this subtype.
    info.iv += "01";  // 17 bytes
    EXPECT_TRUE(generate(info).empty());
    EXPECT_TRUE(messages.has_id(21590));

    // A battery-backed key without IV; a wrong pass phrase is refused.
    INFO bbram = describe(2, 7);
    bbram.bek_file = bek;
    bbram.password = "pass phrase";
    // This subtype does not use an IV: the value given here is accepted, yet the field at 32 to 47
    // stays zero.
    bbram.iv = "0102";
    const BYTES plain = generate(bbram);
    ASSERT_EQ(plain.size(), 128u);
    EXPECT_EQ(BYTES(plain.begin() + 32, plain.begin() + 48), BYTES(16, 0));
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(plain.data(), 128), 7u);
    bbram.password = "wrong";
    messages.clear();
    EXPECT_TRUE(generate(bbram).empty());
    EXPECT_TRUE(messages.has_id(21589));
}

// A certificate file that carries an AES root key is owner-only whatever the
// umask; the other kinds keep the ordinary permissions.
TEST(CompactCertWriter, AesRootKeyFileIsOwnerOnly)
{
    TempDir dir;
    const uint8_t salt[16] = {4};
    const std::string bek = dir.file("k.bek");
    ASSERT_TRUE(BITASM_MGR::write_bek_file(bek, "pw", BYTES(32, 0x5A), salt));
    INFO aes = describe(2, 7);
    aes.bek_file = bek;
    aes.password = "pw";
    const INFO fuse = describe(5, 13);
    // The umask belongs to the whole process and is inherited from whoever starts the tests.
    // Fixing it at 022 makes the ordinary result predictable: 0666 without 022 is 0644.
    const mode_t old_mask = ::umask(022);
    // The results are kept and asserted only after the old mask is back, because a failing ASSERT
    // returns at once and would leave the changed mask to later tests.
    const bool aes_written = PGMIO_COMPACT_CERT_WRITER::create_compact_cert(dir.file("aes.ccert"), &aes, nullptr);
    const bool fuse_written = PGMIO_COMPACT_CERT_WRITER::create_compact_cert(dir.file("fuse.ccert"), &fuse, nullptr);
    ::umask(old_mask);
    ASSERT_TRUE(aes_written);
    ASSERT_TRUE(fuse_written);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("aes.ccert").c_str(), &st), 0);
    // The mask 0777 drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Confirms that the protected file really contains the plain key, 32 bytes at offset 48.
    EXPECT_EQ(PGM_TEST::read_file(dir.file("aes.ccert")).substr(48, 32), std::string(32, 0x5A));
    ASSERT_EQ(::stat(dir.file("fuse.ccert").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The AES root key's content lives in one locked page, zero when released;
// pages that cannot be locked give a message and no certificate.
TEST(CompactCertWriter, AesRootKeyContentInLockedPages)
{
    TempDir dir;
    const BYTES key(32, 0x5C);
    const uint8_t salt[16] = {9};
    INFO info = describe(2, 7);
    info.bek_file = dir.file("k.bek");
    info.password = "Plugh-7";
    ASSERT_TRUE(BITASM_MGR::write_bek_file(info.bek_file, info.password, key, salt));
    PGM_TEST::KeyReleaseRecorder released;
    // Clears the counts before the call under test, so that the numbers below belong to this one
    // certificate.
    PGM_TEST::KeyReleaseRecorder::reset();
    MessageCapture messages;
    EXPECT_EQ(generate(info).size(), 128u);
    // One key buffer is released, and none of the releases finds bytes other than zero in it.
    EXPECT_EQ(released.released(), 1);
    EXPECT_EQ(released.released_dirty(), 0);
    // Makes page locking fail on demand. The former setting is kept and put back straight after
    // the call, so later tests can lock pages again.
    const bool was = pgmio_key_buffer_fail_locks(true);
    EXPECT_TRUE(generate(info).empty());
    pgmio_key_buffer_fail_locks(was);
    EXPECT_NE(messages.dump().find("locked memory"), std::string::npos) << messages.dump();
    // The failure message may name the cause, but neither the pass phrase nor the raw key bytes
    // may appear in it.
    EXPECT_EQ(messages.dump().find(info.password), std::string::npos);
    EXPECT_EQ(messages.dump().find(std::string(key.begin(), key.end())), std::string::npos);
}

// Covers the 536-byte records built from trace log packets. Which packets are copied depends on
// the type, although the same list can be passed to each.
TEST(CompactCertWriter, StandardRecordsAndTheirChecksum)
{
    TempDir dir;
    // The payloads start at 0x10, 0x40 and 0x80, so a packet copied into another packet's field
    // would show.
    const std::vector<PGMALGO_TRACE_LOG_PACKET> packets = {packet(PGMALGO_TRACE_LOG_DEVICE_UID, 8, 0x10),
                                                           packet(PGMALGO_TRACE_LOG_CHALLENGE, 48, 0x40),
                                                           packet(PGMALGO_TRACE_LOG_DEVICE_IDENTITY, 256, 0x80)};
    INFO rma = describe(3, 3);
    rma.rma_counter = 6;
    const BYTES b = generate(rma, &packets);
    ASSERT_EQ(b.size(), 536u);
    const uint8_t* c = b.data() + 16;
    // The 16-byte header is left out, so offsets into content and c are relative to the record
    // body: 16 + 520 = 536.
    const BYTES content(c, c + 520);
    // The word at 44 is the RMA counter 6 set above, and the word at 8 is the body's own length,
    // 520.
    EXPECT_EQ((std::vector<uint32_t>{word(content, 0), word(content, 4), word(content, 8), word(content, 12),
                                     word(content, 36), word(content, 40), word(content, 44)}),
              (std::vector<uint32_t>{0x97566593, 0x80000000, 520, 0x54524543, 0x2, 1, 6}));
    EXPECT_EQ(BYTES(c + 64, c + 72), BYTES(packets[0].data.begin() + 4, packets[0].data.end()));
    EXPECT_EQ(BYTES(c + 208, c + 256), BYTES(48, 0));  // no challenge in an RMA record
    EXPECT_EQ(BYTES(c + 256, c + 512), BYTES(packets[2].data.begin() + 4, packets[2].data.end()));
    // The checksum covers the first 516 bytes of the body, and its bitwise complement fills the
    // last word. Any change to an earlier field therefore changes the word at 516 too. A negative
    // result means python3 could not compute it.
    const long crc = PGM_TEST::crcmod_crc(BYTES(c, c + 516), "crcmod.predefined.mkCrcFun('crc-32-mpeg')");
    ASSERT_GE(crc, 0) << "python3 with crcmod";
    EXPECT_EQ(word(content, 516), ~uint32_t(crc));
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(b.data(), 536), 3u);

    // Debug: the challenge, no identity; a UID of 9 bytes leaves its field zero.
    std::vector<PGMALGO_TRACE_LOG_PACKET> debug_packets = packets;
    // One byte more than the 8-byte field. The record is still produced, but the UID is left out,
    // not cut to fit.
    debug_packets[0] = packet(PGMALGO_TRACE_LOG_DEVICE_UID, 9, 0x10);
    const BYTES d = generate(describe(4, 23), &debug_packets);
    ASSERT_EQ(d.size(), 536u);
    EXPECT_EQ(BYTES(d.begin() + 16 + 64, d.begin() + 16 + 72), BYTES(8, 0));
    EXPECT_EQ(BYTES(d.begin() + 16 + 208, d.begin() + 16 + 256),
              BYTES(packets[1].data.begin() + 4, packets[1].data.end()));
    EXPECT_EQ(BYTES(d.begin() + 16 + 256, d.begin() + 16 + 512), BYTES(256, 0));
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(d.data(), 536), 23u);

    // Engineering: the family's digest at 128 (SHA-384 of the family's text).
    INFO eng = describe(1, 1);
    eng.family = 28;
    const BYTES e = generate(eng, &packets);
    ASSERT_EQ(e.size(), 536u);
    // The hashed text ends in the family number, so each family gets its own digest.
    const std::string text = "BRENMOR-ENGINEERING-CERT-28";
    EXPECT_EQ(hex(e.data() + 16 + 128, 48), python_sha384(dir, BYTES(text.begin(), text.end())));
    eng.family = 48;
    // The temporary vector lives until the end of the full expression, so the pointer handed to
    // hex() is still valid. Family 48 must give another digest than family 28.
    EXPECT_NE(hex(generate(eng, &packets).data() + 16 + 128, 48), hex(e.data() + 16 + 128, 48));

    // Mended: a trace log without a packet the record needs fails the file,
    // not the program; no packet list at all is the caller's fault.
    const std::vector<PGMALGO_TRACE_LOG_PACKET> no_uid = {packets[2]}, no_identity = {packets[0]};
    MessageCapture messages;
    EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(dir.file("rma.ccert"), &rma, &no_uid));
    EXPECT_TRUE(messages.has_id(20398)) << messages.dump();
    // An RMA record needs the identity as well as the UID; having only one of them is not enough.
    EXPECT_TRUE(generate(rma, &no_identity).empty());
    EXPECT_EQ(generate(describe(4, 21), &no_identity).size(), 0u);  // the challenge is missing
    // Without a second argument generate() passes a null list, which trips the internal check. The
    // condition text shows that an empty list would trip it as well.
    PGM_TEST::expect_internal_error("packet_list && packet_list->size() > 0", "pgm/pgmio/pgmio_compact_cert_writer",
                                    [&] { generate(rma); });
}

// Checks the record that binds up to pr_slot owner files: slot count at 16, a 12-character id at
// 20 and a SHA-384 digest at 32 over the owners' hashes.
TEST(CompactCertWriter, PartialReconfigurationAuthorisation)
{
    TempDir dir;
    auto bky = [&](const std::string& name, uint8_t fill) {
        // The file is a tag, a four-byte length of 48 with its low byte first, and 48 fill bytes.
        // The three zeros are built by count because a string literal would end at the first one.
        return dir.write(name, std::string("BKY1") + char(48) + std::string(3, '\0') + std::string(48, char(fill)));
    };
    const std::string a = bky("a.bky", 0x11), b = bky("b.bky", 0x22), c = bky("c.bky", 0x33);
    INFO info = describe(7, 24);
    info.pr_slot = 4;
    // The surrounding spaces are removed before the length counts: 16 characters become 12, which
    // fills the field exactly.
    info.id = "  ABCDEFGHIJKL  ";
    info.owner_bky_file = a + ";" + b + ";" + c;
    const BYTES cert = generate(info);
    ASSERT_EQ(cert.size(), 80u);
    EXPECT_EQ(word(cert, 16), 4u);
    EXPECT_EQ(std::string(cert.begin() + 20, cert.begin() + 32), "ABCDEFGHIJKL");  // no terminating zero
    // The digest covers every slot, not just the used ones: 4 slots of 48 bytes are 192, and the
    // fourth stays zero. The hashes go in the order of the file list.
    BYTES hashed(192, 0);
    std::fill(hashed.begin(), hashed.begin() + 48, 0x11);
    std::fill(hashed.begin() + 48, hashed.begin() + 96, 0x22);
    std::fill(hashed.begin() + 96, hashed.begin() + 144, 0x33);
    EXPECT_EQ(hex(cert.data() + 32, 48), python_sha384(dir, hashed));

    MessageCapture messages;
    info.owner_bky_file += ";" + a + ";" + b;  // five files for four slots
    EXPECT_TRUE(generate(info).empty());
    EXPECT_TRUE(messages.has_id(21941));
    // Mended: more fuse information than the slots hold is refused, not written past the buffer.
    messages.clear();
    info.pr_slot = 2;
    // A single file passes the count check for two slots, so here the byte total decides: 100
    // bytes exceed 2 * 48 = 96.
    info.owner_bky_file =
        dir.write("big.bky", std::string("BKY1") + char(100) + std::string(3, '\0') + std::string(100, 'x'));
    EXPECT_TRUE(generate(info).empty());
    EXPECT_TRUE(messages.has_id(21941)) << messages.dump();
}

// Gives each test its own directory with two key sets. "root" signs, while "other" serves as the
// key that must not match.
class SignedCerts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so the tests may rely on the
        // key files being there.
        if (!PGM_TEST::make_signing_keys(m_dir, "root") || !PGM_TEST::make_signing_keys(m_dir, "other"))
            GTEST_SKIP() << "the openssl program is needed";
    }
    // openssl's own check of the signature in a signed certificate.
    bool openssl_verifies(const BYTES& cert, const std::string& pub)
    {
        // The record's length field still counts the unsigned part only, so it is also the offset
        // at which the signature chain begins. The certificate must be a signed one, as nothing
        // here checks the lengths.
        const uint32_t at = word(cert, 4);
        // The chain opens with 24 bytes that hold three lengths at 8, 12 and 16. Two blocks of r
        // and p bytes follow, then s bytes of signature.
        const uint32_t r = word(cert, at + 8), p = word(cert, at + 12), s = word(cert, at + 16);
        BYTES body(cert.begin(), cert.begin() + at + 24 + r + p);
        // The signature is made over the chain header with its signature length at zero, so the
        // field is cleared in the copy. With an 80-byte record these are bytes 96 to 99; left as
        // stored, openssl would reject the signature.
        for (int i = 0; i < 4; ++i) body[at + 16 + i] = 0;
        const auto sig = cert.begin() + at + 24 + r + p;
        m_dir.write("body.bin", std::string(body.begin(), body.end()));
        // Only s bytes are passed on, so padding after the signature does not reach openssl.
        m_dir.write("sig.der", std::string(sig, sig + s));
        const std::string command = "openssl dgst -sha384 -verify '" + pub + "' -signature '" + m_dir.file("sig.der") +
                                    "' '" + m_dir.file("body.bin") + "' > /dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    bool keychain(const BYTES& b)
    {
        return PGMIO_COMPACT_CERT_WRITER::verify_compact_cert_keychain(nullptr, b.data(), uint32_t(b.size()));
    }
    // Both helper files of openssl_verifies are written here and replaced on every call.
    TempDir m_dir;
};

TEST_F(SignedCerts, SignedFileRoundTripAndKeyChain)
{
    INFO info = describe(5, 16);
    info.counter_value = 12;
    info.signing_pem_file = m_dir.file("root.pem");
    info.signing_bky_file = m_dir.file("root.bky");
    const std::string path = m_dir.file("pts.ccert");
    MessageCapture messages;
    ASSERT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(path, &info, nullptr)) << messages.dump();
    // Success gives exactly one message, the one that names the created file; a further warning
    // would fail the test.
    ASSERT_EQ(messages.messages().size(), 1u) << messages.dump();
    EXPECT_EQ(messages.messages()[0].id, 20397u);
    EXPECT_NE(messages.messages()[0].text.find("signed compact certificate"), std::string::npos);
    const std::string file = PGM_TEST::read_file(path);
    const BYTES cert(file.begin(), file.end());
    ASSERT_GT(cert.size(), 80u);
    EXPECT_EQ(cert.size() % 8, 0u);
    // The unsigned record leads, unchanged in its fields.
    EXPECT_EQ(word(cert, 4), 80u);
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_type(cert.data(), cert.size()), 5u);
    EXPECT_EQ(PGMIO_COMPACT_CERT_WRITER::get_compact_cert_subtype(cert.data(), uint32_t(cert.size())), 16u);
    EXPECT_EQ(word(cert, 28), 12u);
    EXPECT_TRUE(openssl_verifies(cert, m_dir.file("root.pub.pem")));
    // The same certificate must fail with the other key, which shows that the openssl check can
    // tell keys apart.
    EXPECT_FALSE(openssl_verifies(cert, m_dir.file("other.pub.pem")));
    EXPECT_TRUE(keychain(cert));

    // Any changed byte of the record or of the chain breaks the check, as does a cut.
    for (size_t at : {size_t(28), size_t(80), size_t(80 + 24), cert.size() - 1 - (cert.size() - 80 - 24) / 2}) {
        BYTES bad = cert;
        // Flipping one bit always changes the byte. The positions are the fuse value, the start of
        // the chain, the first byte after its 24-byte header, and the middle of the rest: with 400
        // bytes in all, 400 - 1 - 296 / 2 = 251.
        bad[at] ^= 0x01;
        EXPECT_FALSE(keychain(bad)) << at;
    }
    // Cutting 8 bytes keeps the size a multiple of 8, so alignment alone cannot be what gives the
    // cut away.
    EXPECT_FALSE(keychain(BYTES(cert.begin(), cert.end() - 8)));
    EXPECT_FALSE(keychain(BYTES(cert.begin(), cert.begin() + 80)));  // unsigned
}

TEST_F(SignedCerts, SigningRefusals)
{
    MessageCapture messages;
    INFO info = describe(8, 25);
    info.signing_pem_file = m_dir.file("other.pem");  // not the root key's pair
    info.signing_bky_file = m_dir.file("root.bky");
    EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file("k.ccert"), &info, nullptr));
    // Two messages are expected: one for the signing files and one for the certificate that could
    // not be created.
    EXPECT_TRUE(messages.has_id(20399)) << messages.dump();
    EXPECT_TRUE(messages.has_id(20398)) << messages.dump();
    EXPECT_TRUE(PGM_TEST::read_file(m_dir.file("k.ccert")).empty());
    // Missing signing files.
    for (const char* which : {"bky", "pem"}) {
        messages.clear();
        // Works on a copy, so each pass points just one of the two signing files at a missing
        // path.
        INFO missing = info;
        (std::string(which) == "bky" ? missing.signing_bky_file : missing.signing_pem_file) = m_dir.file("none");
        EXPECT_TRUE(generate(missing).empty());
        EXPECT_TRUE(messages.has_id(20399)) << which;
    }
    // An engineering description with one signing file is written unsigned
    // under the signed kind text.
    messages.clear();
    INFO eng = describe(1, 1);
    eng.family = 48;
    // Types 3 and 4 are refused when only one signing file is given; type 1 accepts it.
    eng.signing_pem_file = m_dir.file("root.pem");
    const std::vector<PGMALGO_TRACE_LOG_PACKET> packets = {packet(PGMALGO_TRACE_LOG_DEVICE_UID, 8, 1),
                                                           packet(PGMALGO_TRACE_LOG_DEVICE_IDENTITY, 4, 1)};
    ASSERT_TRUE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file("e.ccert"), &eng, &packets));
    // 536 is the bare record, 16 + 520, so no signature chain was appended.
    EXPECT_EQ(PGM_TEST::read_file(m_dir.file("e.ccert")).size(), 536u);
    EXPECT_NE(messages.dump().find("Created signed compact certificate file"), std::string::npos) << messages.dump();
    // Unsigned: the hint first; an unwritable path fails with a message.
    messages.clear();
    INFO plain = describe(8, 25);
    // The parent directory does not exist, so the record can be built but the file cannot be
    // opened.
    EXPECT_FALSE(PGMIO_COMPACT_CERT_WRITER::create_compact_cert(m_dir.file("no/dir/k.ccert"), &plain, nullptr));
    EXPECT_TRUE(messages.has_id(21850));
    EXPECT_TRUE(messages.has_id(20398));
}

}  // namespace
