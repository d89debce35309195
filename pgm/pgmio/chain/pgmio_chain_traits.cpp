// Device-family traits of a chain element: what kind of programming file it
// holds, what its device family allows, the flash-based family's feature-id
// check, and the special treatments that ini switches turn on.
#include "pgmio_chain_element_export.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_msg.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_support.h"
#include "prog_devices.h"

namespace {

// Answers questions about a chain element from its file extension, its device's family, die and
// information record, its loaded bitfield and the ini switches. The file-kind tests are the base:
// the flash-based family tests combine them with the family code and the SFL-child flag, so
// is_keldravonn holds only once the SRAM and EKP cases are ruled out. Several members take a
// missing device or bitfield as a plain no, while others, such as instr, treat a missing device as
// an internal error. Apart from set_sfl, the members leave the element unchanged.
const char* const SOURCE_CHAIN_TRAITS = "pgm/pgmio/pgmio_devices";

// User families compared here (DEV_FAMILY_ENUM codes).
constexpr int FAMILY_OLMENV = 8;
constexpr int FAMILY_VELDRIN10GX = 15;
constexpr int FAMILY_VELDRINV = 19;
constexpr int FAMILY_BRAMOLDEN = 50;
constexpr int FAMILY_KELDRAVONN = 72;

int user_family_of(const DIZ_IVOICE* device)
{
    // A missing device gives 0, which matches none of the family constants or case labels used
    // below, so callers can compare families without a null check.
    return device ? static_cast<int>(device->get_user_family_type()) : 0;
}

// The file's extension with its dot, lower-cased ("" without a file name).
std::string lower_extension(const FIO_PATH& path)
{
    const std::string ext = path.extension();
    if (ext.empty()) return std::string();
    // The dot is needed because the result is compared whole with get_extension_string: an
    // extension of RBF becomes .rbf here.
    std::string dotted = ".";
    dotted += ext;
    return gen_ascii_tolower(dotted);
}

// The file's extension with its dot, as written ("" for an empty path).
std::string written_extension(const FIO_PATH& path)
{
    if (path.empty()) return std::string();
    std::string dotted = ".";
    // A path that is not empty but has no extension gives a lone dot here, where lower_extension
    // gives an empty string.
    dotted += path.extension();
    return dotted;
}

bool is_kind(const std::string& extension, FIO_EXTENSION_TYPE type)
{
    // An empty extension is ruled out first, so an element without a file is of no kind.
    return !extension.empty() && extension == FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

// A device's serial-flash-loader support: its information's flag, else the
// ini switch the information names (default off), else none.
bool device_supports_sfl(const DIZ_IVOICE* device)
{
    // The device must not be null; both callers test it before they come here.
    const PGMDEV_DEVICE_INFO* info = device->get_info();
    if (info == nullptr) return false;
    // The flag wins over the switch: with support_asc set, the ini name is not looked at.
    if (info->support_asc) return true;
    if (!info->support_asc_ini.empty()) return cfg_is_on(info->support_asc_ini, false);
    return false;
}

// The device variants of the flash-based family and the feature-id types.
enum class KDV_VARIANT { ANALOG, FLASH, CPLD };
constexpr unsigned KDV_TYPE_ANALOG = 0x78;
constexpr unsigned KDV_TYPE_FLASH = 0x7C;
constexpr unsigned KDV_TYPE_COMPACT = 0x7E;

}  // namespace

// ---------------------------------------------------------------------------
// File kinds
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::is_rbf() const
{
    return is_kind(lower_extension(m_path), FIO_RBF_EXT);
}

bool PGM_CHAIN_ELEMENT::is_sfl() const
{
    if (!is_kind(lower_extension(m_path), FIO_JIC_EXT)) return false;
    // While no bitfield is loaded, the extension alone decides. Once there is one, its sec
    // bitfield must confirm the answer, and a missing sec bitfield means no.
    if (m_bitfield == nullptr) return true;
    const PGMIO_SEC_BITFIELD* sec = m_bitfield->get_sec_bitfield();
    return sec != nullptr && sec->is_sfl();
}

void PGM_CHAIN_ELEMENT::set_sfl(bool on)
{
    // Without a bitfield or its sec bitfield there is nowhere to keep the flag, and the call does
    // nothing.
    if (m_bitfield != nullptr && m_bitfield->get_sec_bitfield() != nullptr) m_bitfield->get_sec_bitfield()->set_sfl(on);
}

bool PGM_CHAIN_ELEMENT::is_ekp(bool include_keldravonn) const
{
    if (!is_kind(lower_extension(m_path), FIO_EKP_EXT)) return false;
    // The family is shut out only when the caller passes false. The flash-based family tests below
    // pass true, since with false they could never find an EKP file on their own family.
    if (!include_keldravonn && user_family_of(m_device) == FAMILY_KELDRAVONN) return false;
    return true;
}

bool PGM_CHAIN_ELEMENT::is_device_provision_bitstream() const
{
    if (!is_rbf()) return false;
    // Only the list in slot 0 is searched. Null entries are skipped, and a single main descriptor
    // is enough for a yes.
    const BV_LIST* list = m_bv_lists[0];
    if (list == nullptr) return false;
    for (const PGMIO_BIT_VECTOR* vector : *list) {
        if (vector != nullptr && vector->get_type() == PGMIO_DPB_MAIN_DESCRIPTOR) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Flash loaders
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::is_pfl() const
{
    if (m_bitfield == nullptr) return false;
    const PGMIO_SEC_BITFIELD* sec = nullptr;
    if (m_bitfield->is_multiple_flash()) {
        const std::vector<PGMIO_SEC_BITFIELD*>* list = m_bitfield->get_sec_bitfield_list();
        // With several flashes the answer belongs to the one that get_flash_index selects at the
        // moment, so it can change with that index. An index outside the list makes at() throw
        // instead of reading past the end.
        if (list != nullptr) sec = list->at(m_bitfield->get_flash_index());
    } else {
        sec = m_bitfield->get_sec_bitfield();
    }
    return sec != nullptr && sec->is_pfl();
}

bool PGM_CHAIN_ELEMENT::supports_pfl() const
{
    return m_device != nullptr && m_bitfield != nullptr && m_bitfield->get_pfl_flag();
}

bool PGM_CHAIN_ELEMENT::supports_sfl() const
{
    return m_device != nullptr && device_supports_sfl(m_device);
}

bool PGM_CHAIN_ELEMENT::is_pofid_jtagid_based_sfl_grammar(const DIZ_IVOICE* device, bool& sfl_enabled)
{
    if (device == nullptr) pgmio_internal_error("device != NULL", SOURCE_CHAIN_TRAITS, __LINE__);
    // Two answers are given together: sfl_enabled says whether there is a loader, the result
    // whether its helper is named other than by family. Family 14 sets sfl_enabled to true and
    // returns false without reading the device's information, while family 72 takes the default
    // branch, returns true and leaves sfl_enabled to device_supports_sfl.
    switch (user_family_of(device)) {
        case 6:
        case 7:
        case 14:
        case 17:
        case 18:
        case 54:
        case 57:
        case 59:
        case 60:
        case 64:
        case 65:
        case 66:
        case 67:
            // These families always have an SFL and name its helper by family.
            sfl_enabled = true;
            return false;
        default:
            sfl_enabled = device_supports_sfl(device);
            return true;
    }
}

// ---------------------------------------------------------------------------
// The flash-based family
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::is_sram_keldravonn(bool* is_keldravonn) const
{
    if (user_family_of(m_device) != FAMILY_KELDRAVONN) return false;
    // The flag reports the family, not the result, so it is set even if the element turns out not
    // to be an SRAM one. It is never set to false here; the caller must start it at false, as
    // is_keldravonn does.
    if (is_keldravonn != nullptr) *is_keldravonn = true;
    // The extension is compared as written: an upper-case ".SOF" is not
    // taken for an SRAM object file here.
    return written_extension(m_path) == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_SOF_EXT) || is_sfl() ||
           m_has_sfl_child;
}

bool PGM_CHAIN_ELEMENT::is_ekp_keldravonn(bool* is_keldravonn) const
{
    if (user_family_of(m_device) != FAMILY_KELDRAVONN) return false;
    // As in is_sram_keldravonn, the flag is set on a family match whatever the result, and is
    // otherwise left alone.
    if (is_keldravonn != nullptr) *is_keldravonn = true;
    return is_ekp(true);
}

bool PGM_CHAIN_ELEMENT::is_keldravonn(bool file_check) const
{
    bool family = false;
    // One call settles two exclusions: a true result is the SRAM case, and a family still false
    // afterwards means another family or no device. The order within the condition matters,
    // because family has its answer only after the call.
    if (is_sram_keldravonn(&family) || !family) return false;
    if (is_ekp(true)) return false;
    // An SFL child whose file is a JIC needs the SFL-child flag too, so this
    // one test covers both loader conditions.
    if (m_has_sfl_child) return false;
    // Without file_check the family and the exclusions decide, so an element with no file can
    // pass. With it the file must also be a POF, its extension compared as written.
    if (!file_check) return true;
    return written_extension(m_path) == FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_POF_EXT);
}

bool PGM_CHAIN_ELEMENT::check_kdv_fid(const uint8_t* feature_id, bool report) const
{
    // Other families have nothing to check and pass. A missing device leaves here too, as its
    // family is 0, so m_device can be used below.
    if (user_family_of(m_device) != FAMILY_KELDRAVONN) return true;

    KDV_VARIANT variant;
    // Each kind has two variant codes, three apart. A code outside the six is an internal error,
    // not a failed check.
    switch (m_device->get_family_variant()) {
        case 31:
        case 34:
            variant = KDV_VARIANT::ANALOG;
            break;
        case 32:
        case 35:
            variant = KDV_VARIANT::FLASH;
            break;
        case 33:
        case 36:
            variant = KDV_VARIANT::CPLD;
            break;
        default:
            pgmio_internal_error("analog || flash || cpld", SOURCE_CHAIN_TRAITS, __LINE__);
    }
    if (feature_id == nullptr) pgmio_internal_error("feature_id != NULL", SOURCE_CHAIN_TRAITS, __LINE__);
    // An id of four zero bytes is accepted without being compared, whatever the variant.
    if (feature_id[0] == 0 && feature_id[1] == 0 && feature_id[2] == 0 && feature_id[3] == 0) return true;

    // Bits 0..7: byte 3 in reverse bit order; bit 8: bit 7 of byte 2.
    unsigned detected = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
        // For example, byte 3 of 0x1E (0001 1110) reversed is 0111 1000, that is 0x78, the analog
        // type; 0x3E gives 0x7C, and 0x7E reads the same both ways.
        if (feature_id[3] & (0x80u >> bit)) detected |= 1u << bit;
    }
    // The three known types lie below 0x100, so this bit has to be clear for a match: byte 3 of
    // 0x1E with bit 7 of byte 2 set gives 0x178, which is refused.
    if (feature_id[2] & 0x80u) detected |= 0x100u;

    // The analog type fits every variant, the flash type fits flash and CPLD, and the compact type
    // fits CPLD alone. So 0x7C is refused for variant code 31 but accepted for 33. A value that is
    // none of the three leaves accepted false.
    bool accepted = detected == KDV_TYPE_ANALOG;
    if (detected == KDV_TYPE_FLASH) accepted = variant != KDV_VARIANT::ANALOG;
    if (detected == KDV_TYPE_COMPACT) accepted = variant == KDV_VARIANT::CPLD;
    if (accepted) return true;

    if (report) {
        const char* expected = variant == KDV_VARIANT::ANALOG  ? "analog"
                               : variant == KDV_VARIANT::FLASH ? "flash or analog"
                                                               : "compact, flash or analog";
        // The analog type needs no name here, because it was accepted above for every variant.
        const char* found = detected == KDV_TYPE_FLASH ? "flash" : detected == KDV_TYPE_COMPACT ? "compact" : "invalid";
        // The position is shown counting from 1. The result is false with or without a message, so
        // report changes only what the user sees.
        std::unique_ptr<MSG_E> msg(pgmio_msg_incompatible_feature_id("Tev 10", m_position + 1, expected, found));
        if (msg) msg->post();
    }
    return false;
}

// ---------------------------------------------------------------------------
// Device records and device information
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::bitstream_compression_allowed() const
{
    if (m_device == nullptr) return false;
    if (m_device->get_pcf_info() == nullptr)
        pgmio_internal_error("m_device->get_pcf_info() != 0", SOURCE_CHAIN_TRAITS, __LINE__);
    const PGMIO_PCF_FILE_INFO_LIST* tree_list = m_device->get_pcf_info()->get_pcf_file_info(m_device->get_pcf());
    // An empty list has no record 0 to ask either.
    if (tree_list == nullptr || tree_list->empty() || tree_list->front() == nullptr)
        pgmio_internal_error("tree_list != NULL", SOURCE_CHAIN_TRAITS, __LINE__);
    // The first record answers for the whole list. A missing device simply means no, but a device
    // without its records is an internal error.
    return tree_list->front()->compression_supported();
}

bool PGM_CHAIN_ELEMENT::has_pr_regions_vertically_overlapped() const
{
    return m_bitfield != nullptr && m_bitfield->get_pr_regions_vertical_overlap();
}

bool PGM_CHAIN_ELEMENT::is_advanced_family() const
{
    return m_device != nullptr && m_device->get_info() != nullptr && m_device->get_info()->advanced_family;
}

bool PGM_CHAIN_ELEMENT::supports_ekp() const
{
    return m_device != nullptr && m_device->get_info() != nullptr && m_device->get_info()->ekp_alg_family != 0;
}

bool PGM_CHAIN_ELEMENT::supports_blk() const
{
    const int family = user_family_of(m_device);
    return family == FAMILY_BRAMOLDEN || family == FAMILY_VELDRIN10GX;
}

// ---------------------------------------------------------------------------
// Special treatments
// ---------------------------------------------------------------------------
bool PGM_CHAIN_ELEMENT::olmenves_special_treat(uint32_t kind) const
{
    bool answer = false;
    if (m_device != nullptr) {
        const int die = static_cast<int>(m_device->get_die_type());
        // Dies 35, 36 and 37 are covered unless the switch is turned off. For other dies the
        // switch statement is not reached, so an unknown kind is reported only while the treatment
        // is active.
        const bool active = (die == 35 || die == 36 || die == 37) && cfg_is_on("PGM_O5ES_SPECIAL_TREAT", true);
        if (active) {
            switch (kind) {
                case 0:
                    answer = cfg_is_on("PGM_O5ES_IOCSR_RECONFIG", false);
                    break;
                case 1:
                    // The switches with NO in their name are inverted: the treatment applies while
                    // the switch is off. With no ini settings kinds 1, 3 and 4 answer yes and
                    // kinds 0 and 2 no; kind 2 differs from 1 and 4 because its switch is on by
                    // default.
                    answer = !cfg_is_on("PGM_O5ES_NO_ENFORCE_EDCRC", false);
                    break;
                case 2:
                    answer = !cfg_is_on("PGM_O5ES_NO_HALT_EDCRC_CLK", true);
                    break;
                case 3:
                    answer = true;
                    break;
                case 4:
                    answer = !cfg_is_on("PGM_O5ES_NO_ENFORCE_EDCRC_DIV", false);
                    break;
                default:
                    pgmio_internal_error("Unsupported Olmen V ES special treatment", SOURCE_CHAIN_TRAITS, __LINE__);
            }
        }
    }
    if (answer) return true;
    // Kind 0 has a second switch that does not depend on the die, so it can be yes for a device
    // outside the group above, or with the special treatment turned off.
    return m_device != nullptr && kind == 0 && cfg_is_on("PGM_ENABLE_IOCSR_RECONFIG", false);
}

bool PGM_CHAIN_ELEMENT::ov_vv_special_treat(uint32_t kind) const
{
    const int family = user_family_of(m_device);
    const bool active =
        (family == FAMILY_OLMENV || family == FAMILY_VELDRINV) && cfg_is_on("PGM_OV_VV_SPECIAL_TREAT", true);
    // This comes before the test of kind, so other families get a plain no for an unsupported
    // kind, not an internal error. With no ini settings, family 8 or 19 and kind 1 give yes.
    if (!active) return false;
    if (kind != 1)
        pgmio_internal_error("Unsupported Olmen V / Veldrin V special treatment", SOURCE_CHAIN_TRAITS, __LINE__);
    return !cfg_is_on("PGM_OV_VV_NO_ENFORCE_EDCRC", false);
}

// ---------------------------------------------------------------------------
// Instructions
// ---------------------------------------------------------------------------
const PGM_BIT_ARRAY& PGM_CHAIN_ELEMENT::instr(PGM_INSTR_NAME name) const
{
    if (m_device == nullptr) pgmio_internal_error("m_device != NULL", SOURCE_CHAIN_TRAITS, __LINE__);
    constexpr uint32_t CLAMP_OPERATION = 0x40;
    // Instruction 5 gives way to 6 only if the JTAG BSR object asks for the ISP clamp and the
    // operation mask has bit 0x40: a mask of 0x41 has it, 0x21 does not. The swap is made before
    // the lookup, so callers can go on asking for 5.
    if (name == PGM_INSTR_NAME(5) && m_jtag_bsr != nullptr && m_jtag_bsr->use_isp_clamp() &&
        (m_operation_mask & CLAMP_OPERATION) != 0) {
        name = PGM_INSTR_NAME(6);
    }
    return m_device->instr(name);
}
