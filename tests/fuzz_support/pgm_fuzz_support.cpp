/*
 * Prepares a process for fuzzing and moves data between memory and files for it. init() does the
 * setup once and keeps the temporary folder's path in g_temp, which also marks the setup as done.
 * temp_dir() calls init(), so write_input() and devdb_with() work without an earlier call. The
 * seed functions write below a root given by the caller instead, and do not touch the temporary
 * folder.
 */
#include "pgm_fuzz_support.h"

#include "core_messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace PGM_FUZZ {
namespace {

// Drops every message; questions get their default answer.
class QUIET_SINK : public MSG_SINK {
public:
    void on_post(const MSG_BASE&) override {}
    int on_prompt(const MSG_BASE&, int default_answer) override { return default_answer; }
};

[[noreturn]] void aborting_hook(const char* condition, const char* module, const char* file, int line)
{
    // Null strings are replaced, because passing null for %s is undefined.
    std::fprintf(stderr, "internal error: %s (module %s, %s:%d)\n", condition ? condition : "", module ? module : "",
                 file ? file : "", line);
    std::abort();
}

std::string g_temp;

// Runs at normal exit through atexit. std::abort() skips exit handlers, so the folder stays behind
// after aborting_hook().
void remove_temp()
{
    std::filesystem::remove_all(g_temp);
}

}  // namespace

void init()
{
    // g_temp is set only after mkdtemp succeeds, so a call that threw there is tried afresh by the
    // next one.
    if (!g_temp.empty()) return;
    std::string base = std::filesystem::temp_directory_path().string() + "/pgmfuzz.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    g_temp = buf.data();
    std::atexit(remove_temp);
    // Of the settings that follow, those with a last argument of 1 replace inherited values; the
    // database folder's 0 keeps a value already in the environment.
    std::filesystem::create_directories(g_temp + "/config");
    ::setenv("BRENMOR_CONFIG_DIR", (g_temp + "/config").c_str(), 1);
    ::setenv("BRENMOR_DEVDB_DIR", PGM_BUILT_DEVDB_DIR, 0);
    ::setenv("BRENMOR_TEST", "1", 1);
    // Static because the sink is handed over by address and must outlive this call.
    static QUIET_SINK sink;
    msg_set_sink(&sink);
    MSG_INTERNAL_ERROR::set_hook(&aborting_hook);
}

const std::string& temp_dir()
{
    init();
    return g_temp;
}

std::string write_input(const uint8_t* data, size_t size, const std::string& name)
{
    const std::string path = temp_dir() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // The stream closes on return, so the bytes are flushed before the caller opens the path. The
    // same name overwrites the previous input.
    return path;
}

std::string devdb_with(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string folder = temp_dir() + "/devdb";
    // The folder is built once per process. A file replaced under one name stays replaced when a
    // later call uses another name.
    static bool linked = false;
    if (!linked) {
        std::filesystem::create_directories(folder);
        std::error_code ec;
        // With ec, a folder that cannot be opened gives an empty loop instead of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(PGM_BUILT_DEVDB_DIR, ec))
            std::filesystem::create_symlink(entry.path(), folder + "/" + entry.path().filename().string(), ec);
        ::setenv("BRENMOR_DEVDB_DIR", folder.c_str(), 1);
        linked = true;
    }
    const std::string path = folder + "/" + name;
    std::filesystem::remove(path);  // a link to the shipped file is not overwritten through
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

bool seeds_root(int argc, char** argv, std::string& root)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return false;
    }
    init();
    root = argv[1];
    return true;
}

void write_seed(const std::string& root, const std::string& target, const std::string& name, const Bytes& bytes)
{
    const std::string folder = root + "/" + target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this test reports that too.
    if (!out) throw std::runtime_error("cannot write the seed " + folder + "/" + name);
}

void write_seed(const std::string& root, const std::string& target, const std::string& name, const std::string& text)
{
    write_seed(root, target, name, Bytes(text.begin(), text.end()));
}

std::vector<std::string> files_in(const std::string& folder, const std::string& suffix)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string p = entry.path().string();
        // The length test comes first, as the subtraction would wrap round for a path shorter than
        // the suffix. An empty suffix accepts every regular file.
        if (entry.is_regular_file() && p.size() >= suffix.size() &&
            p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
            out.push_back(p);
    }
    // Directory order is unspecified; sorting gives the same list on each run.
    std::sort(out.begin(), out.end());
    return out;
}

Bytes read_file(const std::string& path)
{
    // A file that cannot be opened gives empty bytes, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace PGM_FUZZ
