// jtagbench: opens the middle device of a simulated chain, selects a long
// data register in it and shifts long DR scans into it through
// pji_access_dr and pji_access_dr_multiple; prints the data rate beside
// that of a plain copy of the same bits.
//
//   jtagbench [chain file] [Mbit per scan] [scans]
//
// Without a chain file the server's own (BRENMOR_SIM_CHAIN or the setting
// jtag_sim_chain_file) is used.
#include "jtag_link.h"
#include "jtag_sim.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The register the benchmark shifts into: it keeps what was shifted in and
// shows it again at the next capture.
class LONG_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    explicit LONG_REGISTER(std::uint32_t bits) : m_bits(bits), m_words((bits + 63) / 64, 0) {}
    std::uint32_t length() const override { return m_bits; }
    void capture(std::uint64_t* bits) override { std::copy(m_words.begin(), m_words.end(), bits); }
    void update(const std::uint64_t* bits) override { std::copy(bits, bits + m_words.size(), m_words.begin()); }

private:
    std::uint32_t m_bits;
    std::vector<std::uint64_t> m_words;
};

constexpr std::uint32_t REGISTER_INSTRUCTION = 0x002;

int fail(const char* what, PJI_ERROR e)
{
    std::fprintf(stderr, "jtagbench: %s failed with JTAG server error %u\n", what, static_cast<unsigned>(e));
    return 1;
}

// Wall and processor time from a start: on a busy machine the processor
// time is the fair figure (the wall time also counts the waits for a core).
struct TIMER {
    std::chrono::steady_clock::time_point wall = std::chrono::steady_clock::now();
    std::clock_t cpu = std::clock();
};

void report(const char* how, std::uint64_t bits, const TIMER& start)
{
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start.wall).count();
    const double cpu = static_cast<double>(std::clock() - start.cpu) / CLOCKS_PER_SEC;
    const double b = static_cast<double>(bits);
    std::printf("%-24s %8.0f Mbit in %6.3f s: %6.2f Gbit/s (processor %6.3f s: %6.2f Gbit/s)\n", how, b / 1e6, wall,
                b / wall / 1e9, cpu, cpu > 0 ? b / cpu / 1e9 : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        std::ifstream file(argv[1], std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        std::string error;
        if (!file || !pji_sim_load_chain_text(text.str(), argv[1], &error)) {
            std::fprintf(stderr, "jtagbench: %s\n", error.empty() ? "the chain file cannot be read" : error.c_str());
            return 2;
        }
    }
    const long mbit = argc > 2 ? std::atol(argv[2]) : 8;
    const long scans = argc > 3 ? std::atol(argv[3]) : 200;
    if (mbit < 1 || mbit > 1000 || scans < 1) {
        std::fprintf(stderr, "usage: jtagbench [chain file] [Mbit per scan, 1 to 1000] [scans]\n");
        return 2;
    }
    const auto length = static_cast<std::uint32_t>(mbit * 1000000);

    PJI_HARDWARE hw{};
    if (PJI_ERROR e = pji_find_hardware(1u, &hw, 0); e != PJI_NO_ERROR) {
        std::fprintf(stderr, "jtagbench: no simulated cable; give a chain file (data/sim/three_devices.chain)\n");
        return 2;
    }
    std::uint32_t count = 0;
    PJI_ERROR e = pji_read_device_chain(hw.chain, &count, nullptr, true);
    if (e != PJI_TOO_MANY_DEVICES) return fail("reading the chain", e);
    const std::uint32_t middle = count / 2;
    std::printf("cable %s, %u devices, shifting into device %u\n", hw.hw_name, count, middle + 1);

    if ((e = pji_sim_set_data_register(hw.chain, middle, REGISTER_INSTRUCTION,
                                       std::make_shared<LONG_REGISTER>(length))) != PJI_NO_ERROR)
        return fail("adding the data register", e);
    PJI_OPEN* open = nullptr;
    const PJI_CLAIM claim{0, REGISTER_INSTRUCTION};
    if ((e = pji_open_device(hw.chain, middle, &open, &claim, 1, "jtagbench")) != PJI_NO_ERROR)
        return fail("opening the device", e);
    if ((e = pji_lock(open, 10000, 1)) != PJI_NO_ERROR) return fail("locking the device", e);
    if ((e = pji_access_ir(open, REGISTER_INSTRUCTION, nullptr, 0)) != PJI_NO_ERROR)
        return fail("loading the instruction", e);

    std::vector<std::uint8_t> out((length + 7) / 8), in(out.size());
    TIMER start;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);

    // One scan first, not timed: the buffers' first touch is not the cable's rate.
    for (long i = 0; i <= scans; ++i) {
        if ((e = pji_access_dr(open, length, PJI_DR_NOW, 0, length, out.data(), 0, length, in.data())) != PJI_NO_ERROR)
            return fail("pji_access_dr", e);
        if (i == 0) start = TIMER{};
    }
    report("pji_access_dr (in+out)", std::uint64_t{length} * static_cast<std::uint64_t>(scans), start);
    if (in != out) {
        std::fprintf(stderr, "jtagbench: the data read back differ from the data written\n");
        return 1;
    }

    // The baseline: the same bits copied plainly into a register's words and
    // back out, as many times.
    {
        std::vector<std::uint64_t> words((length + 63) / 64);
        for (long i = 0; i <= scans; ++i) {
            std::memcpy(words.data(), out.data(), out.size());
            std::memcpy(in.data(), words.data(), in.size());
            if (i == 0) start = TIMER{};
        }
        report("plain copy (in+out)", std::uint64_t{length} * static_cast<std::uint64_t>(scans), start);
    }

    const std::uint32_t zero = 0;
    const std::uint8_t* source = out.data();
    for (long i = 0; i <= scans; ++i) {
        if ((e = pji_access_dr_multiple(1, 0, &open, &length, &zero, &length, &source, nullptr, nullptr, nullptr)) !=
            PJI_NO_ERROR)
            return fail("pji_access_dr_multiple", e);
        if (i == 0) start = TIMER{};
    }
    report("pji_access_dr_multiple", std::uint64_t{length} * static_cast<std::uint64_t>(scans), start);

    pji_unlock(open);
    pji_close_device(open);
    return 0;
}
