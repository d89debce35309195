// Design-security key programming over JTAG.
#include "pgme_ekp_algorithm.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "core_settings.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"

namespace {

constexpr const char* k_ekp_source = "pgm/pgme/pgme_ekp_algorithm";
// Wait limit given to the chain locks and the device locks taken in this algorithm, 10 seconds in
// all.
constexpr uint32_t k_lock_ms = 10000;
// Bit 21, one above the widest status of 21 bits (bits 0 to 20), so a status that was really read
// can never equal this mark of a failed read.
constexpr uint32_t k_failed_status = 0x200000;
// In no decode table. It falls into the default branches of state_text and report_state, so an
// unrecognised status is reported as a failure and stops init.
constexpr unsigned k_no_state = 23;
constexpr uint32_t k_op_program = 0x01, k_op_other = 0x02 | 0x04 | 0x08 | 0x10;
constexpr unsigned k_user_options = 93;
constexpr int k_force_volatile = 0x20000;

// Instruction slots of the key sequences.
enum : unsigned {
    // These values are cast straight to PGM_INSTR_NAME to index the instruction table of a chain
    // element, so they must keep the numbering of that enum.
    I_BYPASS = 0,
    I_CONFIG = 12,
    I_CONFIG_IO = 22,
    I_ENTRY = 28,
    I_FUSES = 29,
    I_NV_ENABLE = 30,
    I_NV_KEY = 31,
    I_V_KEY = 32,
    I_STATUS = 33,
    I_NV_LOCK = 34,
    I_V_LOCK = 35,
    I_LOCK_END = 36,
    I_KEY_MODE = 37,
    I_WAKE = 40,
    I_NV_PREPARE = 52,
    I_TAMPER_ENABLE = 53,
    I_TAMPER = 54
};

// The sequence (variant) and key status width of each family.
struct FAMILY_VARIANT {
    // A family missing from k_variants is never registered by the constructor, so its devices are
    // not selected.
    unsigned family;
    // Variant 5 runs sequence_b and the others run sequence_a, which branches further on the
    // number.
    int variant;
    // Length in bits of the status scan. The prefixed form of the scan is one bit longer.
    uint32_t status_bits;
};
constexpr FAMILY_VARIANT k_variants[] = {{6, 0, 4},  {59, 0, 4}, {60, 0, 4},  {7, 1, 4},  {65, 1, 4},
                                         {66, 1, 4}, {54, 2, 6}, {64, 3, 4},  {8, 4, 9},  {9, 4, 9},
                                         {19, 4, 9}, {61, 4, 9}, {15, 5, 21}, {50, 5, 21}};

const char* const k_volatile_opt =
    "volatile design security key successfully programmed for optional-secure bitstream "
    "configuration";
const char* const k_nv = "non-volatile design security key successfully programmed for ";
// This tail and the next begin with the full stop that closes the sentence before them, so they
// must come last when the parts are joined.
const char* const k_both = ".  It can accept both secured and unsecured configuration bitstreams";
const char* const k_only = ".  It can only accept secured configuration bitstreams";

// The parts joined into one text (reserved first, then appended: the chains
// of operator+ raised false array-bounds warnings in GCC's optimised builds).
std::string joined(std::initializer_list<std::string_view> parts)
{
    std::size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts) text.append(part);
    return text;
}

// The report of a key state (%d: the device number); null for state 0.
std::string state_text(unsigned state)
{
    // The %d is not a printf argument: report_state replaces its first occurrence with the device
    // number, so a text should hold it once.
    constexpr std::string_view had = "Device %d has already had a ";
    constexpr std::string_view v_excl =
        "volatile design security key successfully programmed for exclusive-secure "
        "bitstream configuration";
    const std::string locked = joined({"locked ", v_excl});
    const std::string nv_opt = joined({k_nv, "optional-secure bitstream configuration"});
    const std::string nv_excl = joined({k_nv, "exclusive-secure bitstream configuration"});
    switch (state) {
        case 0:
            return "";
        case 1:
            return joined({had, k_volatile_opt, k_both});
        case 2:
            return joined({had, v_excl, k_only});
        case 3:
            return joined({had, locked, k_only});
        case 4:
            return joined({had, k_volatile_opt, " and reduced JTAG functionality", k_both});
        case 5:
            return joined({had, v_excl, " and reduced JTAG functionality", k_only});
        case 6:
            return joined({had, k_volatile_opt, " and factory test-mode disabled", k_both});
        case 7:
            return joined({had, v_excl, " and factory test-mode disabled", k_only});
        case 8:
            return joined({had, locked, " and factory test-mode disabled", k_only});
        case 9:
            return joined({had, nv_opt, k_both});
        case 10:
            return joined({had, nv_excl, k_only});
        case 11:
            return joined({had, nv_excl, " with the tamper protection bit set", k_only});
        case 12:
            return joined({had, nv_opt, " and reduced JTAG functionality", k_both});
        case 13:
            return joined({had, nv_opt, " and factory test-mode disabled", k_both});
        case 14:
            return joined({had, nv_excl, " and reduced JTAG functionality", k_only});
        case 15:
            return joined({had, nv_excl, " and factory test-mode disabled", k_only});
        case 16:
            return joined({"Device %d has been successfully programmed for reduced JTAG functionality", k_both});
        case 18:
            return "Device %d is disabled. It cannot accept any configuration bitstreams";
        case 22:
            return "Detected failed attempt to configure the volatile design security key on device %d";
        // Takes every state without a case of its own, among them 21, the mismatch of a
        // non-volatile key in variant 5, and k_no_state.
        default:
            return "Detected failed attempt to program the non-volatile design security key on device %d";
    }
}

// A null message is dropped, so callers can pass the result of a message factory directly.
template <class MSG>
void post(MSG* msg)
{
    if (msg) pgme_post(msg);
}

void jbi(const std::string& text)
{
    post(pgme_msg_jbi_message(text));
}

}  // namespace

PGME_JTAG_EKP_ALGORITHM::PGME_JTAG_EKP_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain,
                                                 PJI_CHAIN* chain_id)
    : PGME_JTAG_ALGORITHM(programmer, &jtag_chain->device_chain(), chain_id, jtag_chain, "EKP",
                          "JTAG multi-device EKP programming algorithm", "2.0", false)
{
    // The families must be registered before the selection below, because set_active_device passes
    // over every device whose family is unknown.
    for (const FAMILY_VARIANT& v : k_variants) set_family(v.family);
    set_active_device(PGME_ALL_DEVICES, 0);
    // The claims: the instruction codes of the first selected device.
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        if (!is_element_active(element)) continue;
        for (unsigned slot = 0; slot < PGM_INSTR_NAME_COUNT; ++slot) {
            const PGM_BIT_ARRAY& code = element->instr(static_cast<PGM_INSTR_NAME>(slot));
            // A missing code is treated like ten ones, the BYPASS pattern of a 10-bit register,
            // and neither is claimed. Only the low 10 bits of a code count.
            const uint32_t value = code.n_bits() == 0 ? 0x3FF : code.get_data_in_dword(0, 10) & 0x3FF;
            if (value != 0x3FF) m_claims.push_back(static_cast<int>(value));
        }
        break;
    }
}

PGME_JTAG_EKP_ALGORITHM::~PGME_JTAG_EKP_ALGORITHM() = default;

unsigned PGME_JTAG_EKP_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned a, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::PROGRAM:
            return program_devices(index);
        case PGME_STEP::END:
            return end(index) ? 1 : 0;
        case PGME_STEP::UNLOCK:
            return unlock(a != 0) ? 1 : 0;
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_ekp_source, __LINE__);
    }
}

// ---- Selection --------------------------------------------------------------

bool PGME_JTAG_EKP_ALGORITHM::set_active_device(unsigned index, unsigned)
{
    const bool all = index == PGME_ALL_DEVICES;
    unsigned count = 0;
    // Stays null for an all-device selection. handle() then answers null, so the single-device
    // helpers need a selection by position first.
    m_element = nullptr;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        const uint32_t ops = element ? element->get_operation_mask() : 0;
        if (!device || ops == 0 || !has_family(static_cast<unsigned>(device->get_user_family_type())) ||
            !element->is_ekp(false))
            continue;
        const int32_t position = element->get_position();
        // The position indexes m_op_mask, so one outside its m_n_entries entries is passed over
        // before any flag is touched.
        if (position < 0 || static_cast<size_t>(position) >= m_n_entries) continue;
        PGME_ALG_OP_MASK& flags = m_op_mask[position];
        // Cleared before the tests below, so an eligible device that is not chosen this time loses
        // the flags of an earlier selection.
        for (unsigned bit : {0u, 2u, 7u}) flags.set(bit, false);
        if (ops & k_op_other) MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_ekp_source, __LINE__);
        if ((ops & k_op_program) == 0 || !(all || static_cast<int32_t>(index) == position)) continue;
        for (unsigned bit : {0u, 2u, 7u}) flags.set(bit, true);
        ++count;
        if (!all) {
            // Two elements with the same position would both match the index; the check catches
            // the second one.
            PGME_CHECK(m_element == nullptr, "m_n_active == 1", k_ekp_source);
            m_element = element;
        }
    }
    // Left alone when a single device is selected, so the count for the whole chain survives while
    // program_devices walks through the devices.
    if (all) m_active_count = count;
    m_active_index = static_cast<int>(index);
    m_jtag_chain->set_padding(index);
    // The chain object builds its scans from this mask, so it is handed over after the loop has
    // settled the flags.
    m_jtag_chain->set_mask(m_op_mask.get());
    return count > 0;
}

// ---- Scan helpers -------------------------------------------------------------

PJI_OPEN* PGME_JTAG_EKP_ALGORITHM::handle()
{
    return m_open_ids && m_element ? m_open_ids[get_index(m_element->get_position())] : nullptr;
}

bool PGME_JTAG_EKP_ALGORITHM::load(unsigned slot, unsigned mode)
{
    // Mends an instruction scan shorter than the instruction register (a
    // slot without a code): refused with a message.
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        // Only the length is compared here, since BYPASS itself must be loadable.
        // check_instructions is the one that refuses an all-ones code in the key and status slots.
        if (!is_element_active(element) ||
            element->instr(static_cast<PGM_INSTR_NAME>(slot)).n_bits() == element->get_device()->ir_length())
            continue;
        char text[120];
        std::snprintf(text, sizeof text,
                      "device %d has no instruction %u of its own for design security key programming",
                      element->get_position() + 1, slot);
        post(pgme_msg_processing_error(text));
        return false;
    }
    return load_ir(static_cast<PGM_INSTR_NAME>(slot), mode, nullptr);
}

bool PGME_JTAG_EKP_ALGORITHM::wait_us(uint32_t us)
{
    // The delay runs on the open of the selected device, so it needs a single-device selection
    // like the other helpers here.
    return m_jtag_chain->jtag_delay(us, handle());
}

bool PGME_JTAG_EKP_ALGORITHM::idle(uint32_t clocks)
{
    return pji_ok(pji_run_test_idle(handle(), clocks));
}

bool PGME_JTAG_EKP_ALGORITHM::pins(uint32_t value)
{
    uint32_t read_back = 0;
    // The mask is fixed at 0x18. The callers pass 0x10 or 0x18, so between their calls only bit
    // 0x08 changes. The value read back is not used.
    return pji_ok(pji_direct_pin_control(handle(), 0x18, value, &read_back));
}

bool PGME_JTAG_EKP_ALGORITHM::shift(uint32_t n_bits, const uint8_t* data)
{
    // No idle clocks are requested with the scan; each sequence adds its own idle() after the
    // shift, as the counts differ from step to step.
    return m_jtag_chain->load_dr(n_bits, data, 6, handle(), 0, 0);
}

bool PGME_JTAG_EKP_ALGORITHM::zero_bit()
{
    const uint8_t zero = 0;
    return shift(1, &zero);
}

bool PGME_JTAG_EKP_ALGORITHM::lock_requested() const
{
    const PGMIO_BITFIELD* image = m_element ? m_element->get_bitfield() : nullptr;
    // Bit 0x80 of this field asks for the lock step after the key. Without an image no lock is
    // requested.
    return image && (image->get_jam_device_type() & 0x80u) != 0;
}

bool PGME_JTAG_EKP_ALGORITHM::check_instructions()
{
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    const int number = m_element->get_position() + 1;
    char text[160];
    // Mends a run that would shift the key with nothing to shift (or into an
    // empty image): refused with a message before anything is written.
    if (!image || image->get_n_key_bits() == 0 || !image->get_key_data_base_address() ||
        (m_variant == 0 && (image->get_n_fuse_bits() == 0 || !image->get_fuse_data_base_address()))) {
        std::snprintf(text, sizeof text, "the key image of device %d holds no key data", number);
        post(pgme_msg_processing_error(text));
        return false;
    }
    // The slots where a wrong code would go unnoticed by the scan itself. They depend on m_variant
    // and m_volatile, so init must set both before calling this.
    std::vector<unsigned> slots = {I_ENTRY, I_STATUS, m_volatile ? I_V_KEY : I_NV_KEY};
    if (m_variant == 0) slots.push_back(I_FUSES);
    if (m_variant == 5 && !m_volatile) slots.push_back(I_NV_PREPARE);
    if (m_variant == 5 && lock_requested()) slots.insert(slots.end(), {I_TAMPER_ENABLE, I_TAMPER});
    const unsigned ir = m_element->get_device()->ir_length();
    for (unsigned slot : slots) {
        const PGM_BIT_ARRAY& code = m_element->instr(static_cast<PGM_INSTR_NAME>(slot));
        // Shifting a 32-bit one by 32 is undefined in C++, hence the separate case. A 10-bit
        // register gives (1 << 10) - 1 = 0x3FF.
        const uint32_t ones = ir >= 32 ? 0xFFFFFFFFu : (1u << ir) - 1;
        // The length is tested first, so the code is read only when it holds all the bits asked
        // for. Registers over 32 bits get the length check alone.
        const bool bypass = code.n_bits() == ir && ir <= 32 && code.get_data_in_dword(0, ir) == ones;
        // Mends a key or status scan through BYPASS (the key lost, a status
        // read from nothing) or an instruction scan of the wrong length.
        if (code.n_bits() != ir || bypass) {
            std::snprintf(text, sizeof text,
                          "device %d has no instruction %u of its own for design security key programming", number,
                          slot);
            post(pgme_msg_processing_error(text));
            return false;
        }
    }
    return true;
}

// ---- Key status -----------------------------------------------------------------

bool PGME_JTAG_EKP_ALGORITHM::read_key_status(bool after_entry, uint32_t ignore_mask, int64_t expected)
{
    // Overwrites status and state on failure, so that no caller can go on with the values of an
    // earlier read.
    auto fail = [this] {
        m_status = k_failed_status;
        m_key_state = k_no_state;
        return false;
    };
    // After programming, the entry instruction is loaded again and given 100 ms before the status
    // is read.
    if (after_entry && !(load(I_ENTRY) && wait_us(100000))) return fail();
    if (!load(I_STATUS)) return fail();
    const uint32_t bits = m_n_verify_bits;
    uint64_t word = 0;
    // In this form the expected status is shifted in while the actual one comes out behind one
    // leading bit that must be 0. With 9 status bits and 17 expected, the scan has 10 bits, and a
    // captured 0x22 becomes 17 once the leading bit is shifted away.
    if (m_prefix && expected != -1) {
        if (bits + 1 > 32) return fail();
        const uint64_t mask = (uint64_t{1} << bits) - 1;
        const uint64_t out = static_cast<uint64_t>(expected) & mask;
        uint8_t tdi[5] = {}, tdo[5] = {};
        // The source is 64 bits wide, so the shift by 32 for the fifth byte is well defined.
        for (unsigned i = 0; i < 5; ++i) tdi[i] = static_cast<uint8_t>(out >> (8 * i));
        if (!m_jtag_chain->swap_dr(bits + 1, tdi, tdo, 6, handle(), 0)) return fail();
        for (unsigned i = 0; i < 5; ++i) word |= uint64_t{tdo[i]} << (8 * i);
        if (word & 1u) return fail();
        word >>= 1;
    } else {
        if (bits > 32) return fail();
        uint8_t tdo[4] = {};
        if (!m_jtag_chain->read_dr(bits, tdo, false, 6, handle(), 0)) return fail();
        for (unsigned i = 0; i < 4; ++i) word |= uint64_t{tdo[i]} << (8 * i);
    }
    m_status = static_cast<uint32_t>(word & ((uint64_t{1} << bits) - 1));
    m_key_state = 0;
    // An all-zero status means state 0 in every variant. It returns before the tables and leaves
    // m_tamper as it was.
    if (m_status == 0) return true;
    m_key_state = k_no_state;
    // In variants 0 to 3 and 4 the mask names bits to disregard: status 42 with mask 0x20 becomes
    // 10, which is state 9. Variant 5 uses the same argument the other way round, as the bits to
    // compare.
    const uint32_t g = m_status & ~ignore_mask;
    auto map = [&](std::initializer_list<std::pair<uint32_t, unsigned>> table) {
        // With no match the state stays k_no_state and the method still returns true, so callers
        // have to check m_key_state as well as the result.
        for (const auto& [value, state] : table)
            if (g == value) m_key_state = state;
    };
    switch (m_variant) {
        case 0:
            map({{1, 1}, {8, 9}, {12, 10}, {14, 11}});
            break;
        case 1:
            map({{1, 1}, {10, 9}, {14, 11}});
            break;
        case 2:
            map({{1, 1}, {10, 9}, {14, 11}, {16, 2}, {17, 2}, {32, 16}, {33, 4}, {42, 12}, {46, 14}, {48, 5}, {49, 5}});
            break;
        case 3:
            map({{1, 1}});
            break;
        case 4:
            // Bit 0x100, the top one of the 9-bit status, has no part in the decoding and is
            // removed first.
            decode_key_state(g & ~0x100u);
            break;
        case 5:
            m_tamper = (m_status & 0x10u) != 0;
            // Here the mask keeps the bits to compare. With mask 0x680E1 and 1 expected, status
            // 0x01 gives state 1, while 0x21 keeps its extra bit, differs and gives 22.
            if (static_cast<int64_t>(m_status & ignore_mask) == expected) {
                m_key_state = expected == 0 ? 0 : m_volatile ? 1 : 9;
            } else if (expected == 0) {
                // An expected value of 0 is the check before programming. A mismatch then means
                // the device already holds something, so the status is decoded to name it.
                decode_key_state(m_status & 0x680FFu);
                if (m_key_state == k_no_state && m_volatile) m_key_state = 22;
            } else {
                m_key_state = m_volatile ? 22 : 21;
            }
            break;
        default:
            MSG_INTERNAL_ERROR::report("Illegal EKP algorithm", PGME_MODULE, k_ekp_source, __LINE__);
    }
    return true;
}

// Reduces the status to a form found in the table: bit 0x80 overrides all others, and bit 0x01 is
// dropped when 0x02 or 0x08 is set. So 0x81 becomes 128, state 18, and 43 becomes 42, state 13.
// Without a match m_key_state keeps what the caller put there.
void PGME_JTAG_EKP_ALGORITHM::decode_key_state(uint32_t w)
{
    if (w & 0x80u)
        w = 0x80;
    else if (w & 0x0Au)
        w &= ~0x01u;
    else if (w & 0x01u)
        w &= ~0x02u;
    // Not interchangeable with the variant 2 table in read_key_status: 33 is state 4 there and
    // state 6 here, and the two states differ in what report_state allows.
    static const std::pair<uint32_t, unsigned> k_map[] = {{0, 0},  {1, 1},   {10, 9}, {14, 11}, {16, 2},
                                                          {17, 2}, {32, 17}, {33, 6}, {42, 13}, {46, 15},
                                                          {48, 7}, {49, 7},  {81, 3}, {113, 8}, {128, 18}};
    for (const auto& [value, state] : k_map)
        if (w == value) m_key_state = state;
}

// ---- init -------------------------------------------------------------------------

bool PGME_JTAG_EKP_ALGORITHM::set_tck()
{
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    const uint32_t hz = image ? image->get_tck_freq() : 0;
    if (!pji_ok(pji_lock_chain(m_chain_id, k_lock_ms))) return false;
    bool good = true;
    // An image without a frequency leaves the clock alone. Otherwise it is passed in whole kHz, so
    // 10000000 Hz becomes 10000 and any remainder is cut off.
    if (hz != 0) {
        if (pji_set_parameter(m_chain_id, "Set_TCK_Frequency_KHz", hz / 1000) == PJI_NO_ERROR &&
            pji_set_parameter(m_chain_id, "Set_TCK_Frequency_Control", 1) == PJI_NO_ERROR) {
            // Tells end() that there is a frequency control to give back.
            m_tck_set = true;
        } else {
            jbi("Current hardware doesn't support security key programming");
            // When the hardware refuses the frequency, the run goes on only if this setting is on;
            // it is off by default.
            good = cfg_is_on("PGME_DISABLE_EKP_SNOB_MODE", false);
        }
    }
    // The unlock stands first so that it runs even when the frequency was refused.
    return pji_ok(pji_unlock_chain(m_chain_id)) && good;
}

bool PGME_JTAG_EKP_ALGORITHM::report_state(bool tck_alone)
{
    const unsigned s = m_key_state;
    if (s != 0) {
        std::string text = state_text(s);
        const std::string number = std::to_string(m_element->get_position() + 1);
        if (const size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, number);
        jbi(text);
    }
    // Decides whether programming may start. A device in state 0, 1 or 6 takes either kind of key,
    // states 2, 5 and 7 allow a volatile key only, and 4 and 16 add a condition on variant or
    // lock. The rest refuse, so a device holding a non-volatile key (state 9) takes no new one.
    switch (s) {
        case 0:
        case 1:
        case 6:
            return true;
        case 2:
        case 5:
        case 7:
            return m_volatile;
        case 4:
        case 16:
            return m_volatile && (m_variant == 5 || tck_alone);
        default:
            return false;
    }
}

// Works out the variant settings, takes the locks and checks that the device may take a key. On
// success both the claims and the device lock are held for the sequence. On failure the device
// lock is released here, and program_devices releases the claims with its unlock call, which it
// makes in either case.
bool PGME_JTAG_EKP_ALGORITHM::init(unsigned index)
{
    PGME_CHECK(m_element != nullptr, "m_element != NULL", k_ekp_source);
    const unsigned family = static_cast<unsigned>(m_element->get_device()->get_user_family_type());
    const bool element_volatile = m_element->get_configure_volatile_security_key();
    const FAMILY_VARIANT* found = nullptr;
    for (const FAMILY_VARIANT& v : k_variants)
        if (v.family == family) found = &v;
    if (!found)
        MSG_INTERNAL_ERROR::report("Family is unsupported for EKP programming", PGME_MODULE, k_ekp_source, __LINE__);
    m_variant = found->variant;
    m_n_verify_bits = found->status_bits;
    // Clocks that sequence_a spends in idle after shifting the key.
    m_idle_clocks = m_variant == 0 ? 256 : 1024;
    // Variant 3 has only the volatile key and variant 0 only the non-volatile one, unless the user
    // option below forces volatile.
    m_volatile = m_variant == 3 || (m_variant != 0 && element_volatile);
    m_prefix = m_variant == 4 && !(family == 61 && m_element->is_es_pof());
    if ((cfg_get_user_ini_int_value(k_user_options, 0) & k_force_volatile) != 0) m_volatile = true;
    m_tamper = false;
    // True for a volatile key with no lock step to follow. set_tck is then skipped, and
    // report_state accepts states 4 and 16.
    const bool tck_alone = m_volatile && !((m_variant == 2 || m_variant == 4) && lock_requested());
    // Runs before any lock is taken, so a refusal here has nothing to release.
    if (!check_instructions()) return false;

    if (!lock(m_claims.data(), static_cast<unsigned>(m_claims.size()), true)) {
        unlock(false);
        return false;
    }
    if (!tck_alone && m_variant != 5 && !set_tck()) return false;
    if (!pji_ok(pji_lock(handle(), k_lock_ms, 1))) return false;
    bool good = pji_ok(pji_test_logic_reset(handle()));
    // Family 61 has to be woken and identified before its key status is read; the other families
    // are identified after it.
    if (good && family == 61)
        good = load(I_WAKE) && wait_us(100000) && idle(100000) && read_idcode(index, false, true) == 1;
    if (good) {
        const bool v5 = m_variant == 5;
        // Variant 5 passes the bits that must be clear, with 0 expected. For a volatile key
        // 0x680E0 leaves out bit 0x01, so an existing volatile key does not stop a new one. The
        // other variants decode the full status.
        good = read_key_status(false, v5 ? (m_volatile ? 0x680E0u : 0x600AEu) : 0u, v5 ? 0 : -1) &&
               report_state(tck_alone);
    }
    if (good && family != 61) {
        unsigned found = read_idcode(index, false, m_variant != 3);
        // Variant 3 gets a second attempt at its IDCODE after the wake instruction. One device is
        // selected, so the count must be exactly 1.
        if (found != 1 && m_variant == 3) {
            found = load(I_WAKE) && wait_us(100000) && idle(100000) ? read_idcode(index, false, true) : 0;
        }
        good = found == 1;
    }
    if (!good) pji_unlock(handle());
    return good;
}

// ---- The sequences --------------------------------------------------------------------

bool PGME_JTAG_EKP_ALGORITHM::sequence_a()
{
    const int v = m_variant;
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    const int number = m_element->get_position() + 1;
    bool good = load(I_ENTRY) && wait_us(v == 4 ? 500 : 100000) && load(I_CONFIG_IO) && wait_us(2500);
    if (good && v != 4) good = load(I_CONFIG) && wait_us(500);
    if (good && v >= 1) good = load(I_KEY_MODE) && idle(100);
    if (good && v == 0) {
        // Variant 0 shifts its fuse data before the key, between pin values 0x10 and 0x18. The
        // reset that follows replaces the loaded instruction, so I_CONFIG is loaded again.
        good = load(I_FUSES, 15) && pins(0x10) && wait_us(100000) && idle(100) &&
               shift(image->get_n_fuse_bits(), image->get_fuse_data_base_address()) && idle(256) && pins(0x18) &&
               wait_us(100000) && pji_ok(pji_test_logic_reset(handle())) && load(I_CONFIG) && wait_us(500);
    }
    if (good && (v == 1 || v == 2 || v == 4) && !m_volatile) good = load(I_NV_ENABLE, 15);
    if (good) good = load(m_volatile ? I_V_KEY : I_NV_KEY, 15);
    if (good && v == 0) good = pins(0x10) && wait_us(100000);
    if (good)
        good = idle(100) && shift(image->get_n_key_bits(), image->get_key_data_base_address()) && idle(m_idle_clocks);
    if (good && v == 0) good = pins(0x18) && wait_us(100000);
    if (!good) return false;
    // The ignored bits let a device with other features set pass: volatile status 49 without 0x30
    // is 1, state 1. Anything but state 1 or 9 counts as a key that did not take.
    if (!read_key_status(true, m_volatile ? 0x30 : 0x20, -1) || m_key_state != (m_volatile ? 1u : 9u)) {
        post(pgme_msg_device_verify_error(number));
        return false;
    }
    // Taken from the raw status, since the state above was decoded without these bits. Volatile
    // status 17 passes as state 1 but already shows 0x10, so the lock step is skipped.
    const bool lock_shown = (m_status & (m_volatile ? 0x10u : 0x04u)) != 0;
    const bool lock_allowed = !m_volatile || v == 2 || v == 4;
    if (lock_requested() && lock_allowed && !lock_shown) {
        post(pgme_msg_performing_key_secure_program_on_device(m_element->get_device()->get_name(), number));
        good = load(m_volatile ? I_V_LOCK : I_NV_LOCK, 15);
        if (good && v >= 1) good = idle(100);
        if (good && v == 0) {
            // Variant 0 needs two pulses of the pins, the first for the lock instruction and the
            // second for I_LOCK_END, with the entry instruction between them.
            good = pins(0x10) && wait_us(100000) && idle(100) && pins(0x18) && wait_us(100000) && load(I_ENTRY) &&
                   wait_us(100000) && pins(0x10) && wait_us(100000) && load(I_LOCK_END, 15) && idle(100) &&
                   pins(0x18) && wait_us(100000);
        }
        if (!good) return false;
        // Now the lock bit counts. Volatile status 49 without 0x20 is 17, state 2; non-volatile 46
        // becomes 14, state 11. The expected value is shifted out only when m_prefix is set.
        if (!read_key_status(true, 0x20, m_volatile ? 17 : 14) || m_key_state != (m_volatile ? 2u : 11u)) {
            post(pgme_msg_device_verify_error(number));
            return false;
        }
    }
    return load(I_ENTRY) && wait_us(100000) && load(I_BYPASS);
}

// The variant 5 sequence. It drives no pins and paces itself with idle clocks and delays, writes
// the key, reads the status back and then sets the tamper bit if the image asks for it. It relies
// on the locks and settings left by init.
bool PGME_JTAG_EKP_ALGORITHM::sequence_b()
{
    const PGMIO_BITFIELD* image = m_element->get_bitfield();
    const int number = m_element->get_position() + 1;
    bool good = load(I_KEY_MODE) && idle(100) && load(I_ENTRY) && idle(1000) && wait_us(1000) && load(I_CONFIG_IO) &&
                zero_bit() && idle(100000) && wait_us(10000);
    if (good && m_volatile) {
        good = load(I_V_KEY) && idle(2000) && wait_us(1000) &&
               shift(image->get_n_key_bits(), image->get_key_data_base_address()) && idle(1000) && wait_us(100);
    } else if (good) {
        good = load(I_NV_PREPARE) && idle(100) && wait_us(100) && load(I_NV_KEY) && idle(2000) && wait_us(100);
        // The key goes out whole in the second of 264 scans; the other 263 carry a single zero
        // bit. Each is followed by 10000 clocks and 100 us, so the delays alone add up to 26.4 ms.
        for (unsigned k = 0; good && k < 264; ++k) {
            good = (k == 1 ? shift(image->get_n_key_bits(), image->get_key_data_base_address()) : zero_bit()) &&
                   idle(10000) && wait_us(100);
        }
    }
    good = good && load(I_BYPASS) && idle(100) && wait_us(100);
    if (!good) return false;
    // The masks now take in the key bits: 0x680E1 is the init mask plus bit 0x01, with 1 expected,
    // and the non-volatile mask is unchanged but expects 10 in place of 0.
    const bool read = read_key_status(true, m_volatile ? 0x680E1u : 0x600AEu, m_volatile ? 1 : 10);
    if (!read || m_key_state == 21 || m_key_state == 22) {
        post(pgme_msg_device_verify_error(number));
        return false;
    }
    if (!lock_requested()) return true;
    // Set from bit 0x10 of the status just read. A tamper bit already in place is not programmed
    // again, and the device still counts as done.
    if (m_tamper) {
        post(pgme_msg_skip_secured_fuse_program(number));
        return true;
    }
    good = load(I_TAMPER_ENABLE) && idle(100000) && wait_us(10000) && load(I_TAMPER) && idle(16) && wait_us(10) &&
           zero_bit() && idle(10000) && wait_us(100);
    if (!good) return false;
    // Both masks and both expected values grow by the tamper bit 0x10: 1 + 16 = 17 for the
    // volatile key and 10 + 16 = 26 for the non-volatile one.
    if (!read_key_status(true, m_volatile ? 0x680F1u : 0x600BEu, m_volatile ? 17 : 26) || m_key_state == 21 ||
        m_key_state == 22) {
        post(pgme_msg_device_verify_error(number));
        return false;
    }
    return load(I_ENTRY) && idle(16) && wait_us(100000);
}

// Handles the devices one after another, each with its own selection, init, sequence and unlock.
// Returns the number programmed, or 0 as soon as one fails or the user stops, even if earlier
// devices were completed.
unsigned PGME_JTAG_EKP_ALGORITHM::program_devices(unsigned index)
{
    PGME_CHECK(index == PGME_ALL_DEVICES, "device_index == DEFAULT_STATE", k_ekp_source);
    const unsigned total = n_operations(0xFFFFFFFFu, false, false, PGME_ALL_DEVICES);
    set_total_units(total);
    set_percent_complete(0);
    unsigned done = 0;
    bool good = true;
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const int32_t position = element ? element->get_position() : -1;
        if (position < 0 || !set_active_device(static_cast<unsigned>(position), 0)) continue;
        // Tested between devices only, so a key sequence that has begun is not cut short by a
        // stop.
        if (m_programmer && m_programmer->get_user_stop()) {
            good = false;
            break;
        }
        bool device_ok = init(static_cast<unsigned>(position));
        if (device_ok) {
            post(pgme_msg_performing_program_on_device(position + 1));
            device_ok = m_variant == 5 ? sequence_b() : sequence_a();
            // Undoes the device lock that a successful init left held. The claims are released
            // below, after a failed init too.
            pji_unlock(handle());
        }
        unlock(false);
        if (!device_ok) {
            good = false;
            break;
        }
        ++done;
        // With three devices the steps are 33, 66 and 100. The test guards the division when
        // nothing was counted.
        if (total != 0) set_percent_complete(done * 100 / total);
    }
    m_element = nullptr;
    return good ? done : 0;
}

// Closes the run: checks that the devices still answer, gives back the clock control and restores
// the selection of all devices. It takes its own locks, as program_devices keeps none between
// devices.
bool PGME_JTAG_EKP_ALGORITHM::end(unsigned index)
{
    set_active_device(index, 0);
    bool result = false;
    if (lock(m_claims.data(), static_cast<unsigned>(m_claims.size()), true) && m_open_ids && m_open_count > 0) {
        // With all devices selected m_element is null and handle() has nothing to give, so the
        // first open serves for the lock and the idle clocks.
        PJI_OPEN* first = m_open_ids[0];
        if (pji_ok(pji_lock(first, k_lock_ms, 1))) {
            // Every selected device answers its IDCODE after BYPASS and the idle clocks.
            result = load(I_BYPASS) && pji_ok(pji_run_test_idle(first, 512)) &&
                     read_idcode(index, false, true) == n_operations(0xFFFFFFFFu, false, false, index);
            pji_unlock(first);
        }
    }
    // Done whether or not the check above passed, but only if set_tck took the control. The
    // parameter is changed under the chain lock, as in set_tck.
    if (m_tck_set && pji_lock_chain(m_chain_id, k_lock_ms) == PJI_NO_ERROR) {
        if (result) pji_set_parameter(m_chain_id, "Set_TCK_Frequency_Control", 0);
        pji_unlock_chain(m_chain_id);
    }
    set_active_device(PGME_ALL_DEVICES, 0);
    // The unlock is called first so that the claims are released even when the result is already
    // false.
    return unlock(false) && result;
}
