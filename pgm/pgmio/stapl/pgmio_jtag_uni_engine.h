// The unified JTAG engine as the STAPL writer uses it. This is the engine's
// preparation only: every element is prepared without engine keys, so no
// device of a chain is an engine device yet, and the engine's own template
// sections refuse the run. The engine with the algorithm database's
// procedures replaces this class.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class PGM_CHAIN_ELEMENT;
class PGMALGO_ELEMENT;

class PGMIO_JTAG_UNI_ENGINE {
public:
    explicit PGMIO_JTAG_UNI_ENGINE(std::string output_path);
    ~PGMIO_JTAG_UNI_ENGINE();
    PGMIO_JTAG_UNI_ENGINE(const PGMIO_JTAG_UNI_ENGINE&) = delete;
    PGMIO_JTAG_UNI_ENGINE& operator=(const PGMIO_JTAG_UNI_ENGINE&) = delete;

    // The algorithm-database element of a chain element (owned by the
    // engine); bypass: the element only passes data through.
    PGMALGO_ELEMENT* create_pgmalgo_element(const PGM_CHAIN_ELEMENT* element, std::uint32_t operation_mask,
                                            bool bypass);
    bool jam2_setup(std::ostream& out, std::uint32_t conversion_mode, bool compress);
    bool is_action_mask_set(std::uint32_t mask) const { return (m_action_mask & mask) != 0; }
    bool is_gen_mask_set(std::uint32_t mask) const { return (m_gen_mask & mask) != 0; }

private:
    std::string m_output_path;
    std::vector<std::unique_ptr<PGMALGO_ELEMENT>> m_elements;
    std::uint32_t m_action_mask = 0;
    std::uint32_t m_gen_mask = 0;
};
