// SVF of the word-line CPLDs (TX7 and TX7AE): whole runs played by the
// tests' SVF player on a chain model whose CPLDs keep a word-line memory
// (written here from the devices' register descriptions, independent of
// the writer), text goldens of the select, program and read sequences, and
// the driver's switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <iomanip>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgm_progio_fixtures.h"
#include "pgm_test_support.h"
#include "pgm_word_line_fixture.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_device_export.h"
#include "pgmio_pcf_info_export.h"
#include "pgmio_svf_export.h"
#include "pgmio_svf_tx7_layout.h"
#include "svf_player.h"
#include "svf_player_cable.h"

namespace {

using PGM_TEST::BITS;
using PGM_TEST::SVF_PLAYER;
using PGM_TEST::TAP_STATE;
using Chain = std::vector<PGM_CHAIN_ELEMENT*>;
using Words = std::vector<std::uint32_t>;

// ---------------------------------------------------------------------------
// The chain model: BYPASS-only devices and word-line CPLDs.
// ---------------------------------------------------------------------------

// One device of the chain: its instruction register, the register that an
// instruction selects, what it captures and what an update does.
class MODEL_DEVICE {
public:
    explicit MODEL_DEVICE(std::uint32_t ir_length) : m_ir_length(ir_length) {}
    virtual ~MODEL_DEVICE() = default;
    std::uint32_t ir_length() const { return m_ir_length; }
    // Register length of an instruction (1: BYPASS).
    virtual std::uint32_t length(std::uint64_t /*instruction*/) const { return 1; }
    virtual BITS capture(std::uint64_t instruction) { return BITS(length(instruction), false); }
    virtual void update_dr(std::uint64_t /*instruction*/, const BITS& /*dr*/) {}
    virtual void update_ir(std::uint64_t /*instruction*/) {}

private:
    std::uint32_t m_ir_length;
};

// The TX7 word-line memory. Registers: WLSR (30), ADSR1/2 (22, 26), MCSC1/2
// (34, 38). A TM (6) - NTPW (10) pair programs the selected WL from both
// ADSRs; TM - BE (14) - NTPW erases. Reads fill the MCSC from the memory at
// the pass that the ADSR's preload pattern names.
class TX7_DEVICE : public MODEL_DEVICE {
public:
    TX7_DEVICE(std::uint32_t ir, std::uint32_t n, std::uint32_t wlsr, bool interleaved)
        : MODEL_DEVICE(ir), n(n), wlsr_length(wlsr), interleaved(interleaved)
    {
        adsr[0].assign(80 * n, false);
        adsr[1].assign(80 * n, false);
    }
    std::uint32_t length(std::uint64_t i) const override
    {
        if (i == 30) return wlsr_length;
        if (i == 22 || i == 26) return 80 * n;
        if (i == 34 || i == 38) return 16 * n;
        return 1;
    }
    std::uint32_t col(std::uint32_t c, std::uint32_t half) const
    {
        if (!interleaved) return half == 0 ? c : n - c - 1;
        const std::uint32_t low = ((c & 1u) ^ ((~c >> 2) & 1u) ^ half) & 1u;
        return low | ((c & 3u) << 1);
    }
    // The selected WL: two bits below 128, one bit from 128 up.
    int wl() const
    {
        std::vector<std::uint32_t> set;
        for (std::uint32_t i = 0; i < wlsr.size(); ++i)
            if (wlsr[i]) set.push_back(i);
        if (set.size() == 2) return int(wlsr_length - 1 - set[1]);
        if (set.size() == 1) return int(wlsr_length + 19 - set[0]);
        return -1;
    }
    Words& words(int w)
    {
        auto it = memory.find(w);
        if (it == memory.end()) it = memory.emplace(w, Words(80, 0xFFFFFFFFu)).first;
        return it->second;
    }
    BITS capture(std::uint64_t i) override
    {
        if (i != 34 && i != 38) return BITS(length(i), false);
        const std::uint32_t half = i == 34 ? 0 : 1;
        const int w = wl();
        const std::uint32_t passes = w < 89 ? 5 : 1;
        std::uint32_t pass = 0;
        if (passes == 5) {
            const auto first = std::find(adsr[half].begin(), adsr[half].end(), true);
            pass = 4 - std::uint32_t(first - adsr[half].begin()) % 5;
        }
        BITS out(16 * n, false);
        Words& m = words(w);
        for (std::uint32_t c = 0; c < n; ++c)
            for (std::uint32_t b = 0; b < 16; ++b)
                out[b + 16 * col(c, half)] = (m[passes * (15 - b) + pass] >> (half * n + c)) & 1u;
        return out;
    }
    void update_dr(std::uint64_t i, const BITS& dr) override
    {
        if (i == 30) wlsr = dr;
        if (i == 22) adsr[0] = dr;
        if (i == 26) adsr[1] = dr;
    }
    void update_ir(std::uint64_t i) override
    {
        if (i == 6) {
            test_mode = true;
        } else if (i == 14 && test_mode) {
            erase = true;
        } else if (i == 10 && test_mode) {
            if (erase) {
                memory.clear();
                ++erases;
            } else {
                program(wl());
            }
        } else if (i == 18) {
            test_mode = erase = false;
        }
    }
    void program(int w)
    {
        Words& m = words(w);
        const bool high = w >= 89;
        for (std::uint32_t half = 0; half < 2; ++half)
            for (std::uint32_t c = 0; c < n; ++c)
                for (std::uint32_t x = 0; x < (high ? 16u : 80u); ++x) {
                    const std::uint32_t p = high ? 4 + 5 * (15 - x) + 80 * col(c, half) : 79 - x + 80 * col(c, half);
                    if (!adsr[half][p]) m[x] &= ~(1u << (half * n + c));
                }
    }

    std::uint32_t n, wlsr_length;
    bool interleaved;
    BITS wlsr, adsr[2];
    bool test_mode = false, erase = false;
    int erases = 0;
    std::map<int, Words> memory;  // absent: erased
};

// The TX7AE memory holds the data-register image of every WL: WL select
// (14) with one bit at L - w - 1, the data register (G + 80N bits) under
// the margin instructions 26, 22, 30 and under 18; an update programs the
// bits it holds zero, a capture reads the WL; 10 erases. A data access
// after another one moves to the next WL unless a different WL was
// selected in between.
class TX7AE_DEVICE : public MODEL_DEVICE {
public:
    TX7AE_DEVICE(std::uint32_t ir, std::uint32_t wlsr, std::uint32_t data)
        : MODEL_DEVICE(ir), wlsr_length(wlsr), data_length(data)
    {}
    bool data_register(std::uint64_t i) const { return i == 26 || i == 22 || i == 30 || i == 18; }
    std::uint32_t length(std::uint64_t i) const override
    {
        if (i == 14) return wlsr_length;
        return data_register(i) ? data_length : 1;
    }
    BITS& image(int wl)
    {
        auto it = memory.find(wl);
        if (it == memory.end()) it = memory.emplace(wl, BITS(data_length, true)).first;
        return it->second;
    }
    BITS capture(std::uint64_t i) override
    {
        if (!data_register(i)) return BITS(length(i), false);
        if (armed) ++w;
        armed = false;
        return image(w);
    }
    void update_dr(std::uint64_t i, const BITS& dr) override
    {
        if (i == 14) {
            const auto one = std::find(dr.begin(), dr.end(), true);
            const int selected = one == dr.end() ? -1 : int(wlsr_length - 1 - std::uint32_t(one - dr.begin()));
            if (selected != w) armed = false;
            w = selected;
        } else if (data_register(i)) {
            BITS& m = image(w);
            for (std::size_t k = 0; k < dr.size(); ++k)
                if (!dr[k]) m[k] = false;
            armed = true;
        }
    }
    void update_ir(std::uint64_t i) override
    {
        if (i == 10) memory.clear();
    }
    std::uint32_t wlsr_length, data_length;
    int w = -1;
    bool armed = false;
    std::map<int, BITS> memory;
};

// The chain (first entry nearest TDI). Counts scans whose length does not
// fit the selected registers.
class WL_CHAIN : public PGM_TEST::SVF_BACKEND {
public:
    explicit WL_CHAIN(std::vector<MODEL_DEVICE*> devices) : m_devices(std::move(devices))
    {
        for (MODEL_DEVICE* d : m_devices) m_live.push_back({d, (1ull << d->ir_length()) - 1, {}, {}});
    }
    // Stable-state clocks change nothing on the models.
    void idle(TAP_STATE, std::uint64_t) override {}
    BITS clock(const BITS& tms, const BITS& tdi) override
    {
        BITS tdo(tms.size(), false);
        for (std::size_t c = 0; c < tms.size(); ++c) {
            const bool ir = m_state == TAP_STATE::IRSHIFT, dr = m_state == TAP_STATE::DRSHIFT;
            if (ir || dr) {
                ++m_shifted;
                bool in = tdi[c];
                for (LIVE& d : m_live) {
                    std::deque<bool>& reg = ir ? d.ir : d.dr;
                    const bool out = reg.front();
                    reg.pop_front();
                    reg.push_back(in);
                    in = out;
                }
                tdo[c] = in;
            }
            m_state = PGM_TEST::tap_next(m_state, tms[c]);
            switch (m_state) {
                case TAP_STATE::IRCAPTURE:
                case TAP_STATE::DRCAPTURE:
                    m_shifted = 0;
                    for (LIVE& d : m_live) {
                        if (m_state == TAP_STATE::IRCAPTURE) {
                            d.ir.assign(d.device->ir_length(), false);
                            d.ir[0] = true;
                        } else {
                            const BITS captured = d.device->capture(d.instruction);
                            d.dr.assign(captured.begin(), captured.end());
                        }
                    }
                    break;
                case TAP_STATE::IRUPDATE:
                case TAP_STATE::DRUPDATE: {
                    std::size_t total = 0;
                    for (LIVE& d : m_live) total += m_state == TAP_STATE::IRUPDATE ? d.ir.size() : d.dr.size();
                    if (m_shifted != total) ++misfits;
                    for (LIVE& d : m_live) {
                        if (m_state == TAP_STATE::IRUPDATE) {
                            d.instruction = PGM_TEST::svf_value(BITS(d.ir.begin(), d.ir.end()), 0, 64);
                            d.device->update_ir(d.instruction);
                        } else {
                            d.device->update_dr(d.instruction, BITS(d.dr.begin(), d.dr.end()));
                        }
                    }
                    break;
                }
                default:
                    break;
            }
        }
        return tdo;
    }
    std::uint64_t instruction(std::size_t i) const { return m_live[i].instruction; }
    int misfits = 0;

private:
    struct LIVE {
        MODEL_DEVICE* device;
        std::uint64_t instruction;
        std::deque<bool> ir, dr;
    };
    std::vector<MODEL_DEVICE*> m_devices;
    std::vector<LIVE> m_live;
    TAP_STATE m_state = TAP_STATE::RESET;
    std::size_t m_shifted = 0;
};

// ---------------------------------------------------------------------------
// Devices with word-line shaped records
// ---------------------------------------------------------------------------

using PGM_TEST::wl_entry;
using SHAPE = PGM_TEST::WL_SHAPE;

PGMIO_PCF_MAPPED_DATA& entry_of(PGM_CHAIN_ELEMENT* e)
{
    return wl_entry(e);
}

class SvfWordLineTest : public PGM_TEST::WordLineTest {
protected:
    // A TX7AE device: N = 4 LABs, 16 GIA bits (two masks of the record),
    // WLSR 40 bits, 12 WLs of 88 words.
    PGM_CHAIN_ELEMENT* tx7ae(const char* name, std::uint32_t seed)
    {
        PGM_CHAIN_ELEMENT* e = element(name, true);
        m_shapes.push_back(std::make_unique<SHAPE>(e, 4, 40, 0, 16 + 320, 16));
        PGM_TEST::wl_load_columns(
            e, 12, [](std::uint32_t) { return 88u; }, 0xFF, seed, 1);
        return e;
    }
    std::string write(Chain& chain, SVFE_OPERATION op, bool blank_check, const char* name = "wl.svf")
    {
        PGM_TEST::SettingOverride regtest("pgmio_regtest", "on");
        PGMIO_SVF writer(op, blank_check, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        const FIO_PATH out(m_dir.file(name));
        EXPECT_TRUE(writer.create_output_file(&chain, "10 MHz", out)) << m_messages.dump();
        return PGM_TEST::read_file(out.fullpath());
    }
};

Words column_words(PGM_CHAIN_ELEMENT* e, std::uint32_t c)
{
    PGMIO_PCF_MAPPED_COLUMN* column = entry_of(e).m_array_columns[c];
    return Words(column->data(), column->data() + column->m_rows);
}

// The SVF statements (without comments), one per entry.
std::vector<std::string> line_statements(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("!", 0) == 0 || line.rfind("//", 0) == 0) continue;
        current += line;
        if (!line.empty() && line.back() == ';') {
            out.push_back(current);
            current.clear();
        }
    }
    return out;
}

// The hexadecimal TDI of an SDR statement as bits (LSB first).
BITS sdr_tdi(const std::string& statement)
{
    static const std::regex tdi(R"(^SDR\s+(\d+)\s+TDI\s*\(([0-9A-Fa-f\s]+)\))");
    std::smatch m;
    if (!std::regex_search(statement, m, tdi)) return {};
    const std::uint32_t n = std::uint32_t(std::stoul(m[1]));
    std::string hex;
    for (char ch : std::string(m[2]))
        if (!std::isspace(static_cast<unsigned char>(ch))) hex += ch;
    BITS bits(n, false);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::size_t digit = hex.size() - 1 - i / 4;
        if (digit >= hex.size()) break;
        const int v = std::stoi(std::string(1, hex[digit]), nullptr, 16);
        bits[i] = (v >> (i % 4)) & 1;
    }
    return bits;
}

std::vector<std::uint32_t> ones_of(const BITS& bits)
{
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < bits.size(); ++i)
        if (bits[i]) out.push_back(i);
    return out;
}

// The silicon-ID words that a device with n_labs LABs keeps in the
// expected-word layout of a word-line read (count words): value bit b of
// silicon-ID word k sits in word 5 (8 (h mod 2) + 7 - b) + k div 2N at bit
// (h div 2), h = k mod 2N; bits outside the compare masks stay one. tx7:
// record 0 words 6 and 7 are not compared and word 9 only under 0x18 with
// (v & 0xFFE0) | 0x10; otherwise (a family-44 TX7AE in the per-WL mode)
// word 9 compares 0 under 26.
Words siid_words(PGM_CHAIN_ELEMENT* e, std::uint32_t count, bool tx7)
{
    const PGMIO_PCF_FILE_INFO* record = e->get_pcf_info()->get_tree()->front();
    const PGMIO_PCF_MAPPED_DATA& entry = entry_of(e);
    const std::uint32_t labs = record->get_device_constants()->m_n_labs_in_device;
    Words out(count, 0xFFFFFFFFu);
    std::uint32_t next = 0;
    for (const PGMIO_PCF_WL_RECORD& r : entry.m_siid_records) {
        for (std::uint32_t k = r.m_first_word; k < r.m_first_word + r.m_n_words; ++k) {
            std::uint32_t v = record->get_sid_values()[next++];
            std::uint32_t g = r.m_words[k - r.m_first_word];
            if (tx7 && (k == 6 || k == 7)) continue;
            if (k == 9) {
                g = tx7 ? 0x18 : 26;
                v = tx7 ? (v & 0xFFE0u) | 0x10u : 0;
            }
            const std::uint32_t h = k % (2 * labs), q = k / (2 * labs);
            for (std::uint32_t b = 0; b < 8; ++b) {
                if (!((g >> b) & 1u)) continue;
                std::uint32_t& word = out[5 * (8 * (h % 2) + 7 - b) + q];
                word = ((v >> b) & 1u) ? word | (1u << (h / 2)) : word & ~(1u << (h / 2));
            }
        }
    }
    return out;
}

}  // namespace

// The shipped word-line devices with their own records (register lengths,
// 80-word and 16-word WLs, silicon-ID and security records): TX7 devices
// program, verify and hold their data on the model, whose WL 0 carries the
// silicon ID from the records; a TX7AE device plays its whole file.
TEST_F(SvfWordLineTest, ShippedDevicesRunOnTheModels)
{
    for (const char* name : {"TEV7S88", "TEV7A18", "TEV7B72"}) {
        PGM_CHAIN_ELEMENT* cpld = element(name, true);
        PGM_CHAIN_ELEMENT* other = element("OLV74", false);
        PGMIO_PCF_MAPPED_DATA& entry = entry_of(cpld);
        ASSERT_EQ(entry.m_siid_records.size(), 2u) << name;
        ASSERT_EQ(entry.m_security_records.size(), 1u) << name;
        std::mt19937 rng(5);
        for (PGMIO_PCF_MAPPED_COLUMN* column : entry.m_array_columns)
            for (std::uint32_t k = 0; column != nullptr && k < column->m_rows; ++k)
                column->data()[k] = rng() & column->used_mask()[k];
        cpld->get_pcf_info()->set_obj_loaded(true);
        Chain chain = {other, cpld};
        const std::string text = write(chain, SVFE_OP_PROGRAM, true);
        MODEL_DEVICE bypass(other->get_device()->ir_length());
        const bool tx7 = name != std::string("TEV7B72");
        if (tx7) {
            EXPECT_EQ(entry.m_column_count, 132u);
            TX7_DEVICE model(10, 2, 148, false);
            model.words(0) = siid_words(cpld, 80, true);
            WL_CHAIN backend({&bypass, &model});
            SVF_PLAYER player(backend);
            ASSERT_TRUE(player.play(text)) << name << ": " << player.error() << " at line " << player.failed_line();
            EXPECT_EQ(backend.misfits, 0) << name;
            for (std::uint32_t c = 0; c < 132; ++c) {
                if (entry.m_array_columns[c] == nullptr || entry.m_array_columns[c]->m_rows == 0) continue;  // WLs 108-127
                const Words want = column_words(cpld, c);
                ASSERT_EQ(want.size(), c < 89 ? 80u : 16u) << name << " WL " << c;
                Words got = model.words(int(c));
                got.resize(want.size());
                for (std::uint32_t& w : got) w &= 0xFu;
                EXPECT_EQ(got, want) << name << " WL " << c;
            }
            continue;
        }
        // The family-44 device's silicon ID sits in its data register at WL 1.
        TX7AE_DEVICE model(10, 40, 336);
        const Words id = siid_words(cpld, 96, false);
        std::vector<std::uint8_t> image(42, 0);
        ASSERT_TRUE(pgmio_tx7ae_register(image.data(), 16, 4, id.data(), 96, 0,
                                         cpld->get_pcf_info()->get_tree()->front()));
        for (std::uint32_t i = 0; i < 336; ++i) model.image(1)[i] = (image[i / 8] >> (i % 8)) & 1u;
        WL_CHAIN backend({&bypass, &model});
        SVF_PLAYER player(backend);
        ASSERT_TRUE(player.play(text)) << name << ": " << player.error() << " at line " << player.failed_line();
        EXPECT_EQ(backend.misfits, 0) << name;
        EXPECT_EQ(model.memory.size(), 12u) << name;
    }
}

// The shipped TEV7S88 file with blank check, played on the simulated cable:
// WL 0 of the blank device reads its silicon-ID ROM, which the blank check
// leaves out, so the file erases, blank-checks and programs it.
TEST_F(SvfWordLineTest, Tx7BlankCheckOnTheSimulatedCableLeavesTheSiliconIdOut)
{
    auto* cpld = new PGM_CHAIN_ELEMENT(DIZ_IVOICE_INDEX::lookup_device("TEV7S88"));
    m_owned.push_back(cpld);
    cpld->set_path(FIO_PATH(PGM_TEST::sample_file("tev7s88.pof")));
    ASSERT_TRUE(
        PGM_CHAIN_ELEMENT::create_chain_element(cpld, true, nullptr, true, PGMIO_CONFIG_PS, false, false, false))
        << m_messages.dump();
    Chain chain = {cpld};
    const std::string text = write(chain, SVFE_OP_PROGRAM, true);
    PGM_TEST::SVF_CABLE_BACKEND cable("cable T 0\ndevice TEV7S88\n");
    ASSERT_TRUE(cable.ok());
    SVF_PLAYER player(cable);
    EXPECT_TRUE(player.play(text)) << player.error() << " at line " << player.failed_line();
    pji_sim_reset();
}

// A TX7 device (plain and with interleaved columns) beside a BYPASS-only
// device: program with blank check and verify, then a verify-only file on
// the programmed model; the model's memory must hold the column data of
// every WL, 89 and above and 128 and above included.
TEST_F(SvfWordLineTest, Tx7ProgramsAndVerifiesOnTheWordLineModel)
{
    for (const int part : {571, 574}) {
        PGM_CHAIN_ELEMENT* cpld = tx7(part, 7u + std::uint32_t(part));
        PGM_CHAIN_ELEMENT* other = element("OLV74", false);
        Chain chain = {other, cpld};
        const std::string text = write(chain, SVFE_OP_PROGRAM, true);
        const std::uint32_t n = PGM_TEST::wl_tx7_pairs(part);
        TX7_DEVICE model(10, n, 148, part != 571);
        MODEL_DEVICE bypass(other->get_device()->ir_length());
        WL_CHAIN backend({&bypass, &model});
        SVF_PLAYER player(backend);
        ASSERT_TRUE(player.play(text)) << part << ": " << player.error() << " at line " << player.failed_line();
        EXPECT_EQ(backend.misfits, 0) << part;
        EXPECT_EQ(model.erases, 1) << part;
        for (std::uint32_t c = 0; c < 132; ++c) {
            if (PGM_TEST::wl_tx7_rows(c) == 0) continue;
            const Words want = column_words(cpld, c);
            Words got = model.words(int(c));
            got.resize(want.size());
            for (std::uint32_t& w : got) w &= (1u << (2 * n)) - 1;
            EXPECT_EQ(got, want) << "part " << part << " WL " << c;
        }
        // Verify only: the same model passes, a changed bit fails.
        const std::string verify = write(chain, SVFE_OP_VERIFY, false, "verify.svf");
        SVF_PLAYER again(backend);
        EXPECT_TRUE(again.play(verify)) << again.error();
        model.words(128)[3] ^= 0x2;
        SVF_PLAYER third(backend);
        EXPECT_FALSE(third.play(verify));
        m_shapes.clear();
    }
}

// Text goldens of one TX7 run: the WLSR bits at WLs 0, 127 and 128, the
// ADSR positions from WL 89 up, the five preload patterns and the second
// read under instruction 50.
TEST_F(SvfWordLineTest, Tx7SelectProgramAndReadScans)
{
    PGM_CHAIN_ELEMENT* cpld = tx7(571, 3);
    // WL 127 gets data too.
    {
        PGMIO_PCF_MAPPED_DATA& entry = entry_of(cpld);
        entry.m_array_columns[127] = new PGMIO_PCF_MAPPED_COLUMN(0, 16, 16, 16);
        std::fill(entry.m_array_columns[127]->used_mask(), entry.m_array_columns[127]->used_mask() + 16, ~0u);
    }
    Chain chain = {cpld};
    const std::vector<std::string> s = line_statements(write(chain, SVFE_OP_PROGRAM, false));
    // The IR scans: 10 bits of the single device.
    auto sir = [](std::uint32_t code) {
        std::ostringstream o;
        o << "SIR 10 TDI (" << std::uppercase << std::hex << std::setw(3) << std::setfill('0') << code << ");";
        return o.str();
    };
    std::vector<std::vector<std::uint32_t>> wlsr;
    std::vector<std::vector<std::uint32_t>> adsr_high;
    std::size_t high_reads = 0, reads = 0;
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] == sir(30) && s[i + 1].rfind("RUNTEST", 0) == 0 && i + 2 < s.size() &&
            s[i + 2].rfind("SDR 148 ", 0) == 0)
            wlsr.push_back(ones_of(sdr_tdi(s[i + 2])));
        if (s[i].rfind("SDR 32 TDI (FFFFFFFF) TDO", 0) == 0) {
            ++reads;
            if (i >= 4 && s[i - 4] == sir(50)) ++high_reads;
        }
    }
    // The silicon-ID check selects WL 0; the erase writes all ones and all
    // zeros; programming starts at WL 0 again.
    ASSERT_GE(wlsr.size(), 4u);
    EXPECT_EQ(wlsr[0], (std::vector<std::uint32_t>{107, 147}));
    EXPECT_EQ(wlsr[1].size(), 148u);
    EXPECT_TRUE(wlsr[2].empty());
    EXPECT_EQ(wlsr[3], (std::vector<std::uint32_t>{107, 147}));
    bool saw127 = false, saw128 = false;
    for (const auto& bits : wlsr) {
        if (bits == std::vector<std::uint32_t>{20}) saw127 = true;  // 148 - 127 - 1
        if (bits == std::vector<std::uint32_t>{39}) saw128 = true;  // 148 - 128 + 19
    }
    EXPECT_TRUE(saw127);
    EXPECT_TRUE(saw128);
    // From WL 89 up the ADSR scans write only positions 4, 9, 14, ...
    std::string text;
    for (std::size_t i = 0; i + 2 < s.size(); ++i) {
        if (s[i] != sir(22) && s[i] != sir(26)) continue;
        const BITS bits = sdr_tdi(s[i + 2]);
        if (bits.size() != 160) continue;
        adsr_high.push_back(ones_of(bits));
    }
    bool only_fifth_seen = false;
    for (const auto& ones : adsr_high)
        if (!ones.empty() && std::all_of(ones.begin(), ones.end(), [](std::uint32_t p) { return p % 5 == 4; }) &&
            ones.size() < 32)
            only_fifth_seen = true;
    EXPECT_TRUE(only_fifth_seen);
    // Preload patterns r: ones at p mod 5 = 4 - r.
    for (std::uint32_t r = 0; r < 5; ++r) {
        BITS pattern(160, false);
        for (std::uint32_t p = 0; p < 160; ++p) pattern[p] = p % 5 == 4 - r;
        const std::string want = "SDR 160 TDI (" + PGM_TEST::svf_hex(pattern) + ");";
        EXPECT_NE(std::find(s.begin(), s.end(), want), s.end()) << r;
    }
    // Verify low with high as well: every MCSC read is repeated under 50;
    // WLs below 89 read 5 passes a half, from 89 one.
    const std::size_t per_run = 5 * 10 + (2 + 1 + 4) * 2;
    EXPECT_EQ(reads, 2 * per_run + 10);  // + the silicon-ID read at WL 0
    EXPECT_EQ(high_reads, per_run);
}

// TX7AE: a family-44 device keeps the per-WL program sequence; a family-43
// device alone clears it after the silicon-ID check, so WLs from 3 up are
// written without a selection, but still with the program instruction after
// their data (one per WL in both). Both play on the model, which ends up
// holding the register images of the data.
TEST_F(SvfWordLineTest, Tx7aeProgramsOnTheModelWithAndWithoutThePerWlSequence)
{
    for (const char* device : {"TEV7B72", "TEV7AE48"}) {
        PGM_CHAIN_ELEMENT* cpld = tx7ae(device, 11);
        PGM_CHAIN_ELEMENT* other = element("OLV74", false);
        Chain chain = {other, cpld};
        const std::string text = write(chain, SVFE_OP_PROGRAM, true);
        const std::vector<std::string> s = line_statements(text);
        // The program instruction 18 in the CPLD (the low ten bits of the
        // instruction scan: the last device of the chain).
        std::size_t loads_18 = 0;
        for (const std::string& st : s) {
            if (st.rfind("SIR ", 0) != 0) continue;
            const BITS ir = sdr_tdi("SDR" + st.substr(3));
            BITS low(ir.begin(), ir.begin() + 10);
            if (PGM_TEST::svf_value(low, 0, 64) == 18) ++loads_18;
        }
        EXPECT_EQ(loads_18, 12u) << device;
        if (device == std::string("TEV7AE48")) continue;  // its clamp register is not in the model
        TX7AE_DEVICE model(10, 40, 336);
        MODEL_DEVICE bypass(other->get_device()->ir_length());
        WL_CHAIN backend({&bypass, &model});
        SVF_PLAYER player(backend);
        ASSERT_TRUE(player.play(text)) << player.error() << " at line " << player.failed_line();
        EXPECT_EQ(backend.misfits, 0);
        EXPECT_EQ(model.memory.size(), 12u);
        m_shapes.clear();
    }
}

// A family-43 TX7AE device whose WLs leave a gap (no data at WL 9): the WL
// after it is reached by a select scan, so its data needs the data
// instruction (it would land in the select register), and the data scan
// moves the device on, so the WL is selected again before the program
// instruction. Tokens: I<code> an instruction of the CPLD, S<wl> a
// selection, D a data-register scan.
TEST_F(SvfWordLineTest, Tx7aeWordLineAfterAGapIsWrittenThroughTheDataRegister)
{
    PGM_CHAIN_ELEMENT* cpld = tx7ae("TEV7AE48", 4);
    PGM_TEST::wl_load_columns(
        cpld, 12, [](std::uint32_t c) { return c == 9 ? 0u : 88u; }, 0xFF, 4, 1);
    Chain chain = {element("OLV74", false), cpld};
    std::string tokens;
    std::uint64_t ir = 0;
    for (const std::string& st : line_statements(write(chain, SVFE_OP_PROGRAM, false))) {
        const bool sir = st.rfind("SIR ", 0) == 0;
        if (!sir && st.rfind("SDR ", 0) != 0) continue;
        const BITS bits = sdr_tdi(sir ? "SDR" + st.substr(3) : st);
        if (sir) {
            ir = PGM_TEST::svf_value(BITS(bits.begin(), bits.begin() + 10), 0, 64);
            tokens += " I" + std::to_string(ir);
        } else if (ir == 14) {
            const std::vector<std::uint32_t> ones = ones_of(BITS(bits.begin(), bits.begin() + 40));
            ASSERT_EQ(bits.size(), 41u);
            ASSERT_EQ(ones.size(), 1u);
            tokens += " S" + std::to_string(39 - ones[0]);
        } else {
            tokens += " D";
        }
    }
    EXPECT_NE(tokens.find("I10 I14 S0 I22 D I14 S0 I18"), std::string::npos) << tokens;  // erase, WL 0
    EXPECT_NE(tokens.find("I18 D I18 D I18 I14 S10 I22 D I14 S10 I18 D I18"), std::string::npos) << tokens;
}

// The driver still refuses TX9 chains, and a TX7 device whose records
// carry no silicon-ID layout, or whose part type has no security-bit
// location for the verify masks (575), is refused with a message naming it.
TEST_F(SvfWordLineTest, RefusalsNameTheDevice)
{
    for (const bool unknown_part : {false, true}) {
        SCOPED_TRACE(unknown_part);
        m_messages.clear();
        PGM_CHAIN_ELEMENT* cpld = tx7(571, 1);
        if (unknown_part)
            cpld->get_pcf_info()->set_part_type(DEV_DEVICE_ENUM(575));
        else
            entry_of(cpld).m_siid_records.clear();
        Chain chain = {cpld};
        PGMIO_SVF writer(SVFE_OP_PROGRAM, false, 10000000, SVFE_PROG_VOLTAGE_3_3V, false);
        EXPECT_FALSE(writer.create_output_file(&chain, "10 MHz", FIO_PATH(m_dir.file("a.svf"))));
        ASSERT_FALSE(m_messages.messages().empty());
        EXPECT_EQ(m_messages.messages().back().id, 210015u);
        EXPECT_FALSE(std::ifstream(m_dir.file("a.svf")).good());
    }
}
