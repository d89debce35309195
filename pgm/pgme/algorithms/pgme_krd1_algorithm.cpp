// The KRD1 PROM algorithm in a socket adapter.
#include "pgme_krd1_algorithm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "pgme_adapter_context.h"
#include "pgme_cpld_algorithm.h"
#include "pgme_internal.h"
#include "pgme_siid_text.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

constexpr const char* k_krd1_source = "pgm/pgme/pgme_krd1_algorithm";
// With every bit set, this mask lets set_active_device pass the element's own operation mask
// through unchanged, since op_mask & m is then m.
constexpr unsigned k_all_ops = 0xFFFFFFFFu;
constexpr uint32_t k_lock_ms = 10000;
// The limit holds for the silicon-ID words of all columns together, not per column. Reading stops
// quietly at the limit, and check_silicon_id then refuses the device if its fields ask for more
// words than were read.
constexpr unsigned k_max_siid_words = 256;
// Sent as "K" for a column without rows, so that program still makes one transfer per column and
// the order of transfers stays in step with the column numbers.
constexpr uint32_t k_no_data = 255;

// Programming phases of the adapter's level table.
enum : unsigned {
    // These values go to set_phase_levels of the adapter context, so they must keep their numbers.
    // Which one a read-back uses depends on the caller: program takes PHASE_PROGRAM_VERIFY, verify
    // picks between PHASE_FINAL_VERIFY and PHASE_VERIFY.
    PHASE_EXAMINE = 2,
    PHASE_FINAL_VERIFY = 3,
    PHASE_PROGRAM_VERIFY = 11,
    PHASE_PROGRAM = 12,
    PHASE_BLANK_CHECK = 13,
    PHASE_VERIFY = 15,
};

// Decides polarity in two places: for technology 1, count_differing_words takes all masked bits at
// one as unprogrammed and patch_security_bits sets bits instead of clearing them. Null parameters
// count as not technology 1.
bool technology_1(const PGMIO_PCF_PARAMETERS* p)
{
    return p && p->device_technology == 1;
}

}  // namespace

// jtag_chain must not be null, because it is dereferenced while the base class is being
// initialised. The chain's element is borrowed, not owned.
PGME_KRD1_ALGORITHM::PGME_KRD1_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                         PJI_CHAIN* chain_id)
    : PGME_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, "KRD1",
                     "single-device KRD1 programming algorithm", "1.0", false)
{
    set_family(25);
    // Mends serving another device when the PROM is not the chain's first
    // element: the element is the chain's first KRD1.
    for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
        if (e && e->get_device() && e->get_device()->get_user_family_type() == 25) {
            m_element = e;
            break;
        }
    }
    // The parameters start from the record the device tree currently points to. When that record
    // is missing, request_hardware tries record 0 later.
    if (PGMIO_PCF_FILE_INFO* r = m_element && m_element->get_pcf_info()
                                     ? record(m_element->get_pcf_info()->get_device_tree())
                                     : nullptr)
        m_parameters = r->get_pcf_parameters();
    set_active_device(PGME_ALL_DEVICES, k_all_ops);
}

// Booleans become 1 or 0 here, and a step without a case gives 0 as well, so a caller cannot tell
// an unhandled step from a failed one. A normal run is INIT, which takes the socket and identifies
// the device, then the operations, then END, which gives the socket back. The parameters chosen
// during identification last until END or a failure puts the saved ones back.
unsigned PGME_KRD1_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::KRD2_PROBE: return probe_krd2();
        case PGME_STEP::SELECT: return set_active_device(index, a);
        case PGME_STEP::SAVE_PARAMETERS: m_saved = m_parameters; return 1;
        case PGME_STEP::RESTORE_PARAMETERS: m_parameters = m_saved; return 1;
        case PGME_STEP::IS_ACTIVE: return m_flags.is_active();
        case PGME_STEP::REQUEST_HARDWARE: return request_hardware();
        case PGME_STEP::RELEASE_HARDWARE: release(); return 1;
        case PGME_STEP::READ_SILICON_ID: return read_silicon_id(index);
        case PGME_STEP::INIT: return init(index);
        case PGME_STEP::ERASE: return erase(index);
        case PGME_STEP::EXAM: return exam(index);
        case PGME_STEP::BLANK_CHECK: return blank_check(index);
        case PGME_STEP::PROGRAM: return program(index);
        case PGME_STEP::VERIFY: return verify(index);
        case PGME_STEP::END: return end(index);
        case PGME_STEP::UNLOCK:
            // Mends a socket left locked when the engine's own "F" step fails
            // after the hardware request: a failed run releases it here.
            m_parameters = m_saved ? m_saved : m_parameters;
            // This comes before unlock so that a socket still held is given back first. It does
            // nothing when none is held, so the step can also follow a run that ended normally.
            release();
            return unlock(a != 0);
        default: return 0;
    }
}

// ---- Records and parameters -------------------------------------------------

PGMIO_PCF_FILE_INFO* PGME_KRD1_ALGORITHM::record(uint32_t index) const
{
    PGMIO_PCF_INFO* info = m_element ? m_element->get_pcf_info() : nullptr;
    PGMIO_PCF_FILE_INFO_LIST* tree = info ? info->get_tree() : nullptr;
    // A missing element, tree or record gives null, as does an index past the end, so callers test
    // the one result instead of each link.
    return tree && index < tree->size() ? (*tree)[index] : nullptr;
}

// The mapped counterpart of record: the same index in both names the same device record, once as
// fields and parameters, once as columns of words.
PGMIO_PCF_MAPPED_DATA* PGME_KRD1_ALGORITHM::entry(uint32_t index) const
{
    PGMIO_PCF_INFO* info = m_element ? m_element->get_pcf_info() : nullptr;
    std::vector<PGMIO_PCF_MAPPED_DATA*>* tree = info ? info->get_mapped_tree() : nullptr;
    return tree && index < tree->size() ? (*tree)[index] : nullptr;
}

// Follows the device-tree index, which request_hardware and read_silicon_id set back to 0; the
// silicon-ID code asks for entry 0 directly instead.
PGMIO_PCF_MAPPED_DATA* PGME_KRD1_ALGORITHM::current_entry() const
{
    return m_element && m_element->get_pcf_info() ? entry(m_element->get_pcf_info()->get_device_tree()) : nullptr;
}

// The returned vector is a copy but its columns are the element's own, so writes through data() or
// reserved() change the loaded records. A column's place in the vector is the number sent as "G"
// or "J", so null or empty columns must be skipped in loops, not removed.
std::vector<PGMIO_PCF_MAPPED_COLUMN*> PGME_KRD1_ALGORITHM::groups() const
{
    const PGMIO_PCF_MAPPED_DATA* e = current_entry();
    return e ? e->m_array_columns : std::vector<PGMIO_PCF_MAPPED_COLUMN*>();
}

// An error is reported here once and turned into false, so callers can chain transfers with && and
// stop at the first failure without reporting it again.
bool PGME_KRD1_ALGORITHM::set(const char* name, uint32_t value)
{
    const PJI_ERROR error = pji_set_parameter(m_chain_id, name, value);
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_KRD1_ALGORITHM::set_words(const char* name, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> bytes(words.size() * 4);
    // Words are split by shifting, so the bytes go out lowest first on any host: 0x12345678 is
    // sent as 78 56 34 12.
    for (size_t i = 0; i < words.size(); ++i)
        for (unsigned k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    const PJI_ERROR error =
        pji_set_parameter(m_chain_id, name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_KRD1_ALGORITHM::get(const char* name, uint32_t& value)
{
    const PJI_ERROR error = pji_get_parameter(m_chain_id, name, &value);
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_KRD1_ALGORITHM::phase_levels(unsigned phase, uint32_t pulse)
{
    PGME_ADAPTER_CONTEXT context;
    context.chain = m_chain_id;
    context.element = m_element;
    context.family_element = m_element;
    context.parameters = m_parameters;
    // The pulse goes out first, and the levels are left alone if that fails or if no parameters
    // are loaded.
    return set("H", pulse) && m_parameters && context.set_phase_levels(phase, 16);
}

void PGME_KRD1_ALGORITHM::progress(unsigned i, unsigned n)
{
    // Callers pass the zero-based index of the column just handled, so four columns report 0, 25,
    // 50 and 75, never 100. An empty list reports 100 and avoids a division by zero.
    set_percent_complete(n ? i * 100u / n : 100u);
}

void PGME_KRD1_ALGORITHM::release()
{
    // m_holding makes a second call harmless, which matters because a failing step releases the
    // socket and the engine may still call END or UNLOCK afterwards.
    if (!m_holding) return;
    m_holding = false;
    release_hardware();
}

// Entry 0 and record 0 are needed for the silicon ID, the current entry for the array columns and
// m_parameters for the levels. Each operation checks this before it touches the hardware.
bool PGME_KRD1_ALGORITHM::records_loaded()
{
    if (m_element && m_element->get_pcf_info() && entry(0) && record(0) && current_entry() && m_parameters)
        return true;
    pgme_post(pgme_msg_processing_error("the programming records of the KRD1 device are not loaded"));
    return false;
}

// Always returns false, so that an operation can end with "ok || fail()": on success the socket
// stays held for the next step, on failure the parameters are restored and the socket is given
// back.
bool PGME_KRD1_ALGORITHM::fail()
{
    m_parameters = m_saved;
    release();
    return false;
}

// ---- Selection, hardware and identification -----------------------------------

bool PGME_KRD1_ALGORITHM::set_active_device(unsigned index, unsigned op_mask)
{
    // An element with no operations requested leaves m_flags as they were. Otherwise the selection
    // is narrowed to operations both sides name: a call with PGM_OP_VERIFY on an element that asks
    // for programming alone selects with 0.
    const uint32_t m = m_element ? m_element->get_operation_mask() : 0;
    if (m != 0) m_flags.select(op_mask & m, true);
    m_active_index = static_cast<int>(index);
    return index == PGME_ALL_DEVICES || m_flags.is_active();
}

// The checks that can fail without hardware come before the chain is locked, so their early
// returns have nothing to undo. On success the chain stays locked and m_holding records that
// release has work to do.
bool PGME_KRD1_ALGORITHM::request_hardware()
{
    pgme_debug_print(2, "request_hardware(%d): Requesting hardware", __LINE__);
    // Mends a dereference of missing records: without the device's mapped
    // records nothing can be addressed.
    if (!m_parameters && record(0)) m_parameters = record(0)->get_pcf_parameters();
    if (!records_loaded()) return false;
    // Mends an erase of the one-time-programmable PROM reported as done
    // (engage has no erase step for it): a run asking erase fails here.
    if (m_element->get_operation_mask() & PGM_OP_ERASE) return erase(0);
    if (const PJI_ERROR error = pji_lock_chain(m_chain_id, k_lock_ms); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    m_element->get_pcf_info()->set_device_tree(0);
    PGME_ADAPTER_CONTEXT context;
    context.chain = m_chain_id;
    context.element = m_element;
    context.family_element = m_element;
    context.parameters = m_parameters;
    if (!m_parameters || !context.prepare_socket()) {
        // m_holding is still false at this point, so release would do nothing; the lock has to be
        // dropped directly.
        pji_unlock_chain(m_chain_id);
        return false;
    }
    m_holding = true;
    return true;
}

// Returns true with the socket still held; end, or the failure path of a later step, gives it
// back. A device with no active operation fails here without touching the hardware.
bool PGME_KRD1_ALGORITHM::init(unsigned index)
{
    set_active_device(index, k_all_ops);
    // Saved before identification, because check_silicon_id replaces m_parameters with those of
    // the matching candidate.
    m_saved = m_parameters;
    if (m_flags.is_active() && request_hardware()) {
        // Mends a socket left locked when "F" is refused after the request.
        if (set("F", 0) && read_silicon_id(index)) return true;
        release();
    }
    m_parameters = m_saved;
    return false;
}

// Each word is requested by sending its address pair as "m" and reading "e"; a column with
// m_second 0 and three rows asks for 0, 1 and 2. Words are kept twice: in the column's data for
// the record, and in one flat list for the comparison. Any failure, in transfer or in matching,
// posts the silicon-ID error and releases the socket.
bool PGME_KRD1_ALGORITHM::read_silicon_id(unsigned)
{
    const PGMIO_PCF_MAPPED_DATA* first = entry(0);
    if (m_element && m_element->get_pcf_info()) m_element->get_pcf_info()->set_device_tree(0);
    std::vector<uint32_t> words;
    bool ok = first != nullptr;
    for (size_t k = 0; ok && first && k < first->m_group_a.size(); ++k) {
        PGMIO_PCF_MAPPED_COLUMN* item = first->m_group_a[k];
        for (uint32_t i = 0; ok && item && i < item->m_rows && words.size() < k_max_siid_words; ++i) {
            uint32_t word = 0;
            ok = set_words("m", {item->m_first, item->m_second + i}) && get("e", word);
            if (!ok) break;
            item->data()[i] = word;
            words.push_back(word);
        }
    }
    if (ok && check_silicon_id(words)) return true;
    pgme_post(pgme_msg_device_siid_error(1));
    return fail();
}

// Compares the words read with each candidate of record 0 in turn. The first match wins, so the
// order of the candidates matters when two of them agree under the masks.
bool PGME_KRD1_ALGORITHM::check_silicon_id(const std::vector<uint32_t>& words)
{
    const PGMIO_PCF_FILE_INFO* r = record(0);
    const PGMIO_PCF_MAPPED_DATA* first = entry(0);
    if (!r || !first || !r->get_data_fields() || !r->get_sid_values() || !r->get_pcf_parameters()) return false;
    // The number of words to compare is the sum of columns times rows over the fields with flag
    // 0x10: one of 2 by 1 and one of 1 by 3 give 5.
    uint32_t len = 0;
    for (const PGMIO_PCF_FIELD* f : *r->get_data_fields())
        if (f && (f->m_flags & 0x10u)) len += uint32_t(f->m_n_cols) * f->m_n_rows;
    // Mends reading past a candidate or the words read: a candidate shorter
    // than the silicon-ID fields, or fewer words than they ask, never match.
    if (len == 0 || len > r->get_sid_length() || len > words.size()) return false;
    // Candidates lie back to back, each get_sid_length() words long even when fewer are compared:
    // with a length of 9, candidate 2 starts at word 18. The parameter array runs parallel, one
    // entry per candidate.
    for (uint32_t k = 0; k < r->get_n_sid_values(); ++k) {
        const uint16_t* candidate = r->get_sid_values() + size_t(k) * r->get_sid_length();
        const PGMIO_PCF_PARAMETERS& p = r->get_pcf_parameters()[k];
        // Where this holds, a difference in the last compared word does not rule the candidate
        // out; all earlier words must still agree.
        const bool last_free = (p.flags & 0x10000u) != 0 && p.device_technology == 1;
        std::string bytes;
        bool match = true;
        uint32_t i = 0;
        for (PGMIO_PCF_MAPPED_COLUMN* item : first->m_group_a) {
            // w restarts with each column while i runs on across all of them, since words and
            // candidate are flat lists. A null column adds nothing to i.
            for (uint32_t w = 0; item && w < item->m_rows && i < len; ++w, ++i) {
                const uint32_t g = item->used_mask()[w];
                // Bits outside the column's mask are ignored: under mask 0xFF, a word 0x0189
                // matches a candidate word 0x0089.
                if ((g & words[i]) != (g & candidate[i]) && !(i == len - 1 && last_free)) match = false;
                // The text shown is built from the candidate, not from the words read, so a
                // tolerated last word appears with its expected value.
                bytes.push_back(static_cast<char>((g & candidate[i]) & 0xFFu));
            }
        }
        // Columns that run out before len words were compared do not count as a match, even if
        // every word so far agreed.
        if (!match || i < len) continue;
        char text[64];
        // Mended: silicon-ID bytes that are not text were printed raw.
        std::snprintf(text, sizeof text, "%s (%X)", pgme_siid_text(bytes.substr(0, 8)).c_str(),
                      bytes.size() > 8 ? static_cast<unsigned char>(bytes[8]) : 0u);
        pgme_post(pgme_msg_display_siid(1, text));
        // This points into the record's own array, so the record must outlive its use. From here
        // on, levels, pulse lengths and polarity follow the identified device until m_saved is put
        // back.
        m_parameters = &p;
        return true;
    }
    return false;
}

// ---- Reading the array --------------------------------------------------------

bool PGME_KRD1_ALGORITHM::read_back(unsigned phase, uint32_t pulse)
{
    // Shared by exam, program and verify, which differ in the phase levels they ask for. The words
    // read land in each column's reserved() array, leaving the expected words in data() untouched.
    bool ok = phase_levels(phase, pulse);
    pgme_debug_print(2, "initial verify for device %d", 1);
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> g = groups();
    for (size_t i = 0; ok && i < g.size(); ++i) {
        PGMIO_PCF_MAPPED_COLUMN* group = g[i];
        if (!m_flags.is_active() || !group || group->m_rows == 0) continue;
        // The request is the first row, the row count and one mask per row, so three rows from row
        // 0 make five words: 0, 3 and the three masks. The loop below then reads "e" once for each
        // row announced.
        std::vector<uint32_t> request{group->m_first, group->m_rows};
        request.insert(request.end(), group->used_mask(), group->used_mask() + group->m_rows);
        ok = set("G", static_cast<uint32_t>(i)) && set_words("n", request);
        for (uint32_t w = 0; ok && w < group->m_rows; ++w) {
            ok = get("e", group->reserved()[w]);
            // Bits the program mask does not cover are cleared, so whatever they read as cannot
            // reach the comparison in verify or the image built by exam.
            group->reserved()[w] &= group->program_mask()[w];
        }
        progress(static_cast<unsigned>(i), static_cast<unsigned>(g.size()));
        if (stopped()) ok = false;
    }
    // Done after the last column because it works on the whole set of words read, and skipped
    // after a failure, when the set may be incomplete.
    if (ok) patch_security_bits(false);
    return ok;
}

// Counts the words that differ under the chosen mask, but gives 0 when neither the expected nor
// the read words hold a programmed bit. With the program mask this gate changes nothing, as two
// blank words agree there; it matters for used_mask bits lying outside the program mask.
unsigned PGME_KRD1_ALGORITHM::count_differing_words(bool use_read_mask)
{
    const bool t1 = technology_1(m_parameters);
    unsigned differing = 0;
    bool programmed = false;
    for (PGMIO_PCF_MAPPED_COLUMN* group : groups()) {
        if (!group) continue;
        for (uint32_t w = 0; w < group->m_rows; ++w) {
            const uint32_t mask = use_read_mask ? group->used_mask()[w] : group->program_mask()[w];
            const uint32_t dmask = group->program_mask()[w];
            const uint32_t expected = group->data()[w], read = group->reserved()[w];
            if ((read ^ expected) & mask) ++differing;
            // For technology 1 with mask 0xFFFF, a word 0xFFFE counts as programmed and 0xFFFF
            // does not; for other technologies any masked bit at one counts.
            for (uint32_t v : {expected, read})
                if (t1 ? (v & dmask) != dmask : (v & dmask) != 0) programmed = true;
        }
    }
    return programmed ? differing : 0;
}

// Forces the bits of the matching fields to one fixed state, in the expected words or in those
// read, as in_expected selects. Without record fields nothing is changed.
void PGME_KRD1_ALGORITHM::patch_security_bits(bool in_expected)
{
    const PGMIO_PCF_FILE_INFO* r = m_element && m_element->get_pcf_info()
                                       ? record(m_element->get_pcf_info()->get_device_tree())
                                       : nullptr;
    if (!r || !r->get_data_fields()) return;
    const bool set_bits = (m_parameters && (m_parameters->flags & 0x80000000u)) || technology_1(m_parameters);
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> g = groups();
    for (const PGMIO_PCF_FIELD* f : *r->get_data_fields()) {
        // The flags must equal 1024 exactly; a field carrying further flag bits is passed over.
        if (!f || f->m_flags != 1024) continue;
        for (uint32_t c = f->m_start_col; c < uint32_t(f->m_start_col) + f->m_n_cols && c < g.size(); ++c) {
            PGMIO_PCF_MAPPED_COLUMN* group = g[c];
            if (!group) continue;
            for (uint32_t j = 0; j < f->m_n_rows; ++j) {
                const uint32_t row = f->m_start_row + j;
                // Rows outside the group have no word to patch.
                if (row < group->m_first || row - group->m_first >= group->m_rows) continue;
                // Field rows are device rows while the arrays start at the column's first row: row
                // 18 in a column starting at 16 is word 2.
                uint32_t& word = (in_expected ? group->data() : group->reserved())[row - group->m_first];
                word = set_bits ? (word | f->m_mask) : (word & ~f->m_mask);
            }
        }
    }
}

// Takes bit 0x800 out of word 1 of column 0 in the expected data, provided that bit 0 of the first
// word of column 1024 is set. True means the data was changed, and the caller must then call
// restore_status_bit.
bool PGME_KRD1_ALGORITHM::mask_status_bit()
{
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> g = groups();
    // The groups the rule reads must exist (mends reads past the group list).
    if (g.size() <= 1024 || !g[0] || !g[1024] || g[0]->m_rows < 64 || g[1024]->m_rows == 0) return false;
    const uint32_t* first = g[0]->data();
    // Data whose first 64 words are all 0xFFFF is left as it is.
    if (std::all_of(first, first + 64, [](uint32_t w) { return w == 0xFFFFu; })) return false;
    if (!(g[1024]->data()[0] & 1u) || !(first[1] & 0x800u)) return false;
    g[0]->data()[1] &= ~0x800u;
    return true;
}

void PGME_KRD1_ALGORITHM::restore_status_bit()
{
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> g = groups();
    // Sets the bit without looking at its former state, so it must run only after mask_status_bit
    // returned true; otherwise it would alter the expected data.
    if (!g.empty() && g[0] && g[0]->m_rows > 1) g[0]->data()[1] |= 0x800u;
}

// ---- The operations -----------------------------------------------------------

bool PGME_KRD1_ALGORITHM::exam(unsigned index)
{
    // Mends success reported without the records: nothing would be done.
    if (!records_loaded()) return fail();
    set_percent_complete(0);
    pgme_post(pgme_msg_performing_examine_on_device(1));
    set_active_device(index, PGM_OP_EXAMINE);
    if (!read_back(PHASE_EXAMINE, 0)) {
        end(index);
        return false;
    }
    // The words read replace the expected ones, so any data previously loaded in these columns is
    // gone after an examine.
    for (PGMIO_PCF_MAPPED_COLUMN* group : groups())
        if (group) std::copy(group->reserved(), group->reserved() + group->m_rows, group->data());
    PGMIO_PCF_INFO* info = m_element ? m_element->get_pcf_info() : nullptr;
    const PGMIO_PCF_FILE_INFO* r = info ? record(info->get_device_tree()) : nullptr;
    // The image buffer is fetched only after this update has succeeded, so a failure here leaves
    // the element without a new image.
    if (!r || !info->svf_update_tree(info->get_device_tree())) {
        end(index);
        return false;
    }
    const uint64_t bits = r->get_device_bit_count(true);
    auto image = std::make_unique<PGMIO_BITFIELD>("Programmer", bits, true);
    // Mends a read past the record's image buffer when it holds fewer bits
    // than the record counts: the rest of the image stays as created.
    const uint64_t bytes = std::min<uint64_t>((bits + 7) / 8, info->get_jed_buf() ? info->get_jed_buf_length() : 0);
    if (bytes) std::memcpy(image->get_base_address(), info->get_jed_buf(), bytes);
    // release() gives up the unique_ptr's ownership, so the image is not deleted when this method
    // returns.
    m_element->set_bitfield(image.release());
    return true;
}

// Works like read_back, but with the program mask in the request and a test after each word, so it
// stops at the first word that is not blank.
bool PGME_KRD1_ALGORITHM::blank_check(unsigned index)
{
    if (!records_loaded()) return fail();
    set_percent_complete(0);
    pgme_post(pgme_msg_performing_blank_check_on_device(1));
    set_active_device(index, PGM_OP_BLANK_CHECK);
    bool ok = phase_levels(PHASE_BLANK_CHECK, 0);
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> g = groups();
    for (size_t i = 0; ok && i < g.size(); ++i) {
        PGMIO_PCF_MAPPED_COLUMN* group = g[i];
        if (!group || group->m_rows == 0) continue;
        std::vector<uint32_t> request{group->m_first, group->m_rows};
        request.insert(request.end(), group->program_mask(), group->program_mask() + group->m_rows);
        ok = set("G", static_cast<uint32_t>(i)) && set_words("n", request);
        for (uint32_t w = 0; ok && w < group->m_rows; ++w) {
            ok = get("e", group->reserved()[w]);
            const uint32_t mask = group->program_mask()[w];
            // Blank means that every masked bit reads one: with mask 0xFFFF, 0xFFFE fails.
            if (ok && (group->reserved()[w] & mask) != mask) {
                pgme_post(pgme_msg_device_blank_check_error(1));
                pgme_debug_print(2, "Blank-check failed at address %04X:%04X", static_cast<unsigned>(i),
                                 group->m_first + w);
                ok = false;
            }
        }
        progress(static_cast<unsigned>(i), static_cast<unsigned>(g.size()));
        if (stopped()) ok = false;
    }
    return ok || fail();
}

bool PGME_KRD1_ALGORITHM::program(unsigned index)
{
    if (!records_loaded()) return fail();
    set_percent_complete(0);
    pgme_post(pgme_msg_performing_program_on_device(1));
    set_active_device(index, PGM_OP_PROGRAM);
    const uint32_t pulse = m_parameters ? m_parameters->prog1_pulse_length : 0;
    bool ok = set("H", pulse);
    if (ok && m_parameters) {
        PGME_ADAPTER_CONTEXT context;
        context.chain = m_chain_id;
        context.element = m_element;
        context.family_element = m_element;
        context.parameters = m_parameters;
        context.set_phase_levels(PHASE_PROGRAM, 16);
    }
    // Masking must come before the words are sent, since it edits the very data they are copied
    // from. The flag remembers whether there is a bit to put back.
    m_status_masked = ok && m_parameters && (m_parameters->flags & 0x2000u) && mask_status_bit();
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*> g = groups();
    // The column count goes out ahead of the data, and it includes empty columns, which is why the
    // loop below sends something for those too.
    ok = ok && set("I", static_cast<uint32_t>(g.size()));
    for (size_t i = 0; ok && m_flags.is_active() && i < g.size(); ++i) {
        PGMIO_PCF_MAPPED_COLUMN* group = g[i];
        if (!group || group->m_rows == 0) {
            ok = set("K", k_no_data);
            continue;
        }
        // Row count and pulse limit lead the block: three rows with a limit of 25 make five words,
        // 3, 25 and the data.
        std::vector<uint32_t> words{group->m_rows, m_parameters ? m_parameters->prog1_max_pulses : 0u};
        words.insert(words.end(), group->data(), group->data() + group->m_rows);
        ok = set_words("o", words);
    }
    // Results are collected in a second pass, after the data of every column has been handed over.
    // Each column is named by "J" and must answer 1; any other answer ends the run.
    for (size_t i = 0; ok && i < g.size(); ++i) {
        uint32_t result = 0;
        ok = set("J", static_cast<uint32_t>(i)) && get("f", result) && result == 1;
        progress(static_cast<unsigned>(i), static_cast<unsigned>(g.size()));
        if (stopped()) ok = false;
    }
    if (ok && m_flags.get(8)) ok = read_back(PHASE_PROGRAM_VERIFY, 0);
    // Reached on success and on failure alike, so the loaded data leaves this method as it came
    // in.
    if (m_status_masked) restore_status_bit();
    m_status_masked = false;
    return ok || fail();
}

bool PGME_KRD1_ALGORITHM::verify(unsigned index)
{
    if (!records_loaded()) return fail();
    set_percent_complete(0);
    pgme_post(pgme_msg_performing_verify_on_device("", 1));
    set_active_device(index, PGM_OP_VERIFY);
    // The final-verify levels are used when flag 10 is selected, the ordinary verify levels
    // otherwise.
    const unsigned phase = m_flags.get(10) ? PHASE_FINAL_VERIFY : PHASE_VERIFY;
    // The bit must stay masked until the comparison is finished, because count_differing_words
    // reads the same expected words.
    m_status_masked = m_parameters && (m_parameters->flags & 0x2000u) && mask_status_bit();
    bool ok = read_back(phase, 0) && count_differing_words(false) == 0;
    if (m_status_masked) restore_status_bit();
    m_status_masked = false;
    if (ok) return true;
    pgme_post(pgme_msg_device_verify_error(1));
    // Like fail, this restores the parameters and releases the socket, so no later step may rely
    // on the socket after a failed verify.
    end(index);
    return false;
}

// request_hardware calls this for a run that asks for erase, which makes such a run fail with this
// message before the chain is locked.
bool PGME_KRD1_ALGORITHM::erase(unsigned)
{
    pgme_post(pgme_msg_processing_error("a KRD1 device cannot be erased"));
    return false;
}

// Closes a run whose steps succeeded, since those leave the socket held. It may also follow a
// failed step: the release is then skipped and the same parameters are stored again.
bool PGME_KRD1_ALGORITHM::end(unsigned)
{
    m_parameters = m_saved;
    release();
    return true;
}

// ---- The KRD2 probe -----------------------------------------------------------

std::unique_ptr<PGM_CHAIN_ELEMENT> PGME_KRD1_ALGORITHM::create_probe_element()
{
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device("KRD2");
    PGME_CHECK(device != nullptr, "new_element != 0", k_krd1_source);
    auto element = std::make_unique<PGM_CHAIN_ELEMENT>(device);
    element->set_device(device);
    // The probe element takes over the operations requested of the real one, or none when there is
    // no KRD1 element in the chain.
    element->set_operation_mask(m_element ? m_element->get_operation_mask() : 0);
    element->set_position(0);
    element->create_pcf_tree(true);
    if (element->get_pcf_info()) element->get_pcf_info()->set_device_tree(1);
    return element;
}

unsigned PGME_KRD1_ALGORITHM::probe_krd2()
{
    // The order of these locals matters: the chain holds a plain pointer to the element and the
    // algorithm is given the address of the JTAG chain. Being destroyed in reverse order, each
    // goes before the one it refers to.
    std::unique_ptr<PGM_CHAIN_ELEMENT> element = create_probe_element();
    CHAIN chain{element.get()};
    PGME_JTAG_CHAIN jtag(chain);
    PGME_CPLD_ALGORITHM cpld(m_programmer, &jtag, m_chain_id, true);
    const bool found = cpld.init(PGME_ALL_DEVICES);
    // Called whether or not the device was found, so a failed probe goes through the same unlock
    // as a successful one.
    cpld.unlock(true);
    return found ? 1 : 0;
}
