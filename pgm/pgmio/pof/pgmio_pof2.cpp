// Tagged second-generation programming files: the packet-kind table, the
// refusing default listener, the parser and the four reading listeners.
#include <cstring>
#include <iostream>
#include <memory>

#include "core_fileio.h"
#include "core_templates.h"
#include "pgmio_packet_export.h"
#include "pgmio_pof2_internal.h"
#include "pgmio_pof_internal.h"
#include "pgmio_support.h"

namespace {

// Counts the PGMIO_POF2_PARSE_SCOPE objects alive on this thread. A count rather than a flag lets
// scopes nest: when the inner one ends, the outer parse still gets exceptions. Being thread-local,
// a parse on one thread does not change how errors on another are reported.
thread_local int t_parse_depth = 0;

}  // namespace

// Has two outcomes. Inside a parse scope it throws PGMIO_POF2_REFUSED, which
// PGMIO_POF2_PARSER::parse turns into a message and a false result; source and line are then
// dropped. Outside a scope the same failure is reported as an internal error with its place in the
// code.
void pgmio_pof2_fail(const std::string& text, const char* source, int line)
{
    if (t_parse_depth > 0) throw PGMIO_POF2_REFUSED(text);
    pgmio_internal_error(text, source, line);
}

// Must be alive before the first check on file content runs, otherwise bad input would be reported
// as an internal error.
PGMIO_POF2_PARSE_SCOPE::PGMIO_POF2_PARSE_SCOPE()
{
    ++t_parse_depth;
}

// Runs during unwinding as well, so a refusal or any other exception cannot leave the depth
// raised.
PGMIO_POF2_PARSE_SCOPE::~PGMIO_POF2_PARSE_SCOPE()
{
    --t_parse_depth;
}

// ---------------------------------------------------------------------------
// The default listener: every operation refuses.
// ---------------------------------------------------------------------------
#define POF2_REFUSE(op) pgmio_pof2_fail("ERROR IN READING " op, PGMIO_POF2_SYS_SOURCE, __LINE__)

// Defines one refusing method for each entry of the .def list. The operation name is turned into a
// literal and joined to the message text, so it must be a plain token. A listener overrides just
// the packets it accepts, and the rest make the parse fail instead of being dropped unnoticed.
#define POF2_LISTENER_OP(operation, parameters)   \
    void PGMIO_POF2_DEFAULT::operation parameters \
    {                                             \
        POF2_REFUSE(#operation);                  \
    }
#include "pgmio_pof2_listener.def"
#undef POF2_LISTENER_OP

// Written out by hand because its message carries the tag number. None of the reading listeners
// below overrides it, so for them a packet without a reader refuses the file.
void PGMIO_POF2_DEFAULT::unknown_tag(uint16_t tag, uint32_t)
{
    pgmio_pof2_fail("ERROR IN READING unknown_tag " + std::to_string(tag), PGMIO_POF2_SYS_SOURCE, __LINE__);
}

// ---------------------------------------------------------------------------
// The parser.
// ---------------------------------------------------------------------------
namespace {

// What one parse hands to every packet reader. The stream and listener are borrowed from
// PGMIO_POF2_PARSER::parse and must outlive it.
struct PARSE_STATE {
    PGMIO_CRC16_STREAM& s;
    PGMIO_IPOF2_LISTENER& listener;
    // Ends the packet loop after the current packet, while failed decides the result.
    // read_terminator sets both on a CRC mismatch.
    bool stop = false;
    bool failed = false;
};

using KIND_READER = void (*)(PARSE_STATE&, uint32_t length);

// One row per known tag. A null reader marks a kind that has a name but is not decoded:
// parse_packets reports it through unknown_tag and skips its payload, as for a tag that is not in
// the table.
struct PACKET_KIND {
    const char* name;
    uint16_t tag;
    KIND_READER reader;
};

// Signed 32-bit byte count of the format: bit counts stay below 2^31.
constexpr uint32_t MAX_DATA_BITS = 0x7FFFFFF8u;

// Called with a declared size before the bytes are read or memory is allocated, so a false length
// is refused while it is still only a number.
void need(PARSE_STATE& st, uint64_t n)
{
    POF2_CHECK(st.s.can_read(n), "packet runs past the end of the file");
}

std::unique_ptr<uint8_t[]> read_bytes(PARSE_STATE& st, uint64_t n)
{
    need(st, n);
    // At least one byte is allocated, so the listener gets a non-null pointer even for an empty
    // payload.
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[n > 0 ? n : 1]());
    st.s.read(bytes.get(), static_cast<size_t>(n));
    POF2_CHECK(st.s.good(), "packet runs past the end of the file");
    return bytes;
}

// length - 1 characters (the text up to the first zero) and the zero byte.
std::string read_string_payload(PARSE_STATE& st, uint32_t length)
{
    // A string packet always counts its zero byte; length 0 is damaged.
    POF2_CHECK(length > 0, "string packet of length 0");
    need(st, length);
    std::string text;
    uint8_t zero = 0;
    // The stream moves by exactly length bytes even if the text is cut at an earlier zero byte, so
    // the next packet is still found.
    st.s.read_string(text, length - 1).read_byte(zero);
    return text;
}

void read_creator(PARSE_STATE& st, uint32_t length)
{
    st.listener.creator_id(read_string_payload(st, length));
}

void read_device(PARSE_STATE& st, uint32_t length)
{
    st.listener.device_name(read_string_payload(st, length));
}

void read_icd_device(PARSE_STATE& st, uint32_t length)
{
    st.listener.icd_device_name(read_string_payload(st, length));
}

void read_comment(PARSE_STATE& st, uint32_t length)
{
    st.listener.comment_text(read_string_payload(st, length));
}

// A counted string: u16 count (characters + 1), then count bytes.
std::string read_counted(PARSE_STATE& st, uint64_t& left)
{
    // left is what remains of the packet, not of the file. Lowering it after each field keeps a
    // second string from reaching into the next packet.
    POF2_CHECK(left >= 2, "counted string runs past its packet");
    uint16_t count = 0;
    st.s.read_u16(count);
    left -= 2;
    POF2_CHECK(count <= left, "counted string runs past its packet");
    std::string text;
    // count includes the closing zero byte; read_string consumes it and leaves it out of the text.
    st.s.read_string(text, count);
    left -= count;
    return text;
}

void read_icd_device2(PARSE_STATE& st, uint32_t length)
{
    need(st, length);
    uint64_t left = length;
    const std::string icd_device = read_counted(st, left);
    const std::string icd_version = read_counted(st, left);
    // Each string costs its characters plus 3: the two count bytes and the zero byte. "AB" and
    // "1.0" need 5 + 6 = 11. Since the sizes are those of the cut texts, a string with an inner
    // zero byte, or with a count of 0, fails here too.
    POF2_CHECK(length == (icd_device.size() + 3 + icd_version.size() + 3));
    st.listener.icd_device_name2(icd_device, icd_version);
}

// Shared by the packets that carry a 12-byte head and then data. It checks the head against the
// packet length before allocating, then leaves the data in bytes, which the caller owns.
void read_data(PARSE_STATE& st, uint32_t length, uint16_t& flags, uint32_t& n_bits, std::unique_ptr<uint8_t[]>& bytes)
{
    // Only the head has to be present at this point. A length below 12 passes this line but cannot
    // pass the comparison below, whose right side is never under 12.
    need(st, std::min<uint64_t>(length, PGMIO_PACKET_DATA_HEAD_SIZE));
    uint16_t unused = 0;
    // The first three words are read only to move past them and to enter the CRC; no reader of
    // this kind passes them on.
    st.s.read_u16(unused).read_u16(unused).read_u16(unused).read_u32(n_bits).read_u16(flags);
    // The format counts bytes in signed 32-bit arithmetic.
    POF2_CHECK(n_bits <= MAX_DATA_BITS, "n_bits < 2^31");
    // Four words and one double word make up the 12 bytes of the head, so 16 bits of data, which
    // are 2 bytes, need a length of 14.
    POF2_CHECK(length == (pgmio_pof2_n_bytes(n_bits) + (4 * sizeof(uint16_t)) + sizeof(uint32_t)),
               "length == (get_n_bytes(n_bits) + (4 * sizeof(WORD)) + sizeof(DWORD))");
    bytes = read_bytes(st, pgmio_pof2_n_bytes(n_bits));
}

// The listener method is a template argument, so each instance has the plain KIND_READER signature
// and can stand in the table. The array is freed when the function returns, so a listener that
// wants to keep the data must copy it.
template <void (PGMIO_IPOF2_LISTENER::*OP)(uint16_t, uint32_t, const uint8_t*)>
void read_data_kind(PARSE_STATE& st, uint32_t length)
{
    uint16_t flags = 0;
    uint32_t n_bits = 0;
    std::unique_ptr<uint8_t[]> bytes;
    read_data(st, length, flags, n_bits, bytes);
    (st.listener.*OP)(flags, n_bits, bytes.get());
}

// Like read_data_kind, but for packets that begin with a counted name. The flags are passed on
// untouched and the data is taken as a dense array of n_bits.
template <void (PGMIO_IPOF2_LISTENER::*OP)(const std::string&, uint16_t, uint32_t, const uint8_t*)>
void read_mask_kind(PARSE_STATE& st, uint32_t length)
{
    need(st, length);
    uint64_t left = length;
    const std::string name = read_counted(st, left);
    // Six bytes are the bit count and the flags. The test also keeps left - 6 below from wrapping.
    POF2_CHECK(left >= 6, "mask packet too short");
    uint32_t n_bits = 0;
    uint16_t flags = 0;
    st.s.read_u32(n_bits).read_u16(flags);
    POF2_CHECK(n_bits <= MAX_DATA_BITS, "n_bits < 2^31");
    // Built from the text as read: name "M" with 16 bits gives 1 + 1 + 2 + 8 = 12, where 8 covers
    // the name count, the bit count and the flags. The later check on left compares the same size
    // by the stored name count.
    POF2_CHECK(length == (name.size() + 1 + pgmio_pof2_n_bytes(n_bits) + (2 * sizeof(uint16_t)) + sizeof(uint32_t)),
               "length == (name.size() + 1 + get_n_bytes(n_bits) + (2 * sizeof(WORD)) + sizeof(DWORD))");
    // A name count that disagrees with its text would shift every later packet.
    POF2_CHECK(left - 6 == pgmio_pof2_n_bytes(n_bits), "mask name count disagrees with its text");
    const std::unique_ptr<uint8_t[]> bytes = read_bytes(st, pgmio_pof2_n_bytes(n_bits));
    (st.listener.*OP)(name, flags, n_bits, bytes.get());
}

void read_options(PARSE_STATE& st, uint32_t length)
{
    // The selector is part of length, so at least one byte is needed and length - 1 cannot wrap.
    POF2_CHECK(length > 0, "options packet of length 0");
    need(st, length);
    uint8_t selector = 0;
    st.s.read_byte(selector);
    const std::unique_ptr<uint8_t[]> bytes = read_bytes(st, length - 1);
    st.listener.options(selector, length - 1, bytes.get());
}

// The length argument is not used: the reader takes two bytes, and parse_packets then refuses any
// length other than 2.
void read_terminator(PARSE_STATE& st, uint32_t)
{
    need(st, 2);
    // Has to be the first access to the payload, since at this point the CRC covers the file up to
    // and including this packet's length field.
    const bool match = st.s.check_crc();
    // The listener is told before the CRC result is acted on. After a mismatch it has therefore
    // already completed its work, and only the false result of the parse tells the caller about
    // it.
    st.listener.terminator();
    if (!match) {
        std::cerr << "crc is incorrect\n";
        st.stop = true;
        st.failed = true;
    }
}

// The fixed part takes 12 bytes (4 + 2 + 4 + 2), and width then selects the size of the value. The
// packet is 13 bytes long for width 8 and 16 bytes for width 32, which the position check in
// parse_packets enforces.
void read_jtag_user(PARSE_STATE& st, uint32_t)
{
    need(st, 12);
    uint32_t index = 0;
    uint16_t width16 = 0;
    uint32_t width = 0;
    uint16_t one = 0;
    // width16 and one are read to keep the stream in step; only index and width are used.
    st.s.read_u32(index).read_u16(width16).read_u32(width).read_u16(one);
    if (width == 8) {
        need(st, 1);
        uint8_t value = 0;
        st.s.read_byte(value);
        st.listener.jtag_user_1(index, value);
    } else if (width == 32) {
        need(st, 4);
        uint32_t value = 0;
        st.s.read_u32(value);
        st.listener.jtag_user_2(index, value);
    } else {
        pgmio_pof2_fail("Illegal address count " + std::to_string(width) + " in jtag_user section of sof",
                        PGMIO_POF2_SOURCE, __LINE__);
    }
}

// Common reader for packets holding a single 32-bit id. All ones is not accepted as an id, and
// never_text is the message for that refusal.
uint32_t read_id_word(PARSE_STATE& st, uint32_t length, const char* never_text)
{
    POF2_CHECK(length == sizeof(uint32_t), "length == sizeof(DWORD)");
    need(st, 4);
    uint32_t id = 0;
    st.s.read_u32(id);
    POF2_CHECK(id != 0xFFFFFFFFu, never_text);
    return id;
}

void read_pofid(PARSE_STATE& st, uint32_t length)
{
    st.listener.pofid(read_id_word(st, length, "pofid != -1"));
}

void read_prpof_id(PARSE_STATE& st, uint32_t length)
{
    st.listener.prpof_id(read_id_word(st, length, "prpof_id != -1"));
}

void read_prpof_ids(PARSE_STATE& st, uint32_t length)
{
    need(st, 4);
    uint32_t count = 0;
    st.s.read_u32(count);
    // Computed in 64 bits because 8 * count can exceed 32: a count of 0x20000000 would wrap to 0
    // and let a length of 4 pass.
    POF2_CHECK(uint64_t(length) == 8 * uint64_t(count) + 4, "length == sizeof(QWORD)*ids_num + sizeof(DWORD)");
    // Comes before the vector is sized, so its memory is bounded by what the file can still
    // supply.
    need(st, 8 * uint64_t(count));
    std::vector<uint64_t> ids(count);
    for (uint64_t& id : ids) {
        uint32_t high = 0;
        uint32_t low = 0;
        // The high word comes first, although the bytes inside each word are stored low byte
        // first. The words 1 and 2 give 0x0000000100000002.
        st.s.read_u32(high).read_u32(low);
        id = (uint64_t(high) << 32) | low;
    }
    st.listener.prpof_ids(ids);
}

void read_project_hash(PARSE_STATE& st, uint32_t length)
{
    const std::unique_ptr<uint8_t[]> bytes = read_bytes(st, length);
    // The explicit length keeps zero bytes inside the hash, which a conversion from a plain C
    // string would cut off.
    st.listener.project_hash(std::string(reinterpret_cast<const char*>(bytes.get()), length));
}

// The payload has no inner structure here, so its length is taken as it stands and may be 0. The
// pointer is valid only during the call.
void read_sld(PARSE_STATE& st, uint32_t length)
{
    const std::unique_ptr<uint8_t[]> bytes = read_bytes(st, length);
    st.listener.sld_data(length, bytes.get());
}

void read_debug_files(PARSE_STATE& st, uint32_t length)
{
    const std::unique_ptr<uint8_t[]> bytes = read_bytes(st, length);
    st.listener.debug_files(length, bytes.get());
}

using L = PGMIO_IPOF2_LISTENER;

// The packet-kind table, ended by a row without a name.
const PACKET_KIND PACKET_KINDS[] = {
    {"CREATOR_ID", 1, read_creator},
    {"DEVICE_NAME", 2, read_device},
    {"ICD_DEVICE_NAME", 43, read_icd_device},
    {"ICD_DEVICE_NAME2", 47, read_icd_device2},
    {"COMMENT_TEXT", 3, read_comment},
    {"CRAM_DATA", 17, read_data_kind<&L::cram_data>},
    {"CFF_DATA", 21, read_data_kind<&L::cff_data>},
    {"ERAM_DATA", 41, read_data_kind<&L::eram_data>},
    {"MCU_DATA", 42, read_data_kind<&L::mcu_data>},
    {"OPTIONS", 44, read_options},
    {"TERMINATOR", 8, read_terminator},
    {"TURBO_BIT", 4, nullptr},
    {"SECURITY_BIT", 5, nullptr},
    {"LOGICAL_ADDRESS_DATA", 6, nullptr},
    {"ADDRESS_AND_DATA", 7, nullptr},
    {"SYMBOL_TABLE", 9, nullptr},
    {"TEST_VECTORS", 10, nullptr},
    {"JTAG_USER", 19, read_jtag_user},
    {"MEMORY_IMAGE", 20, nullptr},
    {"POFID", 23, read_pofid},
    {"PROJECT_HASH", 59, read_project_hash},
    {"UNVM_DATA", 24, nullptr},
    {"CLAMP_STRING", 25, nullptr},
    {"FLASH_OPTIONS", 26, nullptr},
    {"FLASH_DEVICE_NAME", 27, nullptr},
    {"FLASH_LOGICAL_ADDR_DATA", 28, nullptr},
    {"SLD_DATA", 29, read_sld},
    {"JIC_SCHEME", 30, nullptr},
    {"SENSITIVITY_MAP", 31, nullptr},
    {"PR_MASK", 32, read_mask_kind<&L::pr_cram_mask_data>},
    {"PR_FREEZE_HIGH", 33, read_mask_kind<&L::pr_freeze_High_data>},
    {"PR_FREEZE_RAM_HIGH", 37, read_mask_kind<&L::pr_freeze_ram_High_data>},
    {"PR_RAM_POWERDOWN_HIGH", 34, read_mask_kind<&L::pr_ram_powerdown_High_data>},
    {"ASC_MODE_INFO", 35, nullptr},
    {"DEBUG_FILES", 36, read_debug_files},
    {"PR_INITIALIZED_BLOCK_RAM", 38, read_mask_kind<&L::pr_initialized_block_ram_data>},
    {"HPS_IOCSR_INFO", 39, nullptr},
    {"PR_ERAM_MASK", 48, read_mask_kind<&L::pr_eram_mask_data>},
    {"PR_LUTRAM_HIGH", 49, read_mask_kind<&L::pr_lutram_High_data>},
    {"PR_LUTRAM_PREV_HIGH", 50, read_mask_kind<&L::pr_lutram_prev_High_data>},
    {"PR_RE_BIDIR_HIGH", 57, read_mask_kind<&L::pr_bidir_High_data>},
    {"PR_RE_BIDIR_LOW", 64, read_mask_kind<&L::pr_bidir_Low_data>},
    {"PRPOF_ID", 51, read_prpof_id},
    {"PRPOF_ID_LIST", 63, read_prpof_ids},
    {nullptr, 0, nullptr},
};

// Reads the header, then up to n packets in file order, and passes each to its reader. The result
// is true if the packet named by stop_kind was reached, or if all n packets were read with a
// TERMINATOR at the end and no CRC mismatch. A header with n = 0 also gives true, without any
// terminator call; that is why the full readers test done() as well.
bool parse_packets(PARSE_STATE& st, const char* stop_kind)
{
    std::map<uint16_t, const PACKET_KIND*> tags;
    // A tag must occur in one row only, since a later row would replace an earlier one in the map.
    for (const PACKET_KIND* row = PACKET_KINDS; row->name != nullptr; ++row) tags[row->tag] = row;

    std::string extension;
    uint16_t version = 0;
    uint32_t n = 0;
    // The header is a text of fixed width, a 16-bit version and a 32-bit packet count. read_string
    // cuts the padding, so listeners can compare the extension with plain literals such as "SOF".
    st.s.read_string(extension, PGMIO_PACKET_KIND_TEXT_SIZE).read_u16(version).read_u32(n);
    if (!st.s.good()) {
        std::cerr << "File too short for its header\n";
        return false;
    }
    st.listener.header(extension, version, n);

    // The count comes from the file, but every round must read six more bytes for tag and length,
    // so a false count ends with the file.
    for (uint32_t i = 0; i < n && !st.stop; ++i) {
        uint16_t tag = 0;
        uint32_t length = 0;
        st.s.read_u16(tag).read_u32(length);
        if (!st.s.good()) {
            std::cerr << "Unexpected end of file in packet " << i << "\n";
            return false;
        }
        const auto found = tags.find(tag);
        const PACKET_KIND* row = found == tags.end() ? nullptr : found->second;
        if (row != nullptr && row->reader != nullptr) {
            // Taken after the tag and length fields, which length does not count.
            const uint64_t start = st.s.position();
            row->reader(st, length);
            // Tested before the position, so that a short file is reported as such and not as a
            // wrong length.
            if (!st.s.good()) {
                std::cerr << "Unexpected end of file in packet " << i << "\n";
                return false;
            }
            // A payload shorter or longer than its length field would make
            // every later packet unreadable.
            POF2_CHECK(st.s.position() - start == length,
                       std::string("packet length disagrees with its ") + row->name + " payload");
        }
        // Comes after the reader, so a decoded stop packet has already reached the listener.
        // Returning here leaves the rest unread: neither the TERMINATOR rule nor the CRC is
        // checked. If the stop kind has no reader, the parse ends before unknown_tag is called.
        if (row != nullptr && stop_kind != nullptr && std::strcmp(stop_kind, row->name) == 0) return !st.failed;
        if (row == nullptr || row->reader == nullptr) {
            // The listener decides first: it may refuse by throwing, or return and have the
            // payload skipped.
            st.listener.unknown_tag(tag, length);
            POF2_CHECK(st.s.can_read(length), "packet runs past the end of the file");
            // skip reads the bytes, so the payload still counts towards the CRC.
            st.s.skip(length);
            if (!st.s.good()) {
                std::cerr << "Unexpected end of file in packet " << i << "\n";
                return false;
            }
        }
        // The loop body only runs with n > 0, so n - 1 cannot wrap.
        if (i == n - 1 && tag != PGMIO_PTAG_TERMINATOR) {
            std::cerr << "Missing TERMINATOR tag, got " << tag << " instead\n";
            return false;
        }
    }
    return !st.failed;
}

}  // namespace

// Opens the file, limits the stream to its uncompressed size and runs parse_packets. Open errors,
// short files and refusals all end as false with a line on std::cerr. Other exceptions pass
// through to the caller.
bool PGMIO_POF2_PARSER::parse(const FIO_PATH& path, PGMIO_IPOF2_LISTENER& listener, const char* stop_kind)
{
    const std::string name = path.fullpath();
    BTL_ZIFSTREAM zin;
    if (!zin.open(name, BTL_IOS_IN | BTL_IOS_BINARY)) {
        std::cerr << "Failed to open " << name << "\n";
        return false;
    }
    // Every length read is checked against what the file holds, so nothing
    // is allocated beyond it; a file whose size cannot be told is refused.
    const uint64_t size = pgmio_uncompressed_size(name, zin);
    // Also needed because a limit of 0 would mean "no limit" to can_read, which would switch off
    // the length checks.
    if (size == 0) {
        std::cerr << "Failed to read " << name << "\n";
        return false;
    }
    FIO_BIN_IFILE in(zin);
    PGMIO_CRC16_STREAM s(in);
    // Has to precede the first read, since the header is checked against the limit too.
    s.set_limit(size);
    PARSE_STATE st{s, listener};
    // From here on pgmio_pof2_fail throws, which the catch below relies on.
    PGMIO_POF2_PARSE_SCOPE scope;
    try {
        return parse_packets(st, stop_kind);
    } catch (const PGMIO_POF2_REFUSED& refused) {
        std::cerr << "Refused " << name << ": " << refused.what() << "\n";
        return false;
    }
}

// The caller owns the returned listener and has to delete it; the unique_ptr gives it up here.
PGMIO_IPOF2_LISTENER* PGMIO_POF2_PARSER::create_writer(const FIO_PATH& path, bool compressed)
{
    return pgmio_pof2_make_writer(path, compressed).release();
}

// Ownership passes to the caller, as with create_writer.
PGMIO_IPOF2_LISTENER* PGMIO_POF2_PARSER::create_dumper(std::ostream& out, int option)
{
    return pgmio_pof2_make_dumper(out, option).release();
}

// ---------------------------------------------------------------------------
// The reading listeners.
// ---------------------------------------------------------------------------
namespace {

// A new[] copy of n bytes (the listener's arguments live only for the call).
std::unique_ptr<uint8_t[]> copy_bytes(const uint8_t* data, uint32_t n)
{
    // Always returns a non-null, zero-filled array, even for n = 0 or null data. MY_IO_READER
    // relies on that: a non-null array is its sign that a section was received.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n > 0 ? n : 1]());
    if (data != nullptr && n > 0) std::memcpy(copy.get(), data, n);
    return copy;
}

// Passes each text or id on to the metadata object as soon as its packet is read, so after a
// failed parse the object may be partly filled. Data packets are left to the refusing base class,
// so this reader is only of use with a parse that stops before them.
class MY_METADATA_READER : public PGMIO_POF2_DEFAULT {
public:
    explicit MY_METADATA_READER(PGMIO_IPOF2_METADATA& metadata) : m_metadata(metadata) {}

    void header(const std::string& extension, uint16_t header_version, uint32_t) override
    {
        POF2_CHECK(extension == "SOF" || extension == "SOF_1" || extension == "MSF" || extension == "PMSF",
                   "extension == STL_STRING(\"SOF\") || extension == STL_STRING(\"SOF_1\") || extension == "
                   "STL_STRING(\"MSF\") || extension == STL_STRING(\"PMSF\")");
        // Version 0 is what pgmio_packet_kind_version returns for every kind other than "POF".
        POF2_CHECK(header_version == 0);
    }
    void creator_id(const std::string& text) override { m_metadata.set_creator_id(text); }
    void device_name(const std::string& text) override { m_metadata.set_device_name(text); }
    void icd_device_name(const std::string& text) override { m_metadata.set_icd_device_name(text); }
    // This packet carries two values in one, and the device part goes to the same field as the
    // older icd_device_name packet. If a file has both, the later one stays.
    void icd_device_name2(const std::string& device, const std::string& version) override
    {
        m_metadata.set_icd_device_name(device);
        m_metadata.set_icd_version(version);
    }
    void comment_text(const std::string& text) override { m_metadata.set_comment_text(text); }
    void pofid(uint32_t id) override { m_metadata.set_pofid(id); }
    void project_hash(const std::string& hash) override { m_metadata.set_project_hash(hash); }
    void prpof_id(uint32_t id) override { m_metadata.set_prpof_id(id); }
    void prpof_ids(const std::vector<uint64_t>& ids) override { m_metadata.set_prpof_ids(ids); }

protected:
    PGMIO_IPOF2_METADATA& m_metadata;
};

// Attaches a copy of a mask packet's bytes to the mask object, which takes
// an own copy at once: no array is left without an owner.
void attach_mask(PGMIO_IPOF2_MASK& mask, int section, uint16_t flags, uint32_t n_bits, const uint8_t* data)
{
    std::unique_ptr<uint8_t[]> copy = copy_bytes(data, pgmio_pof2_n_bytes(n_bits));
    // The mask is first pointed at the array, and the next call then makes it take its own copy,
    // so the order of the two calls matters.
    mask.set_section_data(section, n_bits, flags, copy.get());
    mask.take_section_copy(section, true);
    // Gives up ownership without deleting; otherwise the array would be freed a second time at the
    // end of the function.
    copy.release();  // released by take_section_copy
}

// The mask operations of a mask-reading listener, shared by the two mask
// readers.
#define POF2_MASK_OPS(MASK)                                                                                            \
    void pr_cram_mask_data(const std::string& name, uint16_t flags, uint32_t n_bits, const uint8_t* data) override     \
    {                                                                                                                  \
        attach_mask(MASK, 2, flags, n_bits, data);                                                                     \
        MASK.set_name(name);                                                                                           \
    }                                                                                                                  \
    void pr_eram_mask_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override          \
    {                                                                                                                  \
        attach_mask(MASK, 4, flags, n_bits, data);                                                                     \
    }                                                                                                                  \
    void pr_initialized_block_ram_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data)       \
        override                                                                                                       \
    {                                                                                                                  \
        attach_mask(MASK, 6, flags, n_bits, data);                                                                     \
    }                                                                                                                  \
    void pr_freeze_High_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override        \
    {                                                                                                                  \
        attach_mask(MASK, 7, flags, n_bits, data);                                                                     \
    }                                                                                                                  \
    void pr_ram_powerdown_High_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override \
    {                                                                                                                  \
        attach_mask(MASK, 8, flags, n_bits, data);                                                                     \
    }                                                                                                                  \
    void pr_lutram_High_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override        \
    {                                                                                                                  \
        attach_mask(MASK, 9, flags, n_bits, data);                                                                     \
    }                                                                                                                  \
    void pr_lutram_prev_High_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override   \
    {                                                                                                                  \
        attach_mask(MASK, 10, flags, n_bits, data);                                                                    \
    }                                                                                                                  \
    void pr_freeze_ram_High_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override    \
    {                                                                                                                  \
        attach_mask(MASK, 11, flags, n_bits, data);                                                                    \
    }                                                                                                                  \
    void pr_bidir_High_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override         \
    {                                                                                                                  \
        attach_mask(MASK, 12, flags, n_bits, data);                                                                    \
    }                                                                                                                  \
    void pr_bidir_Low_data(const std::string&, uint16_t flags, uint32_t n_bits, const uint8_t* data) override          \
    {                                                                                                                  \
        attach_mask(MASK, 13, flags, n_bits, data);                                                                    \
    }

// Keeps the metadata setters of its base and adds the mask operations, each of which writes to a
// fixed section of the mask. Sections are attached as their packets arrive, not at the terminator,
// so a failed parse can leave some of them set.
class MY_MASK_READER : public MY_METADATA_READER {
public:
    MY_MASK_READER(PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask) : MY_METADATA_READER(metadata), m_mask(mask)
    {}

    void header(const std::string& extension, uint16_t header_version, uint32_t) override
    {
        // The extension serves as the message too, so a refusal names the kind that was found.
        POF2_CHECK(extension == "MSF", extension);
        POF2_CHECK(header_version == 0);
    }
    void terminator() override { m_done = true; }
    // The packet's name is used only by pr_cram_mask_data; the other operations ignore theirs.
    POF2_MASK_OPS(m_mask)

    bool done() const { return m_done; }

private:
    PGMIO_IPOF2_MASK& m_mask;
    // Stays false if no TERMINATOR packet was read, which read_mask treats as failure even where
    // parse returned true.
    bool m_done = false;
};

// Metadata is set at once, but data sections are collected in m_pending and handed to the data
// object at the terminator. Mask packets are not overridden here, so a plain SOF file that
// contains one is refused.
class MY_IO_READER : public PGMIO_POF2_DEFAULT {
public:
    MY_IO_READER(PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data, PGMIO_IPOF2_LEGACY* user_code)
        : m_metadata(metadata), m_data(data), m_user_code(user_code)
    {}

    void header(const std::string& extension, uint16_t header_version, uint32_t) override
    {
        POF2_CHECK(extension == "SOF" || extension == "SOF_1", extension);
        POF2_CHECK(header_version == 0);
    }
    void creator_id(const std::string& text) override { m_metadata.set_creator_id(text); }
    void device_name(const std::string& text) override { m_metadata.set_device_name(text); }
    void icd_device_name(const std::string& text) override { m_metadata.set_icd_device_name(text); }
    void icd_device_name2(const std::string& device, const std::string& version) override
    {
        m_metadata.set_icd_device_name(device);
        m_metadata.set_icd_version(version);
    }
    void comment_text(const std::string& text) override
    {
        m_metadata.set_comment_text(text);
        // A comment wholly enclosed in parentheses is also the annotation: "(abc)" gives "abc" and
        // "()" gives an empty text. A lone "(" does not match, as it has no closing parenthesis.
        if (!text.empty() && text.find('(') == 0 && text.rfind(')') == text.size() - 1)
            m_annotation = text.substr(1, text.size() - 2);
    }
    void pofid(uint32_t id) override { m_metadata.set_pofid(id); }
    void project_hash(const std::string& hash) override { m_metadata.set_project_hash(hash); }
    void prpof_id(uint32_t id) override { m_metadata.set_prpof_id(id); }
    void prpof_ids(const std::vector<uint64_t>& ids) override { m_metadata.set_prpof_ids(ids); }

    void options(uint8_t selector, uint32_t n_bytes, const uint8_t* data) override
    {
        // Tested before the multiplication: up to 0x0FFFFFFF bytes, 8 * n_bytes is at most
        // 0x7FFFFFF8 and fits in 32 bits.
        POF2_CHECK(n_bytes <= MAX_DATA_BITS / 8, "n_bits < 2^31");
        // The lowest selector bit chooses section 0 or 1, and the whole selector is stored as the
        // flags: selector 3 goes to section 1 with flags 3.
        keep(selector & 1, selector, 8 * n_bytes, data);
    }
    // The section numbers of this and the next three methods are tied to terminator, which treats
    // the arrays from section 4 on differently from those below.
    void cram_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override { keep(2, flags, n_bits, data); }
    void cff_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override { keep(3, flags, n_bits, data); }
    void eram_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override { keep(4, flags, n_bits, data); }
    void mcu_data(uint16_t flags, uint32_t n_bits, const uint8_t* data) override { keep(5, flags, n_bits, data); }
    void sld_data(uint32_t n_bytes, const uint8_t* data) override
    {
        m_sld.assign(reinterpret_cast<const char*>(data), n_bytes);
        // A separate flag, because an empty packet leaves the same empty string as no packet, and
        // terminator must tell the two apart.
        m_has_sld = true;
    }
    void debug_files(uint32_t n_bytes, const uint8_t* data) override
    {
        m_debug_files.assign(reinterpret_cast<const char*>(data), n_bytes);
        m_has_debug_files = true;
    }
    // Accepts the 8-bit form and drops it; without this override the base class would refuse the
    // file.
    void jtag_user_1(uint32_t, uint8_t) override {}
    void jtag_user_2(uint32_t, uint32_t value) override
    {
        // The user code is optional: with a null pointer the packet is accepted and its value is
        // not stored. With several such packets the last value is set last.
        if (m_user_code != nullptr) m_user_code->set_jtag_user_code(value);
    }
    void terminator() override
    {
        // The sections reach the data object only now, so a file that ends
        // early leaves it untouched. Its destructor releases the arrays of
        // sections 4 and 5; those of 0 to 3 stay ours until finish has
        // released them (mends their leak when finish refuses the sections).
        for (int section = 0; section < PGMIO_IPOF2_BITSREF::MAX_SECTION; ++section) {
            PENDING& p = m_pending[size_t(section)];
            // No packet arrived for this section, so the data object is not told about it.
            if (!p.bytes) continue;
            m_data.set_section_data(section, p.n_bits, p.flags, p.bytes.get());
            if (section >= 4) p.bytes.release();
        }
        // Must run while the arrays of sections 0 to 3 are still held here, and before the release
        // below, which would otherwise give up arrays that nobody has freed yet.
        m_data.finish(true);
        for (PENDING& p : m_pending) p.bytes.release();  // released by finish
        // A null pointer means that the packet was absent, while a pointer to an empty string
        // means that it was present but empty.
        m_metadata.set_design_files({m_has_sld ? &m_sld : nullptr, m_has_debug_files ? &m_debug_files : nullptr});
        m_metadata.set_annotation(m_annotation);
        m_done = true;
    }

    bool done() const { return m_done; }

private:
    // One section waiting for the terminator. It counts as received once bytes is non-null,
    // whatever n_bits says.
    struct PENDING {
        uint16_t flags = 0;
        uint32_t n_bits = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };

    void keep(int section, uint16_t flags, uint32_t n_bits, const uint8_t* data)
    {
        PENDING& p = m_pending[size_t(section)];
        // Each section may be filled once. Options packets with selectors 1 and 3 both map to
        // section 1, so the second is refused.
        POF2_CHECK(!p.bytes, "bitsref.get_data() == NULL");
        p.flags = flags;
        p.n_bits = n_bits;
        // The array passed in is freed when the packet reader returns, so the section needs a copy
        // that lasts until the terminator.
        p.bytes = copy_bytes(data, pgmio_pof2_n_bytes(n_bits));
    }

protected:
    PGMIO_IPOF2_METADATA& m_metadata;
    PGMIO_IPOF2_DATA& m_data;
    PGMIO_IPOF2_LEGACY* m_user_code;

private:
    std::array<PENDING, PGMIO_IPOF2_BITSREF::MAX_SECTION> m_pending;
    std::string m_sld;
    std::string m_debug_files;
    bool m_has_sld = false;
    bool m_has_debug_files = false;
    std::string m_annotation;
    bool m_done = false;
};

// Combines the section handling of its base with the mask operations. The inherited terminator
// completes the data object, while the mask is filled packet by packet, so a file that breaks off
// can leave the mask changed and the data untouched.
class MY_IO_MASK_READER : public MY_IO_READER {
public:
    MY_IO_MASK_READER(PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data, PGMIO_IPOF2_MASK& mask,
                      PGMIO_IPOF2_LEGACY* user_code)
        : MY_IO_READER(metadata, data, user_code), m_mask(mask)
    {}

    // Replaces the base check, so SOF files are refused here just as PMSF files are refused by
    // MY_IO_READER.
    void header(const std::string& extension, uint16_t header_version, uint32_t) override
    {
        POF2_CHECK(extension == "PMSF", extension);
        POF2_CHECK(header_version == 0);
    }
    POF2_MASK_OPS(m_mask)

private:
    PGMIO_IPOF2_MASK& m_mask;
};

}  // namespace

// Stops after the COMMENT_TEXT packet, so true does not mean that the whole file was read or its
// CRC checked. Metadata packets behind the comment are not seen, and a data packet in front of it
// makes the call fail.
bool PGMIO_POF2_IO::read_metadata(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata)
{
    MY_METADATA_READER reader(metadata);
    return m_parser.parse(path, reader, "COMMENT_TEXT");
}

// user_code may be null if the caller has no use for the JTAG value. On false the metadata may
// already have been changed, since it is set during the parse.
bool PGMIO_POF2_IO::read_sof(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                             PGMIO_IPOF2_LEGACY* user_code)
{
    MY_IO_READER reader(metadata, data, user_code);
    // done() is what rules out a file whose header announces no packets, for which parse alone
    // would return true.
    return m_parser.parse(path, reader, nullptr) && reader.done();
}

bool PGMIO_POF2_IO::read_mask(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_MASK& mask)
{
    MY_MASK_READER reader(metadata, mask);
    return m_parser.parse(path, reader, nullptr) && reader.done();
}

// As read_sof, but for PMSF files, with data and mask filled in a single pass. When it returns
// false, neither the mask nor the metadata should be taken as complete.
bool PGMIO_POF2_IO::read_pmsf(const FIO_PATH& path, PGMIO_IPOF2_METADATA& metadata, PGMIO_IPOF2_DATA& data,
                              PGMIO_IPOF2_MASK& mask, PGMIO_IPOF2_LEGACY* user_code)
{
    MY_IO_MASK_READER reader(metadata, data, mask, user_code);
    return m_parser.parse(path, reader, nullptr) && reader.done();
}
