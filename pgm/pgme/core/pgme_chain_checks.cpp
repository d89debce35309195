// Chain services of the programmer: the operation-mask check of a chain, the
// chain copy with one-bit placeholder TAPs, the serial-flash-loader flash
// check and the loader image on a device's debug hub.
#include "pgme_programmer_export.h"

#include "core_fileio.h"
#include "core_general.h"
#include "core_settings.h"
#include "debughub_api.h"
#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "prog_devices.h"
#include "prog_jtagapi.h"

namespace {

constexpr const char* k_chain_checks_source = "pgm/pgme/pgme_engine";
constexpr const char* k_multiple = "MULTIPLE";
// Number of the child block whose size bounds each walk over child operation masks here; the mask
// getter itself takes just the child index.
constexpr PGM_POF_BLOCK k_flash_block = PGM_POF_BLOCK(7);
// Examining has to stand alone in most of the rules below: 0x08 by itself passes them, while 0x09
// mixes it with another operation and fails.
constexpr uint32_t OP_EXAMINE = 0x08;

// Goes by the device's part name, and a null element or one without a device counts as real. The
// delete method below frees whatever this function accepts, so the name must stay reserved for
// elements allocated by the chain copy.
bool is_placeholder(const PGM_CHAIN_ELEMENT* element)
{
    const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
    return device && device->get_name() == PGME_DUMMY_PART_NAME;
}

// The only child of the flash block of a loader element; its mask asks to
// examine together with anything else.
bool child_examines_with_others(const PGM_CHAIN_ELEMENT* element)
{
    // With exactly one child, index 0 below is unambiguous, so callers must pass an element that
    // has its single flash child attached.
    PGME_CHECK(element->get_n_children(k_flash_block) == 1, "element->get_n_children() == 1", k_chain_checks_source);
    const uint32_t child = element->get_child_operation_mask(0);
    return (child & OP_EXAMINE) != 0 && (child & ~OP_EXAMINE) != 0;
}

// check_chain treats NOT_OK and REFUSED alike. Here NOT_OK mostly marks a bad mask or mode for a
// known kind of device, and REFUSED a combination that no rule covers.
enum class VERDICT { OK, NOT_OK, REFUSED };

VERDICT check_flash_based(PGM_PROGRAMMING_MODE mode, const PGM_CHAIN_ELEMENT* element, uint32_t ops)
{
    // Bits of which at least one must be set in JTAG mode. Unless the SRAM test holds, the set
    // widens to 0xCF and the children's masks are merged into ops, so an operation asked for on a
    // child alone counts too.
    uint32_t legal = 0x01;
    if (!element->is_sram_keldravonn(nullptr)) {
        for (uint32_t c = 0; c < element->get_n_children(k_flash_block); ++c)
            ops |= element->get_child_operation_mask(c);
        legal = 0xCF;
    }
    switch (mode) {
        case PGM_PROGRAMMING_MODE_PS:
            return VERDICT::OK;
        case PGM_PROGRAMMING_MODE_JTAG: {
            // One legal bit is enough, and so is an empty mask. With legal 0xCF, 0x30 fails
            // because 0x30 & 0xCF is 0, while 0x31 passes through its lowest bit.
            bool ok = (ops & legal) != 0 || ops == 0;
            // For a loader this replaces the result above instead of adding to it: the child's
            // mask alone decides, whatever the element's own operations are.
            if (element->is_sfl() || element->has_sfl_child()) ok = !child_examines_with_others(element);
            return ok ? VERDICT::OK : VERDICT::NOT_OK;
        }
        case PGM_PROGRAMMING_MODE_AS:
            return VERDICT::NOT_OK;
        default:
            return VERDICT::REFUSED;
    }
}

bool is_cpld_or_prom_family(int family)
{
    switch (family) {
        case 25:
        case 26:
        case 41:
        case 42:
        case 43:
        case 44:
        case 45:
        case 47:
        case 68:
        case 69:
            return true;
        default:
            return false;
    }
}

// A file that the JTAG configuration of a configure-only device would take:
// neither a key programming file nor byte code, which their own algorithms play.
bool is_design_file(const PGM_CHAIN_ELEMENT* element)
{
    if (element->is_ekp(true)) return false;
    const std::string ext = "." + element->get_path().extension();
    for (FIO_EXTENSION_TYPE type : {FIO_JAM_EXT, FIO_JBC_EXT})
        if (gen_stricmp(ext.c_str(), fio_get_extension_string(type).c_str()) == 0) return false;
    return true;
}

// The rules run from special to general and the first that matches decides, so moving a block
// changes the verdict for devices that fit several of them.
VERDICT check_other(PGM_PROGRAMMING_MODE mode, const PGM_CHAIN_ELEMENT* element, const DIZ_IVOICE* device, uint32_t ops)
{
    const PGMDEV_DEVICE_INFO* info = device->get_info();
    const int family = device->get_user_family_type();
    const bool examine_with_others = (ops & OP_EXAMINE) != 0 && (ops & ~OP_EXAMINE) != 0;
    // Compares whole masks, not bits: 0x08 is settled here, but 0x0C matches none of the three
    // values and goes on to the rules below.
    if (info && info->jtag_only_check != 0 && (ops == 0x800 || ops == 0x08 || ops == 0x04))
        return mode == PGM_PROGRAMMING_MODE_JTAG ? VERDICT::OK : VERDICT::NOT_OK;
    if (info && info->configure_only_count > 0) {
        switch (mode) {
            case PGM_PROGRAMMING_MODE_PS:
                return VERDICT::OK;
            case PGM_PROGRAMMING_MODE_IN_SOCKET:
                return VERDICT::NOT_OK;
            case PGM_PROGRAMMING_MODE_JTAG:
                // Mended: a design file of a device without SRAM configuration data was
                // configured by no algorithm while the run reported success.
                if ((ops & 0x01) != 0 && info->sram_config_delay_us == 0 && is_design_file(element))
                    return VERDICT::NOT_OK;
                // Leaves just the masks 0 and 1, since any higher bit makes the value at least 2;
                // 0x03, for instance, is turned down.
                return ops >= 2 ? VERDICT::NOT_OK : VERDICT::OK;
            default:
                return VERDICT::REFUSED;
        }
    }
    if (is_cpld_or_prom_family(family)) {
        if (mode != PGM_PROGRAMMING_MODE_IN_SOCKET && mode != PGM_PROGRAMMING_MODE_JTAG) return VERDICT::REFUSED;
        // Bit 0x40 may accompany an examine: 0x48 without it is 0x08 and passes, while 0x0A stays
        // 0x0A and fails. Masks without the examine bit pass unchecked.
        return (ops & OP_EXAMINE) != 0 && (ops & ~0x40u) != OP_EXAMINE ? VERDICT::NOT_OK : VERDICT::OK;
    }
    if (family == 10) {
        switch (mode) {
            case PGM_PROGRAMMING_MODE_IN_SOCKET:
            case PGM_PROGRAMMING_MODE_AS:
                return examine_with_others ? VERDICT::NOT_OK : VERDICT::OK;
            case PGM_PROGRAMMING_MODE_JTAG:
                // Over JTAG this family is accepted only as a loader, and then the flash child's
                // mask is judged in place of ops.
                if (!element->is_sfl()) return VERDICT::NOT_OK;
                return child_examines_with_others(element) ? VERDICT::NOT_OK : VERDICT::OK;
            default:
                return VERDICT::NOT_OK;
        }
    }
    // An empty mask passes in any mode here, but the families handled above never get this far:
    // family 25 with no operations is still refused in AS mode.
    if (family < 74 && ops == 0) return VERDICT::OK;
    return device->get_name() == k_multiple ? VERDICT::OK : VERDICT::REFUSED;
}

}  // namespace

// ---- Operation masks against the mode ---------------------------------------

bool PGME_PROGRAMMER::check_chain(PGM_PROGRAMMING_MODE mode, std::vector<PGM_CHAIN_ELEMENT*>* chain)
{
    PGME_CHECK(chain != nullptr, "device_chain != NULL", k_chain_checks_source);
    int32_t position = 0;
    for (PGM_CHAIN_ELEMENT* element : *chain) {
        PGME_CHECK(element != nullptr, "element != NULL", k_chain_checks_source);
        const DIZ_IVOICE* device = element->get_device();
        // Bit 0x200 is dropped before judging, so 0x208 is treated as a plain examine, and 0x200
        // alone as no operation.
        const uint32_t ops = element->get_operation_mask() & ~0x200u;
        VERDICT verdict = VERDICT::REFUSED;  // an element without a device fits no mode
        if (device && device->get_user_family_type() == 72)
            verdict = check_flash_based(mode, element, ops);
        else if (device)
            verdict = check_other(mode, element, device, ops);
        // Numbered before the verdict is acted on: after a failure, the elements up to and
        // including the rejected one have new positions from 0, and the later ones keep their old
        // ones.
        element->set_position(position++);
        if (verdict != VERDICT::OK) {
            pgme_debug_print(2, "Illegal device chain");
            return false;
        }
    }
    return true;
}

// ---- The chain with placeholder TAPs ----------------------------------------

std::vector<PGM_CHAIN_ELEMENT*>* PGME_PROGRAMMER::get_device_chain_with_dummy_jtag_bit(
    std::string client_name, std::vector<PGM_CHAIN_ELEMENT*>* chain, PJI_CHAIN* chain_id)
{
    PGME_CHECK(chain != nullptr, "device_chain != NULL", k_chain_checks_source);
    std::unique_ptr<std::vector<PGM_CHAIN_ELEMENT*>> built;
    {
        JAPI_MANUAL manual(client_name, chain_id);
        if (manual.open_chain()) {
            uint32_t count = 0, known = 0;
            JAPI_CHAIN_INFO* info = manual.get_chain_info(count, known);
            PGME_CHECK(info != nullptr, "japi_info != NULL", k_chain_checks_source);
            // Takes over the array from get_chain_info, so that it is freed on every way out of
            // this block.
            const std::unique_ptr<JAPI_CHAIN_INFO[]> owned(info);
            const uint32_t size = static_cast<uint32_t>(chain->size());
            // The scan is used only if it recognised as many devices as the caller's chain holds;
            // otherwise real entries could not be paired with elements by order, and the plain
            // copy below is returned.
            if (known == size) {
                PGME_CHECK(count >= size, "count >= DWORD(device_chain->size())", k_chain_checks_source);
                built = std::make_unique<std::vector<PGM_CHAIN_ELEMENT*>>();
                uint32_t real_index = 0;
                for (uint32_t i = 0; i < count; ++i) {
                    // Real elements keep their order and placeholders fill the gaps. A scan of
                    // real, dummy, real over a chain A, B gives A, placeholder, B at positions 0,
                    // 1 and 2.
                    if (info[i].dummy == 0) {
                        PGME_CHECK(real_index < size, "real_index < DWORD(device_chain->size())",
                                   k_chain_checks_source);
                        built->push_back((*chain)[real_index++]);
                        continue;
                    }
                    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(PGME_DUMMY_PART_NAME);
                    PGME_CHECK(device != nullptr, "device != NULL", k_chain_checks_source);
                    auto placeholder = std::make_unique<PGM_CHAIN_ELEMENT>(device);
                    built->push_back(placeholder.release());
                }
                PGME_CHECK(real_index == size, "real_index == DWORD(device_chain->size())", k_chain_checks_source);
            }
        }
        manual.close_chain();
    }
    // Reached without a list when the chain did not open or the counts differ. Only the pointers
    // are copied, so the result shares its elements with the caller's chain.
    if (!built) built = std::make_unique<std::vector<PGM_CHAIN_ELEMENT*>>(*chain);
    // This renumbers the caller's own elements too. Their positions count placeholders until
    // delete_device_chain_with_dummy_jtag_bit numbers them again.
    for (size_t i = 0; i < built->size(); ++i) (*built)[i]->set_position(static_cast<int32_t>(i));
    return built.release();
}

// Counterpart of get_device_chain_with_dummy_jtag_bit. It frees the vector and the placeholders
// but leaves the real elements, which belong to the caller's chain, and gives them consecutive
// positions from 0 again. The caller's pointer is cleared, so a second call does nothing.
void PGME_PROGRAMMER::delete_device_chain_with_dummy_jtag_bit(std::vector<PGM_CHAIN_ELEMENT*>*& chain)
{
    if (!chain) return;
    int32_t position = 0;
    for (PGM_CHAIN_ELEMENT* element : *chain) {
        if (is_placeholder(element))
            delete element;
        else if (element)
            element->set_position(position++);
    }
    delete chain;
    chain = nullptr;
}

uint32_t PGME_PROGRAMMER::get_tap_position_in_chain_with_dummy_jtag_bit(const std::vector<PGM_CHAIN_ELEMENT*>* chain,
                                                                        uint32_t index)
{
    bool found = false;
    // The result starts at the index among real devices and grows by one for each placeholder
    // passed. In placeholder, A, placeholder, B, index 1 becomes 2, then 3, which is where B sits.
    uint32_t result = index, real = 0;
    if (chain) {
        for (const PGM_CHAIN_ELEMENT* element : *chain) {
            if (is_placeholder(element)) {
                ++result;
                continue;
            }
            if (real++ == index) {
                found = true;
                break;
            }
        }
    }
    // Fails for a null chain and for an index not below the number of real elements.
    PGME_CHECK(found, "found", k_chain_checks_source);
    return result;
}

// ---- Flash devices of serial flash loaders ----------------------------------

bool PGME_PROGRAMMER::check_sfl_flash_devices(const std::vector<PGM_CHAIN_ELEMENT*>* chain)
{
    if (!chain) return true;
    for (const PGM_CHAIN_ELEMENT* element : *chain) {
        if (!element || element->get_use_unified_engine()) continue;
        if (!element->is_sfl() && !element->get_sfl_ip_present() && !element->has_sfl_child()) continue;
        // Only a loader with a single flash child that has something to do needs its flash device
        // known; others are skipped.
        if (element->get_n_children(k_flash_block) != 1 || element->get_child_operation_mask(0) == 0) continue;
        if (element->get_sec_device(0) != nullptr) continue;
        const PGMIO_BITFIELD* bitfield = element->get_bitfield();
        // The name from the bitfield only selects the message: with one, the flash device is
        // reported as invalid, without one as unrecognised. Positions are reported counting from
        // 1.
        const std::string name = bitfield ? bitfield->get_sec_device_name(0) : std::string();
        if (!name.empty())
            pgme_post(pgme_msg_invalid_flash_device(name, element->get_position() + 1));
        else
            pgme_post(pgme_msg_cant_recognize_flash_device(element->get_position() + 1));
        return false;
    }
    return true;
}

// ---- The loader image on a debug hub ----------------------------------------

PGM_JIC_ID PGME_PROGRAMMER::check_for_jic_ip(PGM_CHAIN_ELEMENT* element, const char* hw_name, uint32_t* count,
                                             const char* const** names)
{
    PGME_CHECK(hw_name != nullptr, "hw_name != NULL", k_chain_checks_source);
    PGME_CHECK(element != nullptr, "element != NULL", k_chain_checks_source);
    const int32_t position = element->get_position();
    // The caller's count and names act as a cache between calls, but only if both pointers are
    // given; otherwise neither is read or written.
    const bool keep = count != nullptr && names != nullptr;
    uint32_t n_devices = 0;
    const char* const* list = nullptr;
    // The cached list is reused only if it reaches this position and has a non-empty name there;
    // otherwise the hub library is asked again.
    if (keep && *count > 0 && position >= 0 && static_cast<uint32_t>(position) < *count && *names &&
        (*names)[position] && (*names)[position][0] != '\0') {
        n_devices = *count;
        list = *names;
    }
    uint32_t candidate = 0;
    int error = SLD_NO_ERROR;
    if (!list) error = sld_get_device(hw_name, &n_devices, &list);
    // A position past the hub library's list is a bad parameter, not a read
    // past its end.
    if (error == SLD_NO_ERROR && (position < 0 || static_cast<uint32_t>(position) >= n_devices || !list))
        error = SLD_INVALID_PARAMETER;
    uint32_t hub = 0;
    if (error == SLD_NO_ERROR) {
        error = sld_hub_open(hw_name, list[position], &hub);
        if (error == SLD_NO_HUB) {
            error = SLD_NO_ERROR;  // no hub: no loader image
        } else if (error == SLD_NO_ERROR) {
            uint32_t n_nodes = 0;
            error = sld_hub_get_number_of_nodes(hub, &n_nodes);
            const bool old_pfl = cfg_is_on("pgm_enable_old_pfl_node_id", false);
            // Only the low byte of the reported value is used as the node count, so 0x103 means
            // three nodes.
            for (uint32_t node = 0; error == SLD_NO_ERROR && node < (n_nodes & 0xFF); ++node) {
                SLD_NODE_INFO info;
                error = sld_hub_get_node_info(hub, node, &info);
                if (error != SLD_NO_ERROR) break;
                const bool maker = info.manufacturer_id == PGME_SLD_MAKER_ID;
                // Skipped before candidate is assigned, because a 0 there would end the walk at
                // the test below.
                if (maker && info.node_id == 0) continue;
                candidate = maker ? info.node_id : 0;
                if (candidate == 0 || candidate == 4 || candidate == 5 || candidate == 11 || candidate == 12) break;
                if ((candidate == 6 || candidate == 7) && old_pfl) break;
            }
            // The hub is closed after a node error as well, and a failure to close is reported
            // only if nothing failed earlier.
            const int closed = sld_hub_close(hub);
            if (error == SLD_NO_ERROR) error = closed;
        }
    }
    if (error != SLD_NO_ERROR) {
        pgme_post(pgme_msg_unexpected_error(error));
        // Emptying the cache makes the next call fetch a fresh list instead of reusing one that
        // just led to an error.
        if (keep) {
            *count = 0;
            *names = nullptr;
        }
        return static_cast<PGM_JIC_ID>(candidate);
    }
    if (keep) {
        *count = n_devices;
        *names = list;
    }
    return static_cast<PGM_JIC_ID>(candidate);
}
