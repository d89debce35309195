// The STAPL byte code of the word-line CPLDs, played on the simulated chain
// (TX7: the chain's own model of the CPLD; TX7AE: a word-line memory behind
// the CPLD's registers, written here from the devices' register
// descriptions): PROGRAM leaves the column data in the
// memory and sets the security bits when asked, VERIFY passes and fails on
// a changed bit, BLANKCHECK fails on a programmed device, and a silicon ID
// other than the records' fails every action before anything is written.
// TX7AE: WL select 14, one data register under
// 26, 22, 30 and 18 whose update programs its zero bits, 10 erases.
#include <algorithm>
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

// The silicon ID that a device's records describe, in the word layout of a
// word-line read: value bit b of silicon-ID word k sits in word 5 (8 (h mod
// 2) + 7 - b) + k div 2N at bit h div 2 (h = k mod 2N), compared where mask
// has a one. TX7: record 0's masks, words 6 and 7 not compared, word 9 under
// 0x18 with (v & 0xFFE0) | 0x10. TX7AE: each record's own masks; a
// family-44 device in the per-WL sequence compares word 9 as 0 under 26.
void siid_rom(PGM_CHAIN_ELEMENT* e, bool tx7, bool family44, Words& value, Words& mask)
{
    const PGMIO_PCF_FILE_INFO* record = e->get_pcf_info()->get_tree()->front();
    const PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(e);
    const std::uint32_t labs = record->get_device_constants()->m_n_labs_in_device;
    value.assign(80, 0);
    mask.assign(80, 0);
    std::uint32_t next = 0;
    for (const PGMIO_PCF_WL_RECORD& r : entry.m_siid_records) {
        for (std::uint32_t k = r.m_first_word; k < r.m_first_word + r.m_n_words; ++k) {
            std::uint32_t v = record->get_sid_values()[next++];
            std::uint32_t g = (tx7 ? entry.m_siid_records[0] : r).m_words[k - r.m_first_word];
            if (tx7 && (k == 6 || k == 7)) continue;
            if (k == 9 && (tx7 || family44)) {
                g = tx7 ? 0x18 : 26;
                v = tx7 ? (v & 0xFFE0u) | 0x10u : 0;
            }
            const std::uint32_t h = k % (2 * labs), q = k / (2 * labs);
            for (std::uint32_t b = 0; b < 8; ++b) {
                if (!((g >> b) & 1u)) continue;
                const std::uint32_t w = 5 * (8 * (h % 2) + 7 - b) + q;
                mask[w] |= 1u << (h / 2);
                if ((v >> b) & 1u) value[w] |= 1u << (h / 2);
            }
        }
    }
}

// The words of a WL of the simulated TX7 CPLD (its row form: bit j of
// word k at k x L + j), all ones when erased.
Words tx7_words(PJI_SIM_WORDLINE_CPLD& cpld, int wl, std::uint32_t labs)
{
    Words words(80, 0xFFFFFFFFu);
    auto it = cpld.memory.find(wl);
    if (it == cpld.memory.end()) return words;
    for (std::uint32_t k = 0; k < 80; ++k)
        for (std::uint32_t j = 0; j < labs && k * labs + j < it->second.size(); ++j)
            if (!it->second[k * labs + j]) words[k] &= ~(1u << j);
    return words;
}

}  // namespace

TEST_F(EngineTest, JbiWordLineCpldProgramsVerifiesAndBlankChecksOnTheMemory)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    // The pulses' waits pass at once.
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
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
    const std::uint32_t n = k.m_n_labs_in_device / 2;
    PJI_SIM_WORDLINE_CPLD* sim = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(chain, 0, &sim), PJI_NO_ERROR);
    PJI_SIM_WORDLINE_CPLD& memory = *sim;
    memory.memory.clear();
    auto words = [&](int wl) { return tx7_words(memory, wl, 2 * n); };
    PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(cpld);
    const std::uint32_t low = (1u << (2 * n)) - 1;
    auto fill = [&](std::uint32_t seed) {
        std::mt19937 rng(seed);
        for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns)
            for (std::uint32_t i = 0; column != nullptr && i < column->m_rows; ++i)
                column->data()[i] = rng() & column->used_mask()[i] & low;
        cpld->get_pcf_info()->set_obj_loaded(true);
    };
    auto play = [&](std::uint32_t bits) {
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    };
    auto holds = [&] {
        std::size_t columns = 0;
        for (std::uint32_t c = 0; c < entry.m_array_columns.size(); ++c) {
            PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
            if (column == nullptr) continue;
            ++columns;
            const Words m = words(int(c));
            for (std::uint32_t i = 0; i < column->m_rows; ++i)
                if ((m[i] & low & column->used_mask()[i]) != column->data()[i])
                    return std::string("WL ") + std::to_string(c);
        }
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
    auto flip = [&](int wl, std::uint32_t word, std::uint32_t lab) {
        std::vector<bool>& bits = memory.image(wl);
        bits[word * 2 * n + lab] = !bits[word * 2 * n + lab];
    };
    flip(130, 3, 0);
    EXPECT_FALSE(play(0x02));
    flip(130, 3, 0);
    flip(5, 40, 1);
    EXPECT_FALSE(play(0x02));
    memory.memory.clear();
    EXPECT_TRUE(play(0x04)) << m_messages.dump();
    // The blank-check-only file (no program data) passes on it too.
    {
        cpld->set_operation_mask(0x04);
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        EXPECT_TRUE(pgme_jbi_play_chain(&algorithm, &m_chain, 0x04, nullptr, false, 0, true)) << m_messages.dump();
        cpld->set_operation_mask(0x01);
    }
    // Another silicon ID: every action fails before anything is written.
    const auto rom_bit = memory.rom.find(5 * 7 * 2 * n);  // word 0, value bit 0
    ASSERT_NE(rom_bit, memory.rom.end());
    rom_bit->second = !rom_bit->second;
    for (std::uint32_t bits : {0x01u, 0x02u, 0x04u, 0x80u}) EXPECT_FALSE(play(bits)) << bits;
    EXPECT_EQ(memory.erases, 2);
    for (const auto& wl : memory.memory)
        EXPECT_EQ(std::find(wl.second.begin(), wl.second.end(), false), wl.second.end()) << wl.first;
    rom_bit->second = !rom_bit->second;
    // Asked for by the image or by the entry's secure operation, the
    // security bit clears the whole security WL (151, of 16 words) of the
    // device and leaves the design's WLs as programmed (data of WLs 0-2
    // only, to keep the runs short).
    ASSERT_EQ(entry.m_security_records.size(), 1u);
    EXPECT_EQ(entry.m_security_records[0].m_wl, 151u);
    for (std::size_t c = 3; c < entry.m_array_columns.size(); ++c) {
        delete entry.m_array_columns[c];
        entry.m_array_columns[c] = nullptr;
    }
    for (bool by_image : {true, false}) {
        SCOPED_TRACE(by_image ? "image" : "operation");
        memory.memory.clear();
        if (by_image)
            cpld->get_pcf_info()->set_obj_security(1);
        else
            cpld->set_operation_mask(0x11);
        EXPECT_TRUE(play(0x01)) << m_messages.dump();
        cpld->get_pcf_info()->set_obj_security(0);
        cpld->set_operation_mask(0x01);
        for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(words(151)[x] & low, 0u) << x;
        EXPECT_EQ(holds(), "few WLs");
    }
    EXPECT_EQ(memory.erases, 4);
}

namespace {

// The TX7AE memory: the data-register image (G + 80N bits) of every WL. WL
// select (14) holds one bit at L - w - 1; an update of the data register
// programs its zero bits, a capture reads the WL (at WL 1 the silicon ID
// where the ROM has it); after a data access the next one moves to the next
// WL unless another WL is selected or an instruction other than the WL
// select, 18 and the margins is loaded in between; 10 erases.
struct TX7AE_MEMORY {
    TX7AE_MEMORY(std::uint32_t wlsr, std::uint32_t data) : wlsr_length(wlsr), data_length(data) {}
    std::vector<bool>& image(int wl)
    {
        auto it = memory.find(wl);
        if (it == memory.end()) it = memory.emplace(wl, std::vector<bool>(data_length, true)).first;
        return it->second;
    }
    void capture(std::uint64_t* bits)
    {
        if (armed) ++w;
        armed = false;
        const std::vector<bool>& m = image(w);
        for (std::uint32_t i = 0; i < data_length; ++i) {
            auto rom = w == 1 ? this->rom.find(i) : this->rom.end();
            const bool bit = rom != this->rom.end() ? rom->second : m[i];
            bits[i / 64] = bit ? bits[i / 64] | (1ull << (i % 64)) : bits[i / 64] & ~(1ull << (i % 64));
        }
    }
    void update(const std::uint64_t* bits)
    {
        std::vector<bool>& m = image(w);
        for (std::uint32_t i = 0; i < data_length; ++i)
            if (!((bits[i / 64] >> (i % 64)) & 1u)) m[i] = false;
        armed = true;
    }
    void select(const std::uint64_t* bits)
    {
        int selected = -1;
        for (std::uint32_t i = 0; i < wlsr_length && selected < 0; ++i)
            if ((bits[i / 64] >> (i % 64)) & 1u) selected = int(wlsr_length - 1 - i);
        if (selected != w) armed = false;
        w = selected;
    }
    std::uint32_t wlsr_length, data_length;
    int w = -1;
    bool armed = false;
    int erases = 0;
    std::map<int, std::vector<bool>> memory;  // absent: erased
    std::map<std::uint32_t, bool> rom;        // silicon-ID bits of WL 1
};

class TX7AE_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    TX7AE_REGISTER(TX7AE_MEMORY& m, std::uint32_t code) : m_memory(m), m_code(code) {}
    std::uint32_t length() const override { return m_code == 14 ? m_memory.wlsr_length : m_memory.data_length; }
    void capture(std::uint64_t* bits) override
    {
        if (m_code == 14) {
            for (std::uint32_t i = 0; i < length(); ++i) bits[i / 64] &= ~(1ull << (i % 64));
            return;
        }
        m_memory.capture(bits);
    }
    void update(const std::uint64_t* bits) override
    {
        if (m_code == 14)
            m_memory.select(bits);
        else
            m_memory.update(bits);
    }
    void instruction_loaded(std::uint64_t i) override
    {
        if (m_code != 14) return;
        if (i != 14 && i != 18 && i != 22 && i != 26 && i != 30) m_memory.armed = false;
        if (i == 10) {
            m_memory.memory.clear();
            ++m_memory.erases;
        }
    }

private:
    TX7AE_MEMORY& m_memory;
    std::uint32_t m_code;
};

// Register position of bit b of LAB word j (j < 80) in a TX7AE data register
// of n LAB pairs and G GIA bits: the second LAB half (bits n + c) at group
// n - c - 1 from 0, the first half (bits c) at group c after the GIA bits.
std::uint32_t tx7ae_position(std::uint32_t j, std::uint32_t b, std::uint32_t n, std::uint32_t g)
{
    return b >= n ? 80 * (n - (b - n) - 1) + 79 - j : 80 * n + g + 80 * b + 79 - j;
}

// The data-register image of a WL's words: LAB words as above, GIA bit j at
// 80n + G - 1 - j from word 80 + k under the record's GIA mask of j, k
// counting the bits since that mask last changed.
std::vector<bool> tx7ae_image(const PGMIO_PCF_FILE_INFO* record, const std::uint32_t* words, std::uint32_t n,
                              std::uint32_t g)
{
    std::vector<bool> image(g + 160 * n, false);
    for (std::uint32_t j = 0; j < 80; ++j)
        for (std::uint32_t b = 0; b < 2 * n; ++b) image[tx7ae_position(j, b, n, g)] = (words[j] >> b) & 1u;
    std::uint32_t k = 0;
    for (std::uint32_t j = 0; j < g; ++j) {
        if (j != 0 && record->get_gia_mask(j) != record->get_gia_mask(j - 1)) k = 0;
        image[80 * n + g - 1 - j] = (words[80 + k++] & record->get_gia_mask(j)) != 0;
    }
    return image;
}

}  // namespace

TEST_F(EngineTest, JbiTx7aeCpldsProgramVerifyAndBlankCheckOnTheMemory)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    struct CLOCK {
        ~CLOCK() { pji_sim_set_clock(nullptr); }
    } clock;
    // TEV7B72 (family 44) programs in the per-WL sequence, TEV7AE48 not;
    // the second device runs the steps that differ (program, verify, the
    // security bits) only.
    std::vector<std::unique_ptr<TX7AE_MEMORY>> memories;
    for (const char* name : {"TEV7AE48", "TEV7B72"}) {
        const bool all = name == std::string("TEV7AE48");
        SCOPED_TRACE(name);
        m_chain.clear();
        PJI_CHAIN* chain = load(std::string("cable USB-Fennick USB-0\ndevice ") + name + "\n");
        PGM_CHAIN_ELEMENT* cpld = add(name, 0x01);
        cpld->create_pcf_tree(true);
        cpld->set_path(FIO_PATH(m_dir.file(std::string(name) + ".pof")));
        cpld->get_pcf_info()->set_pof_filename(cpld->get_path());
        const PGMIO_PCF_FILE_INFO* record = cpld->get_pcf_info()->get_tree()->front();
        const PGMIO_DEVICE_CONSTANTS& k = *record->get_device_constants();
        const std::uint32_t n = k.m_n_labs_in_device / 2, g = std::uint32_t(k.m_n_gia_bits);
        ASSERT_EQ(std::uint32_t(k.m_n_mcsc_bits), g + 160 * n);
        memories.push_back(std::make_unique<TX7AE_MEMORY>(std::uint32_t(k.m_n_wlsr_bits), g + 160 * n));
        TX7AE_MEMORY& memory = *memories.back();
        for (std::uint32_t code : {14u, 26u, 22u, 30u, 18u})
            ASSERT_EQ(pji_sim_set_data_register(chain, 0, code, std::make_shared<TX7AE_REGISTER>(memory, code)),
                      PJI_NO_ERROR);
        Words value, mask;
        siid_rom(cpld, false, name == std::string("TEV7B72"), value, mask);
        for (std::uint32_t j = 0; j < 80; ++j)
            for (std::uint32_t b = 0; b < 2 * n; ++b)
                if ((mask[j] >> b) & 1u) memory.rom[tx7ae_position(j, b, n, g)] = (value[j] >> b) & 1u;
        ASSERT_FALSE(memory.rom.empty());
        PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(cpld);
        auto fill = [&](std::uint32_t seed) {
            std::mt19937 rng(seed);
            for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns)
                for (std::uint32_t i = 0; column != nullptr && i < column->m_rows; ++i)
                    column->data()[i] = seed == 0 ? 0xFFFFFFFFu : rng();
            cpld->get_pcf_info()->set_obj_loaded(true);
        };
        auto play = [&](std::uint32_t bits) {
            PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
            m_messages.clear();
            return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
        };
        auto holds = [&] {
            std::size_t columns = 0;
            for (std::uint32_t c = 0; c < entry.m_array_columns.size(); ++c) {
                PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
                if (column == nullptr || column->m_rows == 0) continue;
                ++columns;
                if (memory.image(int(c)) != tx7ae_image(record, column->data(), n, g))
                    return std::string("WL ") + std::to_string(c);
            }
            return columns >= 12 ? std::string("ok") : std::string("few WLs");
        };
        for (std::uint32_t seed : {3u, 4u}) {
            if (!all && seed == 3) continue;
            fill(seed);
            EXPECT_TRUE(play(0x01)) << m_messages.dump();
            EXPECT_EQ(holds(), "ok") << seed;
        }
        EXPECT_EQ(memory.erases, all ? 2 : 1);
        EXPECT_TRUE(play(0x02)) << m_messages.dump();
        if (all) {
            EXPECT_FALSE(play(0x04));
            // One changed bit of WL 5 (selected by moving on from WL 4).
            memory.image(5)[7] = !memory.image(5)[7];
            EXPECT_FALSE(play(0x02));
            memory.image(5)[7] = !memory.image(5)[7];
            EXPECT_TRUE(play(0x02)) << m_messages.dump();
            // Another silicon ID: every action fails before anything is written.
            memory.rom.begin()->second = !memory.rom.begin()->second;
            for (std::uint32_t bits : {0x01u, 0x02u, 0x04u, 0x80u}) EXPECT_FALSE(play(bits)) << bits;
            EXPECT_EQ(memory.erases, 2);
            EXPECT_EQ(holds(), "ok");
            memory.rom.begin()->second = !memory.rom.begin()->second;
            EXPECT_TRUE(play(0x80)) << m_messages.dump();
            EXPECT_TRUE(memory.memory.empty());
            EXPECT_TRUE(play(0x04)) << m_messages.dump();
            // The REV0 sequence (18 before the data, no second selection).
            PGM_TEST::SettingOverride rev0("SVF_TX7AE_USE_REV0_PROG_ALG", "on");
            fill(5);
            EXPECT_TRUE(play(0x01)) << m_messages.dump();
            EXPECT_EQ(holds(), "ok");
        }
        // Asked for, the security bits of WL 1 take the security record's
        // values (here zeros, which clear GIA bits) over an all-ones image.
        fill(0);
        ASSERT_FALSE(entry.m_security_records.empty());
        for (PGMIO_PCF_WL_RECORD& r : entry.m_security_records) std::fill(r.m_words.begin(), r.m_words.end(), 0u);
        Words words(g + 80, 0xFFFFFFFFu);
        for (const PGMIO_PCF_WL_RECORD& r : entry.m_security_records)
            for (std::uint32_t i = 0; i < r.m_n_words; ++i) words[r.m_first_word + i] = r.m_words[i];
        cpld->get_pcf_info()->set_obj_security(1);
        EXPECT_TRUE(play(0x01)) << m_messages.dump();
        cpld->get_pcf_info()->set_obj_security(0);
        const std::vector<bool> secured = tx7ae_image(record, words.data(), n, g);
        EXPECT_NE(std::count(secured.begin(), secured.end(), false), 0);
        EXPECT_EQ(memory.image(1), secured);
    }
}

// A TX7S device of an interleaving die (group C: TEV7S128, die 558, 16
// LABs) on the chain's model: its silicon ID matches, a few WLs of both
// lengths program and verify, and one changed cell fails the verify.
TEST_F(EngineTest, JbiTx7InterleavedDieProgramsAndVerifies)
{
    PGM_TEST::EnvOverride temporary("TMPDIR", m_dir.path());
    pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
    struct CLOCK {
        ~CLOCK() { pji_sim_set_clock(nullptr); }
    } clock;
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice TEV7S128\n");
    PGM_CHAIN_ELEMENT* cpld = add("TEV7S128", 0x01);
    ASSERT_TRUE(cpld->create_pcf_tree(true));
    cpld->set_path(FIO_PATH(m_dir.file("tev7s128.pof")));
    cpld->get_pcf_info()->set_pof_filename(cpld->get_path());
    ASSERT_EQ(cpld->get_pcf_info()->get_tree()->front()->get_device_constants()->m_n_labs_in_device, 16);
    PJI_SIM_WORDLINE_CPLD* memory = nullptr;
    ASSERT_EQ(pji_sim_wordline_cpld(chain, 0, &memory), PJI_NO_ERROR);
    memory->memory.clear();
    PGMIO_PCF_MAPPED_DATA& entry = PGM_TEST::wl_entry(cpld);
    std::mt19937 rng(5);
    for (std::uint32_t c = 0; c < entry.m_array_columns.size(); ++c) {
        PGMIO_PCF_MAPPED_COLUMN*& column = entry.m_array_columns[c];
        if (c != 3 && c != 94 && c != 129) {
            delete column;
            column = nullptr;
        }
        for (std::uint32_t i = 0; column != nullptr && i < column->m_rows; ++i)
            column->data()[i] = rng() & column->used_mask()[i] & 0xFFFFu;
    }
    cpld->get_pcf_info()->set_obj_loaded(true);
    auto play = [&](std::uint32_t bits) {
        PGME_ALGORITHM algorithm(&m_programmer, &m_chain, chain, "JBC", "test", "1.0", false);
        m_messages.clear();
        return pgme_jbi_play_chain(&algorithm, &m_chain, bits, nullptr);
    };
    ASSERT_TRUE(play(0x01)) << m_messages.dump();
    for (std::uint32_t c : {3u, 94u, 129u}) {
        PGMIO_PCF_MAPPED_COLUMN* column = entry.m_array_columns[c];
        const Words m = tx7_words(*memory, int(c), 16);
        for (std::uint32_t i = 0; i < column->m_rows; ++i)
            EXPECT_EQ(m[i] & column->used_mask()[i], column->data()[i]) << "WL " << c << " word " << i;
    }
    EXPECT_EQ(memory->cut_short, 0);
    std::vector<bool>& wl = memory->image(94);
    *std::find(wl.begin(), wl.end(), false) = true;
    EXPECT_FALSE(play(0x02));
}
