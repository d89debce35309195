// The unified engine's template generations for actions and procedures: the
// ACTION statements of the database actions, the action booleans and work
// variables, the procedure list, the call blocks per engine type, the action
// procedures, the database procedure headers and the inclusion of the
// parked procedure and API files.
#include <unistd.h>

#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "core_messages.h"
#include "pgm_text_constants.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_support.h"

namespace {

// Answers the generation points of a STAPL template by writing text to m_outfp from what the setup
// left in m_jam_elements, m_actions, m_apis and m_procs. Identifiers pass between steps through
// the shared PGMALGO_DYN_JSTR registry: jam2_gen_act registers action procedures and
// jam2_gen_temp_data action booleans, while jam2_gen_proc_main and jam2_gen_proc_sub look them up
// through known_jstr, so the first two must run earlier. jam2_gen_proc_main turns elements of one
// engine type into conditional calls. jam2_gen_proc_sub writes the procedures that set the
// booleans, builds the database headers, then copies in the parked files, which are deleted as
// they are used.
const char* const SOURCE_JTAG_UNI_ENGINE_GEN = "pgm/pgmio/pgmio_jtag_unified_engine";

void debug(const char* format, const char* a = "", const char* b = "", const char* c = "")
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, format, a, b, c);
}

// Template booleans of the standard actions, in the order of their bits.
struct ACTION_BOOLEAN {
    std::uint32_t bit;
    const char* name;
};
// jam2_gen_proc_main walks this table to turn flag bits into names, so its order is also the order
// of the names in a generated condition.
constexpr ACTION_BOOLEAN ACTION_BOOLEANS[] = {
    {PGMIO_UNI_ACTION_CONFIGURE, "V101"}, {PGMIO_UNI_ACTION_PROGRAM, "V103"},     {PGMIO_UNI_ACTION_ERASE, "V102"},
    {PGMIO_UNI_ACTION_VERIFY, "V108"},    {PGMIO_UNI_ACTION_BLANK_CHECK, "V100"},
};

// An element whose quad-SPI flash image the file carries.
bool carries_qspi(const PGMALGO_ELEMENT* element)
{
    // A null element, a null entry, an SD/MMC flash or a flash without data does not count; one
    // other entry with data is enough.
    if (element == nullptr) return false;
    for (std::size_t i = 0; i < element->get_flash_info_count(); ++i) {
        const PGMALGO_FLASH_INFO* flash = element->get_flash_info(i);
        if (flash != nullptr && !flash->is_sdmmc() && flash->get_data() != nullptr) return true;
    }
    return false;
}

}  // namespace

std::string PGMIO_JTAG_UNI_ENGINE::known_jstr(const std::string& name)
{
    // An unregistered name means the template asked for a procedure before
    // its action was generated: written empty it would give a STAPL file
    // that does not compile.
    const std::string jstr = PGMALGO_DYN_JSTR::get_instance().find_jstr(name);
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, !jstr.empty(), "registered identifier");
    return jstr;
}

// Numbers the devices backwards: with three elements, index 0 gives bit 2 and index 2 gives bit 0.
// The check keeps the index below n, without which the unsigned subtraction would wrap to a huge
// bit number.
std::uint32_t PGMIO_JTAG_UNI_ENGINE::device_bit(const PGMALGO_ELEMENT* element) const
{
    const std::uint32_t n = std::uint32_t(m_algo_elements.size());
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, element != nullptr && element->get_index() < n, "algo_element");
    return n - element->get_index() - 1;
}

// An ACTION line lists the procedure that sets the action's boolean, then the optional flag
// procedures, and L27 last, so the boolean is set by the time L27 runs. jam2_gen_proc_sub later
// looks up the names registered here to write the procedure bodies.
bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_act()
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, m_outfp != nullptr, "outfp");
    debug("UNI_ENGINE: gen_act");
    PGMALGO_DYN_JSTR& registry = PGMALGO_DYN_JSTR::get_instance();
    auto list_of = [&](const std::string& action) {
        std::string list = registry.register_jstr(DO_UNI_ACT_PREFIX + action);
        const auto flags = m_action_optional_flags.find(action);
        if (flags != m_action_optional_flags.end())
            for (const std::string& f : flags->second)
                list += ", " + registry.register_jstr(DO_UNI_ACT_PREFIX + f) + " OPTIONAL";
        return list;
    };
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        // Nonzero flags mark an element that runs under the standard actions, whose booleans come
        // from ACTION_BOOLEANS, so it gets no ACTION line of its own.
        if (e.m_action_flags != 0) continue;
        const std::string list = list_of(e.m_action);
        debug("\t+ %s (%s)", e.m_action.c_str(), list.c_str());
        *m_outfp << "ACTION " << e.m_action << " = " << list << ", L27;\n";
    }
    for (const auto& [action, procedure] : m_actions) {
        const std::string list = list_of(action);
        debug("\t+ %s (%s, %s)", action.c_str(), list.c_str(), procedure.c_str());
        *m_outfp << "ACTION " << action << " = " << list << ", L27;\n";
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_temp_data()
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, m_outfp != nullptr, "outfp");
    debug("UNI_ENGINE: gen_temp_data");
    PGMALGO_DYN_JSTR& registry = PGMALGO_DYN_JSTR::get_instance();
    std::ostream& out = *m_outfp;
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_action_flags != 0) continue;
        const std::string name = BOOL_DO_UNI_ACT_PREFIX + e.m_action;
        // Elements may share an action. A name already in the registry has been declared, and a
        // second declaration would not compile. This relies on jam2_setup emptying the registry
        // for each file.
        if (registry.find_jstr(name).empty()) out << "BOOLEAN " << registry.register_jstr(name) << " = 0;\n";
    }
    for (const auto& entry : m_actions)
        out << "BOOLEAN " << registry.register_jstr(BOOL_DO_UNI_ACT_PREFIX + entry.first) << " = 0;\n";
    bool ok = true;
    if (!m_apis.empty()) {
        // The sizes grow with the device count: three devices give 48 bits each for J24 and J25
        // and 192 bits each for J26 to J29.
        const std::size_t n = m_algo_elements.size();
        out << "BOOLEAN J24[" << 16 * n << "];\n";
        out << "BOOLEAN J25[" << 16 * n << "];\n";
        for (const char* name : {"J26", "J27", "J28", "J29"}) out << "BOOLEAN " << name << "[" << 64 * n << "];\n";
        debug("\t+ %s", m_data_file.c_str());
        // The file holds the procedures' variable declarations followed by the data blocks of the
        // API template. It is deleted once copied, so its name is cleared and the next setup asks
        // for a new one.
        ok = copy_and_remove_file(m_data_file);
        m_data_file.clear();
    }
    out << "BOOLEAN J30 = 0;\nBOOLEAN J31 = 0;\nINTEGER J32 = 0;\nINTEGER J33 = 0;\nINTEGER J34 = 0;\n";
    return ok;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_list()
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, m_outfp != nullptr, "outfp");
    debug("UNI_ENGINE: gen_proc_list");
    std::string text;
    auto add = [&](const std::string& item) {
        debug("\t+ %s", item.c_str());
        // The last item gets its comma too, so the template text after this point has to continue
        // the list.
        text += item + ", ";
    };
    // The setup adds a child with an empty identifier, which would leave an empty item in the
    // list.
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements)
        if (!e.m_is_child) add(e.m_jstr);
    for (const auto& entry : m_actions) add(entry.second);
    for (const JSTR_MAP_ELEMENT& api : m_apis) add(find_api_jstr(api));
    *m_outfp << text << "\n";
    return true;
}

// The condition is repeated on three lines because a STAPL IF governs a single statement. With
// three devices, d = 2 and cond V103, the block copies A29[2..0] to J3[2..0] and sets V439 to 2
// unconditionally; then, if V42 is 0 and V103 is set, it sets J3[2], makes the call and clears
// J3[2].
void PGMIO_JTAG_UNI_ENGINE::write_call_block(const std::string& cond, const std::string& call, std::uint32_t d)
{
    // The caller got d from device_bit, which checks an index against the element count, so there
    // is at least one element and the subtraction cannot wrap.
    const std::size_t b = m_algo_elements.size() - 1;
    std::ostream& out = *m_outfp;
    const std::string when = "IF ((V42 == 0) && " + cond + ") THEN ";
    out << "J3[" << b << "..0] = A29[" << b << "..0];\n";
    out << "V439 = " << d << ";\n";
    out << when << "J3[" << d << "] = 1;\n";
    out << when << "CALL " << call << ";\n";
    out << when << "J3[" << d << "] = 0;\n";
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_main(PGMALGO_ENGINE_TYPE type)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, m_outfp != nullptr, "outfp");
    debug("UNI_ENGINE: gen_proc_main for %s", PGMALGO_STRING::get_engine_type_name(type).c_str());
    // Each procedure once per device (kept by device, not in a 32-bit
    // mask that would merge devices 32 apart in longer chains).
    // Mended: one call a device and engine type dropped the other
    // procedures of the type (a flash's program and verify after its erase).
    std::set<std::pair<std::uint32_t, std::string>> taken;
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        // Children carry an empty name and get no block; their actions enter through the parent's
        // m_children below.
        if (e.m_name.empty() || e.m_engine_type != type) continue;
        const std::uint32_t d = device_bit(e.m_algo_element);
        if (!taken.emplace(d, e.m_jstr).second) continue;
        std::vector<std::string> conditions;
        if (e.m_action_flags != 0) {
            // Widened in a copy, so the element keeps its own flags. For CONFIGURE on a device
            // that carries a flash image, with PROGRAM in m_action_mask, the conditions become
            // V101 and V103, joined below as (V101||V103). Actions absent from the mask are not
            // added.
            std::uint32_t flags = e.m_action_flags;
            // A device whose flash the file programs through its device
            // manager runs its loader image first for every flash action.
            if (type == PGMALGO_ENGINE_CONFIG && (flags & PGMIO_UNI_ACTION_CONFIGURE) && carries_qspi(e.m_algo_element))
                flags |= m_action_mask & (PGMIO_UNI_ACTION_PROGRAM | PGMIO_UNI_ACTION_ERASE | PGMIO_UNI_ACTION_VERIFY |
                                          PGMIO_UNI_ACTION_BLANK_CHECK);
            // A flash's program is checked by its verify, as the programmer
            // programs and verifies the file.
            if (type == PGMALGO_ENGINE_QSPI && (flags & PGMIO_UNI_ACTION_VERIFY) && carries_qspi(e.m_algo_element))
                flags |= m_action_mask & PGMIO_UNI_ACTION_PROGRAM;
            for (const ACTION_BOOLEAN& a : ACTION_BOOLEANS)
                if (flags & a.bit) conditions.push_back(a.name);
        } else {
            // Without standard flags the procedure runs for the element's own action or for that
            // of a child. jam2_gen_temp_data must have registered these booleans first.
            conditions.push_back(known_jstr(BOOL_DO_UNI_ACT_PREFIX + e.m_action));
            for (std::uint32_t child : e.m_children) {
                PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, child < m_jam_elements.size(),
                            "*child_index < m_jam_elements.size()");
                conditions.push_back(known_jstr(BOOL_DO_UNI_ACT_PREFIX + m_jam_elements[child].m_action));
            }
        }
        // Nonzero flags that match none of the table's bits would leave the list empty, and
        // front() below needs an entry.
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, !conditions.empty(), "act_flag_list.size() > 0");
        std::string cond = conditions.front();
        if (conditions.size() > 1) {
            // The brackets hold the alternatives together as one operand of the && that
            // write_call_block puts before them.
            cond = "(" + conditions.front();
            for (std::size_t i = 1; i < conditions.size(); ++i) cond += "||" + conditions[i];
            cond += ")";
        }
        write_call_block(cond, e.m_jstr, d);
        // Each further action of the element gets a block of its own after the main one, guarded
        // by that action's boolean alone.
        for (const auto& [action, procedure] : e.m_actions)
            write_call_block(known_jstr(BOOL_DO_UNI_ACT_PREFIX + action), procedure, d);
    }
    return true;
}

bool PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_sub()
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_GEN, m_outfp != nullptr, "outfp");
    std::ostream& out = *m_outfp;
    debug("UNI_ENGINE: gen_proc_sub");
    // The generated body does nothing but set the action's boolean, which jam2_gen_temp_data
    // declared as 0 and the call blocks test.
    auto action_procedure = [&](const std::string& action) {
        const std::string jstr = known_jstr(DO_UNI_ACT_PREFIX + action);
        debug("\t+ %s (%s%s)", jstr.c_str(), DO_UNI_ACT_PREFIX.c_str(), action.c_str());
        out << "PROCEDURE " << jstr << " USES TEMP_DATA;\n"
            << known_jstr(BOOL_DO_UNI_ACT_PREFIX + action) << " = 1;\nENDPROC;\n";
    };
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        if (e.m_action_flags != 0 || e.m_name.empty()) continue;
        action_procedure(e.m_action);
        const auto flags = m_action_optional_flags.find(e.m_action);
        if (flags == m_action_optional_flags.end()) continue;
        for (const std::string& f : flags->second)
            out << "PROCEDURE " << known_jstr(DO_UNI_ACT_PREFIX + f) << " USES TEMP_DATA;\n"
                << f << " = 1;\nENDPROC;\n";
    }
    for (const auto& entry : m_actions) action_procedure(entry.first);

    debug("\t+ Create Header");
    // Headers have to be complete before the parked files are copied below, because each
    // placeholder line in those files is replaced by the header stored here. An API with
    // identifier X adds ", X" to the USES list.
    for (PGMALGO_INFO_PROC* proc : m_procs) {
        // The setup writes no text for a duplicate, so the record that came first supplies the
        // header for that name.
        if (proc->is_duplicate) continue;
        std::string header = "PROCEDURE " + proc->get_jstr() + " USES DEVICE_DATA, TEMP_DATA";
        for (const PGMALGO_INFO_PROC* sub : proc->sub_procs) {
            debug("\t\t\t(p) %s (%s)", sub->get_name().c_str(), sub->get_jstr().c_str());
            header += ", " + sub->get_jstr();
        }
        for (const JSTR_MAP_ELEMENT& api : proc->apis) {
            const std::string jstr = find_api_jstr(api);
            debug("\t\t\t(a) %s (%s)", api.first.c_str(), jstr.c_str());
            header += ", " + jstr;
        }
        proc->set_header(header + ";\n");
        debug("\t\t%s %s", proc->get_name().c_str(), proc->get_jstr().c_str());
    }
    for (const PGMIO_JTAG_UNI_ENGINE_ELEMENT& e : m_jam_elements) {
        // A child was added without a file of its own, so there is nothing to copy for it.
        if (e.m_is_child || e.m_name.empty()) continue;
        debug("\t+ %s (%s)", e.m_jstr.c_str(), e.m_file.c_str());
        jam2_filter_and_remove_proc(e.m_file);
    }
    bool ok = true;
    if (!m_apis.empty()) {
        debug("\t+ API (%s)", m_api_file.c_str());
        ok = copy_and_remove_file(m_api_file);
        m_api_file.clear();
    }
    // A path with no file behind it is passed over here; copy_and_remove_file would report it as a
    // failure.
    if (!m_flash_api_file.empty() && ::access(m_flash_api_file.c_str(), F_OK) == 0) {
        debug("\t+ API (%s)", m_flash_api_file.c_str());
        ok = copy_and_remove_file(m_flash_api_file);
        m_flash_api_file.clear();
    }
    return ok;
}

// Reached from jam2_process_generate while a parked file is copied. It writes whatever set_header
// stored, so jam2_gen_proc_sub must have built the headers by then. A name with no record that is
// not a duplicate is an internal error.
void PGMIO_JTAG_UNI_ENGINE::jam2_gen_proc_header(std::string name)
{
    for (const PGMALGO_INFO_PROC* proc : m_procs) {
        if (proc->is_duplicate || proc->get_name() != name) continue;
        *m_outfp << proc->get_header();
        return;
    }
    pgmio_internal_error("found_proc", SOURCE_JTAG_UNI_ENGINE_GEN, __LINE__);
}
