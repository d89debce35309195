/*
 * Gives tests controlled surroundings and puts them back afterwards. The scope objects take the
 * old message sink, error hook, setting or environment variable in their constructor and reinstate
 * it in their destructor, so two that touch the same thing must end in reverse order of creation.
 * Message capture records copies that tests query later; the error trap turns a report into an
 * exception. The free functions build on temporary folders, the shell and read_file() to run
 * outside programs and collect their results.
 */
#include "pgm_test_support.h"

#include "core_settings.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PGM_TEST {

namespace {

// A test program run by hand (CTest gives each one a settings folder of its
// own) keeps its settings and simulated devices in a fresh folder, removed
// when it ends, never in the user's, where an earlier run's state would
// change its results.
struct PRIVATE_CONFIG_DIR {
    // Stays empty when the variable was already set or no folder could be made; the destructor
    // then has nothing to remove.
    std::string path;
    pid_t owner = ::getpid();
    PRIVATE_CONFIG_DIR()
    {
        if (std::getenv("BRENMOR_CONFIG_DIR") != nullptr) return;
        // mkdtemp() overwrites the six X in place, so the template sits in a writable string that
        // afterwards holds the real name.
        std::string name = (std::filesystem::temp_directory_path() / "pgm-test-config-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) return;
        path = name;
        ::setenv("BRENMOR_CONFIG_DIR", path.c_str(), 1);
    }
    ~PRIVATE_CONFIG_DIR()
    {
        // A forked death-test child ends without removing its parent's folder.
        if (path.empty() || ::getpid() != owner) return;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};
// A namespace-scope object, so the variable is set during static initialisation and the folder
// goes when the process exits normally.
const PRIVATE_CONFIG_DIR s_private_config_dir;

CapturedMessage capture(const MSG_BASE& msg)
{
    return {msg.get_kind(),    msg.get_id(),     msg.get_text(),
            msg.get_id_name(), msg.get_format(), msg.get_severity_level()};
}

[[noreturn]] void throwing_hook(const char* condition, const char* module, const char* file, int line)
{
    // ADD_FAILURE() records the failure and goes on, so the throw below still reaches the waiting
    // test. A null file counts as empty text, which is no source tag either.
    if (!is_source_tag(file ? file : ""))
        ADD_FAILURE() << "internal error \"" << (condition ? condition : "")
                      << "\" names a path, not a source tag: " << (file ? file : "(null)");
    throw InternalError(condition ? condition : "", module ? module : "", file ? file : "", line);
}
}  // namespace

MessageCapture::MessageCapture() : m_previous(msg_set_sink(this)) {}

MessageCapture::~MessageCapture()
{
    msg_set_sink(m_previous);
}

void MessageCapture::on_post(const MSG_BASE& msg)
{
    m_messages.push_back(capture(msg));
}

int MessageCapture::on_prompt(const MSG_BASE& msg, int default_answer)
{
    // Recorded before an answer is chosen, so a prompt is captured even when its default answer is
    // used. With 1 and 0 queued, three prompts whose default is 2 get 1, 0 and 2.
    m_messages.push_back(capture(msg));
    if (m_answers.empty()) return default_answer;
    int a = m_answers.front();
    m_answers.pop_front();
    return a;
}

size_t MessageCapture::count(MSG_KIND kind) const
{
    size_t n = 0;
    for (const auto& m : m_messages)
        if (m.kind == kind) ++n;
    return n;
}

bool MessageCapture::has_id(unsigned id) const
{
    for (const auto& m : m_messages)
        if (m.id == id) return true;
    return false;
}

std::vector<CapturedMessage> MessageCapture::of_kind(MSG_KIND kind) const
{
    std::vector<CapturedMessage> out;
    for (const auto& m : m_messages)
        if (m.kind == kind) out.push_back(m);
    return out;
}

std::string MessageCapture::dump() const
{
    std::string out;
    for (const auto& m : m_messages)
        out += std::string(msg_kind_label(m.kind)) + " (" + std::to_string(m.id) + "): " + m.text + "\n";
    return out;
}

bool is_source_tag(const std::string& text)
{
    // These ends are refused first; the loop then refuses empty, "." and ".." parts, as in "a//b"
    // or "a/../b". Dots inside a folder name pass: "a.b/c" is a tag, "a/b.c" is not.
    if (text.empty() || text.front() == '/' || text.back() == '/') return false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    const size_t slash = text.rfind('/');
    const std::string last = text.substr(slash == std::string::npos ? 0 : slash + 1);
    return last.find('.') == std::string::npos;
}

// The base class is built first, so the message is composed from the parameters before the members
// move them away.
InternalError::InternalError(std::string c, std::string m, std::string f, int l)
    : std::runtime_error("internal error: " + c + " [" + m + " " + f + ":" + std::to_string(l) + "]"),
      condition(std::move(c)),
      module(std::move(m)),
      file(std::move(f)),
      line(l)
{}

InternalErrorTrap::InternalErrorTrap() : m_previous(MSG_INTERNAL_ERROR::set_hook(&throwing_hook)) {}

InternalErrorTrap::~InternalErrorTrap()
{
    MSG_INTERNAL_ERROR::set_hook(m_previous);
}

TempDir::TempDir()
{
    std::string base = std::filesystem::temp_directory_path().string() + "/pgmtest.XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    // A throwing constructor means no destructor call, so m_path is never used without a folder
    // behind it.
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    std::string p = file(name);
    std::error_code ec;
    // Lets name contain folders: "a/b.txt" first creates "a".
    std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p;
}

SettingOverride::SettingOverride(std::string name, std::string value) : m_name(std::move(name))
{
    // An empty m_previous means the setting had no value, which differs from an empty value: the
    // destructor then removes the setting instead of writing "".
    if (cfg_has_value(m_name)) m_previous = cfg_get_value(m_name);
    cfg_set_value(m_name, value);
}

SettingOverride::SettingOverride(std::string name, int value) : SettingOverride(std::move(name), std::to_string(value))
{}

SettingOverride::~SettingOverride()
{
    if (m_previous)
        cfg_set_value(m_name, *m_previous);
    else
        cfg_remove_value(m_name);
}

EnvOverride::EnvOverride(std::string name, const std::string& value) : m_name(std::move(name))
{
    // Copied into a string at once, because the setenv() below may invalidate what getenv()
    // returned.
    if (const char* old = std::getenv(m_name.c_str())) m_previous = old;
    ::setenv(m_name.c_str(), value.c_str(), 1);
}

EnvOverride::~EnvOverride()
{
    if (m_previous)
        ::setenv(m_name.c_str(), m_previous->c_str(), 1);
    else
        ::unsetenv(m_name.c_str());
}

std::string run_command(const std::string& command)
{
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void run_beside_fed_fifo(const std::string& path, const std::string& text, const std::function<void()>& read)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    std::thread writer([&] {
        // Opening a FIFO for writing blocks until a reader opens it, hence the separate thread.
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    });
    read();
    // A reader of our own lets the writer's open return when read did not.
    const int release = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    // Joined before the release descriptor closes, because writing to a FIFO without a reader
    // raises SIGPIPE.
    writer.join();
    if (release >= 0) ::close(release);
}

long crcmod_crc(const std::vector<uint8_t>& bytes, const std::string& crc_function)
{
    TempDir dir;
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    const std::string script = dir.write("crc.py", "import sys, crcmod, crcmod.predefined\nf = " + crc_function +
                                                       "\nprint(f(bytes.fromhex(open(sys.argv[1]).read())))\n");
    const std::string data = dir.write("data.hex", hex);
    const std::string out = dir.file("crc.txt");
    const std::string command = "/usr/bin/python3 '" + script + "' '" + data + "' > '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return -1;
    const std::string text = read_file(out);
    return text.empty() ? -1 : std::stol(text);
}

bool make_signing_keys(const TempDir& dir, const std::string& name)
{
    const std::string base = dir.file(name);
    const std::string command =
        "openssl ecparam -name secp384r1 -genkey -noout -out '" + base + ".pem' 2>/dev/null && openssl pkey -in '" +
        base + ".pem' -pubout -out '" + base + ".pub.pem' 2>/dev/null && openssl pkey -in '" + base +
        ".pem' -pubout -outform DER 2>/dev/null | openssl dgst -sha384 -binary > '" + base + ".hash'";
    if (std::system(command.c_str()) != 0) return false;
    const std::string hash = read_file(base + ".hash");
    // A SHA-384 digest is 384 / 8 = 48 bytes; another size means the pipeline did not deliver one.
    if (hash.size() != 48) return false;
    // The length is the byte 48 and three zero bytes, 48 as a little-endian 32-bit number, so the
    // file has 4 + 4 + 48 = 56 bytes.
    dir.write(name + ".bky", std::string("BKY1") + char(48) + std::string(3, '\0') + hash);
    return true;
}

}  // namespace PGM_TEST
