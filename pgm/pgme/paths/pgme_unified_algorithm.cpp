// The unified algorithm: engine elements, the stages and the mirroring of
// chain changes that the algorithm engine reports.
#include "pgme_unified_algorithm.h"

#include <cstdio>

#include "pgme_internal.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_device_export.h"
#include "pgmio_f2p_export.h"
#include "pgmio_jtag_info_export.h"
#include "pgmio_security_export.h"
#include "prog_bitassembler.h"
#include "prog_devices.h"

namespace {

// Keeps a vector of algorithm engine elements in step with the caller's chain, so that an index
// names the same device in both, and runs the operation keys of one stage over it. The elements
// are built from each chain element's device, JTAG identity, keys and fuse banks, and they must
// exist before a stage can run. A stage hands its matching keys to do_algo_action, then compares
// the length of the engine's vector with the last known one. A difference of one is carried over
// to the chain, and the loop's position and bound move with it.
constexpr const char* k_unified_source = "pgm/pgme/pgme_unified_algorithm";

}  // namespace

PGME_UNIFIED_ALGORITHM::PGME_UNIFIED_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* device_chain, PJI_CHAIN* chain_id)
    : PGME_ALGORITHM(programmer, device_chain, chain_id, "Unified",
                     "Collaboration between PGME engine and PGMALGO engine", "1.0", false)
{
    PGME_CHECK(device_chain != nullptr, "device_chain", k_unified_source);
}

PGME_UNIFIED_ALGORITHM::~PGME_UNIFIED_ALGORITHM()
{
    release_algo_elements();
}

bool PGME_UNIFIED_ALGORITHM::init(unsigned)
{
    // The argument is not used: whatever an earlier run left is dropped, and the elements of the
    // whole chain are built again.
    end(PGME_ALL_DEVICES);
    clear_held();
    return create_algo_elements();
}

bool PGME_UNIFIED_ALGORITHM::end(unsigned)
{
    release_algo_elements();
    return true;
}

void PGME_UNIFIED_ALGORITHM::clear_held()
{
    m_bit_vectors.clear();
    m_data_buffers.clear();
}

void PGME_UNIFIED_ALGORITHM::release_algo_elements()
{
    // The elements go first, because they may still refer to the bit vectors and buffers that
    // clear_held frees.
    for (PGMALGO_ELEMENT* element : m_algo_elements) delete element;
    m_algo_elements.clear();
    clear_held();
}

PGMALGO_JTAG_INFO PGME_UNIFIED_ALGORITHM::jtag_identity(const PGM_CHAIN_ELEMENT* element, bool with_subdevice)
{
    // An element without a device, or a device without JTAG data, yields an IR length of 0 and no
    // IDCODEs.
    const DIZ_IVOICE* device = element->get_device();
    const PGM_JTAG_INFO* info = device ? device->jtag_info() : nullptr;
    PGMALGO_JTAG_INFO jtag(info ? info->ir_length() : 0);
    if (info)
        for (unsigned i = 0; i < info->n_idcodes(); ++i)
            jtag.add_idcode(info->idcode(i).idcode(), info->idcode(i).mask(), false);
    // The sub-device id is computed from the image's base address and size, and the full mask
    // makes all 32 bits count. It goes in when the elements are first created; the later build
    // calls leave it out.
    if (with_subdevice && element->get_bitfield() != nullptr) {
        PGMIO_BITFIELD* image = element->get_bitfield();
        jtag.add_idcode(BITASM_MGR::get_dminfo_subdevice_id(image->get_base_address(), image->get_byte_size()),
                        0xFFFFFFFF, true);
    }
    return jtag;
}

bool PGME_UNIFIED_ALGORITHM::create_algo_elements()
{
    release_algo_elements();
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        element->set_use_unified_engine(false);
        const DIZ_IVOICE* device = element->get_device();
        // The vector's size before push_back is the element's position: 0 for the first, 1 for the
        // second. A missing device gives family and die type 0.
        auto* algo_element = new PGMALGO_ELEMENT(device ? int(device->get_user_family_type()) : 0,
                                                 device ? int(device->get_die_type()) : 0, jtag_identity(element, true),
                                                 static_cast<uint32_t>(m_algo_elements.size()), 0, nullptr);
        // Stored at once, so that release_algo_elements also frees it when the function returns
        // early further down.
        m_algo_elements.push_back(algo_element);
        algo_element->set_path(element->get_path().fullpath());
        // A fuse file that cannot be used ends the run with its message.
        if (!get_operation_keys(element, algo_element->get_engine_key_to_type_map())) return false;

        PGMIO_FUSE* fuse = element->get_fuse_info();
        // The fuse data is set up for this device before its banks are counted and read.
        fuse->init(device);
        for (uint32_t c = 0; c < fuse->get_fuse_bank_count(); ++c) {
            uint32_t bank = 0, start_row = 0, row_count = 0;
            uint8_t *bv = nullptr, *write_mask = nullptr, *read_mask = nullptr;
            PGME_CHECK(fuse->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, &read_mask),
                       "element->get_fuse_info()->get_fuse_bank_info(c, bank, start_row, row_count, &bv, &write_mask, "
                       "&read_mask)",
                       k_unified_source);
            PGME_CHECK(row_count > 0, "row_count > 0", k_unified_source);
            // Mended: every row's mask words go along, not only the first row's.
            algo_element->add_fuse_bank_info(
                PGMALGO_FUSE_BANK_INFO::from_rows(bank, start_row, row_count, bv, write_mask, read_mask));
        }
    }
    return true;
}

uint32_t PGME_UNIFIED_ALGORITHM::element_flags(const PGM_CHAIN_ELEMENT* element, PGMALGO_ENGINE_TYPE stage) const
{
    uint32_t flags = 0;
    const DIZ_IVOICE* device = element->get_device();
    const PGMDEV_DEVICE_INFO* info = device ? device->get_info() : nullptr;
    if (device && device->get_pcf() == "fkt5") flags |= FLAG_PCF_FKT5;
    if (info && info->has_security_manager) flags |= FLAG_DEVICE_INFO;
    if (element->is_support_vab()) flags |= FLAG_SUPPORT_VAB;
    const bool skip_trait = info && info->is_on("skip_conf_done_check");
    // One of three conditions is enough: a helper image, the device's trait or the CERT stage.
    if (!element->get_helper_path().empty() || skip_trait || stage == PGMALGO_ENGINE_CERT)
        flags |= FLAG_SKIP_CONF_DONE_CHECK;
    // Only the file name is compared, so the helper's directory does not matter. Such a helper
    // also sets the skip flag above, since its path is not empty.
    if (element->get_helper_path().filename() == "sdm_only.sof") flags |= FLAG_SDM_ONLY_HELPER;
    return flags;
}

bool PGME_UNIFIED_ALGORITHM::program(PGMALGO_ENGINE_TYPE stage, bool* changed, unsigned index)
{
    if (changed) *changed = false;
    bool result = true;
    // The chain length before any action. mirror_chain_change measures the engine's vector against
    // it and brings it up to date after a change.
    size_t previous = m_device_chain->size();
    size_t n = previous;
    // The first element that fails ends the stage, and the elements behind it are not run.
    for (size_t i = 0; i < n && result; ++i) {
        // The test is made anew on each pass because mirror_chain_change shifts index together
        // with i; a fixed index could select a neighbour after a change.
        if (index != PGME_ALL_DEVICES && index != i) continue;
        PGM_CHAIN_ELEMENT* element = (*m_device_chain)[i];
        PGMALGO_ELEMENT* algo_element = i < m_algo_elements.size() ? m_algo_elements[i] : nullptr;
        PGME_CHECK(algo_element != nullptr, "algo_element", k_unified_source);
        const uint32_t flags = element_flags(element, stage);
        if (element->get_device()) set_family(unsigned(element->get_device()->get_user_family_type()));

        bool element_result = true;
        std::string deferred_key;
        uint32_t deferred_flags = 0;
        // The map is ordered by key text; the library may grow or shrink the
        // element vector during an action, so the key list is copied first.
        const std::map<std::string, PGMALGO_ENGINE_TYPE> keys = algo_element->get_engine_key_to_type_map();
        for (const auto& [key, type] : keys) {
            if (type != stage) continue;
            const PGMALGO_DB_INFO info = PGMALGO::get_algo_db_info(key);
            // Negative flags hold a key back until the loop is over. If "a" has negative flags and
            // "b" does not, "b" runs first although the map lists "a" before it.
            if (info.flags < 0) {
                deferred_key = key;
                deferred_flags |= uint32_t(info.flags);
                continue;
            }
            if (!do_algo_action(key, stage, uint32_t(info.flags) | flags, element, algo_element, unsigned(i))) {
                element_result = false;
                break;
            }
        }
        if (!deferred_key.empty())
            element_result =
                do_algo_action(deferred_key, stage, flags | deferred_flags, element, algo_element, unsigned(i));
        result = element_result;

        // Done even when an action failed: the engine may have changed its vector before the
        // failure, and the chain has to match it again.
        if (!mirror_chain_change(i, index, previous, changed)) result = false;
        // The bound follows the change. After an insertion into a chain of three it is 4, so the
        // last device, now at index 3, is still reached.
        n = m_algo_elements.size();
    }
    return result;
}

bool PGME_UNIFIED_ALGORITHM::mirror_chain_change(size_t& i, unsigned& index, size_t& previous, bool* changed)
{
    const size_t now = m_algo_elements.size();
    if (now + 1 == previous) {
        // One element fewer means that the device in front of the current one is gone. With A, B,
        // C and i = 1, A is removed and i drops to 0; the loop's own increment then leads to index
        // 1, where C now stands.
        if (changed) *changed = true;
        if (i == 0) {
            // Mends a removal reported for element 0: no element precedes it,
            // so nothing is removed and the stage fails (the tables stay as they were).
            pgme_post(pgme_msg_processing_error(
                "internal consistency error: the algorithm engine removed a device before device index 1"));
            previous = now;
            return false;
        }
        PGM_CHAIN_ELEMENT* gone = (*m_device_chain)[i - 1];
        // The removed element sits at i - 1, so the unchanged i is its position counted from one.
        if (auto* msg = pgme_msg_remove_device_from_chain_after_configuration(
                gone->get_device() ? gone->get_device()->get_name() : std::string(), int(i)))
            pgme_post(msg);
        // The callback receives the element while it still exists. It is deleted right afterwards,
        // so the receiver must not keep the pointer.
        if (m_programmer && m_programmer->get_remove_element_callback())
            m_programmer->get_remove_element_callback()(gone);
        delete gone;
        m_device_chain->erase(m_device_chain->begin() + std::ptrdiff_t(i - 1));
        // The tables of the base class are shifted with the old i, before it is decremented.
        const bool local_status = shift_device_entries(unsigned(i), true);
        PGME_CHECK(local_status, "local_status", k_unified_source);
        --i;
        if (index != PGME_ALL_DEVICES) --index;
    } else if (now == previous + 1) {
        // One element more means that the engine has put a device at index i, in front of the
        // current one. With A, B, C and i = 1, X enters at 1 and B moves to 2; i becomes 2, and
        // the loop goes on with C at 3.
        if (changed) *changed = true;
        bool local_status = insert_device(unsigned(i));
        PGME_CHECK(local_status, "local_status", k_unified_source);
        local_status = shift_device_entries(unsigned(i), false);
        PGME_CHECK(local_status, "local_status", k_unified_source);
        // Fetched before i moves on. After the increment, i is the new element's position counted
        // from one, which is what the message takes.
        const PGM_CHAIN_ELEMENT* added = (*m_device_chain)[i];
        ++i;
        if (index != PGME_ALL_DEVICES) ++index;
        if (auto* msg = pgme_msg_insert_device_to_chain_after_configuration(
                added->get_device() ? added->get_device()->get_name() : std::string(), int(i)))
            pgme_post(msg);
    } else if (now != previous) {
        // Only a step of one element can be tied to a position, so a larger one is reported as an
        // internal error.
        MSG_INTERNAL_ERROR::report("Unexpected device chain changed condition", PGME_MODULE, k_unified_source,
                                   __LINE__);
    } else {
        // With the length unchanged, a preceding element that is still only partly initialised is
        // completed from the device the chain holds at the same index.
        if (i > 0) {
            PGMALGO_ELEMENT* before = m_algo_elements[i - 1];
            if (before->get_partial_init()) {
                const PGM_CHAIN_ELEMENT* element = (*m_device_chain)[i - 1];
                const DIZ_IVOICE* device = element->get_device();
                before->build(device ? int(device->get_user_family_type()) : 0,
                              device ? int(device->get_die_type()) : 0, jtag_identity(element, false));
            }
        }
        return true;
    }
    previous = now;
    return true;
}

bool PGME_UNIFIED_ALGORITHM::insert_device(unsigned index)
{
    PGME_CHECK(m_device_chain != nullptr, "m_device_chain", k_unified_source);
    const size_t n = m_device_chain->size();
    // The engine's vector already contains the new element and the chain does not, so it must be
    // exactly one longer. An index equal to n is allowed and appends.
    if (index > n || m_algo_elements.size() != n + 1) return false;
    PGMALGO_ELEMENT* algo_element = m_algo_elements[index];
    PGME_CHECK(algo_element && algo_element->get_partial_init(), "algo_element && algo_element->get_partial_init()",
               k_unified_source);

    std::string name = algo_element->get_dev_name();
    const DIZ_IVOICE* device = name.empty() ? nullptr : DIZ_IVOICE_INDEX::lookup_device(name);
    // Without a name the device index knows, a user device is described from the IDCODE and IR
    // length in the engine element. IDCODE 0x1234ABCD gives the name UNKNOWN_1234ABCD.
    if (device == nullptr) {
        char text[32];
        std::snprintf(text, sizeof text, "UNKNOWN_%08X", algo_element->get_idcode());
        name = text;
        auto jtag = std::make_unique<PGM_JTAG_INFO>(algo_element->get_ir_length(), algo_element->get_idcode(),
                                                    0xFFFFFFFF, 0, 0, 0);
        // The index owns the description once it is added.
        if (DIZ_IVOICE_INDEX::add_user_device(name, jtag.get())) jtag.release();
        device = DIZ_IVOICE_INDEX::lookup_device(name);
        PGME_CHECK(device != nullptr, "device", k_unified_source);
    }
    auto* element = new PGM_CHAIN_ELEMENT(device);
    PGME_CHECK(element != nullptr, "Out of memory when generating new device element", k_unified_source);
    element->set_device(device);
    m_device_chain->insert(m_device_chain->begin() + std::ptrdiff_t(index), element);
    // The insertion moved the elements behind index, so the stored positions are numbered again.
    for (size_t i = 0; i < m_device_chain->size(); ++i) (*m_device_chain)[i]->set_position(int32_t(i));

    // The device is known now, so the partly initialised engine element can be completed. This has
    // to precede its use as a normal element.
    algo_element->build(int(device->get_user_family_type()), int(device->get_die_type()),
                        jtag_identity(element, false));
    return true;
}
