// The simulated cable driver: its chain files and the device data it takes
// from the device database.
#include "jtag_server_internal.h"

#include "core_general.h"
#include "core_messages.h"
#include "core_settings.h"
#include "prog_common.h"
#include "prog_devices.h"
#include "prog_devices_flash.h"

#include <cctype>
#include <cerrno>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

namespace {

// Turns the text of a chain file into simulated cables with their devices, and opens chains on
// them. pji_sim_driver_from_settings finds and reads the file, then pji_sim_parse_chain loads the
// device database and goes through the lines: a cable line starts a new cable, and device or dummy
// lines add TAPs to the latest one. The finished list moves into a SIM_DRIVER, whose open_chain
// builds a chain from a cable's TAPs and settings. Parsing is all or nothing, and a file that
// cannot be used is reported as a posted message.
constexpr unsigned EPJI_SIM_CHAIN_FILE = 310301;
constexpr unsigned WPJI_SIM_STATE_FILE = 310302;
// The ids and types are matched by position, and the registrar is told their number, so a new
// message needs an entry in both arrays and a higher count.
const unsigned k_ids[] = {EPJI_SIM_CHAIN_FILE, WPJI_SIM_STATE_FILE};
const MSG_POST_TYPE k_types[] = {MSG_POST_TYPE_ERROR, MSG_POST_TYPE_WARNING};
const MSG_ID_REGISTRAR k_registrar(k_ids, k_types, 2);

// Splits at white space alone and knows neither quotes nor comments; chain file lines go through
// words_of instead.
std::vector<std::string> split(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    std::string token;
    while (in >> token) out.push_back(token);
    return out;
}

bool parse_u32(const std::string& text, std::uint32_t& value)
{
    bool ok = false;
    // The value is overwritten even when the conversion fails, so callers have to look at the
    // result before they use it.
    value = static_cast<std::uint32_t>(PGM_COMMON::convert_string_to_dword(text, true, &ok));
    return ok;
}

// "capture/mask" in hexadecimal digits ("0" for a device without JTAG).
bool parse_capture(const std::string& text, std::uint32_t& capture)
{
    // The digits carry no prefix in the file, so one is added: "1/3" is read as 0x1. Without a
    // slash, find gives npos and the whole text is taken.
    return parse_u32("0x" + text.substr(0, text.find('/')), capture);
}

}  // namespace

// ---------------------------------------------------------------------------
// The device data.

bool PJI_DEVICE_DB::load(std::string* error)
{
    // The list is emptied before the file is read, so a failed load leaves no devices rather than
    // the earlier ones.
    m_devices.clear();
    const std::string path = PGM_COMMON::pgm_get_bin_pgm_parts(0, "pgm_parts.txt");
    std::size_t count = 0;
    std::unique_ptr<char[]> text(PGM_COMMON::read_pgm_parts(path, &count));
    if (!text) {
        if (error) *error = "the device database's parts file " + path + " cannot be read";
        return false;
    }
    PGMDEV_DEV_INFO_MANAGER info_manager;
    std::istringstream in(std::string(text.get(), count));
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> t = split(line);
        // Fifteen fields are the least a record can have, with no IDCODE pairs; shorter lines and
        // comments are passed over.
        if (t.empty() || t[0][0] == '#' || t.size() < 15) continue;
        PJI_DB_DEVICE d;
        d.tap.name = t[0];
        std::uint32_t n_idcodes = 0;
        // The number of IDCODEs decides where the later fields lie, so it is limited and checked
        // against the field count before anything is indexed with it. With 2 IDCODEs a record
        // needs at least 19 fields.
        if (!parse_u32(t[1], d.die) || !parse_u32(t[2], d.family) || !parse_u32(t[9], d.tap.ir_length) ||
            !parse_u32(t[11], n_idcodes) || n_idcodes > 64 || t.size() < 15 + 2 * std::size_t{n_idcodes})
            continue;  // the device list reports malformed records itself
        bool ok = true;
        for (std::uint32_t i = 0; i < n_idcodes && ok; ++i) {
            std::uint32_t id = 0, mask = 0;
            ok = parse_u32(t[12 + 2 * i], id) && parse_u32(t[13 + 2 * i], mask);
            d.idcodes.emplace_back(id, mask);
        }
        // The pairs start at field 12, so with 2 IDCODEs they fill fields 12 to 15, the server
        // flags are field 16 and the IR capture is field 17.
        const std::size_t after = 12 + 2 * std::size_t{n_idcodes};
        if (!ok || !parse_u32(t[after], d.server_flags) || !parse_capture(t[after + 1], d.tap.ir_capture)) continue;
        // A record may list several IDCODEs; the simulated device answers with the first. Without
        // any, tap.idcode keeps its default.
        if (!d.idcodes.empty()) d.tap.idcode = d.idcodes[0].first;
        // The entry of the device itself comes first and the one of its family is the fallback.
        // When neither exists the device is still listed, with its instruction codes and
        // boundary-scan length at their defaults. The unique_ptr frees the entry after each
        // record.
        std::unique_ptr<PGMDEV_DEVICE_INFO> info(
            info_manager.get_db_by_device(static_cast<DEV_DEVICE_ENUM>(static_cast<int>(d.die))));
        if (!info) info.reset(info_manager.get_db_by_family(static_cast<DEV_FAMILY_ENUM>(static_cast<int>(d.family))));
        if (info) {
            d.tap.idcode_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_idcode_instruction"));
            d.tap.sample_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_sample_instruction"));
            d.tap.extest_instruction = static_cast<std::uint32_t>(info->get_int_value("jtag_extest_instruction"));
            d.tap.bsr_length = static_cast<std::uint32_t>(info->get_int_value("jtag_bsr_length"));
            // A family configured over JTAG (a configuration delay) is an SRAM FPGA.
            d.tap.sram.present = info->sram_config_delay_us != 0 && info->jtag_config_instruction != 0;
            d.tap.sram.config_instruction = info->jtag_config_instruction;
            d.tap.sram.condone_cell = info->jtag_condone_cell;
        }
        m_devices.push_back(std::move(d));
    }
    return true;
}

// Compares without regard to case and returns the first match in file order. The pointer leads
// into m_devices, so the next load makes it invalid.
const PJI_DB_DEVICE* PJI_DEVICE_DB::by_name(const std::string& name) const
{
    for (const PJI_DB_DEVICE& d : m_devices)
        if (gen_stricmp(d.tap.name, name) == 0) return &d;
    return nullptr;
}

// Both sides are masked before they are compared: with mask 0x0FFFFFFF, 0x1100A0DD matches an
// entry 0x0100A0DD. Devices with an IR length of 0 are passed over, and the first match in file
// order wins.
const PJI_DB_DEVICE* PJI_DEVICE_DB::by_idcode(std::uint32_t idcode) const
{
    for (const PJI_DB_DEVICE& d : m_devices)
        for (const auto& [id, mask] : d.idcodes)
            if (d.tap.ir_length != 0 && (idcode & mask) == (id & mask)) return &d;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Chain files.

namespace {

// Splits a line into words; a word in double quotes may hold blanks.
bool words_of(const std::string& line, std::vector<std::string>& words, std::string& why)
{
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A # outside quotes ends the line, even directly after a word; inside quotes it belongs
        // to the name.
        if (c == '#') break;
        // The carriage return counts as a blank, so files with CRLF line ends read the same.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        std::string word;
        if (c == '"') {
            // The closing quote ends the word whatever follows it, so "ab"cd gives two words, and
            // "" gives an empty one that the callers have to check for. There is no escape for a
            // quote inside a name.
            const std::size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                why = "a quoted name is not closed";
                return false;
            }
            word = line.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#')
                word += line[i++];
        }
        words.push_back(word);
    }
    return true;
}

bool cable_option(const std::string& word, SIM_CABLE& cable, std::string& why)
{
    // The split is at the first equals sign, so a value may hold more of them: state=/a=b gives
    // the folder /a=b.
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) {
        why = "\"" + word + "\" is not a cable option";
        return false;
    }
    const std::string key = word.substr(0, eq);
    const std::string value = word.substr(eq + 1);
    // The two text options are handled before the number conversion, which would refuse their
    // values.
    if (key == "state") {
        if (value.empty()) {
            why = "the state folder is empty";
            return false;
        }
        cable.settings.state_dir = value;
        return true;
    }
    if (key == "server") {
        if (value.empty()) {
            why = "the server name is empty";
            return false;
        }
        cable.cable.server = value;
        return true;
    }
    std::uint32_t n = 0;
    if (!parse_u32(value, n)) {
        why = "\"" + value + "\" is not a number for " + key;
        return false;
    }
    // The range checks are part of the conditions, so a value out of range, such as clock=0 or
    // auto_adjust=2, falls through to the last branch and is refused there. An option given twice
    // keeps its last value.
    if (key == "features") {
        cable.cable.features = n;
    } else if (key == "clock" && n != 0) {
        cable.settings.clock_hz = n;
    } else if (key == "auto_adjust" && n <= 1) {
        cable.settings.auto_adjust = n == 1;
    } else if (key == "adjusted_clock" && n != 0) {
        cable.settings.adjusted_clock_hz = n;
    } else if (key == "max_shift" && n != 0) {
        cable.settings.max_shift = n;
    } else {
        why = "\"" + word + "\" is not a cable option";
        return false;
    }
    return true;
}

// The TAP is added to the cable after every check has passed, so a refused line leaves the cable
// unchanged.
bool device_line(const std::vector<std::string>& words, const PJI_DEVICE_DB& db, SIM_CABLE& cable, std::string& why)
{
    SIM_TAP_DESCRIPTION tap;
    if (words[0] == "dummy") {
        if (words.size() != 1) {
            why = "a dummy line takes nothing else";
            return false;
        }
        // A dummy has a one-bit instruction register and needs nothing from the device database.
        tap.name = "dummy";
        tap.ir_length = 1;
        tap.ir_capture = 1;
        tap.placeholder = true;
        cable.taps.push_back(tap);
        return true;
    }
    bool no_idcode = false;
    std::string flash;
    SIM_SRAM_DESCRIPTION sram;
    bool sram_option = false;
    bool good = words.size() >= 2;
    // The options may come in any order. The word flash takes the next word as its value and so is
    // refused at the end of the line; a second idcode=none or second flash name is refused too,
    // while a repeated bits= or ps_bits= keeps the last number.
    for (std::size_t i = 2; good && i < words.size(); ++i) {
        const std::string& w = words[i];
        std::uint32_t n = 0;
        if (w == "idcode=none" && !no_idcode)
            no_idcode = true;
        else if (w == "flash" && flash.empty() && i + 1 < words.size())
            flash = words[++i];
        else if (w.rfind("bits=", 0) == 0 && parse_u32(w.substr(5), n))
            sram.bits = n, sram_option = true;
        else if (w.rfind("ps_bits=", 0) == 0 && parse_u32(w.substr(8), n))
            sram.ps_bits = n, sram_option = true;
        else if (w == "conf_done=low")
            sram.conf_done_low = sram_option = true;
        else if (w == "refuse")
            sram.refuse = sram_option = true;
        else
            good = false;
    }
    if (!good) {
        why = "a device line reads: device <name> [idcode=none] [flash <serial flash>] [bits=<n>] [ps_bits=<n>] "
              "[conf_done=low] [refuse]";
        return false;
    }
    if (!flash.empty() && PGMDEV_FLASH_MANAGER::find_by_name(flash) == nullptr) {
        why = "unknown serial flash \"" + flash + "\"";
        return false;
    }
    const PJI_DB_DEVICE* d = db.by_name(words[1]);
    if (d == nullptr) {
        why = "unknown device \"" + words[1] + "\"";
        return false;
    }
    // This also refuses database entries without JTAG, whose IR length is 0.
    if (d->tap.ir_length < 2 || d->tap.ir_length > 32) {
        why = "device \"" + words[1] + "\" is not a JTAG device with an instruction register of 2 to 32 bits";
        return false;
    }
    tap = d->tap;
    if (sram_option && !tap.sram.present) {
        why = "device \"" + words[1] + "\" is not an SRAM FPGA; bits=, ps_bits=, conf_done= and refuse are its options";
        return false;
    }
    if (sram_option) {
        // The options were collected in a fresh description that replaces the one from the
        // database as a whole. The configuration instruction and the CONF_DONE cell have to be
        // carried over first, or they would be lost.
        sram.present = true;
        sram.config_instruction = tap.sram.config_instruction;
        sram.condone_cell = tap.sram.condone_cell;
        tap.sram = sram;
    }
    if (no_idcode) tap.idcode = 0;
    // The name is stored as the flash table spells it, not as the line does. The lookup was
    // checked for null above.
    if (!flash.empty()) tap.serial_flash = PGMDEV_FLASH_MANAGER::find_by_name(flash)->device_name;
    cable.taps.push_back(tap);
    return true;
}

}  // namespace

// Reads a whole chain file or nothing: on failure cables is empty and error holds the name, the
// line number and the reason. Text without any cable line is accepted and gives an empty list.
bool pji_sim_parse_chain(const std::string& text, const std::string& name, std::vector<SIM_CABLE>& cables,
                         std::string* error)
{
    cables.clear();
    PJI_DEVICE_DB db;
    std::string why;
    if (!db.load(&why)) {
        if (error) *error = name + ": " + why;
        return false;
    }
    std::istringstream in(text);
    std::string line;
    unsigned number = 0;
    auto fail = [&](const std::string& reason) {
        if (error) *error = name + ":" + std::to_string(number) + ": " + reason;
        cables.clear();
        return false;
    };
    std::vector<std::string> words;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so the number in an error is the one an editor
        // shows.
        ++number;
        if (!words_of(line, words, why)) return fail(why);
        if (words.empty()) continue;
        if (words[0] == "cable") {
            if (words.size() < 3 || words[1].empty() || words[2].empty())
                return fail("a cable line reads: cable <hardware name> <port> [options]");
            SIM_CABLE cable;
            cable.cable.hw_name = words[1];
            cable.cable.port = words[2];
            for (std::size_t i = 3; i < words.size(); ++i)
                if (!cable_option(words[i], cable, why)) return fail(why);
            cables.push_back(std::move(cable));
        } else if (words[0] == "device" || words[0] == "dummy") {
            // Devices go to cables.back(), which needs at least one cable to exist.
            if (cables.empty()) return fail("a device line before the first cable line");
            if (!device_line(words, db, cables.back(), why)) return fail(why);
        } else {
            return fail("\"" + words[0] + "\" is not a cable, device or dummy line");
        }
    }
    return true;
}

// The order is that of the chain file, and a position in this list is the index open_chain
// expects.
std::vector<PJI_DRIVER_CABLE> SIM_DRIVER::list_cables()
{
    std::vector<PJI_DRIVER_CABLE> out;
    for (const SIM_CABLE& c : m_cables) out.push_back(c.cable);
    return out;
}

std::unique_ptr<PJI_DRIVER_CHAIN> SIM_DRIVER::open_chain(std::size_t index, PJI_ERROR* error)
{
    if (index >= m_cables.size()) {
        if (error) *error = PJI_UNKNOWN_HARDWARE;
        return nullptr;
    }
    // The settings are copied, so the key built below belongs to this chain and does not pile up
    // in m_cables when the cable is opened again. A cable "Sim A" on port "usb/0" gets the key
    // Sim_A_usb_0.
    SIM_CABLE_SETTINGS settings = m_cables[index].settings;
    // The cable's files in the state folder: its name and port, as a file name.
    for (char ch : m_cables[index].cable.hw_name + "_" + m_cables[index].cable.port)
        settings.state_key += std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' ? ch : '_';
    return std::make_unique<SIM_CHAIN>(m_cables[index].taps, settings);
}

// The environment variable goes before the setting, and an empty one counts as unset. A null
// result without a message means that no file is configured; with a message, that the file could
// not be used.
std::unique_ptr<SIM_DRIVER> pji_sim_driver_from_settings()
{
    std::string path;
    if (const char* env = std::getenv("BRENMOR_SIM_CHAIN"); env != nullptr && *env != '\0')
        path = env;
    else
        path = cfg_get_value("jtag_sim_chain_file");
    if (path.empty()) return nullptr;

    std::string error;
    std::vector<SIM_CABLE> cables;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    // An empty file is no error here: the failed insertion marks the text stream, not the file,
    // and the driver then has no cables.
    if (file) text << file.rdbuf();
    constexpr std::size_t MAX_CHAIN_FILE = 1 << 20;
    if (!file)
        error = path + ": the file cannot be read";
    else if (text.str().size() > MAX_CHAIN_FILE)
        error = path + ": the file is too long";
    else if (pji_sim_parse_chain(text.str(), path, cables, &error))
        return std::make_unique<SIM_DRIVER>(std::move(cables));
    MSG_E msg;
    msg.fill_args("Simulated JTAG chain file cannot be used: %1!s!/EPJI_SIM_CHAIN_FILE", error);
    msg.set_id(EPJI_SIM_CHAIN_FILE);
    msg.post();
    return nullptr;
}

// Returns the folder for state files, making it if needed, or an empty string that callers have to
// take as no folder. mkdir makes a single level, so the parent of a given folder has to exist.
std::string pji_sim_state_dir(const std::string& dir)
{
    std::string path = dir;
    if (path.empty()) {
        const std::string config = cfg_get_user_config_dir();
        if (config.empty()) return std::string();
        ::mkdir(config.c_str(), 0700);
        path = config + "/jtag_sim_state";
    }
    // An existing folder is the usual case after the first run and is accepted. A configuration
    // folder that could not be made shows up here as well, since its subfolder then fails.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        pji_sim_report_state(path + ": the state folder cannot be made");
        return std::string();
    }
    return path;
}

void pji_sim_report_state(const std::string& text)
{
    MSG_W msg;
    msg.fill_args("Simulated device state: %1!s!/WPJI_SIM_STATE_FILE", text);
    msg.set_id(WPJI_SIM_STATE_FILE);
    msg.post();
}
