// The one-time-programmable PROM in the socket of the programming unit:
// silicon-ID words, masked group reads, group programming that only clears
// bits, and the refusals of malformed requests.
#include "jtag_sim.h"

#include "pgm_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

PJI_CHAIN* attach(const std::string& options)
{
    pji_sim_reset();
    std::string error;
    EXPECT_TRUE(pji_sim_load_chain_text("cable SocketUnit USB-1 features=0x404 adapter=36 socket=one " + options +
                                            "\ndevice KRN58\n",
                                        "t", &error))
        << error;
    PJI_HARDWARE hw{};
    EXPECT_EQ(pji_find_hardware(1u, &hw, 0), PJI_NO_ERROR);
    return hw.chain;
}

PJI_ERROR words(PJI_CHAIN* chain, const char* name, const std::vector<std::uint32_t>& v)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t w : v)
        for (unsigned k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * k)));
    return pji_set_parameter(chain, name, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

std::vector<std::uint32_t> answers(PJI_CHAIN* chain, std::size_t n)
{
    std::vector<std::uint32_t> out(n);
    for (std::uint32_t& w : out) EXPECT_EQ(pji_get_parameter(chain, "e", &w), PJI_NO_ERROR);
    return out;
}

}  // namespace

TEST(SimSocketProm, SiliconIdReadsAndProgramming)
{
    PJI_CHAIN* chain = attach("prom=8 prom_id=ABCDEFGH prom_rev=7");
    for (std::uint32_t i : {0u, 7u, 8u, 9u}) EXPECT_EQ(words(chain, "m", {5, i}), PJI_NO_ERROR);
    EXPECT_EQ(answers(chain, 4), (std::vector<std::uint32_t>{'A', 'H', 7, 0xFFFF}));
    std::uint32_t none = 0;
    EXPECT_EQ(pji_get_parameter(chain, "e", &none), PJI_NOT_RESPONDING);

    // Without VCC and VPG from the unit a pulse changes nothing and its group fails.
    std::vector<std::uint32_t>* prom = nullptr;
    ASSERT_EQ(pji_sim_socket_prom(chain, &prom), PJI_NO_ERROR);
    ASSERT_EQ(pji_set_parameter(chain, "H", 100), PJI_NO_ERROR);
    for (std::uint32_t supply : {0u, 125u << 8 | 3, 0u << 8 | 1}) {
        if (supply != 0) ASSERT_EQ(pji_set_parameter(chain, "u", supply), PJI_NO_ERROR);
        ASSERT_EQ(pji_set_parameter(chain, "I", 1), PJI_NO_ERROR);
        EXPECT_EQ(words(chain, "o", {1, 25, 0x1234}), PJI_NO_ERROR);
        std::uint32_t r = 9;
        EXPECT_EQ(pji_set_parameter(chain, "J", 0), PJI_NO_ERROR);
        EXPECT_EQ(pji_get_parameter(chain, "f", &r), PJI_NO_ERROR);
        EXPECT_EQ(r, 0u);
        EXPECT_EQ((*prom)[0], 0xFFFFu);
    }
    ASSERT_EQ(pji_set_parameter(chain, "u", 120u << 8 | 1), PJI_NO_ERROR);

    // Three groups: four words, none, four words.
    ASSERT_EQ(pji_set_parameter(chain, "I", 3), PJI_NO_ERROR);
    EXPECT_EQ(words(chain, "o", {4, 25, 0x1234, 0xFFFF, 0x0000, 0xABCD}), PJI_NO_ERROR);
    EXPECT_EQ(pji_set_parameter(chain, "K", 255), PJI_NO_ERROR);
    EXPECT_EQ(words(chain, "o", {4, 25, 0x0F0F, 0xF0F0, 0xFFFF, 0x0001}), PJI_NO_ERROR);
    EXPECT_EQ(*prom, (std::vector<std::uint32_t>{0x1234, 0xFFFF, 0, 0xABCD, 0x0F0F, 0xF0F0, 0xFFFF, 0x0001}));
    std::vector<std::uint32_t> results;
    for (std::uint32_t g = 0; g < 3; ++g) {
        std::uint32_t r = 9;
        EXPECT_EQ(pji_set_parameter(chain, "J", g), PJI_NO_ERROR);
        EXPECT_EQ(pji_get_parameter(chain, "f", &r), PJI_NO_ERROR);
        results.push_back(r);
    }
    EXPECT_EQ(results, (std::vector<std::uint32_t>{1, 1, 1}));

    // Again over the same words: a bit at 0 stays 0 and the group fails.
    ASSERT_EQ(pji_set_parameter(chain, "I", 1), PJI_NO_ERROR);
    EXPECT_EQ(words(chain, "o", {2, 25, 0x1235, 0x7FFF}), PJI_NO_ERROR);
    std::uint32_t r = 9;
    EXPECT_EQ(pji_set_parameter(chain, "J", 0), PJI_NO_ERROR);
    EXPECT_EQ(pji_get_parameter(chain, "f", &r), PJI_NO_ERROR);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ((*prom)[0], 0x1234u);
    EXPECT_EQ((*prom)[1], 0x7FFFu);

    // Masked reads at an address.
    EXPECT_EQ(words(chain, "n", {3, 2, 0xFF00, 0x00FF}), PJI_NO_ERROR);
    EXPECT_EQ(answers(chain, 2), (std::vector<std::uint32_t>{0xAB00, 0x000F}));
    pji_sim_reset();
}

TEST(SimSocketProm, RefusesWhatItCannotDo)
{
    PJI_CHAIN* chain = attach("prom=8");
    EXPECT_EQ(words(chain, "n", {6, 3, 0xFFFF, 0xFFFF, 0xFFFF}), PJI_INVALID_PARAMETER);  // past the array
    EXPECT_EQ(words(chain, "n", {0, 2, 0xFFFF}), PJI_INVALID_PARAMETER);                  // mask words missing
    EXPECT_EQ(words(chain, "o", {1, 25, 0}), PJI_INVALID_PARAMETER);                      // no "I" first
    ASSERT_EQ(pji_set_parameter(chain, "I", 1), PJI_NO_ERROR);
    EXPECT_EQ(words(chain, "o", {9, 25, 0, 0, 0, 0, 0, 0, 0, 0, 0}), PJI_INVALID_PARAMETER);  // past the array
    EXPECT_EQ(pji_set_parameter(chain, "K", 255), PJI_NO_ERROR);
    EXPECT_EQ(pji_set_parameter(chain, "K", 255), PJI_INVALID_PARAMETER);  // more groups than announced
    std::uint8_t ragged[3] = {1, 2, 3};
    EXPECT_EQ(pji_set_parameter(chain, "m", ragged, 3), PJI_INVALID_PARAMETER);
    // Without a pulse nothing is programmed.
    ASSERT_EQ(pji_set_parameter(chain, "I", 1), PJI_NO_ERROR);
    EXPECT_EQ(words(chain, "o", {1, 25, 0}), PJI_NO_ERROR);
    std::uint32_t r = 9;
    EXPECT_EQ(pji_set_parameter(chain, "J", 0), PJI_NO_ERROR);
    EXPECT_EQ(pji_get_parameter(chain, "f", &r), PJI_NO_ERROR);
    EXPECT_EQ(r, 0u);
    std::vector<std::uint32_t>* prom = nullptr;
    ASSERT_EQ(pji_sim_socket_prom(chain, &prom), PJI_NO_ERROR);
    EXPECT_EQ((*prom)[0], 0xFFFFu);
    // A cable without a PROM has none to show.
    chain = attach("");
    EXPECT_EQ(pji_sim_socket_prom(chain, &prom), PJI_NOT_SUPPORTED);
    std::string error;
    EXPECT_FALSE(pji_sim_load_chain_text("cable U USB-1 prom_id=SHORT\n", "t", &error));
    EXPECT_NE(error.find("eight characters"), std::string::npos) << error;
    pji_sim_reset();
}

// With a state folder on the cable line the PROM's words are kept there: a
// chain loaded again finds what was programmed; a damaged file or one of
// another PROM size leaves it erased, with the state-file warning.
TEST(SimSocketProm, WordsAreKeptInTheStateFolder)
{
    PGM_TEST::TempDir state;
    const std::string options = "prom=8 state=" + state.path();
    PJI_CHAIN* chain = attach(options);
    ASSERT_EQ(pji_set_parameter(chain, "H", 100), PJI_NO_ERROR);
    ASSERT_EQ(pji_set_parameter(chain, "u", 125u << 8 | 3), PJI_NO_ERROR);
    ASSERT_EQ(pji_set_parameter(chain, "u", 120u << 8 | 1), PJI_NO_ERROR);
    ASSERT_EQ(pji_set_parameter(chain, "I", 1), PJI_NO_ERROR);
    ASSERT_EQ(words(chain, "o", {2, 25, 0x1234, 0x00FF}), PJI_NO_ERROR);
    pji_sim_reset();

    chain = attach(options);
    std::vector<std::uint32_t>* prom = nullptr;
    ASSERT_EQ(pji_sim_socket_prom(chain, &prom), PJI_NO_ERROR);
    EXPECT_EQ(*prom, (std::vector<std::uint32_t>{0x1234, 0x00FF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
    EXPECT_EQ(words(chain, "n", {0, 1, 0xFFFF}), PJI_NO_ERROR);
    EXPECT_EQ(answers(chain, 1), (std::vector<std::uint32_t>{0x1234}));
    pji_sim_reset();
    std::string file;
    for (const auto& entry : std::filesystem::directory_iterator(state.path())) file = entry.path().string();
    ASSERT_NE(file.find("_socket.prom"), std::string::npos) << file;

    const struct {
        std::string options, contents, reason;
    } refused[] = {
        {"prom=16 state=" + state.path(), "", "of another PROM"},
        {options, "SIMKRD1\n", "not a socket PROM state file"},
        {options, std::string("SIMKRD1\n\x08\0\0\0", 12) + "abc", "of another PROM"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.reason);
        if (!r.contents.empty()) std::ofstream(file, std::ios::binary | std::ios::trunc) << r.contents;
        PGM_TEST::MessageCapture messages;
        chain = attach(r.options);
        ASSERT_EQ(pji_sim_socket_prom(chain, &prom), PJI_NO_ERROR);
        EXPECT_EQ(std::count(prom->begin(), prom->end(), 0xFFFFu), static_cast<std::ptrdiff_t>(prom->size()));
        EXPECT_NE(messages.dump().find(r.reason + "; the PROM starts erased"), std::string::npos) << messages.dump();
        // Nothing changed: the file stays as it was for the chain of its own size.
        pji_sim_reset();
    }
}
