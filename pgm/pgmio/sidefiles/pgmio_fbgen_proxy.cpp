// The frame-bits generator proxy: the generator flow of a chain element
// (design data and settings into the generator, generation, programmer-bit
// overrides, generator feedback, setting-driven overrides, output frames
// into the element's list 0).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core_messages.h"
#include "core_settings.h"
#include "devdb_strings.h"
#include "pgm_enum_name_tables.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "pgmio_side_files_export.h"
#include "pgmio_support.h"
#include "prog_bitsgen.h"
#include "prog_common.h"
#include "prog_ctrlfile.h"
#include "prog_devices.h"

namespace {

const char* const SOURCE_FBGEN_PROXY = "pgm/pgmio/pgmio_fbgen_proxy";

// Internal prefixes of the data-mask settings and of the option-bit
// override settings, and the switch that enables the latter.
const char* const LINEAR_MASK_PREFIX = "PGM_FBGEN_LMASK";
const char* const RECTANGLE_MASK_PREFIX = "PGM_FBGEN_RMASK";
const char* const OB_OVERRIDE_PREFIX = "PGM_FBGEN";
const char* const OB_OVERRIDE_SWITCH = "PGM_FBGEN_ENABLE_OB_OVERRIDES";

// Upper limit for indexes into NPCF_OB_DATA_TYPE_NAMES, used both to check the generator's
// requests and to walk the override settings.
constexpr uint32_t OB_DATA_COUNT = 451;
constexpr uint32_t DYN_DATA_COUNT = 36;
constexpr uint32_t PCF_OPTION_EXT_CLK_SPI = 101;
constexpr uint32_t PCF_OPTION_FAST_CLK_SPI = 102;

// The text goes in as an argument and not as the format, so a percent sign in it is printed as it
// stands.
void debug(const std::string& line)
{
    msg_local_vdebug(PGMIO_MODULE, 2, "%s", line.c_str());
}

// Bits count from the low end of each byte: bit 10 is in byte 1 under mask 0x04.
void clear_bit(uint8_t* data, uint64_t bit)
{
    data[bit / 8] = static_cast<uint8_t>(data[bit / 8] & ~(1u << (bit % 8)));
}

// A missing device or missing device information counts as not supported, so callers need no null
// test of their own.
bool support_ba_flow(const DIZ_IVOICE* device)
{
    return device != nullptr && device->get_info() != nullptr && device->get_info()->support_ba_flow;
}

// An empty range gives an empty text; 3, 7, 9 gives "3, 7, 9".
std::string join_numbers(std::vector<int32_t>::const_iterator first, std::vector<int32_t>::const_iterator last)
{
    std::string text;
    for (auto it = first; it != last; ++it) {
        if (!text.empty()) text += ", ";
        text += std::to_string(*it);
    }
    return text;
}

// The bytes of a hexadecimal setting text; empty when it is not one.
std::vector<uint8_t> hex_bytes(const std::string& text)
{
    bool ok = false;
    unsigned count = 0;
    // The converter's array is owned here and copied out. The count is in bytes, and a null array,
    // a failed conversion or a count of zero all give the empty vector.
    std::unique_ptr<uint8_t[]> bytes(PGM_COMMON::convert_hex_string_to_byte_array(text, 8, &count, true, &ok));
    if (!bytes || !ok || count == 0) return {};
    return std::vector<uint8_t>(bytes.get(), bytes.get() + count);
}

// The bit count of the mask's array must match its size setting; a mask
// whose list breaks its rules is skipped whole.
void clear_by_rule(uint8_t* array, uint32_t n_bits, bool maskoff, const std::function<bool(uint32_t)>& inside)
{
    // With maskoff set the bits inside the mask are cleared, otherwise those outside it. For a
    // mask of 2 to 4 over 8 bits, maskoff clears 2, 3 and 4, while without it just those three
    // keep their values.
    for (uint32_t b = 0; b < n_bits; ++b)
        if (inside(b) == maskoff) clear_bit(array, b);
}

}  // namespace

// ---------------------------------------------------------------------------
// The element's programmer-bit overrides
// ---------------------------------------------------------------------------
PGMIO_FBGEN_BIT_ACCESS::PGMIO_FBGEN_BIT_ACCESS() = default;

PGMIO_FBGEN_BIT_ACCESS::~PGMIO_FBGEN_BIT_ACCESS() = default;

// Takes ownership of the generator and deletes the one held before.
void PGMIO_FBGEN_BIT_ACCESS::set_generator(FBGEN_IGEN* generator)
{
    m_generator.reset(generator);
}

// The format must take exactly one unsigned value. Results longer than 255 characters are cut to
// fit the buffer.
std::string pgmio_sprintf_uint(const char* format, uint32_t value)
{
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// ---------------------------------------------------------------------------
// Proxy
// ---------------------------------------------------------------------------
PGMIO_FBGEN_PROXY::PGMIO_FBGEN_PROXY(PGM_CHAIN_ELEMENT* element) : m_element(element) {}

PGMIO_FBGEN_PROXY::~PGMIO_FBGEN_PROXY() = default;

// Creates the override store once and registers it with the element. A repeated call returns at
// once, so entries already recorded are kept. The proxy must have this store before
// generate_bitstream, or the programmer's bits are left out of the flow.
void PGMIO_FBGEN_PROXY::create_bit_access()
{
    if (m_bit_access != nullptr) return;
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, m_element != nullptr, "m_element != NULL");
    m_bit_access = new PGMIO_FBGEN_BIT_ACCESS();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, m_bit_access != nullptr, "m_bit_access != NULL");
    m_element->set_bit_access(m_bit_access);
}

// Builds one override with its own copy of the value; the caller receives the new entry to own. A
// null value means all bits zero, otherwise the source must hold n_bits rounded up to whole bytes.
PGMIO_FBGEN_BIT_ACCESS_ENTRY* PGMIO_FBGEN_PROXY::make_bit_access_entry(std::string block_name, std::string group_name,
                                                                       std::string option_name, const uint8_t* value,
                                                                       uint32_t n_bits)
{
    auto* entry = new PGMIO_FBGEN_BIT_ACCESS_ENTRY;
    entry->block_name = std::move(block_name);
    entry->group_name = std::move(group_name);
    entry->option_name = std::move(option_name);
    entry->n_bits = n_bits;
    // Nine bits need (9 + 7) / 8 = 2 bytes. The 64-bit sum keeps a count near the 32-bit limit
    // from wrapping to a tiny size.
    entry->value.assign((uint64_t(n_bits) + 7) / 8, 0);
    if (value != nullptr && !entry->value.empty()) std::memcpy(entry->value.data(), value, entry->value.size());
    return entry;
}

// Runs the generator flow for the element, or hands over to the assembler flow for devices that
// support it. The steps share m_generator and must keep their order: load, generate, change option
// bits, then collect. On false no frame has been added to the list, though result counters may
// already be set on the element.
bool PGMIO_FBGEN_PROXY::generate_bitstream()
{
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, m_element != nullptr, "m_element != NULL");
    if (support_ba_flow(m_element->get_device())) return generate_assembler_bitstream();
    debug("Initialize fbgen generator");
    FBGEN_IGEN_FACTORY* f = fbgen_get_factory();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, f != nullptr, "f != NULL");
    m_generator.reset(f->create_generator());
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, m_generator != nullptr, "m_generator != NULL");
    // Programmer overrides need a second generator, owned by the override store. It receives the
    // same option bits, so each override is applied to both generators.
    if (m_bit_access != nullptr) {
        FBGEN_IGEN* gen = f->create_generator();
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, gen != nullptr, "gen != NULL");
        m_bit_access->set_generator(gen);
    }
    // Mended: a failed step ends the flow with false and one error naming the
    // design and the step, so that no caller writes a file without frames.
    const bool loaded = load_design_data();
    // Runs even if the first load failed; the two results are tested together afterwards.
    const bool bit_access_loaded = load_bit_access_option_bits();
    if (!loaded || !bit_access_loaded) return generator_failed("load the design data");
    if (!m_generator->generate()) return generator_failed("generate the frames");
    // The outcome is kept and not acted on yet: feedback, overrides and the result counters are
    // still handled, and the failure is reported after them.
    const bool ok = apply_programmer_bits();
    // Order decides who wins when several sources set the same option field: generator feedback
    // replaces the programmer's bits, and the settings replace both.
    process_generator_feedback();
    apply_option_bit_overrides();
    write_dynamic_data_overrides();
    const FBGEN_RESULT& result = m_generator->result();
    m_element->set_pr_write_count(result.pr_write_count);
    m_element->set_pr_read_count(result.pr_read_count);
    m_element->set_cram_non_k4_frame_size(result.cram_frame_size);
    m_element->set_cram_pr_fail_to_write_last_frame(result.cram_pr_fail_to_write_last_frame);
    m_element->set_bv_list_crc_value(result.bv_list_crc);
    if (!ok) return generator_failed("apply the programmer's option bits");
    // Must stay last, because the steps above still change blocks after generate() and the frames
    // are copied out here.
    collect_generated_frames();
    return true;
}

// Posts one error and returns false, so a caller can return its result directly. The step
// completes the sentence "could not ...", so it has to be a verb phrase such as "generate the
// frames".
bool PGMIO_FBGEN_PROXY::generator_failed(const std::string& step) const
{
    const std::string path = m_element->get_path().fullpath();
    const DIZ_IVOICE* device = m_element->get_device();
    // The design path is preferred, then the device name; with neither, the name in the message is
    // empty.
    const std::string name = !path.empty() ? path : device != nullptr ? device->get_name() : std::string();
    pgmio_post(
        pgmio_msg_fail_to_create_file("the bitstream of the", name, "The bitstream generator could not " + step + "."));
    return false;
}

// Writes each recorded override into the main generator and then into the second one. The first
// failure ends the loop, while entries before it stay committed. Without an override store there
// is nothing to do and the result is true.
bool PGMIO_FBGEN_PROXY::apply_programmer_bits()
{
    if (m_bit_access == nullptr) return true;
    FBGEN_IGEN* access_gen = m_bit_access->get_generator();
    bool result = true;
    for (const auto& entry : m_bit_access->get_entries()) {
        if (!result) break;
        FBGEN_BLOCK* block = m_generator->find_block(entry->block_name, 0);
        if (block == nullptr) {
            result = false;
            break;
        }
        // A field rejected by the main generator ends the loop before the second generator sees
        // the entry.
        if (block->set_option_bits(entry->option_name, entry->group_name, entry->value.data(), entry->n_bits, 0) !=
            FBGEN_NO_ERROR) {
            result = false;
            break;
        }
        block->commit();
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, access_gen != nullptr, "gen != NULL");
        // The block is prepared in the second generator before it is looked up, and after that a
        // missing block is an internal error.
        access_gen->prepare_block(entry->block_name);
        FBGEN_BLOCK* dmyBlk = access_gen->find_block(entry->block_name, 0);
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, dmyBlk != nullptr, "dmyBlk != NULL");
        const int error =
            dmyBlk->set_option_bits(entry->option_name, entry->group_name, entry->value.data(), entry->n_bits, 0);
        dmyBlk->commit();
        if (error != FBGEN_NO_ERROR) result = false;
    }
    return result;
}

// Prepares the second generator with the device's control files and the element's current option
// register, so that the overrides land on the same starting bits as in the main one.
bool PGMIO_FBGEN_PROXY::load_bit_access_option_bits()
{
    if (m_bit_access == nullptr) return true;
    FBGEN_IGEN* gen = m_bit_access->get_generator();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, gen != nullptr, "gen != NULL");
    const DIZ_IVOICE* device = m_element->get_device();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, device != nullptr, "device != NULL");
    gen->set_family_control_file(device->get_family_pcf());
    gen->set_device_control_file(device->get_pcf());
    const int r = gen->initialise(1, 1, 1, nullptr, 73);
    PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, bitfield != nullptr, "bitfield != NULL");
    FBGEN_BLOCK* ob = gen->find_block("OPTION_BITS", 0);
    // A missing OPTION_BITS block or register array just skips the copy. The return value depends
    // on initialise alone.
    if (ob != nullptr && bitfield->get_option_reg_base_address() != nullptr)
        ob->write_named_data("OPTION_BITS", bitfield->get_option_reg_base_address(), 0,
                             bitfield->get_option_reg_bit_size(), 0);
    return r == FBGEN_NO_ERROR;
}

// Carries out what the generator asked for while generating: it reports injected faults and writes
// requested option values. Without either, it returns before requiring an OPTION_BITS block.
void PGMIO_FBGEN_PROXY::process_generator_feedback()
{
    FBGEN_RESULT& result = m_generator->result();
    if (result.cram_injected_faults.empty() && result.option_updates.empty()) return;
    FBGEN_BLOCK* ob = m_generator->find_block("OPTION_BITS", 0);
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, ob != nullptr, "ob_block != NULL");
    bool commit = false;
    if (!result.cram_injected_faults.empty()) {
        // The three fault lists are walked in step below, so their lengths must agree.
        PGMIO_CHECK(SOURCE_FBGEN_PROXY,
                    result.cram_injected_faults.size() == result.cram_injected_bs_faults.size() &&
                        result.cram_injected_faults.size() == result.cram_injected_edcrc_faults.size(),
                    "cram_injected_faults.size() == cram_injected_bs_faults.size() && "
                    "cram_injected_faults.size() == cram_injected_edcrc_faults.size()");
        const std::string name = NPCF_OB_DATA_TYPE_NAMES[70];
        if (cfg_is_on("PGM_FI_UPDATE_COL_CRC_OB", true)) {
            // Exactly one bit is written from a single byte, so a field of another width must stop
            // here.
            const uint32_t ob_size = ob->get_option_field_size(name, "OPTION_BITS");
            PGMIO_CHECK(SOURCE_FBGEN_PROXY, ob_size == 1, "ob_size == 1");
            const uint8_t one = 1;
            ob->set_option_bits(name, "OPTION_BITS", &one, 1, 0);
            pgmio_post(pgmio_msg_update_option_bit(name, "1 (Disabled)"));
            commit = true;
        } else {
            // With the setting turned off the field is left alone and just the message is posted.
            pgmio_post(pgmio_msg_update_option_bit(name, "default"));
        }
        auto bs = result.cram_injected_bs_faults.begin();
        auto edcrc = result.cram_injected_edcrc_faults.begin();
        for (auto it = result.cram_injected_faults.begin(); it != result.cram_injected_faults.end();
             ++it, ++bs, ++edcrc) {
            // The first number of each record is reported by itself and the rest as a joined text,
            // hence at least two. A record of 12, 3, 7 is shown as 12 and "3, 7".
            PGMIO_CHECK(SOURCE_FBGEN_PROXY, it->size() > 1 && it->size() == bs->size() && it->size() == edcrc->size(),
                        "(*iter).size() > 1 && (*iter).size() == (*bs_iter).size() && (*iter).size() == "
                        "(*edcrc_iter).size()");
            pgmio_post(pgmio_msg_fault_injection_info(it->front(), join_numbers(it->begin() + 1, it->end()),
                                                      bs->front(), join_numbers(bs->begin() + 1, bs->end()),
                                                      edcrc->front(), join_numbers(edcrc->begin() + 1, edcrc->end())));
        }
        // Emptied once reported, so another call does not announce the same faults again.
        result.cram_injected_faults.clear();
    }
    // Requests are taken from the front and removed before they are handled, so a skipped one
    // cannot keep the loop running. If two name the same field, the later one wins.
    while (!result.option_updates.empty()) {
        const FBGEN_OPTION_UPDATE request = result.option_updates.front();
        result.option_updates.erase(result.option_updates.begin());
        // The type is checked before it indexes the name table.
        const std::string name = request.type < OB_DATA_COUNT ? NPCF_OB_DATA_TYPE_NAMES[request.type] : std::string();
        const uint32_t n = ob->get_option_field_size(name, "OPTION_BITS");
        if (n == 0) continue;
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, n <= 32, "ob_size <= 32");
        // Low byte first, in the bit order the option fields use: 0x00000102 becomes 02 01 00 00.
        // The check above keeps the field within these four bytes.
        const uint8_t bytes[4] = {static_cast<uint8_t>(request.value), static_cast<uint8_t>(request.value >> 8),
                                  static_cast<uint8_t>(request.value >> 16), static_cast<uint8_t>(request.value >> 24)};
        ob->set_option_bits(name, "OPTION_BITS", bytes, n, 0);
        // A quiet request loses only its message; its bits are still written and committed.
        if (!request.quiet) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%08X", request.value);
            pgmio_post(pgmio_msg_update_option_bit(name, hex));
        }
        commit = true;
    }
    // One commit covers every field set above, and none is made when nothing changed.
    if (commit) ob->commit();
}

// Lets settings replace single option fields, but only when the enabling switch is on; it is off
// by default.
void PGMIO_FBGEN_PROXY::apply_option_bit_overrides()
{
    if (!cfg_is_on(OB_OVERRIDE_SWITCH, false)) return;
    FBGEN_BLOCK* ob = m_generator->find_block("OPTION_BITS", 0);
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, ob != nullptr, "ob_block != NULL");
    std::string group;
    PGMIO_CHECK(
        SOURCE_FBGEN_PROXY,
        NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &group),
        "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, NPCF_DYN_DATA_OPTION_BITS, &dyn_name)");
    bool changed = false;
    for (uint32_t i = 0; i < OB_DATA_COUNT; ++i) {
        // The table name sits between prefix and ending, so an option called X is read from
        // PGM_FBGEN_X_OB.
        const std::string setting = std::string(OB_OVERRIDE_PREFIX) + "_" + NPCF_OB_DATA_TYPE_NAMES[i] + "_OB";
        const std::string text = cfg_get_value(setting);
        if (text.empty()) continue;
        const std::vector<uint8_t> bytes = hex_bytes(text);
        // Text that is not hexadecimal is passed over without a message, just as an unset value
        // is.
        if (bytes.empty()) continue;
        std::string option;
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB_DATA, i, &option),
                    "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB_DATA, i, &ob_name)");
        const uint32_t n = ob->get_option_field_size(option, group);
        // A field of size zero has nothing to write, so its setting is ignored.
        if (n == 0) continue;
        changed = true;
        // Mended: the value is cut to the bytes the text gave, so a field
        // wider than the text reads no bytes past the converted value.
        std::vector<uint8_t> value(bytes);
        // The buffer is fitted to the field. A 12-bit field takes 2 bytes: one byte of text gains
        // a zero byte, and three bytes lose the last.
        value.resize((n + 7) / 8, 0);
        ob->set_option_bits(option, group, value.data(), n, 0);
        pgmio_post(pgmio_msg_update_option_bit(option, text));
    }
    if (changed) ob->commit();
}

// Writes values from the WRITE_ settings into EMODE1 and EMODE2 alike, so both carry the same
// data. If either block is missing, neither is changed.
void PGMIO_FBGEN_PROXY::write_dynamic_data_overrides()
{
    FBGEN_BLOCK* e1 = m_generator->find_block("EMODE1", 0);
    FBGEN_BLOCK* e2 = m_generator->find_block("EMODE2", 0);
    if (e1 == nullptr || e2 == nullptr) return;
    for (uint32_t i = 0; i < DYN_DATA_COUNT; ++i) {
        const std::string text = cfg_get_value(std::string("WRITE_") + BITSTREAM_FIELD_NAMES[i]);
        if (text.empty()) continue;
        std::vector<uint8_t> bytes = hex_bytes(text);
        if (bytes.empty()) continue;
        std::string name;
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, i, &name),
                    "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, i, &dyn_name)");
        // The size is asked of EMODE1 alone and used for both blocks.
        const uint32_t n = e1->get_dyn_data_size(name);
        if (n == 0) continue;
        bytes.resize((n + 7) / 8, 0);
        e1->write_named_data(name, bytes.data(), 0, n, 0);
        e2->write_named_data(name, bytes.data(), 0, n, 0);
    }
}

// ---------------------------------------------------------------------------
// Generator loading and frame settings
// ---------------------------------------------------------------------------
bool PGMIO_FBGEN_PROXY::load_design_data()
{
    // Fills the main generator with the element's data: control files and settings first, then
    // initialise, then option bits and the masked design arrays. The device and bitfield must
    // exist, while a block the generator lacks just leaves its data out.
    const std::string L = LINEAR_MASK_PREFIX;
    const std::string R = RECTANGLE_MASK_PREFIX;
    const DIZ_IVOICE* device = m_element->get_device();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, device != nullptr, "device != NULL");
    m_generator->set_family_control_file(device->get_family_pcf());
    m_generator->set_device_control_file(device->get_pcf());
    // Goes before initialise, so that the generator starts up with these settings in place.
    apply_generator_settings();
    const int r = m_generator->initialise(1, 0, 1, nullptr, 73);
    PGMIO_BITFIELD* bitfield = m_element->get_bitfield();
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, bitfield != nullptr, "bitfield != NULL");

    FBGEN_SETTINGS& settings = m_generator->settings();
    const int scheme = static_cast<int>(bitfield->get_prog_mode());
    // Frame skipping is turned on by its own setting, or by the element's wish in one of the three
    // listed modes. The disabling setting blocks just the second way; it does not cancel the
    // first.
    bool skip = cfg_is_on("PGM_ENABLE_ERAM_FRAME_SKIPPING", false);
    if ((scheme == 15 || scheme == 17 || scheme == 19) && m_element->get_skip_eram_if_necessary() &&
        !cfg_is_on("PGM_DISABLE_ERAM_FRAME_SKIPPING", false))
        skip = true;
    settings.skip_eram_frames = skip;
    settings.skip_cram_phantom_bit_edcec_check = cfg_is_on("PGM_FBGEN_CRAM_SKIP_PHANTOMBIT_EDCEC_CHECK", false);

    FBGEN_BLOCK* ob = m_generator->find_block("OPTION_BITS", 0);
    if (ob != nullptr && bitfield->get_option_reg_base_address() != nullptr) {
        ob->write_named_data("OPTION_BITS", bitfield->get_option_reg_base_address(), 0,
                             bitfield->get_option_reg_bit_size(), 0);
        // Shadow bits are written only along with the main register and with the same bit size.
        if (bitfield->get_option_reg_shadow_base_address() != nullptr)
            ob->write_shadow_option_bits("OPTION_BITS", bitfield->get_option_reg_shadow_base_address(),
                                         bitfield->get_option_reg_bit_size());
    }
    // Applies both masks and then hands the array over. The masks clear bits in the memory the
    // bitfield returned, not in a copy, so the element's own data stays masked afterwards. A null
    // array is skipped.
    auto load = [&](FBGEN_BLOCK* block, uint8_t* array, uint32_t n_bits, const char* kind, unsigned data_kind) {
        if (array == nullptr) return;
        apply_linear_data_mask(array, n_bits, L, kind);
        apply_rectangle_data_mask(array, n_bits, R, kind);
        block->write_design_data(data_kind, array, n_bits, 0);
    };
    // One block takes two arrays, CFF and MCU, told apart by the data kind.
    if (FBGEN_BLOCK* iocsr = m_generator->find_block("IOCSR", 0)) {
        load(iocsr, bitfield->get_cff_base_address(), bitfield->get_cff_bit_size(), "CFF", FBGEN_DATA_CFF);
        load(iocsr, bitfield->get_mcu_base_address(), bitfield->get_mcu_bit_size(), "MCU", FBGEN_DATA_MCU);
    }
    if (FBGEN_BLOCK* cram = m_generator->find_block("CRAM", 0))
        load(cram, bitfield->get_base_address(), bitfield->get_bit_size(), "CRAM", FBGEN_DATA_CRAM);
    if (FBGEN_BLOCK* eram = m_generator->find_block("ERAM", 0))
        load(eram, bitfield->get_eram_base_address(), bitfield->get_eram_bit_size(), "ERAM", FBGEN_DATA_ERAM);
    // Reports the outcome of initialise, which was held back until the data had been written.
    return r == FBGEN_NO_ERROR;
}

// Copies the settings into the generator before it is initialised. Unset frame limits become -1
// and the other unset numbers 0.
void PGMIO_FBGEN_PROXY::apply_generator_settings()
{
    FBGEN_SETTINGS& s = m_generator->settings();
    s.set_cram_to_zero = cfg_is_on("PGM_FBGEN_SET_CRAM_TO_ZERO", false);
    s.clear_addr_reg = cfg_is_on("PGM_FBGEN_CLEAR_ADDR_REG", false);
    for (uint32_t t = 0; t < FBGEN_BLOCK_TYPE_COUNT; ++t) {
        s.start_frame_index[t] = cfg_get_int_value("PGM_FBGEN_" + NPCF_BLOCK_NAMES[t] + "_START_FRAME_INDEX", -1);
        s.end_frame_index[t] = cfg_get_int_value("PGM_FBGEN_" + NPCF_BLOCK_NAMES[t] + "_END_FRAME_INDEX", -1);
    }
    for (uint32_t t = 0; t < FBGEN_BLOCK_TYPE_COUNT; ++t)
        s.skip_block[t] = cfg_is_on("PGM_FBGEN_SKIP_" + NPCF_BLOCK_NAMES[t] + "_BLOCK", false);
    s.enforce_k4_segments = cfg_get_int_value("PGM_FBGEN_ENFORCE_K4_SEGMENTS", 0);
    s.random_filler = cfg_get_int_value("PGM_FBGEN_RANDOM_FILLER", 0);
    s.error_injection_location_format =
        static_cast<uint8_t>(cfg_get_int_value("FBGEN_ERROR_INJECTION_LOCATION_FORMAT", 0));
    // An unset or malformed text gives an empty list of locations.
    s.fault_injection_locations = parse_number_list(cfg_get_value("PGM_FBGEN_FAULT_INJECTION_LOCATIONS"));
    s.calculate_column_edcrc = cfg_is_on("FBGEN_CALCULATE_COLUMN_EDCRC", false);
    s.calculate_error_correction_pattern =
        static_cast<uint8_t>(cfg_get_int_value("FBGEN_CALCULATE_ERROR_CORRECTION_PATTERN", 0));
    // Drops requests left from before, so the feedback step sees just those raised from here on.
    m_generator->result().option_updates.clear();
}

// Masks by inclusive bit ranges given as pairs: "@2@4@8@9@" covers bits 2 to 4 and 8 to 9. Either
// the whole list is valid and applied, or the array is left unchanged.
void PGMIO_FBGEN_PROXY::apply_linear_data_mask(uint8_t*& array, uint32_t n_bits, const std::string& prefix,
                                               const std::string& kind)
{
    const std::string base = prefix + "_" + kind;
    // The size setting must equal the array's bit count. Unset it reads as 0, which leaves any
    // array with bits in it unmasked.
    if (array == nullptr || cfg_get_int_value(base + "_DATA_SIZE", 0) != static_cast<int>(n_bits)) return;
    const std::vector<uint32_t> list = parse_number_list(cfg_get_value(base + "_DATA"));
    if (list.empty() || list.size() % 2 != 0) return;
    // Each pair is checked before the first bit is cleared, so a bad pair at the end cannot leave
    // the array half masked.
    for (size_t i = 0; i < list.size(); i += 2)
        if (!(list[i] <= list[i + 1] && list[i + 1] < n_bits)) return;
    const bool maskoff = cfg_is_on(base + "_MASKOFF", false);
    clear_by_rule(array, n_bits, maskoff, [&](uint32_t b) {
        for (size_t i = 0; i < list.size(); i += 2)
            if (list[i] <= b && b <= list[i + 1]) return true;
        return false;
    });
}

// Masks by rectangles of four numbers: first column, first row, last column, last row, both ends
// included. "@1@0@2@1@" covers columns 1 to 2 in rows 0 to 1.
void PGMIO_FBGEN_PROXY::apply_rectangle_data_mask(uint8_t*& array, uint32_t n_bits, const std::string& prefix,
                                                  const std::string& kind)
{
    const std::string base = prefix + "_" + kind;
    const uint32_t cols = static_cast<uint32_t>(cfg_get_int_value(base + "_DATA_COL_SIZE", 0));
    const uint32_t rows = static_cast<uint32_t>(cfg_get_int_value(base + "_DATA_ROW_SIZE", 0));
    if (array == nullptr || cols * rows != n_bits) return;
    const std::vector<uint32_t> list = parse_number_list(cfg_get_value(base + "_DATA"));
    if (list.empty() || list.size() % 4 != 0) return;
    // As with the ranges, one rectangle that is reversed or reaches past the grid rejects the list
    // before anything is cleared.
    for (size_t i = 0; i < list.size(); i += 4)
        if (!(list[i] <= list[i + 2] && list[i + 2] < cols && list[i + 1] <= list[i + 3] && list[i + 3] < rows)) return;
    // Tells how a bit number maps to the grid. With 4 columns and 3 rows, bit 7 is column 3, row 1
    // when counted along rows, but column 2, row 1 when counted along columns.
    const bool by_column = cfg_is_on("PGM_SOF_" + kind + "_DATA_IN_COL_ADDRESSING", false);
    const bool maskoff = cfg_is_on(base + "_MASKOFF", false);
    clear_by_rule(array, n_bits, maskoff, [&](uint32_t b) {
        // Mended: a zero row or column count (with n = 0) never divides by zero.
        const uint32_t column = by_column ? (rows ? b / rows : 0) : (cols ? b % cols : 0);
        const uint32_t row = by_column ? (rows ? b % rows : 0) : (cols ? b / cols : 0);
        for (size_t i = 0; i < list.size(); i += 4)
            if (list[i] <= column && column <= list[i + 2] && list[i + 1] <= row && row <= list[i + 3]) return true;
        return false;
    });
}

// Reads the numbers enclosed by '@' signs: "@5@ 9 @" gives 5 and 9. Text before the first or after
// the last sign is ignored, so "5" gives nothing. One empty or unreadable field empties the whole
// list, which the mask methods take as no mask.
std::vector<uint32_t> PGMIO_FBGEN_PROXY::parse_number_list(std::string text)
{
    std::vector<uint32_t> list;
    size_t at = text.find('@');
    while (at != std::string::npos) {
        const size_t next = text.find('@', at + 1);
        if (next == std::string::npos) break;
        std::string field = text.substr(at + 1, next - at - 1);
        const size_t first = field.find_first_not_of(" \t\r\n\f\v");
        const size_t last = field.find_last_not_of(" \t\r\n\f\v");
        field = first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
        bool ok = false;
        const uint32_t value =
            field.empty() ? 0 : static_cast<uint32_t>(PGM_COMMON::convert_string_to_dword(field, false, &ok));
        if (field.empty() || !ok) return {};
        list.push_back(value);
        // The closing sign of this field also opens the next one, so the search goes on from it.
        at = next;
    }
    return list;
}

// ---------------------------------------------------------------------------
// Bit-vector lists
// ---------------------------------------------------------------------------
void PGMIO_FBGEN_PROXY::collect_generated_frames()
{
    // Output is appended to list 0 in the order of the output blocks; vectors already there stay
    // in front.
    PGM_CHAIN_ELEMENT::BV_LIST* list = m_element->get_bv_list(0);
    PGMIO_CHECK(SOURCE_FBGEN_PROXY, list != nullptr, "bit_vector_list != NULL");
    for (uint32_t i = 0; i < m_generator->get_output_block_count(); ++i) {
        const FBGEN_BLOCK* block = m_generator->get_output_block(i);
        PGMIO_CHECK(SOURCE_FBGEN_PROXY, block != nullptr, "block != NULL");
        const unsigned kind = block->get_kind();
        const PGMIO_BIT_VECTOR_TYPE type = kind == 4                  ? PGMIO_BIT_VECTOR_TYPE(2)
                                           : (kind == 5 || kind == 8) ? PGMIO_BIT_VECTOR_TYPE(3)
                                                                      : PGMIO_BIT_VECTOR_TYPE(7);
        const uint32_t frames = block->get_frame_count();
        // Makes one vector, fills it and leaves it to the list. Sizes arrive in bytes and vectors
        // count bits, so 100 bytes become 800.
        auto append = [&](uint64_t n_bytes, auto&& fill) {
            auto* bv = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(n_bytes * 8), false, type);
            bv->set_fbgen_block_type(block->get_type());
            fill(bv->get_base_address());
            list->push_back(bv);
        };
        // A block divided into frames adds one vector per frame, so three frames give three
        // vectors. A block without frames adds a single vector with its whole content.
        if (frames > 0) {
            for (uint32_t f = 0; f < frames; ++f)
                append(block->get_frame_size(f), [&](uint8_t* out) { block->copy_frame(f, out); });
        } else {
            append(block->get_size(), [&](uint8_t* out) { block->copy(out); });
        }
    }
    char byte = 0;
    uint32_t n_bits = 0;
    // Going through signed char gives the same result whether plain char is signed or not: byte
    // 0xFF is passed on as 0xFFFFFFFF.
    if (m_element->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(PCF_OPTION_FAST_CLK_SPI), &byte, 1, &n_bits))
        m_element->set_fast_spi_clk(static_cast<uint32_t>(static_cast<int>(static_cast<signed char>(byte))));
    // Reset so that the value of the first option cannot be mistaken for the second.
    byte = 0;
    // The option must be present and zero to select the external clock; otherwise the element's
    // setting is not touched.
    if (m_element->get_bitstream_option_data(PGMIO_PCF_OPTIONS_ENUM(PCF_OPTION_EXT_CLK_SPI), &byte, 1, &n_bits) &&
        byte == 0)
        m_element->set_ext_spi_clk(true);
}
