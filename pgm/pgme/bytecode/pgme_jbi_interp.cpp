// The byte-code interpreter: header and symbols of a version-1 or version-2
// image, the action's procedure chain, and the stack machine whose scans go
// to the JTAG layer. The image is untrusted: every offset, index, range and
// string is checked, and the image itself is never written (arrays that the
// byte code changes are copied into storage owned by the run).
#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "pgme_internal.h"
#include "pgme_jbi.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jbi_export.h"

// Runs one action of a byte-code image on a small stack machine and passes its scans to the JTAG
// layer. pgme_jbi_interpret sets the allocation limit, lets RUN::prepare read the header and
// symbols and choose the entry point, then lets RUN::execute fetch instructions. step() sorts each
// one by operand count to a handler, which works on the shared stack and symbol table. The run
// ends on an exit instruction, after the last chosen procedure, or at the first nonzero status;
// the JTAG clean-up follows in each case. The tick estimate below outlives a run, and tick()
// raises it when a run takes longer.
std::uint32_t pgme_jbi_expected_ticks = 0;

namespace {

// These numbers are the status codes listed in pgme_jbi.h and reach the caller unchanged, so they
// cannot be renumbered here alone. Results of the JTAG layer travel through the same return path,
// with 0 as success.
enum STATUS : int {
    OK = 0,
    NO_MEMORY = 1,
    BAD_IMAGE = 2,
    DIVISION_BY_ZERO = 8,
    BOUNDS = 11,
    STOPPED = 19,
    STACK = 20,
    ILLEGAL = 21,
    NO_ACTION = 24,
    SERVER = 25,
};

// The four pad-bit setters: DR preamble, DR postamble, IR preamble, IR postamble.
using PAD_SETTER = int (*)(PGME_JBI_STATE*, int, std::uint32_t, const std::uint8_t*);
// The order is tied to the instruction numbers: 83 to 86 index the table directly, while 28 to 34
// (even) and 29 to 35 (odd) index it by half their distance from the first. Instruction 33, for
// example, gives (33 - 29) / 2 = 2, the IR preamble.
const PAD_SETTER PAD_SETTERS[4] = {pgme_jbi_set_dr_preamble, pgme_jbi_set_dr_postamble, pgme_jbi_set_ir_preamble,
                                   pgme_jbi_set_ir_postamble};

// push() can fill all 128 slots, but execute() ends the run with STACK when an instruction leaves
// the stack full, so 127 values is the most that can stay between instructions.
constexpr int STACK_SIZE = 128;
constexpr std::size_t MESSAGE_LIMIT = 1024;
constexpr int MAX_PAD_BITS = 1 << 24;

// A range [first, first + count) inside an array of size elements.
bool inside(std::int64_t first, std::int64_t count, std::uint64_t size)
{
    // Both values are known to be non-negative before the cast, so the unsigned sum cannot wrap. A
    // count of 0 passes, even with first equal to size; callers that need at least one element
    // test that themselves.
    return first >= 0 && count >= 0 && std::uint64_t(first) + std::uint64_t(count) <= size;
}

// An array is read from the image while image_data is set and from bits or ints otherwise. An
// array declared with size 0 keeps the kind SCALAR, and so fails the array checks, until
// instruction 90 gives it storage.
struct SYMBOL {
    enum KIND { SCALAR, BOOLS, INTS } kind = SCALAR;
    // The low seven bits of the record's first byte. As symbols() reads them, 0x08 marks an array,
    // 0x10 integer elements, 0x04 initial data and 0x02 a compressed Boolean array. The
    // instructions test these bits besides kind, because kind does not tell whether an array was
    // declared with initial data.
    std::uint8_t attr = 0;
    std::uint32_t name = 0;
    std::int32_t value = 0;
    std::uint32_t size = 0;                    // bits or elements of an array with storage
    const std::uint8_t* image_data = nullptr;  // Boolean bits or big-endian words in the image
    std::vector<std::uint8_t> bits;            // Boolean storage of the run
    std::vector<std::int32_t> ints;            // integer storage of the run
};

// The state of one run: call prepare() once, and execute() only if it returned OK. The image, the
// JTAG state and the export element are borrowed and must outlive the object; arrays the run
// creates or changes belong to it.
class RUN {
public:
    // A null image gets size 0, so header() refuses it before a byte is read.
    RUN(PGME_JBI_STATE* state, const std::uint8_t* image, std::uint32_t size, PGM_CHAIN_ELEMENT* element)
        : m_s(state), m_image(image), m_size(image != nullptr ? size : 0), m_element(element)
    {}

    int prepare(const char* action, const char* const* list, int* exit_code);
    int execute(std::uint32_t* error_position, int* exit_code);

private:
    // ---- image access
    bool be32(std::uint64_t at, std::uint32_t* v) const
    {
        // Callers form the offset from 32-bit values in 64-bit arithmetic, so adding 4 cannot
        // wrap. On failure *v keeps its old value; callers that ignore the result have checked the
        // whole table or instruction beforehand.
        if (at + 4 > m_size) return false;
        const std::uint8_t* p = m_image + at;
        *v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
        return true;
    }
    // Compares with the space left instead of adding at and length, so a huge length cannot wrap
    // round and pass.
    bool fits(std::uint64_t at, std::uint64_t length) const { return at <= m_size && length <= m_size - at; }
    // The NUL-terminated string at string table + offset, or null.
    const char* string_at(std::uint64_t offset) const
    {
        const std::uint64_t at = std::uint64_t(m_strings) + offset;
        if (at >= m_size) return nullptr;
        // The terminator must lie inside the image, otherwise strlen or a comparison on the result
        // would read past its end. The pointer refers to the image itself, not to a copy.
        return std::memchr(m_image + at, 0, std::size_t(m_size - at)) != nullptr
                   ? reinterpret_cast<const char*>(m_image + at)
                   : nullptr;
    }
    bool take(std::uint64_t bytes)
    {
        // The room only shrinks during a run: storage replaced by a larger array is not credited
        // back, so byte code that keeps growing arrays ends with NO_MEMORY.
        if (bytes > m_s->allocation_room) return false;
        m_s->allocation_room -= bytes;
        return true;
    }

    int header();
    int symbols();
    int init_values(const char* const* list);
    int procedures(const char* action, const char* const* list);

    // ---- symbols
    SYMBOL* symbol(std::uint32_t k) { return k < m_symbols.size() ? &m_symbols[k] : nullptr; }
    static bool is_bools(const SYMBOL* s) { return s != nullptr && s->kind == SYMBOL::BOOLS; }
    const std::uint8_t* read_bits(const SYMBOL& s) const { return s.image_data ? s.image_data : s.bits.data(); }
    // The array's own storage, copied out of the image on the first write.
    std::uint8_t* write_bits(SYMBOL& s, int* status);

    // ---- stack
    bool need(int n) const { return m_sp >= n; }
    // Counts from the top: t(1) is the newest value, t(2) the one below it. There is no check
    // here, so need() must have passed for the deepest slot used.
    std::int32_t& t(int i) { return m_stack[m_sp - i]; }
    int push(std::int32_t v)
    {
        if (m_sp >= STACK_SIZE) return STACK;
        m_stack[m_sp++] = v;
        return OK;
    }
    void pop(int n) { m_sp -= n; }

    int jump(std::uint64_t offset)
    {
        // Jump targets count from the start of the code section, not of the image. The target must
        // lie before the code end, so the end itself is refused too.
        if (std::uint64_t(m_code_start) + offset >= m_code_end) return BOUNDS;
        m_pc = std::uint64_t(m_code_start) + offset;
        return OK;
    }
    void append_message(const char* text)
    {
        // Text beyond 1024 characters is dropped without an error. With 1020 already collected, a
        // text of 10 adds its first 4.
        const std::size_t room = MESSAGE_LIMIT - std::min(MESSAGE_LIMIT, m_message.size());
        m_message.append(text, std::min(room, std::strlen(text)));
    }

    int step(std::uint8_t code, const std::uint32_t* k, int* exit_code);
    int no_operand(std::uint8_t code, int* exit_code);
    int one_operand(std::uint8_t code, std::uint32_t k);
    int two_operands(std::uint8_t code, std::uint32_t k1, std::uint32_t k2);
    int compare(std::uint32_t k1, std::uint32_t k2, std::uint32_t k3);
    int next_procedure();
    int tick();
    void report(int percent);

    PGME_JBI_STATE* m_s;
    const std::uint8_t* m_image;
    std::uint32_t m_size;
    PGM_CHAIN_ELEMENT* m_element;
    int m_version = 0;
    // Offsets from the start of the image. header() makes sure that m_code_start <= m_code_end <=
    // m_size, which is why the code fetch needs to compare only with m_code_end.
    std::uint32_t m_strings = 0, m_symbol_table = 0, m_data = 0, m_code_start = 0, m_code_end = 0;
    std::uint32_t m_n_notes = 0, m_n_symbols = 0;
    std::uint32_t m_action_table = 0, m_procedure_table = 0, m_n_actions = 0, m_n_procedures = 0;
    std::vector<SYMBOL> m_symbols;
    std::vector<std::uint32_t> m_runnable;  // code offsets of the procedures to run, in order
    std::size_t m_next_runnable = 0;
    std::int32_t m_stack[STACK_SIZE] = {};
    int m_sp = 0;
    // Offset in the image of the next instruction; jumps and stored return addresses are relative
    // to m_code_start instead.
    std::uint64_t m_pc = 0;
    std::string m_message;
    bool m_done = false;
    int* m_exit_code = nullptr;
};

// Reads the section offsets and counts. Magic 4A414D00 is a version-1 image and gives m_version 0;
// 4A414D01 is version 2 and gives m_version 1. Table offsets are only stored here; the code that
// reads each table checks its extent.
int RUN::header()
{
    std::uint32_t magic = 0;
    if (m_size < 53 || !be32(0, &magic)) return BAD_IMAGE;
    if (magic == 0x4A414D00)
        m_version = 0;
    else if (magic == 0x4A414D01)
        m_version = 1;
    else
        return BAD_IMAGE;
    if (m_version == 1 && m_size < 68) return BAD_IMAGE;
    // The two extra words at the front of a version-2 header move the section offsets by 8 bytes,
    // and two more further on move the counts by 16. The number of symbols is thus at 48 in
    // version 1 and at 64 in version 2, which is why the latter needs 68 bytes.
    const std::uint32_t h = 8u * std::uint32_t(m_version);
    std::uint32_t note_strings = 0, note_table = 0;
    if (!be32(h + 4, &m_strings) || !be32(h + 8, &note_strings) || !be32(h + 12, &note_table) ||
        !be32(h + 16, &m_symbol_table) || !be32(h + 20, &m_data) || !be32(h + 24, &m_code_start) ||
        !be32(h + 28, &m_code_end) || !be32(2 * h + 44, &m_n_notes) || !be32(2 * h + 48, &m_n_symbols))
        return BAD_IMAGE;
    if (m_version == 1 && (!be32(4, &m_action_table) || !be32(8, &m_procedure_table) || !be32(48, &m_n_actions) ||
                           !be32(52, &m_n_procedures)))
        return BAD_IMAGE;
    if (m_code_start > m_code_end || m_code_end > m_size) return BOUNDS;
    return OK;
}

// Builds the symbol table from records of 13 bytes (version 2) or 11 bytes (version 1, whose name
// offset has 16 bits instead of 32). Plain initial data stays in the image, while compressed
// arrays and arrays without initial data get storage here, charged to the run's allocation room.
int RUN::symbols()
{
    const std::uint32_t record = m_version == 1 ? 13 : 11;
    // Covers all records at once, so the be32 calls in the loop need no check. It also bounds the
    // resize below, since the number of symbols cannot exceed what the image has room for.
    if (!fits(m_symbol_table, std::uint64_t(m_n_symbols) * record)) return BOUNDS;
    try {
        m_symbols.resize(m_n_symbols);
    } catch (const std::bad_alloc&) {
        return NO_MEMORY;
    }
    for (std::uint32_t i = 0; i < m_n_symbols; ++i) {
        const std::uint64_t at = std::uint64_t(m_symbol_table) + std::uint64_t(i) * record;
        SYMBOL& s = m_symbols[i];
        const std::uint8_t a = m_image[at];
        std::uint32_t value = 0, size = 0;
        if (m_version == 1) {
            be32(at + 1, &s.name);
            be32(at + 5, &value);
            be32(at + 9, &size);
        } else {
            s.name = std::uint32_t(m_image[at + 1]) << 8 | m_image[at + 2];
            be32(at + 3, &value);
            be32(at + 7, &size);
        }
        s.attr = a & 0x7F;
        // For arrays with initial data the value field is an offset into the data section; for
        // scalars it is the value itself.
        const std::uint64_t position = std::uint64_t(m_data) + value;
        if ((a & 0x0C) == 0x04) {
            s.value = std::int32_t(value);
        } else if ((a & 0x1E) == 0x0E) {
            // Compressed Boolean array: the stream's first word is its
            // expanded length.
            if (size < 4 || !fits(position, size)) return BAD_IMAGE;
            const std::uint32_t length = jbi_get_dword(m_image + position);
            // No stream expands beyond 255 bytes for every 10 bits of it.
            if (std::uint64_t(length) > std::uint64_t(size) * 8 / 10 * 255 + 3 || length > 0x1FFFFFFF) return BAD_IMAGE;
            // The bounds above come first, so a forged length cannot cause a large allocation: a
            // stream of 10 bytes may claim at most 8 * 255 + 3 = 2043 bytes. The limit 0x1FFFFFFF
            // keeps 8 * length within the 32-bit size field.
            if (!take(length)) return NO_MEMORY;
            try {
                // At least one byte is allocated, so the expansion gets a real buffer even when
                // the length is 0.
                s.bits.assign(std::max<std::uint32_t>(length, 1), 0);
            } catch (const std::bad_alloc&) {
                return NO_MEMORY;
            }
            if (PGMIO_JBI_JTAG::jbi_uncompress(m_image + position, size, s.bits.data(), length, m_version) != length)
                return BAD_IMAGE;
            s.kind = SYMBOL::BOOLS;
            s.size = 8 * length;
        } else if ((a & 0x1E) == 0x0C) {
            // The size of a Boolean array counts bits, so the byte count is rounded up: 9 bits
            // take 2 bytes.
            if (!fits(position, (std::uint64_t(size) + 7) / 8)) return BOUNDS;
            s.kind = SYMBOL::BOOLS;
            s.image_data = m_image + position;
            s.size = size;
        } else if ((a & 0x1C) == 0x1C) {
            if (!fits(position, std::uint64_t(size) * 4)) return BOUNDS;
            s.kind = SYMBOL::INTS;
            s.image_data = m_image + position;
            s.size = size;
        } else if ((a & 0x0C) == 0x08 && size != 0 && (size & 0x80000000u) == 0) {
            const bool ints = (a & 0x10) != 0;
            const std::uint64_t bytes = ints ? std::uint64_t(size) * 4 : (std::uint64_t(size) + 7) / 8;
            if (!take(bytes)) return NO_MEMORY;
            try {
                if (ints)
                    s.ints.assign(size, 0);
                else
                    s.bits.assign(std::size_t(bytes), 0);
            } catch (const std::bad_alloc&) {
                return NO_MEMORY;
            }
            s.kind = ints ? SYMBOL::INTS : SYMBOL::BOOLS;
            s.size = size;
        }
    }
    return OK;
}

// Version-1 images take their options as variables: each NAME=value entry sets the value of all
// symbols with that name. Entries without '=' are skipped, unknown names have no effect, and of
// two entries with the same name the later one wins.
int RUN::init_values(const char* const* list)
{
    for (; list != nullptr && *list != nullptr; ++list) {
        const char* equal = std::strchr(*list, '=');
        if (equal == nullptr) continue;
        const std::string name(*list, std::size_t(equal - *list));
        for (SYMBOL& s : m_symbols) {
            const char* symbol_name = string_at(s.name);
            if (symbol_name == nullptr) return BOUNDS;
            if (jbi_stricmp(symbol_name, name.c_str()) == 0) s.value = std::int32_t(jbi_atol(equal + 1));
        }
    }
    return OK;
}

// The list entry NAME=value for the name: -1 none, else 0 or 1.
int list_value(const char* const* list, const char* name)
{
    const std::size_t n = std::strlen(name);
    for (; list != nullptr && *list != nullptr; ++list) {
        const char* equal = std::strchr(*list, '=');
        // The length is compared first, so an entry whose name merely begins with the wanted one
        // does not match. The first matching entry decides.
        if (equal == nullptr || std::size_t(equal - *list) != n) continue;
        std::string entry(*list, n);
        if (jbi_stricmp(entry.c_str(), name) == 0) return jbi_atol(equal + 1) != 0 ? 1 : 0;
    }
    return -1;
}

// Finds the action by name and follows its linked procedures, collecting the code offsets of those
// that run. The whole chain is settled here, before any instruction executes, so a bad link or
// offset fails the action as a whole.
int RUN::procedures(const char* action, const char* const* list)
{
    if (action == nullptr) return NO_ACTION;
    if (!fits(m_action_table, std::uint64_t(m_n_actions) * 12) ||
        !fits(m_procedure_table, std::uint64_t(m_n_procedures) * 13))
        return BOUNDS;
    std::uint32_t first = 0;
    bool found = false;
    for (std::uint32_t i = 0; i < m_n_actions && !found; ++i) {
        std::uint32_t name = 0;
        be32(std::uint64_t(m_action_table) + 12ull * i, &name);
        const char* text = string_at(name);
        if (text == nullptr) return BOUNDS;
        if (jbi_stricmp(text, action) == 0) {
            be32(std::uint64_t(m_action_table) + 12ull * i + 8, &first);
            found = true;
        }
    }
    if (!found) return NO_ACTION;
    // A chain longer than the table loops.
    std::uint32_t index = first;
    for (std::uint32_t walked = 0;; ++walked) {
        // Limits the walk to as many steps as there are procedures. With 3 procedures linked 0, 1,
        // 2, 1 the fourth step is refused, where the walk would otherwise never end.
        if (index >= m_n_procedures || walked >= m_n_procedures) return BOUNDS;
        const std::uint64_t at = std::uint64_t(m_procedure_table) + 13ull * index;
        std::uint32_t name = 0, next = 0, offset = 0;
        be32(at, &name);
        be32(at + 4, &next);
        be32(at + 9, &offset);
        int attribute = m_image[at + 8] & 3;
        // Attribute 0 runs whatever the list says. Attribute 1 runs only when the list holds
        // NAME=1, which turns it into 0x81. Attributes 2 and 3 run unless the list holds NAME=0,
        // which sets 0x40.
        if (attribute != 0) {
            const char* text = string_at(name);
            if (text == nullptr) return BOUNDS;
            const int asked = list_value(list, text);
            if (asked == 1) attribute |= 0x80;
            if (asked == 0) attribute |= 0x40;
        }
        const bool runs = (attribute & 0x40) == 0 && (attribute != 1);
        if (runs) {
            if (std::uint64_t(m_code_start) + offset >= m_code_end) return BOUNDS;
            m_runnable.push_back(offset);
        }
        // A next index of 0 ends the chain, so procedure 0 can start a chain but cannot follow
        // another procedure.
        if (next == 0) break;
        index = next;
    }
    return OK;
}

// Parses the image before anything is sent to the hardware. In a version-2 image the action is
// looked up only after the JTAG reset, so NO_ACTION can be returned with the TAPs already reset.
int RUN::prepare(const char* action, const char* const* list, int* exit_code)
{
    m_exit_code = exit_code;
    int status = header();
    if (status == OK) status = symbols();
    if (status == OK && m_version == 0) status = init_values(list);
    if (status != OK) return status;
    if (action != nullptr && jbi_stricmp(action, "KEY_PROGRAM") == 0 && m_n_notes > 0) {
        // Comes before the JTAG reset so that the clocks of the reset already run at the
        // key-programming frequency. The frequency comes from the image's notes, hence the test
        // that there are some.
        status = pgme_jbi_set_frequency(m_s, m_image, m_size);
        if (status != OK) {
            pgme_jbi_print(m_s, "Current hardware doesn't support security key programming");
            return status;
        }
    }
    pgme_jbi_reset_jtag(m_s);
    if (m_version == 0) {
        m_pc = m_code_start;
        return OK;
    }
    status = procedures(action, list);
    if (status != OK) return status;
    // When the list has switched off every procedure, this ends the run at once with exit code 0
    // and status OK.
    if (m_runnable.empty()) return next_procedure();
    m_pc = std::uint64_t(m_code_start) + m_runnable[0];
    m_next_runnable = 1;
    return OK;
}

// Call this before changing bits of a Boolean symbol. It returns null with *status set when the
// room or the memory runs out, and leaves the symbol as it was. An array that already has its own
// storage is returned without a copy or a charge.
std::uint8_t* RUN::write_bits(SYMBOL& s, int* status)
{
    if (s.image_data != nullptr) {
        const std::size_t bytes = (std::size_t(s.size) + 7) / 8;
        if (!take(bytes)) {
            *status = NO_MEMORY;
            return nullptr;
        }
        try {
            s.bits.assign(s.image_data, s.image_data + bytes);
        } catch (const std::bad_alloc&) {
            *status = NO_MEMORY;
            return nullptr;
        }
        s.image_data = nullptr;
    }
    return s.bits.data();
}

// Moves on to the next chosen procedure, or ends the run with exit code 0 after the last one. A
// version-2 action can therefore succeed without an exit instruction.
int RUN::next_procedure()
{
    if (m_next_runnable >= m_runnable.size()) {
        m_done = true;
        *m_exit_code = 0;
        return OK;
    }
    m_pc = std::uint64_t(m_code_start) + m_runnable[m_next_runnable++];
    return OK;
}

void RUN::report(int percent)
{
    // The value is kept even when the programmer is not told, because tick() compares with it to
    // decide when progress has risen.
    m_s->last_percentage = percent;
    if (std::uint32_t(percent) == pgme_last_reported_percent || m_s->programmer == nullptr) return;
    m_s->programmer->set_percent_complete(std::uint32_t(percent));
}

// Counts one tick for every ten instructions. While the estimate lies ahead, progress is the share
// done: 50 ticks of 200 expected give 25 percent. This branch stops at 99, since the tick count
// stays below the estimate.
int RUN::tick()
{
    const int ticks = ++m_s->tick_counter;
    if (pgme_jbi_expected_ticks > std::uint32_t(ticks)) {
        const int percent = int(std::uint64_t(ticks) * 100 / pgme_jbi_expected_ticks);
        if (percent > m_s->last_percentage) report(percent);
    } else {
        // The estimate moves up with the count, so a run that starts both at 0 ends with the
        // estimate equal to its own ticks.
        ++pgme_jbi_expected_ticks;
        const int last = std::max(0, m_s->last_percentage);
        // Without a usable estimate the display slows down as it rises: one percent every 10 ticks
        // below 10 percent, every 20 ticks from 10 to 19, every 5120 ticks from 90 on. It halts at
        // 99.
        if (last < 99 && std::uint64_t(ticks) % (std::uint64_t(10) << (last / 10)) == 0) report(last + 1);
    }
    // A stop request is polled every tenth tick, that is every hundred instructions, and ends the
    // run with STOPPED between two instructions.
    if (ticks % 10 == 0 && m_s->programmer != nullptr && m_s->programmer->get_user_stop()) return STOPPED;
    return OK;
}

// Fetches and runs instructions until one sets m_done or returns a status. Running into the end of
// the code section is a BOUNDS error, not a normal end. If prepare() has already finished the run,
// the loop is not entered and error_position stays as it was.
int RUN::execute(std::uint32_t* error_position, int* exit_code)
{
    std::uint64_t count = 0;
    int status = OK;
    while (!m_done) {
        if (m_pc >= m_code_end) return BOUNDS;
        if (error_position != nullptr) *error_position = std::uint32_t(m_pc - m_code_start);
        const std::uint8_t code = m_image[m_pc];
        // The top two bits of the instruction give the number of 4-byte operands. Instruction 132
        // has 2 and takes 9 bytes; 192 has 3 and takes 13.
        const int operands = code >> 6;
        if (m_pc + 1 + 4ull * operands > m_code_end) return BOUNDS;
        std::uint32_t k[3] = {};
        for (int i = 0; i < operands; ++i) be32(m_pc + 1 + 4ull * i, &k[i]);
        // Advanced before the instruction runs, so that a call can store m_pc as its return
        // address and a jump can overwrite it.
        m_pc += 1 + 4ull * operands;
        status = step(code, k, exit_code);
        if (status == OK && m_sp > STACK_SIZE - 1) status = STACK;
        if (status != OK) return status;
        if (++count % 10 == 0) {
            status = tick();
            if (status != OK) return status;
        }
    }
    return OK;
}

int RUN::step(std::uint8_t code, const std::uint32_t* k, int* exit_code)
{
    switch (code >> 6) {
        case 0:
            return no_operand(code, exit_code);
        case 1:
            return one_operand(code, k[0]);
        case 2:
            return two_operands(code, k[0], k[1]);
        default:
            return code == 192 ? compare(k[0], k[1], k[2]) : ILLEGAL;
    }
}

// Maps the exit codes of version-2 images to the numbering used for version 1; case 37 applies it
// to m_version 1 only. Code 10, for example, becomes 4, while 14 and 15 both become 10. Codes not
// listed, among them 0 for success, stay as they are.
int renumber(int code)
{
    switch (code) {
        case 4:
            return 8;
        case 6:
            return 2;
        case 7:
            return 3;
        case 9:
            return 5;
        case 10:
            return 4;
        case 11:
            return 6;
        case 12:
            return 9;
        case 14:
        case 15:
            return 10;
        case 18:
            return 12;
        case 19:
            return 13;
        case 20:
            return 14;
        case 21:
            return 15;
        case 22:
            return 16;
        default:
            return code;
    }
}

// Value scans and pad bits take at most 32 bits of a value.
void value_bits(std::int32_t value, std::uint8_t* bytes)
{
    jbi_make_dword(bytes, std::uint32_t(value));
}

// Handles the instructions without operands. Those that take two values write their result to t(2)
// and leave the switch with break, so the shared pop at the end makes it the new top. The others
// adjust the stack themselves and return.
int RUN::no_operand(std::uint8_t code, int* exit_code)
{
    // The operands each instruction needs from the stack.
    static const std::int8_t NEEDS[48] = {0, 1, 2, 2, 2, 2, 2, 2, 2,  2,  1,  2,  2, 2, 1,  2,
                                          2, 0, 4, 1, 0, 2, 2, 2, 2,  -1, -1, -1, 1, 2, 1,  2,
                                          1, 2, 1, 2, 1, 1, 2, 1, -1, -1, -1, -1, 1, 9, -1, 0};
    // A need of -1 marks a number that is not an instruction. Instruction 17 has 0 because a
    // return on an empty stack is allowed in version-2 images.
    if (code >= 48 || NEEDS[code] < 0) return ILLEGAL;
    if (!need(NEEDS[code])) return STACK;
    // Unsigned copies let add, subtract, multiply and negate wrap round, where signed overflow
    // would be undefined. They are 0 when the stack does not hold the value.
    const std::uint32_t u1 = m_sp >= 1 ? std::uint32_t(t(1)) : 0, u2 = m_sp >= 2 ? std::uint32_t(t(2)) : 0;
    switch (code) {
        case 0:
            return OK;
        case 1:
            return push(t(1));
        case 2:
            std::swap(t(1), t(2));
            return OK;
        case 3:
            t(2) = std::int32_t(u2 + u1);
            break;
        case 4:
            t(2) = std::int32_t(u2 - u1);
            break;
        case 5:
            t(2) = std::int32_t(u2 * u1);
            break;
        case 6:
        case 7:
            // Dividing the most negative value by -1 overflows like a zero divisor.
            if (t(1) == 0 || (t(2) == INT_MIN && t(1) == -1)) return DIVISION_BY_ZERO;
            t(2) = code == 6 ? t(2) / t(1) : t(2) % t(1);
            break;
        case 8:
            t(2) = std::int32_t(u2 << (u1 & 31));
            // Only the low five bits of the count are used, as shifting a 32-bit value by 32 or
            // more is undefined. A count of 33 shifts by 1.
            break;
        case 9:
            t(2) = t(2) >> (u1 & 31);
            break;
        case 10:
            t(1) = std::int32_t(~u1);
            return OK;
        case 11:
            t(2) = std::int32_t(u2 & u1);
            break;
        case 12:
            t(2) = std::int32_t(u2 | u1);
            break;
        case 13:
            t(2) = std::int32_t(u2 ^ u1);
            break;
        case 14:
            t(1) = t(1) == 0 ? 1 : 0;
            return OK;
        case 15:
            t(2) = t(2) > t(1) ? 1 : 0;
            break;
        case 16:
            t(2) = t(2) < t(1) ? 1 : 0;
            break;
        case 17:
            // In a version-2 image a return with nothing on the stack ends the procedure and
            // starts the next one. A procedure must therefore leave the stack empty, otherwise its
            // last value is taken as a return address.
            if (m_version == 1 && m_sp == 0) return next_procedure();
            if (!need(1)) return STACK;
            {
                const std::uint32_t position = std::uint32_t(t(1));
                pop(1);
                // A call instruction is 5 bytes long, so the address it stores is at least 5, and
                // 0 cannot come from a call.
                if (position == 0) return BOUNDS;
                return jump(position);
            }
        case 18:
            if (t(4) < 1 || t(4) > 32) return BOUNDS;
            // Compares t(2) and t(1) only in the bits set in t(3): 0x35 and 0xA5 under mask 0x0F
            // are equal and give 1. The count in t(4) is range-checked, then overwritten by the
            // result.
            t(4) = (u2 & std::uint32_t(t(3))) == (u1 & std::uint32_t(t(3))) ? 1 : 0;
            pop(3);
            return OK;
        case 19: {
            char text[16];
            jbi_ltoa(text, t(1));
            append_message(text);
            pop(1);
            return OK;
        }
        case 20:
            pgme_jbi_print(m_s, m_message.c_str());
            m_message.clear();
            return OK;
        case 21:
        case 22:
        case 23:
        case 24: {
            // The value and the captured bits each have a 4-byte buffer, so the scan length in
            // t(2) must not exceed 32.
            if (t(2) < 1 || t(2) > 32) return BOUNDS;
            std::uint8_t data[4], captured[4] = {};
            value_bits(t(1), data);
            const std::uint32_t n = std::uint32_t(t(2));
            const bool ir = code == 23 || code == 24;
            if (code == 21 || code == 23) {
                const int status = ir ? pgme_jbi_ir_scan(m_s, n, data, 0) : pgme_jbi_dr_scan(m_s, n, data, 0);
                pop(2);
                return status;
            }
            const int status = ir ? pgme_jbi_ir_scan_capture(m_s, n, data, 0, captured, 0)
                                  : pgme_jbi_dr_scan_capture(m_s, n, data, 0, captured, 0);
            if (status != OK) return status;
            // Only the scanned bits are replaced; the higher ones keep those of the value sent.
            // With 8 bits, a value of 0x1234 and 0x5A captured, the result is 0x125A. Length 32
            // has its own case because a shift by 32 is undefined.
            const std::uint32_t mask = n == 32 ? 0xFFFFFFFFu : (1u << n) - 1;
            t(2) = std::int32_t((u1 & ~mask) | (jbi_get_dword(captured) & mask));
            pop(1);
            return OK;
        }
        case 28:
        case 30:
        case 32:
        case 34: {
            if (t(1) > MAX_PAD_BITS) return BOUNDS;
            const int status = PAD_SETTERS[(code - 28) / 2](m_s, t(1), 0, nullptr);
            pop(1);
            return status;
        }
        case 29:
        case 31:
        case 33:
        case 35: {
            // The pad bits come from the 4 bytes of one stack value, hence a limit of 32 here
            // where the count-only forms allow MAX_PAD_BITS.
            if (t(1) > 32) return BOUNDS;
            std::uint8_t data[4];
            value_bits(t(2), data);
            const int status = PAD_SETTERS[(code - 29) / 2](m_s, t(1), 0, data);
            pop(2);
            return status;
        }
        case 36: {
            unsigned c = u1 & 0xFF;
            // A NUL would cut the message short, so 0 and codes from 128 up are replaced by 127.
            if (c == 0 || c >= 128) c = 127;
            const char text[2] = {char(c), 0};
            append_message(text);
            pop(1);
            return OK;
        }
        case 37:
            *exit_code = m_version == 1 ? renumber(t(1)) : t(1);
            m_done = true;
            pop(1);
            return OK;
        case 38:
            t(2) = t(2) == t(1) ? 1 : 0;
            break;
        case 39:
            break;
        case 44:
            // Negates in unsigned arithmetic. The most negative value has no positive counterpart
            // and stays unchanged.
            t(1) = t(1) < 0 ? std::int32_t(0u - u1) : t(1);
            return OK;
        case 45: {
            // Nine values are taken and twelve put back, a net growth of 3, and the direct writes
            // below skip the check in push().
            if (m_sp + 3 > STACK_SIZE) return STACK;
            std::int32_t a[10];
            for (int i = 1; i <= 9; ++i) a[i] = t(i);
            // Listed from the bottom up: the old t(5) becomes the new top and the old t(9) lies
            // deepest. The copy in a[] is needed because the new values overwrite the slots they
            // come from.
            const std::int32_t after[12] = {a[9], a[2], a[1], a[6], a[5], a[4], a[3], a[9], a[8], a[7], a[6], a[5]};
            pop(9);
            for (std::int32_t v : after) m_stack[m_sp++] = v;
            return OK;
        }
        case 47:
            return push(0);
        default:
            return ILLEGAL;
    }
    pop(1);
    return OK;
}

// Handles the instructions with one operand, which is a literal, a jump target, a string offset, a
// state, a stack depth or a symbol index, depending on the code. Numbers up to 76 are finished in
// the first switch; from 77 on most take a symbol.
int RUN::one_operand(std::uint8_t code, std::uint32_t k)
{
    int status = OK;
    switch (code) {
        case 64:
            return push(std::int32_t(k));
        case 65: {
            const SYMBOL* s = symbol(k);
            if (s == nullptr) return BOUNDS;
            return push(s->value);
        }
        case 66:
            return jump(k);
        case 67: {
            const std::uint32_t back = std::uint32_t(m_pc - m_code_start);
            status = push(std::int32_t(back));
            return status != OK ? status : jump(k);
        }
        // End of a counted loop: t(3) is the address of the body, t(2) the limit, t(1) the step.
        // The three stay on the stack while the loop repeats and are popped when it ends. With
        // step 1 and limit 3 a variable at 2 becomes 3 and jumps back; at 3 the loop is left.
        case 68: {
            SYMBOL* s = symbol(k);
            if (s == nullptr) return BOUNDS;
            if (!need(3)) return STACK;
            const std::int32_t step = t(1), limit = t(2);
            if ((step >= 0 && s->value < limit) || (step < 0 && s->value > limit)) {
                s->value = std::int32_t(std::uint32_t(s->value) + std::uint32_t(step));
                return jump(std::uint32_t(t(3)));
            }
            pop(3);
            return OK;
        }
        case 69: {
            const char* text = string_at(k);
            if (text == nullptr) return BOUNDS;
            append_message(text);
            return OK;
        }
        case 71:
        case 72:
            // The highest TAP state is 15, so a larger operand is not a state.
            if (k > 15) return BOUNDS;
            return pgme_jbi_goto_state(m_s, int(k), 0);
        case 73:
        case 74:
            if (k > 15) return BOUNDS;
            (code == 73 ? m_s->ir_stop_state : m_s->dr_stop_state) = int(k);
            return OK;
        case 75:
        case 76:
            // The operand counts from 0 at the top, so operand 0 is t(1). The comparison also
            // covers an empty stack.
            if (k >= std::uint32_t(m_sp)) return STACK;
            if (code == 76) return push(t(int(k) + 1));
            std::swap(t(1), t(int(k) + 1));
            return OK;
        default:
            break;
    }
    if (code < 77 || code > 92 || code == 91) return ILLEGAL;
    // For instruction 80 the operand is a jump target, so s may be null or an unrelated symbol
    // there and must not be used.
    SYMBOL* s = symbol(k);
    // Mends exports after other texts ending with "Bounds error": the
    // operand of 87 and 92 is a string offset, not a symbol index.
    if (s == nullptr && code != 80 && code != 87 && code != 92) return BOUNDS;
    // True for version-2 images, where m_version is 1. Most array instructions then take a first
    // and a last index in place of a count, so indices 8 and 15 mean 15 - 8 + 1 = 8 bits. The
    // difference is formed in 64 bits so that extreme indices cannot overflow.
    const bool v2 = m_version == 1;
    switch (code) {
        case 77:
            if (!need(1)) return STACK;
            s->value = t(1);
            pop(1);
            return OK;
        case 78:
            if (!need(2)) return STACK;
            // Only integer arrays declared without initial data can be written; arrays with words
            // in the image are read-only to this instruction.
            if ((s->attr & 0x1C) != 0x18 || s->kind != SYMBOL::INTS || s->image_data != nullptr ||
                !inside(t(1), 1, s->size))
                return BOUNDS;
            s->ints[std::size_t(t(1))] = t(2);
            pop(2);
            return OK;
        case 79: {
            if (!need(3)) return STACK;
            if ((s->attr & 0x1C) != 0x08 || !is_bools(s)) return BOUNDS;
            const std::int64_t first = t(2);
            const std::int64_t n = v2 ? std::int64_t(t(1)) - t(2) + 1 : t(1);
            if (n < 1 || n > 32 || !inside(first, n, s->size)) return BOUNDS;
            std::uint8_t* bits = write_bits(*s, &status);
            if (bits == nullptr) return status;
            // Writes the low n bits of t(3), lowest bit first. The value 5 written to indices 4 to
            // 7 sets bits 4 and 6 and clears 5 and 7.
            for (std::int64_t i = 0; i < n; ++i)
                pgme_jbi_set_bit(bits, std::uint64_t(first + i), (std::uint32_t(t(3)) >> i) & 1u);
            pop(3);
            return OK;
        }
        case 80: {
            if (!need(1)) return STACK;
            const bool zero = t(1) == 0;
            // The condition is removed before the jump, so the stack has the same depth on both
            // paths.
            pop(1);
            return zero ? jump(k) : OK;
        }
        case 81:
        case 82: {
            if (!need(v2 ? 3 : 2)) return STACK;
            if (!is_bools(s) || (s->attr & 0x18) != 0x08) return BOUNDS;
            // The count lies in t(3) for version 2 and in t(2) for version 1. In version 2, t(2)
            // is popped without being read.
            const std::int64_t first = t(1), n = v2 ? t(3) : t(2);
            if (n < 1 || !inside(first, n, s->size)) return BOUNDS;
            status = code == 81 ? pgme_jbi_dr_scan(m_s, std::uint32_t(n), read_bits(*s), std::uint32_t(first))
                                : pgme_jbi_ir_scan(m_s, std::uint32_t(n), read_bits(*s), std::uint32_t(first));
            pop(v2 ? 3 : 2);
            return status;
        }
        case 83:
        case 84:
        case 85:
        case 86: {
            if (!need(2)) return STACK;
            if (!is_bools(s) || (s->attr & 0x18) != 0x08) return BOUNDS;
            const std::int64_t first = t(1), n = v2 ? std::int64_t(t(2)) - t(1) + 1 : t(2);
            // Version 1 may give a count of 0, while a version-2 range has to hold at least one
            // bit. Negative counts fail in inside().
            if ((v2 && n < 1) || n > MAX_PAD_BITS || !inside(first, n, s->size)) return BOUNDS;
            status = PAD_SETTERS[code - 83](m_s, int(n), std::uint32_t(first), read_bits(*s));
            pop(2);
            return status;
        }
        case 87: {
            if (!need(1)) return STACK;
            const char* key = string_at(k);
            if (key == nullptr) return BOUNDS;
            status = pgme_jbi_export_integer(m_s, key, t(1));
            pop(1);
            return status;
        }
        case 88: {
            if (!need(1)) return STACK;
            if (s->kind != SYMBOL::INTS || !inside(t(1), 1, s->size)) return BOUNDS;
            // Integer arrays without initial data are read as well as written.
            const bool memory = (s->attr & 0x1C) == 0x18 && s->image_data == nullptr;
            const bool image = (s->attr & 0x1F) == 0x1C && s->image_data != nullptr;
            if (memory) {
                t(1) = s->ints[std::size_t(t(1))];
            } else if (image) {
                std::uint32_t v = 0;
                const std::uint8_t* p = s->image_data + 4 * std::size_t(t(1));
                // Assembled byte by byte because the words are big-endian and may start at any
                // address in the image.
                v = std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
                t(1) = std::int32_t(v);
            } else {
                return BOUNDS;
            }
            return OK;
        }
        case 89: {
            if (!need(2)) return STACK;
            if (!is_bools(s) || (s->attr & 0x18) != 0x08) return BOUNDS;
            const std::int64_t first = t(2), n = v2 ? std::int64_t(t(1)) - t(2) + 1 : t(1);
            if (n < 1 || n > 32 || !inside(first, n, s->size)) return BOUNDS;
            std::uint32_t v = 0;
            // The first bit of the range becomes bit 0 of the result. Bits 8 to 11 holding 1, 0,
            // 1, 1 give 1 + 4 + 8 = 13.
            for (std::int64_t i = 0; i < n; ++i)
                if (pgme_jbi_bit(read_bits(*s), std::uint64_t(first + i))) v |= 1u << i;
            t(2) = std::int32_t(v);
            pop(1);
            return OK;
        }
        case 90: {
            if (!need(1)) return STACK;
            if ((s->attr & 0x08) == 0) return BOUNDS;
            // Arrays only grow. A size that is not larger than the present one leaves the array
            // and its contents alone; a larger one replaces the contents with zeros, including
            // initial data from the image.
            if (t(1) > 0 && std::uint32_t(t(1)) > s->size) {
                const std::uint32_t n = std::uint32_t(t(1));
                const bool ints = (s->attr & 0x10) != 0;
                const std::uint64_t bytes = ints ? std::uint64_t(n) * 4 : (std::uint64_t(n) + 7) / 8;
                if (!take(bytes)) return NO_MEMORY;
                try {
                    s->bits.clear();
                    s->ints.clear();
                    if (ints)
                        s->ints.assign(n, 0);
                    else
                        s->bits.assign(std::size_t(bytes), 0);
                } catch (const std::bad_alloc&) {
                    return NO_MEMORY;
                }
                s->image_data = nullptr;
                s->kind = ints ? SYMBOL::INTS : SYMBOL::BOOLS;
                s->size = n;
            }
            pop(1);
            return OK;
        }
        case 92: {
            if (!need(3)) return STACK;
            const char* key = string_at(k);
            // The array is named by a symbol index on the stack, because the operand already holds
            // the key. A negative index is refused before the cast, which would turn it into a
            // large unsigned number.
            SYMBOL* a = t(1) >= 0 ? symbol(std::uint32_t(t(1))) : nullptr;
            if (key == nullptr || a == nullptr || (a->attr & 0x18) != 0x08 || !is_bools(a)) return BOUNDS;
            if (!inside(t(2), 1, a->size) || !inside(t(3), 1, a->size)) return BOUNDS;
            if (m_s->export_hook != nullptr) m_s->export_hook(key, read_bits(*a), a->size, t(2), t(3), m_element);
            pop(3);
            return OK;
        }
        default:
            return ILLEGAL;
    }
}

// Handles the timed wait, the two copies between Boolean arrays and the two scans with capture.
// Ranges are checked before write_bits(), so an instruction with a bad range does not spend
// allocation room.
int RUN::two_operands(std::uint8_t code, std::uint32_t k1, std::uint32_t k2)
{
    const bool v2 = m_version == 1;
    int status = OK;
    if (code == 132) {
        // Version 2 passes four values but only the top two, clocks and microseconds, are used;
        // the other two are just popped.
        if (!need(v2 ? 4 : 2)) return STACK;
        if (k1 > 15 || k2 > 15) return BOUNDS;
        status = pgme_jbi_wait(m_s, int(k1), int(k2), std::uint32_t(t(1)), std::uint32_t(t(2)));
        pop(v2 ? 4 : 2);
        return status;
    }
    SYMBOL* a = symbol(k1);
    SYMBOL* b = symbol(k2);
    if (code != 128 && code != 129 && code != 130 && code != 131) return ILLEGAL;
    if (!is_bools(a) || !is_bools(b)) return BOUNDS;
    if (code == 128 || code == 129) {
        std::int64_t n, from, to;
        SYMBOL* source = a;
        SYMBOL* target = b;
        // The reversing copy runs from the second operand to the first, opposite to 128, and takes
        // a count in both image versions.
        if (code == 129) {
            if (!need(3)) return STACK;
            n = t(1), from = t(2), to = t(3);
            source = b;
            target = a;
        } else if (v2) {
            if (!need(4)) return STACK;
            const std::int64_t source_n = std::int64_t(t(2)) - t(1) + 1, target_n = std::int64_t(t(4)) - t(3) + 1;
            if (source_n < 1 || target_n < 1) return BOUNDS;
            // The shorter range decides: source 0 to 15 and target 8 to 11 copy 4 bits. Descending
            // ranges were refused above.
            n = std::min(source_n, target_n), from = t(1), to = t(3);
        } else {
            if (!need(3)) return STACK;
            n = t(1), from = t(2), to = t(3);
        }
        if (n < 1 || !inside(from, n, source->size) || !inside(to, n, target->size)) return BOUNDS;
        std::uint8_t* out = write_bits(*target, &status);
        if (out == nullptr) return status;
        // Read after the target has storage of its own: an array copied
        // onto itself then reads that storage, and ranges that overlap go
        // through a copy of the source range so they read the bits as they were.
        const std::uint8_t* in = read_bits(*source);
        std::vector<std::uint8_t> own;
        // Two ranges of n bits overlap when each starts before the other ends. With 8 bits from 0,
        // a target at 4 overlaps and a target at 8 does not.
        if (source == target && from < to + n && to < from + n) {
            try {
                own.resize((std::size_t(n) + 7) / 8);
            } catch (const std::bad_alloc&) {
                return NO_MEMORY;
            }
            PGMIO_BIT_VECTOR::bit_copy(in, std::uint64_t(from), own.data(), 0, std::uint64_t(n));
            in = own.data();
            // The temporary copy starts at bit 0, whatever the source offset was.
            from = 0;
        }
        if (code == 129)
            PGMIO_BIT_VECTOR::reverse_bit_copy(in, std::uint64_t(from), out, std::uint64_t(to), std::uint64_t(n));
        else
            PGMIO_BIT_VECTOR::bit_copy(in, std::uint64_t(from), out, std::uint64_t(to), std::uint64_t(n));
        pop(code == 128 && v2 ? 4 : 3);
        return OK;
    }
    // Scans with capture: source bits in k1, captured bits into k2.
    std::int64_t n, capture_first, source_first;
    if (v2) {
        if (!need(5)) return STACK;
        n = t(5), capture_first = t(1), source_first = t(3);
        // Both ranges must hold at least the n bits scanned. They may be longer, in which case
        // only their first n bits take part.
        if (n < 1 || std::int64_t(t(2)) - t(1) + 1 < n || std::int64_t(t(4)) - t(3) + 1 < n) return BOUNDS;
    } else {
        if (!need(3)) return STACK;
        n = t(3), capture_first = t(1), source_first = t(2);
    }
    if (n < 1 || !inside(capture_first, n, b->size) || !inside(source_first, n, a->size)) return BOUNDS;
    std::uint8_t* target = write_bits(*b, &status);
    if (target == nullptr) return status;
    const std::uint8_t* source = read_bits(*a);
    status = code == 130 ? pgme_jbi_dr_scan_capture(m_s, std::uint32_t(n), source, std::uint32_t(source_first), target,
                                                    std::uint32_t(capture_first))
                         : pgme_jbi_ir_scan_capture(m_s, std::uint32_t(n), source, std::uint32_t(source_first), target,
                                                    std::uint32_t(capture_first));
    pop(v2 ? 5 : 3);
    return status;
}

// Compares two Boolean arrays in the positions where the mask has a 1 and stops at the first
// difference. Under mask 0xF0, 0x35 and 0x3A count as equal.
int RUN::compare(std::uint32_t k1, std::uint32_t k2, std::uint32_t k3)
{
    const bool v2 = m_version == 1;
    SYMBOL* a = symbol(k1);
    SYMBOL* b = symbol(k2);
    SYMBOL* mask = symbol(k3);
    if (!is_bools(a) || !is_bools(b) || !is_bools(mask)) return BOUNDS;
    std::int64_t n, fa, fb, fm;
    if (v2) {
        if (!need(6)) return STACK;
        const std::int64_t na = std::int64_t(t(2)) - t(1) + 1, nb = std::int64_t(t(4)) - t(3) + 1,
                           nm = std::int64_t(t(6)) - t(5) + 1;
        // The shortest of the three ranges sets how many bits are compared.
        n = std::min({na, nb, nm}), fa = t(1), fb = t(3), fm = t(5);
    } else {
        if (!need(4)) return STACK;
        n = t(4), fa = t(1), fb = t(2), fm = t(3);
    }
    if (n < 1) {
        t(v2 ? 6 : 4) = 1;
        return BOUNDS;
    }
    if (!inside(fa, n, a->size) || !inside(fb, n, b->size) || !inside(fm, n, mask->size)) return BOUNDS;
    bool equal = true;
    for (std::int64_t i = 0; i < n && equal; ++i)
        if (pgme_jbi_bit(read_bits(*mask), std::uint64_t(fm + i)))
            equal = pgme_jbi_bit(read_bits(*a), std::uint64_t(fa + i)) ==
                    pgme_jbi_bit(read_bits(*b), std::uint64_t(fb + i));
    // The result goes into the deepest operand slot, so popping the ones above leaves it as the
    // new top.
    t(v2 ? 6 : 4) = equal ? 1 : 0;
    pop(v2 ? 5 : 3);
    return OK;
}

}  // namespace

int pgme_jbi_interpret(PGME_JBI_STATE* state, const std::uint8_t* image, std::uint32_t size, const char* action,
                       const char* const* init_list, std::uint32_t* error_position, int* exit_code,
                       PGM_CHAIN_ELEMENT* export_element)
{
    PGME_CHECK(state != nullptr, "state != NULL", "pgm/pgme/pgme_jbi_interp");
    // Arrays, scans and pad bits of one run together stay within a multiple
    // of the image's own length.
    state->allocation_room = 256ull * size + (1u << 20);
    int local_exit = 0;
    // Lets the instructions write the exit code without a null check when the caller does not want
    // it.
    int* exit_out = exit_code != nullptr ? exit_code : &local_exit;
    int status = OK;
    {
        // The inner block frees the run's arrays before the JTAG clean-up. A failed prepare()
        // skips execute() but not the clean-up after the block.
        RUN run(state, image, size, export_element);
        status = run.prepare(action, init_list, exit_out);
        if (status == OK) status = run.execute(error_position, exit_out);
    }
    // The end of every run: pending bits sent (at the run's own clock), the
    // frequency switched back, the buffers freed.
    const int flushed = pgme_jbi_end_jtag(state);
    // A failed flush is reported only if the run itself succeeded, so the first cause is kept. A
    // failed frequency switch-back, by contrast, replaces any earlier status with SERVER.
    if (status == OK && flushed != OK) status = flushed;
    if (pgme_jbi_restore_frequency(state) != OK) status = SERVER;
    return status;
}
