// The DRESKAN PROM algorithm through the programmer's engage: a PROM model
// behind the simulated TAP takes the command set (ISC mode, address, block
// erase, program, read, silicon ID) and keeps the array it was given.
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
enum : std::uint32_t {
    IDCODE = 0x059,
    ISC = 0x03E,
    EXIT = 0x07A,
    ADDRESS = 0x10A,
    ERASE = 0x192,
    PROGRAM = 0x196,
    READ = 0x1A6,
    CONFIG = 0x03C,
    SIID = 0x03B,
    STD_IDCODE = 0x006,
    REARM = 0x045,
    USER0 = 0x00C,
    USER1 = 0x00E,
};
constexpr std::uint32_t k_hub_info = 0x0808DD0A, k_node_info = 0x0380DD00;

// A plain PROM: words absent from the map read erased. Erase and program
// act in ISC mode only; an erase is taken once per instruction load (later
// scans are status polls), and after a program word the next update is a
// status poll when the cable polls. A KRDE PROM (krde) sits behind a
// controller: USER1 with bit 10 forwards an instruction that USER0 then
// serves, USER1 without it reads the hub and node words a nibble at a time
// under USER0; it erases a block only after a rearm.
struct PROM_MODEL {
    std::map<std::uint32_t, std::uint16_t> words;
    std::vector<std::uint32_t> blocks = {0, 2048, 4096}, erased;
    std::uint32_t address = 0, idcode = k_prom_idcode, controller = 0;
    std::uint16_t siid = 0x00DB;
    std::uint64_t isc_capture = 2;  // 10: accepted by both algorithms
    bool isc = false, erase_armed = false, polls = true, busy = false;
    bool krde = false, hub = false, rearmed = false;
    std::uint32_t tunnel = 0;
    mutable unsigned nibble = 0;
    unsigned configs = 0;

    std::uint16_t word(std::uint32_t a) const
    {
        auto it = words.find(a);
        return it == words.end() ? 0xFFFF : it->second;
    }
    std::uint32_t length(std::uint32_t code) const
    {
        switch (code) {
            case IDCODE:
            case STD_IDCODE:
                return 32;
            case ISC:
            case REARM:
                return 2;
            case ADDRESS:
            case ERASE:
                return 23;
            case PROGRAM:
                return 16;
            case READ:
            case SIID:
                return 18;
            case USER1:
                return 11;
            case USER0:
                return hub ? 4 : length(tunnel);
            default:
                return 1;
        }
    }
    void loaded(std::uint32_t code)
    {
        if (code == USER0 || code == USER1) return;
        if (code == EXIT) isc = false;
        if (code == CONFIG) ++configs;
        erase_armed = code == ERASE;
        busy = false;
    }
    std::uint64_t capture(std::uint32_t code) const
    {
        switch (code) {
            case IDCODE:
                return idcode;
            case STD_IDCODE:
                return controller;
            case READ:
                return 2u | (std::uint32_t(word(address)) << 2);
            case SIID:
                return 2u | (std::uint32_t(address == 0 ? siid >> 8 : siid & 0xFF) << 2);
            case ISC:
                return isc_capture;
            case USER0:
                if (!hub) return capture(tunnel);
                return ((nibble < 8 ? k_hub_info : k_node_info) >> (4 * (nibble % 8))) & 0xF;
            default:
                return 2;  // ready
        }
    }
    void update(std::uint32_t code, std::uint64_t bits)
    {
        switch (code) {
            case ISC:
                isc = true;
                break;
            case ADDRESS:
                address = std::uint32_t(bits);
                break;
            case READ:
                ++address;
                break;
            case ERASE:
                if (!isc || !erase_armed || (krde && !rearmed)) break;
                erase_armed = rearmed = false;
                for (std::size_t i = 0; i < blocks.size(); ++i)
                    if (blocks[i] == bits) {
                        erased.push_back(std::uint32_t(bits));
                        const std::uint32_t end = i + 1 < blocks.size() ? blocks[i + 1] : 0x800000;
                        words.erase(words.lower_bound(std::uint32_t(bits)), words.lower_bound(end));
                    }
                break;
            case PROGRAM:
                if (busy) {
                    busy = false;
                    break;
                }
                if (isc) words[address] = std::uint16_t(word(address) & bits);
                ++address;
                busy = polls;
                break;
            case REARM:
                rearmed = bits == 1;
                break;
            case USER1:
                hub = (bits & 0x400) == 0;
                nibble = 0;
                if (!hub) tunnel = std::uint32_t(bits & 0x3FF), loaded(tunnel);
                break;
            case USER0:
                if (hub)
                    ++nibble;
                else
                    update(tunnel, bits);
                break;
            default:
                break;
        }
    }
};

class PROM_REGISTER : public PJI_SIM_DATA_REGISTER {
public:
    PROM_REGISTER(PROM_MODEL& model, std::uint32_t code) : m(model), c(code) {}
    std::uint32_t length() const override { return m.length(c); }
    void instruction_loaded(std::uint64_t instruction) override
    {
        if (instruction == c) m.loaded(c);
    }
    // The controller of a KRDE PROM does not answer the PROM's IDCODE itself.
    void capture(std::uint64_t* bits) override { bits[0] = c == IDCODE && m.krde ? 0 : m.capture(c); }
    void update(const std::uint64_t* bits) override { m.update(c, bits[0]); }

private:
    PROM_MODEL& m;
    std::uint32_t c;
};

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
    PJI_CHAIN* cable(const char* name, PROM_MODEL& model, const char* device = "KRDW8")
    {
        PJI_CHAIN* chain = load(std::string("cable ") + name + " USB-0\ndevice " + device + "\n");
        pji_sim_set_clock(m_clock);
        attach(chain, 0, model);
        return chain;
    }
    static void attach(PJI_CHAIN* chain, std::uint32_t position, PROM_MODEL& model)
    {
        for (std::uint32_t code :
             {IDCODE, ISC, EXIT, ADDRESS, ERASE, PROGRAM, READ, CONFIG, SIID, STD_IDCODE, REARM, USER0, USER1})
            if (code != STD_IDCODE || model.controller != 0) {  // else the device's own IDCODE register
                EXPECT_EQ(
                    pji_sim_set_data_register(chain, position, code, std::make_shared<PROM_REGISTER>(model, code)),
                    PJI_NO_ERROR);
            }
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
    static std::map<std::uint32_t, std::uint16_t> array(const PROM_MODEL& model)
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
    PROM_MODEL model;
    cable("ByteCable", model);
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
    PROM_MODEL model;
    cable("ByteCable", model);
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
        std::uint32_t idcode, controller;
        std::uint16_t siid;
        const char* text;
    } cases[] = {
        {0x12345093, 0, 0x00DB, "Expected JTAG ID code 0x0100A1BB for device 1, but found JTAG ID code 0x09E621BB"},
        {k_prom_idcode, 0, 0x00DC, "Can't recognize silicon ID for device 1"},
        {0, k_controller_idcode, 0x00DB, "Can't recognize SLD node for device 1"},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.text);
        PROM_MODEL model;
        model.idcode = c.idcode;
        model.controller = c.controller;
        model.siid = c.siid;
        cable("ByteCable", model);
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
    PROM_MODEL model;
    model.krde = true;
    model.controller = k_controller_idcode;
    cable("ByteCable", model, "KRDE64");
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
    PROM_MODEL plain, krde;
    krde.krde = true;
    krde.controller = k_controller_idcode;
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRDW8\ndevice KRDE64\n");
    pji_sim_set_clock(m_clock);
    attach(chain, 0, plain);
    attach(chain, 1, krde);
    plain.polls = krde.polls = false;
    add_prom(0x83);
    add_prom(0x83, 0x00DB, "KRDE64");
    ASSERT_TRUE(run(0x83)) << m_messages.dump();
    for (const PROM_MODEL* m : {&plain, &krde}) {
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
    PROM_MODEL model;
    model.polls = false;
    cable("ByteCable", model);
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
    PROM_MODEL proms[3];
    PJI_CHAIN* chain = load("cable USB-Fennick USB-0\ndevice KRDW8\ndevice KRDW8\ndevice KRDW8\n");
    pji_sim_set_clock(m_clock);
    for (std::uint32_t p = 0; p < 3; ++p) {
        attach(chain, p, proms[p]);
        proms[p].polls = false;
        for (std::uint32_t a = 0; a < k_words; a += 89) proms[p].words[a] = 0x0F0F;
    }
    proms[0].blocks = {0, 2048};
    add_prom(0x83, 0x00DB, "KRDW8", 4096);
    add_prom(0x83);
    add_prom(0x80);
    m_messages.clear();
    ASSERT_TRUE(m_programmer.engage(PGM_PROGRAMMING_MODE_JTAG, &m_chain, false, nullptr)) << m_messages.dump();
    EXPECT_EQ(proms[0].erased, proms[0].blocks);
    EXPECT_EQ(array(proms[0]), expected(4096));
    EXPECT_EQ(array(proms[1]), expected());
    EXPECT_EQ(proms[2].erased, proms[2].blocks);
    EXPECT_TRUE(array(proms[2]).empty());
    EXPECT_EQ(proms[1].word(0x8000), 0xDFFF);
    EXPECT_EQ(proms[2].word(0x8000), 0xFFFF);  // not programmed: no option word
}

// Blank check fails on a programmed PROM and passes after an erase; examine
// returns the array as the element's new image.
TEST_F(RevertedDreskanTest, BlankCheckEraseAndExamine)
{
    revert(true);
    PROM_MODEL model;
    cable("ByteCable", model);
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
    PROM_MODEL model;
    cable("ByteCable", model);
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
        {"KRDE64", 0x00DB, 2, "Expected JTAG ID code 0x09E621BB for device 1, but found JTAG ID code 0x09E641BB"},
        {"KRDW8", 0x00DC, 2, "Can't recognize silicon ID for device 1"},
        {"KRDW8", 0x00DB, 3, nullptr},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.device);
        revert(true);
        PROM_MODEL model;
        model.siid = c.siid;
        model.isc_capture = c.isc;
        cable("ByteCable", model, c.device);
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
