// The SVF writer's enhanced serial flash loader: 12-bit virtual
// instructions through the debug hub, the flash selection (nCS) of cascaded
// flashes, loader reset, 4-byte addressing, the dummy-clock configuration,
// identification, block-protect poll, unprotect and the die-aware erase.
#include <algorithm>
#include <cstdio>
#include <string>

#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "pgmio_svf_sfl.h"

namespace {

// Writes the SVF steps that drive the loaders in the chain. An element's operation mask decides
// whether it takes part: a marked element gets a full-length array in each data scan, an unmarked
// one a single 0 bit. Most operations mark devices, build arrays with marked_arrays and send them
// through command_pair, which loads a virtual instruction and then shifts the data. Masks left by
// one method are often the input of the next, so the order of calls matters. enhanced_siid_steps
// must run before the erase, because it sizes and fills the per-device die counts that the erase
// and the flag status read depend on.
const char* const SOURCE_SVF_SFL_ENHANCED = "pgm/pgmio/pgmio_svf_sfl_enhanced";

// Counts the bits needed to hold v by shifting it down to zero: 5 gives 3, and 0 gives 0.
std::uint32_t bit_length(std::uint32_t v)
{
    std::uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

// Writes value least significant bit first from bit position at, changing only the addressed bits.
// The array must already hold at + bits bits, as nothing is checked here.
void set_value(PGM_BIT_ARRAY& ba, std::uint32_t at, std::uint64_t value, std::uint32_t bits)
{
    for (std::uint32_t b = 0; b < bits; ++b) {
        // Positions from 64 up are written as 0. The test keeps the shift below the width of
        // value, which matters because a hub instruction can be up to 255 bits wide.
        const bool on = b < 64 && ((value >> b) & 1u) != 0;
        unsigned char& byte = ba.data()[(at + b) / 8];
        const auto mask = static_cast<unsigned char>(1u << ((at + b) % 8));
        byte = static_cast<unsigned char>(on ? (byte | mask) : (byte & ~mask));
    }
}

// Hands the writer a separate, null-terminated copy of the text, which lives until
// create_statement returns.
void comment(PGMIO_SVF& w, const std::string& text)
{
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    w.create_statement(SVFE_COMMENT, buffer.data());
}

}  // namespace

const PGMIO_SVF_SFL::HUB& PGMIO_SVF_SFL::hub()
{
    // Read once per writer (the enhanced loader's hub values live with the
    // writer, not the process).
    if (m_hub_read) return m_hub;
    // Set before the range checks, so refused settings are remembered too and later calls return
    // the same invalid hub.
    m_hub_read = true;
    const int t = cfg_get_int_value("pgm_svf_total_sld_node", 0);
    const int a = cfg_get_int_value("pgm_svf_sfl_active_sld_node", 0);
    const int l = cfg_get_int_value("pgm_svf_sld_node_ir_length", 0);
    // The active node is counted from 1 and can't exceed the total. On refusal the other fields
    // keep their defaults: a 1-bit address of 1 and a 12-bit instruction.
    m_hub.valid = t > 0 && t < 256 && a > 0 && a <= t && l >= 0 && l <= 255;
    if (!m_hub.valid) return m_hub;
    m_hub.total = std::uint32_t(t);
    m_hub.active = std::uint32_t(a);
    m_hub.ir_length = std::uint32_t(l);
    // Wide enough for the highest node number: 3 nodes need 2 address bits, 4 nodes need 3.
    m_hub.address_width = bit_length(m_hub.total);
    m_hub.address = m_hub.active;
    // A longer instruction register counts only when the address takes more than one bit, that is
    // with two or more nodes; otherwise the width stays 12.
    if (m_hub.address_width > 1 && m_hub.ir_length > 12) m_hub.width = m_hub.ir_length;
    return m_hub;
}

// Selects a virtual instruction in the marked devices: USER1, then one scan with the instruction
// in the low bits and the node address above it. With 3 nodes, active node 2 and width 12, the
// scan is 14 bits long, with the instruction in bits 0 to 11 and the value 2 in bits 12 and 13.
void PGMIO_SVF_SFL::sfl_enhanced_load_asc_instruction(std::uint32_t instruction)
{
    const HUB& h = hub();
    load_ir(14);
    // Owned locally rather than through array(), so these scans add nothing to m_owned; the arrays
    // need to last only until the scan is written.
    std::vector<std::unique_ptr<PGM_BIT_ARRAY>> own;
    std::vector<PGM_BIT_ARRAY*> tdi;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        const bool marked = e->get_operation_mask() != 0;
        own.push_back(std::make_unique<PGM_BIT_ARRAY>(marked ? h.width + h.address_width : 1u, 0));
        if (marked) {
            set_value(*own.back(), 0, instruction, h.width);
            set_value(*own.back(), h.width, h.address, h.address_width);
        }
        tdi.push_back(own.back().get());
    }
    sdr_last_to_first(tdi);
}

// Reads the masks at the time of the call, so devices must be marked first. The raw bytes are
// stored as given, so flash commands must be passed already bit-reversed, and they must fit in
// bits. The pointers are borrowed and must not be used after m_owned is cleared.
std::vector<PGM_BIT_ARRAY*> PGMIO_SVF_SFL::marked_arrays(std::uint32_t bits, std::initializer_list<std::uint8_t> raw)
{
    std::vector<PGM_BIT_ARRAY*> list;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        const bool marked = e->get_operation_mask() != 0;
        list.push_back(array(marked ? bits : 1));
        if (!marked) continue;
        std::uint32_t k = 0;
        for (std::uint8_t b : raw) list.back()->data()[k++] = b;
    }
    return list;
}

// Shifts the same data under load and again under execute. Callers pass 0 for execute when no
// second scan is wanted, or when they write it themselves because it needs expected values and a
// mask.
void PGMIO_SVF_SFL::command_pair(std::uint32_t load, std::uint32_t execute, const std::vector<PGM_BIT_ARRAY*>& tdi)
{
    sfl_enhanced_load_asc_instruction(load);
    load_ir(12);
    sdr_last_to_first(tdi);
    if (execute == 0) return;
    sfl_enhanced_load_asc_instruction(execute);
    load_ir(12);
    sdr_last_to_first(tdi);
}

// Selects a flash behind one device. The masks are saved and restored, so callers can change the
// selection in the middle of an operation without losing their own marking.
void PGMIO_SVF_SFL::generate_sfl_ncs(std::uint32_t device, std::uint32_t ncs)
{
    char text[64];
    std::snprintf(text, sizeof text, "Set device %u ncs %u", device, ncs);
    comment(w, text);
    std::vector<std::uint32_t> saved;
    for (PGM_CHAIN_ELEMENT* e : chain()) saved.push_back(e->get_operation_mask());
    for (std::size_t i = 0; i < chain().size(); ++i) chain()[i]->set_operation_mask(i == device ? 1 : 0);
    // One bit per flash: ncs 2 gives 0x04. Values above 7 have no bit in the byte and send 0xA5
    // instead; callers here pass 8 before a chain-wide step and 0 after it.
    const std::uint8_t code = ncs > 7 ? 0xA5 : std::uint8_t(1u << ncs);
    command_pair(2560, 0, marked_arrays(8, {code}));
    for (std::size_t i = 0; i < chain().size(); ++i) chain()[i]->set_operation_mask(saved[i]);
}

// Sends the same selection to the loaders one at a time. With only_multi, devices with a single
// flash are skipped.
void PGMIO_SVF_SFL::generate_sfl_ncs_for_chain(bool only_multi, std::uint32_t ncs)
{
    for (std::size_t i = 0; i < chain().size(); ++i) {
        if (!is_loader(*chain()[i])) continue;
        std::uint32_t count = 0;
        flash_of(*chain()[i], &count);
        if (only_multi && count <= 1) continue;
        generate_sfl_ncs(std::uint32_t(i), ncs);
    }
}

// Writes 0xA5 and then 0x00 under the same instruction, to the devices marked by the caller.
void PGMIO_SVF_SFL::enhanced_sfl_ip_reset()
{
    command_pair(1, 0, marked_arrays(8, {0xA5}));
    command_pair(1, 0, marked_arrays(8, {0x00}));
}

// Marks nothing itself, so it reaches the devices the caller has marked. The byte is 0x06 with its
// bits reversed.
void PGMIO_SVF_SFL::write_enable_enhanced()
{
    command_pair(1, 16, marked_arrays(8, {0x60}));
}

// The bytes are bit-reversed: 0xB7 becomes 0xED to enter, 0xE9 becomes 0x97 to leave.
void PGMIO_SVF_SFL::write_EN4B_enhanced(bool enter)
{
    command_pair(1, 16, marked_arrays(8, {std::uint8_t(enter ? 0xED : 0x97)}));
}

// Shifts one bit per chain element. Enabling sets it for the devices the caller has marked;
// disabling first marks the loaders and shifts 0 everywhere, so the caller's marking is replaced.
void PGMIO_SVF_SFL::enable_en4b_in_ip(bool enable)
{
    if (!enable) mark_loaders();
    sfl_enhanced_load_asc_instruction(273);
    std::vector<PGM_BIT_ARRAY*> bits;
    for (PGM_CHAIN_ELEMENT* e : chain()) {
        bits.push_back(array(1));
        if (enable && e->get_operation_mask() != 0) bits.back()->data()[0] = 1;
    }
    load_ir(12);
    sdr_last_to_first(bits);
    sfl_enhanced_load_asc_instruction(4095);
}

// With select_only, this only changes masks and writes no statements: it marks the loader at
// position, or all loaders for -1, and leaves none marked when enter is false. Otherwise it marks
// the loaders whose m_sfl_EN4B entry is set and sends them the mode command. The versions must
// have been determined first.
void PGMIO_SVF_SFL::sfl_enable_4byte_addressing(bool enter, bool select_only, int position)
{
    PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_versions_known, "m_sfl_EN4B != NULL");
    const std::size_t n = chain().size();
    for (PGM_CHAIN_ELEMENT* e : chain()) e->set_operation_mask(0);
    if (select_only) {
        if (!enter) return;
        for (std::size_t i = 0; i < n; ++i)
            if (is_loader(*chain()[i]) && (position == -1 || std::size_t(position) == i))
                chain()[i]->set_operation_mask(1);
        return;
    }
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_loader(*chain()[i])) {
            PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_sfl_reg_size[i] != 0, "m_sfl_reg_size[i] != 0");
            PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_sfl_file_ip_version[i] == 2 || m_sfl_file_ip_version[i] == 3,
                        "m_sfl_file_ip_version[i] == 2 || m_sfl_file_ip_version[i] == 3");
            if (m_sfl_EN4B[i] == 0) continue;
            comment(w, "Enable 4 Byte Addressing for device " + std::to_string(i + 1));
            chain()[i]->set_operation_mask(1);
            any = true;
        } else {
            PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_sfl_reg_size[i] == 0, "m_sfl_reg_size[i] == 0");
            PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_sfl_file_ip_version[i] == 0, "m_sfl_file_ip_version[i] == 0");
        }
    }
    // With no device to switch, nothing is written and all masks stay 0.
    if (!any) return;
    // The selection restores the masks afterwards, so the next three calls still reach just the
    // devices marked in the loop.
    generate_sfl_ncs_for_chain(false, 8);
    enable_en4b_in_ip(true);
    write_enable_enhanced();
    write_EN4B_enhanced(enter);
    generate_sfl_ncs_for_chain(false, 0);
}

// Checks the identity of each flash, tunes dummy clocks where the record and mode ask for it, then
// records die counts. The die counts are filled even when the setting skips the identification.
bool PGMIO_SVF_SFL::enhanced_siid_steps()
{
    enable_en4b_in_ip(false);
    const std::size_t n = chain().size();
    if (!cfg_is_on("PGM_SFL_QUENFEL_DEVICE", false)) {
        for (std::size_t k = 0; k < n; ++k) {
            PGM_CHAIN_ELEMENT& e = *chain()[k];
            if (!is_loader(e)) continue;
            std::uint32_t count = 0;
            const DIZ_IVOICE* flash = flash_of(e, &count);
            const PGMIO_PCF_FILE_INFO* record = record_of(flash);
            for (std::uint32_t l = 0; l < count; ++l) {
                generate_sfl_ncs(std::uint32_t(k), l);
                comment(w, "Read Siid of device " + std::to_string(k) + " @ NCS " + std::to_string(l));
                generate_sfl_enhanced_siid(std::uint32_t(k), flash);
                read_sfl_enhanced_siid(std::uint32_t(k), flash);
                const std::uint32_t mode = e.get_asc_mode_info();
                // The mode word is split into fields: bits 0 to 4 the mode, bit 5 b5, bits 6 to 8
                // b68 and bits 9 to 12 x. For 0x1407 the mode is 7, b5 and b68 are 0 and x is 10.
                // Devices of 2^28 bits or more count as large.
                if ((record->get_prog_mode_mask() & 0x2000u) != 0 && ((mode & 0x1F) == 7 || (mode & 0x1F) == 13))
                    enhanced_sfl_adjust_dummy_clock(std::uint32_t(k), record->get_device_bit_count() >= (1ull << 28),
                                                    (mode & 0x1F) == 7, ((mode >> 5) & 1u) != 0,
                                                    std::uint8_t((mode >> 6) & 7u), std::uint8_t((mode >> 9) & 0xFu));
            }
        }
    }
    m_read_flag_status.assign(n, 0);
    m_backup_active.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (!is_loader(*chain()[i])) continue;
        std::uint8_t dies = std::uint8_t(record_of(flash_of(*chain()[i]))->get_asc_info()->m_asc_info & 0xF);
        if (dies == 0) dies = 1;  // records without a die count describe single-die flashes
        PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, dies == 1 || dies == 2 || dies == 4,
                    "m_read_flag_status[element->get_position()] == 1 || m_read_flag_status[element->get_position()] "
                    "== 2 || m_read_flag_status[element->get_position()] == 4");
        // Despite its name, this array holds the die count, with 0 for elements that are not
        // loaders. The erase uses it to choose devices and to work out die addresses.
        m_read_flag_status[i] = dies;
    }
    return true;
}

// Sends the identification command without checking the answer; read_sfl_enhanced_siid follows
// with the checked scan. The array leaves room behind the command byte for three bytes with 0x9F,
// or four with 0xAB.
void PGMIO_SVF_SFL::generate_sfl_enhanced_siid(std::uint32_t device, const DIZ_IVOICE* flash)
{
    for (std::size_t i = 0; i < chain().size(); ++i) chain()[i]->set_operation_mask(i == device ? 1 : 0);
    const bool jedec = (record_of(flash)->get_asc_info()->m_asc_info & 0x2000u) != 0;
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(jedec ? 32 : 40);
    put_reversed(*tdi[device], 0, jedec ? 0x9F : 0xAB);
    command_pair(jedec ? 1024 : 2, 0, tdi);
}

void PGMIO_SVF_SFL::read_sfl_enhanced_siid(std::uint32_t device, const DIZ_IVOICE* flash)
{
    for (std::size_t i = 0; i < chain().size(); ++i) chain()[i]->set_operation_mask(i == device ? 1 : 0);
    const PGMIO_ASC_INFO& asc = *record_of(flash)->get_asc_info();
    const bool jedec = (asc.m_asc_info & 0x2000u) != 0;
    // One bit longer than the scan before it, because the answer is compared one bit late. The
    // last byte, at bits 24 to 31 of the 32-bit form, is expected at bits 25 to 32 here.
    const std::uint32_t bits = jedec ? 33 : 41, at = jedec ? 25 : 33;
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(bits), tdo = marked_arrays(bits), mask = marked_arrays(bits);
    put_reversed(*tdi[device], 0, jedec ? 0x9F : 0xAB);
    put_reversed(*tdo[device], 0, 0xFF);
    put_reversed(*tdo[device], at, asc.m_siid);
    // Only the identification byte is compared; the 0xFF placed in the first TDO byte lies outside
    // the mask.
    put_reversed(*mask[device], at, 0xFF);
    sfl_enhanced_load_asc_instruction(jedec ? 2048 : 32);
    load_ir(12);
    sdr_last_to_first(tdi, &tdo, &mask);
}

// Sends 0xB1 with two configuration bytes to one device, after a write enable. If the device is no
// loader, no element is marked and the scans carry single 0 bits.
void PGMIO_SVF_SFL::enhanced_sfl_adjust_dummy_clock(std::uint32_t device, bool large, bool mode7, bool b5,
                                                    std::uint8_t b68, std::uint8_t x)
{
    comment(w, "Adjust Dummy Clock " + std::to_string(device + 1));
    for (std::size_t i = 0; i < chain().size(); ++i)
        chain()[i]->set_operation_mask(i == device && is_loader(*chain()[i]) ? 1 : 0);
    write_enable_enhanced();
    std::uint8_t first = large ? 0xEE : 0xEF, second = 0;
    // A nonzero x takes priority and fills the upper four bits: x = 10 gives 0xAF. Since x is at
    // most 15, the result fits a byte. Without x, b5 and the size choose the value, and only the
    // b5 case can also change the first byte.
    if (x != 0)
        second = std::uint8_t(x * 16 + 0x0F);
    else if (!b5)
        second = !large ? 0xCF : mode7 ? 0x4F : 0xAF;
    else
        second = 0x8F, first = (b68 == 0 || !large) ? 0xEF : 0xEE;
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(24);
    // An unmarked device has a 1-bit array, which the 24 bits written here would overrun.
    if (chain()[device]->get_operation_mask() != 0) {
        put_reversed(*tdi[device], 0, 0xB1);
        put_reversed(*tdi[device], 8, first);
        put_reversed(*tdi[device], 16, second);
    }
    command_pair(11, 27, tdi);
    // Gives the flash time to store the configuration before the next command.
    w.runtest("IDLE", 1000000, "IDLE", nullptr);
}

// Reads the status of each flash and expects its protection bits to be 0, so playing the SVF fails
// on a protected flash. Nothing is unprotected here.
void PGMIO_SVF_SFL::generate_poll_blockprotect_enhanced()
{
    for (std::size_t k = 0; k < chain().size(); ++k) {
        PGM_CHAIN_ELEMENT& e = *chain()[k];
        if (!is_loader(e)) continue;
        std::uint32_t count = 0;
        const DIZ_IVOICE* flash = flash_of(e, &count);
        const std::uint8_t protection = record_of(flash)->get_asc_info()->m_protection;
        for (std::uint32_t j = 0; j < count; ++j) {
            comment(w, "Read block protect bits of device " + std::to_string(k) + " @ ncs " + std::to_string(j));
            generate_sfl_ncs(std::uint32_t(k), j);
            // generate_sfl_ncs has put the earlier masks back, so this device must be marked again
            // before its arrays are built.
            for (std::size_t i = 0; i < chain().size(); ++i) chain()[i]->set_operation_mask(i == k ? 1 : 0);
            command_pair(256, 0, marked_arrays(16, {0xA0}));
            std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(17, {0xA0}), tdo = marked_arrays(17, {0xFF}),
                                        mask = marked_arrays(17);
            for (std::uint32_t b = 0; b < 8; ++b)
                if ((protection >> b) & 1u) set_value(*mask[k], 16 - b, 1, 1);
            sfl_enhanced_load_asc_instruction(512);
            load_ir(12);
            sdr_last_to_first(tdi, &tdo, &mask);
        }
    }
}

// Writes 0 to the status register, which clears the block-protect bits: 0x80 is the command 0x01
// bit-reversed. The caller must mark the loaders beforehand, as the write enable uses the existing
// masks.
void PGMIO_SVF_SFL::unprotect_sfl_quenfel()
{
    write_enable_enhanced();
    sfl_enhanced_load_asc_instruction(256);
    mark_loaders();
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(16, {0x80, 0x00});
    load_ir(12);
    sdr_last_to_first(tdi);
    sfl_enhanced_load_asc_instruction(512);
    load_ir(12);
    sdr_last_to_first(tdi);
    w.runtest("IDLE", 15000, "IDLE", nullptr);
}

// Either unprotects the flashes or checks that they are unprotected. The first setting doesn't
// replace the second choice, so an unprotect can be followed by the poll.
bool PGMIO_SVF_SFL::enhanced_program_preparation()
{
    if (cfg_is_on("PGM_SFL_QUENFEL_DEVICE", false)) {
        w.banner("UNPROTECT KRDS DEVICES");
        mark_loaders();
        unprotect_sfl_quenfel();
    }
    if (cfg_user_ini_is_on(82)) {
        w.banner("UNPROTECT KRDS DEVICES");
        // Devices with several flashes get the special selection during the unprotect and return
        // to flash 0 afterwards.
        generate_sfl_ncs_for_chain(true, 8);
        mark_loaders();
        unprotect_sfl_quenfel();
        generate_sfl_ncs_for_chain(true, 0);
    } else {
        w.banner("POLL BLOCK PROTECT BITS");
        mark_loaders();
        generate_poll_blockprotect_enhanced();
    }
    return true;
}

// One step of the erase, chosen by die: -1 only waits, 0 erases the single-die devices whole, and
// 1 to 4 erases that die in multi-die devices. valid tells whether a device took part. The wait
// leaves the masks alone, so they still name the devices of the preceding erase step.
bool PGMIO_SVF_SFL::sfl_enhanced_bulk_erase(std::uint64_t erase_us, std::int64_t die, bool& valid)
{
    if (die == -1) {
        valid = false;
        // Mended: the wait is counted in 64 bits and split over RUNTEST
        // statements, never cut short.
        w.runtest_long(erase_us, nullptr);
        return true;
    }
    if (die > 4) pgmio_internal_error("Invalid enhanced SFL erase operation", SOURCE_SVF_SFL_ENHANCED, __LINE__);
    PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_read_flag_status.size() == chain().size(), "m_read_flag_status != NULL");
    valid = false;
    for (std::size_t i = 0; i < chain().size(); ++i) {
        const std::uint32_t dies = m_read_flag_status[i];
        // A two-die device takes part in dies 1 and 2 and sits out 3 and 4.
        const bool part = is_loader(*chain()[i]) && (die == 0 ? dies == 1 : dies >= std::uint32_t(die) && dies > 1);
        chain()[i]->set_operation_mask(part ? 128 : 0);
        valid = valid || part;
    }
    if (!valid) return true;
    if (die >= 1) w.banner("DIE #" + std::to_string(die) + " BULK ERASE");
    write_enable_enhanced();
    if (die == 0) {
        command_pair(1, 16, marked_arrays(8, {0xE3}));
        return true;
    }
    std::vector<PGM_BIT_ARRAY*> tdi = marked_arrays(40);
    for (std::size_t i = 0; i < chain().size(); ++i) {
        if (chain()[i]->get_operation_mask() == 0) continue;
        std::uint32_t count = 0;
        const DIZ_IVOICE* flash = flash_of(*chain()[i], &count);
        const std::uint64_t bytes = record_of(flash)->get_device_bit_count() / 8;
        // Start of the die in bytes. A 2^30-bit flash with four dies has 0x2000000 bytes per die,
        // so die 3 starts at 0x4000000 and the address bytes are 04 00 00 00, each sent
        // bit-reversed.
        const std::uint64_t address = std::uint64_t(die - 1) * (bytes / m_read_flag_status[i]);
        put_reversed(*tdi[i], 0, 0xC4);
        for (std::uint32_t b = 0; b < 4; ++b) put_reversed(*tdi[i], 8 + 8 * b, std::uint8_t(address >> (24 - 8 * b)));
    }
    command_pair(2, 32, tdi);
    return true;
}

// Starts the single-die devices and the first die of the others together so that they share one
// wait, then takes the remaining dies one after another. Each die is waited for and its flag
// status read before the next one starts.
void PGMIO_SVF_SFL::enhanced_erase(std::uint64_t erase_us)
{
    m_owned.clear();
    generate_sfl_ncs_for_chain(true, 8);
    bool single = false, multiple = false, unused = false;
    sfl_enhanced_bulk_erase(erase_us, 0, single);
    sfl_enhanced_bulk_erase(erase_us, 1, multiple);
    // At least one loader must have had something to erase.
    PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, single || multiple, "single_die_valid || multiple_die_valid");
    sfl_enhanced_bulk_erase(erase_us, -1, unused);
    if (multiple) {
        read_flag_status();
        sfl_enhanced_bulk_erase(erase_us, 2, multiple);
        PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, multiple, "multiple_die_valid");
        sfl_enhanced_bulk_erase(erase_us, -1, unused);
        read_flag_status();
        // Devices have 1, 2 or 4 dies, so no device taking part here means that all are finished,
        // while any that does must also have a die 4.
        sfl_enhanced_bulk_erase(erase_us, 3, multiple);
        if (multiple) {
            sfl_enhanced_bulk_erase(erase_us, -1, unused);
            read_flag_status();
            sfl_enhanced_bulk_erase(erase_us, 4, multiple);
            PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, multiple, "multiple_die_valid");
            sfl_enhanced_bulk_erase(erase_us, -1, unused);
            read_flag_status();
        }
    }
    generate_sfl_ncs_for_chain(false, 0);
    m_owned.clear();
}

// Sends the flag status command to the marked devices with two or more dies. Single-die devices
// are unmarked for the scans and marked again at the end.
void PGMIO_SVF_SFL::read_flag_status()
{
    PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_backup_active.size() == chain().size(), "m_backup_active != NULL");
    PGMIO_CHECK(SOURCE_SVF_SFL_ENHANCED, m_read_flag_status.size() == chain().size(), "m_read_flag_status != NULL");
    std::fill(m_backup_active.begin(), m_backup_active.end(), 0);
    std::uint32_t remembered = 0;
    bool any = false;
    for (std::size_t i = 0; i < chain().size(); ++i) {
        PGM_CHAIN_ELEMENT& e = *chain()[i];
        if (e.get_operation_mask() == 0) continue;
        if (m_read_flag_status[i] < 2) {
            m_backup_active[i] = 1;
            // Only the first mask value is kept and given back to all devices set aside, so the
            // marked devices must share one value, as they do after an erase step.
            if (remembered == 0) remembered = e.get_operation_mask();
            e.set_operation_mask(0);
        } else {
            any = true;
        }
    }
    if (any) {
        command_pair(256, 512, marked_arrays(16, {0x0E}));
        sfl_enhanced_load_asc_instruction(65);
        load_ir(12);
    }
    for (std::size_t i = 0; i < chain().size(); ++i)
        if (m_backup_active[i] != 0) chain()[i]->set_operation_mask(remembered);
}
