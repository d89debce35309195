// The algorithm engine stand-in: database, objects, procedures over the
// device manager's mailbox, and the test scripts.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core_general.h"
#include "core_messages.h"
#include "jtag_link_devices.h"
#include "jtag_sim_sdm.h"
#include "pgmalgo_test.h"
#include "pgmalgo_text.h"
#include "prog_algorithms.h"
#include "prog_assistant_fuse.h"
#include "prog_common.h"

namespace {

// Looked up in the device database directory, unless a database text has been set for a test.
constexpr const char* DB_FILE = "pgmalgo_db.txt";
// A full chunk is 2048 bytes. With address and length in front, a flash write carries 514 argument
// words, well below MAX_ARGUMENT_WORDS.
constexpr uint32_t CHUNK_WORDS = 512;
// Upper limit of 256 MiB handed to the file reader when configure() loads an image from disk.
constexpr uint64_t MAX_CONFIG_BYTES = uint64_t{256} << 20;
constexpr uint32_t LOCK_TIMEOUT_MS = 10000;
constexpr uint32_t MAX_ARGUMENT_WORDS = 2047;  // what a mailbox header can count

// Shared by the engine objects of the process and guarded by one mutex. The mutex is not
// recursive, so code that holds it must not call find_script(), terminate() or anything else that
// takes it.
struct STATE {
    std::mutex lock;
    bool db_loaded = false;
    // While this is empty, the database is read from the file.
    std::string db_text_override;
    std::map<std::string, PGMALGO_DB_INFO> db;
    std::map<std::string, PGMALGO_SCRIPT> scripts;
    uint32_t missing_terminates = 0;
    // Counts objects between a successful init() and their terminate(), not objects that merely
    // exist.
    uint32_t open_objects = 0;
    std::vector<uint8_t> emu_bitstream;  // scripted emulation image (tests)
};

// The static is built on first use, and the language makes that first construction safe against
// concurrent callers.
STATE& state()
{
    static STATE s;
    return s;
}

// The format must hold a single %s, since text is the one argument passed on. Numbers are turned
// into strings by the caller.
void debug(const char* format, const std::string& text)
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug("PGMALGO", 2, format, text.c_str());
}

// Database lines: "<key> <mask> <flags> <procedure>", '#' starts a comment.
// A line that does not read is skipped with a debug note.
void parse_db(const std::string& text, std::map<std::string, PGMALGO_DB_INFO>& db)
{
    std::istringstream in(text);
    std::string line;
    int line_no = 0;
    while (std::getline(in, line)) {
        ++line_no;
        const size_t hash = line.find('#');
        // The cut comes before the fields are split, so a comment may also follow the fields on
        // the same line.
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string key, mask, flags, procedure, object, action, extra;
        // Blank and pure comment lines end here without a debug note.
        if (!(fields >> key)) continue;
        // Both stay false unless the line has four to six fields, so a short line or a seventh
        // field is rejected by the same test as an unreadable number.
        bool ok_mask = false, ok_flags = false;
        PGMALGO_DB_INFO info;
        // Optional object and action names follow the procedure.
        if (fields >> mask >> flags >> procedure && !(fields >> object && fields >> action && fields >> extra)) {
            info.mask = static_cast<uint32_t>(PGM_COMMON::convert_string_to_dword(mask, true, &ok_mask));
            info.flags = static_cast<int32_t>(PGM_COMMON::convert_string_to_dword(flags, true, &ok_flags));
        }
        // A key has three parts, so it must contain exactly two colons.
        if (!ok_mask || !ok_flags || std::count(key.begin(), key.end(), ':') != 2) {
            debug("algorithm database: line %s skipped", std::to_string(line_no));
            continue;
        }
        info.found = true;
        info.procedure = procedure;
        info.object_name = object;
        info.action_name = action;
        pgmalgo_default_names(key, info);
        // A later line with the same key replaces the earlier one.
        db[key] = info;
    }
}

// Loads the database once; the caller holds the lock.
const std::map<std::string, PGMALGO_DB_INFO>& database(STATE& s)
{
    if (s.db_loaded) return s.db;
    s.db.clear();
    std::string text = s.db_text_override;
    if (text.empty()) {
        std::ifstream in(gen_get_device_db_fullpath() + "/" + DB_FILE, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
        if (text.empty()) debug("algorithm database %s not found or empty", DB_FILE);
    }
    parse_db(text, s.db);
    // Set even when no text was found, so a missing file is tried once and not at each lookup.
    // Setting a database text clears it again.
    s.db_loaded = true;
    return s.db;
}

// Hands out a copy made under the lock, so the caller can go on using the script while another
// thread replaces or clears the stored ones.
bool find_script(const std::string& name, PGMALGO_SCRIPT& script)
{
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.scripts.find(name);
    if (it == s.scripts.end()) return false;
    script = it->second;
    return true;
}

// Packs bytes least significant first and fills the last word with zeros: 01 02 03 04 05 becomes
// 0x04030201, 0x00000005. No bytes give no words.
std::vector<uint32_t> bytes_to_words(const uint8_t* data, uint64_t n)
{
    std::vector<uint32_t> words((n + 3) / 4, 0);
    for (uint64_t i = 0; i < n; ++i) words[i / 4] |= uint32_t(data[i]) << (8 * (i % 4));
    return words;
}

// The inverse of bytes_to_words(). It stops at the shorter of the two lengths, so out keeps its
// former bytes where the words run out, and padding bytes beyond n are dropped.
void words_to_bytes(const std::vector<uint32_t>& words, uint8_t* out, uint64_t n)
{
    for (uint64_t i = 0; i < n && i / 4 < words.size(); ++i) out[i] = uint8_t(words[i / 4] >> (8 * (i % 4)));
}

// Lays out the header and then the data words, each least significant byte first, so a reply of 5
// data words gives 24 bytes.
PGMALGO_TRACE_LOG_PACKET packet_of(uint32_t type, const std::vector<uint32_t>& reply_data, uint32_t header)
{
    PGMALGO_TRACE_LOG_PACKET p;
    p.type = type;
    for (int i = 0; i < 4; ++i) p.data.push_back(uint8_t(header >> (8 * i)));
    for (uint32_t w : reply_data)
        for (int i = 0; i < 4; ++i) p.data.push_back(uint8_t(w >> (8 * i)));
    return p;
}

// The security option word's bit of each option type, USER_CRC to FW_COSIGN.
constexpr uint32_t SECURITY_OPTION_BITS[] = {0x1000, 0x4,   0x800, 0x2,  0x40,  0x20, 0x10,
                                             0x8,    0x200, 0x100, 0x80, 0x400, 0x1};
// Equal to the table's first entry, which lets a CRC request be merged into the option word and
// placed by the same code.
constexpr uint32_t USER_CRC_BIT = 0x1000;
// Marks a counter that was not asked for. add_fuse_details() also writes it over a counter once
// that counter is placed.
constexpr uint32_t NO_COUNTER = 0xFFFFFFFF;
// Ties the table's length to the enum range, so that indexing with type minus
// PGM_XML_ENUM_USER_CRC stays inside it.
static_assert(PGM_XML_ENUM_FW_COSIGN - PGM_XML_ENUM_USER_CRC + 1 == std::size(SECURITY_OPTION_BITS));

// The fuse database of the element's device family, found through the
// family programming-data name that the parts file gives the device's die;
// a database without banks when the device is not known.
std::unique_ptr<FUSE_DB_ASSISTANT> fuse_database(const PGMALGO_ELEMENT& e)
{
    std::string family_pcf;
    if (const std::shared_ptr<const PJI_DEVICE_DB> db = PJI_DEVICE_DB::current(nullptr))
        for (const PJI_DB_DEVICE& d : db->devices())
            if (int(d.die) == e.get_device_id() && !d.family_pcf.empty()) {
                // An entry of the same die with an empty family name does not end the search; a
                // later one may carry the name.
                family_pcf = d.family_pcf;
                break;
            }
    return std::make_unique<FUSE_DB_ASSISTANT>(family_pcf, std::string());
}

// A value of n bits all set (least significant word first).
std::vector<uint32_t> ones(uint32_t n)
{
    std::vector<uint32_t> words((n + 31) / 32, 0xFFFFFFFF);
    // For n = 40 there are two words and the last is cut to 0xFF. For n = 0 the vector is empty,
    // and this test keeps back() from being called on it.
    if (n % 32 != 0) words.back() = (1u << (n % 32)) - 1;
    return words;
}

// The rows a fuse procedure blows, one list per bank of the element (empty:
// nothing for that bank).
class FUSE_ROWS {
public:
    // Keeps a reference to the element, which must outlive this object and keep its number of
    // banks.
    explicit FUSE_ROWS(const PGMALGO_ELEMENT& e) : m_element(e), m_rows(e.get_fuse_bank_count()) {}
    // The first call for a bank creates its zeroed rows, and that alone makes the bank count as
    // one to write. Use rows_of() to look without creating anything.
    std::vector<uint32_t>& rows(size_t i)
    {
        if (m_rows[i].empty()) m_rows[i].assign(m_element.get_fuse_bank_info(i)->get_row_count(), 0);
        return m_rows[i];
    }
    const std::vector<uint32_t>& rows_of(size_t i) const { return m_rows[i]; }
    // Sets bit k of the field (database row, column and width in a bank)
    // where bit k of value is set; false when no bank of the element holds
    // the field (a value without set bits needs none).
    bool set_field(uint32_t bank, const FUSE_INFO& f, const std::vector<uint32_t>& value)
    {
        if (std::all_of(value.begin(), value.end(), [](uint32_t w) { return w == 0; })) return true;
        for (size_t i = 0; i < m_rows.size(); ++i) {
            const PGMALGO_FUSE_BANK_INFO* b = m_element.get_fuse_bank_info(i);
            if (b->get_bank() != bank) continue;
            if (f.row < b->get_start_row() ||
                (uint64_t(f.row) - b->get_start_row()) * 32 + f.column + f.bit_size > uint64_t(b->get_row_count()) * 32)
                return false;
            // Bit position counted from the bank's start. With start row 8, a field at row 10,
            // column 30 begins at bit 94, so four bits fill bits 30 and 31 of relative row 2 and
            // run on into bits 0 and 1 of row 3.
            const uint64_t first = (uint64_t(f.row) - b->get_start_row()) * 32 + f.column;
            std::vector<uint32_t>& r = rows(i);
            for (uint32_t k = 0; k < f.bit_size && k / 32 < value.size(); ++k)
                if ((value[k / 32] >> (k % 32) & 1) != 0) r[(first + k) / 32] |= 1u << ((first + k) % 32);
            return true;
        }
        return false;
    }

private:
    const PGMALGO_ELEMENT& m_element;
    std::vector<std::vector<uint32_t>> m_rows;
};

// Adds the fuses that the element's fuse details ask for (they carry no
// write-mask bits in the banks) at the places of the family's fuse
// database; false, with a debug note, for one the database does not place.
bool add_fuse_details(const PGMALGO_ELEMENT& e, PGMALGO_FUSE_DETAILS d, FUSE_ROWS& out)
{
    const std::unique_ptr<FUSE_DB_ASSISTANT> db = fuse_database(e);
    // The details work as a checklist: d is a private copy, each request is struck off when a fuse
    // takes it, and whatever is left after the loops makes the call fail.
    uint32_t options = d.security_options | (d.crc_program ? USER_CRC_BIT : 0);
    // Read before the loops, because vab_counters[1] is overwritten once the base is placed and
    // the PTS counter fuse may come after it.
    const uint32_t pts_base = d.vab_counters[1] != NO_COUNTER ? d.vab_counters[1] : 0;
    // A null list is treated as no banks, so any option or counter asked for is still reported
    // below as not placed.
    const std::vector<FUSE_BANK_INFO>* banks = db->get_fuse_bank_info_vec();
    for (const FUSE_BANK_INFO& bank : banks ? *banks : std::vector<FUSE_BANK_INFO>()) {
        for (const FUSE_INFO& f : bank.fuses) {
            std::vector<uint32_t> value;
            // Points to the request this fuse satisfies. It stays null for options, which are
            // struck off through their bit.
            uint32_t* counter = nullptr;
            if (f.type >= PGM_XML_ENUM_USER_CRC && f.type <= PGM_XML_ENUM_FW_COSIGN && !f.read_only) {
                const uint32_t bit = SECURITY_OPTION_BITS[f.type - PGM_XML_ENUM_USER_CRC];
                if ((options & bit) == 0) continue;
                // Once the bit is cleared, a further fuse of the same type is passed over by the
                // test above.
                options &= ~bit;
                value = ones(f.bit_size);
            } else if (f.type == PGM_XML_ENUM_PTS_COUNTER_BASE && d.vab_counters[1] != NO_COUNTER) {
                counter = &d.vab_counters[1];
                value = {*counter};
            } else if (f.type == PGM_XML_ENUM_PTS_COUNTER && d.vab_counters[0] != NO_COUNTER) {
                // The counter reads as its base plus the run of blown bits.
                counter = &d.vab_counters[0];
                // With base 10 and counter 13, three bits are blown. A value below the base, or
                // more than the field's width above it, stays on the checklist and is reported
                // after the loops.
                if (*counter < pts_base || *counter - pts_base > f.bit_size) continue;
                value = ones(*counter - pts_base);
            } else if (f.type == PGM_XML_ENUM_SVN_COUNTER) {
                // The first of the digits 0 to 3 in the name picks the counter.
                const size_t digit = f.param_name.find_first_of("0123");
                if (digit == std::string::npos) continue;
                // Counters 2 to 5 belong to the digits 0 to 3, so a name whose first such digit is
                // 2 picks vab_counters[4].
                counter = &d.vab_counters[2 + (f.param_name[digit] - '0')];
                // Passes over a counter not asked for or already placed. One too large for this
                // field remains open and fails below, unless another fuse takes it.
                if (*counter == NO_COUNTER || *counter > f.bit_size) continue;
                // The value is the number of blown bits: 3 sets the field's three lowest bits.
                value = ones(*counter);
            } else {
                continue;
            }
            if (!out.set_field(bank.bank, f, value)) {
                debug("fuse_program: the device has no fuse bank holding %s", f.param_name);
                return false;
            }
            // Strikes the counter off, which happens only after set_field() accepted it.
            if (counter) *counter = NO_COUNTER;
        }
    }
    // Bits still set here met no writable fuse of their type in the database. Failing now keeps
    // the caller from sending a part of what was asked for.
    if (options != 0) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", unsigned(options));
        debug("fuse_program: security options %s have no fuses on the device", text);
        return false;
    }
    for (const uint32_t counter : d.vab_counters)
        if (counter != NO_COUNTER) {
            debug("fuse_program: counter value %s cannot be blown on the device", std::to_string(counter));
            return false;
        }
    // The user fuses: the area's values as the banks hold them.
    const auto [user_bank, user_row, user_rows] = d.user_fuses;
    for (size_t i = 0; i < e.get_fuse_bank_count() && user_rows > 0; ++i) {
        const PGMALGO_FUSE_BANK_INFO* b = e.get_fuse_bank_info(i);
        // The bank must have values and cover the whole user area; a bank holding just a part of
        // it is passed over.
        if (b->get_bank() != user_bank || b->get_data() == nullptr || user_row < b->get_start_row() ||
            uint64_t(user_row) - b->get_start_row() + user_rows > b->get_row_count())
            continue;
        // The values are taken without the write mask and merged with OR, since masked fuses or
        // details may already have set bits in the same rows.
        for (uint32_t r = 0; r < user_rows; ++r)
            out.rows(i)[user_row - b->get_start_row() + r] |= b->get_data()[user_row - b->get_start_row() + r];
        return true;
    }
    if (user_rows > 0) {
        debug("fuse_program: the device has no fuse bank holding the user fuses at row %s", std::to_string(user_row));
        return false;
    }
    return true;
}

}  // namespace

// Builds one argument list per bank to blow: bank, start row, row count, then a word per row. Bank
// 2 with rows 16 to 18 gives {2, 16, 3, r0, r1, r2}. Masked values and fuse details are gathered
// first, so that a bank gets a single write. On failure writes is empty.
bool pgmalgo_fuse_bank_writes(PGMALGO_ELEMENT& e, std::vector<std::vector<uint32_t>>& writes)
{
    writes.clear();
    FUSE_ROWS blown(e);
    for (size_t i = 0; i < e.get_fuse_bank_count(); ++i) {
        const PGMALGO_FUSE_BANK_INFO* b = e.get_fuse_bank_info(i);
        // A bank without values is not left out for good, as the fuse details can still add rows
        // to it.
        if (b->get_data() == nullptr) continue;
        for (uint32_t r = 0; r < b->get_row_count(); ++r)
            blown.rows(i)[r] |= b->get_data()[r] & b->get_write_mask_row(r);
    }
    // Mended: the security options, user CRC, user fuses and counters of
    // the fuse details were dropped while the run reported success.
    if (!add_fuse_details(e, e.fuse_details(), blown)) return false;
    for (size_t i = 0; i < e.get_fuse_bank_count(); ++i) {
        const PGMALGO_FUSE_BANK_INFO* b = e.get_fuse_bank_info(i);
        // No row was ever requested for this bank, so it gets no command.
        if (blown.rows_of(i).empty()) continue;
        std::vector<uint32_t> args{b->get_bank(), b->get_start_row(), b->get_row_count()};
        args.insert(args.end(), blown.rows_of(i).begin(), blown.rows_of(i).end());
        writes.push_back(std::move(args));
    }
    return true;
}

// Arguments for a fuse bank write starting at row 0. A 32-byte key gives the row count 8 and 8
// words; a length that is not a multiple of four is filled up with zeros. Without a key it returns
// false and write stays empty.
bool pgmalgo_key_bank_write(const PGMALGO_ELEMENT& e, std::vector<uint32_t>& write)
{
    write.clear();
    if (e.get_key_bv() == nullptr || e.get_key_size() == 0) return false;
    const std::vector<uint32_t> words = bytes_to_words(e.get_key_bv(), e.get_key_size());
    write = {PGMALGO_KEY_BANK, 0, uint32_t(words.size())};
    write.insert(write.end(), words.begin(), words.end());
    return true;
}

// ---------------------------------------------------------------------------
// Test scripts.
// ---------------------------------------------------------------------------

void pgmalgo_test_set_script(const std::string& name, const PGMALGO_SCRIPT& script)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().scripts[name] = script;
}

// Leaves the database text and the count of open objects alone. Objects still open will subtract
// themselves in terminate(), and a count reset to zero would then wrap around.
void pgmalgo_test_clear()
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().scripts.clear();
    state().missing_terminates = 0;
    state().emu_bitstream.clear();
}

void pgmalgo_test_set_emu_bitstream(const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().emu_bitstream = bytes;
}

uint32_t pgmalgo_test_missing_terminates()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().missing_terminates;
}

uint32_t pgmalgo_test_open_objects()
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().open_objects;
}

// Takes effect at the next lookup, which parses again. An empty text goes back to the file.
void pgmalgo_test_set_database_text(const std::string& text)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().db_text_override = text;
    state().db_loaded = false;
}

// ---------------------------------------------------------------------------
// Database and object creation.
// ---------------------------------------------------------------------------

void PGMALGO::gen_operation_keys(uint32_t mask, const std::string& prefix, PGMALGO_ENGINE_TYPE type,
                                 std::map<std::string, PGMALGO_ENGINE_TYPE>& keys)
{
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& [key, info] : database(s))
        if (key.compare(0, prefix.size(), prefix) == 0 && (info.mask & mask) != 0) keys[key] = type;
}

// Returns a copy, so the caller holds no reference into the shared map. For an unknown key the
// result is a default-built info, which create_algo_object() detects through found.
PGMALGO_DB_INFO PGMALGO::get_algo_db_info(const std::string& key)
{
    STATE& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    const auto& db = database(s);
    auto it = db.find(key);
    return it == db.end() ? PGMALGO_DB_INFO{} : it->second;
}

// Returns null for a missing element, a script that forbids the object, an unknown key, or a cable
// key without work. A cable object is allocated with new and handed to the caller. It only
// remembers its procedure; the device is not touched before init().
PGMALGO* PGMALGO::create_algo_object(const std::string& key, PGMALGO_ELEMENT_LIST* elements, uint32_t index,
                                     PJI_CHAIN* chain, PGMALGO_ENGINE_TYPE type, int api_type,
                                     PGMALGO_PROGRESS_FUNC progress, volatile bool* user_stop, int, void* stream)
{
    if (elements == nullptr || index >= elements->size() || (*elements)[index] == nullptr) return nullptr;
    PGMALGO_SCRIPT script;
    if (find_script(key, script) && script.no_object) return nullptr;
    const PGMALGO_DB_INFO info = get_algo_db_info(key);
    // A text object of a key without work ("none") writes an empty procedure.
    if (info.found && (api_type == PGMALGO_API_STAPL || api_type == PGMALGO_API_SVF))
        return pgmalgo_create_text_object(key, info, elements, index, type, api_type, stream);
    if (!info.found || info.procedure == "none") return nullptr;
    PGMALGO* object = new PGMALGO(key, type, elements, index, chain, progress, user_stop);
    object->m_procedure = info.procedure;
    return object;
}

// A custom object has no key and no procedure of its own. It is driven through execute_procedure()
// or, for the SDM utility type, through that class's services.
PGMALGO* PGMALGO::create_custom_pgmalgo_object(PGMALGO_ENGINE_TYPE type, PGMALGO_ELEMENT_LIST* elements, uint32_t index,
                                               PJI_CHAIN* chain)
{
    if (elements == nullptr || index >= elements->size() || (*elements)[index] == nullptr) return nullptr;
    if (type == PGMALGO_ENGINE_SDM_UTIL)
        return new PGMALGO_DO_SDM_UTIL("", type, elements, index, chain, nullptr, nullptr);
    return new PGMALGO("", type, elements, index, chain, nullptr, nullptr);
}

PGMALGO::PGMALGO(std::string key, PGMALGO_ENGINE_TYPE type, PGMALGO_ELEMENT_LIST* elements, uint32_t index,
                 PJI_CHAIN* chain, PGMALGO_PROGRESS_FUNC progress, volatile bool* user_stop)
    : m_key(std::move(key)),
      m_type(type),
      m_elements(elements),
      m_index(index),
      m_chain(chain),
      m_progress(progress),
      m_user_stop(user_stop)
{}

PGMALGO::~PGMALGO()
{
    if (m_initialised) {
        // The stand-in's check of the library's rule: terminate follows every
        // successful init. The device is released all the same.
        std::fprintf(stderr, "prog_algorithms: object %s deleted after init without terminate\n",
                     m_key.empty() ? "(custom)" : m_key.c_str());
        {
            // The inner block releases the mutex before terminate() runs, because terminate()
            // takes it again for the count of open objects and would otherwise deadlock.
            std::lock_guard<std::mutex> guard(state().lock);
            ++state().missing_terminates;
        }
        terminate(false);
    }
}

bool pgmalgo_find_script(const std::string& name, PGMALGO_SCRIPT& script)
{
    return find_script(name, script);
}

// Cable objects generate no text.
bool PGMALGO::generate_procedure(const std::string&, std::vector<std::string>)
{
    return false;
}

bool PGMALGO::generate()
{
    return false;
}

bool PGMALGO::prepare()
{
    return false;
}

void PGMALGO::finish(bool) {}

// Looked up afresh on each call instead of being cached, because execute() can insert or remove
// list entries and then adjusts m_index.
PGMALGO_ELEMENT* PGMALGO::element() const
{
    return m_elements && m_index < m_elements->size() ? (*m_elements)[m_index] : nullptr;
}

// The image is a new[] copy that the caller must release with delete[]. Without a scripted image
// the outputs that were given become null and 0.
void PGMALGO::create_emu_bitstream(uint8_t** data, uint64_t* size)
{
    if (data) *data = nullptr;
    if (size) *size = 0;
    std::lock_guard<std::mutex> guard(state().lock);
    const std::vector<uint8_t>& image = state().emu_bitstream;
    if (image.empty() || data == nullptr || size == nullptr) return;
    *data = new uint8_t[image.size()];
    std::copy(image.begin(), image.end(), *data);
    *size = image.size();
}

// Reverses the bits within each byte and keeps the order of the bytes. The three steps swap
// nibbles, pairs and single bits: 0x13 becomes 0x31, then 0xC4, then 0xC8. Each byte is read
// before it is written, so source and destination may be the same buffer.
void PGMALGO::reverse_data_bytes(const uint8_t* source, uint8_t* destination, uint64_t count)
{
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t b = source[i];
        b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
        b = uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
        destination[i] = b;
    }
}

// ---------------------------------------------------------------------------
// The device: open, lock, mailbox exchange.
// ---------------------------------------------------------------------------

bool PGMALGO::init()
{
    // A repeated call changes nothing, so the object is counted once and a single terminate() ends
    // it.
    if (m_initialised) return true;
    if (m_chain == nullptr || element() == nullptr) return false;
    // On a simulated cable the device's mailbox model is attached on first
    // use; a real cable answers "unknown hardware" here, which is fine.
    pji_sim_sdm_mailbox(m_chain, m_index, nullptr);
    const PJI_CLAIM claim{0, SDM_MAILBOX_INSTRUCTION};
    if (pji_open_device(m_chain, m_index, &m_open, &claim, 1, "Brenmor Programmer") != PJI_NO_ERROR) {
        m_open = nullptr;
        return false;
    }
    // If the lock is not granted in time, the device is closed again. A failed init() therefore
    // leaves nothing for terminate() to undo.
    if (pji_lock(m_open, LOCK_TIMEOUT_MS, 0) != PJI_NO_ERROR) {
        pji_close_device(m_open);
        m_open = nullptr;
        return false;
    }
    m_initialised = true;
    // Taken for the counter alone. Holding it while waiting for the device would block database
    // and script lookups of other objects.
    std::lock_guard<std::mutex> guard(state().lock);
    ++state().open_objects;
    return true;
}

// Releases in the reverse order of init(): unlock, then close, which needs the handle still set.
// Without a successful init() it does nothing, so calling it twice does no harm.
void PGMALGO::terminate(bool)
{
    if (!m_initialised) return;
    pji_unlock(m_open);
    pji_close_device(m_open);
    m_open = nullptr;
    m_initialised = false;
    std::lock_guard<std::mutex> guard(state().lock);
    --state().open_objects;
}

// Sends one packet and reads its reply over JTAG: select the mailbox instruction, shift out the
// words, shift in the answer. On success reply holds at least the header word, which command()
// relies on. After a failure it may hold part of an answer and must not be used.
bool PGMALGO::exchange(const std::vector<uint32_t>& packet, std::vector<uint32_t>& reply)
{
    reply.clear();
    if (!m_initialised || packet.empty()) return false;
    if (pji_access_ir(m_open, SDM_MAILBOX_INSTRUCTION, nullptr, 0) != PJI_NO_ERROR) return false;
    for (uint32_t word : packet) {
        // Least significant byte first, followed by a byte of 1: 0x11223344 goes out as 44 33 22
        // 11 01.
        const uint8_t out[5] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24), 1};
        if (pji_access_dr(m_open, SDM_MAILBOX_DR_LENGTH, 0, 0, SDM_MAILBOX_DR_LENGTH, out, 0, 0, nullptr) !=
            PJI_NO_ERROR)
            return false;
    }
    // Reply words until the header's count is read.
    for (uint32_t expected = 1; reply.size() < expected;) {
        // The low bit of the fifth byte tells whether the device supplied a word. If it is clear,
        // the exchange fails at once; there is no polling.
        uint8_t in[5] = {};
        if (pji_access_dr(m_open, SDM_MAILBOX_DR_LENGTH, 0, 0, 0, nullptr, 0, SDM_MAILBOX_DR_LENGTH, in) !=
                PJI_NO_ERROR ||
            (in[4] & 1) == 0)
            return false;
        reply.push_back(uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24);
        // The first word is the header and gives the number of words after it, so a length of 2
        // makes the loop read three in total.
        if (reply.size() == 1) expected = 1 + sdm_mailbox_length(reply[0]);
    }
    return true;
}

// Succeeds only when the device answers with the OK code. data then receives the words after the
// header, and it is left as it was on failure. The argument count must fit the header, at most
// MAX_ARGUMENT_WORDS.
bool PGMALGO::command(uint32_t code, const std::vector<uint32_t>& args, std::vector<uint32_t>* data)
{
    std::vector<uint32_t> packet{sdm_mailbox_header(code, static_cast<uint32_t>(args.size()))};
    packet.insert(packet.end(), args.begin(), args.end());
    std::vector<uint32_t> reply;
    // Emptied first, so that afterwards no value means no reply, while a value means the device
    // answered, perhaps with a refusal. flash_holds() depends on this difference.
    m_last_answer.reset();
    const bool answered = exchange(packet, reply);
    if (answered) m_last_answer = reply[0];
    if (!answered || sdm_mailbox_code(reply[0]) != SDM_ERR_OK) {
        debug("mailbox command %s failed", PGMALGO_DO_SDM_UTIL::decode_command(code));
        return false;
    }
    if (data) data->assign(reply.begin() + 1, reply.end());
    return true;
}

// Calls back only when the whole percentage changes: 1 of 3 reports 33, and further steps within
// 33 percent stay silent. A total of zero reports nothing, which also avoids the division.
void PGMALGO::progress(uint64_t done, uint64_t total)
{
    if (m_progress == nullptr || total == 0) return;
    const uint32_t percent = static_cast<uint32_t>(std::min<uint64_t>(100, done * 100 / total));
    if (percent == m_last_percent) return;
    m_last_percent = percent;
    m_progress(percent);
}

// ---------------------------------------------------------------------------
// Procedures.
// ---------------------------------------------------------------------------

class PGMALGO_RUNNER {
public:
    // Made as a short-lived helper around an object that must already be initialised; without
    // that, the mailbox commands fail.
    explicit PGMALGO_RUNNER(PGMALGO& a) : algo(a) {}

    // Maps the procedure name of the database line, or the name given to execute_procedure(), to
    // its method. An unknown name fails with a debug note.
    bool run(const std::string& procedure)
    {
        PGMALGO_ELEMENT* e = algo.element();
        if (e == nullptr) return false;
        if (procedure == "configure") return configure(*e);
        // A prefix test: the status text must begin with "configured". A failed query gives an
        // empty text and therefore false.
        if (procedure == "verify_config") return status_text(0).rfind("configured", 0) == 0;
        // Passes when the device answers the query with OK, whatever the status text says.
        if (procedure == "check_status") return algo.command(SDM_CMD_GET_STATUS, {0});
        if (procedure == "qspi_program" || procedure == "qspi_verify" || procedure == "qspi_examine" ||
            procedure == "qspi_erase" || procedure == "qspi_blank_check")
            return qspi(*e, procedure);
        if (procedure == "sdmmc_program" || procedure == "sdmmc_examine")
            return sdmmc(*e, procedure == "sdmmc_program");
        if (procedure == "fuse_program") return fuse_program(*e);
        if (procedure == "fuse_examine") return fuse_examine(*e);
        if (procedure == "key_program") return key_program(*e);
        if (procedure == "puf_activate" || procedure == "puf_program" || procedure == "wkey_program")
            return puf(*e, procedure);
        if (procedure == "wkey_examine") return wkey_examine(*e);
        if (procedure == "device_info")
            return trace(*e, {{SDM_CMD_GET_CHIPID, PGMALGO_TRACE_LOG_DEVICE_UID},
                              {SDM_CMD_GET_DEVICE_IDENTITY, PGMALGO_TRACE_LOG_DEVICE_IDENTITY}});
        // The engineering and RMA certificates also carry the device identity.
        if (procedure == "cert_challenge")
            return trace(*e, {{SDM_CMD_GET_CHIPID, PGMALGO_TRACE_LOG_DEVICE_UID},
                              {SDM_CMD_GET_CHALLENGE, PGMALGO_TRACE_LOG_CHALLENGE},
                              {SDM_CMD_GET_DEVICE_IDENTITY, PGMALGO_TRACE_LOG_DEVICE_IDENTITY}});
        if (procedure == "test") return algo.command(SDM_CMD_NOOP, {});
        debug("unknown procedure %s", procedure);
        return false;
    }

    // Unpacks the characters of the reply, lowest byte first, up to the first zero byte: the word
    // 0x00006B6F reads "ok". An empty result stands for a failed command as well as an empty text.
    std::string status_text(uint32_t type)
    {
        std::vector<uint32_t> data;
        if (!algo.command(SDM_CMD_GET_STATUS, {type}, &data)) return std::string();
        std::string text;
        for (uint32_t w : data)
            for (int i = 0; i < 4; ++i) {
                const char c = char(w >> (8 * i));
                if (c == '\0') return text;
                text += c;
            }
        return text;
    }

    // Writes (or erases, or reads into out) n bytes at address of a flash.
    bool flash(uint32_t write_code, uint32_t read_code, uint64_t address, uint8_t* data, uint64_t n, bool write,
               uint64_t& done, uint64_t total)
    {
        const uint64_t chunk = uint64_t{CHUNK_WORDS} * 4;
        // A transfer of 5000 bytes runs as 2048, 2048 and 904. A user stop is honoured between
        // chunks, so a command already sent is completed.
        for (uint64_t at = 0; at < n; at += chunk) {
            if (algo.stopped()) return false;
            const uint64_t len = std::min(chunk, n - at);
            if (write) {
                std::vector<uint32_t> args{uint32_t(address + at), uint32_t(len)};
                const std::vector<uint32_t> words = bytes_to_words(data + at, len);
                args.insert(args.end(), words.begin(), words.end());
                if (!algo.command(write_code, args)) return false;
            } else {
                std::vector<uint32_t> words;
                if (!algo.command(read_code, {uint32_t(address + at), uint32_t(len)}, &words)) return false;
                words_to_bytes(words, data + at, len);
            }
            // The caller owns the counter, so several transfers can add up to one total in the
            // progress display.
            done += len;
            algo.progress(done, total);
        }
        return true;
    }

    // Sends the element's data, or its file when it has none in memory, in chunks and then ends
    // the configuration. A stop or a refused chunk returns before the end command is sent.
    bool configure(PGMALGO_ELEMENT& e)
    {
        std::unique_ptr<uint8_t[]> file;
        const uint8_t* data = e.get_data();
        uint64_t n = e.get_data_size();
        if (data == nullptr || n == 0) {
            // The unique_ptr owns the file's buffer and must live until the words are built, as
            // data points into it.
            file.reset(PGM_COMMON::pgm_open_input_bin_file(e.get_path(), n, MAX_CONFIG_BYTES));
            data = file.get();
        }
        if (data == nullptr || n == 0) return false;
        const std::vector<uint32_t> words = bytes_to_words(data, n);
        for (size_t at = 0; at < words.size(); at += CHUNK_WORDS) {
            if (algo.stopped()) return false;
            const size_t len = std::min<size_t>(CHUNK_WORDS, words.size() - at);
            if (!algo.command(SDM_CMD_CONFIG_DATA, std::vector<uint32_t>(words.begin() + std::ptrdiff_t(at),
                                                                         words.begin() + std::ptrdiff_t(at + len))))
                return false;
            algo.progress(at + len, words.size());
        }
        return algo.command(SDM_CMD_CONFIG_END, {});
    }

    // Runs work on the quad-SPI flash between QSPI_OPEN (chip select 0) and
    // QSPI_CLOSE, closing also after a failure: the device manager refuses
    // flash commands outside.
    template <typename WORK>
    bool with_qspi(WORK&& work)
    {
        // When opening is refused there is nothing to close, so this returns directly.
        if (!algo.command(SDM_CMD_QSPI_OPEN, {})) return false;
        // The work runs only after the chip select was accepted.
        const bool ok = algo.command(SDM_CMD_QSPI_SET_CS, {0}) && work();
        // The result of closing does not change the outcome. It does replace m_last_answer, so
        // work must evaluate a refusal itself, before it returns.
        algo.command(SDM_CMD_QSPI_CLOSE, {});
        return ok;
    }

    bool qspi(PGMALGO_ELEMENT& e, const std::string& procedure)
    {
        // Mends erase, program, verify and examine sending flash commands without opening the flash.
        return with_qspi([&] { return qspi_transfer(e, procedure); });
    }

    // Whether the flash answers a read of the word before byte end.
    bool flash_reaches(uint64_t end)
    {
        // The lower bound keeps end - 4 from wrapping, and the upper one keeps the address within
        // the 32 bits a command carries. For an end of 0x10000 it reads the four bytes at 0xFFFC.
        return end >= 4 && end <= (uint64_t{1} << 32) && algo.command(SDM_CMD_QSPI_READ, {uint32_t(end - 4), 4});
    }

    // False, with the failure recorded, when the flash ends before byte end
    // (the device refuses a range past its flash as a bad argument).
    bool flash_holds(uint64_t end)
    {
        if (flash_reaches(end)) return true;
        // Any other cause, such as no reply at all, must not be reported as a flash that is too
        // small.
        if (!algo.m_last_answer || sdm_mailbox_code(*algo.m_last_answer) != SDM_ERR_BAD_ARGUMENT) return false;
        // The flash's size: the largest power of two below end it answers at.
        uint64_t size = 0;
        // For an end of 40 MiB on a 32 MiB flash the probes double from 64 KiB up to 32 MiB, and
        // 64 MiB is no longer below end, so size becomes 32 MiB.
        for (uint64_t s = QSPI_SMALLEST_FLASH; s < end && flash_reaches(s); s *= 2) size = s;
        if (size == 0) return false;
        algo.m_failure.kind = PGMALGO_FAILURE::FLASH_TOO_SMALL;
        algo.m_failure.image_bytes = end;
        algo.m_failure.flash_bytes = size;
        return false;
    }

    bool qspi_transfer(PGMALGO_ELEMENT& e, const std::string& procedure)
    {
        uint64_t total = 0, done = 0;
        for (size_t i = 0; i < e.get_flash_info_count(); ++i) total += e.get_flash_info(i)->get_data_size();
        for (size_t i = 0; i < e.get_flash_info_count(); ++i) {
            // The list can hold other kinds of flash description; the cast picks out the quad-SPI
            // ones.
            auto* f = dynamic_cast<PGMALGO_FLASH_INFO_QSPI*>(e.get_flash_info(i));
            if (f == nullptr) continue;
            const uint64_t start = f->get_start_address();
            const uint64_t n = f->get_data_size();
            // Mends a blank check of a device-manager flash that had no
            // procedure: the flash's range is read (no data is needed).
            if (procedure == "qspi_blank_check") {
                if (n > 0 && !flash_holds(start + n)) return false;
                if (!blank_check(start, n, done, total)) return false;
                continue;
            }
            // Mends an examination of a flash described without a buffer
            // (the programmer's) reading nothing and handing back zeros.
            if (f->get_data() == nullptr && procedure == "qspi_examine") f->own_data(f->get_data_size());
            // To erase, program or verify, a description needs data. One without it is skipped.
            if (f->get_data() == nullptr) continue;
            // Mends an image larger than the flash failing with "Operation failed" alone: it is named before any work.
            if (n > 0 && !flash_holds(start + n)) return false;
            if (procedure == "qspi_erase" || procedure == "qspi_program") {
                // The range of the image is erased before writing, because programming this kind
                // of flash can clear bits but not set them.
                if (!algo.command(SDM_CMD_QSPI_ERASE, {uint32_t(start), uint32_t(n)})) return false;
                if (procedure == "qspi_erase") continue;
                if (!flash(SDM_CMD_QSPI_WRITE, 0, start, f->get_data(), n, true, done, total)) return false;
            } else if (procedure == "qspi_verify") {
                std::vector<uint8_t> back(n);
                if (!flash(0, SDM_CMD_QSPI_READ, start, back.data(), n, false, done, total)) return false;
                // The iterator to the first difference gives its index in the image. Index 5 with
                // start 0x10000 is reported as address 0x10005.
                const auto differs = std::mismatch(back.begin(), back.end(), f->get_data()).first;
                if (differs != back.end()) {
                    // Mends a verify difference failing with "Operation failed" alone: its address is kept.
                    algo.m_failure.kind = PGMALGO_FAILURE::FLASH_DIFFERS;
                    algo.m_failure.address = start + uint64_t(differs - back.begin());
                    return false;
                }
            } else {
                if (!flash(0, SDM_CMD_QSPI_READ, start, f->get_data(), n, false, done, total)) return false;
                e.readback().assign(f->get_data(), f->get_data() + n);
            }
        }
        return true;
    }

    // Reads n bytes of the flash from start, chunk by chunk; false, with the
    // first address that is not erased (0xFF) kept, when one is.
    bool blank_check(uint64_t start, uint64_t n, uint64_t& done, uint64_t total)
    {
        // At most one chunk is held in memory however large the range is. For n = 0 the buffer is
        // empty, but the loop then does not run, so its step is never zero while it is in use.
        std::vector<uint8_t> back(std::min<uint64_t>(n, uint64_t{CHUNK_WORDS} * 4));
        for (uint64_t at = 0; at < n; at += back.size()) {
            const uint64_t len = std::min<uint64_t>(back.size(), n - at);
            if (!flash(0, SDM_CMD_QSPI_READ, start + at, back.data(), len, false, done, total)) return false;
            // The last piece may be shorter than the buffer; what lies behind it is left over from
            // the previous read and must not be checked.
            const auto end = back.begin() + std::ptrdiff_t(len);
            const auto used = std::find_if(back.begin(), end, [](uint8_t b) { return b != 0xFF; });
            if (used != end) {
                algo.m_failure.kind = PGMALGO_FAILURE::FLASH_NOT_ERASED;
                algo.m_failure.address = start + at + uint64_t(used - back.begin());
                return false;
            }
        }
        return true;
    }

    bool sdmmc(PGMALGO_ELEMENT& e, bool write)
    {
        for (size_t i = 0; i < e.get_flash_info_count(); ++i) {
            auto* f = dynamic_cast<PGMALGO_FLASH_INFO_SDMMC*>(e.get_flash_info(i));
            if (f == nullptr) continue;
            // Declared inside the loop, so the progress starts again from zero for each flash
            // description.
            uint64_t done = 0;
            const uint64_t total = f->get_total_data_size();
            // Mends examine reading nothing (zeros back) and program writing the source, not the prepared data.
            if (!write && f->get_data() == nullptr) f->own_data(total);
            uint64_t at = 0;  // the partition's place in the description's data
            for (const PGMALGO_SDMMC_PARTITION& p : f->get_partitions()) {
                // Null when the partition's slice is not wholly inside the data, and the partition
                // is then not transferred. The offset advances all the same, so later partitions
                // keep their places.
                uint8_t* data = f->get_data() && at + p.size <= f->get_data_size() ? f->get_data() + at : nullptr;
                at += p.size;
                if (data && !flash(SDM_CMD_SDMMC_WRITE, SDM_CMD_SDMMC_READ, p.start_address, data, p.size, write,
                                   done, total))
                    return false;
            }
        }
        return true;
    }

    bool fuse_program(PGMALGO_ELEMENT& e)
    {
        std::vector<std::vector<uint32_t>> writes;
        // All argument lists are built before the first command, so a request that cannot be
        // placed fails while no fuse has been blown. A blown fuse cannot be restored.
        if (!pgmalgo_fuse_bank_writes(e, writes)) return false;
        for (const std::vector<uint32_t>& args : writes)
            if (!algo.command(SDM_CMD_FUSE_BANK_WRITE, args)) return false;
        return true;
    }

    bool fuse_examine(PGMALGO_ELEMENT& e)
    {
        for (size_t i = 0; i < e.get_fuse_bank_count(); ++i) {
            PGMALGO_FUSE_BANK_INFO* b = e.get_fuse_bank_info(i);
            std::vector<uint32_t> rows;
            if (!algo.command(SDM_CMD_FUSE_BANK_READ, {b->get_bank(), b->get_start_row(), b->get_row_count()}, &rows))
                return false;
            // Mended: a bank without fuse values (an examination) read back as zeros; it reads whole rows.
            const bool examination = b->get_data() == nullptr && b->get_data_bv().empty();
            // When the bank carries fuse values, bits outside its read mask are cleared, so the
            // result shows just the fuses it asks about.
            if (!examination)
                for (uint32_t r = 0; r < rows.size(); ++r) rows[r] &= b->get_read_mask_row(r);
            b->set_readback(std::move(rows));
        }
        return true;
    }

    // Root-key hashes go into fuse bank PGMALGO_KEY_BANK, one row a word.
    bool key_program(PGMALGO_ELEMENT& e)
    {
        std::vector<uint32_t> args;
        // The order matters: without a key no write command is sent.
        return pgmalgo_key_bank_write(e, args) && algo.command(SDM_CMD_FUSE_BANK_WRITE, args);
    }

    // PUF activation (the device's data block is read back), PUF activation
    // data and wrapped keys sent to the device.
    bool puf(PGMALGO_ELEMENT& e, const std::string& procedure)
    {
        PGMALGO_PUF_INFO* info = e.get_puf_info();
        if (info == nullptr) return false;
        if (procedure == "puf_activate") {
            if (info->is_flash_exam()) return puf_from_flash(*info);
            std::vector<uint32_t> block;
            if (!algo.command(SDM_CMD_PUF_ACTIVATE, {info->get_puf_type()}, &block)) return false;
            // Sized before the copy, because words_to_bytes() writes through a plain pointer and
            // does not grow the buffer.
            info->readback().resize(block.size() * 4);
            words_to_bytes(block, info->readback().data(), info->readback().size());
            return true;
        }
        const std::vector<uint8_t>& data = info->get_data();
        // Only whole words are accepted. Otherwise bytes_to_words() would append zero bytes that
        // are not part of the data.
        if (data.empty() || data.size() % 4 != 0) return false;
        std::vector<uint32_t> args;
        // Loading PUF data needs the PUF type in front; a wrapped key is sent without it.
        if (procedure == "puf_program") args.push_back(info->get_puf_type());
        const std::vector<uint32_t> words = bytes_to_words(data.data(), data.size());
        args.insert(args.end(), words.begin(), words.end());
        return algo.command(procedure == "puf_program" ? SDM_CMD_PUF_LOAD : SDM_CMD_WRAPPED_KEY_LOAD, args);
    }

    // The PUF data of the type kept in the PUF store of the device's quad-SPI
    // flash, read through the device manager.
    bool puf_from_flash(PGMALGO_PUF_INFO& info)
    {
        return from_flash_store(info, sdm_puf_flash_slot(info.get_puf_type()), SDM_PUF_FLASH_MAGIC,
                                SDM_PUF_FLASH_SLOT_BYTES, "puf_activate");
    }

    // A slot of the device's quad-SPI flash (magic word, byte count, bytes)
    // read through the device manager: the slot's bytes, none when the slot
    // holds none. A count beyond the slot reads the slot.
    bool from_flash_store(PGMALGO_PUF_INFO& info, uint32_t at, uint32_t magic, uint32_t slot_bytes,
                          const char* procedure)
    {
        // Cleared before the flash is opened, so a failed read does not leave the bytes of an
        // earlier examination behind.
        info.readback().clear();
        // Mends the store being read without opening the flash.
        return with_qspi([&] { return read_flash_store(info, at, magic, slot_bytes, procedure); });
    }

    bool read_flash_store(PGMALGO_PUF_INFO& info, uint32_t at, uint32_t magic, uint32_t slot_bytes,
                          const char* procedure)
    {
        std::vector<uint32_t> head;
        // The first 8 bytes of the slot are the magic word and the byte count, hence exactly two
        // words are expected.
        if (!algo.command(SDM_CMD_QSPI_READ, {at, 8}, &head) || head.size() != 2) return false;
        // A slot without the magic word is a valid outcome: the result is true with an empty
        // readback.
        if (head[0] != magic) {
            debug("%s: nothing kept in the configuration flash", procedure);
            return true;
        }
        // The count comes from the flash and is limited to the room behind the 8 header bytes. In
        // a slot of 4096 bytes at most 4088 are read.
        const uint32_t n = std::min(head[1], slot_bytes - 8);
        if (n == 0) return true;
        std::vector<uint32_t> words;
        if (!algo.command(SDM_CMD_QSPI_READ, {at + 8, n}, &words)) return false;
        info.readback().resize(n);
        words_to_bytes(words, info.readback().data(), n);
        return true;
    }

    // A wrapped key examined: the one kept in the wrapped-key store of the
    // device's quad-SPI flash, or the key of the AES root-key certificate
    // given as the PUF data, wrapped by the device for off-chip storage.
    bool wkey_examine(PGMALGO_ELEMENT& e)
    {
        PGMALGO_PUF_INFO* info = e.get_puf_info();
        if (info == nullptr) return false;
        if (info->is_flash_exam())
            return from_flash_store(*info, SDM_WKEY_FLASH_ADDRESS, SDM_WKEY_FLASH_MAGIC, SDM_WKEY_FLASH_SLOT_BYTES,
                                    "wkey_examine");
        info->readback().clear();
        const std::vector<uint8_t>& cert = info->get_data();
        // The certificate must be whole words and fit into one command, which allows up to 8188
        // bytes.
        if (cert.empty() || cert.size() % 4 != 0 || cert.size() / 4 > MAX_ARGUMENT_WORDS) return false;
        std::vector<uint32_t> key;
        if (!algo.command(SDM_CMD_WRAP_KEY, bytes_to_words(cert.data(), cert.size()), &key)) return false;
        info->readback().resize(key.size() * 4);
        words_to_bytes(key, info->readback().data(), info->readback().size());
        return true;
    }

    bool trace(PGMALGO_ELEMENT& e, const std::vector<std::pair<uint32_t, uint32_t>>& requests)
    {
        // Drops the packets of an earlier run. If a later request fails, those already collected
        // stay in the log.
        e.get_trace_log_packets()->clear();
        for (const auto& [code, type] : requests) {
            std::vector<uint32_t> data;
            if (!algo.command(code, {}, &data)) return false;
            // command() strips the reply header, so an equal one is rebuilt from the OK code and
            // the data length to make the packet complete.
            e.get_trace_log_packets()->push_back(
                packet_of(type, data, sdm_mailbox_header(SDM_ERR_OK, uint32_t(data.size()))));
        }
        return true;
    }

    // The smallest quad-SPI flash a device manager takes (64 KiB).
    static constexpr uint64_t QSPI_SMALLEST_FLASH = uint64_t{1} << 16;
    PGMALGO& algo;
};

// Runs the object's own procedure on the device and then applies the test script of its key, if
// there is one. The script can force a failure before any device access, or replace the readback
// and change the chain after a successful run.
bool PGMALGO::execute()
{
    // Reset first, so that a failure recorded by an earlier run cannot be taken for this one's.
    m_failure = PGMALGO_FAILURE{};
    PGMALGO_SCRIPT script;
    const bool scripted = find_script(m_key, script);
    if (!m_initialised) return false;
    if (scripted && script.fail) return false;
    if (!PGMALGO_RUNNER(*this).run(m_procedure)) return false;
    PGMALGO_ELEMENT* e = element();
    if (!scripted) return true;
    if (!script.readback.empty()) {
        e->readback() = script.readback;
        if (e->get_puf_info()) e->get_puf_info()->readback() = script.readback;
    }
    if (script.chain_action == PGMALGO_CHAIN_ACTION::ADD) {
        // Without a position the new element goes in at this object's own index, in front of its
        // element. A position equal to the list size appends.
        const size_t at = script.position >= 0 ? size_t(script.position) : m_index;
        if (at > m_elements->size()) return false;
        m_elements->insert(
            m_elements->begin() + std::ptrdiff_t(at),
            new PGMALGO_ELEMENT(uint32_t(at), script.added_name, script.added_idcode, script.added_ir_length));
        // Keeps the object on the same element: with m_index 1 and an insertion at 1, its element
        // moves to 2 and the index follows.
        if (at <= m_index) ++m_index;
    } else if (script.chain_action == PGMALGO_CHAIN_ACTION::REMOVE) {
        // Without a position the neighbour before is removed, or the one after when this object is
        // at index 0.
        const size_t at = script.position >= 0 ? size_t(script.position) : (m_index > 0 ? m_index - 1 : m_index + 1);
        // The object's own element is refused, since the object still refers to it.
        if (at >= m_elements->size() || at == m_index) return false;
        // The list holds plain pointers, so the element must be deleted before its entry is
        // erased. Other users of the list must not keep pointers to it.
        delete (*m_elements)[at];
        m_elements->erase(m_elements->begin() + std::ptrdiff_t(at));
        if (at < m_index) --m_index;
    }
    return true;
}

// Runs a named procedure. Scripts are looked up under the procedure's name here, and not under the
// object's key as in execute().
bool PGMALGO::execute_procedure(const std::string& name, PGMALGO_PARAM_LIST params)
{
    PGMALGO_SCRIPT script;
    const bool scripted = find_script(name, script);
    if (scripted && script.fail) return false;
    // Writes one result word to each parameter in order, taking the script's words when it has
    // any. Surplus words or parameters are ignored and null parameters skipped.
    auto put_results = [&](std::vector<uint32_t> defaults) {
        const std::vector<uint32_t>& words = scripted && !script.results.empty() ? script.results : defaults;
        for (size_t i = 0; i < params.size() && i < words.size(); ++i)
            if (params[i]) params[i]->set_dword(0, words[i]);
        return true;
    };
    // Answered before the check for init(), so it also works while the device is not open. It
    // checks for a single boolean parameter and sends nothing.
    if (name == "set_flash_detect_mode") return params.size() == 1 && params[0] && params[0]->is_bool();
    if (!m_initialised) return false;
    PGMALGO_RUNNER runner(*this);
    if (name == "cb_status_check") return runner.status_text(0).rfind("configured", 0) == 0;
    if (name == "write_status_check") return command(SDM_CMD_NOOP, {});
    if (name == "get_flash_id") return params.size() == 1 && put_results({0});
    if (name == "get_flash_size_bytes") return params.size() == 2 && put_results({0, SDM_FLASH_BYTES});
    // Any other name is run like a database procedure, and params plays no part in it.
    return runner.run(name);
}

// ---------------------------------------------------------------------------
// The device manager's services.
// ---------------------------------------------------------------------------

bool PGMALGO_DO_SDM_UTIL::get_device_status(int, const std::string& type, std::string& text, void*)
{
    text.clear();
    for (uint32_t i = 0; i < std::size(SDM_STATUS_TYPES); ++i) {
        if (type != SDM_STATUS_TYPES[i]) continue;
        // The position in SDM_STATUS_TYPES is also the type number sent with the query, so the
        // table's order matters.
        const std::string status = PGMALGO_RUNNER(*this).status_text(i);
        if (status.empty()) return false;
        text = type + " status: " + status;
        return true;
    }
    return false;
}

bool PGMALGO_DO_SDM_UTIL::reload_efuse_cache()
{
    return command(SDM_CMD_RELOAD_EFUSE_CACHE, {});
}

bool PGMALGO_DO_SDM_UTIL::set_service_root_key(bool is_volatile, const uint8_t* key, uint32_t key_bytes)
{
    // The length is checked only when a key is given. A null key is accepted and sends the flag
    // word alone; with a key the command has 9 argument words.
    if (key != nullptr && key_bytes != 32) return false;
    std::vector<uint32_t> args{is_volatile ? 1u : 0u};
    if (key != nullptr) {
        const std::vector<uint32_t> words = bytes_to_words(key, key_bytes);
        args.insert(args.end(), words.begin(), words.end());
    }
    return command(SDM_CMD_SET_SERVICE_ROOT_KEY, args);
}

// Sends a ready-made packet and returns the raw reply, header included. An answer with an error
// code still counts as success, so the caller must decode the header. reply points into m_reply,
// which the object owns and the next call overwrites.
bool PGMALGO_DO_SDM_UTIL::send_packet(const uint32_t* words, uint32_t n_words, uint32_t** reply, uint32_t& n_reply,
                                      std::string* error)
{
    if (reply) *reply = nullptr;
    n_reply = 0;
    m_reply.clear();
    // The packet must be the header plus the words it announces: a length of 3 requires n_words to
    // be 4. The null and zero tests come first, since words[0] is read here.
    if (words == nullptr || n_words == 0 || n_words != 1 + sdm_mailbox_length(words[0])) {
        if (error) *error = "the packet's length does not match its header";
        return false;
    }
    if (!exchange(std::vector<uint32_t>(words, words + n_words), m_reply)) {
        if (error) *error = "no reply from the device";
        m_reply.clear();
        return false;
    }
    if (reply) *reply = m_reply.data();
    n_reply = static_cast<uint32_t>(m_reply.size());
    return true;
}

// The key goes into the device manager's wrapped-key store, behind its
// magic word and byte count, where an examination from the flash finds it.
bool PGMALGO_DO_SDM_UTIL::qspi_write_puf_wkey(const uint32_t* words, uint32_t n_words)
{
    // The key itself begins 8 bytes into the slot, behind magic word and count. This keeps the
    // address published for it in step with the slot.
    static_assert(PGMALGO_WKEY_FLASH_ADDRESS == SDM_WKEY_FLASH_ADDRESS + 8);
    if (words == nullptr || n_words == 0 || n_words > CHUNK_WORDS) return false;
    // The write's byte count includes the 8 header bytes, while the stored count covers the key
    // alone. For 8 key words these are 40 and 32.
    std::vector<uint32_t> args{SDM_WKEY_FLASH_ADDRESS, 8 + n_words * 4, SDM_WKEY_FLASH_MAGIC, n_words * 4};
    args.insert(args.end(), words, words + n_words);
    // Mends the key being erased and written without opening the flash.
    return PGMALGO_RUNNER(*this).with_qspi([&] {
        // The slot is erased first, and a failed erase keeps the write from being sent.
        return command(SDM_CMD_QSPI_ERASE, {SDM_WKEY_FLASH_ADDRESS, SDM_WKEY_FLASH_SLOT_BYTES}) &&
               command(SDM_CMD_QSPI_WRITE, args);
    });
}

// Looks at the low 11 bits only, so a whole header word can be passed as well as a bare code. An
// unnamed code such as 0x1900 gives "UNKNOWN(0x100)".
std::string PGMALGO_DO_SDM_UTIL::decode_command(uint32_t code)
{
    const std::string name = sdm_mailbox_command_name(code & 0x7FF);
    if (!name.empty()) return name;
    char text[32];
    std::snprintf(text, sizeof text, "UNKNOWN(0x%03X)", unsigned(code & 0x7FF));
    return text;
}

uint32_t PGMALGO_DO_SDM_UTIL::build_command_header(uint32_t code, uint32_t n_args, uint32_t client, uint32_t id)
{
    (void)id;  // the simulated mailbox has no transaction ids
    return sdm_mailbox_header(code, n_args, client);
}

// Keeps one message at a time; a new failure replaces the one that is pending.
void PGMALGO_DO_SDM_UTIL::set_pending(const std::string& operation, const std::string& reason)
{
    auto msg = std::make_unique<MSG_E>();
    msg->fill_args("The secure device manager could not complete %1!s!: %2!s!", operation.c_str(), reason.c_str());
    m_pending_message = std::move(msg);
}

// Wraps send_packet() for callers that keep the reply: they get their own new[] copy to release
// with delete[]. On failure the outputs are null and 0, and the reason is left as the pending
// message.
bool PGMALGO_DO_SDM_UTIL::send_command(const uint32_t* words, uint32_t n_words, uint32_t** reply, uint32_t* n_reply)
{
    if (reply) *reply = nullptr;
    if (n_reply) *n_reply = 0;
    // Worked out before sending, so that the failure message can name the command even when the
    // packet is empty.
    const std::string name = words && n_words ? decode_command(words[0]) : "an empty command";
    uint32_t* data = nullptr;
    uint32_t n = 0;
    std::string error;
    if (!send_packet(words, n_words, &data, n, &error)) {
        set_pending(name, error);
        return false;
    }
    if (reply) {
        *reply = new uint32_t[n];
        std::copy(data, data + n, *reply);
    }
    if (n_reply) *n_reply = n;
    return true;
}

namespace {
// Eight digits a word with single spaces between them: 26 and 3 give "0000001A 00000003".
std::string hex_words(const uint32_t* words, uint32_t n_words)
{
    std::string text;
    for (uint32_t i = 0; i < n_words; ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "%s%08X", i ? " " : "", unsigned(words[i]));
        text += word;
    }
    return text;
}
}  // namespace

std::string PGMALGO_DO_SDM_UTIL::decode_command(uint32_t code, const uint32_t* words, uint32_t n_words)
{
    if (words == nullptr || n_words == 0) return "";
    return decode_command(code) + ": " + hex_words(words, n_words);
}

// The first word is taken as the reply header and decoded; the dump after it repeats that word
// along with the data.
std::string PGMALGO_DO_SDM_UTIL::decode_response(const uint32_t* words, uint32_t n_words)
{
    if (words == nullptr || n_words == 0) return "";
    return decode_response(words[0]) + ": " + hex_words(words, n_words);
}

// The length is shown only for OK: a header with that code and length 2 gives "OK, 2 data words".
// Codes without a text of their own appear as a hexadecimal number.
std::string PGMALGO_DO_SDM_UTIL::decode_response(uint32_t header)
{
    const uint32_t code = sdm_mailbox_code(header);
    const std::string length = std::to_string(sdm_mailbox_length(header)) + " data words";
    switch (code) {
        case SDM_ERR_OK:
            return "OK, " + length;
        case SDM_ERR_BAD_ARGUMENT:
            return "bad argument";
        case SDM_ERR_NOT_ALLOWED:
            return "not allowed";
        case SDM_ERR_UNKNOWN_COMMAND:
            return "unknown command";
        default: {
            char text[32];
            std::snprintf(text, sizeof text, "error 0x%03X", unsigned(code));
            return text;
        }
    }
}
