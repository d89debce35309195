// Test access to the NAND flash behind the simulated NAND loader node made
// last (see jtag_sim_npfl.h). Rows are block * pages a block + page; a page
// holds its main and spare bytes. False / 0 when no such node is alive.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

bool pji_sim_nand_page(std::uint32_t row, std::vector<std::uint8_t>* bytes);
bool pji_sim_nand_set_page(std::uint32_t row, const std::vector<std::uint8_t>& bytes);
std::uint32_t pji_sim_nand_erase_count(std::uint32_t block);
// The four parameter bytes of the last set-features command.
std::array<std::uint8_t, 4> pji_sim_nand_features();
