// Firmware (CMF) sections of flash images: taking the section out of a list,
// moving the pointers of a section by an offset, and computing the main,
// decision and PUF pointers of a finished flash or remote-update image.
// The lists hold an image in reverse flash order: the last vector is the
// firmware that comes first in flash, so every walk starts at the end.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "core_messages.h"
#include "pgm_enum_name_tables.h"
#include "pgmio_ccf_export.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_fbgen_proxy_export.h"
#include "pgmio_msg.h"
#include "prog_devices.h"
#include "pgmio_support.h"
#include "prog_bitassembler.h"
#include "prog_common.h"

namespace {

// Finds firmware sections in flash images and rewrites the pointers stored inside them. The update
// methods walk a list from its back and add up section sizes, so the running sum is the position
// of the next section. They tell firmware apart by order of appearance: the one at the back is the
// upgrade firmware, the second the decision firmware, the third begins an image. Collected
// addresses are written into the firmware bytes in place through BITASM_MGR. A further method
// moves existing pointers by an offset, and the last builds a remote-update image with optional
// firmware in front.
const char* const SOURCE_F2P_CMF = "pgm/pgmio/pgmio_f2p";

constexpr uint32_t PUF_DATA_PARTITION = 11;  // tree item type of the PUF-data partitions
// All ones marks a slot without a pointer, as zero does. Adding an offset to either would turn an
// empty slot into a false address.
constexpr uint64_t UNSET_POINTER = 0xFFFFFFFFFFFFFFFFull;

// Tells the sections that get a main pointer from firmware and bit-assembler data. A descriptor
// type missing here is rejected by check_known_type, so a new type has to be added to this list.
bool is_main_descriptor(PGMIO_BIT_VECTOR_TYPE type)
{
    switch (type) {
        case PGMIO_IO_MAIN_DESCRIPTOR:
        case PGMIO_FPGA_MAIN_DESCRIPTOR:
        case PGMIO_HPIO_MAIN_DESCRIPTOR:
        case PGMIO_DCIO_MAIN_DESCRIPTOR:
        case PGMIO_HPS_MAIN_DESCRIPTOR:
        case PGMIO_FBRC_MAIN_DESCRIPTOR:
        case PGMIO_DPB_MAIN_DESCRIPTOR:
            return true;
        default:
            return false;
    }
}

// A section of a firmware list: firmware, main descriptor or bit-assembler
// data; anything else is an internal error.
void check_known_type(PGMIO_BIT_VECTOR_TYPE type)
{
    if (type != PGMIO_CMF_DESCRIPTOR && type != PGMIO_BITASM_DATA && !is_main_descriptor(type))
        pgmio_internal_error("Unknown bv type", SOURCE_F2P_CMF, __LINE__);
}

const char* type_name(PGMIO_BIT_VECTOR_TYPE type)
{
    // Values outside the name table give an empty string, so a debug line cannot index past the
    // table.
    return (type >= 0 && type < PGMIO_BIT_VECTOR_TYPE_COUNT) ? PGMIO_BIT_VECTOR_TYPE_NAMES[type].c_str() : "";
}

// Sizes are summed in bytes and a remainder of bits is dropped, so sections must be whole bytes
// for the addresses to be exact.
uint64_t size_of(const PGMIO_BIT_VECTOR* bv)
{
    return bv->get_bit_size() / 8;
}

void debug(const char* format, uint64_t value)
{
    // Only the low 32 bits are printed; the calculations themselves stay in 64 bits.
    pgmio_debug_print_u(format, static_cast<uint32_t>(value));
}

void debug_address(const char* format, uint64_t value, PGMIO_BIT_VECTOR_TYPE type)
{
    pgmio_debug_print_u_s(format, static_cast<uint32_t>(value), type_name(type));
}

void debug_change(uint64_t before, uint64_t after)
{
    // The level is tested first, so the message is not prepared when debugging is off.
    if (!msg_local_debug_enabled(2)) return;
    msg_local_vdebug(PGMIO_MODULE, 2, "\t\t0x%08x -> 0x%08x", static_cast<uint32_t>(before),
                     static_cast<uint32_t>(after));
}

uint64_t read_u64(const uint8_t* data, uint32_t offset)
{
    uint64_t v = 0;
    // The bytes are little-endian and the loop starts at the highest one: 00 10 00 00 00 00 00 00
    // reads as 0x1000. The caller must ensure that eight bytes are there.
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[offset + i];
    return v;
}

uint32_t read_u32(const uint8_t* data, uint32_t offset)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | data[offset + i];
    return v;
}

// Passes the three pointer groups of one firmware section to the bit assembler, in the order main,
// decision, PUF. The bytes of the given vector are changed in place.
void update_pointers(PGMIO_BIT_VECTOR* cmf, const std::vector<uint64_t>& main_pointers,
                     const std::vector<uint64_t>& decision_pointers, const std::vector<uint64_t>& puf_pointers)
{
    PGMIO_CHECK(SOURCE_F2P_CMF, cmf != nullptr, "cmf_bv");
    BITASM_MGR::update_cmf_main_image_pointers(cmf->get_base_address(), cmf->get_byte_size(), main_pointers,
                                               decision_pointers, puf_pointers);
}

}  // namespace

// Takes out the firmware that comes first in flash, which is the one nearest the back of the list,
// and reports whether there was one. With move set the vector passes to the front of target;
// without it the vector is only unlinked and not deleted, so its owner must still hold it
// elsewhere.
bool PGMIO_F2P::extract_cmf_section(PGMIO_BV_LIST& source, PGMIO_BV_LIST& target, bool move)
{
    for (auto it = source.rbegin(); it != source.rend(); ++it) {
        if (*it == nullptr || (*it)->get_type() != PGMIO_CMF_DESCRIPTOR) continue;
        if (move) target.push_front(*it);
        // The base of a reverse iterator points one element further on, so the iterator is
        // advanced first to erase the element just examined. The walk must end here, because the
        // erase invalidates its iterators.
        source.erase(std::next(it).base());
        return true;
    }
    return false;
}

// Adds offset to the pointers already stored in a firmware section and writes them back. An offset
// of 0 leaves the section untouched, even when zero_main_pointers is set.
void PGMIO_F2P::offset_cmf_main_image_pointers(uint8_t* cmf_data, uint32_t n_bytes, uint64_t offset,
                                               bool zero_main_pointers)
{
    PGMIO_CHECK(SOURCE_F2P_CMF, cmf_data != nullptr, "cmf_data");
    if (offset == 0) return;
    // The pointer block is read only from a firmware section that holds it
    // (a short section used to be read past its end).
    if (n_bytes < BITASM_CMF_POINTER_BLOCK_END) {
        debug("Offset cmf main image pointer offset 0x%08x: no pointer block", offset);
        return;
    }
    debug("Offset cmf main image pointer offset 0x%08x", offset);

    std::vector<uint64_t> main_pointers;
    debug("\t+ main image pointers", 0);
    const uint32_t count = read_u32(cmf_data, BITASM_CMF_MAIN_COUNT_OFFSET);
    // A count of 0, or one above 0x7FFFFFFF such as the all-ones value of an unwritten field,
    // means there are no main pointers to move.
    if (count >= 1 && count <= 0x7FFFFFFF) {
        // Only the slots the block has (a large count used to read on
        // beyond the firmware bytes).
        const uint32_t n = count < BITASM_CMF_MAIN_POINTER_SLOTS ? count : BITASM_CMF_MAIN_POINTER_SLOTS;
        for (uint32_t i = 0; i < n; ++i) {
            const uint64_t old_value = read_u64(cmf_data, BITASM_CMF_MAIN_POINTERS_OFFSET + 8 * i);
            // Zeroing keeps the number of pointers and replaces only their values. Otherwise a
            // pointer 0x110000 with offset 0x1000 becomes 0x111000.
            const uint64_t new_value = zero_main_pointers ? 0 : old_value + offset;
            debug_change(old_value, new_value);
            main_pointers.push_back(new_value);
        }
    }

    std::vector<uint64_t> decision_pointers;
    debug("\t+ decision pointers", 0);
    const uint64_t first_decision = read_u64(cmf_data, BITASM_CMF_DECISION_POINTERS_OFFSET);
    // The first slot decides for the whole group: if it is empty, the list stays empty and the
    // other slots are not looked at.
    if (first_decision != 0 && first_decision != UNSET_POINTER) {
        for (uint32_t i = 0; i < BITASM_CMF_DECISION_POINTER_SLOTS; ++i) {
            const uint64_t old_value = read_u64(cmf_data, BITASM_CMF_DECISION_POINTERS_OFFSET + 8 * i);
            // Empty slots after the first are passed on unchanged, so the remaining pointers keep
            // their positions.
            const bool set = old_value != 0 && old_value != UNSET_POINTER;
            const uint64_t new_value = set ? old_value + offset : old_value;
            debug_change(old_value, new_value);
            decision_pointers.push_back(new_value);
        }
    }

    std::vector<uint64_t> puf_pointers;
    debug("\t+ puf pointers", 0);
    for (uint32_t i = 0; i < BITASM_CMF_PUF_POINTER_SLOTS; ++i) {
        const uint64_t old_value = read_u64(cmf_data, BITASM_CMF_PUF_POINTERS_OFFSET + 8 * i);
        // PUF pointers end at the first empty slot, unlike the decision pointers, where later
        // slots are still read.
        if (old_value == 0 || old_value == UNSET_POINTER) break;
        debug_change(old_value, old_value + offset);
        puf_pointers.push_back(old_value + offset);
    }

    BITASM_MGR::update_cmf_main_image_pointers(cmf_data, n_bytes, main_pointers, decision_pointers, puf_pointers);
}

// Computes the pointers of a finished image whose first firmware is at the back of the list. An
// optional first pass fills the upgrade and decision firmware, then the main pass fills the
// firmware nearest the front. The options come by value, so the change made to them below does not
// reach the caller.
void PGMIO_F2P::update_cmf_main_image_pointers(PGMIO_CCF& ccf, PGMIO_BV_LIST& list, uint64_t offset,
                                               CMF_UPDATE_OPTIONS options)
{
    PGMIO_CHECK(SOURCE_F2P_CMF, !list.empty(), "!bv_list.empty()");
    PGMIO_CHECK(SOURCE_F2P_CMF, list.back() != nullptr && list.back()->get_type() == PGMIO_CMF_DESCRIPTOR,
                "bv_list.back()->get_type() == PGMIO_CMF_DESCRIPTOR");
    const int n = static_cast<int>(list.size());

    // 1. Upgrade pass: the upgrade firmware points at the decision firmware,
    // the DCIO images and the factory firmware.
    uint64_t running = 0;
    // Without the upgrade pass the main pass covers the whole list, starting from the firmware at
    // the back.
    int main_start = n - 1;
    if (options.rsu_upgrade) {
        debug("Update upgrade cmf main image pointer offset 0x%08x", offset);
        std::vector<uint64_t> upgrade_main;
        std::vector<uint64_t> decision;
        PGMIO_BIT_VECTOR* decision_cmf = nullptr;
        int n_cmf = 0;
        int third = -1;
        for (int i = n - 1; i >= 0; --i) {
            PGMIO_BIT_VECTOR* bv = list[i];
            PGMIO_CHECK(SOURCE_F2P_CMF, bv != nullptr, "bv != NULL");
            const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
            check_known_type(type);
            if (type == PGMIO_CMF_DESCRIPTOR) {
                ++n_cmf;
                // The first firmware holds the pointers and is not listed itself; only its size
                // counts. If it has 0x40000 bytes, the offset is 0x1000 and the second firmware
                // follows directly, the recorded address is 0x41000.
                if (n_cmf == 2) {
                    upgrade_main.push_back(running + offset);
                    debug_address("\t+ add address 0x%08x (%s)", running + offset, type);
                    decision_cmf = bv;
                } else if (n_cmf == 3) {
                    upgrade_main.push_back(running + offset);
                    debug_address("\t+ add address 0x%08x (%s)", running + offset, type);
                    // Stopping before the size is added leaves running at the start of the factory
                    // firmware, where the main pass continues. If no third firmware exists, the
                    // index stays -1 and a main pass starting from it writes nothing.
                    third = i;
                    break;
                }
            } else if (type == PGMIO_DCIO_MAIN_DESCRIPTOR) {
                // The DCIO image is reached from both firmwares, so its address goes into both
                // lists.
                upgrade_main.push_back(running + offset);
                decision.push_back(running + offset);
                debug_address("\t+ add address 0x%08x (%s)(also store in dcmf)", running + offset, type);
            } else if (type != PGMIO_BITASM_DATA) {
                // Ahead of the factory firmware no descriptor other than the DCIO one is allowed.
                pgmio_internal_error("Unknown bv type", SOURCE_F2P_CMF, __LINE__);
            }
            // The size is added after the address has been taken, so a section's address does not
            // include its own length.
            running += size_of(bv);
        }
        update_pointers(list.back(), upgrade_main, {}, {});
        if (!decision.empty()) {
            // The DCIO images need a decision firmware to hold their pointers, so a list that has
            // the former without the latter is an error.
            PGMIO_CHECK(SOURCE_F2P_CMF, decision_cmf != nullptr, "decision_cmf_bv");
            debug("Update decision cmf main image pointer (include offset), pointer count = %d", decision.size());
            update_pointers(decision_cmf, decision, {}, {});
        }
        // The main pass starts at the factory firmware, the first section
        // the upgrade pass did not sum into its total.
        if (!options.firmware_only) main_start = third;
    }

    // 2. Main pass.
    debug("Update cmf main image pointer offset 0x%08x", offset);
    uint64_t boot_offset = 0;
    // The main addresses then continue where the upgrade pass stopped. In the other cases they
    // start from zero and grow with the firmware sizes met below.
    if (options.rsu_upgrade && !options.firmware_only) {
        boot_offset = running;
        debug("\tInitial boot info offset 0x%08x", boot_offset);
    }

    // 3. PUF data partition.
    uint64_t puf_offset = 0;
    std::vector<uint64_t> puf_pointers;
    std::unique_ptr<PGMIO_LIST<CCF_PARTITION>> puf = ccf.get_partitions(PUF_DATA_PARTITION);
    if (puf != nullptr && puf->n_items() > 0) {
        // Only the first PUF partition is looked at, and its size serves both rules below.
        const uint32_t puf_size = puf->get_item(0).m_size;
        // This shifts every absolute main address by the size of the partition.
        if (options.include_puf_data) {
            puf_offset = puf_size;
            debug("\tInclude PUF data block offset 0x%08x", puf_offset);
        }
        if (options.puf_data_copies) {
            // Pointing at the copies requires absolute addresses, so this overrides a request for
            // relative ones.
            options.relative_address = false;
            puf_pointers.push_back(offset);
            // The partition holds two copies of equal size: with 0x80000 bytes at offset 0x1000,
            // the pointers are 0x1000 and 0x41000.
            puf_pointers.push_back(offset + puf_size / 2);
            debug("\t+ add address 0x%08x (PUF Data copy 0)", offset);
            debug("\t+ add address 0x%08x (PUF Data copy 1)", offset + puf_size / 2);
        }
    }

    // 4, 5. Walk towards the beginning of the list.
    if (options.relative_address && msg_local_debug_enabled(2))
        msg_local_vdebug(PGMIO_MODULE, 2, " Using relative address");
    std::vector<uint64_t> main_pointers;
    PGMIO_BIT_VECTOR* target = nullptr;
    uint64_t sum = 0;
    for (int i = main_start; i >= 0; --i) {
        PGMIO_BIT_VECTOR* bv = list[i];
        PGMIO_CHECK(SOURCE_F2P_CMF, bv != nullptr, "bv != NULL");
        const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
        check_known_type(type);
        if (type == PGMIO_CMF_DESCRIPTOR) {
            // Firmware size is kept apart from the sum of the other sections, so that it can be
            // left out of the addresses when the option is off.
            if (options.include_cmf_size) {
                boot_offset += size_of(bv);
                if (msg_local_debug_enabled(2))
                    msg_local_vdebug(PGMIO_MODULE, 2,
                                     "\tInclude cmf section to boot info offset 0x%08x (cmf size 0x%08x)",
                                     static_cast<uint32_t>(boot_offset), static_cast<uint32_t>(size_of(bv)));
            }
            // Each later firmware replaces the earlier one, so after the walk the target is the
            // one nearest the beginning of the list.
            target = bv;
            continue;
        }
        if (is_main_descriptor(type)) {
            // Relative addressing stores 0 for each section. Otherwise, with offset 0x1000,
            // counted firmware of 0x40000 bytes, no PUF shift and a first section of 0x2000 bytes,
            // the first two sections get 0x41000 and 0x43000.
            const uint64_t address = options.relative_address ? 0 : puf_offset + sum + boot_offset + offset;
            main_pointers.push_back(address);
            debug_address("\t+ add address 0x%08x (%s)", address, type);
        }
        // Bit-assembler data gets no pointer, but its size still moves the sections behind it.
        sum += size_of(bv);
    }

    // 6. The firmware nearest the beginning of the list gets the pointers.
    if (target != nullptr) update_pointers(target, main_pointers, {}, puf_pointers);
}

// Fills the firmware of an upgrade image that carries a factory image, an application image or
// both. The upgrade firmware receives addresses relative to the image in its decision slots and,
// when no application image is included, absolute ones in its main slots. The decision firmware
// gets the absolute DCIO addresses.
void PGMIO_F2P::update_upgrade_cmf_main_image_pointers(PGMIO_BV_LIST& list, uint64_t offset, bool include_factory_image,
                                                       bool include_app_image)
{
    PGMIO_CHECK(SOURCE_F2P_CMF, !list.empty(), "!bv_list.empty()");
    PGMIO_CHECK(SOURCE_F2P_CMF, list.back() != nullptr && list.back()->get_type() == PGMIO_CMF_DESCRIPTOR,
                "bv_list.back()->get_type() == PGMIO_CMF_DESCRIPTOR");
    PGMIO_CHECK(SOURCE_F2P_CMF, include_factory_image || include_app_image,
                "include_factory_image || include_app_image");

    std::vector<uint64_t> upgrade;
    std::vector<uint64_t> legacy;
    std::vector<uint64_t> decision;
    PGMIO_BIT_VECTOR* decision_cmf = nullptr;
    // Starts at zero because the addresses are relative to the image; offset is added only for the
    // absolute lists. With an upgrade and a decision firmware of 0x40000 bytes each and offset
    // 0x1000, the relative addresses are 0x40000 and 0x80000, the absolute ones 0x41000 and
    // 0x81000.
    uint64_t address = 0;
    int n_cmf = 0;
    const int n = static_cast<int>(list.size());
    for (int i = n - 1; i >= 0; --i) {
        PGMIO_BIT_VECTOR* bv = list[i];
        PGMIO_CHECK(SOURCE_F2P_CMF, bv != nullptr, "bv != NULL");
        const PGMIO_BIT_VECTOR_TYPE type = bv->get_type();
        check_known_type(type);
        bool last = false;
        if (type == PGMIO_DCIO_MAIN_DESCRIPTOR) {
            upgrade.push_back(address);
            debug_address("\t\t+ add ucmf address 0x%08x (%s)", address, type);
            decision.push_back(offset + address);
            debug_address("\t\t+ add dcmf address 0x%08x (%s)", offset + address, type);
            // The absolute list is filled only for a factory image on its own, so it stays empty
            // whenever an application image is included.
            if (!include_app_image) {
                legacy.push_back(offset + address);
                debug_address("    + add ucmf legacy address 0x%08x (%s)", offset + address, type);
            }
        } else if (type == PGMIO_CMF_DESCRIPTOR) {
            ++n_cmf;
            if (n_cmf == 2) {
                upgrade.push_back(address);
                if (!include_app_image) legacy.push_back(offset + address);
                decision_cmf = bv;
            } else if (n_cmf >= 3) {
                if (n_cmf == 3) {
                    if (include_factory_image) {
                        upgrade.push_back(address);
                        if (!include_app_image) legacy.push_back(offset + address);
                    } else {
                        // The zero holds the place of the absent factory image, so the application
                        // image keeps the following slot.
                        upgrade.push_back(0);
                        upgrade.push_back(address);
                    }
                } else {
                    // A fourth firmware makes sense only when both images are present: the third
                    // is then the factory image and the fourth the application image.
                    PGMIO_CHECK(SOURCE_F2P_CMF, include_factory_image && include_app_image,
                                "include_factory_image && include_app_image");
                    upgrade.push_back(address);
                    // The flag only ends the outer walk at the bottom of the loop, so the pointers
                    // of this last image are still written.
                    last = true;
                }
                // The image behind this firmware points at its sections
                // relative to itself.
                uint64_t inner = address;
                std::vector<uint64_t> zeros;
                // Looks ahead from the firmware at i to the next firmware without moving the outer
                // index, which passes the same sections again to add up their sizes.
                for (int j = i; j >= 0; --j) {
                    PGMIO_BIT_VECTOR* section = list[j];
                    PGMIO_CHECK(SOURCE_F2P_CMF, section != nullptr, "bv != NULL");
                    const PGMIO_BIT_VECTOR_TYPE section_type = section->get_type();
                    check_known_type(section_type);
                    if (j != i && section_type == PGMIO_CMF_DESCRIPTOR) break;
                    if (j == i) {
                        inner += size_of(section);
                        if (msg_local_debug_enabled(2))
                            msg_local_vdebug(PGMIO_MODULE, 2,
                                             "\tInclude cmf section to boot info offset 0x%08x (cmf size 0x%08x)",
                                             static_cast<uint32_t>(inner), static_cast<uint32_t>(size_of(section)));
                        if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, "\tUsing relative address");
                        continue;
                    }
                    if (is_main_descriptor(section_type)) {
                        // Each main section adds one zero, so the length of the list tells how
                        // many sections the image has. Firmware followed by two descriptors gets
                        // {0, 0}.
                        zeros.push_back(0);
                        debug_address("\t\t+ add cmf address 0x%08x (%s)", 0, section_type);
                    }
                }
                update_pointers(bv, zeros, {}, {});
            }
        }
        address += size_of(bv);
        if (last) break;
    }

    // The argument order matters: the absolute addresses go in as main pointers, the relative ones
    // as decision pointers.
    update_pointers(list.back(), legacy, upgrade, {});
    if (!decision.empty()) {
        PGMIO_CHECK(SOURCE_F2P_CMF, decision_cmf != nullptr, "decision_cmf_bv");
        debug("Update decision cmf main image pointer (include offset), pointer count = %d", decision.size());
        update_pointers(decision_cmf, decision, {}, {});
    }
}

// Puts a remote-update image into list 0 of the element, either read from the boot image file
// named in the ccf or built by the frame generator. The upgrade firmware is fetched first, so a
// missing one fails the call before the element is changed.
bool PGMIO_F2P::create_cmf_ru_bitstream(PGM_CHAIN_ELEMENT* element, PGMIO_CCF* ccf, bool include_firmware)
{
    PGMIO_CHECK(SOURCE_F2P_CMF, element != nullptr, "element != NULL");
    PGMIO_CHECK(SOURCE_F2P_CMF, ccf != nullptr, "ccf != NULL");
    const DIZ_IVOICE* device = element->get_device();
    PGMIO_CHECK(SOURCE_F2P_CMF, device != nullptr, "device != NULL");
    std::unique_ptr<uint8_t[]> firmware;
    uint64_t size = 0;
    if (include_firmware && device->get_info() != nullptr && device->get_info()->support_ba_flow) {
        std::string family = device->get_family_pcf();
        const size_t at = family.find("_family");
        if (at != std::string::npos) {
            // The suffix has to end the name, which its seven characters verify: abc_family
            // becomes abc, while abc_family2 is an internal error.
            if (at + 7 != family.size()) pgmio_internal_error("Invalid family name", SOURCE_F2P_CMF, __LINE__);
            family.erase(at);
        }
        const std::string hash = static_cast<int>(device->get_family_type()) == 48 ? "SHA_256" : "SHA_384";
        std::string text;
        firmware.reset(BITASM_MGR::get_official_firmware(family, device->get_pcf(), "upgrade.cmf", hash, size, text,
                                                         "PROD", element->get_fw_source()));
        // An empty result counts as a failure too, since the image would otherwise lack the
        // firmware that was asked for.
        if (!firmware || size == 0) return false;
    }
    bool result = false;
    const FIO_PATH boot_image = ccf->get_ru_boot_image_path();
    if (!boot_image.empty()) {
        // A boot image file that is not there is the user's input, not a
        // broken invariant: reported, where identification would stop.
        if (!FIO_FILE_SYSTEM::exists(boot_image.fullpath())) {
            pgmio_post(pgmio_msg_missing_input_file(boot_image.fullpath()));
            return false;
        }
        // Only raw binary files are identified; anything else would fail
        // without a word.
        if (!PROG_COMMON::match_extension(boot_image.fullpath(), {".rbf"})) {
            pgmio_post(pgmio_msg_corrupted_file(boot_image.fullpath(), "invalid", "not a raw binary file"));
            return false;
        }
        // The file names its own device; the temporary element learns it.
        PGM_CHAIN_ELEMENT boot(device);
        boot.set_path(boot_image);
        result = pgmio_identify_rbf_device(&boot);
        // The list must exist before the copies are pushed into it. The frames are copied because
        // those in the temporary element belong to it.
        element->init_bv_list(0);
        const PGMIO_BV_LIST* read = boot.get_bv_list(0);
        if (read != nullptr)
            for (const PGMIO_BIT_VECTOR* bv : *read) element->get_bv_list(0)->push_back(new PGMIO_BIT_VECTOR(*bv));
    } else {
        auto proxy = std::make_unique<PGMIO_FBGEN_PROXY>(element);
        PGMIO_CHECK(SOURCE_F2P_CMF, proxy != nullptr, "fgen_proxy != nullptr");
        // The proxy's bit access has to be set up before it is asked for the bitstream.
        proxy->create_bit_access();
        result = proxy->create_special_bitstream("ru", "", true);
        // Only a freshly built image is encrypted here; the content of a boot image file is taken
        // as it is.
        if (result && element->encrypt_bitstream()) {
            PGMIO_BV_LIST* list = element->get_bv_list(0);
            PGMIO_CHECK(SOURCE_F2P_CMF, list != nullptr, "ru_boot_image_bv_list");
            result = encrypt_with_python_script("korvath10_encrypt.py", element, *list);
        }
    }
    // The firmware is added after the encryption step, so it is not passed through the script.
    if (result && firmware) {
        // The vector's length is a 32-bit number of bits. The largest size allowed, 0x1FFFFFFF
        // bytes, gives 0xFFFFFFF8 bits; one byte more would wrap to 0.
        PGMIO_CHECK(SOURCE_F2P_CMF, size <= 0x1FFFFFFFu, "size * 8 <= UINT32_MAX");
        auto* cmf = new PGMIO_BIT_VECTOR(static_cast<uint32_t>(size * 8), false, PGMIO_CMF_DESCRIPTOR);
        cmf->reset_data(static_cast<uint32_t>(size * 8), firmware.get());
        // The element's list is in bitstream order, so the firmware belongs at the front, whereas
        // the pointer methods above expect it at the back of their reversed lists.
        element->get_bv_list(0)->push_front(cmf);
    }
    return result;
}
