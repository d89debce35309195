// The TX7AE word-line CPLD algorithm on the simulated chain's word-line
// CPLD: the WL address register selects a WL by one bit at L - w - 1, the
// data register holds a word-line image that the program instruction
// writes (its zero bits program) once its pulse has had its time, reads
// capture the selected WL (at WL 1 the silicon-ID ROM where it has bits),
// and a read or program after a read or program moves on to the next WL
// unless another WL is selected. The bulk erase clears the memory.
#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "pgm_test_support.h"
#include "pgm_word_line_fixture.h"
#include "pgme_test_fixture.h"
#include "pgme_tx7ae_algorithm.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_jtag_bsr_export.h"
#include "pgmio_tx7ae_layout_export.h"

using PGME_TEST::EngineTest;

namespace {

using Words = std::vector<std::uint32_t>;
using Image = std::vector<bool>;

// Register position of bit b of LAB word j in a data register of n LAB
// pairs and G GIA bits: LAB b >= n is bit b - n of the upper half, else bit
// b of the lower half; row order 'A' and 'B' of their dies, else the default.
std::uint32_t position(std::uint32_t j, std::uint32_t b, std::uint32_t n, std::uint32_t g, char order = 0)
{
    const bool upper = b >= n;
    const std::uint32_t i = upper ? b - n : b;
    const std::uint32_t s = (i % 4 == 1 || i % 4 == 2) ? 8u : 0u;
    std::uint32_t row = upper ? n - i - 1 : i;
    if (order == 'A') row = (~i & 4u) | (i & 3u);
    if (order == 'B') row = upper ? n - (s | (i >> 1)) - 1 : (s | (i >> 1));
    return upper ? 80 * row + 79 - j : 80 * n + g + 80 * row + 79 - j;
}

// The register image of a row (80 LAB words, then GIA words under the
// record's GIA masks, the word counting the bits since the mask changed).
Image row_image(const PGMIO_PCF_FILE_INFO* record, const Words& words, std::uint32_t n, std::uint32_t g,
                char order = 0)
{
    Image image(g + 160 * n, false);
    for (std::uint32_t j = 0; j < 80; ++j)
        for (std::uint32_t b = 0; b < 2 * n; ++b) image[position(j, b, n, g, order)] = (words[j] >> b) & 1u;
    std::uint32_t k = 0;
    for (std::uint32_t j = 0; j < g; ++j) {
        if (j != 0 && record->get_gia_mask(j) != record->get_gia_mask(j - 1)) k = 0;
        image[80 * n + g - 1 - j] = (words[80 + k++] & record->get_gia_mask(j)) != 0;
    }
    return image;
}

unsigned code(const PGM_CHAIN_ELEMENT* e, unsigned slot)
{
    const PGM_BIT_ARRAY& a = e->instr(PGM_INSTR_NAME(slot));
    return a.n_bits() ? a.get_data_in_dword(0, std::min(10u, a.n_bits())) : 1023;
}

class Tx7aeTest : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        use("TEV7AE48", 0);
    }
    // The chain holds the device alone (its dies' row order given).
    void use(const std::string& name, char order)
    {
        pji_sim_set_clock(std::make_shared<PJI_SIM_MANUAL_CLOCK>());
        m_order = order;
        PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice " + name + "\n");
        m_cpld = add(name.c_str(), 0x01);
        m_cpld->create_pcf_tree(true);
        m_cpld->set_path(FIO_PATH(m_dir.file(name + ".pof")));
        m_cpld->get_pcf_info()->set_pof_filename(m_cpld->get_path());
        m_record = m_cpld->get_pcf_info()->get_tree()->front();
        const PGMIO_DEVICE_CONSTANTS& k = *m_record->get_device_constants();
        m_n = k.m_n_labs_in_device / 2;
        m_g = std::uint32_t(k.m_n_gia_bits);
        ASSERT_EQ(pji_sim_wordline_cpld(chain, 0, &m_memory), PJI_NO_ERROR);
        ASSERT_EQ(m_memory->wlsr, std::uint32_t(k.m_n_wlsr_bits));
        ASSERT_EQ(m_memory->length, m_g + 160 * m_n);
        m_memory->memory.clear();  // whatever an earlier run left in the state folder
        // The device comes with its silicon ID in the ROM cells of WL 1.
        const std::map<std::uint32_t, bool> preloaded = m_memory->rom;
        set_rom(sid_values());
        EXPECT_EQ(preloaded, m_memory->rom);
        fill(7);
    }
    void TearDown() override
    {
        pji_sim_set_clock(nullptr);
        EngineTest::TearDown();
    }
    Words sid_values() const
    {
        return Words(m_record->get_sid_values(), m_record->get_sid_values() + m_record->get_sid_length());
    }
    // The silicon-ID ROM: value a in row words a / 2L (+ 40 for odd a) + 5t
    // at bit (a / 2) mod L (row order A: ((NOT (a XOR 2a)) AND 4) OR
    // (a >> 2)), its bit 7 - t.
    void set_rom(const Words& values)
    {
        m_memory->rom.clear();
        const std::uint32_t labs = 2 * m_n;
        for (std::uint32_t a = 0; a < values.size(); ++a)
            for (std::uint32_t t = 0; t < 8; ++t) {
                const std::uint32_t w = a / (2 * labs) + (a % 2 ? 40 : 0) + 5 * t;
                const std::uint32_t b = m_order == 'A' ? ((~(a ^ 2 * a)) & 4u) | (a >> 2) : (a / 2) % labs;
                m_memory->rom[position(w, b, m_n, m_g, m_order)] = (values[a] >> (7 - t)) & 1u;
            }
    }
    PGMIO_PCF_MAPPED_DATA& entry() { return PGM_TEST::wl_entry(m_cpld); }
    // Random design data of WLs 2 and up, as the finalised records hold it.
    void fill(std::uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (PGMIO_PCF_MAPPED_COLUMN* c : entry().m_array_columns)
            for (std::uint32_t i = 0; c && i < c->m_rows; ++i) {
                std::uint32_t w = rng();
                // A GIA word holds one cell per GIA mask (0x0F, 0xF0): all its bits alike.
                if (c->m_first + i >= 80) w = ((w & 1u) ? 0x0Fu : 0u) | ((w & 2u) ? 0xF0u : 0u);
                c->data()[i] = w & c->used_mask()[i] & c->program_mask()[i];
            }
        m_cpld->get_pcf_info()->set_obj_loaded(true);
    }
    // The WL whose memory differs from the records ("ok" when none does).
    std::string holds()
    {
        const auto& columns = entry().m_array_columns;
        for (std::uint32_t c = 2; c < columns.size(); ++c) {
            Words row(80 + m_g, 0xFFFFFFFFu);
            std::copy(columns[c]->data(), columns[c]->data() + columns[c]->m_rows, row.begin() + columns[c]->m_first);
            if (m_memory->image(int(c)) != row_image(m_record, row, m_n, m_g, m_order))
                return "WL " + std::to_string(c);
        }
        return columns.size() > 4 ? "ok" : "few WLs";
    }
    bool run(std::uint32_t ops)
    {
        m_cpld->set_operation_mask(ops);
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
    }
    unsigned count(unsigned id) const
    {
        const std::vector<unsigned> all = ids();
        return unsigned(std::count(all.begin(), all.end(), id));
    }

    PGM_CHAIN_ELEMENT* m_cpld = nullptr;
    const PGMIO_PCF_FILE_INFO* m_record = nullptr;
    std::uint32_t m_n = 0, m_g = 0;
    PJI_SIM_WORDLINE_CPLD* m_memory = nullptr;
    char m_order = 0;
};

}  // namespace

TEST_F(Tx7aeTest, ProgramVerifyAndBlankCheckOnTheMemory)
{
    m_memory->image(3)[5] = false;  // not blank at first
    EXPECT_FALSE(run(0x04));
    EXPECT_EQ(count(209026), 1u) << m_messages.dump();
    EXPECT_TRUE(run(0x03)) << m_messages.dump();
    EXPECT_EQ(m_memory->erases, 1);
    EXPECT_EQ(holds(), "ok");
    EXPECT_TRUE(run(0x02)) << m_messages.dump();
    // One changed cell of WL 5 (reached by moving on from WL 4).
    m_memory->image(5)[7] = !m_memory->image(5)[7];
    EXPECT_FALSE(run(0x02));
    EXPECT_EQ(count(209027), 1u) << m_messages.dump();
    m_memory->image(5)[7] = !m_memory->image(5)[7];
    // Blank check of the programmed device fails once, at the first WL read.
    EXPECT_FALSE(run(0x04));
    EXPECT_EQ(count(209026), 1u);
    // Erase alone, then the blank check passes; new data programs again.
    EXPECT_TRUE(run(0x80)) << m_messages.dump();
    EXPECT_TRUE(m_memory->memory.empty());
    EXPECT_TRUE(run(0x04)) << m_messages.dump();
    fill(8);
    EXPECT_TRUE(run(0x01)) << m_messages.dump();
    EXPECT_EQ(holds(), "ok");
    EXPECT_EQ(m_memory->erases, 3);
    // With the ISP clamp the boundary-scan cells are sampled and the
    // clamped enter instruction is used.
    m_memory->loaded.clear();
    fill(9);
    EXPECT_TRUE(run(0x41)) << m_messages.dump();
    EXPECT_EQ(holds(), "ok");
    const auto& loaded = m_memory->loaded;
    const auto sample = std::find(loaded.begin(), loaded.end(), code(m_cpld, 1));
    EXPECT_NE(sample, loaded.end());
    EXPECT_NE(std::find(sample, loaded.end(), code(m_cpld, 5)), loaded.end());
    EXPECT_EQ(code(m_cpld, 5), m_cpld->get_jtag_bsr()->use_isp_clamp() ? 0x0CEu : 0x332u);
}

// Devices whose dies store their rows in the other orders (A: 16 LABs, B:
// 32): the silicon ID is read from their ROM, the data lands in the rows
// their order puts it in, blank-check fails on it until an erase.
TEST_F(Tx7aeTest, DevicesOfEveryRowOrder)
{
    const std::pair<const char*, char> devices[] = {{"TEV7AE80", 'A'}, {"TEV7AE128", 'B'}};
    for (const auto& [name, order] : devices) {
        SCOPED_TRACE(name);
        m_chain.clear();
        m_elements.clear();
        use(name, order);
        EXPECT_TRUE(run(0x03)) << m_messages.dump();
        EXPECT_NE(m_messages.dump().find(std::string("silicon ID is ") + std::string(name).substr(0, 8)),
                  std::string::npos)
            << m_messages.dump();
        EXPECT_EQ(holds(), "ok");
        EXPECT_FALSE(run(0x04));
        EXPECT_TRUE(run(0x80)) << m_messages.dump();
        EXPECT_TRUE(run(0x04)) << m_messages.dump();
    }
}

TEST_F(Tx7aeTest, SiliconIdAndParameters)
{
    // Another silicon ID: refused with the message before anything is erased.
    Words other = sid_values();
    other[3] ^= 0x10;
    set_rom(other);
    EXPECT_FALSE(run(0x01));
    EXPECT_EQ(count(209025), 1u) << m_messages.dump();
    EXPECT_EQ(m_memory->erases, 0);
    EXPECT_EQ(m_memory->pulses, 0);
    // The matching ID is shown; the device's codes set the times only with
    // flag bit 18: A = 0xE5 gives 12 ms and 500 ms, B = 0x60 12000 mV.
    std::uint16_t* sid = m_record->get_sid_values();
    const Words saved = sid_values();
    PGMIO_PCF_PARAMETERS* p = m_record->get_pcf_parameters();
    const std::uint32_t flags = p->flags;
    for (bool bit18 : {false, true}) {
        sid[8] = 0xE5;
        sid[9] = 0x60;
        p->flags = bit18 ? flags | 0x40000u : flags;
        set_rom(sid_values());
        PGME_JTAG_CHAIN jtag(m_chain);
        PGME_TX7AE_ALGORITHM algorithm(&m_programmer, &jtag, m_programmer.get_chain_id());
        m_messages.clear();
        ASSERT_TRUE(algorithm.init(0)) << m_messages.dump();
        EXPECT_TRUE(algorithm.read_silicon_id(0)) << m_messages.dump();
        EXPECT_EQ(count(209018), 1u);
        EXPECT_EQ(algorithm.vpp(), 12000u);
        EXPECT_EQ(algorithm.tprogram(), bit18 ? 12u : 10u);
        EXPECT_EQ(algorithm.terase(), bit18 ? 500u : 100u);
        EXPECT_TRUE(algorithm.end(PGME_ALL_DEVICES)) << m_messages.dump();
    }
    std::copy(saved.begin(), saved.end(), sid);
    // The lenient rule (flag bit 16, technology 1) forgives the last value only.
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_TX7AE_ALGORITHM algorithm(&m_programmer, &jtag, m_programmer.get_chain_id());
    for (bool lenient : {false, true}) {
        p->flags = lenient ? flags | 0x10000u : flags;
        for (std::size_t changed : {std::size_t(9), std::size_t(4)}) {
            Words values = saved;
            values[changed] ^= 0x01;
            EXPECT_EQ(algorithm.match_silicon_id(values.data(), m_cpld), lenient && changed == 9) << changed;
        }
        EXPECT_TRUE(algorithm.match_silicon_id(saved.data(), m_cpld));
    }
    p->flags = flags;
}

TEST_F(Tx7aeTest, ExamineSecureAndEnd)
{
    ASSERT_TRUE(run(0x01)) << m_messages.dump();
    const std::vector<PGMIO_PCF_MAPPED_COLUMN*>& columns = entry().m_array_columns;
    Words programmed(columns[6]->data(), columns[6]->data() + columns[6]->m_rows);
    fill(99);
    EXPECT_TRUE(run(0x08)) << m_messages.dump();
    EXPECT_TRUE(std::equal(programmed.begin(), programmed.end(), columns[6]->data()));
    ASSERT_NE(m_cpld->get_bitfield(), nullptr);
    // The examined image: the JEDEC image, in an image of the record's bit
    // count (the programming object file's size).
    const PGMIO_PCF_INFO* info = m_cpld->get_pcf_info();
    const std::uint32_t jed_bits = info->get_jed_bits_size();
    ASSERT_LT(jed_bits, info->get_tree()->at(info->get_device_tree())->get_device_bit_count(true));
    EXPECT_EQ(m_cpld->get_bitfield()->get_bit_size(),
              info->get_tree()->at(info->get_device_tree())->get_device_bit_count(true));
    EXPECT_TRUE(std::equal(info->get_jed_buf(), info->get_jed_buf() + jed_bits / 8,
                           m_cpld->get_bitfield()->get_base_address()));
    // Secure alone with a file verifies first, then writes the security
    // words into WL 1 over ones.
    const int pulses = m_memory->pulses;
    EXPECT_TRUE(run(0x10)) << m_messages.dump();
    EXPECT_EQ(m_memory->pulses, pulses + 1);
    Words row(80 + m_g, 0xFFFFFFFFu);
    ASSERT_FALSE(entry().m_security_records.empty());
    for (const PGMIO_PCF_WL_RECORD& r : entry().m_security_records)
        for (std::uint32_t i = 0; i < r.m_n_words; ++i) row[r.m_first_word + i] = r.m_words[i];
    EXPECT_EQ(m_memory->image(1), row_image(m_record, row, m_n, m_g));
}

// Word-line fuse data: counts under the chosen mask, none while no WL holds
// a programmed cell; the security fields set or clear their bits.
TEST_F(Tx7aeTest, DifferingWordsAndSecurityBits)
{
    PGMIO_PCF_MAPPED_COLUMN* c = entry().m_array_columns[4];
    auto reset = [&] {
        for (PGMIO_PCF_MAPPED_COLUMN* x : entry().m_array_columns)
            for (std::uint32_t i = 0; x && i < x->m_rows; ++i) {
                x->used_mask()[i] = 0xF;
                x->program_mask()[i] = 0x3;
                x->data()[i] = x->reserved()[i] = 0xFFFFFFFFu;
            }
    };
    struct CASE {
        std::uint32_t expected, read;
        bool primary;
        unsigned count;
    };
    const CASE cases[] = {
        {0xFFFFFFFEu, 0xFFFFFFFFu, true, 1},   // programmed cell, differs under both masks
        {0xFFFFFFF7u, 0xFFFFFFFFu, true, 1},   // differs, but no programmed cell under 0x3: 0
        {0xFFFFFFF7u, 0xFFFFFFFFu, false, 0},  // outside the secondary mask
        {0xFFFFFFFEu, 0xFFFFFFFCu, true, 1},  {0xFFFFFFEFu, 0xFFFFFFFFu, true, 0},  // outside the primary mask
    };
    for (const CASE& k : cases) {
        reset();
        c->data()[9] = k.expected;
        c->reserved()[9] = k.read;
        // With technology 1 a programmed cell reads 0 under the secondary
        // mask; without one anywhere, nothing is counted.
        const bool programmed = ((k.expected & 3u) != 3u) || ((k.read & 3u) != 3u);
        EXPECT_EQ(PGME_TX7AE_ALGORITHM::count_differing_words(k.primary, m_cpld), programmed ? k.count : 0u)
            << std::hex << k.expected;
    }
    reset();
    for (PGMIO_PCF_MAPPED_COLUMN* x : entry().m_array_columns)
        if (x) x->data()[0] = 0;  // every WL has programmed cells
    EXPECT_EQ(PGME_TX7AE_ALGORITHM::count_differing_words(true, m_cpld), unsigned(entry().m_array_columns.size()));
    // Security fields (kind 1024): records without them change nothing;
    // with one the bits are set (technology 1), twice as once.
    reset();
    PGME_TX7AE_ALGORITHM::patch_security_bits(false, m_cpld);
    EXPECT_EQ(c->reserved()[2], 0xFFFFFFFFu);
    std::vector<PGMIO_PCF_FIELD*>* fields = m_record->get_data_fields();
    ASSERT_NE(fields, nullptr);
    PGMIO_PCF_FIELD field(4, 2, 1, 2, 0x30, 1024, 0);
    fields->push_back(&field);
    c->reserved()[2] = c->reserved()[3] = 0;
    PGME_TX7AE_ALGORITHM::patch_security_bits(false, m_cpld);
    PGME_TX7AE_ALGORITHM::patch_security_bits(false, m_cpld);
    fields->pop_back();
    EXPECT_EQ(c->reserved()[2], 0x30u);
    EXPECT_EQ(c->reserved()[3], 0x30u);
    EXPECT_EQ(c->reserved()[4], 0xFFFFFFFFu);
}

// The row form: pack and unpack are inverses over the bits the layout
// covers, in every LAB order; values are taken 8 bits from every fifth word.
TEST_F(Tx7aeTest, RowFormAndValues)
{
    std::mt19937 rng(5);
    // The other LAB orders need 16 and 32 LABs.
    for (auto [die, labs] : {std::pair{0, 4u}, {555, 16u}, {556, 32u}}) {
        Words row(PGME_TX7AE_ALGORITHM::ROW_WORDS), back(PGME_TX7AE_ALGORITHM::ROW_WORDS, 0);
        for (std::uint32_t& w : row) w = rng();
        std::vector<std::uint8_t> bits((m_g + 80 * labs + 7) / 8);
        ASSERT_TRUE(pgmio_tx7ae_register(bits.data(), m_g, labs, row.data(), unsigned(row.size()), die, m_record));
        ASSERT_TRUE(pgmio_tx7ae_unpack(bits.data(), m_g, labs, back.data(), unsigned(back.size()), die, m_record));
        const std::uint32_t lab_mask = labs == 32 ? 0xFFFFFFFFu : (1u << labs) - 1;
        for (std::uint32_t k = 0; k < 80; ++k) EXPECT_EQ(back[k], row[k] & lab_mask) << die << " " << k;
        for (std::uint32_t j = 0; j < m_g; ++j) {
            const std::uint32_t m = m_record->get_gia_mask(j), word = 80 + (j % 8);
            EXPECT_EQ(back[word] & m, (row[word] & m) != 0 ? m : 0u) << die << " GIA " << j;
        }
    }
    // Eight LABs: value 0 in words 0, 5 .. 35 at bit 0, value 1 from word
    // 40, value 16 from word 1.
    PGM_TEST::WL_SHAPE shape(m_cpld, 8, 40, 0, int(8 * 80 + m_g), int(m_g));
    PGME_JTAG_CHAIN jtag(m_chain);
    PGME_TX7AE_ALGORITHM algorithm(&m_programmer, &jtag, m_programmer.get_chain_id());
    const struct {
        unsigned index, first_word, bit;
    } cases[] = {{0, 0, 0}, {1, 40, 0}, {16, 1, 0}, {6, 0, 3}};
    for (const auto& c : cases) {
        Words row(PGME_TX7AE_ALGORITHM::ROW_WORDS, 0);
        const std::uint32_t value = 0xA6;
        for (std::uint32_t t = 0; t < 8; ++t)
            if ((value >> (7 - t)) & 1u) row[c.first_word + 5 * t] |= 1u << c.bit;
        algorithm.pack_word_line(row.data(), m_cpld);
        m_cpld->vdata() = m_cpld->pdata();
        EXPECT_EQ(algorithm.extract_row_value(c.index, m_cpld), value) << c.index;
        EXPECT_EQ(algorithm.extract_row_value(c.index + 2, m_cpld), 0u) << c.index;
    }
}

// Word lines 0 and 1 only: the blank check reads nothing and passes.
TEST_F(Tx7aeTest, BlankCheckOfTheFirstTwoWordLines)
{
    std::vector<PGMIO_PCF_MAPPED_COLUMN*>& columns = entry().m_array_columns;
    for (std::size_t c = 2; c < columns.size(); ++c) delete columns[c];
    columns.resize(2);
    m_memory->image(3)[5] = false;
    EXPECT_TRUE(run(0x04)) << m_messages.dump();
    EXPECT_EQ(count(209026), 0u);
}

// A WL without data after one with data is not addressed: the device moves
// on by itself and takes the previous WL's data again.
TEST_F(Tx7aeTest, WordLineWithoutDataFollowsThePreviousOne)
{
    std::vector<PGMIO_PCF_MAPPED_COLUMN*>& columns = entry().m_array_columns;
    delete columns[6];
    columns[6] = nullptr;
    EXPECT_TRUE(run(0x01)) << m_messages.dump();
    EXPECT_EQ(m_memory->pulses, 11);  // WLs 2 to 11 and the program-done WL
    EXPECT_EQ(m_memory->image(6), m_memory->image(5));
    EXPECT_NE(m_memory->image(7), m_memory->image(5));
}
