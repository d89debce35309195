// Partial reconfiguration over JTAG: sends a PR bitstream to the PR
// controller IP of a configured FPGA, a node of the device's on-chip debug
// hub, as 16-bit data words with status checks, and decodes its status.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pgme_phase.h"

class PGME_PR_ALGORITHM : public PGME_JTAG_ALGORITHM, public PGME_PHASE_ALGORITHM {
public:
    // Status bits of the PR IP.
    enum : uint32_t {
        CRC_ERROR = 1u << 0,
        PR_ERROR = 1u << 1,
        PR_DONE = 1u << 2,
        PR_READY = 1u << 3,
        FREEZE = 1u << 4,
        READY_FOR_PR_DATA = 1u << 5,
        JTAG_STATE_IDLE = 1u << 6,
        CRC_ERROR_REG = 1u << 10,
        PR_ERROR_REG = 1u << 11,
        PR_DONE_REG = 1u << 12,
        INFO_INTERNAL_HOST = 1u << 13,
        INFO_BITSTREAM_INCOMPATIBLE_REG = 1u << 14,
        INFO_ENHANCED_DECOMPRESSION_IS_ENABLED = 1u << 15,
        INFO_FIFO_IS_EMPTY = 1u << 16,
    };

    PGME_PR_ALGORITHM(PGME_PROGRAMMER* programmer, PGME_JTAG_CHAIN* jtag_chain, PJI_CHAIN* chain_id,
                      uint32_t hardware_id);
    ~PGME_PR_ALGORITHM() override;

    // ---- The phase interface of engage.
    unsigned count(unsigned, bool, bool, unsigned) override { return 0; }
    unsigned step(PGME_STEP step, unsigned index, unsigned a, unsigned b, uint32_t* out) override;
    std::vector<unsigned> targets() override;

    unsigned collect_target_devices(uint32_t key);
    bool init(unsigned index) override;
    // Configures the PR file of the element at index (every active element
    // for PGME_ALL_DEVICES); false when one failed.
    bool program(unsigned index) override;
    // The releases of the node and hub that init opened for index.
    bool end(unsigned index) override;
    // Selects the elements with PR work whose PR operation bits share a bit
    // with key, at index or all.
    bool set_active_device(unsigned index, unsigned key) override;
    void reset_active_devices() override { set_active_device(PGME_ALL_DEVICES, 0xFFFFFFFFu); }
    // The configuration of one PR image (n_bits bits) through the node that
    // init opened: preparation, data, end and the resets; true when the IP
    // reported PR_DONE without errors.
    bool configure_image(const uint8_t* image, uint64_t n_bits);

    bool read_status(uint32_t node, uint32_t* status, bool wait);
    static void print_status(uint32_t status);
    static bool check_final_status(uint32_t status);
    static bool find_pr_done(const uint8_t* image, uint32_t words, uint64_t n_bits, uint32_t* first, bool* compressed);
    static uint16_t get_data_word(uint64_t bit_offset, const uint8_t* image, uint64_t n_bits);
    bool reset_pr_ip(uint32_t node);
    bool wait_fifo_empty();
    bool wait_pr_done();

    static bool is_ready(uint32_t status)
    {
        return (status & (PR_READY | FREEZE | READY_FOR_PR_DATA)) == (PR_READY | FREEZE | READY_FOR_PR_DATA) &&
               (status & (CRC_ERROR | PR_ERROR | PR_DONE)) == 0;
    }
    static bool is_idle(uint32_t status) { return (status & FREEZE) == 0 && (status & JTAG_STATE_IDLE) != 0; }

    bool ip_found() const { return m_ip_found; }
    uint32_t ip_version() const { return m_ip_version; }
    const std::vector<uint32_t>& target_list() const { return m_targets; }

private:
    // Loads a node instruction unless it is the one loaded last.
    bool load(uint32_t instruction);
    bool node_lock_and_status(PGM_CHAIN_ELEMENT* element);

    uint32_t m_hardware_id;
    bool m_ip_found = false;
    bool m_double_cycle_forced = false;
    std::vector<uint32_t> m_targets;
    uint32_t m_node = 0;
    std::unique_ptr<uint32_t[]> m_hubs;
    std::vector<bool> m_hub_open;
    uint32_t m_node_instruction = 15;
    uint32_t m_ip_version = 0;
    bool m_node_locked = false;
};
