// Start-up as a user feels it: whole-process runs of brenmor_convert beside
// `cp` of the bytes it writes, in one run.
//
//   startup_bench [runs]
//
// Three commands: -c of the ORB140 sample (a 5 KB image) to .rbf, and of the
// ORB288 sample (a 256 Mbit image) to .rbf and to .pof of KRDQ512. Each is
// run once to learn its output, which becomes the source of the copy; then
// the command and `cp` of that file run alternately (each writing a file that
// is removed before its next run), after one warm-up pair. It prints per
// command the median wall times and the median of the pair-by-pair ratios
// (the goals: 3 for ORB140, 2 for ORB288), and the shared objects a program
// loads (all of them, and those of the build tree).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const std::string& text)
{
    std::fprintf(stderr, "startup_bench: %s\n", text.c_str());
    std::exit(1);
}

// Runs argv (output to out, or thrown away) and returns its wall seconds; a
// failed run ends the benchmark.
double run(const std::vector<std::string>& argv, const char* out = "/dev/null",
           const std::vector<std::string>& extra_env = {})
{
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text(extra_env);
    for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) fail(argv[0] + ": " + std::strerror(rc));
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) fail(argv[0] + ": " + std::strerror(errno));
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fail(argv[0] + " failed (see " + out + ")");
    return dt.count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The shared objects the program loads (through the loader's trace, like
// ldd): all of them and those under the build tree.
void count_objects(const std::string& program)
{
    const fs::path trace = fs::temp_directory_path() / ("startup_bench_trace." + std::to_string(getpid()));
    run({program}, trace.c_str(), {"LD_TRACE_LOADED_OBJECTS=1"});
    std::FILE* f = std::fopen(trace.c_str(), "r");
    if (!f) fail(trace.string() + ": " + std::strerror(errno));
    int all = 0;
    int ours = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
        if (std::strstr(line, "linux-vdso") || std::strstr(line, "ld-linux")) continue;
        ++all;
        if (std::strstr(line, PGM_BINARY_DIR)) ++ours;
    }
    std::fclose(f);
    fs::remove(trace);
    std::printf("%s loads %d shared objects, %d of them the build's\n", fs::path(program).filename().c_str(), all,
                ours);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string convert = std::string(PGM_PROGRAM_DIR) + "/brenmor_convert";
    const std::string samples = PGM_SAMPLE_DIR;
    const fs::path work = fs::temp_directory_path() / ("startup_bench." + std::to_string(getpid()));
    fs::create_directories(work);
    const std::string log = (work / "log").string();
    count_objects(convert);

    struct CASE {
        const char* sof;
        const char* kind;
        const char* device;
        double goal;
    };
    const CASE cases[] = {
        {"orb140.sof", "rbf", nullptr, 3}, {"orb288.sof", "rbf", nullptr, 2}, {"orb288.sof", "pof", "KRDQ512", 2}};
    for (const CASE& c : cases) {
        const std::string out = (work / (std::string("start.") + c.kind)).string();
        const std::string source = (work / (std::string("source.") + c.kind)).string();
        const std::string copy = (work / (std::string("copy.") + c.kind)).string();
        std::vector<std::string> command = {convert, "-c"};
        if (c.device) command.insert(command.end(), {"-d", c.device});
        command.insert(command.end(), {samples + "/" + c.sof, out});
        run(command, log.c_str());
        fs::rename(out, source);
        std::vector<double> ta, tb, ratios;
        for (int i = 0; i <= runs; ++i) {
            fs::remove(out);
            const double a = run(command, log.c_str());
            fs::remove(copy);
            const double b = run({"/bin/cp", source, copy});
            if (i == 0) continue;  // the warm-up pair
            ta.push_back(a);
            tb.push_back(b);
            ratios.push_back(a / b);
        }
        const double ratio = median(ratios);
        std::printf("%s -> .%s: convert %.4f s  cp %.4f s of %.1f MB  ratio %.2f  goal %.0f  %s\n", c.sof, c.kind,
                    median(ta), median(tb), static_cast<double>(fs::file_size(source)) / 1e6, ratio, c.goal,
                    ratio <= c.goal ? "met" : "NOT met");
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
