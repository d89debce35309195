// The common base of the programming-vector writers (STAPL and SVF): the
// chain being written as one programming-record tree per element, the
// operation and column being generated, and the helpers both writers use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PGMIO_PCF_INFO;
class PGM_CHAIN_ELEMENT;

class PGMIO_PCF_DATA {
public:
    // The commands of the configuration DMA that the writers' make_command
    // operations take; each writer names the ones it issues.
    enum PGMIO_CONF_DMA_INSTRUCTION : std::uint32_t {};

    // Operation mask after construction.
    static constexpr std::uint32_t DEFAULT_OPERATION_MASK = 16;
    // Operations that take part in the per-element register lengths.
    static constexpr std::uint32_t ELEMENT_OPERATIONS = 0x3B;
    static constexpr unsigned N_OPTION_FLAGS = 5;

    PGMIO_PCF_DATA() = default;
    PGMIO_PCF_DATA(const PGMIO_PCF_DATA&) = delete;
    PGMIO_PCF_DATA& operator=(const PGMIO_PCF_DATA&) = delete;
    virtual ~PGMIO_PCF_DATA() = default;

    // The writers' operations (the base answers true or does nothing).
    virtual bool create_verify_vectors() { return true; }
    virtual bool create_program_vectors() { return true; }
    virtual bool create_vectors() { return true; }
    virtual bool read_bytes_on_column() { return true; }
    virtual void generate_krd_data() {}
    virtual void load_dr() {}
    virtual void read_dr() {}
    virtual bool is_vector_writer() const { return true; }

    // Copies n bits (least significant bit first in each byte) from the
    // source position to the destination position, advancing both; returns n.
    static std::uint32_t copy_bits(std::uint8_t* destination, std::uint32_t& destination_bit,
                                   const std::uint8_t* source, std::uint32_t& source_bit, std::uint32_t n);

    // The length of one shift register (by kind: 0 WLSR, 1 ADSR, 2 GIA,
    // 3 GHDSR, 4 GHIODSR, 5 PDSR, 6 MCSC, 7 MSRWL, 9 status) of element i's
    // device for the current operation and column; 1 when the element takes
    // no part. Column -1 means every column.
    std::uint32_t get_element_operation_flag(std::uint32_t element, std::int32_t column, std::uint32_t kind) const;
    // True when element i is to be secured: its image asks for security,
    // or, in the word-line CPLD modes (1 and 8), its entry asks to secure
    // the device (operation 0x10).
    bool asks_security(std::uint32_t element) const;
    // True when a configuration-PROM element of the chain ends at the column
    // (also for column -1 and when the current column is not column + 1).
    bool check_dreskan_page(std::int32_t column) const;
    // The done bits of a configuration PROM element (KRD): the bits of 16-bit
    // word 1 of column 0 that its records' done-bit entries name, which the
    // programmer clears once the array is programmed; 0 when none.
    std::uint32_t prom_done_mask(std::uint32_t element) const;
    // True when the column (a word line of 16 words) starts a block of 128
    // words of a KRD2 PROM taking part at it: the older KRD2 silicon
    // ("A9800") reads on only inside a block, so a read there needs the
    // address again. The newer silicon counts on across blocks, where the
    // address changes nothing, and a file cannot tell the two apart (the
    // silicon-ID check leaves the revision out).
    bool krd2_read_block_starts(std::int32_t column) const;

    const std::string& get_name() const { return m_name; }
    std::uint32_t get_n_elements() const { return std::uint32_t(m_pcf_info.size()); }
    std::uint32_t get_operation_mask() const { return m_operation_mask; }
    std::uint32_t get_current_column() const { return m_current_column; }

protected:
    // Takes the record trees and the secure requests of the chain's elements
    // in writer order (position p is element n - 1 - p).
    void take_elements(const std::vector<PGM_CHAIN_ELEMENT*>& chain);

    std::string m_name;
    // One record tree per chain element, in chain order; not owned.
    std::vector<PGMIO_PCF_INFO*> m_pcf_info;
    // Per position: the entry asks to secure the device (operation 0x10).
    std::vector<bool> m_secure_requested;
    std::uint32_t m_operation_mask = DEFAULT_OPERATION_MASK;
    std::uint32_t m_current_column = 0;
    // Writer options; the second marks the generation of secured devices
    // only.
    bool m_option_flags[N_OPTION_FLAGS] = {false, false, false, false, false};
};
