// Outside signing and update programs run on the bytes of a bitstream.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "pgmio_conversion_writer_export.h"
#include "pgmio_msg.h"
#include "pgmio_pof_internal.h"
#include "pgmio_process.h"

namespace {

constexpr const char* SOURCE = "pgm/pgmio/pgmio_fbgen_proxy";

// A fresh empty temporary file, removed with the object.
class TEMP_FILE {
public:
    explicit TEMP_FILE(const char* tag)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "pgmio_").string() + tag + "_XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        const int fd = mkstemp(buf.data());
        if (fd >= 0) {
            close(fd);
            m_path = buf.data();
        }
    }
    ~TEMP_FILE()
    {
        if (!m_path.empty()) std::remove(m_path.c_str());
    }
    TEMP_FILE(const TEMP_FILE&) = delete;
    TEMP_FILE& operator=(const TEMP_FILE&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

void post_error(MSG_E* msg)
{
    std::unique_ptr<MSG_E> owned(msg);
    if (owned) owned->post();
}

}  // namespace

bool pgmio_run_signing_command(PGMIO_BV_LIST& list, const std::vector<std::string>& command, const std::string& action)
{
    PGMIO_CHECK(SOURCE, !command.empty(), "pythons.size()");
    if (list.empty()) return false;
    uint64_t n = 0;
    for (const PGMIO_BIT_VECTOR* bv : list) {
        PGMIO_CHECK(SOURCE, bv->get_bit_size() > 0 && (bv->get_bit_size() % 8) == 0,
                    "bit_size > 0 && ((bit_size % 8) == 0)");
        n += bv->get_bit_size() / 8;
    }
    std::string data;
    data.reserve(n);
    for (const PGMIO_BIT_VECTOR* bv : list)
        data.append(reinterpret_cast<const char*>(bv->get_base_address()), bv->get_bit_size() / 8);
    const std::string op = action.empty() ? "update" : action;

    TEMP_FILE input("in");
    TEMP_FILE output("out");
    TEMP_FILE log("log");
    bool ok = !input.path().empty() && !output.path().empty() && !log.path().empty();
    if (ok) {
        std::ofstream in(input.path(), std::ios::binary | std::ios::trunc);
        in.write(data.data(), static_cast<std::streamsize>(data.size()));
        ok = static_cast<bool>(in.flush());
    }
    std::string reason;
    if (ok) {
        std::vector<std::string> argv = command;
        argv.push_back(input.path());
        argv.push_back(output.path());
        std::remove(output.path().c_str());  // the program must write it
        ok = pgmio_run_process(argv, &reason, log.path()) == 0;
    }
    std::string result;
    if (ok) {
        std::ifstream out(output.path(), std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>());
        // The bitstream's length never changes.
        ok = out.good() || out.eof();
        ok = ok && result.size() == data.size();
    }
    if (!ok) {
        post_error(pgmio_msg_fail_to_update_bitstream(op, command[0]));
        if (!reason.empty()) post_error(pgmio_msg_fail_to_update_bitstream_reason(reason));
        std::ifstream lines(log.path());
        for (std::string line; std::getline(lines, line);) post_error(pgmio_msg_fail_to_update_bitstream_reason(line));
        return false;
    }
    uint64_t at = 0;
    for (PGMIO_BIT_VECTOR* bv : list) {
        const uint32_t bytes = bv->get_bit_size() / 8;
        std::memcpy(bv->get_base_address(), result.data() + at, bytes);
        at += bytes;
    }
    return true;
}
