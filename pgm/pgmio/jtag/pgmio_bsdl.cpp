// BSDL reading: entity name, instruction-register length and IDCODE, and the
// definition of the device as a user-defined device.
#include "pgmio_bsdl_export.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "core_fileio_input.h"
#include "jtag_link.h"
#include "pgmio_device_export.h"
#include "pgmio_support.h"

namespace {

// Lines this long or longer end the reading.
constexpr size_t MAX_LINE = 1280;
// Continuation lines of one IDCODE_REGISTER attribute read at most.
constexpr int MAX_IDCODE_LINES = 30;

const char* const DELIMITERS = " \t;";

// Reads one line of fewer than MAX_LINE characters. False at the end of the
// file and for a longer line (which ends the reading).
bool read_line(std::istream& in, std::string& line)
{
    line.clear();
    if (!in.good()) return false;
    int c;
    bool any = false;
    while ((c = in.get()) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(static_cast<char>(c));
        if (line.size() >= MAX_LINE) {
            in.setstate(std::ios::failbit);
            return false;
        }
    }
    return any;
}

// Trimmed of white space at both ends and upper-cased.
std::string normalise(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return pgmio_upper(text.substr(b, e - b));
}

bool holds(const std::string& line, const std::string& what)
{
    return line.find(what) != std::string::npos;
}

// The first run of characters from pos on that holds no space, tab or ';'.
std::string first_token(const std::string& line, size_t pos)
{
    const size_t b = line.find_first_not_of(DELIMITERS, pos);
    if (b == std::string::npos) return std::string();
    const size_t e = line.find_first_of(DELIMITERS, b);
    return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

bool parse_decimal(const std::string& text, uint32_t& value)
{
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    value = static_cast<uint32_t>(static_cast<int32_t>(v));
    return true;
}

// Appends the IDCODE bits quoted on one line: '0' and '1' are significant,
// 'X' is a don't-care bit (read as 0).
void collect_bits(const std::string& line, std::string& pattern, std::string& care)
{
    if (line.rfind("--", 0) == 0) return;
    const size_t open = line.find('"');
    if (open == std::string::npos) return;
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return;
    for (size_t i = open + 1; i < close; ++i) {
        const char c = line[i];
        if (c == '0' || c == '1') {
            pattern.push_back(c);
            care.push_back('1');
        } else if (c == 'X') {
            pattern.push_back('0');
            care.push_back('0');
        }
    }
}

uint32_t binary_value(const std::string& bits)
{
    uint32_t v = 0;
    for (char c : bits) v = (v << 1) | (c == '1' ? 1u : 0u);
    return v;
}

}  // namespace

bool PGMIO_BSDL::pgmio_is_pembry_device_name(const std::string& name)
{
    if (name == "UFM" || name == "CFM") return true;
    const DIZ_IVOICE* device = DIZ_IVOICE_INDEX::lookup_device(name);
    return device != nullptr && device->is_pembry_provided();
}

unsigned PGMIO_BSDL::parsing_bsdl(FIO_PATH path)
{
    m_entity_found = false;
    m_ir_length_found = false;
    m_idcode_found = false;
    m_allow_none = true;
    m_jtag_id = 0;
    m_mask = 0xFFFFFFFFu;
    m_result_code = RESULT_DEFINED;

    // Mended: a FIFO named as the BSDL file blocked the run in its open; a
    // file that cannot be read is not opened and reads as one without ENTITY.
    std::ifstream in;
    const bool opened = fio_open_input(in, path.fullpath(), UINT64_MAX, nullptr, std::ios::in);
    std::string raw;
    while (opened && in.good() && !(m_ir_length_found && m_idcode_found) && read_line(in, raw)) {
        const std::string line = normalise(raw);

        if (line.size() >= 6 && line.rfind("ENTITY", 0) == 0) {
            const std::string name = first_token(line, 6);
            if (!name.empty()) {
                const size_t after = line.find(name, 6) + name.size();
                if (line.find("IS", after) != std::string::npos) {
                    m_device_name = name;
                    m_entity_found = true;
                }
            }
        }

        if (line.size() >= 18 && holds(line, "ATTRIBUTE") && holds(line, "INSTRUCTION_LENGTH") &&
            holds(line, m_device_name) && holds(line, "ENTITY")) {
            const size_t is = line.find("IS", line.find("ENTITY"));
            uint32_t length = 0;
            // A value that is no number leaves the length unread.
            if (is != std::string::npos && parse_decimal(first_token(line, is + 2), length)) {
                m_ir_length = length;
                m_ir_length_found = true;
            }
        }

        if (line.size() >= 15 && holds(line, "ATTRIBUTE") && holds(line, "IDCODE_REGISTER") &&
            holds(line, m_device_name) && holds(line, "ENTITY")) {
            // The pattern runs over this line and the continuation lines that
            // follow it, up to the line that ends the attribute (";") or the
            // first line after 32 bits that does not continue it ("&"). Each
            // line's bits are taken once.
            std::string pattern, care;
            std::string current = line;
            for (int lines = 0;; ++lines) {
                collect_bits(current, pattern, care);
                // A trailing "--" comment neither ends nor continues it.
                const std::string code = current.substr(0, current.find("--"));
                if (holds(code, ";")) break;
                if (pattern.size() >= 32 && !holds(code, "&")) break;
                if (lines >= MAX_IDCODE_LINES || !read_line(in, raw)) break;
                current = normalise(raw);
            }
            if (pattern.size() == 32) {
                m_jtag_id = binary_value(pattern);
                m_mask = binary_value(care);
                m_idcode_found = true;
                m_allow_none = false;
            }
        }
    }

    if (m_entity_found && m_ir_length_found) {
        m_result_code = RESULT_DEFINED;
        bsdl_add_device_database();
    } else {
        m_result_code = RESULT_INCOMPLETE_FILE;
    }
    return m_result_code;
}

void PGMIO_BSDL::bsdl_add_device_database()
{
    if (m_ir_length < 2 || m_ir_length > 255) {
        m_result_code = RESULT_BAD_IR_LENGTH;
        return;
    }
    if (pgmio_is_pembry_device_name(m_device_name)) {
        m_result_code = RESULT_NAME_TAKEN;
        return;
    }

    // The index takes in the server's user devices before this definition
    // is made, so that the duplicate check sees the state before it.
    DIZ_IVOICE_INDEX::get_user_device_list();
    const bool duplicate = DIZ_IVOICE_INDEX::check_for_duplicate_name(m_device_name);

    auto* info = new PGM_JTAG_INFO(m_ir_length, m_allow_none, 0u, 0u, 0u);
    info->add_idcode(m_jtag_id, m_mask);

    PJI_DEVICE device{};
    device.device_id = m_jtag_id;
    device.mask = ~m_mask;
    device.instruction_length = m_ir_length & 0xFFu;
    device.features = 0;
    device.device_name = m_device_name.c_str();
    const PJI_ERROR error = pji_define_device(nullptr, 0, &device);
    if (error != PJI_NO_ERROR) {
        m_pji_error = error;
        m_result_code = RESULT_SERVER_REFUSED;
        delete info;
        return;
    }

    if (!duplicate && DIZ_IVOICE_INDEX::add_user_device(m_device_name, info)) {
        m_result_code = RESULT_DEFINED;
        return;
    }
    delete info;
    m_result_code = m_device_name == "MULTIPLE" ? RESULT_DEFINED : RESULT_NAME_TAKEN;
}
