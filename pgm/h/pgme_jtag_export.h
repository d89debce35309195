// PGME_JTAG_CHAIN: the scan layer between the engine's JTAG algorithms and
// the JTAG server. It knows the chain of elements and, through the
// algorithm's per-element flags (PGME_ALG_OP_MASK), which of them are
// active; it turns instruction loads, data-register shifts, reads and
// repeated shifts into server calls on per-device open handles. The server
// keeps the devices that are not addressed in bypass.
//
// Bit order everywhere: bit i of a bit sequence is bit i % 8 of byte i / 8.
// Multi-device operations take one open handle per active element, in chain
// order; per-element data are indexed in parallel with the chain (vectors)
// or by element position (the byte-pointer arrays of the loops); entries of
// inactive elements are ignored. Every failing server call is reported once
// (pgme_decode_pji_error) and makes the result false; data read before a
// failure stay in their destinations.
#pragma once

#include <cstdint>
#include <vector>

#include "jtag_link.h"
#include "pgmio_chain_element_export.h"
#include "pgmio_jtag_info_export.h"

// The per-element operation flags of an algorithm: 14 one-bit flags in two
// bytes (bits 0-7 in the first byte, 8-13 in the low six bits of the
// second). Bit 0: the element is active, it takes part in the operation now
// in progress.
struct PGME_ALG_OP_MASK {
    static constexpr unsigned N_FLAGS = 14;
    static constexpr unsigned ACTIVE = 0;

    uint8_t bytes[2] = {0, 0};

    bool get(unsigned bit) const { return bit < N_FLAGS && ((bytes[bit / 8] >> (bit % 8)) & 1u) != 0; }
    void set(unsigned bit, bool on)
    {
        if (bit >= N_FLAGS) return;
        const auto flag = static_cast<uint8_t>(1u << (bit % 8));
        bytes[bit / 8] = static_cast<uint8_t>(on ? (bytes[bit / 8] | flag) : (bytes[bit / 8] & ~flag));
    }
    bool is_active() const { return get(ACTIVE); }
    // The flags of an element for the operations it asks for (the engine's
    // operation bits 0x01, 0x02, 0x04, 0x08, 0x10); the element takes part
    // when selected and asking for any of them.
    void select(uint32_t requested, bool selected)
    {
        set(0, selected && requested != 0);
        set(1, selected);
        set(2, selected);
        if (requested & 0x01) set(4, selected), set(7, selected);
        if (requested & 0x04) set(get(4) ? 5 : 6, selected);
        if (requested & 0x02) {
            const bool programmed = get(7);
            set(programmed ? 8 : 9, selected);
            set(programmed ? 10 : 11, selected);
        }
        if (requested & 0x08) set(12, selected);
        if (requested & 0x10) set(13, selected);
    }
};
static_assert(sizeof(PGME_ALG_OP_MASK) == 2, "two bytes of flags");

class PGME_JTAG_CHAIN {
public:
    explicit PGME_JTAG_CHAIN(std::vector<PGM_CHAIN_ELEMENT*>& chain);
    PGME_JTAG_CHAIN(const PGME_JTAG_CHAIN& other);
    // Refused: an internal error.
    PGME_JTAG_CHAIN& operator=(const PGME_JTAG_CHAIN& other);

    PGM_CHAIN_ELEMENT* operator[](int index) const;
    std::vector<PGM_CHAIN_ELEMENT*>& device_chain() const { return m_chain; }
    unsigned size() const { return static_cast<unsigned>(m_chain.size()); }

    virtual ~PGME_JTAG_CHAIN();

    // Instruction loads. The mode arguments are accepted and not used; idle
    // is a number of Run-Test/Idle clocks after the scan (0: none).
    virtual bool load_ir(const std::vector<const PGM_BIT_ARRAY*>& instructions, unsigned mode, PJI_OPEN* const* opens,
                         unsigned idle, unsigned long* captured);
    virtual bool load_ir(const PGM_BIT_ARRAY& instruction, unsigned mode, PJI_OPEN* open, unsigned idle);
    virtual bool load_ir(unsigned n_bits, const uint8_t* instruction, unsigned mode, PJI_OPEN* open, unsigned idle);

    // Data-register writes; the byte form goes out in pieces of piece_bits
    // (0: one piece).
    virtual bool load_dr(const std::vector<const PGM_BIT_ARRAY*>& data, unsigned mode, PJI_OPEN* const* opens,
                         unsigned idle);
    virtual bool load_dr(const PGM_BIT_ARRAY& data, unsigned mode, PJI_OPEN* open, unsigned idle);
    virtual bool load_dr(unsigned n_bits, const uint8_t* data, unsigned mode, PJI_OPEN* open, unsigned idle,
                         unsigned piece_bits);

    // Data-register reads (the bool is accepted and not used).
    virtual bool read_dr(const std::vector<PGM_BIT_ARRAY*>& destinations, bool unused, unsigned mode,
                         PJI_OPEN* const* opens, unsigned idle);
    virtual bool read_dr(PGM_BIT_ARRAY& destination, bool unused, unsigned mode, PJI_OPEN* open, unsigned idle);
    virtual bool read_dr(unsigned n_bits, uint8_t* destination, bool unused, unsigned mode, PJI_OPEN* open,
                         unsigned idle);

    // count reads of bits each per active device, the first skip bits of
    // every capture dropped: each destination receives count * (bits - skip)
    // bits.
    virtual bool read_dr_loop(uint8_t* const* destinations, uint8_t bits, PJI_OPEN* const* opens, unsigned count,
                              unsigned skip);
    // count + 1 repeated writes of bits each, stepping through the sources.
    virtual bool load_dr_loop(const uint8_t* const* sources, uint8_t bits, PJI_OPEN* const* opens, unsigned count,
                              unsigned idle);

    // Write and read in the same scan.
    virtual bool swap_dr(const std::vector<const PGM_BIT_ARRAY*>& tdi, const std::vector<PGM_BIT_ARRAY*>& tdo,
                         unsigned mode, PJI_OPEN* const* opens, unsigned idle);
    virtual bool swap_dr(const PGM_BIT_ARRAY& tdi, PGM_BIT_ARRAY& tdo, unsigned mode, PJI_OPEN* open, unsigned idle);
    virtual bool swap_dr(unsigned n_bits, const uint8_t* tdi, uint8_t* tdo, unsigned mode, PJI_OPEN* open,
                         unsigned idle);

    // Bookkeeping of the devices before and after a selected device.
    virtual void set_padding(unsigned devices_after, unsigned ir_bits_after, unsigned devices_before,
                             unsigned ir_bits_before);
    // By element index (-1: all four 0).
    virtual void set_padding(unsigned index);
    virtual void get_padding(unsigned& devices_after, unsigned& ir_bits_after, unsigned& devices_before,
                             unsigned& ir_bits_before) const;
    virtual void set_mask(PGME_ALG_OP_MASK* mask) { m_mask = mask; }
    virtual bool jtag_delay(unsigned time, PJI_OPEN* open);

private:
    // Whether the element at chain index i is active (flag bit 0 of its
    // position).
    bool is_active(size_t index) const;
    bool idle_after(PJI_OPEN* open, unsigned idle);

    std::vector<PGM_CHAIN_ELEMENT*>& m_chain;
    PGME_ALG_OP_MASK* m_mask = nullptr;
    unsigned m_devices_after = 0;
    unsigned m_ir_bits_after = 0;
    unsigned m_devices_before = 0;
    unsigned m_ir_bits_before = 0;
};
