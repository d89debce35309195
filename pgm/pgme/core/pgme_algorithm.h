// The algorithm base classes of the engine. Every way of programming a
// device is a class derived from PGME_ALGORITHM; those that drive the JTAG
// chain themselves derive from PGME_JTAG_ALGORITHM. The base holds what
// every algorithm shares: the families it handles, the per-element flags,
// the open handles of its devices, claims (n_operations), the chain check
// behind request_hardware, opening and locking, progress and the error
// services.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "pgme_jtag_export.h"
#include "pgme_msg.h"
#include "pgme_programmer_export.h"
#include "pgmio_chain_element_export.h"

// A device index meaning every (active) device.
inline constexpr unsigned PGME_ALL_DEVICES = static_cast<unsigned>(-1);

// The application name under which the engine opens devices.
inline constexpr const char* PGME_APPLICATION_NAME = "Brenmor Programmer";

class PGME_ALGORITHM {
public:
    using CHAIN = std::vector<PGM_CHAIN_ELEMENT*>;
    static constexpr unsigned N_FAMILY_CODES = 80;

    PGME_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* device_chain, PJI_CHAIN* chain_id, const char* name,
                   const char* description, const char* version, bool quiet_device_in_use);
    // Not virtual: algorithm objects live on the stack of their phase. It
    // closes nothing (the caller unlocks first).
    ~PGME_ALGORITHM();
    PGME_ALGORITHM(const PGME_ALGORITHM&) = delete;
    PGME_ALGORITHM& operator=(const PGME_ALGORITHM&) = delete;

    // ---- The operations, in slot order. The stubs are internal errors
    // ("virtual function not defined"). Device indexes: -1 = every active
    // device.
    virtual unsigned n_operations(unsigned op_mask, bool qspi, bool nand, unsigned index);
    virtual bool init(unsigned index);
    virtual bool read_silicon_id(unsigned index);
    virtual unsigned read_idcode(unsigned index, bool show, bool report);
    virtual bool read_usercode(unsigned index);
    virtual bool erase(unsigned index);
    virtual bool program(unsigned index);
    virtual bool configure(unsigned index);
    virtual bool blank_check(unsigned index);
    virtual bool verify(unsigned index);
    virtual bool exam(unsigned index);
    virtual bool secure(unsigned index);
    virtual bool startup_check(unsigned index);
    virtual bool end(unsigned index);
    virtual void reserved_op();
    virtual void reserved_chain_op(CHAIN chain);
    virtual bool lock(const int* claim_values, unsigned claim_count, bool flag = true);
    virtual bool unlock(bool all);
    virtual bool request_hardware();
    virtual bool release_hardware();
    virtual void progress_update(unsigned units);
    virtual unsigned get_index(int tap_position);
    virtual void set_family(unsigned family);
    virtual std::string get_cfi_type_name(PGM_CHAIN_ELEMENT* element);
    virtual bool set_active_device(unsigned index, unsigned op_mask);
    virtual void reset_active_devices();
    virtual CHAIN* device_chain() { return m_device_chain; }

    // ---- Claims, chain check, opening and locking.
    unsigned n_operations_for_element(PGM_CHAIN_ELEMENT* element, unsigned op_mask, bool qspi, bool nand);
    bool check_device_chain(bool report);
    bool define_devices_without_idcode(PJI_DEVICE* records, uint32_t count);
    bool single_device_uses_second_record() const;
    bool request_adapter_hardware();
    bool probe_adapter_hardware();
    bool open_device(const PJI_CLAIM* claims, unsigned claim_count, int tap_position);
    bool get_locked_active_opens(PJI_OPEN** out);
    bool shift_device_entries(unsigned index, bool remove);

    // ---- Progress (process-wide state) and the error services.
    void set_percent_complete(unsigned percent);
    static void decode_pji_error(unsigned code) { pgme_decode_pji_error(code); }
    // True on success; otherwise posts the decoded link error and answers false.
    static bool pji_ok(uint32_t code)
    {
        if (code == PJI_NO_ERROR) return true;
        decode_pji_error(code);
        return false;
    }
    static void decode_sld_error(unsigned code) { pgme_decode_sld_error(code); }
    bool compare_device_data(uint8_t* const* expected, uint8_t* const* read, unsigned n_bytes, bool blank_check);
    static bool all_bytes_ff(const uint8_t* data, unsigned n_bytes);
    bool check_for_unknown_device();

    // ---- Accessors.
    const char* get_name() const { return m_name; }
    const char* get_description() const { return m_description; }
    const char* get_version() const { return m_version; }
    bool has_family(unsigned family) const;
    PGME_ALG_OP_MASK* op_masks() { return m_op_mask.get(); }
    PJI_OPEN* const* open_ids() const { return m_open_ids.get(); }
    unsigned get_open_count() const { return m_open_count; }
    unsigned get_active_count() const { return m_active_count; }
    int get_active_index() const { return m_active_index; }
    void set_total_units(unsigned total) { m_total_units = total; }
    unsigned get_total_units() const { return m_total_units; }
    PJI_CHAIN* get_chain_id() const { return m_chain_id; }
    PGME_PROGRAMMER* get_programmer() const { return m_programmer; }
    bool is_element_active(const PGM_CHAIN_ELEMENT* element) const;

protected:
    // The report of a slot that this class does not fill.
    [[noreturn]] static void virtual_not_defined(const char* source, int line);

    std::unique_ptr<std::array<uint8_t, 10>> m_family_mask;
    PGME_PROGRAMMER* m_programmer;
    CHAIN* m_device_chain;
    const char* m_name;
    const char* m_description;
    const char* m_version;
    std::unique_ptr<PGME_ALG_OP_MASK[]> m_op_mask;
    size_t m_n_entries = 0;  // entries of m_op_mask and m_open_ids
    int m_active_index = -1;
    unsigned m_active_count = 0;
    std::unique_ptr<PJI_OPEN*[]> m_open_ids;
    PJI_CHAIN* m_chain_id;
    unsigned m_total_units = 0;
    unsigned m_open_count = 0;
    std::map<int, unsigned> m_tap_positions;
    bool m_quiet_device_in_use;
};

class PGME_JTAG_ALGORITHM : public PGME_ALGORITHM {
public:
    unsigned read_idcode(unsigned index, bool show, bool report) override;
    bool set_active_device(unsigned index, unsigned op_mask) override;
    // Loads the instruction into the active devices and bypass into the
    // others (16 idle clocks after it in mode 1); the chain's padding is
    // restored afterwards, also after a failure.
    virtual bool load_ir(PGM_INSTR_NAME instruction, unsigned mode, unsigned long* captured);

    PGME_JTAG_CHAIN* jtag_chain() const { return m_jtag_chain; }

protected:
    PGME_JTAG_ALGORITHM(PGME_PROGRAMMER* programmer, CHAIN* device_chain, PJI_CHAIN* chain_id,
                        PGME_JTAG_CHAIN* jtag_chain, const char* name, const char* description, const char* version,
                        bool quiet_device_in_use)
        : PGME_ALGORITHM(programmer, device_chain, chain_id, name, description, version, quiet_device_in_use),
          m_jtag_chain(jtag_chain)
    {}

    // The device selection shared by the CPLD-like algorithms: writes the
    // flags of every element of the algorithm's families that has
    // operations, tells the JTAG chain the padding and the flags.
    bool shared_set_active_device(unsigned index, unsigned op_mask);
    // set_active_device for every device with every operation.
    void shared_reset_active_devices() { set_active_device(PGME_ALL_DEVICES, 0xFFFFFFFFu); }

    PGME_JTAG_CHAIN* m_jtag_chain;
};
