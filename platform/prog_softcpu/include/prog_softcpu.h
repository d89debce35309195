// prog_softcpu: the soft-processor flash programmer as the programming tools
// drive it. The engine here programs nothing: it checks and records what it
// is handed (files, the argument set of a run) and returns the exit code
// that a test or tool scripted for its runs (0, success, by default).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The argument set of one run, as arguments_parser receives it: three texts,
// twelve numbers and twenty-one switches, in call order.
struct KEST2_ARGUMENTS {
    std::optional<std::string> cable;          // (1)
    std::optional<std::string> read_file;      // (2) read-back file
    std::optional<std::string> override_file;  // (3)
    std::vector<long long> numbers;            // (4)-(15): base, CSR base, ...
    std::vector<bool> switches;                // (16)-(36)

    uint32_t base_address() const { return static_cast<uint32_t>(numbers.at(0)); }
    uint32_t csr_base_address() const { return static_cast<uint32_t>(numbers.at(1)); }
    int device_index() const { return static_cast<int>(numbers.at(9)); }  // (13), 1-based
    int instance_id() const { return static_cast<int>(numbers.at(10)); }  // (14)
    // Switch n of the call (16..36).
    bool flag(int n) const { return switches.at(static_cast<size_t>(n - 16)); }
};

class KEST2_PROGRAMMER_ENGINE {
public:
    KEST2_PROGRAMMER_ENGINE();
    ~KEST2_PROGRAMMER_ENGINE();
    KEST2_PROGRAMMER_ENGINE(const KEST2_PROGRAMMER_ENGINE&) = delete;
    KEST2_PROGRAMMER_ENGINE& operator=(const KEST2_PROGRAMMER_ENGINE&) = delete;

    // A byte range "<start>-<end>" (each decimal or 0x hexadecimal, 32-bit,
    // start not above end; blanks around the numbers allowed). False, the
    // outputs untouched, for any other text.
    bool decode_range(const char* text, uint32_t& start, uint32_t& end) const;
    // A number (decimal or 0x hexadecimal) between low and high inclusive.
    bool decode_int_option(const char* text, int low, int high, int& value) const;

    // Forgets the files and arguments of the previous run.
    void common_init();
    // A file to program or verify; 0 when it can be read, else 1 (the file
    // is then not kept).
    int process_file_input(const char* path);
    // The argument set of the next run; 0 (the set is kept as given).
    int arguments_parser(const char* cable, const char* read_file, const char* override_file, uint32_t base,
                         uint32_t csr_base, int n6, int n7, int n8, int n9, int n10, int n11, int n12, int device_index,
                         int instance_id, int n15, bool b16, bool cfg_device, bool b18, bool b19, bool b20, bool b21,
                         bool b22, bool erase, bool program, bool verify, bool b26, bool b27, bool b28, bool b29,
                         bool b30, bool b31, bool b32, bool b33, bool b34, bool b35, bool b36);
    // Runs the recorded set: the scripted exit code, or 2 when no argument
    // set was given since common_init.
    int execute();

    // What the engine was handed.
    const std::vector<std::string>& input_files() const { return m_files; }
    const std::optional<KEST2_ARGUMENTS>& arguments() const { return m_arguments; }
    // Every argument set that reached execute, over the object's life.
    const std::vector<KEST2_ARGUMENTS>& executed() const { return m_executed; }
    int common_init_count() const { return m_init_count; }

    // The exit code of every later execute (all engines); 0 by default.
    static void set_scripted_exit_code(int code);

private:
    std::vector<std::string> m_files;
    std::optional<KEST2_ARGUMENTS> m_arguments;
    std::vector<KEST2_ARGUMENTS> m_executed;
    int m_init_count = 0;
};
