// The SVF writer's serial flash loader: the member dispatch, the loader
// version and access checks and the legacy loader's flash operations
// (counter windows over one long data shift).
#include "pgmio_svf_sfl.h"

#include <algorithm>
#include <cstdio>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"

namespace {

const char* const SOURCE_SVF_SFL = "pgm/pgmio/pgmio_svf_sfl";

using M = PGMIO_SVF_MEMBER;

void set(PGM_BIT_ARRAY& ba, std::uint32_t i, bool value = true)
{
    if (value)
        ba.data()[i / 8] = static_cast<unsigned char>(ba.data()[i / 8] | (1u << (i % 8)));
    else
        ba.data()[i / 8] = static_cast<unsigned char>(ba.data()[i / 8] & ~(1u << (i % 8)));
}

}  // namespace

// The loader object is created on first use and then kept, because the versions found by one call
// are needed by later ones.
std::optional<bool> PGMIO_SVF::sfl_member(const PGMIO_SVF_MEMBER_CALL& call)
{
    if (!m_sfl) m_sfl = std::make_shared<PGMIO_SVF_SFL>(*this);
    return m_sfl->member(call);
}

// An empty result means that the member is not handled here, which differs from false, a handled
// member that failed.
std::optional<bool> PGMIO_SVF_SFL::member(const PGMIO_SVF_MEMBER_CALL& call)
{
    const bool enhanced = w.m_sfl_enhanced_ip;
    switch (call.member) {
        case M::load_asc_instruction:
            // The end instruction goes to every loader; the counter loads
            // keep the marks their step set.
            if (call.value == 1 || call.value == 3840) mark_loaders();
            if (enhanced)
                sfl_enhanced_load_asc_instruction(std::uint32_t(call.value));
            else
                load_asc_instruction(std::uint32_t(call.value));
            return true;
        case M::sfl_checking_ip_version:
            // The versions read from the files have to be known before the check, which compares
            // the device against them. The legacy loader has no such step.
            if (enhanced && !determine_sfl_file_version()) return false;
            w.banner("CHECKING SFL IP VERSION");
            sfl_checking_ip_version();
            sfl_checking_asmi_granted();
            return true;
        case M::generate_sfl_siid:
            generate_sfl_siid();
            return true;
        case M::generate_sfl_enhanced_siid:
            return enhanced_siid_steps();
        case M::sfl_enable_4byte_addressing:
            sfl_enable_4byte_addressing(true, false, -1);
            return true;
        case M::sfl_program_preparation:
            return enhanced ? enhanced_program_preparation() : program_preparation();
        case M::sfl_bulk_erase:
            sfl_bulk_erase(std::uint64_t(call.value));
            return true;
        case M::sfl_enhanced_bulk_erase:
            enhanced_erase(std::uint64_t(call.value));
            return true;
        case M::generate_sfl_data:
            return generate_sfl_data();
        case M::generate_sfl_enhanced_data:
            return generate_sfl_enhanced_data();
        default:
            return std::nullopt;
    }
}

// ---------------------------------------------------------------------------
// Helpers

bool PGMIO_SVF_SFL::is_loader(const PGM_CHAIN_ELEMENT& element)
{
    // A loader element without a file path has no image to work from and is treated like any other
    // bypassed device.
    return element.is_sfl() && !element.get_path().empty();
}

const DIZ_IVOICE* PGMIO_SVF_SFL::flash_of(const PGM_CHAIN_ELEMENT& element, std::uint32_t* count)
{
    std::uint32_t n = 0;
    const DIZ_IVOICE* flash = element.get_asc_dev_info(n);
    PGMIO_CHECK(SOURCE_SVF_SFL, flash != nullptr, "dev != NULL");
    if (count != nullptr) *count = n;
    return flash;
}

// Looks the flash up by its lower-cased pcf name and takes the first record. A missing record or
// missing flash details trips the check, so callers use the result without testing it.
const PGMIO_PCF_FILE_INFO* PGMIO_SVF_SFL::record_of(const DIZ_IVOICE* flash)
{
    const PGMIO_PCF_FILE_INFO* record = nullptr;
    if (flash != nullptr && flash->get_pcf_info() != nullptr) {
        const PGMIO_PCF_FILE_INFO_LIST* list = flash->get_pcf_info()->get_pcf_file_info(pgmio_lower(flash->get_pcf()));
        if (list != nullptr && !list->empty()) record = list->front();
    }
    PGMIO_CHECK(SOURCE_SVF_SFL, record != nullptr && record->get_asc_info() != nullptr, "tree_list != NULL");
    return record;
}

// m_owned owns the array and the caller only borrows it: the pointer stays good while more arrays
// are added, but not past the next m_owned.clear(). All bits start at zero, which the code that
// only sets ones depends on.
PGM_BIT_ARRAY* PGMIO_SVF_SFL::array(std::uint32_t n_bits)
{
    m_owned.push_back(std::make_unique<PGM_BIT_ARRAY>(n_bits, 0));
    return m_owned.back().get();
}

// One-bit zero arrays for every element.
std::vector<PGM_BIT_ARRAY*> PGMIO_SVF_SFL::zeros_list()
{
    std::vector<PGM_BIT_ARRAY*> list;
    for (std::size_t i = 0; i < chain().size(); ++i) list.push_back(array(1));
    return list;
}

// Overwrites the operation mask of every element. load_asc_instruction, write_enable and the
// counter loads read these masks to choose between a real data array and a single bypass bit, so
// the marks must match the arrays being shifted.
void PGMIO_SVF_SFL::mark_loaders()
{
    for (PGM_CHAIN_ELEMENT* e : chain()) e->set_operation_mask(is_loader(*e) ? 1 : 0);
}

void PGMIO_SVF_SFL::load_ir(std::uint32_t code)
{
    w.load_ir(code, 1, nullptr, -1, false);
}

// Places the byte with its high bit first, the order in which serial flash takes commands, whereas
// scans send the low index first. 0x06 at index 0 sets bits 5 and 6.
void PGMIO_SVF_SFL::put_reversed(PGM_BIT_ARRAY& ba, std::uint32_t at, std::uint8_t byte)
{
    for (std::uint32_t b = 0; b < 8; ++b) set(ba, at + b, ((byte >> (7 - b)) & 1u) != 0);
}

// The statement length comes from tdi alone, so tdo and mask need the same array sizes element by
// element.
void PGMIO_SVF_SFL::sdr_last_to_first(const std::vector<PGM_BIT_ARRAY*>& tdi, const std::vector<PGM_BIT_ARRAY*>* tdo,
                                      const std::vector<PGM_BIT_ARRAY*>* mask)
{
    std::vector<std::uint8_t> tdi_s, tdo_s, mask_s;
    const std::uint32_t n = w.make_last_to_first_shift_stream(tdi, tdi_s);
    if (tdo != nullptr) w.make_last_to_first_shift_stream(*tdo, tdo_s);
    if (mask != nullptr) w.make_last_to_first_shift_stream(*mask, mask_s);
    w.create_statement(SVFE_SDR, n, tdi_s.data(), tdo != nullptr ? tdo_s.data() : nullptr,
                       mask != nullptr ? mask_s.data() : nullptr, nullptr, nullptr);
}

// Sends flash data as one long shift through the chain, in which each loader picks out its own
// window by counters. load_counters may be false only while the array sizes and marks are those of
// the last counter load, since the loaders then go on using the old windows.
void PGMIO_SVF_SFL::legacy_shift(const std::vector<PGM_BIT_ARRAY*>& tdi, const std::vector<PGM_BIT_ARRAY*>* tdo,
                                 const std::vector<PGM_BIT_ARRAY*>* mask, bool load_counters)
{
    if (load_counters) {
        w.load_data_shift_instruction(tdi);
        // The counter load ends with an instruction scan under code 14, so code 12 has to be put
        // back before the data shift.
        load_ir(12);
    }
    // A negative setting counts as no padding. The padding follows the data on the way in and
    // precedes it on the way out, which delays the expected bits by its length while both streams
    // stay equally long.
    PGM_BIT_ARRAY* prepad = array(std::uint32_t(std::max(w.m_sfl_prepad, 0)));
    std::vector<PGM_BIT_ARRAY*> tdi_list(tdi);
    tdi_list.push_back(prepad);
    std::vector<std::uint8_t> tdi_s, tdo_s, mask_s;
    const std::uint32_t n = w.make_first_to_last_shift_stream(tdi_list, tdi_s);
    auto with_prepad = [&](const std::vector<PGM_BIT_ARRAY*>& list, std::vector<std::uint8_t>& out) {
        std::vector<PGM_BIT_ARRAY*> l{prepad};
        l.insert(l.end(), list.begin(), list.end());
        const std::uint32_t m = w.make_tdo_stream(l, out);
        PGMIO_CHECK(SOURCE_SVF_SFL, m == n, "dst_index == n_tdi_bits");
    };
    if (tdo != nullptr) with_prepad(*tdo, tdo_s);
    if (mask != nullptr) with_prepad(*mask, mask_s);
    w.create_statement(SVFE_SDR, n, tdi_s.data(), tdo != nullptr ? tdo_s.data() : nullptr,
                       mask != nullptr ? mask_s.data() : nullptr, nullptr, nullptr);
}

// Lays out a flash command: the first byte, the address with its high bit first, a gap of
// start_index bits, then the data. ba must arrive zeroed, as the first byte and the address only
// set ones. With 24 address bits, address bit 0 lands at index 31 and data with a gap of 1 starts
// at index 33.
void PGMIO_SVF_SFL::make_asc_instruction(std::uint32_t first_byte, PGM_BIT_ARRAY& ba, std::uint32_t address_bits,
                                         std::uint32_t address, std::uint32_t start_index, std::uint32_t data_bytes,
                                         const std::uint8_t* data)
{
    PGMIO_CHECK(SOURCE_SVF_SFL, address_bits % 8 == 0, "(n_bits_to_copy % 8) == 0");
    PGMIO_CHECK(SOURCE_SVF_SFL, ba.data() != nullptr, "write_ptr != NULL");
    PGMIO_CHECK(SOURCE_SVF_SFL, std::uint64_t(ba.n_bits()) >= 8ull + address_bits + start_index + 8ull * data_bytes,
                "ba.n_bits() >= 8 + n_bits_to_copy + start_index + n_data_bytes*8");
    // This byte is taken as it will be shifted, low bit first, unlike those given to put_reversed:
    // 0x40 here equals put_reversed with 0x02.
    ba.data()[0] = static_cast<unsigned char>(ba.data()[0] | first_byte);
    for (std::uint32_t k = 0; k < address_bits; ++k)
        if (k < 32 && ((address >> k) & 1u)) set(ba, 8 + address_bits - 1 - k);
    // Without data the rest of the array stays zero, as a read command needs only its first byte
    // and address.
    if (data == nullptr || data_bytes == 0) return;
    const std::uint32_t at = 8 + address_bits;
    // A gap of whole bytes allows the data to be copied bytewise, since the address length is a
    // multiple of 8. Otherwise each bit is moved on its own.
    if (start_index % 8 == 0) {
        const std::uint32_t byte = at / 8 + start_index / 8;
        std::fill(ba.data() + at / 8, ba.data() + byte, 0);
        std::copy(data, data + data_bytes, ba.data() + byte);
    } else {
        for (std::uint32_t j = at; j < at + start_index; ++j) set(ba, j, false);
        for (std::uint32_t j = 0; j < 8 * data_bytes; ++j)
            set(ba, at + start_index + j, ((data[j / 8] >> (j % 8)) & 1u) != 0);
    }
}

// ---------------------------------------------------------------------------
// Loader version and flash access

bool PGMIO_SVF_SFL::determine_sfl_file_version()
{
    const std::size_t n = chain().size();
    m_sfl_EN4B.assign(n, 0);
    m_sfl_reg_size.assign(n, 0);
    m_sfl_file_ip_version.assign(n, 0);
    m_versions_known = true;
    bool result = true;
    for (std::size_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT& e = *chain()[i];
        e.set_operation_mask(0);
        if (!is_loader(e)) continue;
        m_sfl_file_ip_version[i] = 2;
        const PGMIO_PCF_FILE_INFO* record = record_of(flash_of(e));
        // 2^28 bits are 32 MiB, more than the 16 MiB that a 24-bit address can reach, hence the
        // 4-byte flag below and the demand for version 3.
        const bool large = record->get_device_bit_count() >= (1ull << 28);
        const PGMIO_BITFIELD* image = e.get_bitfield();
        const int version = image != nullptr ? image->get_first_sfl_instance_version() : 0;
        const int family = e.get_device() != nullptr ? int(e.get_device()->get_user_family_type()) : 0;
        // Families 15 and 50 count as version 3 whatever the image says, including when there is
        // no image.
        const bool v3 = version == 3 || family == 15 || family == 50;
        if (large && !v3) {
            pgmio_post(pgmio_msg_incompatible_sfl_ip(256));
            result = false;
        }
        // After one incompatible loader the remaining ones are still examined, so each gets its
        // own message, but no more sizes are filled in.
        if (!result) continue;
        m_sfl_reg_size[i] = v3 ? 2108 : 2100;
        if (v3) m_sfl_file_ip_version[i] = 3;
        m_sfl_EN4B[i] = large ? 1 : 0;
    }
    return result;
}

// Reads the loader's 32-bit identification word through the chain four bits at a time and compares
// it with the expected one. Elements that are not loaders contribute one unmasked bit per scan.
void PGMIO_SVF_SFL::sfl_checking_ip_version()
{
    const std::size_t n = chain().size();
    mark_loaders();
    m_owned.clear();
    std::vector<PGM_BIT_ARRAY*> id(n);
    for (std::size_t i = 0; i < n; ++i) id[i] = array(is_loader(*chain()[i]) ? 32 : 1);
    load_ir(6);
    sdr_last_to_first(id);
    load_ir(14);
    sdr_last_to_first(id);
    load_ir(12);
    // The hub's own word first (a loader at another node address also skips
    // the nodes before it).
    const bool enhanced = w.m_sfl_enhanced_ip;
    if (enhanced) PGMIO_CHECK(SOURCE_SVF_SFL, m_versions_known, "m_sfl_file_ip_version != NULL");
    // Eight scans of 4 bits pass one 32-bit word. With a valid hub and active equal to 2, 16 scans
    // are passed over, otherwise 8.
    const std::uint32_t skip = enhanced && hub().valid ? 8 * hub().active : 8;
    for (std::uint32_t k = 0; k < skip; ++k) {
        std::vector<PGM_BIT_ARRAY*> nib(n);
        for (std::size_t i = 0; i < n; ++i) nib[i] = array(is_loader(*chain()[i]) ? 4 : 1);
        sdr_last_to_first(nib);
    }
    for (std::uint32_t j = 0; j < 8; ++j) {
        std::vector<PGM_BIT_ARRAY*> tdi(n), tdo(n), mask(n);
        for (std::size_t i = 0; i < n; ++i) {
            const bool loader = is_loader(*chain()[i]);
            tdi[i] = array(loader ? 4 : 1);
            tdo[i] = array(loader ? 4 : 1);
            mask[i] = array(loader ? 4 : 1);
            if (!loader) continue;
            const std::uint32_t version = !enhanced ? 0 : m_sfl_file_ip_version[i] == 3 ? 3 : 2;
            // The low nibble comes first, so scan j holds bits 4j to 4j + 3. Version 2 puts a one
            // at bit 28, seen in scan 7; version 3 also sets bit 27, seen in scan 6.
            const std::uint32_t word = version << 27 | PGMIO_SFL_NODE_ID << 19 | PGMIO_SFL_MAKER_CODE << 8;
            for (std::uint32_t b = 0; b < 4; ++b) {
                set(*tdo[i], b, ((word >> (4 * j + b)) & 1u) != 0);
                set(*mask[i], b);
            }
        }
        sdr_last_to_first(tdi, &tdo, &mask);
    }
    m_owned.clear();
}

// Sends the access request, waits, then scans the same register again and compares a single bit,
// the grant. Everything else in that scan is left unmasked.
void PGMIO_SVF_SFL::sfl_checking_asmi_granted()
{
    const std::size_t n = chain().size();
    const bool enhanced = w.m_sfl_enhanced_ip;
    // These widths must match the scan that sent the request: the legacy loader takes 4
    // instruction bits and 1 address bit, the 5 bits load_asc_instruction shifts. A hub can widen
    // both parts, but the instruction never drops below 12 bits.
    std::uint32_t width = enhanced ? 12 : 4, address_width = 1, address = 1;
    if (enhanced && hub().valid) {
        address_width = hub().address_width;
        address = hub().active;
        width = address_width == 1 ? 12 : std::max<std::uint32_t>(12, hub().ir_length);
    }
    const std::uint32_t instruction = enhanced ? 4095 : 2;
    mark_loaders();
    if (enhanced)
        sfl_enhanced_load_asc_instruction(instruction);
    else
        load_asc_instruction(instruction);
    w.runtest("IDLE", 1000000, "IDLE", nullptr);
    m_owned.clear();
    std::vector<PGM_BIT_ARRAY*> tdi(n), tdo(n), mask(n);
    for (std::size_t i = 0; i < n; ++i) {
        const bool loader = is_loader(*chain()[i]);
        const std::uint32_t bits = loader ? width + address_width : 1;
        tdi[i] = array(bits);
        tdo[i] = array(bits);
        mask[i] = array(bits);
        if (!loader) continue;
        // The request is shifted in again while the answer comes out, so that the scan does not
        // replace it with zeros.
        for (std::uint32_t b = 0; b < width; ++b) set(*tdi[i], b, ((instruction >> b) & 1u) != 0);
        for (std::uint32_t b = 0; b < address_width; ++b) set(*tdi[i], width + b, ((address >> b) & 1u) != 0);
        // Mended: the grant bit was looked for at the top of a hub
        // instruction wider than 12 bits; the loader shows it at bit 11.
        const std::uint32_t grant = enhanced ? 11 : 3;
        set(*tdo[i], grant);
        set(*mask[i], grant);
    }
    sdr_last_to_first(tdi, &tdo, &mask);
    m_owned.clear();
}

// ---------------------------------------------------------------------------
// Legacy loader

void PGMIO_SVF_SFL::load_asc_instruction(std::uint32_t instruction)
{
    load_ir(14);
    std::vector<std::unique_ptr<PGM_BIT_ARRAY>> own;
    std::vector<PGM_BIT_ARRAY*> tdi;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        const bool marked = e->get_operation_mask() != 0;
        own.push_back(std::make_unique<PGM_BIT_ARRAY>(marked ? 5u : 1u, 0));
        if (marked) {
            for (std::uint32_t b = 0; b < 4; ++b) set(*own.back(), b, ((instruction >> b) & 1u) != 0);
            set(*own.back(), 4);  // node address 1
        }
        tdi.push_back(own.back().get());
    }
    sdr_last_to_first(tdi);
}

// Sends the write enable command to the elements marked at this moment. Serial flash drops its
// write enable once a program, erase or status write is done, so this is sent anew before each of
// them.
void PGMIO_SVF_SFL::write_enable()
{
    std::vector<PGM_BIT_ARRAY*> tdi;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        // Eight command bits plus one spare bit.
        tdi.push_back(array(e->get_operation_mask() != 0 ? 9 : 1));
        if (e->get_operation_mask() != 0) put_reversed(*tdi.back(), 0, 0x06);
    }
    legacy_shift(tdi, nullptr, nullptr, true);
}

// Reads the flash's silicon identification and compares one byte of it with the value on record.
void PGMIO_SVF_SFL::generate_sfl_siid()
{
    mark_loaders();
    m_owned.clear();
    std::vector<PGM_BIT_ARRAY*> tdi, tdo, mask;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        if (!is_loader(*e)) {
            tdi.push_back(array(1));
            tdo.push_back(array(1));
            mask.push_back(array(1));
            continue;
        }
        const PGMIO_ASC_INFO& asc = *record_of(flash_of(*e))->get_asc_info();
        const bool jedec = (asc.m_asc_info & 0x2000u) != 0;
        // The reply comes one bit late. The wanted byte follows the command and two more bytes in
        // the 33-bit form (8 + 16 + 1 = 25), or three more in the 41-bit form (8 + 24 + 1 = 33).
        const std::uint32_t bits = jedec ? 33 : 41, at = jedec ? 25 : 33;
        tdi.push_back(array(bits));
        tdo.push_back(array(bits));
        mask.push_back(array(bits));
        put_reversed(*tdi.back(), 0, jedec ? 0x9F : 0xAB);
        put_reversed(*tdo.back(), 0, 0xFF);
        put_reversed(*tdo.back(), at, asc.m_siid);
        // Only the identification byte is compared; the ones expected during the command byte lie
        // outside the mask.
        put_reversed(*mask.back(), at, 0xFF);
    }
    legacy_shift(tdi, &tdo, &mask, true);
    m_owned.clear();
}

// Reads the flash status and requires the protection bits to be clear: tdo is zero wherever the
// mask is set.
void PGMIO_SVF_SFL::generate_poll_blockprotect()
{
    mark_loaders();
    m_owned.clear();
    std::vector<PGM_BIT_ARRAY*> tdi, tdo, mask;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        const bool loader = is_loader(*e);
        tdi.push_back(array(loader ? 17 : 1));
        tdo.push_back(array(loader ? 17 : 1));
        mask.push_back(array(loader ? 17 : 1));
        if (!loader) continue;
        const std::uint8_t protection = record_of(flash_of(*e))->get_asc_info()->m_protection;
        put_reversed(*tdi.back(), 0, 0x05);
        put_reversed(*tdo.back(), 0, 0xFF);
        // The status byte arrives high bit first in bits 9 to 16, so status bit k sits at 16 - k.
        // A protection value of 0x1C masks bits 12, 13 and 14.
        for (std::uint32_t k = 0; k < 8; ++k)
            if ((protection >> k) & 1u) set(*mask.back(), 16 - k);
    }
    legacy_shift(tdi, &tdo, &mask, true);
    m_owned.clear();
}

void PGMIO_SVF_SFL::unprotect_sfl_krds()
{
    m_owned.clear();
    write_enable();
    mark_loaders();
    std::vector<PGM_BIT_ARRAY*> tdi;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        tdi.push_back(array(is_loader(*e) ? 17 : 1));
        // The status value behind the command byte is left at zero, which clears the protection
        // bits.
        if (is_loader(*e)) put_reversed(*tdi.back(), 0, 0x01);
    }
    legacy_shift(tdi, nullptr, nullptr, true);
    w.runtest("IDLE", 15000, "IDLE", nullptr);
    m_owned.clear();
}

// Write enable, then the erase command, then the wait. The wait is not cut short by polling the
// flash, so erase_us has to cover the slowest one in the chain.
void PGMIO_SVF_SFL::sfl_bulk_erase(std::uint64_t erase_us)
{
    m_owned.clear();
    write_enable();
    mark_loaders();
    std::vector<PGM_BIT_ARRAY*> tdi;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        tdi.push_back(array(is_loader(*e) ? 9 : 1));
        if (is_loader(*e)) put_reversed(*tdi.back(), 0, 0xC7);
    }
    legacy_shift(tdi, nullptr, nullptr, true);
    // Mended: the wait is written in full (split over RUNTEST statements),
    // never cut to 32 bits.
    w.runtest_long(erase_us, nullptr);
    m_owned.clear();
}

// Option 82 decides between clearing the block protection and merely checking that it is clear.
bool PGMIO_SVF_SFL::program_preparation()
{
    if (cfg_user_ini_is_on(82)) {
        w.banner("UNPROTECT KRDS DEVICES");
        unprotect_sfl_krds();
    } else {
        w.banner("POLL BLOCK PROTECT BITS");
        generate_poll_blockprotect();
    }
    return true;
}

// Finds the page count of each loader's flash and marks the elements that take part. Elements
// passed over keep 0 pages and a cleared mask; a mismatch posts a message and returns false, after
// which the outputs are not to be used.
bool PGMIO_SVF_SFL::page_counts(std::vector<std::uint32_t>& pages, std::uint64_t& max_pages, std::uint32_t& page_bits,
                                bool eight_m)
{
    const std::size_t n = chain().size();
    pages.assign(n, 0);
    max_pages = 0;
    page_bits = 0;
    const auto eight_m_mask = std::uint32_t(cfg_get_int_value("pgmio_sfl_8M_support", 0));
    for (std::size_t i = 0; i < n; ++i) {
        PGM_CHAIN_ELEMENT& e = *chain()[i];
        e.set_operation_mask(0);
        if (!is_loader(e)) continue;
        const DIZ_IVOICE* flash = e.get_sec_device(0);
        const std::string name = flash != nullptr ? flash->get_name() : e.get_path().fullpath();
        // Mended: a loader image without exactly one flash child, or flash
        // data that does not fill whole pages, is refused with a message (it
        // comes from the user's file) instead of an internal error.
        if (e.get_n_children(PGMIO_ALL_BLOCKS) != 1 || flash == nullptr) {
            pgmio_post(pgmio_msg_sfl_flash_image_mismatch(name));
            return false;
        }
        // A flash of another family, or one without a loaded file, is no error: the element just
        // sits out the operation.
        if (int(flash->get_user_family_type()) != 10 || e.get_pcf_info() == nullptr ||
            !e.get_pcf_info()->is_obj_loaded())
            continue;
        const PGMIO_PCF_FILE_INFO* record = record_of(flash);
        const std::uint64_t flash_bits = record->get_device_bit_count();
        const std::uint32_t bits = std::uint32_t(record->get_asc_info()->m_page_size) * 8;
        if (flash_bits % 16 != 0 || bits == 0 || flash_bits % bits != 0 || e.get_bitfield() == nullptr ||
            e.get_bitfield()->get_qword_sec_bit_size(0) < flash_bits) {
            pgmio_post(pgmio_msg_sfl_flash_image_mismatch(name));
            return false;
        }
        // Mended: devices of different page sizes are refused (the page loop
        // has one page size) instead of programming the others wrongly.
        if (page_bits != 0 && page_bits != bits) {
            pgmio_post(pgmio_msg_sfl_mixed_page_sizes());
            return false;
        }
        page_bits = bits;
        e.set_operation_mask(1);
        // 2^24 bits with 256-byte pages (2048 bits) give 8192 pages.
        pages[i] = std::uint32_t(flash_bits / bits);
        // Kept: the user's option programs half of an 8192-page flash.
        if (eight_m && pages[i] == 8192 && i < 32 && ((eight_m_mask >> i) & 1u)) pages[i] = 4096;
        max_pages = std::max<std::uint64_t>(max_pages, pages[i]);
    }
    return true;
}

bool PGMIO_SVF_SFL::generate_sfl_data()
{
    std::vector<std::uint32_t> pages;
    std::uint64_t max_pages = 0;
    std::uint32_t page_bits = 0;
    if (!page_counts(pages, max_pages, page_bits, false)) return false;
    // With nothing to program or check no scan is written, and the call still succeeds.
    if (max_pages != 0) generate_sfl_scan_data(max_pages, pages, page_bits);
    return true;
}

// Writes one data shift per page, for as many pages as the largest flash has. The same loop
// programs, verifies against the image or, when blank checking, compares with ones. An element
// whose flash has run out of pages shrinks to a bypass bit.
void PGMIO_SVF_SFL::generate_sfl_scan_data(std::uint64_t max_pages, const std::vector<std::uint32_t>& pages,
                                           std::uint32_t page_bits)
{
    PGMIO_CHECK(SOURCE_SVF_SFL, page_bits % 8 == 0, "(page_size % 8) == 0");
    const std::size_t n = chain().size();
    const std::uint32_t page_bytes = page_bits / 8;
    const bool skip_ones = cfg_is_on("pgm_skip_all_ones_sfl_block", false);
    const bool programming = w.m_programming, blank = w.m_blank_checking;
    std::vector<const std::uint8_t*> image(n, nullptr);
    for (std::size_t i = 0; i < n; ++i) {
        if (pages[i] == 0) continue;
        image[i] = chain()[i]->get_bitfield()->get_sec_base_address(0);
        PGMIO_CHECK(SOURCE_SVF_SFL, image[i] != nullptr, "data_ptr != NULL");
    }
    const std::vector<std::uint8_t> ones(page_bytes, 0xFF);
    std::vector<bool> last_marks;
    bool reload = true;
    for (std::uint64_t p = 0; p < max_pages; ++p) {
        // Byte offset of the page, used both as the flash address and as the index into the image:
        // page 3 of 256 bytes is at 768.
        const std::uint32_t s = std::uint32_t(p * page_bytes);
        // Drops the arrays of the previous page, so memory use does not grow with the size of the
        // flash.
        m_owned.clear();
        if (programming) {
            write_enable();
            // write_enable has loaded counters for its own 9-bit windows, so the page-sized
            // windows must be loaded again.
            reload = true;
        }
        if (skip_ones) {
            bool all_ones = true;
            // Elements past their last page are left out, since reading their image here would run
            // beyond its end. The page is skipped only if it is all ones in every remaining image.
            for (std::size_t i = 0; i < n && all_ones; ++i)
                if (p < pages[i])
                    all_ones =
                        std::all_of(image[i] + s, image[i] + s + page_bytes, [](std::uint8_t b) { return b == 0xFF; });
            if (all_ones) continue;
        }
        std::vector<PGM_BIT_ARRAY*> tdi, tdo, mask;
        std::vector<bool> marks;
        for (std::size_t i = 0; i < n; ++i) {
            const bool part = p < pages[i];
            marks.push_back(part);
            chain()[i]->set_operation_mask(part ? 1 : 0);
            // 8 command bits, 24 address bits, the page and 1 bit for the delay of the reply.
            const std::uint32_t bits = part ? page_bits + 33 : 1;
            tdi.push_back(array(bits));
            tdo.push_back(array(bits));
            mask.push_back(array(bits));
            if (!part) continue;
            // Page data read back starts at bit 33, one later than the 32 bits of command and
            // address.
            for (std::uint32_t b = 33; b < 33 + page_bits; ++b) set(*mask.back(), b);
            if (programming) {
                make_asc_instruction(0x40, *tdi.back(), 24, s, 0, page_bytes, image[i] + s);
            } else {
                make_asc_instruction(0xC0, *tdi.back(), 24, s, 0, 0, nullptr);
                // The ones in the command and address part are not compared. The gap of 1 puts the
                // expected page under the mask.
                make_asc_instruction(0xFF, *tdo.back(), 24, 0xFFFFFF, 1, page_bytes,
                                     blank ? ones.data() : image[i] + s);
            }
        }
        // When an element drops out the windows of the others shift, so the counters no longer
        // fit. On the first page last_marks is empty and differs as well.
        if (marks != last_marks) reload = true;
        last_marks = marks;
        const bool reloaded = reload;
        if (programming) {
            legacy_shift(tdi, nullptr, nullptr, reload);
            w.runtest("IDLE", w.m_program_pulse, "IDLE", nullptr);
        } else {
            // SVF keeps the last MASK for following scans of the same length, so it is given only
            // after a reload, when the counter scans in between have changed the length.
            legacy_shift(tdi, &tdo, reloaded ? &mask : nullptr, reload);
        }
        if (reloaded) reload = false;
    }
    m_owned.clear();
}
