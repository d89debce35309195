// KELDRAVONN algorithm: set-up and device checks, the flash block steps and
// the closing steps, all scanned through the JTAG-API engine.
#include "pgme_keldravonn_algorithm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core_settings.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgme_clock.h"
#include "pgme_export.h"

namespace {

constexpr const char* k_keldravonn_source = "pgm/pgme/pgme_keldravonn_algorithm";
// Blocks are worked through in chunks of 2048 bytes, which is 512 word scans of 32 bits.
// read_chunk also sizes its receive buffers with k_chunk, so the two constants have to change
// together.
constexpr unsigned k_chunk = 2048, k_words = k_chunk / 4;
// Waits in microseconds. k_word_us follows each programmed word. k_erase_us serves the erase pulse
// and the DSM clear, and also entry to background programming and both entries made by
// run_isp_pass. k_enter_us is the shorter wait of the ordinary entry in enter_isp.
constexpr uint32_t k_word_us = 320, k_erase_us = 350000, k_enter_us = 10000;
// Bits of the operation masks. k_erase_work is 0x80 together with the program bit 0x01, so a test
// against it also holds for a block that is only to be programmed: programming implies erasing
// first. Setting it with |= requests programming as well as erasing.
constexpr unsigned k_program = 0x1, k_verify = 0x2, k_blank = 0x4, k_exam = 0x8, k_erase_work = 0x81;
constexpr PGM_POF_BLOCK k_child_block = 7;
constexpr uint8_t k_ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};

// Bit b moves to bit 31 - b, so 0x00000001 becomes 0x80000000. program_done_word applies it to
// cancel the reversal that set_dr makes, which leaves the scan buffer holding the word in its
// plain bit order.
constexpr uint32_t reversed(uint32_t v)
{
    uint32_t r = 0;
    for (int b = 0; b < 32; ++b) r |= ((v >> b) & 1u) << (31 - b);
    return r;
}

// Instruction names of the family.
enum : unsigned {
    I_IDCODE = 3,
    I_ENABLE_ISP = 5,
    I_DISABLE_ISP = 7,
    I_ADDRESS = 10,
    I_ERASE = 11,
    I_READ_LOW = 13,
    I_READ_HIGH = 14,
    I_READ = 15,
    I_BGP_ENABLE = 25,
    I_BGP_DISABLE = 26,
    I_PROGRAM = 44,
    I_DSM_ICB_PROGRAM = 45,
    I_DSM_CLEAR = 47,
    I_DSM_VERIFY = 48
};

// The device's flash programming record (the second of its programming data).
const PGMIO_PCF_FILE_INFO* flash_record(const PGM_CHAIN_ELEMENT* e)
{
    const DIZ_IVOICE* device = e->get_device();
    PGME_CHECK(device != nullptr && device->get_pcf_info() != nullptr, "pcf_info != NULL", k_keldravonn_source);
    std::string name = device->get_pcf();
    // The list is looked up by the lower-case device name. The cast to unsigned char is needed
    // because std::tolower is undefined for negative char values.
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(name);
    PGME_CHECK(list != nullptr && list->size() > 1 && (*list)[1] != nullptr, "pcf != NULL", k_keldravonn_source);
    return (*list)[1];
}

const PGMIO_INTERNAL_FLASH_CONSTANTS* flash_constants(const PGM_CHAIN_ELEMENT* e)
{
    const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = flash_record(e)->get_internal_flash_constants();
    PGME_CHECK(flash != nullptr, "flash_constant != NULL", k_keldravonn_source);
    return flash;
}

}  // namespace

PGME_KELDRAVONN_ALGORITHM::PGME_KELDRAVONN_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                                     uint32_t hardware_id, bool key_mode)
    : PGME_JTAG_ALGORITHM(programmer, chain, chain_id, nullptr, key_mode ? "Tev 10 EKP" : "Tev 10",
                          "JTAG ISP multi-device Tev 10 programming algorithm", "1.0", false),
      m_hardware_id(hardware_id),
      m_key_mode(key_mode)
{
    set_family(72);
    reset_active_devices();
    // One flag per chain slot. The step code indexes m_active and the device chain with the same
    // i, and pos(i) turns that slot into the JTAG position, so slot and position must not be mixed
    // up.
    m_active.assign(chain->size(), false);
}

// Dispatches a numbered step; a and b change meaning from step to step. Most cases answer 0 or 1,
// but EXAM answers the chain slot that was read, where 0 is a valid success and PGME_ALL_DEVICES
// means failure. The out pointer is not used here.
unsigned PGME_KELDRAVONN_ALGORITHM::step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* /*out*/)
{
    switch (step) {
        case PGME_STEP::INIT:
            return init(index);
        case PGME_STEP::END:
            return end(index);
        case PGME_STEP::USE_SPEED_MODE:
            return use_speed_mode() ? 1 : 0;
        case PGME_STEP::SPEED_MODE_OPERATION:
            return speed_mode_operation(index) ? 1 : 0;
        case PGME_STEP::CHECK_ICB_BACKUP:
            // The check has no result of its own, so the comma expression answers 1. What it finds
            // goes into the block masks, which later steps read.
            return check_icb_backup(), 1;
        case PGME_STEP::CHECK_BLOCK:
            // b packs the block range: first block in the low byte, last block above it. With b =
            // 0x501 the question covers blocks 1 to 5.
            return check_block_operation(a, index, b & 0xFF, b >> 8);
        case PGME_STEP::ERASE:
            return erase(index);
        case PGME_STEP::BLANK_CHECK:
            return blank_check(index);
        case PGME_STEP::PROGRAM:
            return program(index, a, b);
        case PGME_STEP::VERIFY:
            return verify(index, a);
        case PGME_STEP::COMPLETE_SEQUENCE:
            return complete_sequence(a != 0, index);
        case PGME_STEP::FINISH_EXAM:
            return finish_exam(index);
        case PGME_STEP::EXAM:
            return exam_device(index);
        case PGME_STEP::PROGRAM_EKP:
            return program_ekp(index);
        case PGME_STEP::SELECT:
            return set_active_device(index, a);
        case PGME_STEP::SECURE:
            return secure(index);
        case PGME_STEP::UNLOCK:
            return unlock(a != 0);
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_keldravonn_source, __LINE__);
    }
}

// ---- Scan and bookkeeping ------------------------------------------------

bool PGME_KELDRAVONN_ALGORITHM::usable(size_t i) const
{
    // The order of the tests matters: the engine and the element must exist and the position must
    // not be negative before pos(i) is handed to the engine. Loops that build the active set call
    // this first, which is why later code can use element(i) without a null test.
    return m_japi && element(i) != nullptr && element(i)->get_position() >= 0 && m_japi->is_possible_active(pos(i));
}

bool PGME_KELDRAVONN_ALGORITHM::any_active() const
{
    return std::find(m_active.begin(), m_active.end(), true) != m_active.end();
}

// Turns an engine result into a step result. The flush passed as argument has already run by the
// time m_undefined is looked at. Once that flag is set, each later call fails too, until init or
// the end of run_isp_pass clears it.
bool PGME_KELDRAVONN_ALGORITHM::jtag(PJI_ERROR error)
{
    if (m_undefined) return false;  // a selected instruction had no code: the scans did nothing
    return pji_ok(error);
}

// Gives at most the low 32 bits of the instruction, while length receives the full bit count. That
// lets select reject an instruction longer than 32 bits instead of scanning a truncated one. An
// instruction without bits gives 0 and length 0.
uint32_t PGME_KELDRAVONN_ALGORITHM::code(size_t i, unsigned name, uint32_t* length) const
{
    const PGM_BIT_ARRAY& bits = element(i)->instr(static_cast<PGM_INSTR_NAME>(name));
    if (length) *length = bits.n_bits();
    return bits.n_bits() ? bits.get_data_in_dword(0, std::min(bits.n_bits(), 32u)) : 0;
}

// Sets the instruction for the devices in m_active and scans nothing; send_instruction does that
// afterwards. Calling it several times with disjoint active sets therefore puts different
// instructions into one scan, as enter_isp does.
void PGME_KELDRAVONN_ALGORITHM::select(unsigned name)
{
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        uint32_t length = 0;
        // The test below compares the code with all ones of its own length, so for 10 bits the
        // refused value is 0x3FF. Length 32 is handled apart because shifting a 32-bit value by 32
        // is undefined.
        const uint32_t value = code(i, name, &length);
        // Mended: an instruction the device's record does not define (no
        // bits, or all ones: bypass) fails the step instead of scanning
        // bypass and reporting success.
        if (!m_undefined && (length == 0 || length > 32 || value == (length == 32 ? ~0u : (1u << length) - 1))) {
            // The flag both fails the step through jtag() and limits the message to the first
            // undefined instruction, so one gap in a device record does not produce a message per
            // device or per scan.
            m_undefined = true;
            pgme_post(pgme_msg_processing_error("device " + std::to_string(pos(i) + 1) +
                                                " defines no JTAG instruction code for flash operation " +
                                                std::to_string(name)));
        }
        m_japi->set_instruction(length, value, pos(i));
    }
}

// Prepares the same data register scan for each active device. Value bit b goes to buffer bit
// length - 1 - b: with length 23, bit 0 lands in byte 2, bit 6. Bits are only ORed in, so a value
// of 0 leaves the buffer as set_dr_access provides it; read scans pass 0.
void PGME_KELDRAVONN_ALGORITHM::set_dr(uint32_t length, uint32_t write, uint32_t read, uint32_t value)
{
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        m_japi->set_dr_access(length, write, read, pos(i), 0);
        uint8_t* data = m_japi->get_element_write_dr_data(pos(i));
        if (data == nullptr || value == 0 || length == 0 || length > 32) continue;
        for (uint32_t b = 0; b < length; ++b)  // most significant bit shifted first
            if ((value >> b) & 1u) data[(length - 1 - b) / 8] |= uint8_t(1u << ((length - 1 - b) % 8));
    }
}

// Scales done of total to a percentage, capped at 100, and forwards it only when it differs from
// the last one reported. A total of 0 counts as finished. Callers choose their own scale: 1 of 6
// gives 16, 1 of 4 gives 25.
void PGME_KELDRAVONN_ALGORITHM::report_progress(unsigned done, unsigned total)
{
    const unsigned percent = total ? std::min(100u, done * 100u / total) : 100u;
    if (percent == m_last_percent) return;
    m_last_percent = percent;
    set_percent_complete(percent);
}

// Rebuilds m_active from scratch for one step and tells whether a device is left to work on. With
// block0 a device qualifies through the mask of block 0, with own through the mask of the given
// block; either is enough. The earlier active set is lost, so a caller that still needs it must
// save it first.
bool PGME_KELDRAVONN_ALGORITHM::mark(unsigned index, unsigned block, unsigned mask, bool block0, bool own)
{
    bool any = false;
    for (size_t i = 0; i < m_active.size(); ++i) {
        m_active[i] = false;
        if (!matches(i, index) || !usable(i) || i >= m_data.size()) continue;
        const auto& m = m_data[i].mask;
        m_active[i] = (block0 && (m[0] & mask)) || (own && (m[block] & mask));
        any = any || m_active[i];
    }
    return any;
}

// Answers whether a matching device has one of the mask bits on a block from first to last, both
// included. Unlike mark it leaves m_active alone, so it can be asked between steps. A first above
// last, or beyond the block count, gives false.
bool PGME_KELDRAVONN_ALGORITHM::check_block_operation(unsigned mask, unsigned index, unsigned first, unsigned last)
{
    for (size_t i = 0; i < m_data.size(); ++i) {
        if (!matches(i, index) || !usable(i)) continue;
        for (unsigned b = first; b <= last && b < BLOCKS; ++b)
            if (m_data[i].mask[b] & mask) return true;
    }
    return false;
}

// Decides between the helper-image path and plain JTAG. It reads m_block_flags, the copy of the
// masks taken when the tables were built, so neither later mask changes nor end() influence the
// answer. m_bgp and m_clamp are set while init enters programming mode, so the question makes
// sense only after init.
bool PGME_KELDRAVONN_ALGORITHM::use_speed_mode() const
{
    if (m_key_mode || m_bgp || m_clamp) return false;
    const CHAIN& chain = *const_cast<PGME_KELDRAVONN_ALGORITHM*>(this)->device_chain();
    auto active = [&](size_t i) {
        return m_japi && chain[i] != nullptr && chain[i]->get_position() >= 0 &&
               m_japi->is_possible_active(static_cast<uint32_t>(chain[i]->get_position()));
    };
    auto any_block = [&](size_t i, uint8_t mask) {
        if (i >= m_block_flags.size()) return false;
        for (uint8_t flags : m_block_flags[i])
            if (flags & mask) return true;
        return false;
    };
    bool erase = false, work = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!active(i)) continue;
        // Examine (0x08) on a single block of an active device keeps the whole run on the JTAG
        // path, because speed_mode_operation has no code for reading a flash image back.
        if (any_block(i, 0x08)) return false;
        erase = erase || any_block(i, 0x80);
        work = work || any_block(i, 0x07);
    }
    if (!cfg_is_on("PGM_TEV10_POF_SPEEDMODE", true)) return false;
    // A run that erases without programming, verifying or blank-checking (mask 0x07) also stays on
    // the JTAG path.
    if (erase && !work) return false;
    // The choice holds for the run as a whole: one active device without a helper image rules
    // speed mode out for the others too.
    for (size_t i = 0; i < chain.size(); ++i) {
        std::string image;
        if (active(i) && !PGM_CHAIN_ELEMENT::get_pof_speedmode_image(chain[i]->get_device(), image)) return false;
    }
    return true;
}

// ---- Set-up ------------------------------------------------------------------

bool PGME_KELDRAVONN_ALGORITHM::init(unsigned index)
{
    // Starts from a closed session, so init can be called again after a failed or finished run.
    // The order below is fixed: the engine is sized, the elements are set up, the chain is opened,
    // the ID codes are checked, programming mode is entered, and then the block tables are built,
    // since they rely on usable().
    end(PGME_ALL_DEVICES);
    m_undefined = false;
    const CHAIN& chain = *m_device_chain;
    uint32_t positions = 0;
    // The engine is sized by the highest position plus one, not by the number of devices: elements
    // at positions 0 and 3 give 4.
    for (PGM_CHAIN_ELEMENT* e : chain)
        if (e && e->get_position() >= 0) positions = std::max(positions, uint32_t(e->get_position()) + 1);
    m_japi = std::make_unique<JAPI_ENGINE>(get_description(), get_chain_id(), positions, 2);
    m_positions = positions;
    m_active.assign(chain.size(), false);
    m_dropped.assign(chain.size(), false);
    unsigned count = 0;
    for (size_t i = 0; i < chain.size(); ++i) {
        if (!matches(i, index) || chain[i] == nullptr || chain[i]->get_position() < 0) continue;
        // A device without an operation is not set up in the engine, and so is not counted as
        // expected in the checks below.
        if (n_operations(0xFFFFFFFFu, false, false, unsigned(i)) == 0) continue;
        const DIZ_IVOICE* device = chain[i]->get_device();
        if (m_japi->setup_element(pos(i), device ? unsigned(device->get_user_family_type()) : 0, 0)) ++count;
    }
    PGME_CHECK(count > 0, "active_count > 0", k_keldravonn_source);
    if (!jtag(m_japi->open_pji_devices(-1))) return false;
    // Both checks must find as many devices as were set up, so a single mismatch ends init. The ID
    // codes come first, so programming mode is entered only once the devices have proved to be the
    // expected ones.
    if (read_idcode(index, true, true) != count || !enter_isp(index) || check_fid(index) != count) return false;
    // In key mode m_data stays empty, as end() left it. Code shared by both modes must therefore
    // test the size of m_data before indexing it, as shift_address and dsm_verify do.
    if (!m_key_mode) build_block_tables(index);
    return true;
}

// Scans all matching devices at once, then compares them in chain order. The first mismatch is
// reported and ends the loop, so the count falls short of what init expects. The 32 bits arrive
// lowest byte first; missing read data counts as ID 0. The two flags are ignored.
unsigned PGME_KELDRAVONN_ALGORITHM::read_idcode(unsigned index, bool, bool)
{
    m_japi->reset();
    for (size_t i = 0; i < m_active.size(); ++i) m_active[i] = matches(i, index) && usable(i);
    select(I_IDCODE);
    set_dr(32, 0, 32, 0);
    m_japi->send_instruction(16, false);
    m_japi->send_dr(1);
    if (!jtag(m_japi->flush())) return 0;
    unsigned count = 0;
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        const uint8_t* d = m_japi->get_element_read_dr_data(pos(i));
        const uint32_t id = d ? uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24 : 0;
        char found[16], expected[16];
        std::snprintf(found, sizeof found, "%08X", id);
        const PGM_JTAG_INFO* info = element(i)->get_device() ? element(i)->get_device()->jtag_info() : nullptr;
        if (info == nullptr || !info->compare_idcode(id)) {
            std::snprintf(expected, sizeof expected, "%08X", info ? info->idcode(0).idcode() : 0u);
            pgme_post(pgme_msg_device_idcode_error(int(pos(i)) + 1, expected, found));
            break;
        }
        pgme_post(pgme_msg_display_idcode(int(pos(i)) + 1, found));
        ++count;
    }
    return count;
}

namespace {
// Instruction names of the I/O clamp: SAMPLE/PRELOAD, EXTEST, and the
// programming-mode entry with the I/O held.
constexpr unsigned I_SAMPLE = 1, I_EXTEST = 2, I_ENABLE_ISP_CLAMP = 6;
}  // namespace

// Brings the matching devices into programming mode with one instruction scan. Devices that hold
// their pins first get their clamp vector loaded and then use the entry instruction that goes with
// it.
bool PGME_KELDRAVONN_ALGORITHM::enter_isp(unsigned index)
{
    m_japi->reset();
    for (size_t i = 0; i < m_active.size(); ++i) {
        m_active[i] = matches(i, index) && usable(i);
        // m_bgp is sticky: one device asking for background programming puts the whole group on
        // that entry instruction and skips the pin clamp. Key mode forces it off.
        if (m_active[i]) m_bgp = !m_key_mode && (m_bgp || element(i)->get_back_ground_prog());
    }
    const std::vector<bool> entering = m_active;
    std::vector<bool> clamped(m_active.size(), false);
    if (!m_bgp && !m_key_mode && !preload_isp_clamp(clamped)) return false;
    m_japi->reset();
    // Set before the scan, so that complete_sequence also sends the leave instruction after an
    // entry that failed halfway.
    m_isp = true;
    // The active set is split in two disjoint parts, each given its own entry instruction, and
    // then restored, so the single send_instruction below serves both groups.
    for (size_t i = 0; i < m_active.size(); ++i) m_active[i] = entering[i] && !clamped[i];
    select(m_bgp ? I_BGP_ENABLE : I_ENABLE_ISP);
    m_active = clamped;
    select(I_ENABLE_ISP_CLAMP);
    m_active = entering;
    m_japi->send_instruction(16, false);
    m_japi->delay(m_bgp ? k_erase_us : k_enter_us);
    return jtag(m_japi->flush());
}

// Checks the devices one at a time and stops at the first that fails, so init sees a count that is
// too small. Each device is made active alone and dropped again after its check; on return no
// device is active.
unsigned PGME_KELDRAVONN_ALGORITHM::check_fid(unsigned index)
{
    unsigned count = 0;
    for (size_t i = 0; i < m_active.size(); ++i) m_active[i] = false;
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!matches(i, index) || !usable(i)) continue;
        m_active[i] = true;
        uint32_t width = 0, address = 0;
        flash_constants(element(i))->get_block_info(8, width, address);
        PGME_CHECK(width == 64 || width == 128, "flash width 64 or 128", k_keldravonn_source);
        m_japi->reset();
        select(I_ADDRESS);
        // The address depends on the flash width: 64 gives 1 * 4 + 0x80001 = 0x80005, and 128
        // gives 2 * 4 + 0x80001 = 0x80009. The width check above admits no other value.
        set_dr(23, 23, 0, (width / 64) * 4 + 0x80001u);
        m_japi->send_instruction(16, false);
        m_japi->send_dr(1);
        bool ok = jtag(m_japi->flush());
        if (ok) {
            select(I_READ);
            set_dr(32, 0, 32, 0);
            m_japi->send_instruction(16, false);
            m_japi->send_dr(1);
            ok = jtag(m_japi->flush()) && element(i)->check_kdv_fid(m_japi->get_element_read_dr_data(pos(i)), true);
        }
        m_japi->reset();
        m_active[i] = false;
        if (!ok) break;
        ++count;
    }
    return count;
}

// Builds the per-device block geometry and masks that the later block steps work from, and the
// progress scale shared by the chain. A device that does not take part gets start addresses of all
// ones and a fresh record otherwise, so its slot in m_data still exists and indexes stay aligned
// with the chain.
void PGME_KELDRAVONN_ALGORITHM::build_block_tables(unsigned index)
{
    m_data.assign(m_device_chain->size(), BLOCK_RECORD{});
    m_block_flags.assign(m_device_chain->size(), BLOCK_FLAGS{});
    m_block_max.fill(0);
    m_block_percent.fill(0);
    m_total = 0;
    for (size_t i = 0; i < m_data.size(); ++i) {
        BLOCK_RECORD& r = m_data[i];
        if (!matches(i, index) || !usable(i)) {
            r.start.fill(0xFFFFFFFFu);
            continue;
        }
        const PGMIO_INTERNAL_FLASH_CONSTANTS* flash = flash_constants(element(i));
        // Maps the block index used here to the key of the flash constants: index 0 reads key 6,
        // indexes 1 to 5 read the same key, and index 6 reads key 8.
        static constexpr uint32_t KEYS[7] = {6, 1, 2, 3, 4, 5, 8};
        for (unsigned b = 0; b < 7; ++b) flash->get_block_info(KEYS[b], r.size[b], r.start[b]);
        for (unsigned b = 0; b < BLOCKS; ++b) {
            // The constants give sizes in bits; the block walk and the image offsets count bytes,
            // hence the division by 8.
            r.size[b] /= 8;
            m_block_max[b] = std::max(m_block_max[b], r.size[b]);
            r.mask[b] = element(i)->get_operation_mask();
        }
        PGM_CHAIN_ELEMENT* e = element(i);
        for (uint32_t c = 0; c < e->get_n_children(k_child_block); ++c) {
            const uint32_t type = e->get_child_flash_map_type(c, k_child_block);
            if (type != PGMIO_FLASH_MAP_CFM0 && type != PGMIO_FLASH_MAP_CFM1 && type != PGMIO_FLASH_MAP_UFM) continue;
            const uint64_t from = e->get_child_start_addr(c, k_child_block);
            // The end of the child's range is exclusive, with its bit count turned into bytes. A
            // block takes over the child's operations only when it lies wholly inside that range:
            // a child of 0x800 bytes from 0x1000 covers a block at 0x1000 of 0x800 bytes, but not
            // one reaching 0x1801. Block 0 is left out and keeps the device's own mask.
            const uint64_t to = from + e->get_child_bitstream_size(c, k_child_block) / 8;
            for (unsigned b = 1; b < BLOCKS; ++b)
                if (r.size[b] && r.start[b] >= from && uint64_t(r.start[b]) + r.size[b] <= to)
                    r.mask[b] |= e->get_child_operation_mask(c);
        }
        // A copy of the low eight mask bits. m_data masks are altered later, when a device is
        // dropped or forced to full chip, and disappear with end(); use_speed_mode needs the masks
        // as first requested.
        for (unsigned b = 0; b < BLOCKS; ++b) m_block_flags[i][b] = uint8_t(r.mask[b]);
    }
    // Progress is weighted by the largest size each block has on the chain, because devices are
    // worked in parallel. With maxima of 100, 100 and 200 bytes for blocks 1 to 3 and nothing
    // after them, block 2 starts at 25 percent and block 3 at 50. Block 0 is not counted.
    for (unsigned b = 1; b < BLOCKS; ++b) m_total += m_block_max[b];
    for (unsigned b = 2, sum = 0; b < BLOCKS; ++b) {
        sum += m_block_max[b - 1];
        m_block_percent[b] = m_total ? uint32_t(uint64_t(sum) * 100 / m_total) : 0;
    }
}

// Can be called at any time and more than once: without an engine there is nothing to close. It
// drops the engine and the block tables, so block steps need a new init afterwards.
bool PGME_KELDRAVONN_ALGORITHM::end(unsigned)
{
    if (m_japi) m_japi->close_pji_devices(-1);
    m_japi.reset();
    m_data.clear();
    return true;
}

// ---- Block operations --------------------------------------------------------

// Loads the 23-bit address register of the active devices with the word
// address (address / 4), or the value itself with raw.
bool PGME_KELDRAVONN_ALGORITHM::shift_address(uint32_t value, bool raw)
{
    m_japi->reset();
    select(I_ADDRESS);
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        // With raw the devices all get the same value; otherwise each gets its own current
        // address, turned from bytes into words (0x1000 becomes 0x400). In key mode there is no
        // table and the address is 0.
        const uint32_t v = raw ? value : (m_data.empty() ? 0 : m_data[i].address / 4);
        m_japi->set_dr_access(23, 23, 0, pos(i), 0);
        // The register is filled in reversed bit order, as set_dr does: address bit 0 goes to byte
        // 2, bit 6. It is repeated here because set_dr can only give one value to the whole group.
        uint8_t* data = m_japi->get_element_write_dr_data(pos(i));
        for (uint32_t b = 0; data && b < 23; ++b)
            if ((v >> b) & 1u) data[(22 - b) / 8] |= uint8_t(1u << ((22 - b) % 8));
    }
    m_japi->send_instruction(16, false);
    m_japi->send_dr(1);
    return jtag(m_japi->flush());
}

// The erase instruction with its pulse at the address just shifted.
bool PGME_KELDRAVONN_ALGORITHM::erase_pulse()
{
    m_japi->reset();
    select(I_ERASE);
    m_japi->send_instruction(16, false);
    m_japi->delay(k_erase_us);
    return jtag(m_japi->flush());
}

// Runs one instruction over a block on the active devices in lockstep, chunk by chunk. A device
// leaves the loop once the offset reaches its own block size, while larger ones go on. The loop
// ends when none is left, so after success m_active is empty and the caller must call mark again
// before further scans.
bool PGME_KELDRAVONN_ALGORITHM::block_operation(unsigned block, unsigned instruction, bool blank, uint8_t* exam)
{
    PGME_CHECK(
        exam == nullptr || (instruction != I_PROGRAM && instruction != I_DSM_ICB_PROGRAM && instruction != I_ERASE),
        "examine buffer with a read", k_keldravonn_source);
    const uint32_t start = m_block_percent[block];
    report_progress(start, 100);
    for (BLOCK_RECORD& r : m_data) r.address = r.start[block];
    // The requested set is kept apart because m_active is recalculated for each chunk.
    const std::vector<bool> wanted = m_active;
    for (uint32_t offset = 0;; offset += k_chunk) {
        // limit is the number of bytes a device still has in this chunk. A block of 5000 bytes
        // gives 2048, 2048 and 904, then the device drops out. Since the limit never exceeds
        // k_chunk, the read buffers are large enough.
        for (size_t i = 0; i < m_active.size(); ++i) {
            m_active[i] = wanted[i] && offset < m_data[i].size[block];
            // Mended: a block that is not whole chunks (every block of the
            // smaller devices) ends with a shorter chunk instead of running
            // past the block and the image.
            m_data[i].limit = m_active[i] ? std::min(k_chunk, m_data[i].size[block] - offset) : 0;
        }
        if (!any_active()) break;
        bool ok = true;
        if (instruction == I_PROGRAM || instruction == I_DSM_ICB_PROGRAM) {
            ok = program_chunk(instruction);
        } else if (instruction == I_ERASE) {
            ok = shift_address(0) && erase_pulse();
            // program_chunk and read_chunk move the address on themselves; the erase has no such
            // helper, so its address is advanced here, or the next pulse would hit the same page.
            for (size_t i = 0; i < m_active.size(); ++i)
                if (m_active[i]) m_data[i].address += k_chunk;
        } else {
            ok = read_chunk(instruction, blank, exam ? exam + offset : nullptr);
        }
        if (!ok) return false;
        if (m_total) report_progress(start + uint32_t(uint64_t(offset + k_chunk) * 100 / m_total), 100);
    }
    if (m_total) report_progress(start + uint32_t(uint64_t(m_block_max[block]) * 100 / m_total), 100);
    return true;
}

// Word scans of the current chunk: as many as its longest active part.
unsigned PGME_KELDRAVONN_ALGORITHM::chunk_words() const
{
    // Rounds up to whole words, so a last part of 904 bytes takes 226 scans. Devices with a
    // shorter part must be handled word by word in the loops that use this count.
    uint32_t bytes = 0;
    for (size_t i = 0; i < m_active.size(); ++i)
        if (m_active[i]) bytes = std::max(bytes, m_data[i].limit);
    return std::min(k_words, (bytes + 3) / 4);
}

// Sends the address once, then the words of the chunk without a further address. The scans take
// their data straight from the programming image through pointers, so the image must stay in place
// until the flush has run.
bool PGME_KELDRAVONN_ALGORITHM::program_chunk(unsigned instruction)
{
    if (!shift_address(0)) return false;
    m_japi->reset();
    select(instruction);
    m_japi->send_instruction(16, false);
    if (!jtag(m_japi->flush())) return false;
    set_dr(32, 32, 0, 0);
    bool ok = true;
    const unsigned words = chunk_words();
    for (unsigned w = 0; ok && w < words; ++w) {
        for (size_t i = 0; i < m_active.size(); ++i) {
            if (!m_active[i]) continue;
            // Devices share each scan, so one that is already done still needs data. If one device
            // has 2048 bytes in the chunk and another 904, the second receives all-ones words from
            // word 226 on, and its address no longer moves.
            if (4 * w >= m_data[i].limit) {  // past the block: all ones leave the flash as it is
                m_japi->set_dr_write_access_ptr(32, k_ones, pos(i));
                continue;
            }
            PGMIO_BITFIELD* image = element(i)->get_bitfield();
            const uint32_t at = m_data[i].address;
            // Mended: a word beyond the programming image is refused instead
            // of being read past its end.
            if (image == nullptr || image->get_base_address() == nullptr || uint64_t(at) + 4 > image->get_byte_size()) {
                pgme_post(pgme_msg_processing_error("the programming image of device " + std::to_string(pos(i) + 1) +
                                                    " is smaller than its flash"));
                ok = false;
                break;
            }
            m_japi->set_dr_write_access_ptr(32, image->get_base_address() + at, pos(i));
            m_data[i].address += 4;
        }
        if (!ok) break;
        m_japi->send_dr(3);
        m_japi->delay(k_word_us);
        // A stop request ends the loop but not the function: the flush and the pointer reset below
        // still run.
        if (stopped()) ok = false;
    }
    // Flushed even after a failure, before the pointers are taken away, so that no queued scan is
    // left referring to them.
    const bool flushed = jtag(m_japi->flush());
    for (size_t i = 0; i < m_active.size(); ++i) m_japi->set_dr_write_access_ptr(0, nullptr, pos(i));
    return ok && flushed;
}

// Reads one chunk from the active devices and then blank-checks it, copies it out, or compares it
// with the image. The scans cover the longest part in the group, but each device is judged only on
// its own limit bytes, so what a shorter one returns past its block end is ignored.
bool PGME_KELDRAVONN_ALGORITHM::read_chunk(unsigned instruction, bool blank, uint8_t* exam)
{
    if (!shift_address(0)) return false;
    m_japi->reset();
    select(instruction);
    m_japi->send_instruction(16, false);
    if (!jtag(m_japi->flush())) return false;
    set_dr(32, 0, 32, 0);
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        // The buffers must be empty between chunks; they are cleared at the end of this function.
        // A filled one here would mean that two reads overlap.
        PGME_CHECK(m_data[i].data.empty(), "data == NULL", k_keldravonn_source);
        m_data[i].data.assign(k_chunk, 0);
    }
    bool ok = true;
    const unsigned words = chunk_words();
    for (unsigned w = 0; ok && w < words; ++w) {
        for (size_t i = 0; i < m_active.size(); ++i)
            if (m_active[i]) m_japi->set_dr_read_access_ptr(32, m_data[i].data.data() + 4 * w, pos(i));
        m_japi->send_dr(3);
        if (stopped()) ok = false;
    }
    // The flush stands first in the expression so that it runs after a stop request too; with the
    // operands swapped it would be skipped.
    ok = jtag(m_japi->flush()) && ok;
    for (size_t i = 0; i < m_active.size(); ++i) m_japi->set_dr_read_access_ptr(0, nullptr, pos(i));
    for (size_t i = 0; ok && i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        const std::vector<uint8_t>& d = m_data[i].data;
        const uint32_t at = m_data[i].address;
        const uint32_t n = m_data[i].limit;
        bool good;
        if (blank) {
            good = all_bytes_ff(d.data(), n);
        } else if (exam) {  // one device examines: the buffer is its own
            std::memcpy(exam, d.data(), n);
            good = true;
        } else {
            const PGMIO_BITFIELD* image = element(i)->get_bitfield();
            // The range test comes before the comparison, so an image that is missing or too short
            // counts as a mismatch and is not read past its end.
            good = image && image->get_base_address() && uint64_t(at) + n <= image->get_byte_size() &&
                   std::memcmp(d.data(), image->get_base_address() + at, n) == 0;
        }
        // Moves on by the bytes actually checked, which is where the next chunk's address scan
        // starts.
        m_data[i].address += n;
        if (!good) {
            pgme_post(pgme_msg_operation_failed_for_device(blank ? "Blank-Check" : "Verify", int(pos(i)) + 1));
            ok = false;
        } else if (stopped()) {
            ok = false;
        }
    }
    for (BLOCK_RECORD& r : m_data) r.data.clear();
    return ok;
}

// Erases in two ways. A device whose block 0 is to be erased or programmed is cleared through
// dsm_clear and then skipped in the block loop. The others get an erase only on the blocks whose
// own mask asks for it. Devices dropped by the DSM status have had their masks zeroed, so the loop
// passes them by.
bool PGME_KELDRAVONN_ALGORITHM::erase(unsigned index)
{
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_erase("TEV 10"));
    else
        pgme_post(pgme_msg_performing_erase_on_device(int(index) + 1));
    if (mark(index, 0, k_erase_work, true, false)) {
        if (!dsm_clear(false, false, index)) {
            if (m_bgp) pgme_post(pgme_msg_usermode_background_prog());
            return false;
        }
        report_progress(1, 6);
    }
    if (stopped()) return false;
    for (unsigned block = 1; block < BLOCKS; ++block) {
        bool any = false;
        for (size_t i = 0; i < m_active.size(); ++i) {
            m_active[i] = matches(i, index) && usable(i) && i < m_data.size() && !(m_data[i].mask[0] & k_erase_work) &&
                          (m_data[i].mask[block] & k_erase_work);
            any = any || m_active[i];
        }
        if (any) {
            bool ok;
            // With the setting on, the block is erased in steps of k_chunk bytes, each with its
            // own address and pulse. With it off, one pulse erases the block at a raw address made
            // from its number: block 3 gives 0x300000 + 0x7FFFF = 0x37FFFF.
            if (cfg_is_on("PGME_TEV10_USE_PAGE_ERASE", false)) {
                ok = block_operation(block, I_ERASE, false);
            } else {
                ok = shift_address((block << 20) + 0x7FFFFu, true) && erase_pulse();
            }
            if (!ok) return false;
        }
        report_progress(block + 1, 6);
        if (stopped()) return false;
    }
    report_progress(100, 100);
    return true;
}

bool PGME_KELDRAVONN_ALGORITHM::blank_check(unsigned index)
{
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_blank_check());
    else
        pgme_post(pgme_msg_performing_blank_check_on_device(int(index) + 1));
    // Block 0 is not blank-checked. mark is called anew for each block because block_operation
    // leaves no device active.
    for (unsigned block = 1; block < BLOCKS; ++block)
        if (mark(index, block, k_blank) && !block_operation(block, I_READ, true)) return false;
    return true;
}

// Programs the blocks from first to last, both included and cut off at the block count. A block
// nobody wants programmed is skipped without counting as a failure.
bool PGME_KELDRAVONN_ALGORITHM::program(unsigned index, unsigned first, unsigned last)
{
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_program());
    else
        pgme_post(pgme_msg_performing_program_on_device(int(index) + 1));
    for (unsigned block = first; block <= last && block < BLOCKS; ++block) {
        if (!mark(index, block, k_program)) continue;
        // Block 0 has its own program instruction and needs a DSM status check after it. The
        // active set is empty by then, so mark selects the devices again before dsm_verify looks
        // at them.
        if (!block_operation(block, block == 0 ? I_DSM_ICB_PROGRAM : I_PROGRAM, false)) return false;
        if (block == 0 && mark(index, 0, k_program, true, false) && !dsm_verify(1)) return false;
    }
    return true;
}

// The instruction picks the read margin: 14 is high, 13 is low, and another value falls back to
// the normal read. A block that is to be programmed is verified even if the verify bit is not set;
// block 0 is left out.
bool PGME_KELDRAVONN_ALGORITHM::verify(unsigned index, unsigned instruction)
{
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    const char* margin = instruction == I_READ_HIGH ? "high-margin " : instruction == I_READ_LOW ? "low-margin " : "";
    if (instruction != I_READ_HIGH && instruction != I_READ_LOW) instruction = I_READ;
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_verify(margin));
    else
        pgme_post(pgme_msg_performing_verify_on_device(margin, int(index) + 1));
    for (unsigned block = 1; block < BLOCKS; ++block)
        if (mark(index, block, k_program | k_verify) && !block_operation(block, instruction, false)) return false;
    return true;
}

// ---- DSM, done words and closing steps -------------------------------------

bool PGME_KELDRAVONN_ALGORITHM::dsm_clear(bool tolerant, bool skip_verify, unsigned index)
{
    // Narrows the present active set instead of building a new one, so the caller must have chosen
    // the devices already. tolerant forgives a failed address scan only; a failed clear scan ends
    // the step either way.
    for (size_t i = 0; i < m_active.size(); ++i) m_active[i] = m_active[i] && matches(i, index);
    bool ok = shift_address(0, true);
    if (!ok && !tolerant) return false;
    m_japi->reset();
    select(I_DSM_CLEAR);
    m_japi->send_instruction(16, false);
    m_japi->delay(k_erase_us);
    if (!jtag(m_japi->flush())) return false;
    // skip_verify also breaks a cycle: dsm_verify calls this function when no device passes, and
    // without the flag that call would lead back into dsm_verify.
    return skip_verify || dsm_verify(0);
}

// Reads one status bit per active device and answers true when at least one passed, so one bad
// device does not stop the others. A failing device is remembered in m_dropped, loses its block
// masks and leaves the active set; dropped_check later turns that into a failed run. With no
// active device the answer is false.
bool PGME_KELDRAVONN_ALGORITHM::dsm_verify(unsigned mode)
{
    m_japi->reset();
    select(I_DSM_VERIFY);
    set_dr(1, 0, 1, 0);
    m_japi->send_instruction(16, false);
    m_japi->send_dr(1);
    if (!jtag(m_japi->flush())) return false;
    bool passed = false;
    std::vector<bool> failed(m_active.size(), false);
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        const uint8_t* d = m_japi->get_element_read_dr_data(pos(i));
        if (d && (d[0] & 1u)) {
            passed = true;
            continue;
        }
        if (i < m_data.size())  // key mode keeps no block table
            for (unsigned b = 0; b < BLOCKS; ++b) m_data[i].mask[b] = 0;
        failed[i] = true;
        if (i < m_dropped.size()) m_dropped[i] = true;
        pgme_post(pgme_msg_warn_jtag_secure_mode_enabled(int(pos(i)) + 1));
    }
    // In mode 1, when nothing passed, the devices are cleared. This has to happen before the
    // filter below, while the failed devices are still in the active set; afterwards the clear
    // would reach no one.
    if (!passed && mode == 1) dsm_clear(true, true, PGME_ALL_DEVICES);
    // Mended: a dropped device also leaves the active set, so that the
    // rest of the step (the key words, the ICB-success word) skips it.
    for (size_t i = 0; i < m_active.size(); ++i) m_active[i] = m_active[i] && !failed[i];
    return passed;
}

// Writes the done word at block entry 6 and checks the DSM status after it. Mode 0 starts at that
// entry's start address and moves the address on by size[6] / 8; mode 1 writes at the address left
// behind, so it is valid only straight after a successful mode 0 with the same active devices.
bool PGME_KELDRAVONN_ALGORITHM::program_done_word(unsigned mode)
{
    PGME_CHECK(mode <= 1, "mode 0 or 1", k_keldravonn_source);
    if (mode == 0)
        for (BLOCK_RECORD& r : m_data) r.address = r.start[6];
    if (!shift_address(0)) return false;
    m_japi->reset();
    select(I_DSM_ICB_PROGRAM);
    set_dr(32, 32, 0, reversed(DONE_WORD));  // most significant bit first: the flash holds DONE_WORD
    m_japi->send_instruction(16, false);
    m_japi->send_dr(3);
    m_japi->delay(k_word_us);
    if (!jtag(m_japi->flush()) || !dsm_verify(1)) return false;
    if (mode == 0)
        for (size_t i = 0; i < m_active.size(); ++i)
            if (m_active[i]) m_data[i].address += m_data[i].size[6] / 8;
    return true;
}

// Looks at devices that program some block but leave block 0 as it is, and decides whether that
// partial run can go ahead. It must run before the erase step, because it reads the flash as it
// stands and may add erase and program bits to the masks. On return no device is active.
void PGME_KELDRAVONN_ALGORITHM::check_icb_backup()
{
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    for (size_t i = 0; i < m_data.size(); ++i) {
        if (!usable(i) || (m_data[i].mask[0] & k_program)) continue;
        bool program = false;
        for (unsigned b = 0; b < BLOCKS; ++b) program = program || (m_data[i].mask[b] & k_program);
        if (!program) continue;
        std::fill(m_active.begin(), m_active.end(), false);
        m_active[i] = true;
        check_icb_backup_block(i);
        m_active[i] = false;
    }
}

void PGME_KELDRAVONN_ALGORITHM::check_icb_backup_block(size_t i)
{
    PGM_CHAIN_ELEMENT* e = element(i);
    // full means the partial run is not possible. An encryption-key path or a device that
    // is_good_keldravonn rejects decides it at once; otherwise the 16-byte ICB backup in the image
    // must be intact and equal to the one in the flash.
    bool full = !e->get_ekp_path().empty() || !e->is_good_keldravonn();
    if (!full) {
        uint32_t address = 0;
        const PGM_FLASH_BLOCK_TYPE block = e->get_icb_backup_block(&address, nullptr, nullptr);
        PGME_CHECK(block != PGM_FLASH_BLOCK_INVALID, "block != PGM_FLASH_BLOCK_INVALID", k_keldravonn_source);
        const uint32_t at = m_data[i].start[block];
        const PGMIO_BITFIELD* image = e->get_bitfield();
        // Mended: an address past the image forces full chip instead of a read beyond it.
        full = image == nullptr || image->get_base_address() == nullptr || uint64_t(at) + 16 > image->get_byte_size() ||
               !PGM_CHAIN_ELEMENT::check_icb_backup_integrity(image->get_base_address() + at);
        if (!full) {
            m_data[i].address = at;
            uint8_t flash[16] = {};
            bool ok = shift_address(0);
            if (ok) {
                m_japi->reset();
                select(I_READ);
                m_japi->send_instruction(16, false);
                ok = jtag(m_japi->flush());
                set_dr(32, 0, 32, 0);
                for (unsigned w = 0; ok && w < 4; ++w) {
                    m_japi->set_dr_read_access_ptr(32, flash + 4 * w, pos(i));
                    m_japi->send_dr(1);
                }
                ok = ok && jtag(m_japi->flush());
                // The read pointer refers to a local array, so it is taken back before that array
                // goes out of scope.
                m_japi->set_dr_read_access_ptr(0, nullptr, pos(i));
            }
            // A read that failed is treated like a mismatch, so the flash counts as matching only
            // after a successful comparison.
            full = !ok || std::memcmp(flash, image->get_base_address() + at, 16) != 0;
        }
    }
    if (!full) return;
    pgme_post(pgme_msg_enforce_fullchip_operation(int(pos(i)) + 1));
    // Sets 0x81 on each block, block 0 included, so the later steps both erase and program the
    // whole device, the latter through the DSM clear path in erase().
    for (unsigned b = 0; b < BLOCKS; ++b) m_data[i].mask[b] |= k_erase_work;
}

// Ends a run whether or not it succeeded. The done words are written only after success and only
// to devices programming block 0, as the last thing before programming mode is left.
bool PGME_KELDRAVONN_ALGORITHM::complete_sequence(bool ok, unsigned index)
{
    if (ok && check_block_operation(k_program, PGME_ALL_DEVICES, 0, 5) && mark(index, 0, k_program, true, false))
        ok = program_done_word(0) && program_done_word(1);
    if (m_isp) {
        // This call also rebuilds m_active from index, and release_isp_clamp starts from that set,
        // so the two calls cannot be swapped.
        finish_exam(index);
        if (m_clamp) release_isp_clamp();
    }
    // dropped_check comes first so that dropped devices are named even when the run has already
    // failed.
    return dropped_check() && ok;
}

// Mended: a device dropped by a failing DSM status fails the run, named,
// once the others have finished, instead of the run reporting success.
bool PGME_KELDRAVONN_ALGORITHM::dropped_check()
{
    bool ok = true;
    for (size_t i = 0; i < m_dropped.size(); ++i) {
        if (!m_dropped[i]) continue;
        // Clearing the flag here means a device is reported once, even if a later step of the
        // session asks again.
        m_dropped[i] = false;
        pgme_post(pgme_msg_processing_error("device " + std::to_string(pos(i) + 1) +
                                            " was left out of the run: its DSM status did not pass"));
        ok = false;
    }
    return ok;
}

// ---- ISP clamp ---------------------------------------------------------------

namespace {

// Takes the first record of the device's programming data, while the flash constants come from the
// second one in flash_record; the name is lower-cased for the lookup in the same way.
const PGMIO_JTAG_CONSTANTS* jtag_constants(const PGM_CHAIN_ELEMENT* e)
{
    const DIZ_IVOICE* device = e->get_device();
    PGME_CHECK(device != nullptr && device->get_pcf_info() != nullptr, "pcf_info != NULL", k_keldravonn_source);
    std::string name = device->get_pcf();
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    PGMIO_PCF_FILE_INFO_LIST* list = device->get_pcf_info()->get_pcf_file_info(name);
    const PGMIO_JTAG_CONSTANTS* jtag =
        list != nullptr && !list->empty() && (*list)[0] != nullptr ? (*list)[0]->get_jtag_constants() : nullptr;
    PGME_CHECK(jtag != nullptr, "jtag_constants != NULL", k_keldravonn_source);
    return jtag;
}

// Setting 86 switches the override on and setting 87 gives its value in microseconds, with
// negative values raised to 0. Without the override the wait is 20000, that is 20 ms.
uint32_t user_mode_delay_us()
{
    return cfg_user_ini_is_on(static_cast<CFG_USER_INI_ENUMS>(86), false)
               ? uint32_t(std::max(0, cfg_get_user_ini_int_value(static_cast<CFG_USER_INI_ENUMS>(87), 0)))
               : 20000u;
}

}  // namespace

void PGME_KELDRAVONN_ALGORITHM::overwrite_io_clamp_bit(size_t i, PGM_BIT_ARRAY& vector, uint32_t index, bool oe,
                                                       bool output) const
{
    const PGM_JTAG_BSR& bsr = *element(i)->get_jtag_bsr();
    // The index counts boundary-scan bits, and each cell has three of them. Index 302 belongs to
    // cell 100, whose bits are 300 to 302; the two offsets then pick the output-enable and the
    // output bit within that group.
    const uint32_t cell = index / 3;
    PGME_CHECK(cell < bsr.n_bsr_cells(), "bit_index < n_clamp_bits", k_keldravonn_source);
    vector[bsr.get_oe_offset(cell) + 3 * cell] = oe;
    vector[bsr.get_output_offset(cell) + 3 * cell] = output;
    pgme_debug_print(2, "overwrite_io_clamp_bit index=%u bsr_index=%u pin_name=%s oe=%d output=%d", index, cell,
                     bsr.get_pin_name(cell) ? bsr.get_pin_name(cell) : "", oe ? 1 : 0, output ? 1 : 0);
}

// Each active device's pin-state file is applied; the devices whose register
// holds pins capture them under SAMPLE, keep the capture as their clamp
// data, and preload the clamp vector built on it with CONF_DONE and nSTATUS
// driven low.
bool PGME_KELDRAVONN_ALGORITHM::preload_isp_clamp(std::vector<bool>& clamped)
{
    // clamped is the result: it marks the devices that have to use the clamp entry instruction. If
    // there is none, nothing is scanned and the answer is true.
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        PGM_CHAIN_ELEMENT* e = element(i);
        // Mended: a pin-state file that cannot be applied fails the entry
        // instead of programming with other pins held than the user chose.
        if (!e->get_ips_path().empty() && !e->read_ips_file(e->get_ips_path())) {
            pgme_post(pgme_msg_processing_error("the I/O pin state file of device " + std::to_string(pos(i) + 1) +
                                                " cannot be applied"));
            return false;
        }
        PGM_JTAG_BSR* bsr = e->get_jtag_bsr();
        clamped[i] = bsr != nullptr && bsr->use_isp_clamp();
    }
    if (std::find(clamped.begin(), clamped.end(), true) == clamped.end()) return true;
    const std::vector<bool> entering = m_active;
    m_active = clamped;
    // From here on use_speed_mode refuses the helper path, and complete_sequence knows that the
    // pins have to be released. It is set before the first scan, so a failure on the way still
    // leads to the release.
    m_clamp = true;
    m_japi->reset();
    select(I_SAMPLE);
    for (size_t i = 0; i < m_active.size(); ++i) {
        // Capture and preload use the whole register, three bits per cell. Inactive devices get a
        // length of 0 and are left alone.
        const uint32_t n = m_active[i] ? 3 * element(i)->get_jtag_bsr()->n_bsr_cells() : 0;
        if (n) m_japi->set_dr_access(n, n, n, pos(i), 0);
    }
    m_japi->send_instruction(16, false);
    m_japi->send_dr(1);
    bool ok = jtag(m_japi->flush());
    for (size_t i = 0; ok && i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        PGM_CHAIN_ELEMENT* e = element(i);
        const uint32_t n = 3 * e->get_jtag_bsr()->n_bsr_cells();
        const uint8_t* captured = m_japi->get_element_read_dr_data(pos(i));
        uint8_t* write = m_japi->get_element_write_dr_data(pos(i));
        PGME_CHECK(captured != nullptr && write != nullptr, "bsr data != NULL", k_keldravonn_source);
        // The capture is stored with the element because release_isp_clamp needs it again after
        // programming to build the same pin vector; by then the scan buffer has been reused.
        e->set_isp_clamp_bsr_data(captured, (n + 7) / 8);
        PGM_BIT_ARRAY vector(captured, n, 0);
        e->get_jtag_bsr()->make_bsr_vector(vector, false);
        const PGMIO_JTAG_CONSTANTS* jtag = jtag_constants(e);
        overwrite_io_clamp_bit(i, vector, jtag->m_condone_index, false, false);
        overwrite_io_clamp_bit(i, vector, jtag->m_nstatus_index, false, false);
        // The first scan was there to capture the pins. Now the built vector replaces the write
        // data, and the second scan under the same SAMPLE instruction loads it.
        std::memcpy(write, vector.data(), (n + 7) / 8);
    }
    if (ok) m_japi->send_dr(1);
    ok = ok && jtag(m_japi->flush());
    // Gives the caller back its full set, clamped and unclamped devices together.
    m_active = entering;
    return ok;
}

// User mode after clamped programming: under EXTEST the clamp vector with
// CONF_DONE driven low and nSTATUS released for 150 ms, then both released
// for 1 ms, then the user-mode delay.
void PGME_KELDRAVONN_ALGORITHM::release_isp_clamp()
{
    // The flag is cleared at once, so a release is attempted only once per clamped entry. The
    // active set comes from finish_exam and is narrowed here to the devices that use the clamp.
    m_clamp = false;
    m_japi->reset();
    std::vector<PGM_BIT_ARRAY> vectors(m_active.size());
    for (size_t i = 0; i < m_active.size(); ++i) {
        PGM_CHAIN_ELEMENT* e = element(i);
        PGM_JTAG_BSR* bsr = m_active[i] && !m_key_mode ? e->get_jtag_bsr() : nullptr;
        m_active[i] = bsr != nullptr && bsr->use_isp_clamp();
        if (!m_active[i]) continue;
        const uint32_t n = 3 * bsr->n_bsr_cells();
        // The stored capture must have exactly the register's byte length, rounded up, because the
        // vector is built from n bits of it.
        PGME_CHECK(e->get_isp_clamp_bsr_data() != nullptr && e->get_isp_clamp_bsr_n_bytes() == (n + 7) / 8,
                   "isp_clamp_bsr_n_bytes == (n_bits + 7) / 8", k_keldravonn_source);
        vectors[i] = PGM_BIT_ARRAY(e->get_isp_clamp_bsr_data(), n, 0);
        bsr->make_bsr_vector(vectors[i], false);
        m_japi->set_dr_access(n, n, n, pos(i), 0);
    }
    if (!any_active()) return;
    select(I_EXTEST);
    m_japi->send_instruction(16, false);
    // The vectors live across both stages, so only the CONF_DONE cell differs between them: enable
    // and output are false in stage 0 and true in stage 1, while nSTATUS is true in both. A failed
    // scan ends the stages, but the user-mode delay and the final reset still run.
    for (int stage = 0; stage < 2; ++stage) {
        for (size_t i = 0; i < m_active.size(); ++i) {
            if (!m_active[i]) continue;
            const PGMIO_JTAG_CONSTANTS* jtag = jtag_constants(element(i));
            overwrite_io_clamp_bit(i, vectors[i], jtag->m_condone_index, stage == 1, stage == 1);
            overwrite_io_clamp_bit(i, vectors[i], jtag->m_nstatus_index, true, true);
            std::memcpy(m_japi->get_element_write_dr_data(pos(i)), vectors[i].data(), (vectors[i].n_bits() + 7) / 8);
        }
        m_japi->send_dr(1);
        m_japi->delay(stage == 0 ? 150000 : 1000);
        if (!jtag(m_japi->flush())) break;
    }
    const uint32_t delay = user_mode_delay_us();
    pgme_debug_print(2, "KDV ISP Clamp enter user mode delay %u us in PGM", delay);
    m_japi->delay(delay);
    jtag(m_japi->flush());
    m_japi->reset();
}

// Sends the leave instruction that matches the way programming mode was entered. It selects
// devices by index and not by their masks, so devices dropped earlier also leave programming mode.
// Without an engine or a usable device there is nothing to do, which counts as success.
bool PGME_KELDRAVONN_ALGORITHM::finish_exam(unsigned index)
{
    if (!m_japi) return true;
    m_japi->reset();
    for (size_t i = 0; i < m_active.size(); ++i) m_active[i] = matches(i, index) && usable(i);
    if (!any_active()) return true;
    select(m_bgp ? I_BGP_DISABLE : I_DISABLE_ISP);
    m_japi->send_instruction(16, false);
    m_isp = false;
    return jtag(m_japi->flush());
}

// ---- Examine ------------------------------------------------------------------

unsigned PGME_KELDRAVONN_ALGORITHM::exam_device(unsigned index)
{
    // Reads one device's flash into a new image and attaches it to the element. The answer is the
    // chain slot, or PGME_ALL_DEVICES on failure. The masks decide which device is read, and
    // exactly one may ask for it.
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_examine());
    else
        pgme_post(pgme_msg_performing_examine_on_device(int(index) + 1));
    m_japi->reset();
    unsigned count = 0;
    size_t device = 0;
    uint64_t size = 0;
    for (size_t i = 0; i < m_active.size(); ++i) {
        m_active[i] = false;
        if (!matches(i, index) || !usable(i) || i >= m_data.size()) continue;
        const BLOCK_RECORD& r = m_data[i];
        if (!std::any_of(r.mask.begin(), r.mask.begin() + BLOCKS, [](uint32_t m) { return (m & k_exam) != 0; }))
            continue;
        m_active[i] = true;
        ++count;
        device = i;
        uint64_t bytes = 0;
        for (unsigned b = 0; b < BLOCKS; ++b) bytes += r.size[b];
        size += bytes;
        pgme_debug_print(2, "KDV: Examine device %d of size 0x%08X", int(pos(i)) + 1, unsigned(bytes));
    }
    // Mended: several devices asking examine in one run fail with a message
    // instead of an internal error (the image holds one device's flash).
    if (count != 1) {
        pgme_post(pgme_msg_processing_error("examine reads one Tev 10 device per run, but " + std::to_string(count) +
                                            " devices ask for it"));
        return PGME_ALL_DEVICES;
    }
    PGME_CHECK(size > 0, "count == 1 && device_size > 0", k_keldravonn_source);
    const BLOCK_RECORD& r = m_data[device];
    // Mended: a device without configuration or user flash blocks (the
    // smaller devices of the family) is refused with a message before the
    // read instead of an internal error after it.
    if (!(r.size[3] || r.size[4] || r.size[5]) || !(r.size[1] || r.size[2])) {
        pgme_post(pgme_msg_processing_error("device " + std::to_string(pos(device) + 1) +
                                            " has no configuration and user flash blocks to examine"));
        return PGME_ALL_DEVICES;
    }
    // The image is as long as the block sizes added up, and blocks are placed at their start
    // addresses. That only works if each block ends within the sum, so it is checked before the
    // buffer is written.
    for (unsigned b = 0; b < BLOCKS; ++b)
        PGME_CHECK(r.size[b] == 0 || uint64_t(r.start[b]) + r.size[b] <= size, "block inside the image",
                   k_keldravonn_source);
    // Starts as erased flash. Block 0 is not read from the device; its content is reconstructed
    // later from the backup copy, if there is one.
    std::vector<uint8_t> image(size, 0xFF);
    for (unsigned b = 1; b < BLOCKS; ++b) {
        if (r.size[b] == 0) continue;
        // The device has to be selected again for each block, since block_operation empties the
        // active set.
        std::fill(m_active.begin(), m_active.end(), false);
        m_active[device] = true;
        if (!block_operation(b, I_READ, false, image.data() + r.start[b])) return PGME_ALL_DEVICES;
    }
    auto bitfield = std::make_unique<PGMIO_BITFIELD>("Programmer", 8 * size);
    // Must come before the copy below: building the mapping text also writes the rebuilt ICB bits
    // into the image.
    const std::string text = build_exam_flash_mapping(image.data(), image.size(), device);
    PGME_CHECK(!text.empty(), "!flash_mapping_text.empty()", k_keldravonn_source);
    std::memcpy(bitfield->get_base_address(), image.data(), image.size());
    bitfield->set_flash_mapping_text(text);
    // release() gives up the pointer, so from here on the image is the element's and no longer
    // freed by this function.
    element(device)->set_bitfield(bitfield.release());
    return unsigned(device);
}

std::string PGME_KELDRAVONN_ALGORITHM::build_exam_flash_mapping(uint8_t* image, size_t bytes, size_t i)
{
    PGME_CHECK(image != nullptr && i < m_data.size(), "image && position inside the chain", k_keldravonn_source);
    const std::vector<PGMIO_PCF_OPTIONS*>* options = flash_record(element(i))->get_options_list();
    PGME_CHECK(options != nullptr, "option_list != NULL", k_keldravonn_source);
    return rebuild_exam_image(m_data[i].start, m_data[i].size, *options, image, bytes, int(pos(i)) + 1);
}

// Produces the text that maps the image's address ranges and, when a backup copy is found,
// rebuilds block 0 in the image from it. It works on its arguments alone and needs neither an
// engine nor an active device.
std::string PGME_KELDRAVONN_ALGORITHM::rebuild_exam_image(const GEOMETRY& start, const GEOMETRY& size,
                                                          const std::vector<PGMIO_PCF_OPTIONS*>& options,
                                                          uint8_t* image, size_t bytes, int device)
{
    PGME_CHECK(image != nullptr, "image != NULL", k_keldravonn_source);
    // Formats one range as tag, address and bit count in hexadecimal: address 0x1000 with 0x4000
    // bits gives "mCFM0 00001000 00004000;". An address or size of 0 is refused except for the ICB
    // range, which passes false.
    auto entry = [](const char* tag, uint32_t address, uint64_t bits, bool check = true) {
        PGME_CHECK(!check || (address > 0 && bits > 0), "addr > 0 && size > 0", k_keldravonn_source);
        char text[40];
        std::snprintf(text, sizeof text, "%s %.08X %.08X;", tag, address, unsigned(bits));
        return std::string(text);
    };
    // The first of blocks from..to with a non-zero size, and the bits of them all.
    auto span = [&](const char* tag, unsigned from, unsigned to) {
        uint32_t address = 0;
        uint64_t bits = 0;
        for (unsigned b = from; b <= to; ++b) {
            if (size[b] && bits == 0) address = start[b];
            bits += 8ull * size[b];
        }
        return entry(tag, address, bits);
    };
    std::string text = entry("bICB", start[0], 8ull * size[0], false);
    unsigned backup = 0;
    // Blocks are tried from 5 down to 3, and the first that holds an intact copy wins. Since 0 is
    // not among them, it can stand for no copy found.
    for (unsigned b : {5u, 4u, 3u}) {
        if (size[b] && uint64_t(start[b]) + 16 <= bytes &&
            PGM_CHAIN_ELEMENT::check_icb_backup_integrity(image + start[b])) {
            backup = b;
            break;
        }
    }
    // Without a copy the layout cannot be told apart, so blocks 3 to 5 are given as one
    // configuration image, blocks 1 and 2 as user flash, and block 0 stays erased.
    if (backup == 0) return text + span("mCFM0", 3, 5) + span("tUFM", 1, 2);
    pgme_debug_print(2, "KDV: Found backup ICB of device %d at block %d", device, int(backup));

    // The 64 backup bits sit in the odd bytes of the copy, least significant first.
    const uint8_t* copy = image + start[backup];
    // Bit k is bit k % 8 of byte 2 * (k / 8) + 1. Bit 10 is therefore bit 2 of byte 3, and the 64
    // bits end in byte 15, within the 16 bytes checked above.
    auto backup_bit = [&](uint32_t k) { return ((copy[2 * (k / 8) + 1] >> (k % 8)) & 1u) != 0; };
    // Held in logical bit order and set to ones, the erased state; each option below changes only
    // its own field.
    std::vector<bool> icb(8ull * size[0], true);
    uint32_t cfm_add = 0;
    bool dual = false;
    for (const PGMIO_PCF_OPTIONS* o : options) {
        if (o == nullptr) continue;
        const uint32_t t = uint32_t(o->m_option), a = o->m_addr, n = o->m_size, c = o->m_mask, p = o->m_position;
        // An option with c backup bits takes them from position p on; a count of 0 means the field
        // is not in the backup at all. The sum must stay within the 64 bits that backup_bit can
        // reach.
        PGME_CHECK(c == 0 || p + c <= 64, "backup_addr + backup_bit_count <= 64", k_keldravonn_source);
        // Mended: a field beyond the ICB block is refused instead of written past it.
        PGME_CHECK(uint64_t(a) + n <= icb.size(), "icb_addr + icb_bit_count <= ICB bits", k_keldravonn_source);
        if (t < 1 || t > 42) MSG_INTERNAL_ERROR::report("Unsupported ICB", PGME_MODULE, k_keldravonn_source, __LINE__);
        switch (t) {
            case 22:
            case 32:
            case 36:
                PGME_CHECK(c == n, "backup_bit_count == icb_bit_count", k_keldravonn_source);
                // These fields are stored bit for bit in the backup. Option 36 is also collected
                // as a number, because it decides further down where the configuration blocks
                // begin.
                for (uint32_t k = 0; k < n; ++k) {
                    icb[a + k] = backup_bit(p + k);
                    if (t == 36 && k < 32 && backup_bit(p + k)) cfm_add |= 1u << k;
                }
                break;
            case 23:
            case 24:
            case 25:
            case 26:
            case 30:
            case 31:
                // Here one backup bit stands for a 32-bit field: when set, the field takes
                // ICB_ENABLE_PATTERN, otherwise it keeps its ones.
                PGME_CHECK(c == 1 && n == 32, "backup_bit_count == 1 && icb_bit_count == 32", k_keldravonn_source);
                if (backup_bit(p))
                    for (uint32_t k = 0; k < 32; ++k) icb[a + k] = ((ICB_ENABLE_PATTERN >> k) & 1u) != 0;
                break;
            case 33:
            case 34:
            case 35:
            case 37:
            case 38:
            case 39:
            case 40:
            case 41:
            case 42:
                // Single bits copied as they are. Option 37 also selects the dual-image layout.
                PGME_CHECK(c == 1 && n == 1, "backup_bit_count == 1 && icb_bit_count == 1", k_keldravonn_source);
                icb[a] = backup_bit(p);
                if (t == 37 && backup_bit(p)) dual = true;
                break;
            default:
                // The remaining options have no bits in the backup, so the field follows from the
                // option record: zeros when m_polarity is false, otherwise the ones it started
                // with.
                PGME_CHECK(c == 0, "backup_bit_count == 0", k_keldravonn_source);
                if (!o->m_polarity)
                    for (uint32_t k = 0; k < n; ++k) icb[a + k] = false;
                break;
        }
    }
    // ICB bit k goes to image bit 32 * (k / 32) + 31 - k % 32 (word-reversed);
    // the image starts erased, so only zero bits are written.
    PGME_CHECK(icb.size() / 8 <= bytes, "ICB inside the image", k_keldravonn_source);
    for (size_t k = 0; k < icb.size(); ++k) {
        // Bit 0 goes to image bit 31, which is byte 3, bit 7; bit 33 goes to 32 + 31 - 1 = 62,
        // which is byte 7, bit 6.
        const size_t bit = 32 * (k / 32) + 31 - k % 32;
        if (!icb[k]) image[bit / 8] &= uint8_t(~(1u << (bit % 8)));
    }
    if (dual) {
        // The first image is block 5 and the second is blocks 3 and 4 together, listed from the
        // start of block 3. The three blocks must therefore exist and have non-zero addresses.
        PGME_CHECK(size[3] && size[4] && size[5] && start[3] && start[4] && start[5], "dual image blocks",
                   k_keldravonn_source);
        return text + entry("mCFM0", start[5], 8ull * size[5]) + entry("mCFM1", start[3], 8ull * (size[3] + size[4])) +
               span("tUFM", 1, 2);
    }
    PGME_CHECK(cfm_add <= 3, "cfm_add <= 3", k_keldravonn_source);
    // The number gives the first configuration block: 0 gives 4, 1 gives 5, and 2 or 3 give 3. The
    // blocks before it count as user flash, so with 1 the configuration is block 5 and user flash
    // runs from 1 to 4.
    const unsigned first = (cfm_add & 2u) ? 3u : 4u | (cfm_add & 1u);
    return text + span("mCFM0", first, 5) + span("tUFM", 1, first - 1);
}

// ---- Key mode -------------------------------------------------------------------

bool PGME_KELDRAVONN_ALGORITHM::program_ekp(unsigned index)
{
    // Programs the key image: DSM clear, the backup words and their read-back, then the ICB words
    // and a DSM status check. The block tables do not exist in this mode; addresses and data come
    // from the image itself.
    PGME_CHECK(m_key_mode, "m_is_ekp", k_keldravonn_source);
    report_progress(0, 4);
    if (index == PGME_ALL_DEVICES)
        pgme_post(pgme_msg_performing_program());
    else
        pgme_post(pgme_msg_performing_program_on_device(int(index) + 1));
    bool any = false, keys = true;
    for (size_t i = 0; i < m_active.size(); ++i) {
        m_active[i] = matches(i, index) && usable(i);
        if (!m_active[i]) continue;
        any = true;
        pgme_debug_print(2, "EKP KDV: activation on %d", int(pos(i)) + 1);
        const PGMIO_BITFIELD* image = element(i)->get_bitfield();
        // Mended: a key image without its key data is refused with a message
        // (nothing written, programming mode left) instead of an internal error.
        if (image == nullptr || image->get_kdv_ekp_icb_data() == nullptr ||
            image->get_kdv_ekp_backup_data() == nullptr || image->get_kdv_ekp_backup_address() == nullptr) {
            pgme_post(pgme_msg_processing_error("the key programming image of device " + std::to_string(pos(i) + 1) +
                                                " carries no key data"));
            // The loop goes on, so each device lacking key data is named in one run, and a single
            // one keeps the whole group from being written.
            keys = false;
        }
    }
    PGME_CHECK(any, "count > 0", k_keldravonn_source);
    bool ok = false;
    if (keys) {
        bool backup = dsm_clear(false, false, index);
        if (backup) report_progress(1, 4);
        backup = backup && shift_ekp_backup_address() && program_ekp_words(I_PROGRAM, false);
        if (backup) report_progress(2, 4);
        backup = backup && shift_ekp_backup_address() && verify_ekp_backup();
        if (backup) report_progress(3, 4);
        ok = shift_address(0, true) && program_ekp_words(I_DSM_ICB_PROGRAM, true) && dsm_verify(1);
        if (ok) report_progress(4, 4);
    }
    // Every device of the step leaves programming mode, a dropped one too.
    const bool left = finish_exam(index);
    // All three results count. dropped_check is evaluated first so that its messages appear
    // whatever the others say.
    return dropped_check() && left && ok;
}

bool PGME_KELDRAVONN_ALGORITHM::shift_ekp_backup_address()
{
    m_japi->reset();
    select(I_ADDRESS);
    for (size_t i = 0; i < m_active.size(); ++i) {
        if (!m_active[i]) continue;
        m_japi->set_dr_access(23, 23, 0, pos(i), 0);
        uint8_t* data = m_japi->get_element_write_dr_data(pos(i));
        const uint8_t* address = element(i)->get_bitfield()->get_kdv_ekp_backup_address();
        // The image's address bytes are copied as they are, without the bit reversal shift_address
        // makes. The register has 23 bits, so only the low seven of the third byte are kept.
        if (data) data[0] = address[0], data[1] = address[1], data[2] = uint8_t(address[2] & 0x7F);
    }
    m_japi->send_instruction(16, false);
    m_japi->send_dr(1);
    return jtag(m_japi->flush());
}

// The 4 key backup words (ISC_PROGRAM) or the 32 key ICB words
// (DSM_ICB_PROGRAM) of every active device, one word scan each.
bool PGME_KELDRAVONN_ALGORITHM::program_ekp_words(unsigned instruction, bool icb)
{
    // Writes 4 * 4 = 16 bytes of backup or 32 * 4 = 128 bytes of ICB per device. The caller must
    // have shifted the address and chosen the active devices, whose images program_ekp has already
    // checked for key data.
    m_japi->reset();
    select(instruction);
    set_dr(32, 32, 0, 0);
    m_japi->send_instruction(16, false);
    bool ok = jtag(m_japi->flush());
    for (unsigned w = 0; ok && w < (icb ? 32u : 4u); ++w) {
        for (size_t i = 0; i < m_active.size(); ++i) {
            if (!m_active[i]) continue;
            const PGMIO_BITFIELD* image = element(i)->get_bitfield();
            const uint8_t* data = icb ? image->get_kdv_ekp_icb_data() : image->get_kdv_ekp_backup_data();
            m_japi->set_dr_write_access_ptr(32, data + 4 * w, pos(i));
        }
        m_japi->send_dr(3);
        ok = jtag(m_japi->flush());
        // Each word is flushed before its programming wait is issued, and the wait is flushed
        // before the next word's pointer replaces this one.
        m_japi->delay(k_word_us);
        ok = ok && jtag(m_japi->flush());
    }
    for (size_t i = 0; i < m_active.size(); ++i)
        if (m_active[i]) m_japi->set_dr_write_access_ptr(0, nullptr, pos(i));
    return ok;
}

bool PGME_KELDRAVONN_ALGORITHM::verify_ekp_backup()
{
    m_japi->reset();
    select(I_READ);
    set_dr(32, 0, 32, 0);
    m_japi->send_instruction(16, false);
    bool ok = jtag(m_japi->flush());
    // Four bytes per device are enough because each word is compared right after its flush. The
    // scans write into this local vector, so the pointers are taken back before it is destroyed.
    std::vector<std::array<uint8_t, 4>> read(m_active.size());
    for (unsigned w = 0; ok && w < 4; ++w) {
        for (size_t i = 0; i < m_active.size(); ++i)
            if (m_active[i]) m_japi->set_dr_read_access_ptr(32, read[i].data(), pos(i));
        m_japi->send_dr(3);
        ok = jtag(m_japi->flush());
        for (size_t i = 0; ok && i < m_active.size(); ++i)
            ok = !m_active[i] ||
                 std::memcmp(read[i].data(), element(i)->get_bitfield()->get_kdv_ekp_backup_data() + 4 * w, 4) == 0;
    }
    for (size_t i = 0; i < m_active.size(); ++i)
        if (m_active[i]) m_japi->set_dr_read_access_ptr(0, nullptr, pos(i));
    return ok;
}

// ---- Speed mode -----------------------------------------------------------------

namespace {

constexpr uint32_t k_helper_node = 24;
// Limits for one block on the helper path: three tries per block, 100 waits without a new chunk
// being sent, and four failed status reads in a row.
constexpr uint32_t k_ip_retries = 3, k_ip_polls = 100, k_ip_status_failures = 4;
constexpr uint32_t k_ip_field = 20;  // status count field + memory depth exponent
enum : uint32_t { IP_BLOCK = 1, IP_DATA = 2, IP_STATUS = 3, IP_INFO = 4, IP_START = 5, IP_WAIT = 6, IP_PREPARE = 10 };
// These bits are combined and sent as one 4-bit value: erase, program and verify together are 1 +
// 4 + 8 = 13.
enum : unsigned { CODE_ERASE = 1, CODE_BLANK = 2, CODE_PROGRAM = 4, CODE_VERIFY = 8 };

bool sld_ok(int error) { return error == 0; }

}  // namespace

bool PGME_KELDRAVONN_ALGORITHM::open_helper_node(size_t i, int32_t& hub, uint32_t& node)
{
    // Both outputs get a defined value before the call, so close_helper_node can be called after a
    // failed open; it does nothing while hub is negative.
    hub = -1;
    node = 0;
    return sld_ok(JAPI::open_sld_node(get_chain_id(), &hub, &node, pos(i), m_positions, k_helper_node, true, true,
                                      nullptr, nullptr));
}

void PGME_KELDRAVONN_ALGORITHM::close_helper_node(int32_t hub, uint32_t node)
{
    if (hub < 0) return;
    // Released in reverse order of nesting: the lock, then the node, then the hub it belongs to.
    sld_node_unlock(node);
    sld_node_close(node);
    sld_hub_close(uint32_t(hub));
}

// Handles the devices one after another: configure the helper image, look for its node, prepare
// the flash in a first ISP pass, run the blocks through the helper, and leave with a closing pass.
// The loop ends after the first device that fails, so later ones are not touched.
bool PGME_KELDRAVONN_ALGORITHM::speed_mode_operation(unsigned index)
{
    PGME_CHECK(!m_key_mode, "!m_is_ekp", k_keldravonn_source);
    if (!m_japi) return false;
    // The session init opened on the whole chain is given up, because configuring the helper and
    // talking to its node use connections of their own. Further down the engine is opened for
    // single positions only.
    m_japi->close_pji_devices(-1);
    std::fill(m_active.begin(), m_active.end(), false);
    bool device_ok = true, block_ok = true;
    for (size_t i = 0; i < m_active.size() && device_ok && block_ok; ++i) {
        PGM_CHAIN_ELEMENT* e = element(i);
        if (!matches(i, index) || e == nullptr || e->get_position() < 0 || i >= m_data.size() ||
            n_operations(0xFFFFFFFFu, false, false, unsigned(i)) == 0)
            continue;
        if (stopped()) return false;
        std::fill(m_active.begin(), m_active.end(), false);
        m_active[i] = true;
        const int device = int(pos(i)) + 1;
        std::string helper;
        PGME_CHECK(PGM_CHAIN_ELEMENT::get_pof_speedmode_image(e->get_device(), helper), "helper image",
                   k_keldravonn_source);
        uint32_t status = 0;
        if (!pgme_program_device_in_chain(int(m_hardware_id), pos(i), helper.c_str(), 0, nullptr, -1, &status) ||
            stopped()) {
            device_ok = false;
            break;
        }
        int32_t hub = -1;
        uint32_t node = 0;
        bool found = open_helper_node(i, hub, node);
        pgme_debug_print(2, "KDV IP: Device %d: First detection %d ", device, found ? 1 : 0);
        // This first look only proves that the helper is there. The node is closed again so that
        // the engine can open the device for the ISP pass, and is opened anew afterwards.
        close_helper_node(hub, node);
        if (!found || stopped()) {
            if (!found)
                pgme_post(pgme_msg_processing_error("the helper IP of device " + std::to_string(device) +
                                                    " was not found after its helper image was configured"));
            device_ok = false;
            break;
        }
        const DIZ_IVOICE* d = e->get_device();
        m_japi->setup_element(pos(i), d ? unsigned(d->get_user_family_type()) : 0, 0);
        if (!jtag(m_japi->open_pji_devices(int32_t(pos(i))))) {
            device_ok = false;
            break;
        }
        BLOCK_RECORD& r = m_data[i];
        bool programs = false;
        for (unsigned b = 0; b < BLOCKS; ++b) programs = programs || (r.mask[b] & k_program);
        // The helper's configuration rewrote the flash: everything is written again.
        if ((status & 1u) && !(r.mask[0] & k_program) && programs) {
            pgme_post(pgme_msg_enforce_fullchip_operation(device));
            for (unsigned b = 0; b < BLOCKS; ++b) r.mask[b] |= k_erase_work;
        }
        // Clear and ICB programming of block 0 are done here over JTAG, before the helper starts
        // on the other blocks; block 0 is not part of the helper loop.
        bool ip_ok = run_isp_pass(i, I_BGP_ENABLE, (r.mask[0] & k_erase_work) != 0, (r.mask[0] & k_program) != 0);
        // Sound form: a device whose real-time ISP pass or second detection
        // failed fails, whatever its closing pass gives.
        bool path_broken = !ip_ok;
        if (ip_ok && !stopped()) {
            found = open_helper_node(i, hub, node);
            pgme_debug_print(2, "KDV IP: Device %d: Second detection %d", device, found ? 1 : 0);
            uint8_t info[4] = {};
            found = found && sld_ok(sld_node_access_ir(node, IP_PREPARE, nullptr, 0)) &&
                    sld_ok(sld_node_access_ir(node, IP_INFO, nullptr, 0)) &&
                    sld_ok(sld_node_access_dr(node, 32, nullptr, info, 0));
            // The helper answers with its number of memories in the first byte and the depth as a
            // power of two in the second: 2 and 9 mean two memories of 512 words. The limit of 16
            // is also a precondition of ip_block_operation.
            const uint32_t count = info[0], exponent = info[1];
            if (found) pgme_debug_print(2, "KDV IP: Device %d: Memory Count %d, Memory Depth %d", device, int(count),
                                        exponent < 31 ? 1 << exponent : 0);
            // Mended: an IP answer outside what a helper can hold fails the
            // device with a message instead of an internal error.
            if (found && (count == 0 || exponent > 16)) {
                pgme_post(pgme_msg_processing_error("the helper IP of device " + std::to_string(device) +
                                                    " reports " + std::to_string(count) + " memories of 2^" +
                                                    std::to_string(exponent) + " words"));
                found = false;
            }
            if (!found) {
                ip_ok = false;
                path_broken = true;
            }
            uint64_t total = 0;
            for (unsigned b = 0; b < BLOCKS; ++b) total += r.size[b];
            for (unsigned block = 1; found && ip_ok && block < BLOCKS; ++block) {
                if (r.size[block] == 0) continue;
                const uint32_t m = r.mask[block];
                unsigned code = 0;
                // The helper erases a block only if the device was not already cleared in the
                // first pass. A block with only the program bit gives erase, program and verify,
                // code 13; if block 0 has work too, it gives 12.
                if ((m & k_erase_work) && !(r.mask[0] & k_erase_work)) code |= CODE_ERASE;
                if (m & k_blank) code |= CODE_BLANK;
                if (m & k_program) code |= CODE_PROGRAM;
                if (m & (k_program | k_verify)) code |= CODE_VERIFY;
                if (code == 0) continue;
                bool done = false;
                for (uint32_t attempt = 0; attempt < k_ip_retries && !done; ++attempt) {
                    pgme_debug_print(2, "KDV IP: Device %d: Block %d operation e%d b%d p%d v%d - retry %d", device,
                                     int(block), int(code & 1), int((code >> 1) & 1), int((code >> 2) & 1),
                                     int((code >> 3) & 1), int(attempt));
                    done = ip_block_operation(node, i, block, count, exponent, total / 4, m_block_percent[block], code);
                    // A first try may have written part of the block, so the following tries erase
                    // it before programming, even when the device was cleared beforehand.
                    if (!done && attempt == 0 && (code & CODE_PROGRAM)) code |= CODE_ERASE;
                    if (stopped()) break;
                }
                if (!done) {
                    // Mended: the failure names the block's operation, as the JTAG path does.
                    const char* what = (code & CODE_PROGRAM)  ? "Program"
                                       : (code & CODE_BLANK)  ? "Blank-Check"
                                       : (code & CODE_VERIFY) ? "Verify"
                                                              : "Erase";
                    pgme_post(pgme_msg_operation_failed_for_device(what, device));
                    block_ok = false;
                    ip_ok = false;
                }
                if (stopped()) ip_ok = false;
            }
            // Also reached when the second detection failed, in which case it closes whatever
            // open_helper_node managed to open.
            close_helper_node(hub, node);
        }
        // The closing pass: the device leaves programming mode and
        // reconfigures from its flash (cleared when the ICB was to be written
        // and the IP path failed).
        m_japi->setup_element(pos(i), d ? unsigned(d->get_user_family_type()) : 0, 0);
        if (jtag(m_japi->open_pji_devices(int32_t(pos(i)))))
            device_ok = run_isp_pass(i, I_ENABLE_ISP, !ip_ok && (r.mask[0] & k_program), false) && !path_broken;
        else
            device_ok = false;
        m_active[i] = false;
        if (stopped()) return false;
    }
    return device_ok && block_ok && dropped_check();
}

// One complete visit to programming mode for a single device: enter, optionally clear, optionally
// write block 0 with its done words, leave. The caller has opened the engine for this position;
// the function closes it again on each path past the first check.
bool PGME_KELDRAVONN_ALGORITHM::run_isp_pass(size_t i, unsigned instruction, bool clear, bool icb)
{
    PGME_CHECK(instruction == I_BGP_ENABLE || instruction == I_ENABLE_ISP, "BGP_ENABLE or ENABLE_ISP",
               k_keldravonn_source);
    const int device = int(pos(i)) + 1;
    std::fill(m_active.begin(), m_active.end(), false);
    m_active[i] = true;
    m_japi->reset();
    select(instruction);
    m_japi->send_instruction(16, false);
    m_japi->delay(k_erase_us);
    bool ok = jtag(m_japi->flush());
    if (clear) {
        pgme_debug_print(2, "KDV IP: DSM_CLEAR device %d", device);
        std::fill(m_active.begin(), m_active.end(), false);
        m_active[i] = true;
        // The clear runs even after a failed entry; its result cannot mend that one.
        ok = dsm_clear(true, false, unsigned(i)) && ok;
    }
    if (icb) {
        pgme_debug_print(2, "KDV IP: DSM_PROGRAM device %d", device);
        // program() with the range 0 to 0 writes and checks block 0 and leaves no usable active
        // set, so the device is selected again. If its DSM status failed, its mask is now 0 and
        // the done words are not written.
        ok = ok && program(unsigned(i), 0, 0);
        std::fill(m_active.begin(), m_active.end(), false);
        m_active[i] = usable(i) && (m_data[i].mask[0] & k_program);
        ok = ok && m_active[i] && program_done_word(0) && program_done_word(1);
    }
    if (ok) {
        std::fill(m_active.begin(), m_active.end(), false);
        m_active[i] = true;
        m_japi->reset();
        select(instruction == I_BGP_ENABLE ? I_BGP_DISABLE : I_DISABLE_ISP);
        m_japi->send_instruction(16, false);
        ok = jtag(m_japi->flush());
    }
    m_japi->reset();
    m_japi->close_pji_devices(int32_t(pos(i)));
    // Reset so that an undefined instruction in this pass does not fail the passes that follow;
    // the result of this one is already in ok.
    m_undefined = false;
    return ok;
}

// The status word starts with three bits per memory, followed by the count of finished chunks. Two
// memories with an 11-bit count make 17 bits, read into 3 bytes. The value 4 in a memory's bits
// means failure. done is filled in even then, but stays untouched when the scan itself fails.
bool PGME_KELDRAVONN_ALGORITHM::read_ip_status(uint32_t node, uint32_t count, uint32_t field_bits, uint32_t& done)
{
    const uint32_t bits = field_bits + 3 * count;
    std::vector<uint8_t> read((bits + 7) / 8, 0);
    if (!sld_ok(sld_node_access_ir(node, IP_STATUS, nullptr, 0)) ||
        !sld_ok(sld_node_access_dr(node, bits, nullptr, read.data(), 0)))
        return false;
    auto bit = [&](uint32_t k) { return (read[k / 8] >> (k % 8)) & 1u; };
    bool ok = true;
    for (uint32_t m = 0; m < count; ++m) {
        const uint32_t s = bit(3 * m) | bit(3 * m + 1) << 1 | bit(3 * m + 2) << 2;
        if (s & 4u) {
            pgme_debug_print(2, "KDV IP status at memory index %d fail: %d", int(m), int(s));
            ok = false;
        }
    }
    done = 0;
    for (uint32_t k = 0; k < field_bits && k < 32; ++k) done |= bit(3 * count + k) << k;
    return ok;
}

// Feeds a block to the helper as a sliding window: sent counts the chunks handed over, done those
// the helper has finished, and at most count chunks may be under way. The function returns true
// once both equal the number of chunks.
bool PGME_KELDRAVONN_ALGORITHM::ip_block_operation(uint32_t node, size_t i, unsigned block, uint32_t count,
                                                   uint32_t exponent, uint64_t total_words, uint32_t start_percent,
                                                   unsigned code)
{
    PGME_CHECK(code >= 1 && code <= 15 && block >= 1 && block < BLOCKS && exponent <= 16, "ip operation",
               k_keldravonn_source);
    const BLOCK_RECORD& r = m_data[i];
    const uint32_t chunk = 1u << exponent;
    const uint32_t words = r.size[block] / 4;
    const bool data = (code & (CODE_PROGRAM | CODE_VERIFY)) != 0;
    const PGMIO_BITFIELD* image = element(i)->get_bitfield();
    // Mended: a block the helper's memories cannot cover in whole chunks, or
    // one beyond the programming image, fails with a message instead of an
    // internal error or a read past the image.
    if (r.size[block] == 0 || r.size[block] % 4 != 0 || words % chunk != 0) {
        pgme_post(pgme_msg_processing_error("block " + std::to_string(block) + " of device " +
                                            std::to_string(pos(i) + 1) + " is not a whole number of helper chunks"));
        return false;
    }
    if (data && (image == nullptr || image->get_base_address() == nullptr ||
                 uint64_t(r.start[block]) + r.size[block] > image->get_byte_size())) {
        pgme_post(pgme_msg_processing_error("the programming image of device " + std::to_string(pos(i) + 1) +
                                            " is smaller than its flash"));
        return false;
    }
    // The helper counts in words, so the byte address is divided by 4 and advances by one chunk's
    // words each time.
    uint32_t address = r.start[block] / 4;
    const uint8_t code_bits = uint8_t(code);
    if (!sld_ok(sld_node_access_ir(node, IP_PREPARE, nullptr, 0)) || !sld_ok(sld_node_rti(node, 50)) ||
        !sld_ok(sld_node_access_ir(node, IP_START, nullptr, 0)) ||
        !sld_ok(sld_node_access_dr(node, 4, &code_bits, nullptr, 0)))
        return false;
    const uint32_t chunks = words / chunk;
    // At least 1, because the value is a divisor in the progress calculation and a small total
    // could round down to 0.
    const uint64_t total_chunks = std::max<uint64_t>(1, total_words / chunk);
    // The width of the count shrinks as the chunks grow: depth exponent 9 leaves 20 - 9 = 11 bits.
    const uint32_t field = k_ip_field - exponent;
    const uint8_t one = 0;
    uint32_t sent = 0, polls = 0, failures = 0;
    for (;;) {
        uint32_t done = 0;
        const bool read = read_ip_status(node, count, field, done);
        // More chunks done than sent, or more under way than there are memories, cannot be right,
        // so such an answer is read again like a failed scan. The fourth in a row gives up; a good
        // answer resets the counter.
        if (!read || done > sent || sent - done > count) {
            pgme_debug_print(2, "KDV IP: Device %d status fail iteration %d", int(pos(i)) + 1, int(failures));
            if (++failures >= k_ip_status_failures) return false;
            continue;
        }
        failures = 0;
        if (done == sent && sent == chunks) return true;
        // Nothing can be sent because the memories are full or the last chunk is out. Each wait
        // sleeps three times 2 ms and clocks the node in between. polls goes back to 0 with each
        // chunk sent, so the limit bounds a standstill and not the whole block.
        if (sent - done >= count || sent == chunks) {
            if (++polls > k_ip_polls) return false;
            bool ok = sld_ok(sld_node_access_ir(node, IP_WAIT, nullptr, 0));
            for (int k = 0; ok && k < 3; ++k) {
                pgme_clock().sleep_ms(2);
                ok = sld_ok(sld_node_rti(node, 20000));
            }
            if (!ok) return false;
        } else {
            // As many chunks as there are free memories, but not more than remain. With 5 done, 6
            // sent and 2 memories, 5 + 2 - 6 = 1 chunk follows. The branch above has excluded a
            // full window, so the unsigned subtraction cannot wrap.
            const uint32_t n = std::min(done + count - sent, chunks - sent);
            for (uint32_t k = 0; k < n; ++k) {
                polls = 0;
                uint8_t a[3] = {uint8_t(address), uint8_t(address >> 8), uint8_t((address >> 16) & 0x7F)};
                // The word address times 4 is the byte offset in the image, whose range was
                // checked at the start. Erase and blank check need no data, so a single dummy bit
                // is scanned for them instead of a chunk.
                const uint8_t* chunk_data = data ? image->get_base_address() + 4ull * address : &one;
                if (!sld_ok(sld_node_access_ir(node, IP_BLOCK, nullptr, 0)) ||
                    !sld_ok(sld_node_access_dr(node, 23, a, nullptr, 0)) ||
                    !sld_ok(sld_node_access_ir(node, IP_DATA, nullptr, 0)) ||
                    !sld_ok(sld_node_access_dr(node, data ? 32 * chunk : 1, chunk_data, nullptr, 0)) ||
                    !sld_ok(sld_node_rti(node, 32 * chunk)))
                    return false;
                address += chunk;
                ++sent;
            }
            report_progress(uint32_t(std::min<uint64_t>(100, start_percent + uint64_t(sent) * 100 / total_chunks)),
                            100);
        }
        if (stopped()) return false;
    }
}
