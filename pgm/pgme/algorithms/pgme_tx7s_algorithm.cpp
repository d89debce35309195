// The TX7S word-line CPLD algorithm: the two byte-code passes of JTAG mode,
// the socket adapter's pin commands and batches, and the in-socket device
// operations.
#include "pgme_tx7s_algorithm.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "pgme_adapter_context.h"
#include "pgme_internal.h"
#include "pgme_jbi.h"
#include "pgme_tx7ae_algorithm.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"

namespace {

// Runs the TX7S part's operations two ways: program_jtag_chain hands lists of chain elements to
// the byte-code player, while the other steps drive one device in a socket adapter. In the socket,
// init finds the adapter and its pin map, and identify_device powers the part, matches its silicon
// ID and decodes the pulse times and Vpp that erase, read_back, program and secure then use, so
// init must come first. Pin changes, clocks and delays collect in m_queue and reach the adapter
// when flush_commands sends them in batches, so errors surface there and not where a command is
// queued. Rows travel between the pins and the mapped data of the element's selected record.
const char* const k_tx7s_source = "pgm/pgme/pgme_tx7s_algorithm";

// Limits of one batch in flush_commands; whichever is reached first ends the batch. The
// one-letter-per-command name grows with the first, the joined payloads with the second.
constexpr size_t k_batch_commands = 120;
constexpr size_t k_batch_bytes = 3000;  // the payload total stays below this

// A null element or one without a device gives -1 and so counts as not of the family, which lets
// callers test before they look at the device.
bool is_tx7s_family(const PGM_CHAIN_ELEMENT* e)
{
    const int family = e && e->get_device() ? int(e->get_device()->get_user_family_type()) : -1;
    return family == 42 || family == 45;
}

// The tree must be loaded, as the check demands; the record is the one that get_device_tree
// selects at the time of the call.
PGMIO_PCF_FILE_INFO* record_of(const PGM_CHAIN_ELEMENT* e)
{
    PGMIO_PCF_INFO* info = e ? e->get_pcf_info() : nullptr;
    PGME_CHECK(info && info->get_tree(), "programming records are loaded", k_tx7s_source);
    return info->get_tree()->at(info->get_device_tree());
}

// Gives a reference into the element's mapped tree, not a copy, so what read_back and
// force_security_bit write to a line's reserved() words is what verify later compares.
PGMIO_PCF_MAPPED_DATA& entry_of(const PGM_CHAIN_ELEMENT* e)
{
    PGMIO_PCF_INFO* info = e ? e->get_pcf_info() : nullptr;
    PGME_CHECK(info && info->get_mapped_tree(), "mapped data is built", k_tx7s_source);
    PGMIO_PCF_MAPPED_DATA* entry = info->get_mapped_tree()->at(info->get_device_tree());
    PGME_CHECK(entry != nullptr, "mapped data is built", k_tx7s_source);
    return *entry;
}

// A record without parameters yields one shared default set, so callers can read fields without a
// null test.
const PGMIO_PCF_PARAMETERS& parameters_of(const PGM_CHAIN_ELEMENT* e)
{
    static const PGMIO_PCF_PARAMETERS k_none;
    const PGMIO_PCF_PARAMETERS* p = record_of(e)->get_pcf_parameters();
    return p ? *p : k_none;
}

// The group of a channel and its bit in the group's level byte.
uint32_t group_of(int channel)
{
    // Channels 0 to 39 fall in groups 3 to 7 and channels from 40 up in groups from 11: channel 39
    // gives 3 + 4 = 7, channel 40 gives 6 + 5 = 11. Groups 8 to 10 do not occur, and groups() has
    // to list the same numbers.
    return (channel < 40 ? 3u : 6u) + uint32_t(channel) / 8;
}
uint32_t bit_of(int channel)
{
    return 1u << (uint32_t(channel) % 8);
}

// Appends the n low bytes of value, lowest first; 0x12C with n = 3 becomes 2C 01 00.
void put_le(std::vector<uint8_t>& out, uint32_t value, unsigned n)
{
    for (unsigned k = 0; k < n; ++k) out.push_back(uint8_t(value >> (8 * k)));
}

// A level above 5000 mV as the adapter is given it.
uint32_t raised(uint32_t level, uint32_t divisor)
{
    // Only the part above 5000 is scaled: 12000 with divisor 50 becomes 12000 + 7000 / 50 = 12140,
    // with divisor 12 it becomes 12583. At 5000 or less the level passes unchanged, which also
    // keeps 0 at 0.
    return level > 5000 ? level + (level - 5000) / divisor : level;
}

}  // namespace

PGME_TX7S_ALGORITHM::PGME_TX7S_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                         PJI_CHAIN* chain_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "TX7S",
                          "JTAG ISP multi-device TX7S programming algorithm", "1.0", false)
{
    for (unsigned family : {45u, 42u}) set_family(family);
    // The adapter context exists only for a chain of exactly one TX7S device. Without it
    // adapter_levels and init refuse to go on, while program_jtag_chain does not need it.
    if (m_device_chain->size() == 1 && is_tx7s_family(m_device_chain->front())) {
        m_context = std::make_unique<PGME_ADAPTER_CONTEXT>();
        m_context->chain = m_chain_id;
        m_context->element = m_device_chain->front();
        m_context->family_element = m_device_chain->front();
        PGMIO_PCF_INFO* info = m_context->element->get_pcf_info();
        const PGMIO_PCF_FILE_INFO_LIST* records = info ? info->get_tree() : nullptr;
        // The index is checked against the list first, so a selection outside the records leaves
        // the context's parameters unset instead of reading past the list.
        if (records && info->get_device_tree() < records->size())
            m_context->parameters = (*records)[info->get_device_tree()]->get_pcf_parameters();
    }
}

// Defined here, where the adapter context's full type is included, because destroying the owned
// context needs the complete type.
PGME_TX7S_ALGORITHM::~PGME_TX7S_ALGORITHM() = default;

// Boolean results come back as 1 or 0. For READ_BACK a nonzero a asks for the verify read and zero
// for the blank check; for SELECT a is the operation mask.
unsigned PGME_TX7S_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned /*b*/, uint32_t* /*out*/)
{
    switch (step) {
        case PGME_STEP::PROGRAM_JTAG_CHAIN:
            return program_jtag_chain();
        case PGME_STEP::INIT:
            return init();
        case PGME_STEP::ERASE:
            return erase();
        case PGME_STEP::EXTRA_BLANK_CHECK:
            return step_bit(6);
        case PGME_STEP::READ_BACK:
            return read_back(a != 0);
        case PGME_STEP::PROGRAM:
            return program();
        case PGME_STEP::VERIFY:
            return verify();
        case PGME_STEP::SECURE:
            return secure();
        case PGME_STEP::RELEASE_HARDWARE:
            return release_hardware();
        case PGME_STEP::SELECT:
            return set_active_device(index, a);
        case PGME_STEP::UNLOCK:
            return unlock(a != 0);
        default:
            pgme_post(pgme_msg_processing_error("The TX7S programming algorithm has no such step"));
            return 0;
    }
}

// ---- Small services ---------------------------------------------------------

PGM_CHAIN_ELEMENT* PGME_TX7S_ALGORITHM::first() const
{
    return m_device_chain->empty() ? nullptr : m_device_chain->front();
}

int PGME_TX7S_ALGORITHM::die() const
{
    const PGM_CHAIN_ELEMENT* e = first();
    return e && e->get_device() ? int(e->get_device()->get_die_type()) : 0;
}

// Tells whether init switched an operation on for the first device. A negative position is taken
// as entry 0, and a position beyond the mask array, or no array at all, reads as off, so the step
// is skipped.
bool PGME_TX7S_ALGORITHM::step_bit(unsigned bit) const
{
    const PGM_CHAIN_ELEMENT* e = first();
    if (!e || !m_op_mask) return false;
    const auto position = size_t(std::max(0, int(e->get_position())));
    return position < m_n_entries && m_op_mask[position].get(bit);
}

const PGMIO_PIN_BIT_MASK_LIST* PGME_TX7S_ALGORITHM::pins(const PGMIO_PIN_BIT_MASK_LIST* list, const char* what) const
{
    PGME_CHECK(list != nullptr, what, k_tx7s_source);
    return list;
}

// Forwards a percentage only when it differs from the last one, since the row loops call this once
// per row and many rows share a percentage.
void PGME_TX7S_ALGORITHM::progress(unsigned percent)
{
    if (percent != m_last_percent) set_percent_complete(percent);
    m_last_percent = percent;
}

// Mended: a refused level setting is decoded and fails the step that asked for it.
bool PGME_TX7S_ALGORITHM::adapter_levels(uint32_t vcc, uint32_t vmarg, uint32_t vpd, uint32_t vpg)
{
    if (!m_context) {
        pgme_post(pgme_msg_processing_error("In-socket programming serves one device"));
        return false;
    }
    const PJI_ERROR e = m_context->set_adapter_levels(vcc, vmarg, vpd, vpg);
    if (e != PJI_NO_ERROR) decode_pji_error(e);
    return e == PJI_NO_ERROR;
}

// ---- Command queue and batches ----------------------------------------------

bool PGME_TX7S_ALGORITHM::queue(char letter, std::vector<uint8_t> payload)
{
    // Nothing is sent yet, so the true result says only that the command was stored. Commands keep
    // their order, and a failure of the hardware shows at the next flush_commands.
    m_queue.push_back({letter, std::move(payload)});
    return true;
}

// The payload is one byte followed by the channel in three bytes, lowest first. Only the low 8
// bits of the value survive, so a clock count must stay within 255; the largest used here is 127,
// from select_address.
bool PGME_TX7S_ALGORITHM::queue_channel(char letter, uint32_t byte, int channel)
{
    std::vector<uint8_t> p{uint8_t(byte)};
    put_le(p, uint32_t(channel) & 0xFFFFFFu, 3);
    return queue(letter, std::move(p));
}

bool PGME_TX7S_ALGORITHM::queue_delay(uint32_t microseconds)
{
    std::vector<uint8_t> p;
    put_le(p, microseconds, 4);
    return queue('y', std::move(p));
}

bool PGME_TX7S_ALGORITHM::set_channel(int channel, uint32_t level)
{
    return queue_channel('j', level, channel);
}

bool PGME_TX7S_ALGORITHM::clock_channel(int channel, uint32_t count)
{
    return queue_channel('L', count, channel);
}

bool PGME_TX7S_ALGORITHM::set_group_levels(uint32_t group, uint32_t levels)
{
    std::vector<uint8_t> p;
    put_le(p, group, 4);
    put_le(p, levels, 4);
    return queue('k', std::move(p));
}

bool PGME_TX7S_ALGORITHM::set_group_bits(uint32_t group, uint32_t bits)
{
    std::vector<uint8_t> p;
    put_le(p, group, 4);
    put_le(p, bits, 4);
    return queue('l', std::move(p));
}

// Asks for one answer byte per SCO pin: the payload is the pin count and then each pin's group,
// with 0 for an empty entry. flush_commands reads the count back from the first byte to know how
// many answers belong to this command.
bool PGME_TX7S_ALGORITHM::queue_sco_read()
{
    const PGMIO_PIN_BIT_MASK_LIST* sco = pins(m_adapter ? m_adapter->get_sco_list(DEV_DEVICE_ENUM(die())) : nullptr, "sco != NULL");
    std::vector<uint8_t> p{uint8_t(sco->size())};
    for (const PGMIO_PIN_BIT_MASK* m : *sco) p.push_back(uint8_t(m ? group_of(m->m_chn) : 0));
    return queue('a', std::move(p));
}

// Sends the queue batch by batch and turns the answers to the "a" commands into row words. results
// may be null only when no "a" is queued, and expected must equal the number of them. Anything
// else queued before a read goes out ahead of it in the same order.
bool PGME_TX7S_ALGORITHM::flush_commands(int* results, int expected)
{
    if (m_queue.empty()) return true;
    const PGMIO_PIN_BIT_MASK_LIST* sco = pins(m_adapter ? m_adapter->get_sco_list(DEV_DEVICE_ENUM(die())) : nullptr, "sco != NULL");
    bool ok = true;
    int k = 0;  // "a" commands decoded in this flush
    for (size_t next = 0; ok && next < m_queue.size();) {
        std::string name;
        std::vector<uint8_t> data;
        size_t end = next;
        // The first command of a batch is taken whatever its size, so the loop moves forward even
        // if one payload alone reaches the byte limit.
        while (end < m_queue.size() && end - next < k_batch_commands &&
               (end == next || data.size() + m_queue[end].payload.size() < k_batch_bytes)) {
            name += m_queue[end].letter;
            data.insert(data.end(), m_queue[end].payload.begin(), m_queue[end].payload.end());
            ++end;
        }
        // The name is the letters of the batch closed by M, and the payloads follow each other in
        // the same order in data. Three set-channel commands give "jjjM" with 12 bytes.
        name += 'M';
        auto size = uint32_t(data.size());
        // The same buffer carries the payloads out and the answers back. There is room, because
        // each "a" put in one byte more than the answers it gets.
        const PJI_ERROR e = pji_get_parameter(m_chain_id, name.c_str(), data.data(), &size);
        if (e != PJI_NO_ERROR) {
            decode_pji_error(e);
            ok = false;
        }
        size_t at = 0;  // the answers: one byte per group of each "a", in order
        for (size_t c = next; c < end; ++c) {
            if (m_queue[c].letter != 'a') continue;
            PGME_CHECK(results != nullptr, "data != NULL", k_tx7s_source);
            const unsigned n = m_queue[c].payload.empty() ? 0 : m_queue[c].payload[0];
            int value = 0;
            // Bit m of the word is the state of SCO pin m, picked from its group's byte by the
            // pin's mask. The answer position advances for empty entries too, which keeps the
            // following pins and commands aligned.
            for (unsigned m = 0; m < n; ++m, ++at)
                if (at < data.size() && m < sco->size() && (*sco)[m] && (data[at] & (*sco)[m]->m_bit_mask) != 0)
                    value |= 1 << m;
            // Undoes the order in which read_row clocks words out. With 16 words they arrive last
            // first. With 80 they come as five runs of 16, each run stepping down by 5: k = 0
            // gives 75, k = 1 gives 70, k = 15 gives 0, k = 16 gives 76 and k = 79 gives 4. No
            // other nonzero count stays in range, so read_row must be asked for 16 or 80.
            const int index = expected == 16 ? 15 - k : k / 16 + expected - 5 * (k % 16) - 5;
            // Mended: an answer beyond the expected count is not stored outside the results.
            PGME_CHECK(k < expected && index >= 0 && index < expected, "data_index == count", k_tx7s_source);
            results[index] = value;
            ++k;
        }
        next = end;
    }
    // The queue is emptied after a failure as well, so commands of a broken sequence are not sent
    // again by the next flush.
    m_queue.clear();
    // A count that does not match means the caller and the queued reads disagree, which would
    // leave words of the row unset.
    if (ok) PGME_CHECK(k == expected || (results == nullptr && k == 0), "data_index == count", k_tx7s_source);
    return ok;
}

// The search ignores the case of the argument because init stored the names in upper case. The
// last match wins, so the device's pins, which init appends after the adapter's own, take
// precedence over an adapter pin of the same name. An unknown name gives -1.
int PGME_TX7S_ALGORITHM::find_channel(const std::string& pin) const
{
    std::string upper = pin;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    int channel = -1;
    for (const PGMIO_CHANNEL_PIN_PAIR& pair : m_pins)
        if (pair.m_pin == upper) channel = pair.m_channel;
    return channel;
}

// ---- Pins and set-up sequences ----------------------------------------------

bool PGME_TX7S_ALGORITHM::drive_bus(const PGMIO_PIN_BIT_MASK_LIST* list, uint32_t value)
{
    // Each pin takes the bit of value that its own mask selects, so 16 raises just the pin with
    // mask 0x10 and 0xFFFFFFFF raises each pin whose mask is not zero. Empty entries are skipped.
    for (const PGMIO_PIN_BIT_MASK* m : *list)
        if (m) set_channel(m->m_chn, (value & m->m_bit_mask) != 0 ? 1 : 0);
    return true;
}

bool PGME_TX7S_ALGORITHM::set_sdin(uint32_t value)
{
    return drive_bus(pins(m_adapter ? m_adapter->get_sdin_list(DEV_DEVICE_ENUM(die())) : nullptr, "sdin != NULL"), value);
}

bool PGME_TX7S_ALGORITHM::set_rdin(uint32_t value)
{
    return drive_bus(pins(m_adapter ? m_adapter->get_rdin_list(DEV_DEVICE_ENUM(die())) : nullptr, "rdin != NULL"), value);
}

// Die 569 needs its SK change wrapped in extra commands before and after; the other dies take a
// plain level change. The order of the five commands is part of the sequence.
bool PGME_TX7S_ALGORITHM::set_sk(uint32_t level)
{
    if (die() != 569) return set_channel("SK", level);
    const int sk = find_channel("SK");
    const uint8_t c = level != 0 ? 2 : 9;
    queue('N', {0, 64, c, 0});
    queue_channel('i', 0, sk);
    set_channel(sk, level != 0 ? 1 : 0);
    queue_channel('i', 1, sk);
    return queue('N', {64, 0, c, 0});
}

bool PGME_TX7S_ALGORITHM::set_lpt(uint32_t level)
{
    set_channel("LPT1", level);
    // Die 569 is driven on LPT1 alone.
    return die() == 569 || set_channel("LPT2", level);
}

// The queue is flushed first because this setting takes effect by a direct call; otherwise it
// would overtake pin changes queued earlier. The selector goes above the low byte: value 255 with
// selector 4 is sent as 0x4FF.
bool PGME_TX7S_ALGORITHM::set_option_t(uint32_t value, uint32_t selector)
{
    if (!flush_commands(nullptr, 0)) return false;
    const PJI_ERROR e = pji_set_parameter(m_chain_id, "t", value | selector << 8);
    if (e != PJI_NO_ERROR) decode_pji_error(e);
    return e == PJI_NO_ERROR;
}

// Lists the groups that group_of can yield, from 3 to 7 and then from 11 up to the adapter's own
// group count. Without an adapter only the first five remain.
std::vector<uint32_t> PGME_TX7S_ALGORITHM::groups() const
{
    std::vector<uint32_t> out{3, 4, 5, 6, 7};
    for (uint32_t g = 11; m_adapter && g <= m_adapter->get_n_chgrps(); ++g) out.push_back(g);
    return out;
}

namespace {

// The level bits that the named pins take in group g.
uint32_t pin_bits(const PGME_TX7S_ALGORITHM& a, uint32_t g, std::initializer_list<const char*> names)
{
    uint32_t bits = 0;
    for (const char* name : names) {
        const int c = a.find_channel(name);
        if (c >= 0 && group_of(c) == g) bits |= bit_of(c);
    }
    return bits;
}

}  // namespace

// The delays and group levels queued after the "x" setting are still waiting when this returns;
// the caller has to flush before it counts on the device being up.
bool PGME_TX7S_ALGORITHM::power_up()
{
    set_option_t(255, 4);
    if (!flush_commands(nullptr, 0)) return false;
    if (const PJI_ERROR e = pji_set_parameter(m_chain_id, "x", 1); e != PJI_NO_ERROR) {
        decode_pji_error(e);
        return false;
    }
    queue_delay(10000);
    for (uint32_t g : groups()) set_group_levels(g, pin_bits(*this, g, {"MTIN", "SK", "EDT", "NTPW"}));
    return queue_delay(150000);
}

bool PGME_TX7S_ALGORITHM::setup_channel_groups()
{
    // Needs the adapter that init looked up, as the group list and the pin lists below come from
    // it.
    PGME_CHECK(m_adapter && m_adapter->get_n_chgrps() >= 8, "invalid channel group", k_tx7s_source);
    for (uint32_t g : groups()) set_group_bits(g, pin_bits(*this, g, {"NTPW", "EDT"}));
    for (uint32_t g : groups()) set_group_levels(g, pin_bits(*this, g, {"MTIN", "SK", "EDT", "NTPW"}));
    bool ok = flush_commands(nullptr, 0) && pji_set_parameter(m_chain_id, "t", 0x301) == PJI_NO_ERROR;
    queue_delay(1000);
    // The call stands before ok in the chain, so the second setting is still sent when the first
    // was refused, and the earlier failure is kept in the result.
    ok = flush_commands(nullptr, 0) && pji_set_parameter(m_chain_id, "t", 0x380) == PJI_NO_ERROR && ok;
    const int mtin = find_channel("MTIN");
    if (mtin >= 0) set_group_levels(group_of(mtin), bit_of(mtin));
    queue_delay(1000);
    // Starts with all eight bits of each group set and then clears the pins the device drives
    // (RDO, SDO and SCO) and MTIN. The result is queued as whole group bytes, not pin by pin.
    std::map<uint32_t, uint32_t> levels;
    for (uint32_t g : groups()) levels[g] = 0xFF;
    auto clear = [&](int c) {
        if (c >= 0 && levels.count(group_of(c))) levels[group_of(c)] &= ~bit_of(c);
    };
    const DEV_DEVICE_ENUM d = DEV_DEVICE_ENUM(die());
    for (const PGMIO_PIN_BIT_MASK_LIST* list : {m_adapter->get_rdo_sdo_list(d), m_adapter->get_sco_list(d)})
        for (const PGMIO_PIN_BIT_MASK* m : list ? *list : PGMIO_PIN_BIT_MASK_LIST{})
            if (m) clear(m->m_chn);
    clear(mtin);
    for (const auto& [g, byte] : levels) set_group_levels(g, byte);
    return ok;
}

// Changes the supply levels and then prepares the device. With bit 0 of mode set the device stays
// up and only the SCK chain is cleared by 120 clocks with SDIN at 0; with it clear the power-up
// sequence runs. pulse is kept for program_row.
bool PGME_TX7S_ALGORITHM::set_levels(uint32_t mode, uint32_t pulse, uint32_t vcc, uint32_t vmarg, uint32_t vpd,
                                     uint32_t vpg)
{
    m_pulse_width = pulse;
    // Queued pin commands must go out under the old levels, hence the flush before the change.
    // vmarg and vpg are raised by a twelfth of the excess over 5000, vpd by a fiftieth.
    bool ok = flush_commands(nullptr, 0) && adapter_levels(vcc, raised(vmarg, 12), raised(vpd, 50), raised(vpg, 12));
    if (mode & 1u) {
        set_sdin(0);
        clock_channel("SCK", 120);
        queue_delay(1000);
    } else {
        power_up();
    }
    return flush_commands(nullptr, 0) && ok;
}

// ---- The run ----------------------------------------------------------------

bool PGME_TX7S_ALGORITHM::init(unsigned /*index*/)
{
    PGM_CHAIN_ELEMENT* e = first();
    if (e && is_tx7s_family(e) && e->get_operation_mask() != 0 && m_op_mask && size_t(e->get_position()) < m_n_entries) {
        const uint32_t m = e->get_operation_mask();
        PGME_ALG_OP_MASK& f = m_op_mask[size_t(e->get_position())];
        for (unsigned bit : {0u, 1u, 2u}) f.set(bit, true);
        // Mask bit 0x1 turns on both erase (4) and program (7), 0x4 the blank check (6), 0x2
        // verify (11) and 0x10 secure (13), the numbers the step methods test. A mask of 0x11 thus
        // erases, programs and secures.
        f.set(4, (m & 0x1) != 0);
        f.set(7, (m & 0x1) != 0);
        f.set(6, (m & 0x4) != 0);
        f.set(11, (m & 0x2) != 0);
        f.set(12, (m & 0x8) != 0);
        f.set(13, (m & 0x10) != 0);
    }
    PGMIO_ADAPTER_MANAGER* manager = PGMIO_ADAPTER_MANAGER::get_instance();
    manager->begin();
    if (!request_hardware()) return false;
    uint32_t id = 0;
    // The adapter's id is read only after the hardware has been granted, and picks the pin map out
    // of the database.
    if (const PJI_ERROR error = pji_get_parameter(m_chain_id, "b", &id); error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    m_adapter = manager->get_adapter_info(int32_t(id));
    // Mended: an adapter the database does not know is refused with a message, not an internal error.
    if (!m_adapter) {
        pgme_post(pgme_msg_unsupported_adapter());
        return false;
    }
    const PGMIO_CHANNEL_PIN_PAIR_LIST* p2c = m_adapter->get_p2c_list(DEV_DEVICE_ENUM(die()));
    // Mended: an adapter without the device's pins is refused with a message, not an internal error.
    if (!p2c || !e || !m_context) {
        pgme_post(pgme_msg_wrong_adapter_error(e && e->get_device() ? e->get_device()->get_name() : ""));
        return false;
    }
    m_pins = m_adapter->get_channel_pin_list();
    // Appending the device's pins after the adapter's matters, because find_channel keeps the last
    // match.
    m_pins.insert(m_pins.end(), p2c->begin(), p2c->end());
    for (PGMIO_CHANNEL_PIN_PAIR& pair : m_pins)
        for (char& c : pair.m_pin) c = char(std::toupper(static_cast<unsigned char>(c)));
    m_context->mapping = m_adapter;
    return identify_device();
}

// Plays the chain at most twice: first for devices whose mask is exactly 0x4 (blank check alone),
// then for those with another nonzero mask. A pass without any such device is left out, and a
// failed first pass ends the run.
bool PGME_TX7S_ALGORITHM::program_jtag_chain()
{
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> placeholders;
    // One entry per chain element: the element when it takes part, else a
    // placeholder for its device without a programming file.
    auto build = [&](auto takes_part, std::vector<PGM_CHAIN_ELEMENT*>& list) {
        // Placeholders of the previous pass are freed here, so the old list's pointers end with
        // them; that is why the list is emptied and refilled in the same call.
        placeholders.clear();
        list.clear();
        for (PGM_CHAIN_ELEMENT* e : *m_device_chain) {
            if (takes_part(e)) {
                list.push_back(e);
                continue;
            }
            auto p = std::make_unique<PGM_CHAIN_ELEMENT>(e->get_device());
            p->set_device(e->get_device());
            p->set_position(e->get_position());
            if (!PGM_CHAIN_ELEMENT::create_chain_element(p.get(), true, nullptr, true, PGMIO_CONFIG_PS, false, false,
                                                         false))
                return false;
            list.push_back(p.get());
            placeholders.push_back(std::move(p));
        }
        return true;
    };
    std::vector<PGM_CHAIN_ELEMENT*> list;
    bool blank_only = false;
    bool result = build(
        [&](PGM_CHAIN_ELEMENT* e) {
            const bool in = is_tx7s_family(e) && e->get_operation_mask() == 0x4;
            blank_only = blank_only || in;
            return in;
        },
        list);
    if (result && blank_only) result = pgme_jbi_play_chain(this, &list, 0x4, nullptr, false, 0, true);
    if (!result) return false;

    uint32_t combined = 0;
    PGM_CHAIN_ELEMENT* examined = nullptr;
    uint32_t examined_index = 0;
    uint32_t i = 0;
    result = build(
        [&](PGM_CHAIN_ELEMENT* e) {
            const uint32_t m = e->get_operation_mask();
            const bool in = is_tx7s_family(e) && m != 0x4 && m != 0;
            if (in) {
                combined |= m;
                if (m == 0x8) {
                    // Only one device can be examined per run, since a single element and index go
                    // to the player. A second one posts a message and makes the run fail before
                    // the player starts.
                    if (examined) {
                        pgme_post(pgme_msg_mutliple_examine());
                        result = false;
                    }
                    examined = e;
                    examined_index = i;
                }
            }
            // Counts elements that do not take part as well, so the index of the examined device
            // matches its place in the list, placeholders included.
            ++i;
            return in;
        },
        list) && result;
    // The build call above stands to the left of && so that a failure its predicate wrote to
    // result is seen when result is read.
    if (combined != 0 && result)
        result = pgme_jbi_play_chain(this, &list, combined, examined, examined != nullptr, examined_index, false);
    return result;
}

// ---- Device operations ------------------------------------------------------

uint32_t PGME_TX7S_ALGORITHM::extract_row_value(const int* row, unsigned value_index) const
{
    const PGM_CHAIN_ELEMENT* e = first();
    PGME_CHECK(is_tx7s_family(e),
               "((*iter)->get_device()->get_user_family_type() == DEV_FAMILY_TEV7000S)|| "
               "((*iter)->get_device()->get_user_family_type() == DEV_FAMILY_TEV7000A)",
               k_tx7s_source);
    const PGMIO_DEVICE_CONSTANTS* k = record_of(e)->get_device_constants();
    return pgme_tx7_row_value(reinterpret_cast<const uint32_t*>(row), 80, value_index,
                              k ? k->m_n_labs_in_device : 1, die() == 558 || die() == 574);
}

// Reads the two code bytes, values 8 and 9 of the first silicon-ID word line, and sets the
// voltages and times for the later steps. identify_device calls it while the silicon-ID levels are
// still applied.
void PGME_TX7S_ALGORITHM::decode_programming_parameters()
{
    PGM_CHAIN_ELEMENT* e = first();
    const PGMIO_PCF_MAPPED_DATA& entry = entry_of(e);
    uint32_t codes[2] = {0, 0};
    std::vector<int> row(80);
    for (unsigned v = 0; v < 2 && !entry.m_siid_records.empty(); ++v) {
        std::fill(row.begin(), row.end(), 0);
        // A failed read leaves the code as read.
        if (select_address(entry.m_siid_records.front().m_wl) && read_row(row.data(), 80))
            codes[v] = extract_row_value(row.data(), 8 + v);
    }
    const PGME_TX7_TIMES times = pgme_tx7_decode_codes(codes[0], codes[1]);
    m_vcc = parameters_of(e).vcc;
    m_vpp = times.vpp;
    m_terase = times.terase;
    uint32_t tprogram = times.tprogram;
    // The decoded time is in tenths of a millisecond and m_tprogram in whole ones, rounded down:
    // 57 becomes 5. The floor of 10 keeps a short value such as 7 from becoming a pulse of zero.
    if (tprogram < 10) {
        tprogram = 10;
        pgme_debug_print(2, "Forcing Tprogram to 1.0ms");
    }
    m_tprogram = tprogram / 10;
}

// Moves a single selection along the row register: 110 clocks with RDIN at 0 flush the old one,
// one clock puts in the new one, and a % 128 further clocks shift it to its place. Row 130 enters
// with RDIN at 16 and moves 2 places, row 5 enters with 15 and moves 5.
bool PGME_TX7S_ALGORITHM::select_address(uint32_t a)
{
    set_rdin(0);
    clock_rck(110);
    set_rdin(a < 128 ? 15 : 16);
    clock_rck(1);
    set_rdin(0);
    return clock_rck(a % 128);
}

// Reads the selected row into n words, 16 or 80. select_address must have run, and m_address tells
// which sense pins to raise: the LPT pins for row 0, MT for others.
bool PGME_TX7S_ALGORITHM::read_row(int* values, int n)
{
    set_sdin(0);
    for (int i = 0; i < 80; ++i) {
        // Loads a pattern with ones in each fifth of the 80 positions, 16 in all. This is the same
        // spacing of 5 that flush_commands undoes when it places the answers.
        if (i % 5 == 4) {
            set_sdin(0xFFFFFFFFu);
            clock_channel("SCK", 1);
            set_sdin(0);
        } else {
            clock_channel("SCK", 1);
        }
    }
    if (m_address == 0)
        set_lpt(1);
    else
        set_channel("MT", 1);
    if (!flush_commands(nullptr, 0)) return false;
    for (int j = 0; j < n; ++j) {
        // Words come in runs of 16. At the start of a run SK is held high while SS rises, and
        // inside a run one SK pulse brings the next word.
        if (j % 16 != 0) {
            if (die() == 569) {
                set_sk(1);
                set_sk(0);
            } else {
                clock_channel("SK", 1);
            }
        } else {
            if (j > 0) {
                // Between runs SS drops and one SCK clock moves the pattern on by one position, so
                // five runs cover all 80 words.
                set_channel("SS", 0);
                queue_delay(100);
                clock_channel("SCK", 1);
                queue_delay(100);
            }
            set_sk(1);
            queue_delay(100);
            set_channel("SS", 1);
            queue_delay(100);
            set_sk(0);
        }
        queue_sco_read();
    }
    // Only here are the reads carried out and the words stored; on failure the caller must not use
    // the row.
    if (!flush_commands(values, n)) return false;
    set_channel("SS", 0);
    set_channel("MT", 0);
    return set_lpt(0);
}

// Shifts one row in and gives one programming pulse of m_pulse_width milliseconds, so the caller
// sets that width and selects the row first. The pulse is only queued; the caller flushes.
bool PGME_TX7S_ALGORITHM::program_row(int n, const int* mask, int* data)
{
    // Mended: the words are prepared in a copy, so the caller's data (the
    // expected words) keep their values.
    std::vector<int> buffer(data, data + std::max(0, n));
    // A 1 leaves a cell blank, so bits outside the mask are forced to 1 and stay untouched. With
    // mask 0x4 and data 0 just bit 2 is 0.
    for (int i = 0; i < n; ++i) buffer[size_t(i)] |= ~mask[i];
    if (n == 16) {
        // A 16-word row still needs the full 80 positions: word i goes to position 5 * i, so word
        // 3 sits at 15, and the positions between hold all ones and program nothing.
        std::vector<int> spread(80, -1);
        for (int i = 0; i < 16; ++i) spread[size_t(5 * i)] = buffer[size_t(i)];
        buffer.swap(spread);
        n = 80;
    }
    // The last word goes in first, so word 0 ends nearest the input.
    for (int i = n - 1; i >= 0; --i) {
        set_sdin(uint32_t(buffer[size_t(i)]));
        clock_channel("SCK", 1);
    }
    set_channel("SS", 1);
    set_channel("TM", 1);
    // NTPW is active low: the pulse lasts from this line until it is raised again, with SS and TM
    // held high around it.
    set_channel("NTPW", 0);
    queue_delay(m_pulse_width * 1000);
    set_channel("NTPW", 1);
    set_channel("TM", 0);
    set_channel("SS", 0);
    return clock_channel("SCK", 1);
}

// t is in milliseconds and the low time of NTPW is a hundred such delays, so t = 10 gives one
// second. Bit 0 of mode drives BEM during the pulse, and bit 1 raises MT after it while BE is
// being released.
bool PGME_TX7S_ALGORITHM::erase_pulse(uint32_t t, uint32_t mode)
{
    set_channel("TM", 1);
    set_channel("BE", 1);
    set_bem(mode & 1u);
    queue_delay(10);
    set_channel("NTPW", 0);
    for (int i = 0; i < 100; ++i) queue_delay(t * 1000);
    set_channel("NTPW", 1);
    queue_delay(4000);
    set_channel("MT", (mode >> 1) & 1u);
    queue_delay(10);
    set_channel("BE", 0);
    set_bem(0);
    queue_delay(10);
    set_channel("TM", 0);
    return set_channel("MT", 0);
}

// Brings the device up from power-off, reads its silicon ID and compares it with the record. On a
// match the programming parameters are decoded; on a mismatch a message is posted and the old
// parameters stay.
bool PGME_TX7S_ALGORITHM::identify_device()
{
    PGM_CHAIN_ELEMENT* e = first();
    const PGMIO_PCF_PARAMETERS& p = parameters_of(e);
    m_pulse_width = 0;
    if (flush_commands(nullptr, 0)) adapter_levels(p.vcc, 0, 0, 0);
    power_up();
    bool ok = flush_commands(nullptr, 0);
    setup_channel_groups();
    // Mode 1 is used because power_up has already run; only the levels change to those for reading
    // the silicon ID.
    if (ok) ok = set_levels(1, 0, p.vcc_siid, p.vmarg_siid, p.vpd_siid, p.vpg_siid);
    m_sid_read.clear();
    std::vector<int> row(80);
    for (const PGMIO_PCF_WL_RECORD& g : entry_of(e).m_siid_records) {
        for (uint32_t i = 0; ok && i < g.m_n_words; ++i) {
            // The whole row is read anew for each value, and the values are kept in record order,
            // the order match_silicon_id receives them in.
            std::fill(row.begin(), row.end(), 0);
            ok = select_address(g.m_wl) && read_row(row.data(), 80);
            if (ok) m_sid_read.push_back(extract_row_value(row.data(), g.m_first_word + i));
        }
    }
    if (!ok) return false;
    // Adds up rows times columns of the fields flagged 0x10. match_silicon_id gets a bare pointer
    // without a length, so the number of values read is checked against this sum before the call.
    uint32_t n = 0;
    const PGMIO_PCF_FILE_INFO* record = record_of(e);
    if (record->get_data_fields())
        for (const PGMIO_PCF_FIELD* f : *record->get_data_fields())
            if (f && (f->get_flags() & 0x10u)) n += uint32_t(f->get_n_rows()) * f->get_n_cols();
    PGME_CHECK(m_sid_read.size() >= n || record->get_n_sid_values() == 0, "silicon id error", k_tx7s_source);
    if (PGME_TX7AE_ALGORITHM::match_silicon_id(m_sid_read.data(), e)) {
        decode_programming_parameters();
        return true;
    }
    pgme_post(pgme_msg_device_siid_error(1));
    return false;
}

bool PGME_TX7S_ALGORITHM::erase(unsigned /*index*/)
{
    if (!step_bit(4)) return true;
    // The decoded levels are capped for the erase at 4750 and 12500 mV; a Vpp of 12800 is cut to
    // 12500 and then raised to 12650 for the adapter.
    const uint32_t a = std::min(m_vcc, 4750u), b = std::min(m_vpp, 12500u);
    m_pulse_width = m_tprogram;
    if (flush_commands(nullptr, 0) && !adapter_levels(a, 2000, raised(b, 50), 0)) return false;
    set_sdin(0);
    clock_channel("SCK", 120);
    queue_delay(1000);
    flush_commands(nullptr, 0);
    pgme_debug_print(2, "Standard Bulk Erase...");
    // Mode 2 raises MT after the pulse, mode 0 leaves it low; the record's flag 0x80000 chooses
    // mode 0.
    erase_pulse(m_terase, (parameters_of(first()).flags & 0x80000u) ? 0 : 2);
    const bool ok = flush_commands(nullptr, 0);
    // Queued after the flush, this pause goes out ahead of the next step's commands.
    queue_delay(1000);
    return ok;
}

// Sets one die-specific bit in the words read back, not in the device or the expected data, so
// that its state does not decide a blank check or verify. Dies outside the table are left
// unchanged.
void PGME_TX7S_ALGORITHM::force_security_bit()
{
    struct SBI {
        int die;
        uint32_t entry, word, bit;
    };
    static const SBI k_table[] = {{558, 151, 3, 0x200}, {574, 151, 3, 0x200}, {569, 146, 3, 0x2},
                                  {570, 138, 1, 0x8},   {571, 151, 3, 0x40},  {573, 151, 3, 0x100}};
    for (const SBI& s : k_table) {
        if (s.die != die()) continue;
        const PGMIO_PCF_MAPPED_DATA::COLUMNS& lines = entry_of(first()).m_array_columns;
        // Mended: a device whose rows end before the entry is left alone instead of read past its rows.
        PGMIO_PCF_MAPPED_COLUMN* line = s.entry < lines.size() ? lines[s.entry] : nullptr;
        if (!line || s.word >= line->m_rows) return;
        uint32_t& word = line->reserved()[s.word];
        if ((word & s.bit) == 0) pgme_debug_print(2, "SBI bit changed");
        word |= s.bit;
        return;
    }
}

// Reads the rows into the mapped data's reserved() words under margin levels. With verify_read
// false it also judges each row blank; with it true it only collects, and verify makes the
// comparison.
bool PGME_TX7S_ALGORITHM::read_back(bool verify_read)
{
    PGM_CHAIN_ELEMENT* e = first();
    pgme_debug_print(2, "exam for device %d", 1);
    m_address = 0;
    const PGMIO_PCF_PARAMETERS& p = parameters_of(e);
    const uint32_t mask = e->get_operation_mask();
    uint32_t c = 0, d = 0;
    if (!verify_read) {
        // c is the margin for the rows before 89 and d for those from 89 on. A mask of exactly
        // 0x4, or 0x2 for a verify read, means the operation runs alone and uses the high-verify
        // margin for both.
        c = mask == 0x4 ? p.vmarg_high_verify : p.vmarg_blank_check;
        d = mask == 0x4 ? p.vmarg_high_verify : p.vmarg_blank_check2;
    } else {
        c = mask == 0x2 ? p.vmarg_high_verify : p.vmarg_low_verify;
        d = mask == 0x2 ? p.vmarg_high_verify : p.vmarg_low_verify2;
    }
    bool ok = set_levels(1, 0, p.vcc, c, m_vpp, 0);
    const PGMIO_PCF_MAPPED_DATA::COLUMNS& lines = entry_of(e).m_array_columns;
    const auto w_count = uint32_t(lines.size());
    for (uint32_t a = 0; ok && a < w_count; ++a) {
        // A second margin of 0 means the first one stays in force to the end.
        if (a == 89 && d != 0) ok = set_levels(1, 0, p.vcc, d, m_vpp, 0);
        PGMIO_PCF_MAPPED_COLUMN* line = lines[a];
        if (ok && line && line->m_rows > 0) {
            // Selects which cells count: the used cells for a verify, the programmable ones for a
            // blank check. Bits outside the mask are cleared after the read.
            const uint32_t* r = verify_read ? line->used_mask() : line->program_mask();
            select_address(a);
            // Must be set before read_row, which picks its sense pins by it.
            m_address = a;
            ok = read_row(reinterpret_cast<int*>(line->reserved()), int(line->m_rows));
            for (uint32_t i = 0; i < line->m_rows; ++i) line->reserved()[i] &= r[i];
            if (!verify_read && ok) {
                force_security_bit();
                // In a blank row each masked bit reads 1, so the words must equal the mask itself.
                // The differing words of this row are all reported, then the outer loop ends.
                for (uint32_t i = 0; i < line->m_rows; ++i)
                    if (line->reserved()[i] != r[i]) {
                        pgme_debug_print(2, "Blank-check failed at address %04X:%04X", a, line->m_first + i);
                        ok = false;
                    }
            }
        }
        progress(a * 100 / w_count);
        if (stopped()) ok = false;
    }
    if (ok && verify_read) {
        // The security bits are settled only after the last row, when all the read words are in
        // place for the comparison.
        force_security_bit();
        PGME_TX7AE_ALGORITHM::patch_security_bits(false, e);
    }
    progress(0);
    return ok;
}

// Programs the rows in ascending order, skipping empty lines. Each row is flushed on its own, so a
// refused command or a user stop ends the run at that row.
bool PGME_TX7S_ALGORITHM::program(unsigned /*index*/)
{
    if (!step_bit(7)) return true;
    pgme_post(pgme_msg_performing_program_on_device(1));
    m_pulse_width = m_tprogram;
    // Flushing first lets leftovers such as the pause queued by erase run under the old levels.
    if (flush_commands(nullptr, 0) && !adapter_levels(m_vcc, 0, raised(m_vpp, 50), 0)) return false;
    set_sdin(0);
    clock_channel("SCK", 120);
    queue_delay(1000);
    bool ok = flush_commands(nullptr, 0);
    const PGMIO_PCF_MAPPED_DATA::COLUMNS& lines = entry_of(first()).m_array_columns;
    const auto w_count = uint32_t(lines.size());
    for (uint32_t i = 0; ok && i < w_count; ++i) {
        PGMIO_PCF_MAPPED_COLUMN* line = lines[i];
        if (line && line->m_rows > 0) {
            select_address(i);
            m_address = i;
            ok = program_row(int(line->m_rows), reinterpret_cast<const int*>(line->used_mask()),
                             reinterpret_cast<int*>(line->data())) &&
                 flush_commands(nullptr, 0);
        }
        progress(i * 100 / w_count);
        if (stopped()) ok = false;
    }
    progress(0);
    return ok;
}

bool PGME_TX7S_ALGORITHM::verify(unsigned /*index*/)
{
    if (!step_bit(11)) return true;
    progress(0);
    pgme_post(pgme_msg_performing_verify_on_device("", 1));
    // The comparison is made only when the whole read succeeded, as after a broken read the words
    // are incomplete.
    const bool ok = read_back(true);
    if (ok && PGME_TX7AE_ALGORITHM::count_differing_words(true, first()) != 0) {
        pgme_post(pgme_msg_device_verify_error(1));
        return false;
    }
    return ok;
}

// Programs the security word lines from the record. It belongs after program and verify in a run,
// since it ends the device's open state.
bool PGME_TX7S_ALGORITHM::secure(unsigned /*index*/)
{
    if (!step_bit(13)) return true;
    pgme_debug_print(2, "secure device 1");
    m_pulse_width = m_tprogram;
    if (flush_commands(nullptr, 0) && !adapter_levels(m_vcc, 0, m_vpp, 0)) return false;
    bool ok = true;
    // All-zero data with the record's words as mask programs exactly the mask's bits, because
    // program_row turns the rest to ones.
    std::vector<int> buffer(256, 0);  // program_row leaves it as it is
    for (const PGMIO_PCF_WL_RECORD& r : entry_of(first()).m_security_records) {
        // The smallest of the record's count, the words it really holds and the 256 of the buffer,
        // so neither array is read past its end.
        const uint32_t n = std::min<uint32_t>({r.m_n_words, uint32_t(r.m_words.size()), 256u});
        std::vector<int> mask(r.m_words.begin(), r.m_words.begin() + n);
        select_address(r.m_wl);
        // A failed line does not stop the loop; the remaining security lines are still tried and
        // the failure is kept for the result.
        const bool done = program_row(int(n), mask.data(), buffer.data()) && flush_commands(nullptr, 0);
        ok = done && ok;
    }
    return ok;
}
