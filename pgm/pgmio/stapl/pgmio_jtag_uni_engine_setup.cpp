// The unified engine's STAPL setup: algorithm objects run into temporary
// procedure files, parameters, APIs and actions collected, the API template
// filtered, and the engine's STAPL arrays.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include "core_fileio.h"
#include "core_general.h"
#include "core_messages.h"
#include "pgm_text_constants.h"
#include "pgmio_jam_export.h"
#include "pgmio_jtag_uni_engine.h"
#include "pgmio_support.h"
#include "prog_common.h"

namespace {

// Fills the engine's shared lists from the algorithm objects before template text is generated.
// jam2_setup runs the objects, parks their STAPL text in temporary files with placeholder lines
// for procedure headers, and gathers procedures, APIs and actions. jam2_setup_files then sorts the
// blocks of the API template into the data and API files. During generation
// jam2_filter_and_remove_proc reads the parked text back, swapping placeholders for headers, and
// copy_and_remove_file copies files unchanged; both delete what they have read. The jam2_apl
// functions write arrays, plain or compressed, straight to the output.
const char* const SOURCE_JTAG_UNI_ENGINE_SETUP = "pgm/pgmio/pgmio_jtag_unified_engine";
// Limit for jam2_apl_write_buffer when compression is on: an array of 1016 bits (127 bytes) is
// still written as hexadecimal text, one of 1017 bits goes through PGMIO_JAM_ARRAY.
constexpr std::uint32_t MAX_PLAIN_BITS = 1016;
constexpr int JAM_MODE = 1;  // STAPL text
constexpr int JBC_MODE = 3;  // STAPL compiled to byte code

void debug(const char* format, const std::string& text, int value = 0)
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, format, text.c_str(), value);
}

void debug_n(const char* format, int a, int b)
{
    if (msg_local_debug_enabled(2)) msg_local_vdebug(PGMIO_MODULE, 2, format, a, b);
}

bool starts_with(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix compares unequal, and position 0 is valid even for an empty
    // text, so no length test is needed.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool is_alnum(char c)
{
    // The cast matters where char is signed: a negative value other than EOF is undefined for
    // std::isalnum.
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

bool is_alpha(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

const std::vector<JSTR_MAP_ELEMENT>& PGMIO_JTAG_UNI_ENGINE::api_table()
{
    // The engine's view of the shared API-name table.
    static const std::vector<JSTR_MAP_ELEMENT> table = [] {
        std::vector<JSTR_MAP_ELEMENT> rows;
        // The row names carry the DO_UNI_API_ prefix that find_api_jstr puts before an API's name
        // when it searches here.
        for (const PGM_NAME_PAIR& row : UNI_API_JAM_NAMES) rows.emplace_back(row.name, row.alias);
        return rows;
    }();
    return table;
}

// Returns an empty string when no file could be created; callers have to test for that before they
// open the path.
std::string PGMIO_JTAG_UNI_ENGINE::get_temp_file_name(std::string prefix)
{
    // Created owner-only and never reusing a name; removed with the engine
    // when a generation has not consumed it.
    const std::string path = gen_create_temp_file(gen_get_temp_path(), prefix);
    if (!path.empty()) m_temp_files.push_back(path);
    return path;
}

// The path leaves m_temp_files together with the file, so the list holds just the files that are
// still to be removed.
void PGMIO_JTAG_UNI_ENGINE::forget_temp_file(const std::string& path)
{
    ::unlink(path.c_str());
    m_temp_files.erase(std::remove(m_temp_files.begin(), m_temp_files.end(), path), m_temp_files.end());
}

// Runs before the template generations, which read the lists it fills. Each engine key of each
// element either joins a jam element that already exists for the key or runs a new algorithm
// object into its own file. The first failure ends both loops and makes the result false.
bool PGMIO_JTAG_UNI_ENGINE::jam2_setup(std::ostream* outfp, int conversion_mode, bool compress)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, outfp != nullptr, "outfp");
    m_outfp = outfp;
    m_conversion_mode = conversion_mode;
    m_compress = compress;
    debug("UNI_ENGINE: setup%s", "");
    // Each file starts with no identifiers: a name registered for an
    // earlier file would count as declared in this one.
    PGMALGO_DYN_JSTR::get_instance().clear_jstr();
    bool ok = true;
    for (std::size_t n = 0; n < m_algo_elements.size() && ok; ++n) {
        PGMALGO_ELEMENT* algo_element = m_algo_elements[n];
        const auto& keys = algo_element->get_engine_key_to_type_map();
        debug_n("UNI_ENGINE: element[%d] engine_key size %d", int(n), int(keys.size()));
        for (const auto& [key, type] : keys) {
            debug("UNI_ENGINE: setup \t+ %s", key);
            const PGMALGO_DB_INFO info = PGMALGO::get_algo_db_info(key);
            // A key that has already been run is not run again. The element is added as a child
            // with empty name, identifier and file, which the generation steps pass over, and with
            // the action name that they still need for conditions and ACTION lines.
            const unsigned long parent = find_jam_element(key);
            if (parent != PGMIO_UNI_NO_INDEX) {
                add_jam_element(parent, algo_element, type, "", "", info.action_name, "");
                continue;
            }
            const std::string file = get_temp_file_name("jam");
            std::ofstream out;
            // An empty file name leaves the stream closed, so the single is_open test below
            // catches both kinds of failure.
            if (!file.empty()) out.open(file, std::ios::out | std::ios::trunc);
            if (!out.is_open()) {
                debug("Fail to open %s", file);
                ok = false;
                break;
            }
            std::unique_ptr<PGMALGO> algo(PGMALGO::create_algo_object(key, &m_algo_elements, std::uint32_t(n), nullptr,
                                                                      type, PGMALGO_API_STAPL, nullptr, nullptr, 0,
                                                                      static_cast<std::ostream*>(&out)));
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, algo != nullptr && algo->get_info() != nullptr, "algo");
            PGMALGO_INFO* object = algo->get_info();
            // The real header names the APIs a procedure uses and is built during generation, so a
            // placeholder stands in the file until then. For an object named ABC it reads
            // "#GENERATE PROC_HEADER_ABC", which jam2_process_generate later resolves.
            out << "#GENERATE PROC_HEADER_" << object->get_object_name() << "\n";
            bool run = algo->prepare();
            if (run) run = algo->generate();
            // Called with the outcome in either case, so the object also gets to finish after a
            // failed prepare or generate.
            algo->finish(run);
            out << "ENDPROC;\n";
            if (run) {
                const unsigned long entry =
                    add_jam_element(PGMIO_UNI_NO_INDEX, algo_element, type, object->get_object_name(),
                                    object->get_object_jstr(), object->get_action_name(), file);
                // The record passes from the object to the engine and outlives algo. It is added
                // before its sub-procedures are visited, since match_proc compares those with the
                // procedures already recorded.
                PGMALGO_INFO_PROC* proc = object->release_current_proc();
                PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, proc != nullptr, "proc");
                add_proc(proc);
                // Sub-procedures go into the same open file, after the ENDPROC of the main
                // procedure.
                run = jam2_setup_procs(algo.get(), &proc->sub_procs, out);
                if (run) {
                    if (m_data_file.empty()) m_data_file = get_temp_file_name("jam");
                    // One data file serves all objects and is emptied for each of them. Nothing is
                    // lost, because jam2_setup_params writes the variables of every procedure in
                    // m_procs, those of earlier objects included.
                    std::ofstream data(m_data_file, std::ios::out | std::ios::trunc);
                    if (!data.is_open() || m_data_file.empty()) {
                        debug("Fail to open %s", m_data_file);
                        run = false;
                    } else {
                        jam2_setup_params(data);
                        data.close();
                        jam2_setup_apis();
                        jam2_setup_actions(entry, &object->get_actions(), &object->get_action_optional_flags());
                    }
                }
            }
            // The object was given a pointer to out, so it is destroyed before the stream is
            // closed.
            algo.reset();
            out.close();
            debug("Write algo to %s", file);
            // Testing the stream after close also catches text that could not be written out, such
            // as on a full disk, because close flushes the buffer and sets the fail state.
            if (!run || !out) {
                ok = false;
                break;
            }
        }
    }
    if (!ok) return false;
    return jam2_setup_files();
}

// Compares names alone. Two records with equal names count as the same procedure even if their
// arguments or variables differ.
bool PGMIO_JTAG_UNI_ENGINE::match_proc(const PGMALGO_INFO_PROC* proc) const
{
    return std::any_of(m_procs.begin(), m_procs.end(),
                       [&](const PGMALGO_INFO_PROC* have) { return have->get_name() == proc->get_name(); });
}

// Writes each procedure not seen before and then descends into its sub-procedures, so the text
// comes out depth first. A repeated procedure is recorded for ownership but not written, as a
// second PROCEDURE of that name would not compile.
bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_procs(PGMALGO* algo, std::vector<PGMALGO_INFO_PROC*>* proc_list,
                                             std::ostream& out)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, algo && proc_list, "algo && proc_list");
    std::vector<PGMALGO_INFO_PROC*> list = *proc_list;
    // The engine owns the records from here on (also those a failure leaves
    // unvisited), so the object's list no longer names them.
    proc_list->clear();
    bool ok = true;
    // The list can grow inside the loop, which may move its storage, so it is walked by index and
    // the size is read again on each turn.
    for (std::size_t i = 0; i < list.size(); ++i) {
        PGMALGO_INFO_PROC* proc = list[i];
        if (!ok) {
            // Records not reached: kept for freeing, with their own subtrees.
            proc->is_duplicate = true;
            add_proc(proc);
            std::vector<PGMALGO_INFO_PROC*> rest = proc->sub_procs;
            proc->sub_procs.clear();
            list.insert(list.end(), rest.begin(), rest.end());
            continue;
        }
        // The match has to come before add_proc, or the record would find itself and count as a
        // duplicate.
        proc->is_duplicate = match_proc(proc);
        add_proc(proc);
        if (proc->is_duplicate) {
            // The text of a duplicate is already in a file. Its sub-procedures are moved to the
            // end of this list, where each is matched by name and recorded in its turn.
            std::vector<PGMALGO_INFO_PROC*> rest = proc->sub_procs;
            proc->sub_procs.clear();
            for (PGMALGO_INFO_PROC* sub : rest) {
                sub->is_duplicate = true;
                list.push_back(sub);
            }
            continue;
        }
        if (!jam2_do_proc(algo, proc, out)) pgmio_internal_error("status", SOURCE_JTAG_UNI_ENGINE_SETUP, __LINE__);
        // Comes after jam2_do_proc, so it works on the sub-procedures the record holds once its
        // body has been generated.
        ok = jam2_setup_procs(algo, &proc->sub_procs, out);
    }
    return ok;
}

// Writes one procedure between its header placeholder and ENDPROC. The record is the object's
// active procedure just while the body is generated, and it is cleared on failure too, so later
// work does not go to the wrong record.
bool PGMIO_JTAG_UNI_ENGINE::jam2_do_proc(PGMALGO* algo, PGMALGO_INFO_PROC* proc, std::ostream& out)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, algo && proc, "algo && proc");
    PGMALGO_INFO* info = algo->get_info();
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, info != nullptr, "algo->get_info()");
    info->set_active_proc(proc);
    out << "#GENERATE PROC_HEADER_" << proc->get_name() << "\n";
    const bool ok = algo->generate_procedure(proc->get_name(), proc->args);
    out << "ENDPROC;\n";
    info->clear_active_proc();
    return ok;
}

// Kind 0 becomes an INTEGER and kind 2 a BOOLEAN, both starting at 0; kind 3 becomes a BOOLEAN
// array, so 32 elements give "[32]" after the name. Another kind is an internal error.
void PGMIO_JTAG_UNI_ENGINE::jam2_do_param(const std::vector<PGMALGO_PARAM*>* param_list, std::ostream& out)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, param_list != nullptr, "param_list");
    for (const PGMALGO_PARAM* param : *param_list) {
        // Arguments, constants and external variables get no declaration here.
        if (param->is_argument || param->is_constant || param->is_external) continue;
        switch (param->kind) {
            case 0:
                out << "INTEGER " << param->get_jstr() << " = 0;\n";
                break;
            case 2:
                out << "BOOLEAN " << param->get_jstr() << " = 0;\n";
                break;
            case 3:
                out << "BOOLEAN " << param->get_jstr() << "[" << param->n_elements << "];\n";
                break;
            default:
                pgmio_internal_error("Unsupported param type in jam2_do_param function", SOURCE_JTAG_UNI_ENGINE_SETUP,
                                     __LINE__);
        }
    }
}

void PGMIO_JTAG_UNI_ENGINE::jam2_setup_params(std::ostream& out)
{
    // Mended: a shared sub-procedure's variables were declared once per
    // object that uses it (a second declaration does not compile); each
    // name is declared once.
    std::set<std::string> declared;
    for (const PGMALGO_INFO_PROC* proc : m_procs) {
        std::vector<PGMALGO_PARAM*> fresh;
        // insert reports true just for the first use of an identifier, and the set spans all
        // procedures, so the first record in m_procs order supplies the declaration.
        for (PGMALGO_PARAM* param : proc->params)
            if (declared.insert(param->get_jstr()).second) fresh.push_back(param);
        jam2_do_param(&fresh, out);
    }
}

void PGMIO_JTAG_UNI_ENGINE::jam2_setup_apis()
{
    // Runs over all procedures again after each object, so add_apis is handed the entries of
    // earlier ones repeatedly.
    for (const PGMALGO_INFO_PROC* proc : m_procs) add_apis(&proc->apis);
}

// Merges an object's actions into its jam element, which uses them for call blocks, and into
// m_actions, which covers the whole file. An action may come from several objects, but it has to
// name the same procedure each time, because the file has one ACTION line for each entry of
// m_actions.
void PGMIO_JTAG_UNI_ENGINE::jam2_setup_actions(
    unsigned long jam_element_index, const std::map<std::string, std::string>* actions,
    const std::map<std::string, std::vector<std::string>>* action_optional_flags)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, actions != nullptr, "actions");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, action_optional_flags != nullptr, "action_optional_flags");
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, jam_element_index < m_jam_elements.size(),
                "jam_element_index < m_jam_elements.size()");
    std::map<std::string, std::string>& entry = m_jam_elements[jam_element_index].m_actions;
    for (auto iter = actions->begin(); iter != actions->end(); ++iter) {
        auto d_iter = entry.find(iter->first);
        if (d_iter == entry.end())
            entry.emplace(*iter);
        else
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, iter->second == d_iter->second,
                        "(*iter).second.compare((*d_iter).second) == 0");
        auto a_iter = m_actions.find(iter->first);
        if (a_iter == m_actions.end())
            m_actions.emplace(*iter);
        else
            PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, iter->second == a_iter->second,
                        "(*iter).second.compare((*a_iter).second) == 0");
    }
    // emplace does not overwrite: if an action already has a flag list, that list stays and the
    // later one is dropped.
    for (const auto& pair : *action_optional_flags) m_action_optional_flags.emplace(pair);
}

// ---------------------------------------------------------------------------
// The API template.
// ---------------------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_setup_files()
{
    // Without APIs no template block can match, so the API file is not created.
    if (m_apis.empty()) return true;
    if (m_data_file.empty()) m_data_file = get_temp_file_name("jam");
    if (m_api_file.empty()) m_api_file = get_temp_file_name("jam");
    if (m_data_file.empty() || m_api_file.empty()) return false;
    // Opened for appending because jam2_setup_params has already put the variable declarations
    // there; the API data follows them. The API file starts empty.
    std::ofstream data(m_data_file, std::ios::out | std::ios::app);
    std::ofstream api(m_api_file, std::ios::out | std::ios::trunc);
    if (!data.is_open() || !api.is_open()) return false;
    jam2_filter_api(data, api);
    return data.good() && api.good();
}

void PGMIO_JTAG_UNI_ENGINE::jam2_filter_api(std::ostream& data, std::ostream& api)
{
    std::ifstream in(PGMIO_JAM::get_template_path("jam2_api"));
    if (!in.is_open()) return;
    // At most one of the two is true. Text is copied to the matching file while one is set, and
    // text outside a block or in a block that matched nothing is dropped.
    bool to_data = false, to_api = false;
    std::string line;
    // Lines are read whole, whatever their length.
    while (std::getline(in, line)) {
        // A template with CR LF line ends leaves the CR on the line, where it would become part of
        // the last word of a condition and keep it from matching.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        switch (jam2_get_statement_type(line)) {
            case PGMIO_JAM_ST_TEXT:
                if (to_data)
                    data << line << "\n";
                else if (to_api)
                    api << line << "\n";
                break;
            case PGMIO_JAM_ST_IF:
                jam2_process_if(line, &to_data, &to_api);
                break;
            case PGMIO_JAM_ST_ENDIF:
                // Clears both targets without counting, so #IF blocks cannot be nested: the first
                // #ENDIF ends the copying.
                to_data = to_api = false;
                break;
            case PGMIO_JAM_ST_JSTR:
                break;
            case PGMIO_JAM_ST_GENERATE:
                pgmio_internal_error("Unsupported statement in jam2_api", SOURCE_JTAG_UNI_ENGINE_SETUP, __LINE__);
        }
    }
}

// Classifies a line by its text up to the first blank. The # has to be the first character, so an
// indented or empty line counts as text, and an unknown word that starts with # is an internal
// error.
PGMIO_JAM_ST_TYPE PGMIO_JTAG_UNI_ENGINE::jam2_get_statement_type(std::string line)
{
    const std::string word = line.substr(0, line.find(' '));
    if (word.empty() || word[0] != '#') return PGMIO_JAM_ST_TEXT;
    if (word == "#IF") return PGMIO_JAM_ST_IF;
    if (word == "#ENDIF") return PGMIO_JAM_ST_ENDIF;
    if (word == "#JSTR") return PGMIO_JAM_ST_JSTR;
    if (word == "#GENERATE") return PGMIO_JAM_ST_GENERATE;
    pgmio_internal_error("Unrecognized JAM control statement", SOURCE_JTAG_UNI_ENGINE_SETUP, __LINE__);
}

// Takes the words between "||" in turn and stops at the first that matches. For "#IF
// USE_UNI_API_DATA_X || USE_UNI_API_Y" with just Y in m_apis, the first word fails both tests, the
// second fails as data and matches as API, so *api becomes true. A line without a condition leaves
// both false.
void PGMIO_JTAG_UNI_ENGINE::jam2_process_if(std::string line, bool* data, bool* api) const
{
    *data = *api = false;
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) return;
    std::string condition = line.substr(blank);
    const std::size_t first = std::find_if(condition.begin(), condition.end(), is_alpha) - condition.begin();
    condition.erase(0, first);
    std::size_t at = 0;
    // The end position is allowed: after a trailing "||" substr gives an empty piece, hence an
    // empty word that matches nothing.
    while (at <= condition.size()) {
        const std::size_t bar = condition.find("||", at);
        std::string word;
        if (bar != std::string::npos) {
            // From the first letter to the last letter or digit.
            std::string piece = condition.substr(at, bar - at);
            const auto b = std::find_if(piece.begin(), piece.end(), is_alpha);
            // base() of the reverse iterator points just past the last letter or digit, so "ABC "
            // yields "ABC". A piece without letters leaves b at the end, and the comparison below
            // turns it into an empty word.
            const auto e = std::find_if(piece.rbegin(), piece.rend(), is_alnum).base();
            word = b < e ? std::string(b, e) : std::string();
        } else {
            // The last word: from its first letter or digit to the end.
            std::string piece = condition.substr(at);
            const auto b = std::find_if(piece.begin(), piece.end(), is_alnum);
            word = std::string(b, piece.end());
        }
        *data = match_api(word, true);
        // Data is tested first because the API prefix is also the start of the data prefix: as an
        // API, USE_UNI_API_DATA_X would be read as one named DATA_X.
        if (!*data) *api = match_api(word, false);
        if (*data || *api) return;
        if (bar == std::string::npos) break;
        at = bar + 2;
    }
}

// The two common words match as soon as one API is in use. Other words must carry the prefix, and
// the rest must equal an API name exactly: USE_UNI_API_X matches an entry whose first part is X.
bool PGMIO_JTAG_UNI_ENGINE::match_api(std::string word, bool data) const
{
    if (m_apis.empty()) return false;
    if (word == (data ? "USE_UNI_COMMON_API_DATA" : "USE_UNI_COMMON_API")) return true;
    const std::string prefix = data ? "USE_UNI_API_DATA_" : "USE_UNI_API_";
    if (!starts_with(word, prefix)) return false;
    const std::string name = word.substr(prefix.size());
    return std::any_of(m_apis.begin(), m_apis.end(), [&](const JSTR_MAP_ELEMENT& api) { return api.first == name; });
}

// An entry's own identifier wins. Otherwise the shared table is searched, so an entry X without
// one takes the alias of the row DO_UNI_API_X; a missing row fails the check, as an empty name
// would spoil the USES list.
std::string PGMIO_JTAG_UNI_ENGINE::find_api_jstr(JSTR_MAP_ELEMENT api)
{
    if (!api.second.empty()) return api.second;
    const std::string name = "DO_UNI_API_" + api.first;
    std::string str;
    for (const JSTR_MAP_ELEMENT& row : api_table())
        if (row.first == name) {
            str = row.second;
            break;
        }
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, !str.empty(), "!str.empty()");
    return str;
}

// ---------------------------------------------------------------------------
// Procedure files back into the output.
// ---------------------------------------------------------------------------

void PGMIO_JTAG_UNI_ENGINE::jam2_filter_and_remove_proc(std::string path)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, m_outfp != nullptr, "outfp");
    std::ifstream in(path);
    if (!in.is_open()) return;
    std::string line;
    while (std::getline(in, line)) {
        switch (jam2_get_statement_type(line)) {
            case PGMIO_JAM_ST_TEXT:
                *m_outfp << line << "\n";
                break;
            case PGMIO_JAM_ST_GENERATE:
                // The placeholder line itself is not copied; the stored header takes its place in
                // the output.
                jam2_process_generate(line);
                break;
            default:
                pgmio_internal_error("Unsupported statement in jam2_filter_and_remove_proc",
                                     SOURCE_JTAG_UNI_ENGINE_SETUP, __LINE__);
        }
    }
    in.close();
    forget_temp_file(path);
}

// For "#GENERATE PROC_HEADER_ABC" the part from the blank on is cut out, trimmed to its first
// letter and stripped of the prefix, leaving ABC for jam2_gen_proc_header. PROC_HEADER_ is the one
// form accepted in these files.
void PGMIO_JTAG_UNI_ENGINE::jam2_process_generate(std::string line)
{
    const std::size_t blank = line.find(' ');
    std::string end = blank == std::string::npos ? std::string() : line.substr(blank);
    end.erase(0, std::find_if(end.begin(), end.end(), is_alpha) - end.begin());
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, !end.empty(), "!end.empty()");
    if (!starts_with(end, "PROC_HEADER_"))
        pgmio_internal_error("Unsupported GENERATE statement", SOURCE_JTAG_UNI_ENGINE_SETUP, __LINE__);
    jam2_gen_proc_header(end.substr(std::string("PROC_HEADER_").size()));
}

// Copies the lines as they are, without looking for control statements, and ends each with a
// newline, the last one included. If the file cannot be opened it returns false and leaves the
// path in m_temp_files.
bool PGMIO_JTAG_UNI_ENGINE::copy_and_remove_file(std::string path)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, m_outfp != nullptr, "outfp");
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line)) *m_outfp << line << "\n" << std::flush;
    in.close();
    forget_temp_file(path);
    return true;
}

// ---------------------------------------------------------------------------
// Arrays.
// ---------------------------------------------------------------------------

bool PGMIO_JTAG_UNI_ENGINE::jam2_apl_alloc_buffer(std::uint8_t** buffer, std::uint32_t* size, std::uint32_t wanted)
{
    // The buffer grows but does not shrink. It must come from new[], since it is released with
    // delete[] when replaced.
    if (*size >= wanted) return true;
    // The new bytes start as zero: growing from 8 to 12 keeps the first 8 and leaves the last 4
    // zero. If the allocation fails, the caller's buffer and size are unchanged.
    auto* grown = new (std::nothrow) std::uint8_t[wanted]();
    if (grown == nullptr) return false;
    if (*buffer != nullptr) {
        std::copy(*buffer, *buffer + *size, grown);
        delete[] * buffer;
    }
    *buffer = grown;
    *size = wanted;
    return true;
}

void PGMIO_JTAG_UNI_ENGINE::jam2_apl_align_data(const std::uint8_t* data, std::uint32_t n_bits)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, data != nullptr, "in_data != NULL");
    pgmio_jam_put_hex_bits_text(*m_outfp, data, n_bits);
    *m_outfp << ";\n";
}

// Writes one BOOLEAN array in one of three forms: hexadecimal text when compression is off, the
// same kind of text for short arrays when it is on, and PGMIO_JAM_ARRAY output for longer ones.
void PGMIO_JTAG_UNI_ENGINE::jam2_apl_write_buffer(std::string name, const std::uint8_t* data, std::uint32_t n_bits)
{
    PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, m_outfp != nullptr, "outfp");
    std::ostream& out = *m_outfp;
    // Rounds up to whole bytes: 8 bits need 1 byte, 9 bits need 2.
    const std::uint32_t n_bytes = (n_bits + 7) / 8;
    // Mended: an array without data read past a one-byte stand-in in its
    // hexadecimal form; it is written as zeros of its full length.
    std::vector<std::uint8_t> zeros;
    // At least one byte, so that bits is not null for an array of zero bits, which
    // jam2_apl_align_data would reject.
    if (data == nullptr) zeros.assign(std::max<std::uint32_t>(n_bytes, 1), 0);
    const std::uint8_t* bits = data != nullptr ? data : zeros.data();
    auto hexadecimal = [&] {
        out << "BOOLEAN " << name << "[" << n_bits << "] = $\n";
        pgmio_jam_put_hex_bits_text(out, bits, n_bits);
        out << ";\n\n";
    };
    if (!m_compress) {
        hexadecimal();
        return;
    }
    if (n_bits <= MAX_PLAIN_BITS) {
        PGMIO_CHECK(SOURCE_JTAG_UNI_ENGINE_SETUP, m_conversion_mode == JAM_MODE || m_conversion_mode == JBC_MODE,
                    "(m_conversion_mode == SVF_JAM_2) || (m_conversion_mode == SVF_JBC_2)");
        out << "BOOLEAN " << name << "[" << n_bits << "] = $\n";
        jam2_apl_align_data(bits, n_bits);
        return;
    }
    // The array is filled in whole bytes while the true length is passed on separately: 1020 bits
    // take 128 bytes, so 1024 bits are added and n_bits stays 1020.
    PGMIO_JAM_ARRAY array;
    if (data != nullptr)
        array.add_bits(data, n_bytes * 8);
    else
        array.add_fill(false, n_bytes * 8);
    pgmio_jam_put_array(out, name, array, n_bits, std::uint32_t(m_conversion_mode));
}
