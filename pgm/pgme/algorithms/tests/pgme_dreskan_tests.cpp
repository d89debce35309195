// The DRESKAN PROM algorithm through the programmer's engage, against the
// simulated chain's DRESKAN PROMs: the command set (ISC mode, address, block
// erase taking its time on the server's clock, program, read, silicon ID),
// a KRDE PROM behind its controller's debug hub, and the array it was given.
#include <map>
#include <memory>
#include <vector>

#include "core_settings.h"
#include "pgme_test_fixture.h"
#include "pgmio_bitfield_export.h"
#include "pgmio_pcf_info_export.h"

using PGME_TEST::EngineTest;

namespace {

constexpr std::uint32_t k_prom_idcode = 0x0100A1BB, k_controller_idcode = 0x020A41BB;
constexpr std::uint32_t k_words = 6144;  // three chunks of 2048 words
// The image: chunk 1 blank, the others patterned.
std::uint16_t image_word(std::uint32_t w)
{
    return w / 2048 == 1 ? 0xFFFF : std::uint16_t(0xA55A ^ (w * 0x9E37u) ^ (w >> 3));
}

class DreskanTest : public EngineTest {
protected:
    void TearDown() override
    {
        pji_sim_set_clock(nullptr);
        cfg_remove_value("PGME_REVERT_DRESKAN_ALGO");
        cfg_remove_value("erase_blocks");
        m_chain.clear();
        m_elements.clear();
        m_records.clear();
        EngineTest::TearDown();
    }
    // A KRDW8 of n_words words (whole chunks) with its block table, a block
    // per chunk, and the image.
    PGM_CHAIN_ELEMENT* add_prom(std::uint32_t ops, std::uint16_t siid = 0x00DB, const char* name = "KRDW8",
                                std::uint32_t n_words = k_words)
    {
        PGM_CHAIN_ELEMENT* e = add(name, ops);
        auto holder = std::make_unique<RECORD>();
        PGMIO_PCF_FILE_INFO& r = holder->record;
        r.set_pcf_field_list(new std::vector<PGMIO_PCF_FIELD*>{new PGMIO_PCF_FIELD(
            0, 0, std::uint16_t(n_words * 16 % 65536), std::uint16_t(n_words * 16 / 65536), 0xFFFFFFFFu, 0, 0)});
        const std::uint32_t n_blocks = n_words / 2048;
        auto* starts = new std::uint32_t[n_blocks];
        for (std::uint32_t b = 0; b < n_blocks; ++b) starts[b] = b * 2048;
        std::vector<PGMIO_DRESKAN_CONSTANTS*> list{
            new PGMIO_DRESKAN_CONSTANTS(0x2000, n_words - 1, std::int16_t(n_blocks), starts, siid)};
        r.set_dreskan_constants(&list);
        delete list[0];
        holder->list.push_back(&r);
        auto* info = new PGMIO_PCF_INFO;
        info->set_tree(&holder->list);
        e->set_pcf_info(info);
        auto* image = new PGMIO_BITFIELD("test", n_words * 16, true);
        for (std::uint32_t w = 0; w < n_words; ++w) {
            image->get_base_address()[2 * w] = std::uint8_t(image_word(w));
            image->get_base_address()[2 * w + 1] = std::uint8_t(image_word(w) >> 8);
        }
        e->set_bitfield(image);
        m_records.push_back(std::move(holder));
        return e;
    }
    // The PROM of a position, erased, with the tests' block table (a block
    // per chunk) and silicon ID.
    static PJI_SIM_DRESKAN& prom(PJI_CHAIN* chain, std::uint32_t position)
    {
        static PJI_SIM_DRESKAN none;
        PJI_SIM_DRESKAN* p = nullptr;
        if (pji_sim_dreskan(chain, position, &p) != PJI_NO_ERROR || p == nullptr) {
            ADD_FAILURE() << "no DRESKAN PROM at " << position;
            return none;
        }
        p->blocks = {0, 2048, 4096};
        p->siid = 0x00DB;
        p->words.clear();  // whatever an earlier run left in the state folder
        return *p;
    }
    PJI_SIM_DRESKAN& cable(const char* name, const char* device = "KRDW8")
    {
        PJI_CHAIN* chain = load(std::string("cable ") + name + " USB-0\ndevice " + device + "\n");
        pji_sim_set_clock(m_clock);
        return prom(chain, 0);
    }
    bool run(std::uint32_t ops)
    {
        m_chain[0]->set_operation_mask(ops);
        m_messages.clear();
        return m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr);
    }
    bool has_text(const std::string& text) const
    {
        for (const auto& m : m_messages.messages())
            if (m.text.find(text) != std::string::npos) return true;
        return false;
    }
    // The model's words of the array (below k_words) other than erased ones.
    static std::map<std::uint32_t, std::uint16_t> array(const PJI_SIM_DRESKAN& model)
    {
        std::map<std::uint32_t, std::uint16_t> out;
        for (auto [a, w] : model.words)
            if (a < k_words && w != 0xFFFF) out[a] = w;
        return out;
    }
    static std::map<std::uint32_t, std::uint16_t> expected(std::uint32_t n_words = k_words)
    {
        std::map<std::uint32_t, std::uint16_t> out;
        for (std::uint32_t w = 0; w < n_words; ++w)
            if (image_word(w) != 0xFFFF) out[w] = image_word(w);
        return out;
    }

    struct RECORD {
        PGMIO_PCF_FILE_INFO record;
        PGMIO_PCF_FILE_INFO_LIST list;
    };
    std::vector<std::unique_ptr<RECORD>> m_records;
    std::shared_ptr<PJI_SIM_MANUAL_CLOCK> m_clock = std::make_shared<PJI_SIM_MANUAL_CLOCK>();
};

}  // namespace

// Erase, program and verify on a cable that polls the status after every
// word (the paced cable is in the two-PROM test): every block is erased, the
// model holds the image, the option word is written with the done bit
// cleared; verify then fails on one changed bit.
TEST_F(DreskanTest, EraseProgramVerifyLeavesTheImage)
{
    PJI_SIM_DRESKAN& model = cable("ByteCable");
    add_prom(0x83);
    for (std::uint32_t a = 0; a < k_words; a += 97) model.words[a] = 0x1234;  // old contents
    ASSERT_TRUE(run(0x83)) << m_messages.dump();
    EXPECT_EQ(model.erased, model.blocks);
    EXPECT_EQ(array(model), expected());
    EXPECT_EQ(model.word(0x8000), 0xDFFF);  // the option word beyond the image: only the done bit
    EXPECT_FALSE(model.isc);
    EXPECT_TRUE(has_text("Device 1 contains JTAG ID code 0x0100A1BB"));
    EXPECT_TRUE(has_text("Device 1 silicon ID is 0xDB"));

    model.words[5000] ^= 0x0040;
    EXPECT_FALSE(run(0x02));
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
}

// Blank check fails on a programmed PROM and passes after an erase; examine
// returns the array as the element's new image, the done bit set.
TEST_F(DreskanTest, BlankCheckEraseAndExamine)
{
    PJI_SIM_DRESKAN& model = cable("ByteCable");
    add_prom(0x04);
    model.words = expected();
    model.words[0x10] = 0x0F0F;
    EXPECT_FALSE(run(0x04));
    EXPECT_TRUE(has_text("Blank-Check failure on device number 1")) << m_messages.dump();
    EXPECT_TRUE(run(0x08)) << m_messages.dump();
    const PGMIO_BITFIELD* image = m_chain[0]->get_bitfield();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->get_byte_size(), k_words * 2);
    for (std::uint32_t w : {0u, 0x10u, 2100u, 5000u}) {
        const std::uint8_t* b = image->get_base_address() + 2 * w;
        EXPECT_EQ(std::uint16_t(b[0] | (b[1] << 8)), model.word(w)) << w;
    }
    EXPECT_TRUE(run(0x84)) << m_messages.dump();
    EXPECT_TRUE(model.words.empty());
}

// A device that is neither a DRESKAN PROM nor a controller, an unknown
// silicon ID and a controller whose hub does not answer are refused before
// anything is written.
TEST_F(DreskanTest, IdentificationRefusals)
{
    struct CASE {
        const char* device;
        std::uint32_t idcode;
        std::uint16_t siid;
        const char* text;
    } cases[] = {
        {"KRDW8", 0x12345093, 0x00DB,
         "Expected JTAG ID code 0x0100A1BB for device 1, but found JTAG ID code 0x09E621BB"},
        {"KRDW8", k_prom_idcode, 0x00DC, "Can't recognize silicon ID for device 1"},
        // the PROM behind the controller answers another IDCODE through the hub
        {"KRDE64", 0, 0x00DB, "Can't recognize SLD node for device 1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        PJI_SIM_DRESKAN& model = cable("ByteCable", c.device);
        model.idcode = c.idcode;
        model.siid = c.siid;
        m_chain.clear();
        m_elements.clear();
        add_prom(0x83);
        EXPECT_FALSE(run(0x83));
        EXPECT_TRUE(has_text(c.text)) << m_messages.dump();
        EXPECT_TRUE(model.words.empty());
        EXPECT_TRUE(model.erased.empty());
    }
}

// A KRDE PROM: found through its controller's hub node, erased block by
// block in the rearmed form and programmed through the forwarded
// instructions in the second pass.
TEST_F(DreskanTest, KrdePromBehindItsController)
{
    PJI_SIM_DRESKAN& model = cable("ByteCable", "KRDE64");
    EXPECT_TRUE(model.krde);
    EXPECT_EQ(model.controller, k_controller_idcode);
    add_prom(0x83, 0x00DB, "KRDE64");
    for (std::uint32_t a = 0; a < k_words; a += 97) model.words[a] = 0x1234;
    ASSERT_TRUE(run(0x83)) << m_messages.dump();
    EXPECT_EQ(model.erased, model.blocks);
    EXPECT_EQ(array(model), expected());
    EXPECT_EQ(model.word(0x8000), 0xDFFF);
    EXPECT_TRUE(has_text("Device 1 contains JTAG ID code 0x020A41BB"));
    model.words[100] ^= 0x8000;
    EXPECT_FALSE(run(0x02));
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
}

// A plain PROM and a KRDE PROM in one chain on a paced cable (a delay after
// each word, no status polls): both passes run over the same chain scans,
// and each PROM ends up holding the image.
TEST_F(DreskanTest, PlainAndKrdePromsInOneChain)
{
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRDW8\ndevice KRDE64\n");
    pji_sim_set_clock(m_clock);
    PJI_SIM_DRESKAN& plain = prom(chain, 0);
    PJI_SIM_DRESKAN& krde = prom(chain, 1);
    add_prom(0x83);
    add_prom(0x83, 0x00DB, "KRDE64");
    ASSERT_TRUE(run(0x83)) << m_messages.dump();
    for (const PJI_SIM_DRESKAN* m : {&plain, &krde}) {
        EXPECT_EQ(m->erased, m->blocks);
        EXPECT_EQ(array(*m), expected());
        EXPECT_EQ(m->word(0x8000), 0xDFFF);
    }
    EXPECT_TRUE(has_text("Device 2 contains JTAG ID code 0x020A41BB"));
}

// ---- The older algorithm, chosen by PGME_REVERT_DRESKAN_ALGO ------------------

namespace {

class RevertedDreskanTest : public DreskanTest {
protected:
    static void revert(bool on) { cfg_set_value("PGME_REVERT_DRESKAN_ALGO", on ? "on" : "off"); }
    unsigned count_of(unsigned id) const
    {
        unsigned n = 0;
        for (const auto& m : m_messages.messages()) n += m.id == id ? 1 : 0;
        return n;
    }
};

}  // namespace

// By default the newer algorithm identifies the PROM by its PROM IDCODE;
// with the setting on the older one checks the database IDCODE, erases,
// programs word by word without status polls, verifies and writes the
// option word; verify then fails on one changed bit.
TEST_F(RevertedDreskanTest, ProgramThenVerifyLeavesTheImage)
{
    PJI_SIM_DRESKAN& model = cable("ByteCable");
    model.polls = false;  // the older algorithm sends the words back to back
    add_prom(0x04);
    ASSERT_TRUE(run(0x04)) << m_messages.dump();
    EXPECT_TRUE(has_text("Device 1 contains JTAG ID code 0x0100A1BB"));

    revert(true);
    for (std::uint32_t a = 0; a < k_words; a += 97) model.words[a] = 0x1234;  // old contents
    ASSERT_TRUE(run(0x83)) << m_messages.dump();
    EXPECT_TRUE(has_text("Device 1 contains JTAG ID code 0x09E621BB"));
    EXPECT_FALSE(has_text("0x0100A1BB"));
    EXPECT_TRUE(has_text("Device 1 silicon ID is 0xDB"));
    EXPECT_EQ(model.erased, model.blocks);
    EXPECT_EQ(array(model), expected());
    EXPECT_EQ(model.word(0x8000), 0xDFFF);
    EXPECT_FALSE(model.isc);

    model.words[5000] ^= 0x0040;
    EXPECT_FALSE(run(0x02));
    EXPECT_TRUE(has_text("Verify failure on device number 1")) << m_messages.dump();
}

// Three PROMs on a paced cable: a short one first (its lock passes on when it
// drops out), a long one, and a long one that is only erased and keeps being
// erased after the short one has ended.
TEST_F(RevertedDreskanTest, ShortLongAndEraseOnlyPromsInOneChain)
{
    revert(true);
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRDW8\ndevice KRDW8\ndevice KRDW8\n");
    pji_sim_set_clock(m_clock);
    PJI_SIM_DRESKAN* proms[3] = {};
    for (std::uint32_t p = 0; p < 3; ++p) {
        proms[p] = &prom(chain, p);
        proms[p]->polls = false;
        for (std::uint32_t a = 0; a < k_words; a += 89) proms[p]->words[a] = 0x0F0F;
    }
    proms[0]->blocks = {0, 2048};
    add_prom(0x83, 0x00DB, "KRDW8", 4096);
    add_prom(0x83);
    add_prom(0x80);
    m_messages.clear();
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    EXPECT_EQ(proms[0]->erased, proms[0]->blocks);
    EXPECT_EQ(array(*proms[0]), expected(4096));
    EXPECT_EQ(array(*proms[1]), expected());
    EXPECT_EQ(proms[2]->erased, proms[2]->blocks);
    EXPECT_TRUE(array(*proms[2]).empty());
    EXPECT_EQ(proms[1]->word(0x8000), 0xDFFF);
    EXPECT_EQ(proms[2]->word(0x8000), 0xFFFF);  // not programmed: no option word
}

// Blank check fails on a programmed PROM and passes after an erase; examine
// returns the array as the element's new image.
TEST_F(RevertedDreskanTest, BlankCheckEraseAndExamine)
{
    revert(true);
    PJI_SIM_DRESKAN& model = cable("ByteCable");
    add_prom(0x04);
    model.words = expected();
    EXPECT_FALSE(run(0x04));
    EXPECT_TRUE(has_text("Blank-Check failure on device number 1")) << m_messages.dump();
    EXPECT_TRUE(run(0x08)) << m_messages.dump();
    const PGMIO_BITFIELD* image = m_chain[0]->get_bitfield();
    ASSERT_NE(image, nullptr);
    ASSERT_EQ(image->get_byte_size(), k_words * 2);
    for (std::uint32_t w : {0u, 0x10u, 2100u, 5000u, 6143u}) {
        const std::uint8_t* b = image->get_base_address() + 2 * w;
        EXPECT_EQ(std::uint16_t(b[0] | (b[1] << 8)), model.word(w)) << w;
    }
    EXPECT_TRUE(run(0x84)) << m_messages.dump();
    EXPECT_TRUE(model.words.empty());
}

// With erase_blocks on only the blocks whose image range holds data are
// erased: the blank middle chunk keeps its old contents.
TEST_F(RevertedDreskanTest, EraseBlocksSkipsBlankBlocks)
{
    revert(true);
    cfg_set_value("erase_blocks", "on");
    PJI_SIM_DRESKAN& model = cable("ByteCable");
    add_prom(0x80);
    model.words = {{10, 0x1234}, {2100, 0x5678}, {5000, 0x9ABC}};
    ASSERT_TRUE(run(0x80)) << m_messages.dump();
    EXPECT_EQ(model.erased, (std::vector<std::uint32_t>{0, 4096}));
    EXPECT_EQ(array(model), (std::map<std::uint32_t, std::uint16_t>{{2100, 0x5678}}));
}

// Refusals before anything is written: a KRDE PROM where a plain one is
// expected (the IDCODE check), an unknown silicon ID, and an ISC-mode capture
// of 11, which only the newer algorithm accepts.
TEST_F(RevertedDreskanTest, Refusals)
{
    struct CASE {
        const char* device;
        std::uint16_t siid;
        std::uint64_t isc;
        const char* text;
    } cases[] = {
        {"KRDE64", 0x00DB, 2, "Expected JTAG ID code 0x09E621BB for device 1, but found JTAG ID code 0x020A41BB"},
        {"KRDW8", 0x00DC, 2, "Can't recognize silicon ID for device 1"},
        {"KRDW8", 0x00DB, 3, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        revert(true);
        PJI_SIM_DRESKAN& model = cable("ByteCable", c.device);
        model.siid = c.siid;
        model.isc_capture = c.isc;
        m_chain.clear();
        m_elements.clear();
        add_prom(0x83);
        EXPECT_FALSE(run(0x83));
        if (c.text)
            EXPECT_TRUE(has_text(c.text)) << m_messages.dump();
        else  // the step's own report besides the run's
            EXPECT_EQ(count_of(209012), 2u) << m_messages.dump();
        EXPECT_TRUE(model.words.empty());
        EXPECT_TRUE(model.erased.empty());
        if (c.isc == 3) {
            revert(false);
            EXPECT_TRUE(run(0x83)) << m_messages.dump();
            EXPECT_EQ(array(model), expected());
        }
    }
}
