// The device list: devices of the maker's parts file, their status in the
// device database and their instruction codes.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>

#include "core_messages.h"
#include "core_settings.h"
#include "devdb_strings.h"
#include "pgm_jtag_instr_tables.h"
#include "pgmio_device_export.h"
#include "pgmio_devices_internal.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_common.h"
#include "prog_devices.h"

namespace {

// The device list's internal errors name the device source.
const char* const SOURCE_DEVICES = "pgm/pgmio/pgmio_devices";

// pgmio_device_first_record passes a name that is already in lower case, so this comparison has to
// ignore letter case for "none" to count as NONE.
bool is_none(const std::string& s)
{
    return PGM_COMMON::compare_string(s, "NONE", false);
}

// Bit positions of the three trait sets: the trait id each bit stands for.
// An entry counts only when it is non-zero and below its kind's limit.
constexpr unsigned k_part_trait_limit = 57;
constexpr unsigned k_device_trait_limit = 65;
constexpr unsigned k_family_trait_limit = 242;
// Bit 0 stands for trait 14. The 57s equal the limit, so test_trait passes over them and bits 1 to
// 7 answer for no trait.
constexpr unsigned k_part_trait_bits[8] = {14, 57, 57, 57, 57, 57, 57, 57};
// Bits 0, 1 and 2 stand for traits 20, 21 and 22; the 65s fill the places of bits without a trait.
constexpr unsigned k_device_trait_bits[24] = {20, 21, 22, 65, 65, 65, 65, 65, 65, 65, 65, 65,
                                              65, 65, 65, 65, 65, 65, 65, 65, 65, 65, 65, 65};
constexpr unsigned k_family_trait_bits[16] = {229, 242, 242, 242, 242, 242, 242, 242,
                                              242, 242, 242, 242, 242, 242, 242, 242};

// Finds the entry that holds the trait id and returns the bit at the same position. Device trait
// 21 is entry 1, so bits 0x2 answer true and bits 0x5 answer false.
template <size_t N>
bool test_trait(const unsigned (&table)[N], unsigned limit, uint64_t bits, int trait)
{
    for (size_t i = 0; i < N; ++i) {
        // Without this test, asking for an id equal to the limit would match a filler entry and
        // return an unrelated bit.
        if (table[i] == 0 || table[i] >= limit) continue;
        if (table[i] == static_cast<unsigned>(trait)) return ((bits >> i) & 1u) != 0;
    }
    // An id that has no entry in the table counts as not set.
    return false;
}

// Whitespace-separated tokens of the parts-file buffer, with line numbers.
class TOKEN_READER {
public:
    // Keeps pointers into the caller's buffer and copies nothing, so the buffer must outlive the
    // reader. The end comes from the size; no terminating zero is needed.
    TOKEN_READER(const char* data, size_t size) : m_p(data), m_end(data + size) {}

    bool next(std::string& token)
    {
        while (m_p < m_end && std::isspace(static_cast<unsigned char>(*m_p))) {
            // Newlines are counted while the white space before a token is skipped, so the one
            // that ends a token waits for the next call.
            if (*m_p == '\n') ++m_line;
            ++m_p;
        }
        if (m_p >= m_end) return false;
        const char* start = m_p;
        while (m_p < m_end && !std::isspace(static_cast<unsigned char>(*m_p))) ++m_p;
        // A token handed out has at least one character, which read_parts_file relies on when it
        // looks at token[0].
        token.assign(start, m_p);
        return true;
    }

    // Skips the rest of the current line, however long it is.
    void skip_line()
    {
        while (m_p < m_end && *m_p != '\n') ++m_p;
    }

    // After next() this is the line the token stands on. skip_line() stops in front of its newline
    // so that the following next() still counts it.
    int line() const { return m_line; }

private:
    const char* m_p;
    const char* m_end;
    int m_line = 1;
};

// Accepts decimal digits alone: from_chars takes no leading space or sign for an unsigned type,
// the end test refuses "12x", and a value above 4294967295 comes back as an error.
bool parse_u32(const std::string& t, uint32_t& out)
{
    const char* b = t.data();
    const char* e = b + t.size();
    auto r = std::from_chars(b, e, out);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// "value/mask" in hexadecimal digits; a missing part is 0.
bool parse_capture(const std::string& t, uint32_t& value, uint32_t& mask)
{
    value = mask = 0;
    // Digits go to wherever this points: first the value, after the slash the mask. "1A/FF" gives
    // 26 (1 * 16 + 10) and 255, while "1A" leaves the mask at 0.
    uint32_t* target = &value;
    bool slash = false;
    for (char c : t) {
        // A second slash is not taken here; it falls through to the digit test and fails the whole
        // token.
        if (c == '/' && !slash) {
            slash = true;
            target = &mask;
            continue;
        }
        int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                            : -1;
        // The largest number that can take one more digit is 0x0FFFFFFF: times 16 plus 15 is
        // 0xFFFFFFFF. Anything above it would overflow 32 bits, so it is refused before the
        // multiplication.
        if (d < 0 || *target > 0x0FFFFFFFu) return false;
        *target = *target * 16 + static_cast<uint32_t>(d);
    }
    return true;
}

// One record of the parts file with every field at its default.
struct PARTS_RECORD {
    std::string name;
    // The ids stay plain numbers while the record is read; read_parts_file turns them into
    // enumeration values after it has found the device id in the database.
    int device_id = DEV_DEVICE_GENERIC;
    int family = DEV_FAMILY_GENERIC;
    int user_family = DEV_FAMILY_GENERIC;
    int package = DEV_PKG_ANY;
    int n_pins = 0;
    std::string pcf;
    // Stays "NONE" when the file name field has no colon. A field that ends in a colon makes it
    // empty instead, so read_parts_file tests for both.
    std::string family_pcf = "NONE";
    bool microprocessor = false;
    bool hidden = false;
    bool no_pof = false;
    int ir_length = 0;
    bool allow_none = true;
    std::vector<std::pair<uint32_t, uint32_t>> idcodes;
    uint32_t pji_flags = 0;
    uint32_t capture = 0;
    uint32_t capture_mask = 0;
    std::vector<uint32_t> swids;
    // The last field of a record. It is still empty when the file ends inside the record, and
    // decode_extra takes that as a record cut short.
    std::string extra;
    uint16_t pof_id = 0;
    uint8_t part_traits = 0;
    uint32_t device_traits = 0;
    uint16_t family_traits = 0;
    uint16_t family_variant = 0;
};

// OK means that reading may go on to decode_extra, not that the record is complete; it is also
// returned when the file ends early. SKIP means read to the end with a bad value, STOP that the
// position in the file is lost.
enum class READ_RESULT { OK, SKIP, STOP };

// A faulty parts-file record is reported as an error message and skipped
// (or ends the reading), not an internal error: a bad data file must not end
// the program.
void report_record(const std::string& path, const PARTS_RECORD& rec, int line, const std::string& what, bool stop)
{
    std::string text = "Device '" + rec.name + "' (line " + std::to_string(line) + "): " + what +
                       (stop ? "; reading of the file stops here." : "; the device is skipped.");
    std::unique_ptr<MSG_E> msg(pgmio_msg_invalid_input_file("parts", path, text));
    if (msg) msg->post();
}

// Bits are numbered from the lowest bit of the first byte, so multi-byte fields have their low
// byte first: bytes 34 12 read with first 0 and count 16 give 0x1234. The caller must make sure
// that the bytes reach to first + count and that count is at most 64.
uint64_t bits_of(const unsigned char* bytes, unsigned first, unsigned count)
{
    uint64_t v = 0;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned k = first + i;
        if ((bytes[k / 8] >> (k % 8)) & 1u) v |= uint64_t{1} << i;
    }
    return v;
}

// Reads the fields after the name. Bad values are remembered and the record
// is read to its end, so that the next record starts in the right place; a
// bad count leaves no safe place to go on from.
READ_RESULT read_record(TOKEN_READER& in, PARTS_RECORD& rec, std::string& problem)
{
    // Shared with the lambda that reads decimal fields, so after such a read it still holds the
    // field's text for use in a message.
    std::string t;
    auto bad = [&](const std::string& what) {
        if (problem.empty()) problem = what;
    };
    // Returns false only at the end of the file. A field that is not a number is remembered as the
    // problem and still returns true, so the fields after it are consumed too.
    auto dec = [&](const char* field, int& out) {
        if (!in.next(t)) return false;
        if (!pgmio_parse_decimal(t, out)) bad(std::string("the ") + field + " '" + t + "' is not a decimal number");
        return true;
    };
    int micro = 0, flags = 0, none = 1;
    if (!dec("device id", rec.device_id) || !dec("family", rec.family) || !dec("user family", rec.user_family) ||
        !dec("package", rec.package) || !dec("pin count", rec.n_pins))
        return READ_RESULT::OK;
    if (!in.next(t)) return READ_RESULT::OK;
    // Splits at the first colon: "a:b:c" gives the device file "a" and the family file "b:c".
    const size_t colon = t.find(':');
    if (colon == std::string::npos) {
        rec.pcf = t;
    } else {
        rec.pcf = t.substr(0, colon);
        rec.family_pcf = t.substr(colon + 1);
    }
    if (!dec("microprocessor flag", micro)) return READ_RESULT::OK;
    rec.microprocessor = micro != 0;
    if (!dec("flags", flags)) return READ_RESULT::OK;
    // Bit 0 hides the device and bit 1 marks it as having no POF, so a field of 3 sets both. Other
    // bits are ignored.
    rec.hidden = (flags & 1) != 0;
    rec.no_pof = (flags & 2) != 0;
    if (!dec("instruction length", rec.ir_length)) return READ_RESULT::OK;
    if (rec.ir_length < 0 || rec.ir_length > 1024) bad("the instruction length " + t + " is out of range");
    if (!dec("none-allowed flag", none)) return READ_RESULT::OK;
    rec.allow_none = none != 0;
    if (!in.next(t)) return READ_RESULT::OK;
    uint32_t n_idcodes = 0;
    if (!parse_u32(t, n_idcodes)) {
        // Assigned directly, replacing a problem remembered earlier, because the unreadable count
        // is what ends the reading.
        problem = "the IDCODE count '" + t + "' is not a decimal number";
        return READ_RESULT::STOP;
    }
    // An IDCODE takes two tokens, the code and its mask. No space is reserved from the count, so a
    // count that is too large runs to the end of the file instead of asking for a huge block at
    // once.
    for (uint32_t i = 0; i < n_idcodes; ++i) {
        uint32_t id = 0, mask = 0;
        if (!in.next(t)) return READ_RESULT::OK;
        if (!pgmio_parse_hex_u32(t, id)) bad("the IDCODE '" + t + "' is not a hexadecimal number");
        if (!in.next(t)) return READ_RESULT::OK;
        if (!pgmio_parse_hex_u32(t, mask)) bad("the IDCODE mask '" + t + "' is not a hexadecimal number");
        rec.idcodes.emplace_back(id, mask);
    }
    if (!in.next(t)) return READ_RESULT::OK;
    bool ok = false;
    rec.pji_flags = static_cast<uint32_t>(PGM_COMMON::convert_string_to_dword(t, true, &ok));
    if (!ok) bad("the server flags '" + t + "' are not a number");
    if (!in.next(t)) return READ_RESULT::OK;
    if (!parse_capture(t, rec.capture, rec.capture_mask))
        bad("the capture value '" + t + "' is not of the form value/mask in hexadecimal digits");
    if (!in.next(t)) return READ_RESULT::OK;
    uint32_t n_swids = 0;
    if (!parse_u32(t, n_swids)) {
        problem = "the software id count '" + t + "' is not a decimal number";
        return READ_RESULT::STOP;
    }
    for (uint32_t i = 0; i < n_swids; ++i) {
        uint32_t id = 0;
        if (!in.next(t)) return READ_RESULT::OK;
        if (!parse_u32(t, id)) bad("the software id '" + t + "' is not a decimal number");
        rec.swids.push_back(id);
    }
    if (!in.next(t)) return READ_RESULT::OK;
    rec.extra = t;
    // The last field has been consumed here, so whichever result is returned, the next token is
    // the start of the next record or a comment.
    return problem.empty() ? READ_RESULT::OK : READ_RESULT::SKIP;
}

// Splits the extra information into its fields; false with a reason when it
// is not "0x" and exactly ten bytes.
bool decode_extra(PARTS_RECORD& rec, std::string& problem)
{
    if (rec.extra.find("0x") != 0) {
        problem = rec.extra.empty() ? "the record is cut short"
                                    : "the extra information '" + rec.extra + "' does not begin with 0x";
        return false;
    }
    unsigned n_bytes = 0;
    std::unique_ptr<unsigned char[]> bytes(
        PGM_COMMON::convert_hex_string_to_byte_array(rec.extra, 0xFFFFFFFFu, &n_bytes));
    // The fields below reach up to bit 79, the last bit of the tenth byte, so the length has to be
    // checked before they are read.
    if (!bytes || n_bytes != (DIZ_IVOICE_EXTRA_INFO_TOTAL_BITS + 7) / 8) {
        problem = "the extra information '" + rec.extra + "' is not " +
                  std::to_string((DIZ_IVOICE_EXTRA_INFO_TOTAL_BITS + 7) / 8) + " bytes of hexadecimal digits";
        return false;
    }
    // The fields lie end to end: bytes 0 and 1, byte 2, bytes 3 to 5, bytes 6 and 7, bytes 8 and
    // 9. Changing the width of one moves the start of those after it.
    rec.pof_id = static_cast<uint16_t>(bits_of(bytes.get(), 0, 16));
    rec.part_traits = static_cast<uint8_t>(bits_of(bytes.get(), 16, 8));
    rec.device_traits = static_cast<uint32_t>(bits_of(bytes.get(), 24, 24));
    rec.family_traits = static_cast<uint16_t>(bits_of(bytes.get(), 48, 16));
    rec.family_variant = static_cast<uint16_t>(bits_of(bytes.get(), 64, 16));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// DIZ_IVOICE

DIZ_IVOICE::DIZ_IVOICE(const std::string& name, DEV_DEVICE_ENUM device_id, DEV_FAMILY_ENUM family,
                       DEV_FAMILY_ENUM user_family, DEV_PKG_ENUM package, unsigned n_pins, const std::string& pcf,
                       const std::string& family_pcf, bool microprocessor, bool hidden, bool no_pof,
                       bool pembry_provided, bool fbgen_flow, PGMDEV_DEVICE_INFO* info, uint16_t pof_id,
                       uint16_t family_variant, uint8_t part_traits, uint32_t device_traits, uint16_t family_traits)
    : m_info(info),
      m_name(name),
      m_device_id(device_id),
      m_family(family),
      m_user_family(user_family),
      m_package(package),
      m_n_pins(n_pins),
      m_pcf(pcf),
      m_family_pcf(family_pcf),
      m_fbgen_flow(fbgen_flow),
      m_microprocessor(microprocessor),
      m_hidden(hidden),
      m_no_pof(no_pof),
      m_pembry_provided(pembry_provided),
      m_part_traits(part_traits),
      m_device_traits(device_traits & 0xFFFFFFu),
      m_family_traits(family_traits),
      m_pof_id(pof_id),
      m_family_variant(family_variant)
{
    // Without a record, the device's own is built on first use.
    m_info_lazy = m_info == nullptr;
}

// Builds the record on the first call and returns the same one afterwards. call_once makes threads
// that arrive together wait for one build. The device keeps ownership, so callers must not delete
// the result.
const PGMDEV_DEVICE_INFO* DIZ_IVOICE::get_info() const
{
    std::call_once(m_info_built, [this] {
        // A device that was constructed with a record keeps it, and the single run does nothing.
        if (!m_info_lazy) return;
        PGMDEV_DEV_INFO_MANAGER info_manager(false, 0);
        m_info.reset(info_manager.get_db_by_device(m_device_id));
        // The parts file's reader checked that the device id is in the database.
        PGMIO_CHECK(SOURCE_DEVICES, m_info != nullptr);
    });
    return m_info.get();
}

DIZ_IVOICE::DIZ_IVOICE(const DIZ_IVOICE&) {}

DIZ_IVOICE::~DIZ_IVOICE() = default;

// Answers null when the device names no file, when its list cannot be loaded and when the list is
// empty, so a caller has to test the result before use.
const PGMIO_PCF_FILE_INFO* pgmio_device_first_record(const DIZ_IVOICE* device)
{
    PGMIO_CHECK(SOURCE_DEVICES, device != NULL);
    PGMIO_CHECK(SOURCE_DEVICES, device->get_pcf_info() != NULL);
    // The name is brought to lower case so that the lookup gets the same key however the parts
    // file spells it.
    const std::string name = pgmio_lower(device->get_pcf());
    if (name.empty() || is_none(name)) return nullptr;
    // A list that cannot be loaded has been reported by the record server.
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = device->get_pcf_info()->get_pcf_file_info(name);
    if (tree_list == nullptr) return nullptr;
    // An empty list is reported and answers null, where the record format's
    // readers threw an out-of-range exception at the callers.
    if (tree_list->empty() || tree_list->front() == nullptr) {
        std::unique_ptr<MSG_E> msg(pgmio_msg_unsupported_device(device->get_name()));
        if (msg) msg->post();
        return nullptr;
    }
    return tree_list->front();
}

// Ids listed in the parts file come first, and only then does the index matter. Without listed ids
// the same value is returned for whatever index is given.
uint32_t DIZ_IVOICE::get_swid(unsigned i) const
{
    if (!m_swids.empty()) {
        PGMIO_CHECK(SOURCE_DEVICES, i < m_swids.size());
        return m_swids[i];
    }
    // This flow answers before the programming records are touched, so no record list is loaded
    // for it.
    if (m_fbgen_flow) return 0;
    // The id of the bitstream builder's constants; 0 when the device has no
    // records (reported) or its record no such constants. An empty record
    // list answers 0 too, instead of an out-of-range exception.
    PGMIO_CHECK(SOURCE_DEVICES, this->get_pcf_info() != NULL);
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_first_record(this);
    const PGMIO_F2P_CONSTANTS* f2p = record ? record->get_f2p_constants() : nullptr;
    return f2p ? f2p->m_device_id : 0;
}

namespace {

// The code of an instruction in a device's JTAG description. A user device
// added without a description answers the bypass code of an empty
// instruction register for every name (mends a null dereference).
const PGM_BIT_ARRAY& description_instr(const PGM_JTAG_INFO* info, PGM_INSTR_NAME name)
{
    // Static because a reference to it is returned: it has to outlive the call.
    static const PGM_BIT_ARRAY empty_bypass(0u, 1);
    return info != nullptr ? info->instr(name) : empty_bypass;
}

}  // namespace

// Chooses among three sources: the JTAG description for a device that is not from the parts file,
// the first programming record for one with a file, and for one marked NONE the description again,
// limited to BYPASS.
const PGM_BIT_ARRAY& DIZ_IVOICE::instr(PGM_INSTR_NAME name) const
{
    if (!m_pembry_provided) return description_instr(m_jtag_info.get(), name);
    if (!is_none(m_pcf)) {
        // The codes of a device with programming data come from its first
        // record. Without records (reported; an empty list too, instead of an
        // out-of-range exception) or without JTAG constants in the record,
        // the description's code, from the user family's table, stands in.
        PGMIO_CHECK(SOURCE_DEVICES, this->get_pcf_info() != NULL);
        const PGMIO_PCF_FILE_INFO* record = pgmio_device_first_record(this);
        const PGMIO_JTAG_CONSTANTS* constants = record ? record->get_jtag_constants() : nullptr;
        const PGM_BIT_ARRAY* code = constants ? constants->get_instruction(name) : nullptr;
        // A record whose constants lack this one instruction falls back to the description as
        // well, so the pointer is tested here and not just the record.
        return code ? *code : description_instr(m_jtag_info.get(), name);
    }
    if (name != PGM_INSTR_BYPASS) pgmio_internal_error("name == BYPASS", SOURCE_DEVICES, __LINE__);
    return description_instr(m_jtag_info.get(), PGM_INSTR_BYPASS);
}

// The scheme number is a bit position in the record's mode mask: scheme 3 is supported when the
// mask contains 0x8. A device without a record supports none.
bool DIZ_IVOICE::is_config_scheme_supported(PGMIO_CONFIG_SCHEME scheme) const
{
    if (!m_pembry_provided) return false;
    PGMIO_CHECK(SOURCE_DEVICES, this->get_pcf_info() != NULL);
    // Tested before the shift, since shifting by a negative count or by the full width of the type
    // or more is undefined.
    if (scheme < 0 || scheme >= 32) return false;
    const PGMIO_PCF_FILE_INFO* record = pgmio_device_first_record(this);
    return record != nullptr && ((record->get_prog_mode_mask() >> scheme) & 1u) != 0;
}

// Picks one bit out of the status word, which is worked out on the first question about a device
// name and then taken from the cache.
bool DIZ_IVOICE::is_dev_not_listed() const
{
    return (DIZ_IVOICE_INDEX::get_device_status(this) >> PGMIO_DEV_PART_TRAIT_INDEX_NOT_LISTED) & 1;
}

bool DIZ_IVOICE::is_dev_no_pof() const
{
    return (DIZ_IVOICE_INDEX::get_device_status(this) >> PGMIO_DEV_PART_TRAIT_INDEX_NO_POF) & 1;
}

bool DIZ_IVOICE::is_dev_programmer_only() const
{
    return (DIZ_IVOICE_INDEX::get_device_status(this) >> PGMIO_DEV_PART_TRAIT_INDEX_PROGRAMMER_ONLY) & 1;
}

// A flag from the parts file hides the device only when the device database agrees: with the
// hidden flag set but the part listed, the device stays visible. With neither flag set, no status
// is looked up.
bool DIZ_IVOICE::is_hidden() const
{
    return (m_hidden && is_dev_not_listed()) || (m_no_pof && is_dev_no_pof());
}

bool DIZ_IVOICE::test_part_trait(DEV_PART_TRAIT_ENUM trait) const
{
    return test_trait(k_part_trait_bits, k_part_trait_limit, m_part_traits, trait);
}

// The constructor masks the stored set to 24 bits, as many as the table has entries.
bool DIZ_IVOICE::test_device_trait(DEV_DEVICE_TRAIT_ENUM trait) const
{
    return test_trait(k_device_trait_bits, k_device_trait_limit, m_device_traits, trait);
}

bool DIZ_IVOICE::test_family_trait(DEV_FAMILY_TRAIT_ENUM trait) const
{
    return test_trait(k_family_trait_bits, k_family_trait_limit, m_family_traits, trait);
}

// ---------------------------------------------------------------------------
// DIZ_IVOICE_INDEX

DIZ_IVOICE_INDEX::INSTANCE* DIZ_IVOICE_INDEX::s_index = nullptr;

namespace {

void delete_index_at_exit()
{
    DIZ_IVOICE_INDEX::delete_index();
}

}  // namespace

// The mutex is recursive because the index's methods call one another while holding it:
// get_device_status locks, then calls instance and compute_device_status, which lock again on the
// same thread.
std::recursive_mutex& pgmio_index_lock()
{
    static std::recursive_mutex lock;
    return lock;
}

namespace {}  // namespace

// Clearing the pointer lets a later call to instance() build a new index. A reference obtained
// from get_device_list() is no longer valid after this.
void DIZ_IVOICE_INDEX::delete_index()
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    delete s_index;
    s_index = nullptr;
}

// Builds the index on first use, with the lock held throughout, so other threads wait until both
// files have been read.
DIZ_IVOICE_INDEX::INSTANCE& DIZ_IVOICE_INDEX::instance()
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    if (s_index) return *s_index;
    static bool exit_handler_registered = false;
    // The handler is registered once, even when the index is deleted and built again. The lock
    // above was constructed before this registration, so it still exists when the handler runs at
    // exit.
    if (!exit_handler_registered) {
        std::atexit(delete_index_at_exit);
        exit_handler_registered = true;
    }
    // The pointer is set before the files are read, so a call to instance() from within the
    // reading returns this index and does not start a second build.
    s_index = new INSTANCE;
    read_parts_file(*s_index);
    const std::string user_file = cfg_get_value("user_defined_device_file");
    if (!user_file.empty()) read_user_device_file(*s_index, user_file);
    s_index->user_devices_fetched = false;
    return *s_index;
}

// Turns each usable record into a device at the end of the list, in file order. Faulty records are
// reported and left out, so the list can be shorter than the file, or empty when the file cannot
// be read.
void DIZ_IVOICE_INDEX::read_parts_file(INSTANCE& index)
{
    const std::string path = PGM_COMMON::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    size_t size = 0;
    std::unique_ptr<char[]> buffer(PGM_COMMON::read_pgm_parts(path, &size));
    if (!buffer) {
        std::unique_ptr<MSG_E> msg(pgmio_msg_invalid_input_file("parts", path, "The file cannot be read."));
        if (msg) msg->post();
        return;
    }
    PGMDEV_DEV_INFO_MANAGER info_manager(false, 0);
    const bool force_fbgen = cfg_is_on("PGM_FORCE_USE_FBGEN_FLOW", false);
    const bool force_f2p = cfg_is_on("PGM_FORCE_USE_F2P_FLOW", false);
    TOKEN_READER in(buffer.get(), size);
    std::string token;
    while (in.next(token)) {
        // The mark is recognised only where a record would begin; inside a record a token with '#'
        // is read as a field.
        if (token[0] == '#') {
            // Skipped to its end however long (a fixed line buffer ended the reading).
            in.skip_line();
            continue;
        }
        // A new record for each turn, so that a value from the previous device cannot stay behind
        // in a field.
        PARTS_RECORD rec;
        rec.name = token;
        // Taken right after the name, because the fields may continue on later lines and messages
        // should point to the start of the record.
        const int line = in.line();
        std::string problem;
        const READ_RESULT result = read_record(in, rec, problem);
        if (result == READ_RESULT::STOP) {
            report_record(path, rec, line, problem, true);
            return;
        }
        // decode_extra is not called for a record marked SKIP, which keeps the problem found by
        // read_record as the reported one.
        if (result == READ_RESULT::SKIP || !decode_extra(rec, problem)) {
            report_record(path, rec, line, problem, false);
            continue;
        }
        // The device's information record is built when a run first asks for
        // it; here only its presence and its flow setting are looked up.
        const auto device_id = static_cast<DEV_DEVICE_ENUM>(rec.device_id);
        // get_info relies on this test: it looks up the same id later and treats a missing record
        // as an internal error.
        if (!info_manager.has_device(device_id)) {
            report_record(path, rec, line,
                          "the device id " + std::to_string(rec.device_id) + " is not in the device database", false);
            continue;
        }
        // Stays false without a family file. Otherwise, a device with ini_fbgen_flow on needs the
        // FBGEN setting to use the flow, and one with it off uses the flow unless the F2P setting
        // is on. With both settings off the results are false and true.
        bool fbgen = false;
        if (!rec.family_pcf.empty() && !is_none(rec.family_pcf))
            fbgen = info_manager.is_device_value_on(device_id, "ini_fbgen_flow") ? force_fbgen : !force_f2p;

        // The null record makes get_info build it on first use, and the true before the flow flag
        // marks the device as coming from the parts file, which instr and
        // is_config_scheme_supported test. A negative pin count becomes 0.
        std::unique_ptr<DIZ_IVOICE> device(
            new DIZ_IVOICE(rec.name, static_cast<DEV_DEVICE_ENUM>(rec.device_id),
                           static_cast<DEV_FAMILY_ENUM>(rec.family), static_cast<DEV_FAMILY_ENUM>(rec.user_family),
                           static_cast<DEV_PKG_ENUM>(rec.package), static_cast<unsigned>(std::max(rec.n_pins, 0)),
                           rec.pcf, rec.family_pcf, rec.microprocessor, rec.hidden, rec.no_pof, true, fbgen, nullptr,
                           rec.pof_id, rec.family_variant, rec.part_traits, rec.device_traits, rec.family_traits));
        // Has to exist before the IDCODEs and instruction codes are added below.
        device->m_jtag_info = std::make_unique<PGM_JTAG_INFO>(static_cast<unsigned>(rec.ir_length), rec.allow_none,
                                                              rec.capture, rec.capture_mask, rec.pji_flags);
        device->m_pcf_info = std::make_unique<PGM_PCF_CONTAINER>();
        for (const auto& [id, mask] : rec.idcodes) device->m_jtag_info->add_idcode(id, mask);
        for (uint32_t swid : rec.swids) device->add_swid(swid);
        // The slot number doubles as the instruction name, and the table is chosen by the user
        // family, not the family. A slot without a code is passed over.
        for (unsigned slot = 0; slot < PGM_INSTR_TABLE_SLOTS; ++slot) {
            const PGM_BIT_ARRAY* code = pgm_instr_slot_code(rec.user_family, slot);
            if (code) device->m_jtag_info->set_instr(static_cast<PGM_INSTR_NAME>(slot), code);
        }
        append_device(index, std::move(device));
    }
}

void DIZ_IVOICE_INDEX::append_device(INSTANCE& index, std::unique_ptr<DIZ_IVOICE> device)
{
    // The pointer is stored before ownership is given up: if push_back throws, the device is still
    // freed by its unique_ptr.
    index.devices.push_back(device.get());
    device.release();
}

// Returns the index's own list, not a copy. The lock is released on return, so it does not cover
// the caller's walk through the list.
const std::deque<const DIZ_IVOICE*>& DIZ_IVOICE_INDEX::get_device_list()
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    return instance().devices;
}

// The first match in list order wins, so the order of records in the parts file matters. Testing
// is_hidden can fill the status cache on the way.
const DIZ_IVOICE* DIZ_IVOICE_INDEX::get_first_device_of_family(DEV_FAMILY_ENUM family)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    for (const DIZ_IVOICE* device : instance().devices)
        if (device->get_user_family_type() == family && !device->is_hidden()) return device;
    return nullptr;
}

// The cache key is the device name, so devices with the same name share the status computed for
// the one asked about first.
int DIZ_IVOICE_INDEX::get_device_status(const DIZ_IVOICE* device)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    INSTANCE& index = instance();
    auto it = index.status_cache.find(device->get_name());
    if (it == index.status_cache.end())
        it = index.status_cache.emplace(device->get_name(), compute_device_status(device)).first;
    const int cached_part_trait = it->second;
    // Every status that compute_device_status returns has this bit set, so even a device with no
    // other bit set differs from an empty entry.
    PGMIO_CHECK(SOURCE_DEVICES, cached_part_trait & (1 << PGMIO_DEV_PART_TRAIT_INDEX_SET));
    return cached_part_trait;
}

// Tries the cheapest answer first: the family alone, then a database part with exactly the
// device's name, and last a search through the parts of the same family, die, package and pin
// count.
int DIZ_IVOICE_INDEX::compute_device_status(const DIZ_IVOICE* device)
{
    const PGMIO_INDEX_GUARD guard(pgmio_index_lock());
    auto pack = [](bool not_listed, bool no_pof, bool programmer_only) {
        return (1 << PGMIO_DEV_PART_TRAIT_INDEX_SET) | (not_listed ? 1 << PGMIO_DEV_PART_TRAIT_INDEX_NOT_LISTED : 0) |
               (no_pof ? 1 << PGMIO_DEV_PART_TRAIT_INDEX_NO_POF : 0) |
               (programmer_only ? 1 << PGMIO_DEV_PART_TRAIT_INDEX_PROGRAMMER_ONLY : 0);
    };
    const DEV_FAMILY_ENUM family = device->get_user_family_type();
    if (family < 1 || family > 72 || DEV_FAMILY_MANAGER::test_trait_of(family, DEV_FAMILY_TRAIT_NOT_OFFERED))
        return pack(true, true, false);

    DEV_PART_ENUM named_part = DEV_PART_GENERIC;
    if (dstr_exists_dev_part_enum_by_string(device->get_name(), &named_part))
        return pack(DEV_PART_MANAGER::test_part_trait_of(named_part, DEV_PART_TRAIT_NOT_LISTED),
                    DEV_PART_MANAGER::test_part_trait_of(named_part, DEV_PART_TRAIT_NO_POF),
                    DEV_PART_MANAGER::test_part_trait_of(named_part, DEV_PART_TRAIT_PROGRAMMER_ONLY));

    INSTANCE& index = instance();
    const DEV_PKG_ENUM package = device->get_pkg_type();
    // A package outside the range 1 to 19, or a device without a pin count, does not narrow the
    // search by package.
    const std::string package_text = (package >= 1 && package <= 19 && device->get_n_pins() != 0)
                                         ? dstr_get_user_string(package)
                                         : std::string("ANY");
    // The second pass repeats the search with the filter's flag switched off and is reached only
    // when the first pass found no part with a matching name.
    for (int pass = 0; pass < 2; ++pass) {
        const bool first_pass = pass == 0;
        std::vector<DEV_PART_ENUM> parts;
        DEV_PART_MANAGER::filter_part_list(
            parts, dstr_get_user_string(family), dstr_get_user_string(device->get_die_type()), package_text,
            std::to_string(device->get_n_pins()), "ANY", first_pass, false, false, "any");
        bool not_listed = true, no_pof = true, programmer_only = false, matched = false;
        // Both values start true and are combined with "and", so one listed part makes the device
        // listed. Once both are false no later part can change them, and the search ends: matches
        // of (true, false) and (false, true) stop it after the second.
        for (size_t i = 0; i < parts.size() && (not_listed || no_pof); ++i) {
            // The names and traits of a part are kept for the devices that follow, since the same
            // part can turn up in many searches.
            auto entry = index.part_cache.find(parts[i]);
            if (entry == index.part_cache.end()) {
                PART_CACHE_ENTRY e;
                const std::string part_name = dstr_get_user_string(parts[i]);
                e.pgm_name = PGMDEV_DEVICE_GRAMMAR_MGR::get_pgm_name(part_name, false, false);
                e.package_name = PGMDEV_DEVICE_GRAMMAR_MGR::get_package_name(part_name, false);
                e.no_pof = DEV_PART_MANAGER::test_part_trait_of(parts[i], DEV_PART_TRAIT_NO_POF);
                if (!first_pass) {
                    e.not_listed = DEV_PART_MANAGER::test_part_trait_of(parts[i], DEV_PART_TRAIT_NOT_LISTED);
                    e.programmer_only = DEV_PART_MANAGER::test_part_trait_of(parts[i], DEV_PART_TRAIT_PROGRAMMER_ONLY);
                }
                entry = index.part_cache.emplace(parts[i], e).first;
            }
            const PART_CACHE_ENTRY& e = entry->second;
            if (e.package_name != device->get_name() && e.pgm_name != device->get_name()) continue;
            // Unlike the other two values, this one comes from the first matching part alone, so
            // it depends on the order of the part list.
            if (!matched) programmer_only = e.programmer_only;
            matched = true;
            not_listed = not_listed && e.not_listed;
            no_pof = no_pof && e.no_pof;
        }
        // The flag is needed because the starting values, not listed and no POF, could not be told
        // apart from a real result.
        if (matched) return pack(not_listed, no_pof, programmer_only);
        // is_hidden() cannot be used here: with a flag set it asks for the status, which is not in
        // the cache yet and would lead back into this function without end.
        if (device->get_is_hidden()) return pack(true, device->get_no_pof(), false);
    }
    // No part matched in either pass. The no-POF bit set here means that a device whose parts-file
    // record has the no-POF flag ends up hidden.
    return pack(true, true, false);
}
