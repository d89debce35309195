// Bitstream update scripts: the bytes of a bitstream go through each script
// entry in turn, by an outside interpreter or by the script bridge, and the
// result of the last entry is written back into the vectors.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "core_general.h"
#include "pgmio_msg.h"
#include "pgmio_process.h"
#include "pgmio_support.h"
#include "pgmio_update_script_export.h"
#include "prog_common.h"
#include "prog_scripting.h"

void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

namespace {

constexpr const char* SOURCE_UPDATE_SCRIPT = "pgm/pgmio/pgmio_fbgen_proxy";

bool ends_with(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An interpreter and its script file: the entry runs as an outside command.
bool is_external(const std::vector<std::string>& fields)
{
    bool interpreter = false;
    for (const char* name : {"python", "prog_py", "brenmor_py"})
        interpreter = interpreter || ends_with(fields[0], name) || ends_with(fields[0], std::string(name) + ".exe");
    return interpreter && (ends_with(fields[1], ".py") || ends_with(fields[1], ".pyc"));
}

void post_failure(const std::string& op, const std::string& script, const std::vector<std::string>& reasons)
{
    pgmio_post(pgmio_msg_fail_to_update_bitstream(op, script));
    for (const std::string& line : reasons) pgmio_post(pgmio_msg_fail_to_update_bitstream_reason(line));
}

// Embedded mode: the bridge returns the new bytes; they replace the
// buffer only when their count is the buffer's.
bool run_embedded(std::vector<uint8_t>& buffer, const std::vector<std::string>& fields, const std::string& op)
{
    const std::vector<std::string> args(fields.begin() + 2, fields.end());
    std::vector<std::string> output;
    uint64_t n = 0;
    std::unique_ptr<uint8_t[]> result(
        PGM_PYTHON_MGR::modify_bitstream(buffer.data(), buffer.size(), n, fields[0], fields[1], args, &output));
    if (result != nullptr && n == buffer.size()) {
        buffer.assign(result.get(), result.get() + n);
        return true;
    }
    if (result != nullptr) output.insert(output.end(), 1, "the script changed the bitstream length");
    post_failure(op, fields[0], output);
    return false;
}

// External mode: interpreter, script, arguments, input and output file,
// standard output to the log; all three files live in a private folder
// that is removed with everything in it.
bool run_external(std::vector<uint8_t>& buffer, const std::vector<std::string>& fields, const std::string& op)
{
    PGMIO_PRIVATE_TEMP_DIR folder("pgmio_script_");
    std::vector<std::string> reasons;
    bool status = false;
    const std::string input = folder.ok() ? gen_create_temp_file_with_extension(folder.path(), "RBF", "rbf") : "";
    const std::string output = folder.ok() ? gen_create_temp_file_with_extension(folder.path(), "RBF", "rbf") : "";
    const std::string log = folder.ok() ? gen_create_temp_file_with_extension(folder.path(), "DBG", "txt") : "";
    // Mended: a temporary file that cannot be made fails the entry with a
    // message instead of stopping the process.
    std::ofstream in;
    if (!input.empty()) in.open(input, std::ios::binary | std::ios::trunc);
    if (input.empty() || output.empty() || log.empty() || !in) {
        reasons.push_back("Fail to open " + (input.empty() ? gen_get_temp_path() : input) +
                          " to write out temp bitstream");
    } else {
        in.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
        in.close();
        std::vector<std::string> argv(fields.begin(), fields.end());
        argv.push_back(input);
        argv.push_back(output);
        std::remove(output.c_str());  // the script must write it
        std::string error;
        pgmio_debug_print(2, "Running update script %s %s", fields[0].c_str(), fields[1].c_str());
        const int code = pgmio_run_process(argv, &error, log);
        if (code != 0 && !error.empty()) reasons.push_back(error);
        if (code == 0) {
            std::ifstream out(output, std::ios::binary);
            status = static_cast<bool>(out);
            if (status) {
                std::vector<char> bytes((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
                // An output of another length is refused: the buffer stays.
                status = bytes.size() == buffer.size();
                if (status)
                    std::memcpy(buffer.data(), bytes.data(), buffer.size());
                else
                    reasons.push_back("the script changed the bitstream length");
            }
        }
    }
    if (!status) {
        pgmio_post(pgmio_msg_fail_to_update_bitstream(op, fields[1]));
        if (!log.empty()) {
            std::ifstream lines(log);
            for (std::string line; std::getline(lines, line);)
                pgmio_post(pgmio_msg_fail_to_update_bitstream_reason(line));
        }
        for (const std::string& r : reasons) pgmio_post(pgmio_msg_fail_to_update_bitstream_reason(r));
    }
    return status;
}

}  // namespace

bool pgmio_run_update_script_fields(PGMIO_BV_LIST* list, const std::vector<std::vector<std::string>>& entries,
                                    const std::string& operation)
{
    PGMIO_CHECK(SOURCE_UPDATE_SCRIPT, !entries.empty(), "pythons.size()");
    if (list == nullptr || list->empty()) return false;
    size_t n = 0;
    for (const PGMIO_BIT_VECTOR* bv : *list) {
        const uint32_t bit_size = bv->get_bit_size();
        PGMIO_CHECK(SOURCE_UPDATE_SCRIPT, bit_size > 0 && ((bit_size % 8) == 0),
                    "bit_size > 0 && ((bit_size % 8) == 0)");
        n += bit_size / 8;
    }
    std::vector<uint8_t> buffer;
    buffer.reserve(n);
    for (const PGMIO_BIT_VECTOR* bv : *list)
        buffer.insert(buffer.end(), bv->get_base_address(), bv->get_base_address() + bv->get_bit_size() / 8);
    PGMIO_CHECK(SOURCE_UPDATE_SCRIPT, buffer.size() == n, "bit_size == size");
    const std::string op = operation.empty() ? "update" : operation;

    bool status = false;
    for (const std::vector<std::string>& fields : entries) {
        // An entry without a script and a function fails like a failed run.
        if (fields.size() < 2) {
            post_failure(op, fields.empty() ? std::string() : fields[0], {"the entry names no script and function"});
            status = false;
            continue;
        }
        status = is_external(fields) ? run_external(buffer, fields, op) : run_embedded(buffer, fields, op);
    }
    if (!status) return false;
    size_t at = 0;
    for (PGMIO_BIT_VECTOR* bv : *list) {
        const uint32_t bytes = bv->get_bit_size() / 8;
        std::memcpy(bv->get_base_address(), buffer.data() + at, bytes);
        at += bytes;
    }
    PGMIO_CHECK(SOURCE_UPDATE_SCRIPT, at == n, "bit_size == size");
    return true;
}

bool pgmio_run_update_script(PGMIO_BV_LIST* list, std::vector<std::string> scripts, std::string operation)
{
    PGMIO_CHECK(SOURCE_UPDATE_SCRIPT, !scripts.empty(), "pythons.size()");
    std::vector<std::vector<std::string>> entries;
    entries.reserve(scripts.size());
    for (const std::string& script : scripts) entries.push_back(PGM_COMMON::split_string(script, ';'));
    return pgmio_run_update_script_fields(list, entries, operation);
}
