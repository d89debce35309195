// Test helpers shared by all test executables.
#pragma once

#include "core_messages.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <cstdint>
#include <string>
#include <vector>

namespace PGM_TEST {

struct CapturedMessage {
    MSG_KIND kind;
    unsigned id;
    std::string text;     // formatted, without the id name
    std::string id_name;  // the name after the last slash of the format text
    std::string format;   // the format text as given
    int severity;
};

// Collects every posted or prompted message while alive; answers prompts from
// a queue (default: the prompt's own default answer).
class MessageCapture : public MSG_SINK {
public:
    MessageCapture();
    ~MessageCapture() override;
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    void on_post(const MSG_BASE& msg) override;
    int on_prompt(const MSG_BASE& msg, int default_answer) override;

    void answer_next_prompt(int answer) { m_answers.push_back(answer); }
    const std::vector<CapturedMessage>& messages() const { return m_messages; }
    void clear() { m_messages.clear(); }
    size_t count(MSG_KIND kind) const;
    bool has_id(unsigned id) const;
    // The messages of one kind, in order.
    std::vector<CapturedMessage> of_kind(MSG_KIND kind) const;
    // Every message as "Kind (id): text" lines, for failure output.
    std::string dump() const;

private:
    MSG_SINK* m_previous;
    std::vector<CapturedMessage> m_messages;
    std::deque<int> m_answers;
};

// What MSG_INTERNAL_ERROR::report throws while an InternalErrorTrap is alive.
class InternalError : public std::runtime_error {
public:
    InternalError(std::string condition, std::string module, std::string file, int line);
    std::string condition, module, file;
    int line;
};

// Whether text is a source tag as internal errors report it: a literal such
// as "pgm/pgmio/pgmio_bitfield", not a path of the build machine (no leading
// '/', no "." or ".." folder, no file extension).
bool is_source_tag(const std::string& text);

// Turns internal errors into InternalError exceptions while alive. A report
// whose source is not a source tag (see is_source_tag) is a test failure.
class InternalErrorTrap {
public:
    InternalErrorTrap();
    ~InternalErrorTrap();
    InternalErrorTrap(const InternalErrorTrap&) = delete;
    InternalErrorTrap& operator=(const InternalErrorTrap&) = delete;

private:
    MSG_INTERNAL_ERROR::HOOK m_previous;
};

// Runs body and expects it to end in the internal error with that condition,
// reported by module with exactly that source tag.
template <class F>
void expect_internal_error(const std::string& condition, const std::string& source, F body,
                           const std::string& module = "PGMIO")
{
    InternalErrorTrap trap;
    try {
        body();
        ADD_FAILURE() << "no internal error, expected " << condition;
    } catch (const InternalError& e) {
        EXPECT_EQ(e.condition, condition);
        EXPECT_EQ(e.module, module);
        EXPECT_EQ(e.file, source);
    }
}

// A fresh temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    // Writes a file below the folder and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// Sets an ini setting in memory and restores the earlier state when destroyed.
class SettingOverride {
public:
    SettingOverride(std::string name, std::string value);
    SettingOverride(std::string name, int value);
    ~SettingOverride();
    SettingOverride(const SettingOverride&) = delete;
    SettingOverride& operator=(const SettingOverride&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Sets an environment variable and restores it when destroyed.
class EnvOverride {
public:
    EnvOverride(std::string name, const std::string& value);
    ~EnvOverride();
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_previous;
};

// Reads a whole file ("" when it cannot be read).
std::string read_file(const std::string& path);

// Runs a shell command and gives its standard output ("" when it cannot run).
std::string run_command(const std::string& command);

// Makes path a FIFO and runs read beside a writer that feeds text to the
// first open of it; a read that does not open the FIFO is not waited for
// (the writer is let go afterwards). A reader that wrongly opens it once
// thus reads text instead of blocking the test.
void run_beside_fed_fifo(const std::string& path, const std::string& text, const std::function<void()>& read);

#ifdef PGM_SAMPLE_DIR
// A sample file of the build (written by the sample tool).
inline std::string sample_file(const std::string& name)
{
    return std::string(PGM_SAMPLE_DIR) + "/" + name;
}
#endif

// The CRC of bytes by the Debian python3 with crcmod, the independent oracle
// of the CRC tests. crc_function is a Python expression that makes the CRC
// function, e.g. "crcmod.predefined.mkCrcFun('modbus')" or
// "crcmod.mkCrcFun(0x18005, initCrc=0xFFFF, rev=True, xorOut=0)".
// -1 when python3 or crcmod cannot run.
long crcmod_crc(const std::vector<uint8_t>& bytes, const std::string& crc_function);

// A certificate signing key pair made by the openssl program: <name>.pem (a
// P-384 private key), <name>.pub.pem (its public key) and <name>.bky (the
// root-key file: "BKY1", the length 48 and the SHA-384 digest of the DER
// public key). False when openssl cannot run.
bool make_signing_keys(const TempDir& dir, const std::string& name);

}  // namespace PGM_TEST
