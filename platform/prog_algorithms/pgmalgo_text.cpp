// Text-generating algorithm objects: STAPL procedures that drive the device
// manager's mailbox through the APIs of the STAPL API template, procedure
// records and the identifier registry of a STAPL file.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ostream>

#include "core_messages.h"
#include "jtag_sdm_mailbox.h"
#include "pgmalgo_test.h"
#include "pgmalgo_text.h"

namespace {

// The mailbox command of a procedure and whether it sends the element's data.
struct PROCEDURE_COMMAND {
    const char* procedure;
    uint32_t code;
};

constexpr PROCEDURE_COMMAND COMMANDS[] = {
    {"configure", SDM_CMD_CONFIG_DATA},
    {"verify_config", SDM_CMD_GET_STATUS},
    {"check_status", SDM_CMD_GET_STATUS},
    {"qspi_erase", SDM_CMD_QSPI_ERASE},
    {"qspi_program", SDM_CMD_QSPI_WRITE},
    {"qspi_verify", SDM_CMD_QSPI_READ},
    {"qspi_examine", SDM_CMD_QSPI_READ},
    {"qspi_blank_check", SDM_CMD_QSPI_READ},
    {"sdmmc_program", SDM_CMD_SDMMC_WRITE},
    {"sdmmc_examine", SDM_CMD_SDMMC_READ},
    {"key_program", SDM_CMD_FUSE_BANK_WRITE},
    {"fuse_program", SDM_CMD_FUSE_BANK_WRITE},
    {"fuse_examine", SDM_CMD_FUSE_BANK_READ},
    {"cert_challenge", SDM_CMD_GET_CHALLENGE},
    {"device_info", SDM_CMD_GET_DEVICE_IDENTITY},
    {"puf_activate", SDM_CMD_PUF_ACTIVATE},
    {"puf_program", SDM_CMD_PUF_LOAD},
    {"wkey_program", SDM_CMD_WRAPPED_KEY_LOAD},
    {"wkey_examine", SDM_CMD_WRAP_KEY},
    {"test", SDM_CMD_GET_IDCODE},
};

// The shared sub-procedures: one mailbox command with its reply, and the
// sending of a data array word by word.
constexpr const char* SUB_COMMAND = "SDM_COMMAND";
constexpr const char* SUB_SEND_DATA = "SDM_SEND_DATA";

// The mailbox packets of a fuse programming, or of a key or certificate
// programming (procedure key_program), as the engine writes the banks, each
// of at most FUSE_PACKET_ROWS rows so that it fits the STAPL packet array;
// false when the device has no place for a requested fuse or the element
// has no key data.
constexpr uint32_t FUSE_PACKET_ROWS = 60;
bool fuse_packets(PGMALGO_ELEMENT& e, const std::string& procedure, std::vector<std::vector<uint32_t>>& packets)
{
    std::vector<std::vector<uint32_t>> writes;
    if (procedure == "key_program") {
        // Mended: the key went out as words of an array nothing filled, each
        // with the service-root-key command, so a played file programmed
        // zeros instead of the key file's data.
        writes.emplace_back();
        if (!pgmalgo_key_bank_write(e, writes.back())) return false;
    } else if (!pgmalgo_fuse_bank_writes(e, writes)) {
        return false;
    }
    packets.clear();
    for (const std::vector<uint32_t>& w : writes)
        for (uint32_t r = 0; r < w[2]; r += FUSE_PACKET_ROWS) {
            const uint32_t n = std::min(FUSE_PACKET_ROWS, w[2] - r);
            std::vector<uint32_t> p{sdm_mailbox_header(SDM_CMD_FUSE_BANK_WRITE, 3 + n), w[0], w[1] + r, n};
            p.insert(p.end(), w.begin() + 3 + r, w.begin() + 3 + r + n);
            packets.push_back(std::move(p));
        }
    return true;
}

// A 32-bit word as a STAPL integer (signed 32-bit) literal.
std::string stapl_word(uint32_t word)
{
    if (word <= 0x7FFFFFFFu) return std::to_string(word);
    if (word == 0x80000000u) return "(-2147483647 - 1)";
    return "-" + std::to_string(0x100000000ull - word);
}

std::string upper(std::string text)
{
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

class PGMALGO_STAPL_OBJECT final : public PGMALGO {
public:
    PGMALGO_STAPL_OBJECT(const std::string& key, const PGMALGO_DB_INFO& info, PGMALGO_ELEMENT_LIST* elements,
                         uint32_t index, PGMALGO_ENGINE_TYPE type, std::ostream* out)
        : PGMALGO(key, type, elements, index, nullptr, nullptr, nullptr), m_out(out), m_db(info)
    {
        m_procedure = info.procedure;
        PGMALGO_DYN_JSTR& jstr = PGMALGO_DYN_JSTR::get_instance();
        m_info =
            std::make_unique<PGMALGO_INFO>(info.object_name, jstr.register_jstr(info.object_name), info.action_name);
        for (const PROCEDURE_COMMAND& c : COMMANDS)
            if (info.procedure == c.procedure) m_code = c.code;
        // Fuse and key programming carry their data in their packets, not
        // in a data array.
        m_with_data = (uint32_t(info.flags) & PGMALGO_FLAG_INPUT_DATA) != 0 && m_code != SDM_CMD_GET_STATUS &&
                      m_code != SDM_CMD_FUSE_BANK_WRITE && info.procedure != "none";
        m_qspi = info.procedure == "qspi_erase" || info.procedure == "qspi_program" ||
                 info.procedure == "qspi_verify" || info.procedure == "qspi_blank_check";
    }
    ~PGMALGO_STAPL_OBJECT() override = default;

    bool prepare() override
    {
        PGMALGO_SCRIPT script;
        pgmalgo_find_script(m_key, script);
        if (script.fail || m_out == nullptr || element() == nullptr) return false;
        // Mended: the fuse programming sent no bank and none of the fuse
        // details, so a played file left the fuses unblown.
        if (m_code == SDM_CMD_FUSE_BANK_WRITE && !fuse_packets(*element(), m_procedure, m_fuse_packets)) return false;
        build_records();
        return true;
    }

    bool generate() override
    {
        PGMALGO_INFO_PROC* main = m_info->get_current_proc();
        if (main == nullptr) return false;
        m_info->set_active_proc(main);
        const bool ok = generate_procedure(main->get_name(), main->args);
        m_info->clear_active_proc();
        return ok;
    }

    bool generate_procedure(const std::string& name, std::vector<std::string>) override
    {
        if (m_out == nullptr) return false;
        std::ostream& out = *m_out;
        PGMALGO_DYN_JSTR& jstr = PGMALGO_DYN_JSTR::get_instance();
        const std::string command = jstr.register_jstr(SUB_COMMAND);
        if (name == SUB_COMMAND) {
            // The packet in UA_PKT, its reply status in UA_STATUS.
            out << "\tCALL J55;\n\tCALL J80;\n";
        } else if (name == SUB_SEND_DATA) {
            // UA_DATA_BITS bits of UA_DATA as words of command UA_CODE.
            const std::string n = jstr.register_jstr("SDM_SEND_DATA_N");
            out << "\tFOR " << n << " = 0 TO UA_DATA_WORDS - 1;\n"
                << "\t\tUA_WORD = 0;\n"
                << "\t\tFOR UA_I = 0 TO 31;\n"
                << "\t\t\tIF UA_DATA[" << n << " * 32 + UA_I] THEN UA_WORD = UA_WORD | (1 << UA_I);\n"
                << "\t\tNEXT UA_I;\n"
                << "\t\tUA_PKT[0] = UA_CODE;\n\t\tUA_PKT[1] = UA_WORD;\n\t\tUA_PKT_LEN = 2;\n"
                << "\t\tCALL " << command << ";\n"
                << "\t\tIF (UA_STATUS != 0) THEN EXIT 10;\n"
                << "\tNEXT " << n << ";\n";
        } else if (name == m_info->get_object_name()) {
            write_main(out, jstr, command);
        } else {
            return false;
        }
        return out.good();
    }

    void finish(bool) override { m_info->clear_active_proc(); }

private:
    void write_main(std::ostream& out, PGMALGO_DYN_JSTR& jstr, const std::string& command)
    {
        const std::string& object = m_info->get_object_name();
        if (m_procedure == "none") {
            // Nothing to do on the device.
        } else if (m_code == SDM_CMD_FUSE_BANK_WRITE) {
            for (const std::vector<uint32_t>& p : m_fuse_packets) {
                for (size_t i = 0; i < p.size(); ++i) out << "\tUA_PKT[" << i << "] = " << stapl_word(p[i]) << ";\n";
                out << "\tUA_PKT_LEN = " << p.size() << ";\n\tCALL " << command << ";\n"
                    << "\tIF (UA_STATUS != 0) THEN EXIT 10;\n";
            }
        } else if (m_flash >= 0) {
            write_qspi(out, jstr, command);
        } else if (m_with_data && m_code == SDM_CMD_CONFIG_DATA && element()->get_data_size() > 0) {
            write_configuration(out, jstr, command);
        } else if (m_with_data) {
            // The object's data array (given by the data sections) goes to
            // the shared array word by word.
            const std::string data = jstr.register_jstr(object + "_DATA");
            const std::string n = jstr.register_jstr(object + "_N");
            out << "\tFOR " << n << " = 0 TO " << (m_data_bits - 1) << ";\n"
                << "\t\tUA_DATA[" << n << "] = " << data << "[" << n << "];\n"
                << "\tNEXT " << n << ";\n"
                << "\tUA_DATA_WORDS = " << m_data_bits / 32 << ";\n"
                << "\tUA_CODE = " << sdm_mailbox_header(m_code, 1) << ";\n"
                << "\tCALL " << jstr.register_jstr(SUB_SEND_DATA) << ";\n";
            if (m_code == SDM_CMD_CONFIG_DATA) {
                out << "\tUA_PKT[0] = " << sdm_mailbox_header(SDM_CMD_CONFIG_END, 0) << ";\n\tUA_PKT_LEN = 1;\n"
                    << "\tCALL " << command << ";\n\tIF (UA_STATUS != 0) THEN EXIT 11;\n";
            }
        } else {
            out << "\tUA_PKT[0] = " << sdm_mailbox_header(m_code, 1) << ";\n\tUA_PKT[1] = 0;\n\tUA_PKT_LEN = 2;\n"
                << "\tCALL " << command << ";\n\tIF (UA_STATUS != 0) THEN EXIT 12;\n";
        }
        out << "\t" << jstr.register_jstr(object + "_OK") << " = 1;\n";
    }

    // The bitstream of the called device (device bit V439) from the
    // chain's configuration array J2 of the STAPL file, which holds the
    // bitstreams (byte counts in J1) of the chain's devices, the last device
    // first; one configuration word a packet. Found at run time, so one
    // object serves every device that shares it.
    void write_configuration(std::ostream& out, PGMALGO_DYN_JSTR&, const std::string& command)
    {
        out << "\tUA_P = V1 - V439;\n"
            << "\tUA_B = 0;\n"
            << "\tFOR UA_I = 0 TO V1;\n"
            << "\t\tIF UA_I > UA_P THEN UA_B = UA_B + J1[UA_I] * 8;\n"
            << "\tNEXT UA_I;\n"
            << "\tUA_END = UA_B + J1[UA_P] * 8;\n"
            << "\tIF (UA_B >= UA_END) THEN EXIT 10;\n"
            << "U_CFG_WORD:\tUA_WORD = 0;\n"
            << "\tFOR UA_I = 0 TO 31;\n"
            << "\t\tUA_BIT = 0;\n"
            << "\t\tIF (UA_B + UA_I < UA_END) THEN UA_BIT = J2[UA_B + UA_I];\n"
            << "\t\tIF UA_BIT THEN UA_WORD = UA_WORD | (1 << UA_I);\n"
            << "\tNEXT UA_I;\n"
            << "\tUA_PKT[0] = " << sdm_mailbox_header(SDM_CMD_CONFIG_DATA, 1) << ";\n"
            << "\tUA_PKT[1] = UA_WORD;\n\tUA_PKT_LEN = 2;\n"
            << "\tCALL " << command << ";\n"
            << "\tIF (UA_STATUS != 0) THEN EXIT 10;\n"
            << "\tUA_B = UA_B + 32;\n"
            << "\tIF (UA_B < UA_END) THEN GOTO U_CFG_WORD;\n"
            << "\tUA_PKT[0] = " << sdm_mailbox_header(SDM_CMD_CONFIG_END, 0) << ";\n\tUA_PKT_LEN = 1;\n"
            << "\tCALL " << command << ";\n\tIF (UA_STATUS != 0) THEN EXIT 11;\n";
    }

    // The quad-SPI flash image of the element's flash m_flash (its
    // partition 0, in the file's flash arrays): opened through the device
    // manager, erased over the image's range for an erase or a program, then
    // written (program) or read back and compared (verify) in blocks of
    // QSPI_BLOCK bytes; a program skips the blocks the file marks erased; a
    // blank check compares each block with erased bytes (all ones).
    // Failures exit with 8 (erase), 9 (blank check), 10 (program) or 11 (verify).
    void write_qspi(std::ostream& out, PGMALGO_DYN_JSTR& jstr, const std::string& command)
    {
        const std::string& object = m_info->get_object_name();
        const std::string start = jstr.register_jstr(object + "_START"), size = jstr.register_jstr(object + "_SIZE"),
                          at = jstr.register_jstr(object + "_AT"), n = jstr.register_jstr(object + "_BYTES"),
                          loop = jstr.register_jstr(object + "_LOOP"), skip = jstr.register_jstr(object + "_NEXT"),
                          done = jstr.register_jstr(object + "_DONE");
        const bool erase = m_code == SDM_CMD_QSPI_ERASE, program = m_code == SDM_CMD_QSPI_WRITE,
                   blank = m_procedure == "qspi_blank_check";
        const int fail = erase ? 8 : blank ? 9 : program ? 10 : 11;
        auto send = [&](std::initializer_list<std::string> words, int code) {
            uint32_t i = 0;
            for (const std::string& w : words) out << "\tUA_PKT[" << i++ << "] = " << w << ";\n";
            out << "\tUA_PKT_LEN = " << i << ";\n\tCALL " << command << ";\n"
                << "\tIF (UA_STATUS != 0) THEN EXIT " << code << ";\n";
        };
        out << "\tJ141 = " << m_flash << ";\n\tJ142 = " << m_flash << ";\n\tJ143 = 0;\n"
            << "\tCALL J43;\n\t" << start << " = J150;\n\tCALL J44;\n\t" << size << " = J152;\n";
        send({std::to_string(sdm_mailbox_header(SDM_CMD_QSPI_OPEN, 0))}, fail);
        send({std::to_string(sdm_mailbox_header(SDM_CMD_QSPI_SET_CS, 1)), "0"}, fail);
        if (erase || program) send({std::to_string(sdm_mailbox_header(SDM_CMD_QSPI_ERASE, 2)), start, size}, 8);
        // Mends a blank check that had no procedure: the cache the reads
        // are compared with holds erased bytes.
        if (blank) out << "\tFOR UA_I = 0 TO " << (QSPI_BLOCK * 8 - 1) << ";\n\t\tJ35[UA_I] = 1;\n\tNEXT UA_I;\n";
        if (!erase) {
            out << "\t" << at << " = 0;\n"
                << loop << ":\tIF (" << at << " >= " << size << ") THEN GOTO " << done << ";\n"
                << "\t" << n << " = " << size << " - " << at << ";\n"
                << "\tIF (" << n << " > " << QSPI_BLOCK << ") THEN " << n << " = " << QSPI_BLOCK << ";\n";
            if (program)
                out << "\tJ150 = " << start << " + " << at << ";\n\tJ35[0] = 0;\n\tCALL J38;\n"
                    << "\tIF J35[0] THEN GOTO " << skip << ";\n";
            if (!blank) out << "\tJ151 = " << at << ";\n\tJ36 = " << n << " * 8;\n\tCALL J37;\n";
            out << "\tUA_ADDR = " << start << " + " << at << ";\n\tUA_NB = " << n << ";\n"
                << "\tCALL " << (program ? "J132" : "J136") << ";\n"
                << "\tIF (UA_STATUS != 0) THEN EXIT " << fail << ";\n"
                << skip << ":\t" << at << " = " << at << " + " << QSPI_BLOCK << ";\n"
                << "\tGOTO " << loop << ";\n"
                << done << ":\t" << at << " = 0;\n";
        }
        send({std::to_string(sdm_mailbox_header(SDM_CMD_QSPI_CLOSE, 0))}, fail);
    }

    // The index of the element's quad-SPI flash whose image the file
    // carries, or -1.
    int carried_flash() const
    {
        const PGMALGO_ELEMENT* e = element();
        for (size_t i = 0; e != nullptr && i < e->get_flash_info_count(); ++i) {
            const PGMALGO_FLASH_INFO* f = e->get_flash_info(i);
            if (f != nullptr && !f->is_sdmmc() && f->get_data() != nullptr && f->get_data_size() > 0) return int(i);
        }
        return -1;
    }

    // The main record: its variables, its sub-procedures (the data sender
    // calls the command procedure too, so it appears twice) and its APIs.
    void build_records()
    {
        if (m_info->get_current_proc() != nullptr) return;
        PGMALGO_DYN_JSTR& jstr = PGMALGO_DYN_JSTR::get_instance();
        const std::string& object = m_info->get_object_name();
        auto main = std::make_unique<PGMALGO_INFO_PROC>(object, m_info->get_object_jstr());
        main->params.push_back(PGMALGO_PARAM::alloc_stapl(2, jstr.register_jstr(object + "_OK"), 0));
        m_flash = m_qspi ? carried_flash() : -1;
        if (m_flash >= 0) {
            for (const char* name : {"_START", "_SIZE", "_AT", "_BYTES"})
                main->params.push_back(PGMALGO_PARAM::alloc_stapl(0, jstr.register_jstr(object + name), 0));
            main->sub_procs.push_back(new PGMALGO_INFO_PROC(SUB_COMMAND, jstr.register_jstr(SUB_COMMAND)));
            main->sub_procs.back()->apis = {
                {"ACCESS_IR", ""}, {"SEND_PACKET", ""}, {"SCAN_COMMAND", ""}, {"SCAN_RESPONSE", ""}};
            main->apis = {{"ACCESS_IR", ""},
                          {"SEND_PACKET", ""},
                          {"SCAN_COMMAND", ""},
                          {"SCAN_RESPONSE", ""},
                          {"GET_FLASH_PARTITION_S_ADDR", ""},
                          {"GET_FLASH_PARTITION_SIZE", ""},
                          {"GET_FLASH_BYPASS_DATA", ""},
                          {"COPY_FLASH_DATA_TO_CACHE", ""},
                          {m_code == SDM_CMD_QSPI_WRITE ? "SDM2MM_WRITE" : "SDM2MM_READ", ""}};
            m_info->set_current_proc(std::move(main));
            return;
        }
        auto command = [&] {
            auto* proc = new PGMALGO_INFO_PROC(SUB_COMMAND, jstr.register_jstr(SUB_COMMAND));
            proc->apis = {{"ACCESS_IR", ""}, {"SEND_PACKET", ""}, {"SCAN_COMMAND", ""}, {"SCAN_RESPONSE", ""}};
            return proc;
        };
        if (m_with_data) {
            const PGMALGO_ELEMENT* e = element();
            const uint64_t bytes = std::max<uint64_t>(e->get_data_size(), e->get_key_size());
            m_data_bits = uint32_t(std::clamp<uint64_t>((bytes + 3) / 4, 1, 1024) * 32);
            main->params.push_back(PGMALGO_PARAM::alloc_stapl(0, jstr.register_jstr(object + "_N"), 0));
            main->params.push_back(PGMALGO_PARAM::alloc_stapl(3, jstr.register_jstr(object + "_DATA"), m_data_bits));
            auto* send = new PGMALGO_INFO_PROC(SUB_SEND_DATA, jstr.register_jstr(SUB_SEND_DATA));
            send->params.push_back(PGMALGO_PARAM::alloc_stapl(0, jstr.register_jstr("SDM_SEND_DATA_N"), 0));
            send->sub_procs.push_back(command());
            main->sub_procs.push_back(send);
        }
        main->sub_procs.push_back(command());
        main->apis = {{"ACCESS_IR", ""}, {"SEND_PACKET", ""}};
        // The object's own action is the entry's; its action map would name
        // further actions (the stand-in's objects offer none: an action in
        // both would give two ACTION statements of one name).
        if (m_info->get_action_name() == "PROGRAM") m_info->get_action_optional_flags()["PROGRAM"] = {"DO_VERIFY"};
        m_info->set_current_proc(std::move(main));
    }

    std::ostream* m_out;
    PGMALGO_DB_INFO m_db;
    uint32_t m_code = SDM_CMD_NOOP;
    bool m_with_data = false;
    bool m_qspi = false;  // a quad-SPI erase, program, verify or blank check
    int m_flash = -1;     // the flash whose image the procedure writes or reads (-1: none)
    std::vector<std::vector<uint32_t>> m_fuse_packets;  // a fuse programming's packets
    uint32_t m_data_bits = 32;
    static constexpr uint32_t QSPI_BLOCK = 4096;  // the bytes of one write or read; the erased-block map's block
};

// SVF statements of an object: the same mailbox commands as the STAPL
// procedures, as scans of the device's mailbox register with every other
// device of the chain in BYPASS (header and trailer bits), each reply
// checked for its valid bit and an OK status.
class PGMALGO_SVF_OBJECT final : public PGMALGO {
public:
    PGMALGO_SVF_OBJECT(const std::string& key, const PGMALGO_DB_INFO& info, PGMALGO_ELEMENT_LIST* elements,
                       uint32_t index, PGMALGO_ENGINE_TYPE type, std::ostream* out)
        : PGMALGO(key, type, elements, index, nullptr, nullptr, nullptr), m_out(out)
    {
        m_procedure = info.procedure;
        m_info = std::make_unique<PGMALGO_INFO>(info.object_name, std::string(), info.action_name);
        for (const PROCEDURE_COMMAND& c : COMMANDS)
            if (info.procedure == c.procedure) m_code = c.code;
    }

    bool prepare() override
    {
        PGMALGO_SCRIPT script;
        pgmalgo_find_script(m_key, script);
        if (script.fail || m_out == nullptr || element() == nullptr) return false;
        // Mended: the fuse programming sent no bank and none of the fuse
        // details, so a played file left the fuses unblown.
        return m_code != SDM_CMD_FUSE_BANK_WRITE || fuse_packets(*element(), m_procedure, m_fuse_packets);
    }

    bool generate() override
    {
        std::ostream& out = *m_out;
        out << "! " << m_info->get_object_name() << " (" << m_key << ")\n";
        if (m_procedure == "none") return out.good();
        uint32_t before_ir = 0, after_ir = 0, before = 0, after = 0;
        for (const PGMALGO_ELEMENT* e : *m_elements) {
            if (e == nullptr || e->get_index() == m_index) continue;
            (e->get_index() < m_index ? before_ir : after_ir) += e->get_ir_length();
            ++(e->get_index() < m_index ? before : after);
        }
        // Shifted first: the devices nearest TDO, after this one in the chain.
        out << "HIR " << after_ir << ones(after_ir) << ";\nTIR " << before_ir << ones(before_ir) << ";\n"
            << "HDR " << after << zeros(after) << ";\nTDR " << before << zeros(before) << ";\n";
        const PGMALGO_ELEMENT* e = element();
        if (m_code == SDM_CMD_CONFIG_DATA && e->get_data_size() > 0 && e->get_data() != nullptr) {
            const uint64_t words = (e->get_data_size() + 3) / 4;
            for (uint64_t w = 0; w < words; w += PACKET_WORDS) {
                std::vector<uint32_t> packet{sdm_mailbox_header(SDM_CMD_CONFIG_DATA,
                                                                uint32_t(std::min<uint64_t>(PACKET_WORDS, words - w)))};
                for (uint64_t i = w; i < words && i < w + PACKET_WORDS; ++i) {
                    uint32_t value = 0;
                    for (uint64_t b = 0; b < 4 && i * 4 + b < e->get_data_size(); ++b)
                        value |= uint32_t(e->get_data()[i * 4 + b]) << (8 * b);
                    packet.push_back(value);
                }
                send(out, e->get_ir_length(), packet);
            }
            send(out, e->get_ir_length(), {sdm_mailbox_header(SDM_CMD_CONFIG_END, 0)});
        } else if (m_code == SDM_CMD_FUSE_BANK_WRITE) {
            for (const std::vector<uint32_t>& p : m_fuse_packets) send(out, e->get_ir_length(), p);
        } else {
            send(out, e->get_ir_length(), {sdm_mailbox_header(m_code, 1), 0});
        }
        out << "HIR 0;\nTIR 0;\nHDR 0;\nTDR 0;\n";
        return out.good();
    }

    bool generate_procedure(const std::string&, std::vector<std::string>) override { return false; }
    void finish(bool) override {}

private:
    static constexpr uint64_t PACKET_WORDS = 256;
    static constexpr uint32_t MAILBOX_INSTRUCTION = 0x00A;  // the device manager's mailbox register

    static std::string hex_bits(uint32_t n, bool one)
    {
        if (n == 0) return "";
        std::string digits((n + 3) / 4, one ? 'F' : '0');
        if (one && n % 4 != 0) digits[0] = "0137"[n % 4];
        return " TDI (" + digits + ")";
    }
    static std::string ones(uint32_t n) { return hex_bits(n, true); }
    static std::string zeros(uint32_t n) { return hex_bits(n, false); }

    // One packet: the mailbox instruction, the words (valid bit 32 set),
    // then the reply header: valid, status 0.
    static void send(std::ostream& out, uint32_t ir_length, const std::vector<uint32_t>& packet)
    {
        char text[64];
        out << "SIR " << ir_length << " TDI (";
        for (uint32_t d = (ir_length + 3) / 4; d-- > 0;) out << "0123456789ABCDEF"[(MAILBOX_INSTRUCTION >> (4 * d)) & 15];
        out << ");\n";
        for (uint32_t word : packet) {
            std::snprintf(text, sizeof text, "SDR 33 TDI (1%08X);\n", word);
            out << text;
        }
        out << "SDR 33 TDI (000000000) TDO (100000000) MASK (1000007FF);\n";
    }

    std::ostream* m_out;
    uint32_t m_code = SDM_CMD_NOOP;
    std::vector<std::vector<uint32_t>> m_fuse_packets;  // a fuse programming's packets
};

void free_record_tree(PGMALGO_INFO_PROC* proc)
{
    if (proc == nullptr) return;
    for (PGMALGO_INFO_PROC* sub : proc->sub_procs) free_record_tree(sub);
    for (PGMALGO_PARAM* param : proc->params) PGMALGO_PARAM::free(param);
    delete proc;
}

}  // namespace

void pgmalgo_default_names(const std::string& key, PGMALGO_DB_INFO& info)
{
    const size_t first = key.find(':');
    const size_t second = key.find(':', first + 1);
    const std::string type = key.substr(first + 1, second - first - 1);
    const std::string operation = key.substr(second + 1);
    if (info.object_name.empty()) info.object_name = upper(info.procedure);
    if (info.action_name.empty())
        info.action_name = operation == "PROGRAM" && (type == "CONFIG" || type == "PR") ? "CONFIGURE" : operation;
}

PGMALGO* pgmalgo_create_text_object(const std::string& key, const PGMALGO_DB_INFO& info, PGMALGO_ELEMENT_LIST* elements,
                                    uint32_t index, PGMALGO_ENGINE_TYPE type, int api_type, void* stream)
{
    if (api_type == PGMALGO_API_SVF)
        return new PGMALGO_SVF_OBJECT(key, info, elements, index, type, static_cast<std::ostream*>(stream));
    return new PGMALGO_STAPL_OBJECT(key, info, elements, index, type, static_cast<std::ostream*>(stream));
}

// ---------------------------------------------------------------------------
// Parameters, records, identifiers.
// ---------------------------------------------------------------------------

PGMALGO_PARAM* PGMALGO_PARAM::alloc_stapl(uint32_t kind, const std::string& jstr, uint32_t n_elements)
{
    auto* param = new PGMALGO_PARAM(kind == 2 || kind == 3, 0, jstr);
    param->m_jstr = jstr;
    param->kind = kind;
    param->n_elements = n_elements;
    return param;
}

void PGMALGO_PARAM::free(PGMALGO_PARAM* param)
{
    delete param;
}

PGMALGO_INFO::~PGMALGO_INFO()
{
    free_record_tree(m_current.release());
}

PGMALGO_DYN_JSTR& PGMALGO_DYN_JSTR::get_instance()
{
    static PGMALGO_DYN_JSTR instance;
    return instance;
}

std::string PGMALGO_DYN_JSTR::register_jstr(const std::string& name)
{
    auto [it, added] = m_names.emplace(name, std::string());
    if (added) it->second = "U" + std::to_string(m_next++);
    return it->second;
}

std::string PGMALGO_DYN_JSTR::get_flash_jstr(const std::string& kind, uint32_t element_index, uint32_t flash_index)
{
    return register_jstr("FLASH:" + kind + ":" + std::to_string(element_index) + ":" + std::to_string(flash_index));
}

std::string PGMALGO_DYN_JSTR::get_flash_jstr(const std::string& kind, uint32_t element_index, uint32_t flash_index,
                                             uint32_t index)
{
    return register_jstr("FLASH:" + kind + ":" + std::to_string(element_index) + ":" + std::to_string(flash_index) +
                         ":" + std::to_string(index));
}

std::string PGMALGO_DYN_JSTR::find_jstr(const std::string& name) const
{
    auto it = m_names.find(name);
    return it == m_names.end() ? std::string() : it->second;
}

void PGMALGO_DYN_JSTR::clear_jstr()
{
    m_names.clear();
    m_next = 1;
}

size_t PGMALGO_DYN_JSTR::output(std::ostream& out) const
{
    for (const auto& [name, jstr] : m_names) out << jstr << ' ' << name << '\n';
    return m_names.size();
}
