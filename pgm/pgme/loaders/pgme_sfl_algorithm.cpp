// The serial flash loader algorithm.
#include "pgme_sfl_algorithm.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "core_settings.h"
#include "core_templates.h"
#include "debughub_api.h"
#include "pgme_clock.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "prog_common_crc.h"

namespace {

// Programs, erases, reads and compares serial flash chips through a loader node in the debug hub
// of each device on a JTAG chain. init finds the loader versions, opens and locks the chain and
// reads the flash identities; the records found then steer erase, program and the read passes, and
// end releases the loaders and clears the state. Each transfer selects a loader register and then
// shifts one bit image per element, packed into a single scan. The loader version picks between
// the legacy stream, the enhanced registers and the speed-mode register. The active flags decide
// which elements a scan addresses, and many methods narrow and restore them.
constexpr const char* k_sfl_source = "pgm/pgme/pgme_sfl_algorithm";
// The hub's node data register and its virtual instruction register sit
// behind two user instructions of every device with a hub (as for the
// debug-hub library); the other instructions come from the device tables.
constexpr unsigned k_vdr = 23, k_vdr_code = 0x00C;
constexpr unsigned k_vir = 24, k_vir_code = 0x00E;
constexpr unsigned k_reconfig = 28;
constexpr unsigned k_lock_ms = 10000;
constexpr unsigned k_retry_error = 35;
constexpr uint32_t k_maker = 110;
constexpr uint32_t k_sfl_node = 4;
constexpr unsigned k_flash_block = 7;
// Each operation is a single bit, so masks can be combined: prepare_erase passes 0x01 | 0x80 =
// 0x81 and so takes elements whose file asks for either operation. Callers that accept any
// operation pass ~0u.
constexpr unsigned k_op_program = 0x01, k_op_verify = 0x02, k_op_blank = 0x04, k_op_exam = 0x08, k_op_erase = 0x80;
constexpr unsigned k_user_clear_protection = 82;
constexpr unsigned k_user_add_wait = 84, k_user_wait_us = 85;
constexpr uint32_t k_max_chips = 3;  // chip selects of a cascade
// Word programming: the pause after each word, and the page by which runs are found.
constexpr uint32_t k_word_wait_us = 10, k_word_run_page = 256;

bool is_dummy(const PGM_CHAIN_ELEMENT* e)
{
    return e && e->get_device() && e->get_device()->get_name() == PGME_DUMMY_PART_NAME;
}

// Bits [from, from + n) of an image, the first one the least significant.
uint64_t value_of(const PGME_SFL_ALGORITHM::BITS& b, uint32_t from, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v |= uint64_t(b.get(from + i) ? 1u : 0u) << i;
    return v;
}

}  // namespace

// The first bit at the position becomes the most significant one, as serial flash sends its bytes.
// Bits 1,0,0,0,0,0,0,0 give 0x80 here, whereas value_of would read the same bits as 0x01. Status
// and identity answers are decoded with this method.
uint8_t PGME_SFL_ALGORITHM::msb_byte(const BITS& b, uint32_t at)
{
    uint8_t v = 0;
    for (uint32_t i = 0; i < 8; ++i) v = static_cast<uint8_t>((v << 1) | (b.get(at + i) ? 1u : 0u));
    return v;
}

PGME_SFL_ALGORITHM::PGME_SFL_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* chain, PJI_CHAIN* chain_id,
                                       uint32_t hardware_id)
    : PGME_ALGORITHM(programmer, chain, chain_id, "SFL", "SFL programming algorithm", "1.0", false),
      m_manager(std::make_unique<PGMDEV_FLASH_MANAGER>(true, chain ? int(chain->size()) : 0, false, false)),
      m_hardware_id(hardware_id)
{
    set_family(10);
}

PGME_SFL_ALGORITHM::~PGME_SFL_ALGORITHM() = default;

// Maps the phase steps onto the methods below. init, erase and end answer 0 or 1, while the
// counted steps answer 0 on failure and otherwise the number of elements that carry the operation
// over the whole chain, whatever index was passed.
unsigned PGME_SFL_ALGORITHM::step(PGME_STEP s, unsigned index, unsigned, unsigned, uint32_t*)
{
    switch (s) {
        case PGME_STEP::INIT:
            return init(index);
        case PGME_STEP::ERASE:
            return erase(index);
        // The counted steps answer the number of elements they served.
        case PGME_STEP::EXAM:
            return exam(index) ? n_operations(k_op_exam, false, false, PGME_ALL_DEVICES) : 0;
        case PGME_STEP::BLANK_CHECK:
            return blank_check(index) ? n_operations(k_op_blank, false, false, PGME_ALL_DEVICES) : 0;
        case PGME_STEP::PROGRAM:
            return program(index) ? n_operations(k_op_program, false, false, PGME_ALL_DEVICES) : 0;
        case PGME_STEP::VERIFY:
            return verify(index) ? n_operations(k_op_verify, false, false, PGME_ALL_DEVICES) : 0;
        case PGME_STEP::END:
            return end(index);
        default:
            MSG_INTERNAL_ERROR::report("Invalid operation", PGME_MODULE, k_sfl_source, __LINE__);
    }
}

// ---- Element data ------------------------------------------------------------

bool PGME_SFL_ALGORITHM::is_loader_element(unsigned k) const
{
    const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
    // An element qualifies in one of three ways, and it also needs a flash behind it that belongs
    // to a family of this algorithm. set_active_device_at switches off the elements that fail this
    // test.
    if (!e || !(e->is_sfl() || e->get_sfl_ip_present() || e->has_sfl_child())) return false;
    const DIZ_IVOICE* flash = e->get_sec_device(0);
    return flash && has_family(static_cast<unsigned>(flash->get_user_family_type()));
}

// The size of the image in the file, not the capacity of the chip, which chip_bytes gives. An
// element without a bitfield counts as 0 bytes, so it drops out of the selection at address 0
// already.
uint64_t PGME_SFL_ALGORITHM::flash_bytes(unsigned k) const
{
    const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
    const uint64_t bits = e->get_bitfield() ? e->get_bitfield()->get_sec_bit_size(0) : 0;
    PGME_CHECK(bits % 8 == 0, "(asc_bit_count % 8) == 0", k_sfl_source);
    return bits / 8;
}

// Follows the bitfield pointer without a test. init turns away a selected loader element that has
// no bitfield or no base address, so the steps after it can rely on both. Valid offsets run up to
// flash_bytes(k).
const uint8_t* PGME_SFL_ALGORITHM::image(unsigned k) const
{
    return (*m_device_chain)[k]->get_bitfield()->get_sec_base_address(0);
}

uint32_t PGME_SFL_ALGORITHM::page_size(unsigned k) const
{
    const PGMDEV_FLASH_RECORD* r = flash_record(k);
    // A word-programmed part writes two bytes a command; its reads and compares go by 256-byte pages.
    if (r && r->word_program) return k_word_run_page;
    return r && r->page_size != 0 ? r->page_size : 256;
}

// Rebuilds the selection for one image address and answers whether a matching element still needs
// the operation there; the page loops use a false answer as their end. An element leaves once the
// address reaches its image size. With images of 0x80000 and 0x100000 bytes, address 0x80000 drops
// the first, keeps the second and still answers true; address 0x100000 answers false.
bool PGME_SFL_ALGORITHM::set_active_device_at(uint64_t address, unsigned index, unsigned op_mask)
{
    bool beyond = false, dropped = false;
    const bool all = index == PGME_ALL_DEVICES;
    if (all) m_active_count = 0;
    for (unsigned k = 0; k < n_elements(); ++k) {
        const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
        if (!is_loader_element(k) || k >= m_n_entries) {
            set_active(k, false);
            continue;
        }
        PGME_CHECK(e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block)) == 1, "element->get_n_children() == 1",
                   k_sfl_source);
        // What the file asks for, limited to the operations of this call. An element whose file
        // asks for something else keeps its place in the loop but ends up with nothing requested.
        const uint32_t requested = e->get_child_operation_mask(0) & op_mask;
        if (e->get_child_operation_mask(0) == 0) {
            set_active(k, false);
            continue;
        }
        bool match = all || index == k;
        if (match && address >= flash_bytes(k)) {
            // The element is still active at this point, so load_vir_all reaches it; after the
            // select below it would no longer be addressed. One load per call is enough because it
            // goes to all active elements at once, and only version-0 loaders get it.
            if (requested != 0 && active(k) && !dropped) {
                // A device leaving the selection idles its loader first.
                dropped = true;
                if (m_chain_open && !m_version.empty() && m_version[k] == 0) load_vir_all(1);
            }
            match = false;
        }
        beyond = beyond || (match && requested != 0);
        // The active flag, the selection bits and the flags of the requested operations.
        m_op_mask[k].select(requested, match);
        if (all) ++m_active_count;
    }
    m_active_index = static_cast<int>(index);
    return beyond;
}

// Saves the active flags and switches every element off, so that the caller can enable one at a
// time. There is a single backup, so a second call before the restore would save the cleared or
// narrowed flags over the full selection. The vector must have its size first, which
// read_silicon_id gives it.
void PGME_SFL_ALGORITHM::backup_active_devices()
{
    PGME_CHECK(m_backup_active_device.size() == n_elements(), "m_backup_active_device != NULL", k_sfl_source);
    for (unsigned k = 0; k < n_elements(); ++k) {
        m_backup_active_device[k] = active(k) ? 1 : 0;
        set_active(k, false);
    }
}

// The backup keeps its content after the restore, and compare_speed_mode and
// program_pages_speed_mode go on reading it as the list of elements that took part.
void PGME_SFL_ALGORITHM::restore_active_devices()
{
    PGME_CHECK(m_backup_active_device.size() == n_elements(), "m_backup_active_device != NULL", k_sfl_source);
    for (unsigned k = 0; k < n_elements(); ++k) set_active(k, m_backup_active_device[k] != 0);
}

// ---- The scan layer -------------------------------------------------------------

bool PGME_SFL_ALGORITHM::load_ir_one(unsigned instruction, unsigned k, bool retry)
{
    // Builds one instruction scan for the whole chain. The last element comes first in the scan
    // because it sits nearest to TDO, and pack_register uses the same order for data. Elements
    // that are inactive, or not the one addressed, get instruction 0 of their own table.
    BITS tdi(0);
    for (unsigned i = n_elements(); i-- > 0;) {
        const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[i];
        const bool take = active(i) && (k == PGME_ALL_DEVICES || k == i);
        const PGM_BIT_ARRAY& code = e->instr(static_cast<PGM_INSTR_NAME>(take ? instruction : 0));
        const bool hub = take && (instruction == k_vdr || instruction == k_vir);
        // For the two hub instructions the fixed codes replace the code of the device table, while
        // the length still comes from the table. Bits go low first: 0x00C sets bits 2 and 3 of the
        // element's field.
        const uint32_t at = tdi.n, hub_code = instruction == k_vdr ? k_vdr_code : k_vir_code;
        tdi.n += code.n_bits();
        tdi.bytes.resize((tdi.n + 7) / 8, 0);
        for (unsigned b = 0; b < code.n_bits(); ++b) tdi.set(at + b, hub ? ((hub_code >> b) & 1u) != 0 : code[b]);
    }
    PJI_ERROR error = pji_access_ir(handle(), tdi.n, tdi.bytes.data(), nullptr, 0);
    // Error 35 is given one more chance when the caller allows it: the chain is locked again and
    // the same scan is repeated. Other errors, and a second failure, are decoded here, so callers
    // just pass the false on.
    if (error == k_retry_error && retry && pji_lock(handle(), k_lock_ms, 1) == PJI_NO_ERROR)
        error = pji_access_ir(handle(), tdi.n, tdi.bytes.data(), nullptr, 0);
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

bool PGME_SFL_ALGORITHM::load_ir_all(unsigned instruction, bool retry)
{
    return load_ir_one(instruction, PGME_ALL_DEVICES, retry);
}

// The value fills the low bits, as many as the hub's instruction width, and the node address
// follows above it. With a width of 10, an address width of 1 and node 1, the value 0x41 sets bits
// 0, 6 and 10. Value bits beyond the width are dropped, so 0xFFF simply sets the whole field.
PGME_SFL_ALGORITHM::BITS PGME_SFL_ALGORITHM::vir_image(unsigned k, uint32_t value) const
{
    BITS b(vir_bits(k));
    const uint32_t w = static_cast<uint32_t>(m_hub_ir_width[k]);
    for (uint32_t i = 0; i < w; ++i) b.set(i, ((value >> i) & 1u) != 0);
    for (uint32_t i = 0; i < static_cast<uint32_t>(m_hub_address_width[k]); ++i)
        b.set(w + i, ((static_cast<uint32_t>(m_node_address[k]) >> i) & 1u) != 0);
    return b;
}

// Selects a loader register in two scans: the hub's virtual instruction register first, then the
// value shifted into it. That register stays selected afterwards, so a caller must load k_vdr
// before it shifts data. Inactive elements are left out even when k names one of them.
bool PGME_SFL_ALGORITHM::load_vir_one(uint32_t value, unsigned k)
{
    if (!load_ir_one(k_vir, k, false)) return false;
    std::vector<BITS> images(n_elements());
    for (unsigned i = 0; i < n_elements(); ++i)
        if (active(i) && (k == PGME_ALL_DEVICES || k == i) && vir_bits(i) > 0) images[i] = vir_image(i, value);
    return shift_dr(pack_register(images), nullptr);
}

bool PGME_SFL_ALGORITHM::load_vir_all(uint32_t value)
{
    return load_vir_one(value, PGME_ALL_DEVICES);
}

// A capture is given the same length as the data sent and starts at bit 0, which lets the unpack
// methods use the positions of the packed images. Errors are decoded here, so callers need no
// message of their own for a failed scan.
bool PGME_SFL_ALGORITHM::shift_dr(const BITS& tdi, BITS* capture)
{
    if (capture) *capture = BITS(tdi.n);
    const PJI_ERROR error = pji_access_dr(handle(), tdi.n, PJI_DR_NOW, 0, tdi.n, tdi.bytes.data(), 0,
                                          capture ? tdi.n : 0, capture ? capture->bytes.data() : nullptr);
    if (error != PJI_NO_ERROR) decode_pji_error(error);
    return error == PJI_NO_ERROR;
}

// Lays the images out last element first. For three elements with widths 1, 16 and 1, element 2
// takes bit 0, element 1 bits 1 to 16 and element 0 bit 17. The entry of an element that is not
// addressed still takes its own width in the scan, and unpack_register_one depends on the same
// layout.
PGME_SFL_ALGORITHM::BITS PGME_SFL_ALGORITHM::pack_register(const std::vector<BITS>& images)
{
    uint32_t total = 0;
    for (const BITS& b : images) total += b.n;
    BITS out(total);
    uint32_t at = 0;
    for (size_t i = images.size(); i-- > 0;) {
        out.copy(at, images[i], 0, images[i].n);
        at += images[i].n;
    }
    PGME_CHECK(at == total, "dst_index == n_tdi_bits", k_sfl_source);
    return out;
}

// The legacy loaders' layout: the images wider than one bit follow each other in element order,
// first element first, and one bit for each element is added at the end. Widths 17, 1 and 9 make 3
// + 17 + 9 = 29 bits, with element 0 at 0 to 16, element 2 at 17 to 25 and zeros in the rest.
PGME_SFL_ALGORITHM::BITS PGME_SFL_ALGORITHM::pack_stream(const std::vector<BITS>& images)
{
    uint32_t total = static_cast<uint32_t>(images.size());
    for (const BITS& b : images)
        if (b.n > 1) total += b.n;
    BITS out(total);
    uint32_t at = 0;
    for (const BITS& b : images)
        if (b.n > 1) {
            out.copy(at, b, 0, b.n);
            at += b.n;
        }
    PGME_CHECK(at <= total, "dst_index <= n_tdi_bits", k_sfl_source);
    return out;
}

// The answers come back behind one bit for each element but one. With the widths 17, 1 and 9 the
// first answer starts at bit 2 and the last ends at bit 27, so one of the 29 bits is left, which
// the check confirms. The images must already have their widths.
void PGME_SFL_ALGORITHM::unpack_stream_capture(const BITS& capture, std::vector<BITS>& images)
{
    uint32_t at = images.empty() ? 0 : static_cast<uint32_t>(images.size() - 1);
    for (BITS& b : images)
        if (b.n > 1) {
            b.copy(0, capture, at, b.n);
            at += b.n;
        }
    PGME_CHECK(capture.n >= at && capture.n - at == 1, "(n_bits - src_index) == 1", k_sfl_source);
}

// The inverse of pack_register for a single element. The images passed in must be those that were
// sent, since their widths alone tell where the answer of k begins.
PGME_SFL_ALGORITHM::BITS PGME_SFL_ALGORITHM::unpack_register_one(const BITS& capture, const std::vector<BITS>& images,
                                                                 unsigned k)
{
    // The elements after k leave TDO first.
    uint32_t at = 0;
    // The test compares before it counts down, so i runs from the last element to k + 1 and leaves
    // k out. With three elements and k 0 it adds elements 2 and 1; with k 2 it adds nothing.
    for (size_t i = images.size(); i-- > k + 1;) at += images[i].n;
    BITS out(images[k].n);
    out.copy(0, capture, at, out.n);
    uint32_t trailer = 0;
    for (unsigned i = 0; i < k; ++i) trailer += images[i].n;
    PGME_CHECK(capture.n == at + out.n + trailer, "(n_bits - src_index - trailer) == 0", k_sfl_source);
    return out;
}

void PGME_SFL_ALGORITHM::put_command(uint8_t opcode, BITS& image, unsigned address_bits, uint64_t address)
{
    put_command_data(opcode, image, address_bits, address, 0, 0, nullptr);
}

// Writes a flash command into an image: the opcode from bit 0, the address after it with its
// highest bit first, a gap, and then the data. With 24 address bits, bit 8 of the address lands at
// 8 + 24 - 1 - 8 = 23. Bits that are not written keep their value, and the image must already be
// long enough for all parts.
void PGME_SFL_ALGORITHM::put_command_data(uint8_t opcode, BITS& image, unsigned address_bits, uint64_t address,
                                          unsigned gap_bits, unsigned n_bytes, const uint8_t* data)
{
    PGME_CHECK(address_bits % 8 == 0, "(n_bits_to_copy % 8) == 0", k_sfl_source);
    PGME_CHECK(!image.bytes.empty(), "write_ptr != NULL", k_sfl_source);
    PGME_CHECK(image.n >= 8 + address_bits + gap_bits + n_bytes * 8u,
               "ba.n_bits() >= 8 + n_bits_to_copy + start_index + n_data_bytes*8", k_sfl_source);
    // Reversed so that the loop, which sets the low bit first, puts the opcode on the line highest
    // bit first. 0x06 becomes 0x60, the same value the speed-mode programs store directly in their
    // words.
    const uint8_t r = pgm_reverse_byte(opcode);
    for (unsigned i = 0; i < 8; ++i) image.set(i, ((r >> i) & 1u) != 0);
    for (unsigned b = 0; b < address_bits; ++b) image.set(8 + address_bits - 1 - b, ((address >> b) & 1u) != 0);
    const uint32_t at = 8 + address_bits + gap_bits;
    for (uint32_t i = 0; i < n_bytes; ++i) image.put8(at + 8 * i, data[i]);
}

// Tells each legacy loader at which bit count its part of the shared stream starts or ends. The
// position p adds one bit for every element before it. With widths 17, 1 and 9, element 0 has the
// window 0 to 16 and element 2 the window 2 + 17 = 19 to 2 + 17 + 9 - 1 = 27.
std::vector<uint32_t> PGME_SFL_ALGORITHM::legacy_window(const std::vector<BITS>& images, bool start)
{
    std::vector<uint32_t> counts(images.size(), 0);
    uint32_t before = 0;
    for (uint32_t p = 0; p < images.size(); ++p) {
        if (images[p].n <= 1) continue;
        counts[p] = start ? p + before : p + before + images[p].n - 1;
        before += images[p].n;
    }
    return counts;
}

// One exchange with the legacy loaders: the start counts go in under 2, the end counts under 4,
// and then the stream itself under 8. All active devices share that stream and pick their own part
// by the counts, so the windows must come from the very images that are sent. Without answers
// nothing is captured.
bool PGME_SFL_ALGORITHM::legacy_transfer(const std::vector<BITS>& images, std::vector<BITS>* answers)
{
    bool ok = true;
    for (const bool start : {true, false}) {
        const std::vector<uint32_t> counts = legacy_window(images, start);
        std::vector<BITS> words(n_elements());
        for (unsigned k = 0; k < n_elements(); ++k) {
            if (!active(k)) continue;
            words[k] = BITS(27);
            for (unsigned b = 0; b < 27; ++b) words[k].set(b, ((counts[k] >> b) & 1u) != 0);
        }
        ok = ok && load_vir_all(start ? 2 : 4) && load_ir_all(k_vdr, false) && shift_dr(pack_register(words), nullptr);
    }
    ok = ok && load_vir_all(8) && load_ir_all(k_vdr, false);
    if (!ok) return false;
    const BITS tdi = pack_stream(images);
    BITS capture;
    if (!shift_dr(tdi, answers ? &capture : nullptr)) return false;
    if (answers) {
        *answers = std::vector<BITS>();
        // The answers take the widths of the images before unpacking, because
        // unpack_stream_capture finds each part by its width.
        for (const BITS& b : images) answers->emplace_back(b.n);
        unpack_stream_capture(capture, *answers);
    }
    return true;
}

// Sends a command that has neither address nor answer to all active devices. The legacy image has
// one bit more than the opcode, and enhanced loaders take the plain byte through registers 1 and
// 16. It does not wait for the flash.
bool PGME_SFL_ALGORITHM::send_command_byte(uint8_t opcode)
{
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            images[k] = BITS(m_enhanced ? 8 : 9);
            put_command(opcode, images[k], 0, 0);
        }
    return m_enhanced ? enhanced_write(1, 16, images) : legacy_transfer(images, nullptr);
}

bool PGME_SFL_ALGORITHM::check_protection_legacy(bool* is_protected)
{
    *is_protected = false;
    std::vector<BITS> images(n_elements()), answers;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            // 17 bits are the opcode, one bit of delay through the loader and the eight status
            // bits, which is why the status is read from bit 9.
            images[k] = BITS(17);
            put_command(0x05, images[k], 0, 0);
        }
    if (!legacy_transfer(images, &answers)) return false;
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const uint8_t s = msb_byte(answers[k], 9);
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        // Bits 0x0C mean protection on every part. Bit 0x10 counts too, except where the record
        // has silicon id 16: a status of 0x10 is then accepted, while 0x14 is still reported.
        // Without a record the bit counts.
        if ((s & 0x0C) != 0 || ((s & 0x10) != 0 && (!r || r->silicon_id != 16))) {
            pgme_debug_print(2, "Legacy: Protected sector(s) detected in device %u", k + 1);
            *is_protected = true;
        }
    }
    return true;
}

// Shared by the read passes, which hold their answers in different layouts, so the caller passes a
// reader that takes an index relative to start. A blank check expects 0xFF and the other
// operations the image. The byte loop runs through the whole block, so the count covers it all and
// not just the first difference.
template <typename READ>
void PGME_SFL_ALGORITHM::post_compare_failure(unsigned op, unsigned k, uint64_t start, uint32_t n, READ byte)
{
    pgme_post(op == k_op_blank ? pgme_msg_device_blank_check_error(static_cast<int>(k + 1))
                               : pgme_msg_device_verify_error(static_cast<int>(k + 1)));
    // Mended: the failure named no address; the first difference and the
    // count of differing bytes of the block read are named.
    uint32_t first = n, differing = 0;
    uint8_t got = 0, wanted = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t expected = op == k_op_blank ? 0xFF : image(k)[start + i];
        const uint8_t read = byte(i);
        if (read == expected) continue;
        if (first == n) first = i, got = read, wanted = expected;
        ++differing;
    }
    if (first == n) return;
    pgme_post(pgme_msg_verify_mismatch(static_cast<uint32_t>(start + first), got, wanted, static_cast<int>(differing),
                                       static_cast<int>(n)));
}

bool PGME_SFL_ALGORITHM::poll_busy_legacy(unsigned timeout_s, const char* what)
{
    const uint64_t start = pgme_clock().now_us();
    bool timed_out = false;
    for (;;) {
        // Reaching the deadline sets a flag and does not return at once: the status is read one
        // more time, and a flash that has become ready by then still passes. The time is in
        // microseconds, hence the factor of 1000000.
        if (pgme_clock().now_us() - start > uint64_t{timeout_s} * 1000000) {
            pgme_debug_print(2, "timeout");
            timed_out = true;
        }
        std::vector<BITS> images(n_elements()), answers;
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) {
                images[k] = BITS(17);
                put_command(0x05, images[k], 0, 0);
            }
        if (!legacy_transfer(images, &answers)) return false;
        // n_elements() stands for nobody busy, since it is not a valid index. Otherwise this holds
        // the first busy device, which the timeout message names.
        unsigned busy_k = n_elements();
        for (unsigned k = 0; k < n_elements() && busy_k == n_elements(); ++k)
            if (active(k) && (msb_byte(answers[k], 9) & 1u) != 0) busy_k = k;
        if (busy_k == n_elements()) return true;
        if (timed_out) {
            // Mended: a flash that never became ready failed the run without its cause.
            post_not_ready(what, timeout_s, busy_k);
            return false;
        }
        pji_delay(handle(), 100);
        pji_flush(handle());
    }
}

// The caller must send 0x06 first, as a status write needs the write enable. The value travels in
// the address field of put_command: eight address bits holding the value, highest bit first.
// Without a record the value is 0x00.
bool PGME_SFL_ALGORITHM::clear_protection()
{
    // The record's unprotect value into the status register; bank-register parts take none.
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k) {
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        if (!active(k) || (r && r->bank_register)) continue;
        images[k] = BITS(m_enhanced ? 16 : 17);
        put_command(0x01, images[k], 8, r ? r->unprotect_value : 0x00);
    }
    return m_enhanced ? enhanced_write(256, 512, images) : legacy_transfer(images, nullptr);
}

// ---- Discovery, grant, identification ---------------------------------------------

bool PGME_SFL_ALGORITHM::discover_hub_node()
{
    // Reads the hub of each active device, one after the other: the register is selected, 64 zero
    // bits are shifted through it, and then the identification words are read. It leaves the
    // instruction width, address width and node address that vir_image needs, so no loader
    // register can be addressed before this has run. A device without a matching node ends the
    // search with false.
    const unsigned n = n_elements();
    m_hub_address_width.assign(n, 0);
    m_node_address.assign(n, 0);
    m_hub_ir_width.assign(n, 0);
    for (unsigned i = 0; i < n; ++i) {
        if (!active(i)) continue;
        const bool loaded = load_ir_one(k_vir, i, false);
        std::vector<BITS> images(n);
        images[i] = BITS(64);
        if (!shift_dr(pack_register(images), nullptr) || !loaded || !load_ir_one(k_vdr, i, false)) return false;
        // One identification word: eight 4-bit reads, the low nibble first.
        auto read_word = [&](uint32_t& word) {
            word = 0;
            std::vector<BITS> nibble(n);
            nibble[i] = BITS(4);
            // Each pass captures four bits and places them at 4 * s, so the words come in lowest
            // nibble first: nibbles 8, 0, 14, 6 begin the word 0x...6E08.
            for (unsigned s = 0; s < 8; ++s) {
                BITS capture;
                if (!shift_dr(pack_register(nibble), &capture)) return false;
                const BITS got = unpack_register_one(capture, nibble, i);
                for (unsigned b = 0; b < 4; ++b) word |= (got.get(b) ? 1u : 0u) << (4 * s + b);
            }
            return true;
        };
        uint32_t hub = 0;
        if (!read_word(hub)) return false;
        pgme_debug_print(2, "Device %u hub information 0x%08X", i + 1, hub);
        // The low eight bits are the hub's instruction width, and bits 19 to 26 the number of
        // nodes. 0x00106E08 means a width of 8 and 0x106E08 >> 19 = 2 nodes.
        m_hub_ir_width[i] = static_cast<int>(hub & 0xFF);
        const uint32_t nodes = (hub >> 19) & 0xFF;
        if (nodes == 0) return false;
        // The address width is the bit length of the node count: 2 or 3 nodes need 2 bits, 4 nodes
        // need 3. Addresses run from 1 to the count, which leaves 0 to mean that no loader node
        // was found.
        int width = 0;
        for (uint32_t v = nodes; v != 0; v >>= 1) ++width;
        m_hub_address_width[i] = width;
        for (uint32_t l = 1; l <= nodes; ++l) {
            uint32_t node = 0;
            if (!read_word(node)) return false;
            // The hub's maker field must be 110 (0x6E00 in place) and the node's id 4, the same
            // pair that init looks for through the debug-hub library.
            if ((hub & 0x3FF00) == 0x6E00 && ((node >> 19) & 0xFF) == k_sfl_node) {
                m_node_address[i] = static_cast<int>(l);
                // A name query does not go through init, so the version is taken from the top five
                // bits of the node word and the mode flags are set from it here.
                if (m_hub_override) {
                    const uint32_t v = node >> 27;
                    m_enhanced = v >= 1 && v <= 3;
                    m_speed_mode = v == 2 || v == 3;
                    if (i < m_version.size()) m_version[i] = static_cast<int>(v);
                }
                break;
            }
        }
        pgme_debug_print(2, "Device %u has %u nodes (extra %d bits), which SFL active at node %d, hub ir length is %d",
                         i + 1, nodes, width, m_node_address[i], m_hub_ir_width[i]);
        if (m_node_address[i] == 0) return false;
    }
    return true;
}

// Asks for access to the flash by shifting the request into the virtual instruction register over
// and over until each active loader shows its grant bit. The register stays selected through the
// loop, so a single instruction load is enough. It needs the node addresses from
// discover_hub_node, and it names each device that has not granted when it gives up after five
// seconds.
bool PGME_SFL_ALGORITHM::wait_for_grant()
{
    if (!load_ir_all(k_vir, false)) return false;
    const unsigned n = n_elements();
    std::vector<BITS> images(n);
    for (unsigned k = 0; k < n; ++k)
        if (active(k)) images[k] = vir_image(k, m_enhanced ? 0xFFF : 2);
    const BITS tdi = pack_register(images);
    const uint64_t start = pgme_clock().now_us();
    std::vector<bool> granted(n, false);
    for (unsigned scan = 0;; ++scan) {
        BITS capture;
        if (!shift_dr(tdi, &capture)) return false;
        // A capture shows the register as it was before the shift, so the first scan cannot yet
        // reflect the request and its answer is dropped.
        if (scan == 0) continue;
        bool all = true;
        for (unsigned k = 0; k < n; ++k) {
            if (!active(k)) {
                granted[k] = true;
                continue;
            }
            const BITS got = unpack_register_one(capture, images, k);
            uint32_t word = 0;
            for (uint32_t b = 0; b < 16 && b < got.n; ++b) word |= (got.get(b) ? 1u : 0u) << b;
            // Enhanced loaders answer with a wider word. 0x0C80 means granted (bit 11), the
            // recovery flag set (bit 10) and 0x0C80 >> 6 & 0xF = 2 chip selects. Legacy loaders
            // show the grant in bit 3 alone.
            if (m_enhanced) {
                granted[k] = (word >> 11) & 1u;
                if (k < m_grant_flag.size()) m_grant_flag[k] = static_cast<uint8_t>((word >> 10) & 1u);
                if (scan == 1 && k < m_chip_selects.size()) {
                    // The chip selects of the loader (a count of 0 probes chip select 0 all the same).
                    const uint32_t c = (word >> 6) & 0xF;
                    m_chip_selects[k] = std::clamp<uint32_t>(c, 1, k_max_chips);
                }
            } else {
                granted[k] = (word >> 3) & 1u;
            }
            all = all && granted[k];
        }
        if (all) return true;
        if (pgme_clock().now_us() - start > 5000000) {
            for (unsigned k = 0; k < n; ++k)
                if (!granted[k]) pgme_post(pgme_msg_sfl_granted_failed(static_cast<int>(k + 1)));
            return false;
        }
    }
}

// Tells each active loader, with one bit under register 273, whether its flash uses four-byte
// addresses. Devices that do not need it get a 0, so a call with apply false clears the setting on
// all of them. This changes the loader alone; the flash itself is switched by
// set_four_byte_address_mode.
bool PGME_SFL_ALGORITHM::set_address_mode(unsigned index, bool apply)
{
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k) {
        if (!active(k)) continue;
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        images[k] = BITS(1);
        images[k].set(0, apply && (index == PGME_ALL_DEVICES || index == k) && r && r->four_byte_addressing);
    }
    if (!load_vir_all(273) || !load_ir_all(k_vdr, false) || !shift_dr(pack_register(images), nullptr)) return false;
    // Outside a name query this rebuilds the full selection, so a caller that has narrowed the
    // active flags loses that here and should restore them first.
    if (!m_hub_override) set_active_device_at(0, PGME_ALL_DEVICES, ~0u);
    return load_vir_all(0xFFF);
}

// Identifies the flash behind a legacy loader. The one-byte id comes first: 8 opcode bits, 24
// address bits and one bit of delay put it at bit 33. If it is unknown, the three-byte identity is
// read from bits 9, 17 and 25. Answers of all ones or all zeros are refused before the lookup.
bool PGME_SFL_ALGORITHM::read_legacy_id(unsigned k)
{
    const unsigned n = n_elements();
    std::vector<BITS> images(n), answers;
    images[k] = BITS(41);
    put_command(0xAB, images[k], 24, 0);
    if (!legacy_transfer(images, &answers)) return false;
    const uint8_t siid = msb_byte(answers[k], 33);
    // Holds the identity that was tried last, either one or three bytes long, and
    // get_flash_device_name hands it out as flash_id.
    m_jedec = siid;
    bool found = siid != 0xFF && siid != 0 && m_manager->flash_id_database_mapping(siid, false);
    if (!found) {
        images[k] = BITS(33);
        put_command(0x9F, images[k], 0, 0);
        if (!legacy_transfer(images, &answers)) return false;
        m_jedec = uint32_t(msb_byte(answers[k], 9)) << 16 | uint32_t(msb_byte(answers[k], 17)) << 8 |
                  msb_byte(answers[k], 25);
        pgme_debug_print(2, "Memory info 0x%X, 0x%X, 0x%X", m_jedec >> 16, (m_jedec >> 8) & 0xFF, m_jedec & 0xFF);
        found = m_jedec != 0xFFFFFF && m_jedec != 0 && m_manager->flash_id_database_mapping(m_jedec, true);
    }
    if (!found) {
        if (!m_quiet) pgme_post(pgme_msg_device_siid_error(static_cast<int>(k + 1)));
        return false;
    }
    return take_flash_record(k);
}

// Without a record argument it takes the entry the flash manager found last, so it has to follow
// the lookup with no other lookup in between. The record is stored before the checks, so
// m_flash[k] is set even when the answer is false.
bool PGME_SFL_ALGORITHM::take_flash_record(unsigned k, const PGMDEV_FLASH_RECORD* record)
{
    m_flash[k] = record ? record : m_manager->get_current();
    const PGMDEV_FLASH_RECORD* r = m_flash[k];
    if (!m_quiet) {
        char text[16];
        // The maker's first four letters, in any case (the whole "PEMBRY" never matched four letters).
        const bool own = r->manufacturer.size() >= 4 &&
                         std::equal(r->manufacturer.begin(), r->manufacturer.begin() + 4, "PEMB",
                                    [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }) &&
                         r->device_name.rfind("KRDQ", 0) == 0;
        std::snprintf(text, sizeof text, "0x%X", own ? r->krdq_silicon_id : r->silicon_id);
        pgme_post(pgme_msg_display_siid(static_cast<int>(k + 1), text));
    }
    // A flash that needs four-byte addresses is driven by loaders of version 3 only.
    if (r->four_byte_addressing && m_version[k] != 3) {
        pgme_debug_print(2, "Device %u must be loaded with SFL version 3", k + 1);
        if (!m_quiet)
            pgme_post(pgme_msg_incompatible_sfl_ip(256, static_cast<int>(k + 1)));
        return false;
    }
    return true;
}

// Sets the per-device vectors to their size and then brings up the loaders in a fixed order: find
// the node, get the grant, clear the address setting, identify. Each step needs the one before it,
// as no register can be addressed without the node address and the flash is not reachable without
// the grant.
bool PGME_SFL_ALGORITHM::read_silicon_id(unsigned index)
{
    const unsigned n = n_elements();
    m_grant_flag.assign(n, 0);
    m_backup_active_device.assign(n, 0);
    m_flash_count.assign(n, 0);
    m_chip_selects.assign(n, 1);
    m_flash.assign(n, nullptr);
    for (unsigned k = 0; k < n; ++k)
        if (is_dummy((*m_device_chain)[k])) pgme_post(pgme_msg_dummy_part(static_cast<int>(k + 1)));
    if (!discover_hub_node()) {
        pgme_debug_print(2, "No serial flash loader node found over JTAG");
        return false;
    }
    if (!wait_for_grant()) return false;
    if (!m_hub_override) set_active_device_at(0, PGME_ALL_DEVICES, ~0u);
    if (!set_address_mode(index, false)) return false;
    // From here one device at a time is active, because each identity is read and looked up on its
    // own. The first failure stops the loop, and the flags are restored in either case.
    backup_active_devices();
    // Enhanced loaders (versions 1 to 3) read the identities through their command registers.
    if (m_enhanced) {
        bool ok = true, four_byte = false;
        for (unsigned k = 0; ok && k < n; ++k) {
            if (m_backup_active_device[k] == 0) continue;
            set_active(k, true);
            ok = read_ids(k);
            four_byte = four_byte || (ok && m_flash[k]->four_byte_addressing);
            set_active(k, false);
        }
        restore_active_devices();
        // The name query leaves the addressing as it is.
        // Every chip of each four-byte part enters four-byte addressing (0xB7, or 0x17 <- 0x80 on
        // bank-register parts); the name query leaves the addressing as it is.
        if (ok && four_byte && !m_quiet) ok = set_address_mode(index, true) && set_four_byte_address_mode(true, false);
        return ok;
    }
    bool ok = true;
    for (unsigned k = 0; ok && k < n; ++k) {
        if (m_backup_active_device[k] == 0) continue;
        pgme_debug_print(2, "Reading ID of Device %u", k + 1);
        set_active(k, true);
        ok = read_legacy_id(k);
        // Some records ask for a status write at the start. The write enable goes out before it,
        // and 15000 microseconds are left for the write to finish.
        if (ok && m_flash[k]->write_status_at_start) {
            ok = send_command_byte(0x06) && write_status_from_database();
            pji_delay(handle(), 15000);
        }
        set_active(k, false);
    }
    restore_active_devices();
    return ok;
}

// ---- Lifecycle -------------------------------------------------------------------

bool PGME_SFL_ALGORITHM::init(unsigned index)
{
    if (!check_for_unknown_device()) {
        pgme_prompt(pgme_msg_sfl_cant_program_unknown_device_chain());
        return false;
    }
    const unsigned n = n_elements();
    PGME_CHECK(n > 0, "!device_chain.empty()", k_sfl_source);
    for (unsigned k = 0; k < n; ++k) {
        const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
        if (!is_loader_element(k) || (index != PGME_ALL_DEVICES && index != k)) continue;
        // A file without exactly one flash image is the file's fault: a message, not an internal error.
        if (!e->get_bitfield() || e->get_bitfield()->get_sec_base_address(0) == nullptr ||
            e->get_n_children(static_cast<PGM_POF_BLOCK>(k_flash_block)) != 1) {
            pgme_post(pgme_msg_processing_error("The programming file of device " + std::to_string(k + 1) +
                                                " does not hold exactly one serial flash image"));
            return false;
        }
    }
    // Selects every element that has some operation in its file, since the loaders of all of them
    // have to be looked up before the steps begin.
    set_active_device_at(0, index, ~0u);
    const char* hardware = nullptr;
    uint32_t count = 0;
    const char* const* devices = nullptr;
    int hub_error = sld_get_hardware_name(m_hardware_id, &hardware);
    if (hub_error == 0) hub_error = sld_get_device(hardware, &count, &devices);
    // A device count that differs from the chain may come from an outdated list, so the list is
    // refreshed once and read again. The comparison further down decides whether the count is
    // acceptable.
    if (hub_error == 0 && count != n) {
        hub_error = sld_refresh_device(hardware);
        if (hub_error == 0) hub_error = sld_get_device(hardware, &count, &devices);
    }
    // Mends a silent failure: a debug-hub error is reported.
    if (hub_error != 0) decode_sld_error(static_cast<unsigned>(hub_error));
    bool ok = hub_error == 0;
    if (ok && count + PGME_PROGRAMMER::get_device_chain_dummy_bits(m_device_chain) != n) {
        // Mends a silent failure: the user learns why the loaders were not looked for.
        pgme_post(pgme_msg_processing_error("The serial flash loader found " + std::to_string(count) +
                                            " debug hub(s) for " + std::to_string(n) + " device(s) of the chain"));
        ok = false;
    }
    m_version.assign(n, 0);
    m_reg_size.assign(n, 0);
    int first = -1;
    // The debug-hub list has no entry for dummy elements, so it needs an index of its own. In a
    // chain of a device, a dummy and a device, element 2 is entry 1 of the list. The index also
    // advances for elements that are not selected, otherwise the later ones would be looked up in
    // the wrong entry.
    for (unsigned k = 0, hub_device = 0; ok && k < n; ++k) {
        if (is_dummy((*m_device_chain)[k])) continue;
        const unsigned d = hub_device++;
        if (!active(k)) continue;
        uint32_t hub = 0, nodes = 0;
        bool found = false;
        SLD_NODE_INFO info{};
        if (d < count && sld_hub_open(hardware, devices[d], &hub) == 0) {
            if (sld_hub_get_number_of_nodes(hub, &nodes) == 0)
                for (uint32_t j = 0; !found && j < nodes; ++j)
                    found = sld_hub_get_node_info(hub, j, &info) == 0 && info.manufacturer_id == k_maker &&
                            info.node_id == k_sfl_node;
            sld_hub_close(hub);
        }
        if (!found) {
            pgme_post(pgme_msg_sfl_not_found(static_cast<int>(k + 1)));
            m_error_posted = true;
            ok = false;
            break;
        }
        PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
        e->set_sfl_ip_present(true);
        const int v = static_cast<int>(info.version);
        m_version[k] = v;
        // The width of the speed-mode register, with 0 for loaders that have none. A page program
        // takes 24 bits up to the address, then the address and 2048 data bits: 2096 bits with a
        // 24-bit address fit in 2100, and 2104 bits with a 32-bit address fit in 2108.
        m_reg_size[k] = v == 2 ? 2100 : v == 3 ? 2108 : 0;
        const bool speed = v == 2 || v == 3;
        // Mode flags are shared by the whole chain, so the versions must be of one kind. Versions
        // 2 and 3 may be mixed; version 1 beside version 2 is refused, and so is version 0 beside
        // version 1.
        if (first < 0) first = v;
        if ((first == 2 || first == 3) ? !speed : v != first) {
            pgme_post(pgme_msg_sfl_version_inconsistence());
            m_error_posted = true;
            ok = false;
            break;
        }
        pgme_debug_print(2, "Device %u SFL IP is version %d", k + 1, v);
        m_speed_mode = speed;
        m_enhanced = v >= 1 && v <= 3;
    }
    if (!ok) return false;
    if (!request_hardware()) {
        pgme_debug_print(2, "The chain could not be requested");
        return false;
    }
    PJI_OPEN* open = nullptr;
    PJI_ERROR error = pji_open_entire_device_chain(m_chain_id, &open, PJI_CHAIN_TYPE_JTAG, PGME_APPLICATION_NAME);
    // Comes before the error test so that the chain is released whether or not the open succeeded.
    pji_unlock_chain(m_chain_id);
    if (error != PJI_NO_ERROR) {
        decode_pji_error(error);
        return false;
    }
    m_open_ids[0] = open;
    m_open_count = 1;
    m_chain_open = true;
    if ((error = pji_lock(open, k_lock_ms, 1)) != PJI_NO_ERROR) {
        pji_unlock(open);
        decode_pji_error(error);
        return false;
    }
    // On success the lock is kept for the steps that follow; end gives it up, or fail_unlock when
    // a step fails.
    if (read_silicon_id(PGME_ALL_DEVICES)) return true;
    pji_unlock(open);
    return false;
}

// Closes the session: flash and loaders go back to their resting state, the lock is dropped and
// the per-device state is cleared. Every part that uses the chain hangs on m_chain_open, so this
// also works after an init that failed early, and a second call then only clears.
bool PGME_SFL_ALGORITHM::end(unsigned)
{
    set_active_device_at(0, PGME_ALL_DEVICES, ~0u);
    bool result = true;
    if (m_chain_open) {
        // Version-3 loaders take their four-byte parts back to three-byte addressing.
        if (m_speed_mode && !m_quiet && !m_flash.empty() && !m_backup_active_device.empty())
            result = leave_four_byte_addressing();
        // Gives up the access that wait_for_grant asked for: 0xFFF was requested from enhanced
        // loaders and 2 from legacy ones, and now 0xF00 or 1 is loaded. Without node addresses
        // there was no grant, so nothing is sent.
        if (!m_hub_override && !m_node_address.empty())
            result = load_ir_all(k_vdr, true) && load_vir_all(m_enhanced ? 0xF00 : 1) && result;
        bool reconfigure = false;
        for (unsigned k = 0; k < n_elements(); ++k) {
            const PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
            reconfigure = reconfigure || (active(k) && e->get_initiate_config() && e->get_sfl_ip_present());
        }
        // A reconfiguration is started when an active device's file asks for it, but not after
        // init has reported a loader that is absent or of another kind.
        if (reconfigure && !m_error_posted) result = load_ir_all(k_reconfig, true);
        result = load_ir_all(k_vdr, true);
        pji_unlock(handle());
        pji_close_device(handle());
        m_open_ids[0] = nullptr;
        m_open_count = 0;
        m_chain_open = false;
    }
    // The empty vectors carry meaning: set_active_device_at and the next end test them to see
    // whether a session has been set up.
    m_version.clear();
    m_reg_size.clear();
    m_hub_address_width.clear();
    m_node_address.clear();
    m_hub_ir_width.clear();
    m_backup_active_device.clear();
    m_grant_flag.clear();
    m_flash_count.clear();
    m_chip_selects.clear();
    m_flash.clear();
    m_enhanced = m_speed_mode = m_error_posted = false;
    return result;
}

// The common way out of a step that failed. It drops the lock and leaves the chain open, which end
// closes. Written as ok || fail_unlock(), it unlocks on failure alone and returns the right value
// in both cases.
bool PGME_SFL_ALGORITHM::fail_unlock()
{
    pji_unlock(handle());
    return false;
}

// Reports a percentage only when it has changed; the caller keeps the last one and starts with ~0u
// so that the first call goes through. The address may lie past the end after a short last page:
// 512 of 300 bytes would be 170 and is held at 100. An empty span counts as complete.
void PGME_SFL_ALGORITHM::progress(uint64_t address, uint64_t span, unsigned& last)
{
    const unsigned p = span ? static_cast<unsigned>(std::min<uint64_t>(100, address * 100 / span)) : 100;
    if (p != last) set_percent_complete(p);
    last = p;
}

// ---- Erase and program --------------------------------------------------------------

// The start of an erase: the message, the devices that take part and their
// protection bits, cleared (user setting) or checked: speed-mode loaders
// sector by sector against the protected areas and the image, a bulk erase
// against any protect bit.
bool PGME_SFL_ALGORITHM::prepare_erase(unsigned index, bool sectors)
{
    pgme_post(pgme_msg_performing_erase("ASP"));
    // An element takes part when its file asks for programming or for erasing, so programming
    // alone also brings an erase with it.
    set_active_device_at(0, index, k_op_program | k_op_erase);
    if (sectors) return check_sector_protection(index);
    // With this user setting the protection bits are cleared without being looked at, and the
    // check below is skipped. The write enable comes first, and the pause of 15000 microseconds
    // lets the status write finish.
    if (cfg_user_ini_is_on(k_user_clear_protection, false)) {
        const bool ok = send_command_byte(0x06) && clear_protection();
        pji_delay(handle(), 15000);
        return ok;
    }
    bool is_protected = false;
    if (!(m_enhanced ? check_protection_enhanced(&is_protected) : check_protection_legacy(&is_protected))) return false;
    if (is_protected) pgme_post(pgme_msg_sector_protect_error());
    return !is_protected;
}

// Picks one of three ways. Speed-mode loaders erase sector by sector, one device at a time, unless
// the bulk setting is on. Legacy loaders erase by sectors when their setting asks for it, with all
// devices in step. Everything else sends a single bulk erase to all active devices and waits for
// the slowest.
bool PGME_SFL_ALGORITHM::erase(unsigned index)
{
    BTL_PROFILER profile(k_sfl_source, "PGME_SFL_ALGORITHM::erase");
    if (m_speed_mode && !cfg_is_on("perform_enhanced_asc_bulk_erase", false)) return erase_sectors(index);
    // The sector erase streams legacy commands: loaders of version 1 erase in bulk.
    const bool sectors = !m_enhanced && cfg_is_on("perform_asc_sector_erase", false);
    if (!prepare_erase(index, false)) return fail_unlock();
    // The devices share one loop, so the span is that of the largest image and the sector size
    // that of the last active device with a record.
    uint64_t span = 0, sector = 65536;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            span = std::max(span, flash_bytes(k));
            if (flash_record(k) && flash_record(k)->sector_size) sector = flash_record(k)->sector_size;
        }
    if (sectors) {
        for (uint64_t i = 0; i < span / sector; ++i) {
            // The flash drops its write enable after every erase, so it is sent again for each
            // sector. The poll has to finish before the next turn because a busy flash ignores new
            // commands.
            if (!send_command_byte(0x06)) return fail_unlock();
            std::vector<BITS> images(n_elements());
            for (unsigned k = 0; k < n_elements(); ++k)
                if (active(k)) {
                    images[k] = BITS(33);
                    put_command(0xD8, images[k], 24, i * sector);
                }
            if (!legacy_transfer(images, nullptr) || !poll_busy_legacy(4, "Erase")) return fail_unlock();
        }
        return true;
    }
    // As with the sectors, the write enable has to come directly before the erase. The wait that
    // follows allows 400 seconds on enhanced loaders and 160 on legacy ones.
    if (!send_command_byte(0x06)) return fail_unlock();
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            pgme_debug_print(2, "Performing erase operation at device %u", k + 1);
            images[k] = BITS(m_enhanced ? 8 : 9);
            put_command(0xC7, images[k], 0, 0);
        }
    pgme_debug_print(2, m_enhanced ? "Erasing in Enhance SFL IP" : "Erasing in Default SFL IP");
    const bool ok = m_enhanced ? enhanced_write(1, 16, images) : legacy_transfer(images, nullptr);
    pji_delay(handle(), 500);
    pji_flush(handle());
    if (!ok || !(m_enhanced ? poll_busy(400, "Erase") : poll_busy_legacy(160, "Erase"))) return fail_unlock();
    return true;
}

// Programs all active devices page by page in step, for legacy and version-1 loaders; speed-mode
// loaders branch off at the top unless a setting sends them here. Pages that are all 0xFF in every
// active image are skipped, which relies on an erase having been done before.
bool PGME_SFL_ALGORITHM::program(unsigned index)
{
    BTL_PROFILER profile(k_sfl_source, "PGME_SFL_ALGORITHM::program");
    // PGM_ENHANCED_SFL_SWITCH_VERSION sends speed-mode loaders to the page program of version 1.
    if (m_speed_mode && !cfg_is_on("PGM_ENHANCED_SFL_SWITCH_VERSION", false)) {
        const uint64_t start = pgme_clock().now_us();
        const bool ok = program_speed_mode(index);
        pgme_debug_print(2, "Complete enhanced speed mode program in %d seconds",
                         static_cast<int>((pgme_clock().now_us() - start) / 1000000));
        return ok;
    }
    const uint64_t start = pgme_clock().now_us();
    unsigned last = ~0u;
    progress(0, 1, last);
    set_active_device_at(0, index, k_op_program);
    uint64_t span = 0;
    uint32_t page = 256, wait_us = 0;
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) {
            // The loop covers the largest image, and devices with smaller ones drop out on the
            // way. The page size is taken from the last active device and used for all, while the
            // wait is the longest of them, because one pause serves every flash.
            span = std::max(span, flash_bytes(k));
            page = page_size(k);
            wait_us = std::max(wait_us, flash_record(k) ? flash_record(k)->page_program_us : 0u);
        }
    pgme_post(pgme_msg_performing_program());
    PGME_CHECK(span == 0 || wait_us > 0, "program_time > 0", k_sfl_source);
    if (cfg_user_ini_is_on(k_user_add_wait, false)) {
        pgme_debug_print(2, "Overwrite the static wait time");
        // A negative user value counts as 0, so the setting can lengthen the wait but not shorten
        // it.
        wait_us += static_cast<uint32_t>(std::max(0, cfg_get_user_ini_int_value(k_user_wait_us, 0)));
    }
    const bool poll = cfg_is_on("PGM_SFL_POLL_STATUS", false);
    // The chip of each device's cascade that the page program writes: selected before the first page sent
    // (an erase may have left another chip selected).
    std::vector<unsigned> chip(n_elements(), ~0u);
    for (uint64_t address = 0; address < span; address += page) {
        if (stopped()) return fail_unlock();
        // Also removes devices whose image has ended, so the loop body can index the image of an
        // active device at this address.
        if (!set_active_device_at(address, index, k_op_program)) break;
        bool data = false;
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) {
                // The last page may be short: with an image of 1000 bytes and 256-byte pages,
                // address 768 leaves 232 bytes.
                const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(page, flash_bytes(k) - address));
                data = data || !all_bytes_ff(image(k) + address, n);
            }
        if (data) {
            bool ok = true;
            // A cascade is selected chip by chip. With chips of 0x2000000 bytes, address 0x2000000
            // is chip 1, and the command below uses the address within that chip, 0. The choice
            // has to be made before the write enable is sent, since that must reach the chip about
            // to be programmed.
            for (unsigned k = 0; ok && m_enhanced && k < n_elements(); ++k)
                if (active(k) && address / chip_bytes(k) != chip[k]) {
                    chip[k] = static_cast<unsigned>(address / chip_bytes(k));
                    backup_active_devices();
                    set_active(k, true);
                    ok = select_flash_chip(k, chip[k]);
                    restore_active_devices();
                }
            // A page with data in one image is sent to all active devices. Where another image is
            // blank there, 0xFF is programmed, which leaves the flash cells as they are.
            if (!ok || !send_command_byte(0x06)) return fail_unlock();
            std::vector<BITS> images(n_elements());
            for (unsigned k = 0; k < n_elements(); ++k)
                if (active(k)) {
                    if (address == 0) pgme_debug_print(2, "Performing program operation at device %u", k + 1);
                    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(page, flash_bytes(k) - address));
                    // Enhanced: opcode, address and data under 4/64; legacy: one latency bit more, streamed.
                    const unsigned ab = m_enhanced ? address_bits(k) : 24;
                    images[k] = BITS(n * 8 + 8 + ab + (m_enhanced ? 0 : 1));
                    put_command_data(0x02, images[k], ab, m_enhanced ? address % chip_bytes(k) : address, 0, n,
                                     image(k) + address);
                }
            ok = m_enhanced ? enhanced_write(4, 64, images) : legacy_transfer(images, nullptr);
            pji_delay(handle(), 200);
            pji_flush(handle());
            // Either the status is polled with a limit of one second, or the longest page time is
            // waited out. Without one of them the next write enable could reach a flash that is
            // still busy.
            if (ok && poll) {
                ok = m_enhanced ? poll_busy(1) : poll_busy_legacy(1);
            } else if (ok) {
                pji_delay(handle(), wait_us);
                pji_flush(handle());
            }
            if (!ok) return fail_unlock();
        }
        progress(address + page, span, last);
    }
    pgme_debug_print(2,
                     m_enhanced ? "Complete enhanced program in %d seconds" : "Complete legacy program in %d seconds",
                     static_cast<int>((pgme_clock().now_us() - start) / 1000000));
    return true;
}

// ---- Blank-check, examine, verify ------------------------------------------------------

bool PGME_SFL_ALGORITHM::legacy_read_loop(unsigned index, unsigned op)
{
    // Reads all active devices in step through the shared stream and compares each byte, or keeps
    // it for an examine. The first difference ends the pass with a message that names the address.
    const char* what = op == k_op_blank ? "blank check" : op == k_op_exam ? "examine" : "verify";
    set_active_device_at(0, index, op);
    const unsigned n = n_elements();
    uint64_t span = 0;
    uint32_t chunk = 256;
    std::vector<std::vector<uint8_t>> read(n);
    // Devices leave the active set as the address passes their end, so it cannot tell at the end
    // who took part; this list remembers it for the examine result.
    std::vector<bool> taking(n, false);
    for (unsigned k = 0; k < n; ++k)
        if (active(k)) {
            span = std::max(span, flash_bytes(k));
            chunk = page_size(k);
            taking[k] = true;
            if (op == k_op_exam) read[k].assign(flash_bytes(k), 0);
        }
    unsigned last = ~0u;
    progress(0, 1, last);
    if (op == k_op_blank) pgme_post(pgme_msg_performing_blank_check());
    if (op == k_op_exam) pgme_post(pgme_msg_performing_examine());
    for (uint64_t address = 0; address < span; address += chunk) {
        if (stopped()) return fail_unlock();
        if (!set_active_device_at(address, index, op)) break;
        std::vector<BITS> images(n), answers;
        for (unsigned k = 0; k < n; ++k)
            if (active(k)) {
                if (address == 0) pgme_debug_print(2, "Performing legacy %s operation at device %u", what, k + 1);
                const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(chunk, flash_bytes(k) - address));
                // 41 bits come before the data: the opcode, 24 address bits, the eight dummy bits
                // of a fast read and one bit of delay through the loader. The same 41 gives back
                // the byte count and the position of each answer byte below.
                images[k] = BITS(bytes * 8 + 41);
                put_command(0x0B, images[k], 24, address);
            }
        if (!legacy_transfer(images, &answers)) return fail_unlock();
        for (unsigned k = 0; k < n; ++k) {
            if (!active(k)) continue;
            const uint32_t bytes = (images[k].n - 41) / 8;
            for (uint32_t i = 0; i < bytes; ++i) {
                const uint8_t got = answers[k].get8(41 + 8 * i);
                if (op == k_op_exam) {
                    read[k][address + i] = got;
                } else if (got != (op == k_op_blank ? 0xFF : image(k)[address + i])) {
                    const BITS& answer = answers[k];
                    post_compare_failure(op, k, address, bytes, [&](uint32_t j) { return answer.get8(41 + 8 * j); });
                    return fail_unlock();
                }
            }
        }
        progress(address + chunk, span, last);
    }
    // The image of an element is replaced only after the whole read has succeeded, so a stopped or
    // failed examine leaves the old one in place.
    if (op == k_op_exam)
        for (unsigned k = 0; k < n; ++k)
            if (taking[k]) {
                PGM_CHAIN_ELEMENT* e = (*m_device_chain)[k];
                e->init_sec_bitfield(read[k].data(), 0);
                e->set_sfl(true);
            }
    return true;
}

// The first half of a page read on enhanced loaders: the read command goes to one device under
// register 8, with room for the page behind it. Nothing is captured here; compare_page fetches the
// data under register 128 and must follow for the same device and page.
bool PGME_SFL_ALGORITHM::send_read_page(unsigned k, uint32_t n_bytes, uint64_t address)
{
    std::vector<BITS> images(n_elements());
    images[k] = BITS(32 + n_bytes * 8);
    put_command(0x03, images[k], 24, address);
    return load_vir_one(8, k) && load_ir_one(k_vdr, k, false) && shift_dr(pack_register(images), nullptr);
}

// The second half of the page read begun by send_read_page. It captures the page under register
// 128 and compares each byte with the image or with 0xFF, or stores it in out for an examine. out
// must cover the address range in that case and is not touched otherwise.
bool PGME_SFL_ALGORITHM::compare_page(unsigned k, uint32_t n_bytes, unsigned op, uint64_t address,
                                      std::vector<uint8_t>& out)
{
    const unsigned n = n_elements();
    std::vector<BITS> images(n);
    images[k] = BITS(n_bytes * 8 + 33);
    // Verify sends the expected bytes after one zero bit, so that they line up with the answer.
    if (op == k_op_verify)
        put_command_data(0x03, images[k], 24, address, 1, n_bytes, image(k) + address);
    else
        put_command(0x0B, images[k], 24, address);
    if (!load_vir_one(128, k) || !load_ir_one(k_vdr, k, false)) return false;
    BITS got;
    if (!shift_dr(pack_stream(images), &got)) return false;
    // One-device stream layout: one bit per element after k, then k's bits.
    const uint32_t at = n - 1 - k;
    PGME_CHECK(got.n == at + images[k].n + k + 1, "(n_bits - src_index - trailer) == 1", k_sfl_source);
    if (address == 0) pgme_debug_print(2, "Push verify / blank_check / examine operation at devive %u", k + 1);
    for (uint32_t i = 0; i < n_bytes; ++i) {
        const auto byte = static_cast<uint8_t>(value_of(got, at + 33 + 8 * i, 8));
        if (op == k_op_exam) {
            out[address + i] = byte;
        } else if (byte != (op == k_op_blank ? 0xFF : image(k)[address + i])) {
            post_compare_failure(op, k, address, n_bytes,
                                 [&](uint32_t j) { return static_cast<uint8_t>(value_of(got, at + 33 + 8 * j, 8)); });
            return false;
        }
    }
    return true;
}

bool PGME_SFL_ALGORITHM::enhanced_verify_blank_exam(unsigned index, unsigned op)
{
    // Anything but exactly one of the three read operations is refused before a message is posted.
    // Unlike the legacy loop, the pass reads the devices one after the other within each page,
    // since compare_page works on a single element.
    if (op != k_op_verify && op != k_op_blank && op != k_op_exam) return false;
    unsigned last = ~0u;
    progress(0, 1, last);
    if (op == k_op_blank) pgme_post(pgme_msg_performing_blank_check());
    if (op == k_op_verify) pgme_post(pgme_msg_performing_verify("standard "));
    if (op == k_op_exam) pgme_post(pgme_msg_performing_examine());
    set_active_device_at(0, index, op);
    const unsigned n = n_elements();
    uint64_t span = 0;
    uint32_t page = 256;
    std::vector<std::vector<uint8_t>> read(n);
    std::vector<bool> taking(n, false);
    for (unsigned k = 0; k < n; ++k)
        if (active(k)) {
            span = std::max(span, flash_bytes(k));
            page = page_size(k);
            taking[k] = true;
            read[k].assign(flash_bytes(k), 0);
        }
    const char* what = op == k_op_blank ? "blank check" : op == k_op_exam ? "exam" : "verify";
    for (uint64_t a = 0; a < span; a += page) {
        if (stopped()) return fail_unlock();
        if (!set_active_device_at(a, index, op)) break;
        for (unsigned k = 0; k < n; ++k) {
            if (!active(k)) continue;
            if (a == 0) pgme_debug_print(2, "Performing enhanced %s operation at device %u", what, k + 1);
            const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(page, flash_bytes(k) - a));
            // Both halves must run as a pair for the same device before the next one is started.
            if (!send_read_page(k, bytes, a) || !compare_page(k, bytes, op, a, read[k])) return fail_unlock();
        }
        progress(a + page, span, last);
    }
    if (op == k_op_exam)
        for (unsigned k = 0; k < n; ++k)
            if (taking[k]) {
                (*m_device_chain)[k]->init_sec_bitfield(read[k].data(), 0);
                (*m_device_chain)[k]->set_sfl(true);
            }
    return true;
}

// The three read passes: the speed-mode compare or the legacy read loop,
// timed on the debug channel.
bool PGME_SFL_ALGORITHM::read_pass(unsigned index, unsigned op, const char* what)
{
    const uint64_t start = pgme_clock().now_us();
    // legacy_read_loop announces blank checks and examines itself but not a verify, so that
    // message is posted here. The other two passes announce all three operations.
    if (!m_enhanced && op == k_op_verify) pgme_post(pgme_msg_performing_verify(""));
    const bool ok = m_speed_mode ? compare_speed_mode(index, op)
                    : m_enhanced ? enhanced_verify_blank_exam(index, op)
                                 : legacy_read_loop(index, op);
    pgme_debug_print(2, "Complete %s %s in %d seconds",
                     m_speed_mode ? "enhanced speed mode"
                     : m_enhanced ? "enhanced"
                                  : "legacy",
                     what, static_cast<int>((pgme_clock().now_us() - start) / 1000000));
    return ok;
}

bool PGME_SFL_ALGORITHM::blank_check(unsigned index) { return read_pass(index, k_op_blank, "blank check"); }

bool PGME_SFL_ALGORITHM::exam(unsigned index) { return read_pass(index, k_op_exam, "examine"); }

bool PGME_SFL_ALGORITHM::verify(unsigned index) { return read_pass(index, k_op_verify, "verify"); }

// ---- Naming ------------------------------------------------------------------------

std::string PGME_SFL_ALGORITHM::get_flash_device_name(unsigned tap_position, unsigned* silicon_id, unsigned* flash_id)
{
    if (silicon_id) *silicon_id = 0;
    if (flash_id) *flash_id = 0;
    // Opens a short session of its own for one device: find the element by its chain position,
    // open and lock the chain, identify the flash and close again. A failure on the way gives an
    // empty name and no message from this method. The two id outputs are set to 0 first, so they
    // are defined even then.
    unsigned k = 0;
    while (k < n_elements() && (*m_device_chain)[k]->get_position() != static_cast<int32_t>(tap_position)) ++k;
    if (k == n_elements() || !check_for_unknown_device()) return "";
    if (!request_hardware()) return "";
    // m_quiet holds back messages and register repairs, so that asking for a name does not change
    // the flash settings in that way. m_hub_override has the loader version read from the hub
    // itself, because init has not run.
    m_quiet = m_hub_override = true;
    m_version.assign(n_elements(), 0);
    std::string name;
    // A direct choice of one element, without looking at the operations in its file, because a
    // name can be asked for when no operation is chosen.
    for (unsigned i = 0; i < n_elements(); ++i) set_active(i, i == k);
    PJI_OPEN* open = nullptr;
    const PJI_ERROR opened =
        pji_open_entire_device_chain(m_chain_id, &open, PJI_CHAIN_TYPE_JTAG, PGME_APPLICATION_NAME);
    pji_unlock_chain(m_chain_id);
    if (opened == PJI_NO_ERROR) {
        m_open_ids[0] = open;
        m_open_count = 1;
        m_chain_open = true;
        if (pji_lock(open, k_lock_ms, 1) == PJI_NO_ERROR && read_silicon_id(k) && m_flash[k]) {
            name = m_flash[k]->device_name;
            // Two or more chips found behind one loader show as a count after the name, such as
            // "*2".
            if (m_flash_count[k] >= 2) name += "*" + std::to_string(m_flash_count[k]);
            if (silicon_id) *silicon_id = m_flash[k]->silicon_id;
            if (flash_id) *flash_id = m_jedec;
        }
    }
    // Runs in every case past the open, even a failed one. The two flags stay set until it
    // returns, because end tests them to decide what to send to the loader.
    end(PGME_ALL_DEVICES);
    m_quiet = m_hub_override = false;
    return name;
}

std::string PGME_SFL_ALGORITHM::flash_device_name(unsigned tap_position)
{
    return get_flash_device_name(tap_position, nullptr, nullptr);
}

// ---- Loaders with the speed-mode register ----------------------------------------------

bool PGME_SFL_ALGORITHM::enhanced_write(uint32_t load, uint32_t execute, const std::vector<BITS>& images)
{
    // Enhanced loaders take a command in two passes: the images are shifted under the load
    // register and then once more, unchanged, under the execute register. The callers pass
    // matching pairs such as 1 and 16, 4 and 64 or 1024 and 2048, and both values have to change
    // together.
    const BITS tdi = pack_register(images);
    const bool loaded = load_vir_all(load) && load_ir_all(k_vdr, false);
    const bool shifted = shift_dr(tdi, nullptr);
    const bool run = loaded && shifted && load_vir_all(execute) && load_ir_all(k_vdr, false);
    return run && shift_dr(tdi, nullptr);
}

// Reads an answer from one device. The command is loaded under the first register and repeated
// under the second one with n_bits of length, while the answer is captured. The answer lags by one
// bit: a status read loads 16 bits, captures 17 and finds the status at bits 9 to 16.
bool PGME_SFL_ALGORITHM::enhanced_read(unsigned k, uint32_t load, uint32_t capture, const BITS& load_image,
                                       uint32_t n_bits, BITS& answer)
{
    const unsigned n = n_elements();
    std::vector<BITS> images(n);
    images[k] = load_image;
    if (!load_vir_one(load, k) || !load_ir_one(k_vdr, k, false) || !shift_dr(pack_register(images), nullptr))
        return false;
    // The same command again, one bit longer, with the answer captured.
    images[k] = BITS(n_bits);
    images[k].copy(0, load_image, 0, std::min(load_image.n, n_bits));
    if (!load_vir_one(capture, k) || !load_ir_one(k_vdr, k, false)) return false;
    BITS got;
    if (!shift_dr(pack_stream(images), &got)) return false;
    // One-device stream layout: one bit per element after k, then k's bits.
    answer = BITS(n_bits);
    const uint32_t at = n - 1 - k;
    answer.copy(0, got, at, n_bits);
    PGME_CHECK(got.n == at + n_bits + k + 1, "(n_bits - src_index - trailer) == 1", k_sfl_source);
    return true;
}

bool PGME_SFL_ALGORITHM::read_status_enhanced(unsigned k, uint8_t& status)
{
    BITS load(16), answer;
    put_command(0x05, load, 0, 0);
    if (!enhanced_read(k, 256, 512, load, 17, answer)) return false;
    status = msb_byte(answer, 9);
    return true;
}

bool PGME_SFL_ALGORITHM::poll_busy(unsigned timeout_s, const char* what)
{
    return wait_flash_ready(timeout_s, false, what);
}

void PGME_SFL_ALGORITHM::post_not_ready(const char* what, unsigned timeout_s, unsigned k)
{
    const std::string text = std::string(what) + " (the flash was not ready after " + std::to_string(timeout_s) + " s)";
    pgme_post(pgme_msg_operation_failed_for_device(text, static_cast<int>(k + 1)));
}

bool PGME_SFL_ALGORITHM::check_protection_enhanced(bool* is_protected)
{
    *is_protected = false;
    for (unsigned k = 0; k < n_elements(); ++k) {
        uint8_t status = 0;
        if (!active(k)) continue;
        if (!read_status_enhanced(k, status)) return false;
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        // The record's own mask applies, or 0x1C when it has none. The loop goes on after a hit so
        // that each protected device is logged, and the caller posts a single message.
        if ((status & (r && r->protection_mask ? r->protection_mask : 0x1Cu)) != 0) {
            pgme_debug_print(2, "Enhanced: Protected sector(s) detected in device %u", k + 1);
            *is_protected = true;
        }
    }
    return true;
}

// Shifts 0xA5 and then 0x00 into all active loaders under register 1. The speed-mode programs send
// it before the first page and after the last one, the word program around its runs, and
// byte_compare before it starts to read.
bool PGME_SFL_ALGORITHM::send_sync_byte()
{
    std::vector<BITS> images(n_elements());
    for (unsigned k = 0; k < n_elements(); ++k)
        if (active(k)) images[k] = BITS(8);
    bool ok = true;
    for (const uint8_t byte : {uint8_t{0xA5}, uint8_t{0x00}}) {
        for (unsigned k = 0; k < n_elements(); ++k)
            if (active(k)) images[k].bytes[0] = byte;  // 0xA5 is its own bit reversal
        ok = load_vir_all(1) && load_ir_all(k_vdr, false);
        ok = shift_dr(pack_register(images), nullptr) && ok;
    }
    return ok;
}

// Selects a chip with one bit for each position: chip 2 sets bit 2, the value 4. The element must
// be active, otherwise load_vir_one would leave it out. Register 2560 stays loaded afterwards, so
// a caller in the middle of a stream has to load its own register again.
bool PGME_SFL_ALGORITHM::select_flash_chip(unsigned k, unsigned chip)
{
    PGME_CHECK(k < n_elements() && active(k) && chip < 3, "select_flash_chip", k_sfl_source);
    std::vector<BITS> images(n_elements());
    images[k] = BITS(8);
    images[k].set(chip, true);
    return load_vir_one(2560, k) && load_ir_one(k_vdr, k, false) && shift_dr(pack_register(images), nullptr);
}

// Tries the one-byte id first and goes on to the three-byte identity when the first is unknown or
// the part needs the longer one. In the second case the first result is dropped, even if it was
// found. Null means that the exchange failed or that no record matches.
const PGMDEV_FLASH_RECORD* PGME_SFL_ALGORITHM::read_chip_id(unsigned k, unsigned chip)
{
    if (!select_flash_chip(k, chip)) return nullptr;
    BITS load(40), answer;
    put_command(0xAB, load, 24, 0);
    if (!enhanced_read(k, 2, 32, load, 41, answer)) return nullptr;
    const uint8_t siid = msb_byte(answer, 33);
    m_jedec = siid;
    bool found = siid != 0xFF && siid != 0 && m_manager->flash_id_database_mapping(siid, false);
    if (!found || forced_jedec_read(k)) {
        pgme_debug_print(2, "Load read device ID instruction Device %u", k + 1);
        BITS id(32);
        put_command(0x9F, id, 0, 0);
        if (!enhanced_read(k, 1024, 2048, id, 33, answer)) return nullptr;
        m_jedec = uint32_t(msb_byte(answer, 9)) << 16 | uint32_t(msb_byte(answer, 17)) << 8 | msb_byte(answer, 25);
        pgme_debug_print(2, "Memory info 0x%X, 0x%X, 0x%X", m_jedec & 0xFF, (m_jedec >> 8) & 0xFF, m_jedec >> 16);
        found = m_jedec != 0xFFFFFF && m_jedec != 0 && m_manager->flash_id_database_mapping(m_jedec, true);
    }
    return found ? m_manager->get_current() : nullptr;
}

bool PGME_SFL_ALGORITHM::forced_jedec_read(unsigned k) const
{
    // Flash devices whose silicon ID is shared with other parts: the JEDEC identity decides.
    const DIZ_IVOICE* flash = (*m_device_chain)[k]->get_sec_device(0);
    const int code = flash ? static_cast<int>(flash->get_die_type()) : 0;
    return code == 97 || code == 102 || code == 106 || code == 110 || code == 114;
}

// Identifies each chip behind one loader and keeps the common record. Chip 0 has to answer, while
// a later one without an answer just ends the count. The chip being read is the one selected, so
// the register repairs in the loop reach that chip.
bool PGME_SFL_ALGORITHM::read_ids(unsigned k)
{
    pgme_debug_print(2, "Reading ID of Device %u", k + 1);
    const unsigned selects = k < m_chip_selects.size() ? m_chip_selects[k] : 1;
    const PGMDEV_FLASH_RECORD* first = nullptr;
    m_flash_count[k] = 0;
    for (unsigned chip = 0; chip < selects; ++chip) {
        const PGMDEV_FLASH_RECORD* r = read_chip_id(k, chip);
        bool recovered = false;
        // A loader that reports the recovery bit: a part left in quad or dual I/O is brought back and read again.
        for (const unsigned lines : {4u, 2u}) {
            // Recovery is tried only where the loader reported the flag in its grant word, first
            // over four lines and then over two, and it stops as soon as the part can be
            // identified.
            if (r != nullptr || k >= m_grant_flag.size() || !m_grant_flag[k]) break;
            if (recover_single_io(lines)) r = read_chip_id(k, chip);
            recovered = r != nullptr;
        }
        if (r == nullptr) {
            if (chip == 0) {
                if (!m_quiet) pgme_post(pgme_msg_device_siid_error(static_cast<int>(k + 1)));
                return false;
            }
            break;  // an empty socket: the chips found so far, chip 0's part
        }
        m_flash[k] = r;
        // A part that was just recovered has had its registers overwritten, so they are set up
        // again even during a name query. Parts that answered normally are left alone in a name
        // query.
        if (recovered)
            setup_nv_registers(k, r);
        else if (!m_quiet)
            repair_registers(k, r);
        if (r->write_status_at_start) {
            if (send_command_byte(0x06)) write_status_from_database();
            pji_delay(handle(), 15000);
        }
        if (chip == 0) {
            first = r;
        } else if (r != first) {
            if (!m_quiet) pgme_post(pgme_msg_inconsistent_multi_spi_flash(static_cast<int>(k + 1)));
            return false;
        }
        ++m_flash_count[k];
    }
    pgme_debug_print(2, "Detected %u flash at device %u", m_flash_count[k], k + 1);
    if (!take_flash_record(k, first)) return false;
    if (!m_quiet && !file_fits(k)) return false;
    // Leaves chip 0 selected, whichever chip was read last.
    return select_flash_chip(k, 0);
}

// Brings the configuration of a part into the expected state, but only for the two kinds of record
// that have one. A failure is written to the debug channel and does not stop the identification.
void PGME_SFL_ALGORITHM::repair_registers(unsigned k, const PGMDEV_FLASH_RECORD* r)
{
    if (r->nv_config_register) {
        setup_nv_registers(k, r);
        return;
    }
    if (!r->bank_register) return;
    // The configuration register of a bank-register part: quad enable and its latency bits.
    uint32_t value = 0;
    const bool read = read_flash_register(k, 0x35, 8, value);
    pgme_debug_print(2, "Device %u is bank-register quad SPI - Configuration Register is 0x%02X", k + 1, value & 0xFF);
    // Bits 7 and 1 must be set and bit 6 clear. 0x82 passes, while 0xC2 and 0x02 lead to the
    // write. The other bits are not looked at, though the write sets them to 0 as well.
    if (read && (value & 0xC2) == 0x82) return;
    const bool ok = read && write_flash_register(0x01, 16, 0x0082) && wait_flash_ready(1, false);
    pgme_debug_print(2,
                     ok ? "Device %u is bank-register quad SPI - Successfully overwrite Status/Configuration Register "
                          "with 0x0082"
                        : "Device %u is bank-register quad SPI - Fail to overwrite Status/Configuration Register with "
                          "0x0082",
                     k + 1);
}

// Works out the configuration value from the mode word of the file: bits 9 to 12 hold a count and
// the low five bits a mode. A count of 10 gives 0xEF0F + 160 = 0xEFAF, or 0xEEAF with four-byte
// addressing. setup_nv_registers compares the part with the result under the mask.
PGME_SFL_ALGORITHM::NV_SETTING PGME_SFL_ALGORITHM::nv_config_expected(uint32_t m, bool four_byte)
{
    NV_SETTING s;
    if (cfg_is_on("PGM_KRDQ_OVERWRITE_AUTO_SETTING", false)) {
        uint16_t own = 0xEFCF;
        if (four_byte && cfg_is_on("PGM_KRDQ_ENABLE_FOUR_BYTE_ADDRESSING", false))
            own = cfg_is_on("PGM_KRDQ_OPERATE_AT_SINGLE_MODE", false) ? 0xEE4F : 0xEEAF;
        // With the override setting on, a register value other than 0 beats the remaining
        // settings, and the mode word of the file is not used at all.
        const int value = cfg_get_int_value("PGM_KRDQ_REG_VALUE", 0);
        s.value = value != 0 ? static_cast<uint16_t>(value)
                             : (cfg_is_on("PGM_KRDQ_COMPATIBLE_OLD_FAMILY", false) ? uint16_t{0xEF8F} : own);
        return s;
    }
    const uint32_t dummy = (m >> 9) & 0xF, low = m & 0x1F;
    bool plain = false;
    if (dummy != 0) {
        s.value = static_cast<uint16_t>(0xEF0F + 16 * dummy);
        if (four_byte) s.value &= 0xFEFF;
    } else if (m & 0x20) {
        s.value = ((m >> 6) & 7) != 0 && four_byte ? 0xEE8F : 0xEF8F;
    } else {
        plain = true;
        s.value = four_byte ? 0xEE4F : 0xEFCF;
    }
    if (low == 0x0D) {
        if (plain && four_byte) s.value = 0xEEAF;
    } else if (low != 0x07) {
        // For the remaining modes only bits 9 to 12 are compared, and keep asks setup_nv_registers
        // to carry over bits 4 to 8 from the part.
        s.value = 0xEE0F;
        s.mask = 0x1E00;
        s.keep = true;
    }
    return s;
}

bool PGME_SFL_ALGORITHM::setup_nv_registers(unsigned k, const PGMDEV_FLASH_RECORD* r)
{
    const uint32_t mode = (*m_device_chain)[k]->get_asc_mode_info();
    NV_SETTING s = nv_config_expected(mode, r->four_byte_addressing);
    uint32_t value = 0;
    if (!read_flash_register(k, 0xB5, 16, value)) return false;
    // Bits 4 to 8 come from the part and the rest from the expected value. With 0xEE0F expected
    // and 0xFFFF read the result is 0xEFFF; under the mask 0x1E00 the two still differ, 0x0E00
    // against 0x1E00, so the register is written.
    if (s.keep) s.value = static_cast<uint16_t>((s.value & 0xFE0F) | (value & 0x1F0));
    bool ok = true;
    // Writes only on a difference, so a part that is already set up is not written again with each
    // session.
    if ((value & s.mask) != (s.value & s.mask)) {
        const uint32_t want = s.value & s.mask, got = value & s.mask;
        pgme_debug_print(2, "Expected NV Config Reg: 0x%02X, 0x%02X -- but detected 0x%02X, 0x%02X", want & 0xFF,
                         want >> 8, got & 0xFF, got >> 8);
        ok = write_flash_register(0xB1, 16, s.value) && poll_busy(1);
    }
    if (ok && cfg_is_on("PGM_QPFL_KRDQ_SPECIAL_REG_DEBUG", false)) {
        uint32_t v = 0;
        ok = read_flash_register(k, 0xB5, 16, v) && read_flash_register(k, 0x85, 8, v) &&
             read_flash_register(k, 0x65, 8, v) && read_flash_register(k, 0x05, 8, v) &&
             read_flash_register(k, 0x70, 8, v);
    }
    return ok;
}

// Writes three configuration registers over two or four lines, for a part that no longer answers
// on one. The first write is given 200000 microseconds before the next. 0xCFEF is the value 0xEFCF
// with its bytes swapped, the same default that nv_config_expected uses. The caller has to
// identify the part again to see whether it worked.
bool PGME_SFL_ALGORITHM::recover_single_io(unsigned lines)
{
    pgme_debug_print(2, lines == 2 ? "Trying KRDQ Dual Mode" : "Trying KRDQ Quad Mode");
    // The configuration registers written over the part's own lines: single I/O again.
    if (!send_multi_io_command(0xB1, 16, 0xCFEF, lines)) return false;
    pji_delay(handle(), 200000);
    if (!send_multi_io_command(0x81, 8, 0xC8, lines)) return false;
    pji_delay(handle(), 1);
    if (!send_multi_io_command(0x61, 8, 0xCF, lines)) return false;
    pji_delay(handle(), 1);
    return true;
}

// Decides whether the file matches the chips that were found. With several chip selects the image
// must fill whole chips exactly, come to at least 0x10000000 bits, and no more chips may be needed
// than were counted. With one chip select the image has to fit a single chip.
bool PGME_SFL_ALGORITHM::file_fits(unsigned k)
{
    const PGMDEV_FLASH_RECORD* r = m_flash[k];
    const uint64_t file_bits = flash_bytes(k) * 8, density = r->density_bits;
    // Rounded up: 0x20000000 bits on chips of 0x10000000 need 2, and one bit more would need 3. A
    // record without a density counts as one chip, which also avoids a division by zero.
    const uint64_t file_chips = density != 0 && file_bits > density ? (file_bits + density - 1) / density : 1;
    const int pos = static_cast<int>(k + 1);
    // A file for more chips than a cascade can hold fails with a message (no internal error).
    if (file_chips > k_max_chips) {
        pgme_post(pgme_msg_does_not_support_multi_flash(pos));
        return false;
    }
    if (m_chip_selects[k] <= 1 && file_chips != 1) {
        pgme_post(pgme_msg_does_not_support_multi_flash(pos));
        return false;
    }
    if (m_chip_selects[k] > 1) {
        if (file_bits >= 0x10000000 && density == file_bits / file_chips && m_flash_count[k] >= file_chips) return true;
        pgme_post(pgme_msg_device_siid_error(pos));
        pgme_post(pgme_msg_mismatch_sfl_flash_setup(
            pos, static_cast<int>(file_chips), static_cast<int>((file_bits / file_chips) >> 20),
            static_cast<int>(m_flash_count[k]), static_cast<int>(density >> 20)));
        return false;
    }
    const bool ok = file_bits > density ? r->half_size && file_bits == 0x1000000
                                        : cfg_is_on("PGME_ALLOW_ALL_SMALLER_FILE", false) || density < 0x10000000 ||
                                              file_bits >= 0x10000000;
    if (!ok) pgme_post(pgme_msg_device_siid_error(pos));
    return ok;
}

// The capacity of one chip, by which callers split an address into chip number and offset. Without
// a density it falls back to the image size, so every address inside the image belongs to chip 0.
uint64_t PGME_SFL_ALGORITHM::chip_bytes(unsigned k) const
{
    const PGMDEV_FLASH_RECORD* r = flash_record(k);
    return r && r->density_bits >= 8 ? r->density_bits / 8 : flash_bytes(k);
}

PGME_SFL_ALGORITHM::BITS PGME_SFL_ALGORITHM::read_word(unsigned k, uint64_t address) const
{
    // A speed-mode read command in a word as wide as the loader's register; the bits after the
    // address stay zero. The address is taken within its chip, so the caller must have selected
    // the right chip. A loader without that register is an internal error.
    PGME_CHECK(k < m_reg_size.size() && m_reg_size[k] != 0, "m_speed_mode_enhanced_sfl_data_reg_size[k] != 0",
               k_sfl_source);
    BITS word(static_cast<uint32_t>(m_reg_size[k]));
    put_command(0x03, word, address_bits(k), address % chip_bytes(k));
    return word;
}

bool PGME_SFL_ALGORITHM::factory_option()
{
    return cfg_is_on("PGME_SFL_FACTORY_OPTION_ONLY", false) || (cfg_get_user_ini_int_value(93, 0) & 0x80) != 0;
}

bool PGME_SFL_ALGORITHM::leave_four_byte_addressing()
{
    // Through version-3 loaders, the filtered maker's four-byte parts and the bank-register parts.
    backup_active_devices();
    bool any = false;
    for (unsigned k = 0; k < n_elements(); ++k) {
        // Keeps just the saved devices whose loader is version 3. If none of them has to leave the
        // mode, nothing is sent at all.
        set_active(k, m_backup_active_device[k] && loader_version(k) == 3);
        any = any || (active(k) && leaves_four_byte_mode(k));
    }
    const bool ok = !any || set_four_byte_address_mode(false, true);
    // The selection is restored before the address setting is cleared, so that the setting reaches
    // all devices. It is cleared even when a flash failed to switch back, and the failure still
    // shows in the result.
    restore_active_devices();
    return (!any || set_address_mode(PGME_ALL_DEVICES, false)) && ok;
}

// Erases only the sectors in which the image holds data, one device after the other. Sectors that
// are all 0xFF in the image are not touched and may keep old content, which is why the speed-mode
// compares skip such pages unless the bulk erase setting is on.
bool PGME_SFL_ALGORITHM::erase_sectors(unsigned index)
{
    bool ok = prepare_erase(index, true);
    if (!ok) return fail_unlock();
    backup_active_devices();
    for (unsigned k = 0; ok && k < n_elements(); ++k) {
        if (m_backup_active_device[k] == 0) continue;
        set_active(k, true);
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        const uint64_t sector = r ? r->sector_size : 0;
        PGME_CHECK(sector > 0, "sector_byte_size > 0", k_sfl_source);
        const uint64_t bytes = flash_bytes(k), n = bytes / sector;
        // Rounded up to whole seconds and at least 1: 2500000 microseconds give 3.
        const unsigned timeout = std::max(1u, (r->sector_erase_us + 999999) / 1000000);
        unsigned last = ~0u, chip = 0;
        progress(0, 1, last);
        ok = select_flash_chip(k, 0);
        // The factory option erases sector 0 only.
        for (uint64_t i = 0; ok && i < (factory_option() ? std::min<uint64_t>(n, 1) : n); ++i) {
            // A stop only clears ok; the loops then run out, and the active flags are restored
            // before the lock is dropped.
            if (stopped()) ok = false;
            const uint64_t offset = i * sector;
            if (!ok || all_bytes_ff(image(k) + offset, static_cast<unsigned>(sector))) continue;
            if (offset / chip_bytes(k) != chip) {
                chip = static_cast<unsigned>(offset / chip_bytes(k));
                ok = select_flash_chip(k, chip);
            }
            std::vector<BITS> images(n_elements());
            images[k] = BITS(8 + address_bits(k));
            put_command(0xD8, images[k], address_bits(k), offset % chip_bytes(k));
            // The write enable directly precedes the erase and goes to the chip selected above,
            // since each chip keeps its own enable.
            ok = ok && send_command_byte(0x06) && enhanced_write(1024, 2048, images);
            if (ok && cfg_is_on("PGM_ENHANCED_SFL_SECTOR_ERASE_STATIC_WAIT", false)) {
                pgme_debug_print(2, "Static Wait after sector erase");
                pji_delay(handle(), uint64_t{timeout} * 1000000);
                pji_flush(handle());
                // A flash still busy after the static wait fails the erase (its sector would be programmed over).
                ok = poll_busy(timeout, "Erase");
            } else {
                ok = ok && poll_busy(timeout, "Erase");
            }
            // A flag-status error of the erase fails it.
            ok = ok && wait_flash_ready(timeout, true);
            progress(offset + sector, bytes, last);
        }
        set_active(k, false);
    }
    restore_active_devices();
    return ok || fail_unlock();
}

bool PGME_SFL_ALGORITHM::program_speed_mode(unsigned index)
{
    // Word-programmed parts first, one device at a time; then the page
    // program of the others.
    set_active_device_at(0, index, k_op_program);
    backup_active_devices();
    bool ok = true, others = false;
    for (unsigned k = 0; ok && k < n_elements(); ++k) {
        if (!m_backup_active_device[k]) continue;
        if (!is_word_part(k)) {
            others = true;
            continue;
        }
        set_active(k, true);
        ok = program_word_runs(k);
        set_active(k, false);
    }
    // The word parts are active again after this, and the page programs below take them out once
    // more through size_page_programs.
    restore_active_devices();
    if (!ok || !others) return ok;
    // After a bulk erase every page goes through the speed-mode page loop.
    if (cfg_is_on("perform_enhanced_asc_bulk_erase", false)) return program_pages_after_bulk_erase(index);
    return program_pages_speed_mode(index);
}

void PGME_SFL_ALGORITHM::size_page_programs(std::vector<uint64_t>& size, uint64_t& span, uint32_t& page,
                                            uint32_t& wait_us)
{
    // Prepares both speed-mode page programs. Word-programmed parts leave the active set because
    // they have already been written. The size of each remaining device goes into the vector, with
    // 0 for the others, and the span, the longest page time and the page size of the last active
    // device go back to the caller.
    const unsigned n = n_elements();
    for (unsigned k = 0; k < n; ++k)
        if (is_word_part(k)) set_active(k, false);
    size.assign(n, 0);
    for (unsigned k = 0; k < n; ++k) {
        if (!active(k)) continue;
        wait_us = std::max(wait_us, flash_record(k) ? flash_record(k)->page_program_us : 0u);
        PGME_CHECK(m_reg_size[k] != 0, "m_speed_mode_enhanced_sfl_data_reg_size[k] != 0", k_sfl_source);
        size[k] = speed_mode_bytes(k, "QUENFEL");
        span = std::max(span, size[k]);
        page = page_size(k);
    }
}

bool PGME_SFL_ALGORITHM::program_pages_after_bulk_erase(unsigned index)
{
    pgme_debug_print(2, "Program in Speed Mode");
    const bool poll = cfg_is_on("PGM_ENHANCED_SFL_POLL_STATUS", false);
    set_active_device_at(0, index, k_op_program);
    const unsigned n = n_elements();
    uint32_t wait_us = 0, page = 256;
    std::vector<uint64_t> size;
    uint64_t span = 0;
    size_page_programs(size, span, page, wait_us);
    if (poll) {
        pgme_debug_print(2, "Polling Status after program");
    } else {
        if (cfg_user_ini_is_on(k_user_add_wait, false)) {
            pgme_debug_print(2, "Overwrite the static wait time");
            wait_us += static_cast<uint32_t>(std::max(0, cfg_get_user_ini_int_value(k_user_wait_us, 0)));
        }
        pgme_debug_print(2, "Program Static Time: %u", wait_us);
    }
    PGME_CHECK(span == 0 || wait_us > 0, "program_time > 0", k_sfl_source);
    unsigned last = ~0u;
    progress(0, 1, last);
    pgme_post(pgme_msg_performing_program());
    // Register 0x41 stays loaded from here on, so each page takes a single data shift. Whatever
    // loads another register in between has to bring 0x41 back, as the polling branch of wait
    // does.
    if (!send_sync_byte() || !load_vir_all(0x41) || !load_ir_all(k_vdr, false)) return fail_unlock();
    // The wait after a shift; polling goes through the access request and back.
    auto wait = [&](uint64_t address) {
        if (!poll) {
            pji_delay(handle(), wait_us);
            pji_flush(handle());
            return wait_flash_ready(1, true);
        }
        if (!load_vir_all(0xFFF) || !poll_busy(1) || !wait_flash_ready(1, true)) {
            pgme_debug_print(2, "Fail polling status at page %u", unsigned(address / page));
            return false;
        }
        return load_vir_all(0x41) && load_ir_all(k_vdr, false);
    };
    std::vector<BITS> words;
    bool pending = false, ok = true;
    for (uint64_t a = 0; ok && a < span;) {
        if (stopped()) return fail_unlock();
        bool data = false;
        for (unsigned k = 0; k < n; ++k)
            if (active(k) && a < size[k])
                data =
                    data || !all_bytes_ff(image(k) + a, static_cast<unsigned>(std::min<uint64_t>(page, size[k] - a)));
        // Skipped only when the page is blank in every active image. The erase has left such pages
        // at 0xFF.
        if (!data) {
            a += page;
            continue;
        }
        pending = true;
        words.assign(n, BITS());
        std::vector<unsigned> finished;
        for (unsigned k = 0; k < n; ++k) {
            if (!active(k)) continue;
            if (a == 0) pgme_debug_print(2, "Performing enhanced program operation at device %u", k + 1);
            words[k] = BITS(static_cast<uint32_t>(m_reg_size[k]));
            if (a >= size[k]) {
                finished.push_back(k);  // its data has ended: zeros
                continue;
            }
            const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(page, size[k] - a));
            // The bytes go out lowest bit first, so the opcodes are stored reversed: 0x06 as 0x60
            // and 0x02 as 0x40.
            words[k].bytes[0] = 0x60;  // write enable, a zero byte, then the page program
            words[k].bytes[2] = 0x40;
            const unsigned ab = address_bits(k);
            for (unsigned b = 0; b < ab; ++b) words[k].set(24 + ab - 1 - b, (((a % chip_bytes(k)) >> b) & 1u) != 0);
            for (uint32_t i = 0; i < bytes; ++i) words[k].put8(24 + ab + 8 * i, image(k)[a + i]);
        }
        ok = shift_dr(pack_register(words), nullptr) && wait(a);
        // With images of 0x80000 and 0x100000 bytes, the first device gets a word of zeros at
        // 0x80000, which makes its loader write the last page. It then leaves the active set, and
        // the same address is sent again for the other device, this time with nobody finished.
        if (ok && !finished.empty()) {
            // The devices whose data ended leave; the same page again for the others.
            pgme_debug_print(2, "Changing Page at page %u", unsigned(a / page));
            ok = send_sync_byte();
            for (const unsigned k : finished) set_active(k, false);
            pending = false;
            ok = ok && load_vir_all(0x41) && load_ir_all(k_vdr, false);
            continue;
        }
        a += page;
        progress(a, span, last);
    }
    if (!ok) return fail_unlock();
    // The loader writes a page when the next one arrives: the last shift once more.
    if (pending) ok = shift_dr(pack_register(words), nullptr) && wait(span);
    ok = ok && send_sync_byte();
    return ok || fail_unlock();
}

bool PGME_SFL_ALGORITHM::is_word_part(unsigned k) const
{
    return flash_record(k) && flash_record(k)->word_program;
}

// For records marked as half size, an image of exactly 0x1000000 bits counts as 0x100000 bytes,
// half its length, and a message says so. Other images keep their full size.
uint64_t PGME_SFL_ALGORITHM::speed_mode_bytes(unsigned k, const char* maker)
{
    uint64_t size = flash_bytes(k);
    const PGMDEV_FLASH_RECORD* r = flash_record(k);
    if (r && r->half_size && size * 8 == 0x1000000) {
        pgme_post(pgme_msg_pgme_spi_special_support(16, 8, static_cast<int>(k + 1)));
        pgme_debug_print(2, "This is special case at device %u (%s 8M device), the total page size is reduced to half",
                         k + 1, maker);
        size = 0x100000;
    }
    return size;
}

// Finds the stretches of pages that hold data. With four pages of 256 bytes and data in pages 1
// and 2, the result is one run from 256 with 512 bytes. With data in pages 0 and 2 there are two
// runs, which become one over all 1024 bytes. A blank image gives no run.
std::vector<std::pair<uint64_t, uint64_t>> PGME_SFL_ALGORITHM::word_runs(const uint8_t* data, uint64_t size,
                                                                         uint32_t page)
{
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    bool open = false;
    for (uint64_t a = 0; page != 0 && a < size; a += page) {
        const uint64_t n = std::min<uint64_t>(page, size - a);
        const bool blank = all_bytes_ff(data + a, static_cast<unsigned>(n));
        if (!blank && !open) runs.emplace_back(a, 0);
        if (!blank) runs.back().second = a + n - runs.back().first;
        open = !blank;
    }
    // Several runs go as one, from address 0 over the whole image.
    if (runs.size() > 1) runs.assign(1, {0, size});
    return runs;
}

// The first word of a run carries its address and takes 8 + 24 + 16 = 48 bits. The later ones have
// just the opcode and two data bytes, 24 bits, as the flash advances the address by itself.
void PGME_SFL_ALGORITHM::put_aai_command(BITS& image, bool with_address, uint64_t address, const uint8_t* data)
{
    put_command_data(0xAD, image, with_address ? 24 : 0, address, 0, 2, data);
}

bool PGME_SFL_ALGORITHM::program_word_runs(unsigned k)
{
    BTL_PROFILER profile(k_sfl_source, "PGME_SFL_ALGORITHM::program_word_runs");
    pgme_debug_print(2, "Program in CADWEN Word Algorithm");
    pgme_debug_print(2, "Static Wait after program (Forced) - %d", int(k_word_wait_us));
    unsigned last = ~0u;
    progress(0, 1, last);
    PGME_CHECK(k < m_reg_size.size() && m_reg_size[k] != 0, "m_speed_mode_enhanced_sfl_data_reg_size[k] != 0",
               k_sfl_source);
    const uint64_t size = speed_mode_bytes(k, "CADWEN");
    const uint8_t* data = image(k);
    const auto runs = word_runs(data, size, k_word_run_page);
    pgme_post(pgme_msg_performing_program());
    const unsigned n = n_elements();
    for (const auto& [start, bytes] : runs) {
        if (stopped()) return fail_unlock();
        if (!send_sync_byte() || !send_command_byte(0x06)) return fail_unlock();
        pgme_debug_print(2, "Performing CADWEN programming operation at device %u at address 0x%08X of size of 0x%08X",
                         k + 1, unsigned(start), unsigned(bytes));
        // The first word carries the address: loaded under 10, run under 26.
        std::vector<BITS> words(n);
        words[k] = BITS(48);
        put_aai_command(words[k], true, start, data + start);
        if (!enhanced_write(10, 26, words)) return fail_unlock();
        pji_delay(handle(), k_word_wait_us);
        // The next words: the first loaded under 11; under 27 every shift
        // runs the word before it, and the last one is shifted twice.
        bool loaded = false;
        for (uint64_t offset = 2; offset + 1 < bytes; offset += 2) {
            if (stopped()) return fail_unlock();
            words[k] = BITS(24);
            put_aai_command(words[k], false, 0, data + start + offset);
            if (!loaded) {
                loaded = load_vir_all(11) && load_ir_all(k_vdr, false) && shift_dr(pack_register(words), nullptr) &&
                         load_vir_all(27) && load_ir_all(k_vdr, false);
                if (!loaded) return fail_unlock();
            } else {
                if (!shift_dr(pack_register(words), nullptr)) return fail_unlock();
                pji_delay(handle(), k_word_wait_us);
            }
            progress(start + offset, size, last);
        }
        if (loaded) {
            if (!shift_dr(pack_register(words), nullptr)) return fail_unlock();
            pji_delay(handle(), k_word_wait_us);
        }
        // 0x04, the write disable, ends the automatic address advance, so the flash accepts other
        // commands and a new run with its own address.
        if (!send_command_byte(0x04)) return fail_unlock();
    }
    // A blank image has no runs and would otherwise stay at 0 percent.
    set_percent_complete(100);
    return send_sync_byte() || fail_unlock();
}

bool PGME_SFL_ALGORITHM::program_pages_speed_mode(unsigned index)
{
    const bool poll = cfg_is_on("PGM_ENHANCED_SFL_POLL_STATUS", false);
    const bool factory = factory_option();
    uint32_t wait_us = 0;
    set_active_device_at(0, index, k_op_program);
    const unsigned n = n_elements();
    std::vector<uint64_t> size;
    uint64_t span = 0;
    uint32_t page = 256;
    size_page_programs(size, span, page, wait_us);
    PGME_CHECK(span == 0 || wait_us > 0, "program_time > 0", k_sfl_source);
    if (poll) {
        pgme_debug_print(2, "Polling Status after program");
    } else {
        wait_us += static_cast<uint32_t>(std::max(0, cfg_get_user_ini_int_value(k_user_wait_us, 0)));
        pgme_debug_print(2, "Program Static Time: %u", wait_us);
    }
    unsigned last = ~0u;
    progress(0, 1, last);
    pgme_post(pgme_msg_performing_program());
    // The pair changes no flag; it records the current selection, already without word parts, in
    // the backup. The page loop reads its list of devices from there while it switches the active
    // flags for each page.
    backup_active_devices();
    restore_active_devices();
    bool ok = send_command_byte(0x06) && send_sync_byte();
    std::vector<unsigned> chip(n, 0);
    for (unsigned k = 0; ok && k < n; ++k)
        if (m_backup_active_device[k]) {
            backup_active_devices();
            set_active(k, true);
            ok = select_flash_chip(k, 0);
            restore_active_devices();
        }
    bool sent = false;
    // One shift of the speed-mode registers, then the wait for the pages to be written.
    auto transfer = [&](const std::vector<BITS>& words) {
        load_vir_all(0x41);
        load_ir_all(k_vdr, false);
        if (!shift_dr(pack_register(words), nullptr)) return false;
        // Goes back to the access request after each page, and the next transfer loads 0x41 again.
        // The page program after a bulk erase keeps 0x41 loaded instead.
        bool good = load_vir_all(0xFFF) && load_ir_all(k_vdr, false);
        if (poll) {
            good = good && poll_busy(1);
        } else {
            pji_delay(handle(), wait_us);
            pji_flush(handle());
        }
        // A flag-status error of the page program fails the step.
        return good && wait_flash_ready(1, true);
    };
    for (uint64_t a = 0; ok && a < span; a += page) {
        if (stopped()) ok = false;
        std::vector<BITS> words(n);
        bool needed = false;
        for (unsigned k = 0; ok && k < n; ++k) {
            set_active(k, false);
            if (!m_backup_active_device[k] || size[k] <= a) continue;
            const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(page, size[k] - a));
            // Stays true once a device has data, so a blank page of a later device is sent along
            // with it, while an earlier blank one stays out of this transfer. Programming 0xFF
            // does not change the flash.
            needed = needed || !all_bytes_ff(image(k) + a, bytes);
            if (!needed) continue;
            // The factory option programs the pages of sector 0 only.
            if (factory && flash_record(k) && a >= flash_record(k)->sector_size) {
                needed = false;
                continue;
            }
            if (a == 0) pgme_debug_print(2, "Performing enhanced program operation at device %u", k + 1);
            words[k] = BITS(static_cast<uint32_t>(m_reg_size[k]));
            words[k].bytes[0] = 0x60;  // write enable, then the page program
            words[k].bytes[2] = 0x40;
            const unsigned ab = address_bits(k);
            for (unsigned b = 0; b < ab; ++b) words[k].set(24 + ab - 1 - b, (((a % chip_bytes(k)) >> b) & 1u) != 0);
            for (uint32_t i = 0; i < bytes; ++i) words[k].put8(24 + ab + 8 * i, image(k)[a + i]);
            set_active(k, true);
        }
        if (ok && needed) {
            ok = transfer(words);
            sent = true;
            // The loader writes a page when the next one arrives: the chip of
            // this page is selected after its transfer, before the next one.
            for (unsigned k = 0; ok && k < n; ++k)
                if (active(k) && a / chip_bytes(k) != chip[k]) {
                    chip[k] = static_cast<unsigned>(a / chip_bytes(k));
                    ok = select_flash_chip(k, chip[k]);
                }
        }
        progress(a + page, span, last);
    }
    if (ok && sent) {
        // The loader writes a page when the next one arrives: a closing shift of zeros.
        std::vector<BITS> words(n);
        for (unsigned k = 0; k < n; ++k) {
            // The last page may have left some devices inactive; all of them take part again, so
            // that each loader gets the shift that makes it write its last page.
            set_active(k, m_backup_active_device[k] != 0);
            if (active(k)) words[k] = BITS(static_cast<uint32_t>(m_reg_size[k]));
        }
        ok = transfer(words);
    }
    restore_active_devices();
    ok = ok && send_sync_byte();
    return ok || fail_unlock();
}

// The expected checksum of one page: for a verify over the image, for a blank check over the same
// number of 0xFF bytes, so the image content does not matter then.
uint16_t PGME_SFL_ALGORITHM::page_crc(const uint8_t* data, uint32_t n, bool blank)
{
    if (!blank) return pgm_crc16_ccitt(data, n, 0, true);
    const std::vector<uint8_t> erased(n, 0xFF);
    return pgm_crc16_ccitt(erased.data(), n);
}

// Reads in an overlapped way: each shift sends the address of the next page and brings back the
// data of the page before. For 768 bytes the first command asks for page 0, and the three shifts
// that follow ask for 256, for 512 and for nothing while they return pages 0, 256 and 512. out is
// filled for an examine only.
bool PGME_SFL_ALGORITHM::byte_compare(unsigned k, unsigned op, uint64_t length, std::vector<uint8_t>& out)
{
    const uint32_t page = page_size(k);
    const unsigned n = n_elements();
    // The data follows the opcode, the address and one bit of delay, so it starts at bit 33 with
    // 24 address bits and at bit 41 with 32.
    const uint32_t at = 8 + address_bits(k) + 1;
    pgme_debug_print(2, "Performing BYTE %s at device %u",
                     op == k_op_blank    ? "blank checking"
                     : op == k_op_verify ? "verifying"
                                         : "examining",
                     k + 1);
    std::vector<BITS> words(n);
    words[k] = read_word(k, 0);
    bool ok = send_sync_byte() && select_flash_chip(k, 0) && load_vir_one(0x9, k) && load_ir_one(k_vdr, k, false) &&
              shift_dr(pack_register(words), nullptr) && load_vir_one(0x81, k) && load_ir_one(k_vdr, k, false);
    unsigned last = ~0u, chip = 0;
    progress(0, 1, last);
    for (uint64_t d = 0; ok && d < length; d += page) {
        if (stopped()) return false;
        const uint64_t next = d + page;
        words[k] = next < length ? read_word(k, next) : BITS(static_cast<uint32_t>(m_reg_size[k]));
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(page, length - d));
        // Pages that are blank in the image are not compared after a sector erase, since that left
        // them alone. The shift still happens, without a capture, because it carries the next
        // address.
        const bool needed = op == k_op_exam || cfg_is_on("perform_enhanced_asc_bulk_erase", false) ||
                            !all_bytes_ff(image(k) + d, bytes);
        // The next page is requested in the shift below, so its chip has to be selected before it.
        // Register 0x81 is loaded again because the selection left another one in place.
        if (next < length && next / chip_bytes(k) != chip) {
            chip = static_cast<unsigned>(next / chip_bytes(k));
            ok = select_flash_chip(k, chip) && load_vir_one(0x81, k) && load_ir_one(k_vdr, k, false);
        }
        BITS capture;
        ok = ok && shift_dr(pack_register(words), needed ? &capture : nullptr);
        if (!ok || !needed) continue;
        const BITS got = unpack_register_one(capture, words, k);
        if (d == 0) pgme_debug_print(2, "Push verify / blank_check / examine operation at devive %u", k + 1);
        for (uint32_t i = 0; i < bytes; ++i) {
            const uint8_t byte = got.get8(at + 8 * i);
            if (op == k_op_exam) {
                out[d + i] = byte;
            } else if (byte != (op == k_op_blank ? 0xFF : image(k)[d + i])) {
                pgme_debug_print(2, "Fail %s at device %u, at location page of %u, DWORD of %u",
                                 op == k_op_blank ? "blank check" : "verification", k, unsigned(d >> 8), i / 4);
                post_compare_failure(op, k, d, bytes, [&](uint32_t j) { return got.get8(at + 8 * j); });
                return false;
            }
        }
        progress(d + page, length, last);
    }
    return ok;
}

bool PGME_SFL_ALGORITHM::crc_compare(unsigned k, unsigned op, uint64_t length)
{
    const uint32_t page = page_size(k);
    const unsigned n = n_elements();
    const bool every_page = cfg_is_on("perform_enhanced_asc_bulk_erase", false);
    pgme_debug_print(2, "Performing CRC %s at device %u in sector mode",
                     op == k_op_blank ? "blank checking" : "verifying", k + 1);
    // The loader computes a checksum for each page read, and they are compared in batches of up to
    // 512. expected holds the values in the order of the reads and where holds the page addresses,
    // so both must grow and be cleared together.
    std::vector<uint16_t> expected;
    std::vector<uint64_t> where;
    std::vector<BITS> words(n);
    bool ok = load_vir_one(0x81, k) && load_ir_one(k_vdr, k, false);
    // The loader's CRCs of the batch: the last read repeated up to 513 shifts, then 8192 bits.
    auto batch = [&]() {
        // The last read is repeated until 513 shifts have been made: after 512 pages that is one
        // more, after 10 pages it is 503. The checksums are then fetched in one piece, 512 * 16 =
        // 8192 bits, with the first page in the lowest 16.
        for (size_t i = expected.size(); ok && i < 513; ++i) ok = shift_dr(pack_register(words), nullptr);
        if (!ok || !load_vir_one(0x89, k) || !load_ir_one(k_vdr, k, false)) return false;
        std::vector<BITS> crc(n);
        crc[k] = BITS(8192);
        BITS capture;
        if (!shift_dr(pack_register(crc), &capture)) return false;
        const BITS got = unpack_register_one(capture, crc, k);
        for (size_t j = 0; j < expected.size(); ++j) {
            const auto word = static_cast<uint16_t>(value_of(got, static_cast<uint32_t>(16 * j), 16));
            if (word != expected[j]) {
                pgme_debug_print(2, "Fail CRC verify/blank check (IP VS Programmer) at location %u is %.4X VS %.4X",
                                 unsigned(where[j] / 256), word, expected[j]);
                return false;
            }
        }
        expected.clear();
        where.clear();
        return true;
    };
    unsigned last = ~0u, chip = ~0u;
    progress(0, 1, last);
    for (uint64_t e = 0; ok && e < length; e += page) {
        if (stopped()) return false;
        if (e / chip_bytes(k) != chip) {
            // An open batch is finished before the chip changes, as its repeated shifts still read
            // from the chip selected so far.
            if (!expected.empty()) ok = batch();
            chip = static_cast<unsigned>(e / chip_bytes(k));
            ok = ok && select_flash_chip(k, chip);
        }
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(page, length - e));
        if (ok && (every_page || !all_bytes_ff(image(k) + e, bytes))) {
            words[k] = read_word(k, e);
            // An empty list marks the first read of a batch, which goes in under 0x9; the others
            // follow under 0x81. A finished batch has loaded 0x89, so this sequence starts anew
            // each time. The list must be filled after the second test, or 0x81 would not be
            // loaded.
            if (expected.empty()) ok = load_vir_one(0x9, k) && load_ir_one(k_vdr, k, false);
            ok = ok && shift_dr(pack_register(words), nullptr);
            if (ok && expected.empty()) ok = load_vir_one(0x81, k) && load_ir_one(k_vdr, k, false);
            expected.push_back(page_crc(image(k) + e, bytes, op == k_op_blank));
            where.push_back(e);
            if (ok && expected.size() == 512) ok = batch();
        }
        progress(e + page, length, last);
    }
    if (ok && !expected.empty()) ok = batch();
    // This path posts a device message without a byte address, since a checksum names just the
    // page, which goes to the debug channel.
    if (!ok)
        pgme_post(op == k_op_blank ? pgme_msg_device_blank_check_error(static_cast<int>(k + 1))
                                   : pgme_msg_device_verify_error(static_cast<int>(k + 1)));
    return ok;
}

bool PGME_SFL_ALGORITHM::compare_speed_mode(unsigned index, unsigned op)
{
    // Either user setting turns the compare into a checksum run. An examine reads the bytes in any
    // case, because it needs the content itself.
    const bool crc = cfg_user_ini_is_on(81, false) || (cfg_get_user_ini_int_value(93, 0) & 0x100) != 0;
    unsigned last = ~0u;
    progress(0, 1, last);
    if (op == k_op_blank) pgme_post(pgme_msg_performing_blank_check());
    if (op == k_op_verify) pgme_post(pgme_msg_performing_verify(crc ? "CRC " : "standard "));
    if (op == k_op_exam) pgme_post(pgme_msg_performing_examine());
    set_active_device_at(0, index, op);
    backup_active_devices();
    const unsigned n = n_elements();
    std::vector<std::vector<uint8_t>> read(n);
    bool ok = true;
    for (unsigned k = 0; ok && k < n; ++k) {
        if (!m_backup_active_device[k]) continue;
        set_active(k, true);
        uint64_t length = flash_bytes(k);
        const PGMDEV_FLASH_RECORD* r = flash_record(k);
        if (r && r->half_size && length * 8 == 0x1000000) length /= 2;
        // Filled with 0xFF over the full image size, so that the upper half of a half-size part,
        // which is not read, shows as erased in an examine.
        read[k].assign(flash_bytes(k), 0xFF);
        ok = op == k_op_exam || !crc ? byte_compare(k, op, length, read[k]) : crc_compare(k, op, length);
        set_active(k, false);
    }
    restore_active_devices();
    // The images are replaced after all devices have been read without a failure. The backup still
    // lists the devices that took part, although the flags have been restored.
    if (ok && op == k_op_exam)
        for (unsigned k = 0; k < n; ++k)
            if (m_backup_active_device[k]) {
                (*m_device_chain)[k]->init_sec_bitfield(read[k].data(), 0);
                (*m_device_chain)[k]->set_sfl(true);
            }
    return ok || fail_unlock();
}
