// The custom algorithm engine of the programmer (one live object of the
// algorithm engine for one device, outside an engage run) and the
// device-manager queries: status, flash access and the attached flash.
#include "pgme_unified_custom_engine.h"

#include <cstdlib>

#include "pgme_internal.h"
#include "pgme_programmer_export.h"
#include "pgme_unified_algorithm.h"
#include "pgmio_device_export.h"
#include "pgmio_jtag_info_export.h"
#include "prog_devices_flash.h"
#include "prog_famdb.h"

namespace {

// Runs a single engine object against a chain, in two forms. The programmer's custom engine stays
// open from a successful init until terminate, with its elements in a holder that the programmer
// owns. A query instead builds everything in an inner scope, executes a few named procedures,
// reads the results from their parameters and drops it all when the scope ends. In both forms the
// engine works on the element list of its holder, so it is destroyed before the elements. The
// flash queries then translate the reported id or size into a generic flash name.
constexpr const char* k_unified_custom_engine_source = "pgm/pgme/pgme_unified_custom_engine";

// The 24-bit identification of a serial-flash list entry (its hexadecimal
// id bytes: manufacturer, type, capacity); false for "NONE" or bad text.
bool entry_id(const PGMDEV_FLASH_RECORD& record, uint32_t& id)
{
    const std::string& text = record.id_bytes;
    // Six digits make three bytes. The length test alone turns away "NONE" and an empty text, and
    // id is left untouched on failure.
    if (text.size() != 6) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    // strtoul stops at the first character that is not a hexadecimal digit. "12AB34" is read to
    // its end and gives 0x12AB34, while "12AB3G" stops after five characters and is refused.
    if (end != text.c_str() + text.size()) return false;
    id = uint32_t(value) & 0xFFFFFF;
    return true;
}

// The frame shared by the queries: a temporary unified algorithm for the
// chain copy and one custom engine object of the type.
class SDM_QUERY {
public:
    SDM_QUERY(PGME_PROGRAMMER* programmer, std::vector<PGM_CHAIN_ELEMENT*>& chain, unsigned index,
              PGMALGO_ENGINE_TYPE type)
        : m_algorithm(programmer, &chain, programmer->get_chain_id())
    {
        m_algorithm.end(PGME_ALL_DEVICES);
        m_algorithm.clear_held();
        // When the elements cannot be created, no engine is made and engine() returns null, which
        // the queries test before using it.
        if (!m_algorithm.create_algo_elements()) return;
        m_engine.reset(PGMALGO::create_custom_pgmalgo_object(type, &m_algorithm.algo_elements(), index,
                                                             programmer->get_chain_id()));
    }
    ~SDM_QUERY()
    {
        // The engine was given the address of the element list, so it must go before the elements
        // are deleted. Member order alone would not ensure this, because the destructor's body
        // runs before the members are destroyed.
        m_engine.reset();
        m_algorithm.release_algo_elements();
    }
    PGMALGO* engine() const { return m_engine.get(); }
    // The parameters are allocated against the engine object, so these helpers may be called only
    // after engine() has proved not to be null.
    PGMALGO_PARAM* dword(uint32_t value) { return PGMALGO_PARAM::alloc_dword(m_engine.get(), value, true, ""); }
    PGMALGO_PARAM* boolean(bool value) { return PGMALGO_PARAM::alloc_bool(m_engine.get(), value, true, ""); }

private:
    // Declared ahead of the engine because members are built in this order and the engine's
    // creation needs the algorithm's element list.
    PGME_UNIFIED_ALGORITHM m_algorithm;
    std::unique_ptr<PGMALGO> m_engine;
};

}  // namespace

// ---- The holder of the engine elements ------------------------------------

PGME_UNIFIED_CUSTOM_ALGORITHM::PGME_UNIFIED_CUSTOM_ALGORITHM(PJI_CHAIN* chain_id,
                                                             std::vector<PGM_CHAIN_ELEMENT*>* device_chain)
    : m_chain_id(chain_id), m_device_chain(device_chain)
{
    PGME_CHECK(device_chain != nullptr, "device_chain", k_unified_custom_engine_source);
}

PGME_UNIFIED_CUSTOM_ALGORITHM::~PGME_UNIFIED_CUSTOM_ALGORITHM()
{
    release_algo_elements();
}

bool PGME_UNIFIED_CUSTOM_ALGORITHM::create_algo_elements()
{
    release_algo_elements();
    for (PGM_CHAIN_ELEMENT* element : *m_device_chain) {
        const DIZ_IVOICE* device = element ? element->get_device() : nullptr;
        const PGM_JTAG_INFO* jtag_info = device ? device->jtag_info() : nullptr;
        // Unlike the unified algorithm, which accepts an element without a device, this holder
        // requires a device with JTAG data at every position of the chain.
        PGME_CHECK(jtag_info != nullptr, "jtag_info", k_unified_custom_engine_source);
        PGMALGO_JTAG_INFO jtag(jtag_info->ir_length());
        for (unsigned i = 0; i < jtag_info->n_idcodes(); ++i)
            jtag.add_idcode(jtag_info->idcode(i).idcode(), jtag_info->idcode(i).mask(), false);
        // The list's size before the insertion serves as the element's position in the chain,
        // which is also how the index given to the engine's creation counts.
        m_elements.push_back(new PGMALGO_ELEMENT(int(device->get_user_family_type()), int(device->get_die_type()), jtag,
                                                 uint32_t(m_elements.size()), 0, nullptr));
    }
    return true;
}

void PGME_UNIFIED_CUSTOM_ALGORITHM::release_algo_elements()
{
    for (PGMALGO_ELEMENT* element : m_elements) delete element;
    m_elements.clear();
}

// ---- The programmer's custom engine ------------------------------------------

bool PGME_PROGRAMMER::unified_custom_engine_init(std::vector<PGM_CHAIN_ELEMENT*>& chain, unsigned index,
                                                 PGMALGO_ENGINE_TYPE type)
{
    // Only one custom engine can be open at a time. A second init returns false and leaves the
    // open one alone until unified_custom_engine_terminate has run.
    if (m_unified_custom_programmer != nullptr || m_unified_custom_engine != nullptr) return false;
    // The holder keeps the address of the caller's vector, not a copy of it.
    auto holder = std::make_unique<PGME_UNIFIED_CUSTOM_ALGORITHM>(get_chain_id(), &chain);
    holder->release_algo_elements();
    if (holder->create_algo_elements()) {
        std::unique_ptr<PGMALGO> engine(
            PGMALGO::create_custom_pgmalgo_object(type, holder->get_elements(), index, holder->get_chain_id()));
        PGME_CHECK(engine != nullptr, "m_unified_custom_engine", k_unified_custom_engine_source);
        if (engine->init()) {
            // Ownership passes to the programmer's raw pointers only after init has succeeded.
            // Until then the two unique_ptrs clean up on every way out.
            m_unified_custom_programmer = holder.release();
            m_unified_custom_engine = engine.release();
            return true;
        }
        // A failed init leaves nothing open: the object is deleted without
        // terminate.
    }
    // Reached only on failure. The engine went out of scope with the block above, so here too the
    // elements are freed after it.
    holder->release_algo_elements();
    return false;
}

void PGME_PROGRAMMER::unified_custom_engine_terminate()
{
    // The engine is terminated and deleted before its elements are released. Both pointers are
    // reset to null, which makes a repeated call harmless and lets a new init pass its first test.
    if (m_unified_custom_engine != nullptr) {
        m_unified_custom_engine->terminate(false);
        delete m_unified_custom_engine;
        m_unified_custom_engine = nullptr;
    }
    if (m_unified_custom_programmer != nullptr) {
        m_unified_custom_programmer->release_algo_elements();
        delete m_unified_custom_programmer;
        m_unified_custom_programmer = nullptr;
    }
}

// ---- Device-manager queries --------------------------------------------------

bool PGME_PROGRAMMER::check_sdm_status(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    bool result = false;
    {
        // The chain was passed by value, so the query works on its own vector, but the pointers in
        // it still lead to the caller's elements.
        SDM_QUERY query(this, chain, index, PGMALGO_ENGINE_CONFIG);
        if (PGMALGO* engine = query.engine()) {
            const PGMALGO_PARAM_LIST params{query.dword(0), query.dword(1), query.boolean(false), query.boolean(false)};
            // The procedure runs only after a successful init; otherwise the result stays false,
            // just as it does when no engine could be made.
            if (engine->init()) result = engine->execute_procedure("cb_status_check", params);
            engine->terminate(false);
        }
    }
    pgme_debug_print(2, "Check SDM status = %d", result ? 1 : 0);
    return result;
}

bool PGME_PROGRAMMER::check_sdm_trampoline(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    bool result = false;
    {
        SDM_QUERY query(this, chain, index, PGMALGO_ENGINE_QSPI);
        if (PGMALGO* engine = query.engine()) {
            // Detect mode is switched on before init, and the status check is attempted only if
            // that succeeded. The two flash name queries keep the same order.
            result = engine->execute_procedure("set_flash_detect_mode", {query.boolean(true)});
            if (result) {
                const PGMALGO_PARAM_LIST params{query.dword(1), query.boolean(false)};
                engine->init();
                result = engine->execute_procedure("write_status_check", params);
                engine->terminate(false);
            }
        }
    }
    pgme_debug_print(2, "Check SDM trampoline status = %d", result ? 1 : 0);
    return result;
}

std::string PGME_PROGRAMMER::get_sdm_qspi_flash_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    uint32_t id = 0;
    {
        SDM_QUERY query(this, chain, index, PGMALGO_ENGINE_QSPI);
        PGMALGO* engine = query.engine();
        if (engine == nullptr) return std::string();
        const bool ok = engine->execute_procedure("set_flash_detect_mode", {query.boolean(true)});
        // Serves as an output: it starts at 0, get_flash_id fills it, and its value is read back
        // below.
        PGMALGO_PARAM* id_param = query.dword(0);
        // The conditions are tested from left to right, so a failed step keeps the later ones from
        // running. An empty name tells the caller that nothing was detected.
        if (!ok || !engine->init() || !engine->execute_procedure("get_flash_id", {id_param})) {
            engine->terminate(false);
            return std::string();
        }
        engine->terminate(false);
        // Read inside the scope, while the query and its engine still exist. The lookups below
        // need only the plain number.
        id = id_param->get_dword(0);
    }
    pgme_debug_print(2, "Auto detect found flash ID = 0x%06x", id);

    PGM_CHAIN_ELEMENT* element = index < chain.size() ? chain[index] : nullptr;
    // Cleared first and set again only when the lookup in gfpdb succeeds, so a flash found in the
    // legacy list, or not at all, leaves it false. The caller sees the change, because the copied
    // vector holds the same element pointers.
    if (element) element->set_use_gfpdb(false);
    std::string result;
    GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(PGME_FLASH_FAMILY_QSPI, true);
    PGME_CHECK(mgr != nullptr, "mgr", k_unified_custom_engine_source);
    if (const GFPDB_FLASH* flash = mgr->lookup_flash_by_id(id, 0xFFFFFFFF)) {
        pgme_debug_print(2, "Found flash name %s from gfpdb", flash->name.c_str());
        if (element) element->set_use_gfpdb(true);
        result = flash->generic_name;
    } else {
        PGMDEV_FLASH_MANAGER list(true, 1, false, false);
        const std::vector<PGMDEV_FLASH_RECORD>& records = PGMDEV_FLASH_MANAGER::records();
        const size_t flash_count = records.size();
        PGME_CHECK(flash_count > 0, "flash_count > 0", k_unified_custom_engine_source);
        std::string found;
        for (const PGMDEV_FLASH_RECORD& record : records) {
            uint32_t entry = 0;
            // The list stores three id bytes, so only the low 24 bits of the detected id are
            // compared: 0x0112AB34 matches the entry "12AB34". Entries not marked for sdm or
            // without a readable id are passed over.
            if (!record.sdm || !entry_id(record, entry) || entry != (id & 0xFFFFFF)) continue;
            found = record.device_name;
            // A match whose family text is "NONE" is final and ends the search. Without such an
            // entry the search runs on, each later match replaces the earlier one, and the last
            // match is used.
            if (record.family_text == "NONE") break;
        }
        if (!found.empty()) {
            pgme_debug_print(2, "Found flash name %s from legacy database", found.c_str());
            // The legacy list yields a specific device name, which is converted so that both
            // lookups return a generic one.
            result = get_generic_qspi_name(found);
        }
    }
    if (!result.empty()) pgme_debug_print(2, "Generic flash name = %s", result.c_str());
    return result;
}

std::string PGME_PROGRAMMER::get_sdm_sdmmc_flash_name(std::vector<PGM_CHAIN_ELEMENT*> chain, unsigned index)
{
    uint64_t size = 0;
    {
        SDM_QUERY query(this, chain, index, PGMALGO_ENGINE_SDMMC);
        PGMALGO* engine = query.engine();
        if (engine == nullptr) return std::string();
        const bool ok = engine->execute_procedure("set_flash_detect_mode", {query.boolean(true)});
        // The size is wider than one dword parameter, so the procedure returns it in two halves.
        PGMALGO_PARAM* high = query.dword(0);
        PGMALGO_PARAM* low = query.dword(0);
        if (!ok || !engine->init() || !engine->execute_procedure("get_flash_size_bytes", {high, low})) {
            engine->terminate(false);
            return std::string();
        }
        engine->terminate(false);
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 0x80000000 give 0x180000000, which is 6 GiB.
        size = uint64_t(high->get_dword(0)) << 32 | low->get_dword(0);
    }
    pgme_debug_print(2, "Auto detect found flash size = 0x%16llx", static_cast<unsigned long long>(size));
    GFPDB_MGR* mgr = GFPDB_HELPER::get_flash_manager(PGME_FLASH_FAMILY_SDMMC, true);
    PGME_CHECK(mgr != nullptr, "mgr", k_unified_custom_engine_source);
    std::string result;
    // The size is the only key here and there is no second list to fall back on, so a size without
    // an entry gives an empty name.
    if (const GFPDB_FLASH* flash = mgr->lookup_flash_by_size(size)) {
        pgme_debug_print(2, "Found flash name %s from gfpdb", flash->name.c_str());
        result = flash->generic_name;
    }
    if (!result.empty()) pgme_debug_print(2, "Generic flash name = %s", result.c_str());
    return result;
}
