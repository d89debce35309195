/*
 * Records programming requests in memory and carries none of them out. A session runs common_init,
 * process_file_input for each input, arguments_parser, then execute, which copies the stored
 * argument set into the run list and returns a settable exit code. The two decoders stand apart
 * from that state and change their outputs only when the whole text is accepted.
 */
#include "prog_softcpu.h"

#include <atomic>
#include <fstream>

#include "prog_common.h"

namespace {

// One value for the whole process, shared by every engine object; common_init does not reset it,
// so a code set once stays until it is set again.
std::atomic<int> g_exit_code{0};

bool decode_number(const std::string& text, uint32_t& value)
{
    bool ok = false;
    const unsigned long v = PGM_COMMON::convert_string_to_dword(text, true, &ok);
    if (!ok) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

KEST2_PROGRAMMER_ENGINE::KEST2_PROGRAMMER_ENGINE() = default;
KEST2_PROGRAMMER_ENGINE::~KEST2_PROGRAMMER_ENGINE() = default;

bool KEST2_PROGRAMMER_ENGINE::decode_range(const char* text, uint32_t& start, uint32_t& end) const
{
    if (text == nullptr) return false;
    const std::string range = text;
    const size_t dash = range.find('-');
    // Exactly one dash is accepted: "1-2-3" fails here, while "-16" gets past and fails below on
    // its empty first number.
    if (dash == std::string::npos || range.find('-', dash + 1) != std::string::npos) return false;
    uint32_t first = 0;
    uint32_t last = 0;
    // Both numbers go to locals first, so a bad second number cannot leave start changed. Equal
    // bounds pass: "7-7" gives 7 and 7.
    if (!decode_number(range.substr(0, dash), first) || !decode_number(range.substr(dash + 1), last) || first > last)
        return false;
    start = first;
    end = last;
    return true;
}

bool KEST2_PROGRAMMER_ENGINE::decode_int_option(const char* text, int low, int high, int& value) const
{
    uint32_t v = 0;
    // The upper limit keeps the cast to int in range: 4294967295 is refused here and never becomes
    // -1.
    if (text == nullptr || !decode_number(text, v) || v > 0x7FFFFFFFu) return false;
    const int number = static_cast<int>(v);
    if (number < low || number > high) return false;
    value = number;
    return true;
}

void KEST2_PROGRAMMER_ENGINE::common_init()
{
    // The list of executed runs is kept, so it grows across sessions.
    m_files.clear();
    m_arguments.reset();
    ++m_init_count;
}

int KEST2_PROGRAMMER_ENGINE::process_file_input(const char* path)
{
    // The temporary stream only proves that the file opens for reading; its content is not looked
    // at.
    if (path == nullptr || !std::ifstream(path, std::ios::binary)) return 1;
    m_files.emplace_back(path);
    return 0;
}

int KEST2_PROGRAMMER_ENGINE::arguments_parser(const char* cable, const char* read_file, const char* override_file,
                                              uint32_t base, uint32_t csr_base, int n6, int n7, int n8, int n9, int n10,
                                              int n11, int n12, int device_index, int instance_id, int n15, bool b16,
                                              bool cfg_device, bool b18, bool b19, bool b20, bool b21, bool b22,
                                              bool erase, bool program, bool verify, bool b26, bool b27, bool b28,
                                              bool b29, bool b30, bool b31, bool b32, bool b33, bool b34, bool b35,
                                              bool b36)
{
    KEST2_ARGUMENTS args;
    // A null pointer leaves its field unset, which stays distinct from an empty string.
    if (cable) args.cable = cable;
    if (read_file) args.read_file = read_file;
    if (override_file) args.override_file = override_file;
    args.numbers = {base, csr_base, n6, n7, n8, n9, n10, n11, n12, device_index, instance_id, n15};
    // Position matters: the first switch is parameter 16, so parameter n sits at index n - 16
    // (erase, number 23, at index 7).
    args.switches = {b16, cfg_device, b18, b19, b20, b21, b22, erase, program, verify, b26,
                     b27, b28,        b29, b30, b31, b32, b33, b34,   b35,     b36};
    m_arguments = std::move(args);
    return 0;
}

int KEST2_PROGRAMMER_ENGINE::execute()
{
    if (!m_arguments) return 2;
    // A copy is stored and the current set stays in place, so a second call without new arguments
    // records the same set again.
    m_executed.push_back(*m_arguments);
    return g_exit_code.load();
}

void KEST2_PROGRAMMER_ENGINE::set_scripted_exit_code(int code)
{
    g_exit_code = code;
}
