// The STAPL byte code of a TX7 word-line CPLD, played on the simulated chain
// with a word-line memory behind the CPLD's registers (written here from the
// device's register description: WLSR 30, ADSR1/2 22/26, MCSC1/2 34/38, TM 6
// then NTPW 10 programs, TM - BE 14 - NTPW erases): PROGRAM leaves the
// column data in the memory, VERIFY passes and fails on a changed bit,
// BLANKCHECK fails on a programmed device.
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgm_word_line_fixture.h"
#include "pgme_jbi.h"
#include "pgme_test_fixture.h"

using PGME_TEST::EngineTest;

namespace {

using Words = std::vector<std::uint32_t>;

// Models the CPLD's word-line flash so that played byte code can be judged by the bits it leaves
// behind. One TX7_MEMORY holds the register latches, the mode flags and the words of each word
// line; several TX7_REGISTER objects, one per instruction code, pass the simulated chain's
// captures and updates to it. A scan into WLSR selects the word line, scans into the ADSRs hold
// data or name a read pass, and a pulse instruction then changes the memory. The test fills a
// mapped design with random data, plays the actions and compares the memory with the design.
class TX7_MEMORY {
public:
    TX7_MEMORY(std::uint32_t n, std::uint32_t wlsr, bool interleaved)
        : n(n), wlsr_length(wlsr), interleaved(interleaved)
    {
        adsr[0].assign(80 * n, false);
        adsr[1].assign(80 * n, false);
    }
    // Gives the place of column c of a half in the scan registers. Interleaved, c = 5 of half 0
    // gives low bit 1 ^ 0 ^ 0 = 1 and upper part (5 & 3) << 1 = 2, so place 3; half 1 flips the
    // low bit and gives 2. The results stay within 0 to 7, so this order suits at most eight
    // columns per half.
    std::uint32_t col(std::uint32_t c, std::uint32_t half) const
    {
        if (!interleaved) return half == 0 ? c : n - c - 1;
        return (((c & 1u) ^ ((~c >> 2) & 1u) ^ half) & 1u) | ((c & 3u) << 1);
    }
    // Two WLSR bits below WL 128 (107 - w and L - w - 1), one from 128 up.
    int wl() const
    {
        std::vector<std::uint32_t> set;
        for (std::uint32_t i = 0; i < wlsr.size(); ++i)
            if (wlsr[i]) set.push_back(i);
        // With a 200-bit register, bits 102 and 194 give 200 - 1 - 194 = 5, and 107 - 5 = 102
        // confirms the pair; a single bit 89 gives 200 + 19 - 89 = 130. Patterns that match
        // neither form select no word line.
        if (set.size() == 2 && set[0] == 107 - (wlsr_length - 1 - set[1])) return int(wlsr_length - 1 - set[1]);
        if (set.size() == 1) return int(wlsr_length + 19 - set[0]);
        return -1;
    }
    Words& words(int w)
    {
        auto it = memory.find(w);
        // An erased word line gets its 80 all-ones words on first access, so reading one adds an
        // entry without changing what it reads as.
        if (it == memory.end()) it = memory.emplace(w, Words(80, 0xFFFFFFFFu)).first;
        return it->second;
    }
    std::uint32_t length(std::uint32_t code) const
    {
        return code == 30 ? wlsr_length : code == 22 || code == 26 ? 80 * n : 16 * n;
    }
    // MCSC capture: the pass that the half's ADSR preload names.
    void capture(std::uint32_t code, std::uint64_t* bits)
    {
        // Every capture starts from zeros, which is also what a scan sees when no word line is
        // selected.
        for (std::uint32_t i = 0; i < length(code); ++i) bits[i / 64] &= ~(1ull << (i % 64));
        if (code != 34 && code != 38) return;
        const std::uint32_t half = code == 34 ? 0 : 1;
        const int w = wl();
        const std::uint32_t passes = w < 89 ? 5 : 1;
        std::uint32_t first = 0;
        while (first < adsr[half].size() && !adsr[half][first]) ++first;
        // Below WL 89 the 80 words are read in five passes of 16. A first set ADSR bit at index 2
        // gives pass 4 - 2 = 2, so register bit 0 shows word 5 * 15 + 2 = 77 and bit 15 shows word
        // 2.
        const std::uint32_t pass = passes == 5 ? 4 - first % 5 : 0;
        if (w < 0 || pass > 4) return;
        const Words& m = words(w);
        for (std::uint32_t c = 0; c < n; ++c)
            for (std::uint32_t b = 0; b < 16; ++b)
                if ((m[passes * (15 - b) + pass] >> (half * n + c)) & 1u) {
                    const std::uint32_t i = b + 16 * col(c, half);
                    bits[i / 64] |= 1ull << (i % 64);
                }
    }
    void update(std::uint32_t code, const std::uint64_t* bits)
    {
        std::vector<bool> v(length(code));
        for (std::uint32_t i = 0; i < v.size(); ++i) v[i] = (bits[i / 64] >> (i % 64)) & 1u;
        if (code == 30) wlsr = v;
        // Index 0 is the half loaded by code 22 and index 1 that of code 26; updates of the MCSC
        // registers are dropped.
        if (code == 22 || code == 26) adsr[code == 26] = v;
    }
    void instruction(std::uint64_t i)
    {
        if (i == 6) {
            test_mode = true;
        } else if (i == 14 && test_mode) {
            erase = true;
        } else if (i == 10 && test_mode) {
            // An armed erase wins over programming and clears the whole memory, whatever word line
            // is selected.
            if (erase) {
                memory.clear();
                ++erases;
            } else if (wl() >= 0) {
                Words& m = words(wl());
                const bool high = wl() >= 89;
                for (std::uint32_t half = 0; half < 2; ++half)
                    for (std::uint32_t c = 0; c < n; ++c)
                        for (std::uint32_t x = 0; x < (high ? 16u : 80u); ++x) {
                            // Mirrors the read order in capture(): word 40 of a low word line uses
                            // bit 79 - 40 = 39 of its column's 80, word 3 of a high one uses bit 4
                            // + 5 * 12 = 64.
                            const std::uint32_t p =
                                high ? 4 + 5 * (15 - x) + 80 * col(c, half) : 79 - x + 80 * col(c, half);
                            // A zero in the ADSR clears the cell and a one leaves it, so
                            // programming without an erase would mix old and new data.
                            if (!adsr[half][p]) m[x] &= ~(1u << (half * n + c));
                        }
            }
        } else if (i == 18) {
            test_mode = erase = false;
        }
    }
    std::uint32_t n, wlsr_length;
    bool interleaved;
    std::vector<bool> wlsr, adsr[2];
    bool test_mode = false, erase = false;
    int erases = 0;
    std::map<int, Words> memory;  // absent: erased
};

// Connects one instruction code to the shared memory, which is held by reference and has to
// outlive any scan of the register.
class TX7_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    TX7_REGISTER(TX7_MEMORY& m, std::uint32_t code, bool hears) : m_memory(m), m_code(code), m_hears(hears) {}
    std::uint32_t length() const override { return m_memory.length(m_code); }
    void capture(std::uint64_t* bits) override { m_memory.capture(m_code, bits); }
    void update(const std::uint64_t* bits) override { m_memory.update(m_code, bits); }
    void instruction_loaded(std::uint64_t i) override
    {
        // Just one of the registers sharing a memory may pass instructions on; otherwise a single
        // pulse would act, and be counted in erases, several times.
        if (m_hears) m_memory.instruction(i);
    }

private:
    TX7_MEMORY& m_memory;
    std::uint32_t m_code;
    bool m_hears;
};

}  // namespace

TEST_F(EngineTest, JbiWordLineCpldProgramsVerifiesAndBlankChecksOnTheMemory)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    // The pulses' waits pass at once.
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    // A failed ASSERT returns from the test early, so a destructor puts the clock back.
    struct CLOCK {
        ~CLOCK() { pji_sim_set_clock(nullptr); }
    } clock;
    // The CPLD alone: the template's chain check does not yet pass a
    // two-device chain of this device pair on the simulated cable.
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice TEV7S88\n");
    PGM_CHAIN_ELEMENT* cpld = add("TEV7S88", 0x01);
    cpld->create_pcf_tree(true);
    cpld->set_path(FIO_PATH(m_dir.file("tev7s88.pof")));
    cpld->get_pcf_info()->set_pof_filename(cpld->get_path());
    const PGMIO_DEVICE_CONSTANTS& k = *cpld->get_pcf_info()->get_tree()->front()->get_device_constants();
    // Each ADSR and MCSC register serves one half of the device, hence half of its LABs.
    const std::uint32_t n = k.m_n_labs_in_device / 2;
    const int part = int(cpld->get_pcf_info()->get_part_type());
    TX7_MEMORY memory(n, std::uint32_t(k.m_n_wlsr_bits), part == 558 || part == 574);
    for (std::uint32_t code : {30u, 22u, 26u, 34u, 38u})
        ASSERT_EQ(pji_sim_set_data_register(chain, 0, code, std::make_shared<TX7_REGISTER>(memory, code, code == 30)),
                  PJI_NO_ERROR);
    PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(cpld);
    // One bit per column of both halves: n = 8 gives 0xFFFF.
    const std::uint32_t low = (1u << (2 * n)) - 1;
    // Unused cells get zero in the design, and the same seed gives the same data on each run.
    auto fill = [&](std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns)
            for (std::uint32_t i = 0; column != nullptr && i < column->m_rows; ++i)
                column->data()[i] = rng() & column->used_mask()[i] & low;
        cpld->get_pcf_info()->set_obj_loaded(true);
    };
    // In the calls below, 0x01 programs, 0x02 verifies and 0x04 checks for blank.
    auto play = [&](std::uint32_t bits) {
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    };
    // Names the first word line that differs. The used mask is applied to the memory because
    // unused cells may read as ones while the design holds zeros there.
    auto holds = [&] {
        std::size_t columns = 0;
        for (std::uint32_t c = 0; c < entry.m_array_columns.size(); ++c) {
            PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
            if (column == nullptr) continue;
            ++columns;
            const Words& m = memory.words(int(c));
            for (std::uint32_t i = 0; i < column->m_rows; ++i)
                if ((m[i] & low & column->used_mask()[i]) != column->data()[i])
                    return std::string("WL ") + std::to_string(c);
        }
        // Guards against a pass that compared next to nothing because few columns were mapped.
        return columns > 100 ? std::string("ok") : std::string("few WLs");
    };
    // Two programs in turn: the second must erase what the first left.
    for (std::uint32_t seed : {3u, 4u}) {
        fill(seed);
        EXPECT_TRUE(play(0x01)) << m_messages.dump();
        EXPECT_EQ(holds(), "ok") << seed;
    }
    EXPECT_EQ(memory.erases, 2);
    EXPECT_TRUE(play(0x02)) << m_messages.dump();
    EXPECT_FALSE(play(0x04));
    // One changed bit of a WL from 89 up fails the verification.
    memory.words(130)[3] ^= 1u;
    EXPECT_FALSE(play(0x02));
    memory.words(130)[3] ^= 1u;
    // Word 40 is 5 * (15 - 7) + 0, read as bit 7 of pass 0, so this covers the five-pass read of
    // the low word lines.
    memory.words(5)[40] ^= 2u;
    EXPECT_FALSE(play(0x02));
    // Emptying the map makes every word line erased again and removes the changed bit as well.
    memory.memory.clear();
    EXPECT_TRUE(play(0x04)) << m_messages.dump();
}
