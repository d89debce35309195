// The SVF writer's design-security key programming: the SRAM FPGA families
// (mode 256, one device after the other, three instruction sequences by
// family group) and the KELDRAVONN flash-based family (mode 2048, all its
// key devices together). The key bits come from each element's key image;
// the writer holds no key of its own. The SRAM families' sequences and the
// flash-based family's steps are made here once (pgmio_key_sequence,
// pgmio_flash_key_steps), for this writer and the STAPL writer.
#include <algorithm>
#include <ostream>
#include <utility>

#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_key_sequence.h"
#include "pgmio_msg.h"
#include "pgmio_support.h"
#include "pgmio_svf_export.h"
#include "prog_devices.h"

namespace {

// Turns key images into SVF statements in two ways. For the SRAM families, pgmio_key_sequence
// builds a list of abstract steps for one element, and generate_ekp_data replays it through
// DEVICE_SCANS, which pads every scan for the rest of the chain. For the flash-based family,
// generate_ekp_keldravonn_data first marks the taking-part elements in their operation masks, then
// replays the pgmio_flash_key_steps table with scans that span the whole chain. Both walk the
// chain backwards: position p is chain[n - 1 - p], so the last element owns the lowest bits of a
// scan.
const char* const SOURCE_SVF_KEY = "pgm/pgmio/pgmio_svf";

bool in(int value, std::initializer_list<int> list)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

enum class KEY_GROUP { NONE, A, B, C };

// Chooses the instruction sequence. A family outside the three lists gives NONE, which
// pgmio_key_sequence passes on and generate_ekp_data skips without a message.
KEY_GROUP group_of(int family)
{
    if (in(family, {6, 59, 60})) return KEY_GROUP::A;
    if (in(family, {7, 8, 9, 19, 54, 61, 64, 65, 66})) return KEY_GROUP::B;
    if (in(family, {15, 50})) return KEY_GROUP::C;
    return KEY_GROUP::NONE;
}

std::uint32_t low_bits(std::uint32_t value, std::uint32_t d)
{
    // A shift by the full 32 bits is undefined in C++, so widths from 32 up return the value
    // untouched. With d = 9, 0x680E0 becomes 0xE0.
    return d >= 32 ? value : value & ((1u << d) - 1);
}

// The key instructions of the sequences by their role in the device's
// instruction set: key status, volatile key, non-volatile key enable and
// key, non-volatile and volatile key lock, tamper-protection enable and
// fuse (mends the tamper sequence, which loaded 85 and 224 where BRM38 takes
// its own codes, and failed its status check).
constexpr std::pair<std::uint32_t, unsigned> KEY_ROLES[] = {{19, 33},  {429, 32}, {791, 30}, {784, 31},
                                                            {229, 34}, {230, 35}, {85, 53},  {224, 54}};
// Group C's key programming instructions as well: entry, key mode, CONFIG_IO
// and the non-volatile key preparation (mends BRM38's files, which loaded 1,
// 41 and 804 where the device takes 0x010, 0x2B0 and 0x2D4 and left no key).
constexpr std::pair<std::uint32_t, unsigned> GROUP_C_ROLES[] = {{1, 28}, {41, 37}, {13, 22}, {804, 52}};

// The code the device's instruction set gives in slot, or code when it
// gives none.
std::uint32_t device_slot_code(const PGM_CHAIN_ELEMENT& element, std::uint32_t code, unsigned slot)
{
    // An empty slot, or one holding all ones (BYPASS), counts as not given, and the sequence's own
    // code is kept. For a 10-bit slot that means 0x3FF falls back to code, while 0x010 is
    // returned. At most 32 bits are read.
    const PGM_BIT_ARRAY& own = element.instr(static_cast<PGM_INSTR_NAME>(slot));
    const unsigned bits = std::min(own.n_bits(), 32u);
    if (bits == 0) return code;
    const std::uint32_t value = own.get_data_in_dword(0, bits);
    const std::uint32_t bypass = bits >= 32 ? ~0u : (1u << bits) - 1;
    return value == bypass ? code : value;
}

// The code the device's instruction set gives for a key instruction of the
// sequences (the code the programmer loads), or the sequence's own code when
// the device gives none.
std::uint32_t device_key_code(const PGM_CHAIN_ELEMENT& element, std::uint32_t code, bool group_c)
{
    // The common roles apply to every group, the second table to group C alone. So code 13 is
    // looked up in slot 22 for group C but stays 13 for groups A and B. A code in neither table is
    // returned unchanged.
    for (const auto& [sequence_code, slot] : KEY_ROLES)
        if (sequence_code == code) return device_slot_code(element, code, slot);
    if (group_c)
        for (const auto& [sequence_code, slot] : GROUP_C_ROLES)
            if (sequence_code == code) return device_slot_code(element, code, slot);
    return code;
}

// One device's scans in a chain of count devices: the device at position i
// gets the register's bits, every other device its bypass bit.
class DEVICE_SCANS {
public:
    // Keeps a reference to the writer, which must outlive this object. The position is counted
    // from bit 0 of the scan, not from the front of the chain vector.
    DEVICE_SCANS(PGMIO_SVF& writer, std::uint32_t count, std::uint32_t position)
        : m_writer(writer), m_count(count), m_position(position)
    {}
    void ir(std::uint32_t code, std::uint32_t wait_us)
    {
        // Passing the position addresses this one device; the flash-based steps pass -1 in its
        // place to address the chain as a whole.
        m_writer.load_ir(code, wait_us, nullptr, std::int32_t(m_position), false);
    }
    void shift(const std::uint8_t* bits, std::uint32_t n_bits)
    {
        std::vector<std::uint8_t> tdi = place(bits, n_bits);
        // The other devices add one bit each, so the length is m_count - 1 more than the register:
        // 256 key bits in a chain of 3 make a scan of 258 bits.
        m_writer.create_statement(SVFE_SDR, m_count + n_bits - 1, tdi.data(), nullptr, nullptr, nullptr, nullptr);
    }
    void zeros()
    {
        // One zero bit per device, this one included, so the scan length equals the chain length.
        std::vector<std::uint8_t> tdi((m_count + 7) / 8, 0);
        m_writer.create_statement(SVFE_SDR, m_count, tdi.data(), nullptr, nullptr, nullptr, nullptr);
    }
    // A check of the d-bit key-status register: expected bits under mask.
    void status(std::uint32_t d, std::uint32_t mask, std::uint32_t expected)
    {
        // The words are split lowest byte first by shifting, so bit 0 of the status register lands
        // first in the scan whatever the host's byte order.
        const std::uint8_t e[4] = {std::uint8_t(expected), std::uint8_t(expected >> 8), std::uint8_t(expected >> 16),
                                   std::uint8_t(expected >> 24)};
        const std::uint8_t m[4] = {std::uint8_t(mask), std::uint8_t(mask >> 8), std::uint8_t(mask >> 16),
                                   std::uint8_t(mask >> 24)};
        std::vector<std::uint8_t> tdo = place(e, std::min(d, 32u)), compare = place(m, std::min(d, 32u));
        // For d up to 32 this is the size place already gave; a wider register would get zero
        // bytes here, leaving its upper bits uncompared. The other devices' bits are 0 in the
        // mask, so what they shift out is ignored.
        tdo.resize((m_count + d + 6) / 8 + 1, 0);
        compare.resize(tdo.size(), 0);
        std::vector<std::uint8_t> tdi(tdo.size(), 0);
        m_writer.create_statement(SVFE_SDR, m_count + d - 1, tdi.data(), tdo.data(), compare.data(), nullptr, nullptr);
    }
    void run(std::uint32_t clocks) { m_writer.create_statement(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr); }
    void state(std::initializer_list<const char*> states)
    {
        std::vector<const char*> list(states);
        m_writer.create_statement(SVFE_STATE, std::uint32_t(list.size()), list.data(), nullptr);
    }

private:
    // Lays the register's bits, LSB first, from bit m_position and leaves the bypass bits 0. With
    // 4 devices, position 2 and 6 bits, the scan is 9 bits long: the register takes bits 2 to 7,
    // and bits 0, 1 and 8 are bypass. n_bits must be at least 1. The buffer has one spare byte.
    std::vector<std::uint8_t> place(const std::uint8_t* bits, std::uint32_t n_bits) const
    {
        const std::uint32_t total = m_count + n_bits - 1;
        std::vector<std::uint8_t> out((total + 7) / 8 + 1, 0);
        for (std::uint32_t b = 0; b < n_bits; ++b)
            if ((bits[b / 8] >> (b % 8)) & 1u) out[(m_position + b) / 8] |= std::uint8_t(1u << ((m_position + b) % 8));
        return out;
    }
    PGMIO_SVF& m_writer;
    std::uint32_t m_count, m_position;
};

}  // namespace

// Builds the steps without writing anything, so the caller decides how each one is expressed. The
// sequence is emptied first and gets steps only when the result is MADE. NONE means there is
// nothing to program for this element; MISSING_DATA means a key was wanted but its image is
// incomplete. run_clocks matters to group C alone.
PGMIO_KEY_SEQUENCE_RESULT pgmio_key_sequence(const PGM_CHAIN_ELEMENT& element, std::uint32_t run_clocks,
                                             PGMIO_KEY_SEQUENCE& sequence, PGMIO_KEY_KIND kind)
{
    sequence = PGMIO_KEY_SEQUENCE();
    if (!element.is_ekp(false) || element.get_device() == nullptr) return PGMIO_KEY_SEQUENCE_RESULT::NONE;
    const int family = int(element.get_device()->get_user_family_type());
    const KEY_GROUP group = group_of(family);
    if (group == KEY_GROUP::NONE) return PGMIO_KEY_SEQUENCE_RESULT::NONE;
    const PGMIO_BITFIELD* image = element.get_bitfield();
    // A count of 0 or 1 bits is treated as no key, even when an address is present. The fuse data
    // is tested the same way but is required by group A alone.
    const bool keys = image != nullptr && image->get_n_key_bits() > 1 && image->get_key_data_base_address();
    const bool fuses = image != nullptr && image->get_n_fuse_bits() > 1 && image->get_fuse_data_base_address();
    // Sound form: a key image without its key (or fuse) data refuses the
    // run with a message instead of stopping the process.
    if (!keys || (group == KEY_GROUP::A && !fuses)) return PGMIO_KEY_SEQUENCE_RESULT::MISSING_DATA;
    const PGMDEV_DEVICE_INFO* info = element.get_device()->get_info();
    // The status register is taken as 6 bits wide when there is no device info. The clamp to 1..32
    // keeps the 32-bit masks and DEVICE_SCANS::status within range.
    const std::uint32_t d =
        std::uint32_t(std::clamp<long long>(info != nullptr ? info->get_int_value("key_status_bits", 6) : 6, 1, 32));
    // Bit 7 of the image's device type switches on the lock steps in all three groups.
    const bool lock = (image->get_jam_device_type() & 0x80u) != 0;
    // ELEMENT follows the element's own setting; any other kind overrides it, and counts as
    // volatile only when it is VOLATILE. Group A never consults the result.
    const bool asked_volatile = kind == PGMIO_KEY_KIND::ELEMENT ? element.get_configure_volatile_security_key()
                                                                : kind == PGMIO_KEY_KIND::VOLATILE;
    sequence.status_bits = d;
    std::vector<PGMIO_KEY_STEP>& out = sequence.steps;
    // Mends key files that loaded other instructions than the device's own
    // status, key and lock instructions (which the programmer loads).
    auto ir = [&](std::uint32_t code, std::uint32_t wait_us) {
        // Every instruction goes through this lambda, so the codes written below are the
        // sequence's own and may be replaced by the device's before they reach the list.
        out.push_back({PGMIO_KEY_STEP::IR, device_key_code(element, code, group == KEY_GROUP::C), wait_us});
    };
    auto status = [&](std::uint32_t mask, std::uint32_t expected) {
        out.push_back({PGMIO_KEY_STEP::STATUS, mask, expected});
    };
    auto run = [&](std::uint32_t clocks) { out.push_back({PGMIO_KEY_STEP::RUN, clocks}); };
    // The parameter hides the function's own kind, which has already been used for asked_volatile.
    auto step = [&](PGMIO_KEY_STEP::KIND kind) { out.push_back({kind}); };
    if (group == KEY_GROUP::A) {
        ir(19, 100);
        // Bits 1 to 3 must read 0 before anything is programmed; bit 0 is outside the mask and is
        // not compared.
        status(0xE, 0);
        ir(1, 100000);
        ir(13, 2500);
        ir(2, 500);
        ir(16, 100);
        // The fuse bits go in before the key. The two scans are separated by a run and a pass
        // through RESET and IDLE, after which instruction 2 is loaded again.
        step(PGMIO_KEY_STEP::FUSE);
        run(256);
        step(PGMIO_KEY_STEP::RESET_IDLE);
        ir(2, 500);
        ir(784, 100);
        step(PGMIO_KEY_STEP::KEY);
        run(256);
        ir(1, 100000);
        ir(19, 100);
        // After the key, bit 3 must have risen while bits 1 and 2 stay 0. The lock steps below
        // then end with a check that all three are set.
        status(0xE, 0x8);
        if (lock) {
            ir(229, 100);
            ir(1, 100000);
            ir(41, 100);
            ir(1, 100000);
            ir(19, 100);
            status(0xE, 0xE);
        }
        ir(1, 100000);
        step(PGMIO_KEY_STEP::RESET);
    } else if (group == KEY_GROUP::B) {
        // Sound form: family 64 always takes the volatile sequence; the
        // caller's element keeps its own setting.
        const bool volatile_key = family == 64 || asked_volatile;
        sequence.volatile_key = volatile_key;
        // f2 shortens the wait after instruction 1 from 100000 to 500 microseconds and leaves out
        // instruction 2. f1 leaves out the status check after locking. They differ for family 61
        // alone: with an ES POF it has f2 but not f1, so its lock is checked.
        const bool f2 = in(family, {8, 9, 19, 61});
        const bool f1 = in(family, {8, 9, 19}) || (family == 61 && !element.is_es_pof());
        // Collects the status bits that must hold still, by key kind and register width. A
        // non-volatile key gives 0x3E with 6 bits, 0xDE with 9 bits and 0xE otherwise; a volatile
        // key gives 0xC, 0xCC and 0xC.
        std::uint32_t m = 0xC;
        if (!volatile_key) m |= 0x2;
        if (d == 6 && !volatile_key) m |= 0x30;
        if (d == 9) m |= (volatile_key ? 0u : 0x10u) | 0xC0u;
        // Devices that need the factory instruction get it before the first status read, with a
        // wait of one second.
        if (info != nullptr && info->need_factory_instr) {
            run(200);
            ir(641, 1000000);
        }
        ir(19, 100);
        // The compared bits must all be 0 before programming. For a volatile key bit 0 is not in
        // m, so its state at this point does not matter.
        status(m, 0);
        ir(1, f2 ? 500 : 100000);
        ir(13, 2500);
        if (!f2) ir(2, 500);
        ir(41, 100);
        run(100);
        if (volatile_key) {
            ir(429, 100);
            step(PGMIO_KEY_STEP::KEY);
            run(1024);
            ir(1, 100000);
            ir(19, 100);
            // Bit 0 joins the mask only now, as the sign that the volatile key has been taken.
            // With a 6-bit register the mask is 0xD and the expected value 0x1.
            status(m | 0x1, 0x1);
            // Register widths other than 6 and 9 skip the volatile lock even when the image asks
            // for it. Where the lock is checked, bit 4 must be set beside bit 0.
            if ((d == 6 || d == 9) && lock) {
                ir(230, 100);
                ir(1, 100000);
                if (!f1) {
                    ir(19, 100);
                    status(m | 0x11, 0x11);
                }
            }
        } else {
            ir(791, 100);
            ir(784, 100);
            step(PGMIO_KEY_STEP::KEY);
            run(1024);
            ir(1, 100000);
            ir(19, 100);
            // Bits 1 and 3 must be set with bit 2 still 0. After locking, bit 2 must be set too,
            // which turns 0xA into 0xE.
            status(m, 0xA);
            if (lock) {
                ir(229, 100);
                ir(1, 100000);
                if (!f1) {
                    ir(19, 100);
                    status(m, 0xE);
                }
            }
        }
        ir(1, 100000);
        step(PGMIO_KEY_STEP::RESET);
    } else {
        const bool volatile_key = asked_volatile;
        sequence.volatile_key = volatile_key;
        // The caller's clock count is raised to at least 200, so a slow test clock cannot shrink
        // the runs between scans below that.
        const std::uint32_t w = std::max<std::uint32_t>(200, run_clocks);
        // The patterns are written for a wide status register and cut to the device's width. A
        // non-volatile mask of 0x600AE becomes 0x2E with 6 bits and 0xAE with 9.
        const std::uint32_t m = low_bits(volatile_key ? 0x680E0u : 0x600AEu, d);
        const std::uint32_t e = low_bits(volatile_key ? 0x1u : 0xAu, d);
        // Bit 0 is compared only after programming, since the first check leaves it out for a
        // volatile key.
        const std::uint32_t final_mask = volatile_key ? m | 0x1 : m;
        // Changes the end states of later scans until DR_IDLE, the last step of this branch, sets
        // them again. The two steps must stay paired, or the pause states carry over into the next
        // device's statements.
        step(PGMIO_KEY_STEP::DR_PAUSE);
        ir(19, 100);
        status(m, 0);
        ir(41, 100);
        run(100);
        ir(1, 1000);
        run(w);
        ir(13, 2500);
        step(PGMIO_KEY_STEP::ZEROS);
        run(100000);
        if (volatile_key) {
            ir(429, 500);
            run(2000);
            step(PGMIO_KEY_STEP::KEY);
            run(1000);
        } else {
            ir(804, 500);
            ir(784, 100);
            run(2000);
            // The key travels in the second of 264 scans; the others shift a single zero bit per
            // device. Every scan is followed by w clocks, so the loop takes at least 264 * 200 =
            // 52800 clocks.
            for (int scan = 0; scan < 264; ++scan) {
                step(scan == 1 ? PGMIO_KEY_STEP::KEY : PGMIO_KEY_STEP::ZEROS);
                run(w);
            }
        }
        ir(1023, 500);
        ir(1, 1000);
        run(100000);
        ir(19, 100);
        status(final_mask, e);
        if (lock) {
            // Both tamper-protection instructions are loaded before the last check, which adds bit
            // 4: the expected value becomes 0x11 for a volatile key and 0x1A for a non-volatile
            // one.
            ir(85, 1000);
            run(100000);
            ir(224, 1000);
            run(100);
            step(PGMIO_KEY_STEP::ZEROS);
            run(w);
            ir(1, 1000);
            run(100000);
            ir(19, 100);
            status(final_mask | 0x10, e | 0x10);
        }
        ir(1, 100000);
        step(PGMIO_KEY_STEP::RESET);
        step(PGMIO_KEY_STEP::DR_IDLE);
    }
    return PGMIO_KEY_SEQUENCE_RESULT::MADE;
}

// Programs one device completely before the next. A chain without key devices writes nothing and
// returns true. On missing data it returns false, by which time earlier devices' steps have
// already been handed to the writer.
bool PGMIO_SVF::generate_ekp_data()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    for (std::uint32_t i = 0; i < n; ++i) {
        const PGM_CHAIN_ELEMENT& element = *chain[n - 1 - i];
        PGMIO_KEY_SEQUENCE sequence;
        const PGMIO_KEY_SEQUENCE_RESULT made = pgmio_key_sequence(element, compute_n_tcks(100), sequence);
        if (made == PGMIO_KEY_SEQUENCE_RESULT::NONE) continue;
        if (made == PGMIO_KEY_SEQUENCE_RESULT::MISSING_DATA) {
            pgmio_post(pgmio_msg_svf_missing_key_data(element.get_device()->get_name()));
            return false;
        }
        // The dereference relies on MADE, which pgmio_key_sequence returns only after finding an
        // image with key data.
        const PGMIO_BITFIELD& image = *element.get_bitfield();
        const std::uint32_t d = sequence.status_bits;
        DEVICE_SCANS s(*this, n, i);
        for (const PGMIO_KEY_STEP& step : sequence.steps) {
            switch (step.kind) {
                case PGMIO_KEY_STEP::IR:
                    s.ir(step.a, step.b);
                    break;
                case PGMIO_KEY_STEP::KEY:
                    s.shift(image.get_key_data_base_address(), image.get_n_key_bits());
                    break;
                case PGMIO_KEY_STEP::FUSE:
                    s.shift(image.get_fuse_data_base_address(), image.get_n_fuse_bits());
                    break;
                case PGMIO_KEY_STEP::ZEROS:
                    s.zeros();
                    break;
                case PGMIO_KEY_STEP::STATUS:
                    s.status(d, step.a, step.b);
                    break;
                case PGMIO_KEY_STEP::RUN:
                    s.run(step.a);
                    break;
                case PGMIO_KEY_STEP::RESET:
                    s.state({"RESET"});
                    break;
                case PGMIO_KEY_STEP::RESET_IDLE:
                    s.state({"RESET", "IDLE"});
                    break;
                case PGMIO_KEY_STEP::DR_PAUSE:
                    // ENDDR and ENDIR stay in force in SVF until changed, so these apply to every
                    // following scan and not just the next one.
                    create_statement(SVFE_ENDDR, "DRPAUSE", nullptr);
                    create_statement(SVFE_ENDIR, "IDLE", nullptr);
                    break;
                case PGMIO_KEY_STEP::DR_IDLE:
                    create_statement(SVFE_ENDDR, "IDLE", nullptr);
                    create_statement(SVFE_ENDIR, "IRPAUSE", nullptr);
                    break;
            }
        }
    }
    return true;
}

// Programs all taking-part devices in parallel from one shared list of steps. The key data of each
// is checked before the first statement is written, so a refusal leaves no partial sequence from
// this method.
bool PGMIO_SVF::generate_ekp_keldravonn_data()
{
    std::vector<PGM_CHAIN_ELEMENT*>& chain = *m_device_chain;
    const std::uint32_t n = std::uint32_t(chain.size());
    auto element_at = [&](std::uint32_t p) -> PGM_CHAIN_ELEMENT& { return *chain[n - 1 - p]; };
    std::uint32_t a = 0;
    for (std::uint32_t p = 0; p < n; ++p) {
        PGM_CHAIN_ELEMENT& element = element_at(p);
        const bool on = element.is_ekp_keldravonn(nullptr) && !element.get_path().empty();
        // The mask is overwritten on every element the loop reaches, and from then on it is the
        // record of who takes part: scan and the compare mask both read it.
        element.set_operation_mask(on ? 1 : 0);
        if (!on) continue;
        ++a;
        const PGMIO_BITFIELD* image = element.get_bitfield();
        // Sound form: missing key data refuses the run with a message.
        if (image == nullptr || image->get_kdv_ekp_icb_data() == nullptr ||
            image->get_kdv_ekp_backup_data() == nullptr || image->get_kdv_ekp_backup_address() == nullptr) {
            pgmio_post(pgmio_msg_svf_missing_key_data(element.get_device() ? element.get_device()->get_name() : ""));
            return false;
        }
    }
    PGMIO_CHECK(SOURCE_SVF_KEY, a > 0 && n > 0 && a <= n,
                "active_count > 0 && device_count > 0 && active_count <= device_count");
    // A scan of n_bits taken from each taking-part device's buffer at bit
    // offset from, one bypass bit for the others.
    auto scan = [&](std::uint32_t n_bits, auto source) {
        std::vector<bool> bits;
        for (std::uint32_t p = 0; p < n; ++p) {
            const PGM_CHAIN_ELEMENT& element = element_at(p);
            if (element.get_operation_mask() == 0) {
                bits.push_back(false);
                continue;
            }
            const std::uint8_t* data = source(*element.get_bitfield());
            for (std::uint32_t b = 0; b < n_bits; ++b)
                bits.push_back(data != nullptr && ((data[b / 8] >> (b % 8)) & 1u));
        }
        return bits;
    };
    const std::uint32_t clocks = compute_n_tcks(PGMIO_FLASH_KEY_WORD_WAIT_US);
    const std::vector<bool> address = scan(PGMIO_FLASH_KEY_ADDRESS_BITS, [](const PGMIO_BITFIELD& image) {
        return image.get_kdv_ekp_backup_address();
    });
    // Same length as the real address, so the two are interchangeable in a SELECT step.
    const std::vector<bool> zero_address(address.size(), false);
    // Must follow the same layout as scan(32): ones over a taking-part device's word, a single 0
    // over a bypass bit.
    std::vector<bool> compare;
    for (std::uint32_t p = 0; p < n; ++p) {
        const bool on = element_at(p).get_operation_mask() != 0;
        for (std::uint32_t b = 0; b < (on ? 32u : 1u); ++b) compare.push_back(on);
    }
    // Word k starts at byte 4 * k of each device's backup data, so all devices receive the word of
    // the same index in one scan.
    auto backup_word = [&](std::uint32_t k) {
        return scan(32, [k](const PGMIO_BITFIELD& image) { return image.get_kdv_ekp_backup_data() + 4 * k; });
    };
    for (const PGMIO_FLASH_KEY_STEP& step : pgmio_flash_key_steps()) {
        if (step.title != nullptr) title_block(step.title);
        switch (step.kind) {
            case PGMIO_FLASH_KEY_STEP::IR:
                load_ir(step.a, step.b, nullptr, -1, false);
                break;
            case PGMIO_FLASH_KEY_STEP::SELECT:
                load_ir(PGMIO_FLASH_KEY_SELECT_IR, 1, nullptr, -1, false);
                sdr_bits(step.a != 0 ? address : zero_address, nullptr, nullptr);
                break;
            case PGMIO_FLASH_KEY_STEP::BACKUP:
                // The address is sent by the preceding SELECT and not between words, so the words
                // must go out in index order, the same order BACKUP_VERIFY expects.
                for (std::uint32_t k = 0; k < PGMIO_FLASH_KEY_BACKUP_WORDS; ++k) {
                    sdr_bits(backup_word(k), nullptr, nullptr);
                    create_statement(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
                }
                break;
            case PGMIO_FLASH_KEY_STEP::BACKUP_VERIFY:
                for (std::uint32_t k = 0; k < PGMIO_FLASH_KEY_BACKUP_WORDS; ++k) {
                    const std::vector<bool> word = backup_word(k);
                    // Shifts zeros in and compares what comes out with the word that was
                    // programmed.
                    sdr_bits(std::vector<bool>(word.size(), false), &word, &compare);
                }
                break;
            case PGMIO_FLASH_KEY_STEP::ICB:
                for (std::uint32_t k = 0; k < PGMIO_FLASH_KEY_ICB_WORDS; ++k) {
                    sdr_bits(scan(32, [k](const PGMIO_BITFIELD& image) { return image.get_kdv_ekp_icb_data() + 4 * k; }),
                             nullptr, nullptr);
                    create_statement(SVFE_RUNTEST, "IDLE", clocks, "IDLE", nullptr);
                }
                break;
            case PGMIO_FLASH_KEY_STEP::DSM_VERIFY:
                create_keldravonn_dsm_verify_vector();
                break;
        }
    }
    return true;
}

const std::vector<PGMIO_FLASH_KEY_STEP>& pgmio_flash_key_steps()
{
    using S = PGMIO_FLASH_KEY_STEP;
    // Built on the first call and kept, so the returned reference stays valid. The order matters:
    // the DSM is cleared and verified first, then the backup key is programmed and read back, and
    // the ICB words come last. The address is selected again before the backup verify so that
    // reading restarts at the first word.
    static const std::vector<S> steps = {
        {S::IR, 716, 10000},
        {S::SELECT, 0, 0, 0, "Tev 10 DSM Clear"},
        {S::IR, 1010, 350000, 16},
        {S::DSM_VERIFY},
        {S::SELECT, 1, 0, 0, "Tev 10 Program"},
        {S::IR, 756, 1},
        {S::BACKUP},
        {S::SELECT, 1, 0, 0, "Tev 10 Verify"},
        {S::IR, 517, 1},
        {S::BACKUP_VERIFY},
        {S::SELECT, 0, 0, 0, "Tev 10 DSM Program"},
        {S::IR, 1012, 350000, 16},
        {S::ICB},
        {S::DSM_VERIFY},
        {S::IR, 513, 10000},
    };
    return steps;
}
