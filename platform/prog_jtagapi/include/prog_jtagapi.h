// prog_jtagapi: the JTAG API wrapper over the JTAG server client.
//
// JAPI_MANUAL shows the physical chain of a cable as its TAPs, including the
// one-bit placeholder TAPs that no user describes (the programmer's dummy
// positions). JAPI_ENGINE keeps per-position opened devices of a chain.
// JAPI::open_pji_device opens one device with its claimed instructions;
// JAPI::open_sld_node opens a node of a device's debug hub.
#pragma once

#include "debughub_api.h"
#include "jtag_link.h"

#include <cstdint>
#include <string>
#include <vector>

// One TAP of the physical chain.
struct JAPI_CHAIN_INFO {
    std::uint32_t idcode = 0;  // 0: none
    std::uint32_t ir_length = 0;
    std::uint8_t dummy = 0;  // non-zero: a one-bit placeholder TAP, not in the user's chain
};

class JAPI_MANUAL {
public:
    // user_name is the application name given to the server.
    JAPI_MANUAL(const std::string& user_name, PJI_CHAIN* chain);
    ~JAPI_MANUAL();
    JAPI_MANUAL(const JAPI_MANUAL&) = delete;
    JAPI_MANUAL& operator=(const JAPI_MANUAL&) = delete;

    // Reads the chain (scanning it when the server has not yet); false with
    // the reason in *error when the chain cannot be read.
    bool open_chain(std::string* error = nullptr);
    // The TAPs in chain order (a new array; the caller frees it with
    // delete[] or release_chain_info), their number and the number of
    // known (non-placeholder) TAPs; null before open_chain succeeded.
    JAPI_CHAIN_INFO* get_chain_info(std::uint32_t& count, std::uint32_t& known) const;
    static void release_chain_info(JAPI_CHAIN_INFO* info) { delete[] info; }
    void close_chain();

private:
    std::string m_user_name;
    PJI_CHAIN* m_chain;
    bool m_open = false;
    std::vector<JAPI_CHAIN_INFO> m_taps;
};

class JAPI_ENGINE {
public:
    JAPI_ENGINE(const std::string& user_name, PJI_CHAIN* chain, std::uint32_t positions, std::uint32_t pack_style);
    ~JAPI_ENGINE();  // closes what is still open
    JAPI_ENGINE(const JAPI_ENGINE&) = delete;
    JAPI_ENGINE& operator=(const JAPI_ENGINE&) = delete;

    // Lets a position take part; claim type 0 (instruction codes) only.
    // False for a position past the chain or another claim type.
    bool setup_element(std::uint32_t position, std::uint32_t family, std::uint32_t claim_type);
    // Opens and locks the device of the position (-1: every position set up).
    PJI_ERROR open_pji_devices(std::int32_t position);
    PJI_ERROR close_pji_devices(std::int32_t position);
    // True when the position was set up and its device is open.
    bool is_possible_active(std::uint32_t position) const;
    // The open handle of a position; null when it is not open.
    PJI_OPEN* get_open(std::uint32_t position) const;

    // The scan queue. Instructions and DR accesses are set per open
    // position; send_instruction / send_dr scan every position that has one
    // (the others in bypass). This stand-in scans at once: read data are
    // valid after the send, and the first error of the sends is answered by
    // the next flush (which clears it). Data are least significant bit first.
    void reset();  // forgets the instructions, DR settings and pointers
    void set_instruction(std::uint32_t length, std::uint32_t code, std::uint32_t position);
    // The write buffer starts zeroed; flags must be 0.
    void set_dr_access(std::uint32_t length, std::uint32_t write_length, std::uint32_t read_length,
                       std::uint32_t position, std::uint32_t flags);
    std::uint8_t* get_element_write_dr_data(std::uint32_t position);  // null without a DR access
    std::uint8_t* get_element_read_dr_data(std::uint32_t position);
    // DR data from / into the caller's buffer (length 0 clears the pointer).
    void set_dr_write_access_ptr(std::uint32_t length, const std::uint8_t* buffer, std::uint32_t position);
    void set_dr_read_access_ptr(std::uint32_t length, std::uint8_t* buffer, std::uint32_t position);
    void send_instruction(std::uint32_t flags, bool capture);
    void send_dr(std::uint32_t mode);
    void delay(std::uint32_t microseconds);
    PJI_ERROR flush();

private:
    struct ELEMENT {
        bool set_up = false;
        std::uint32_t family = 0;
        PJI_OPEN* open = nullptr;
        bool has_ir = false, has_dr = false;
        std::uint32_t ir = 0, dr_length = 0, write_length = 0, read_length = 0;
        std::vector<std::uint8_t> write, read;
        const std::uint8_t* write_ptr = nullptr;
        std::uint8_t* read_ptr = nullptr;
    };
    PJI_OPEN* first_open() const;
    void keep(PJI_ERROR error)
    {
        if (m_error == PJI_NO_ERROR) m_error = error;
    }
    PJI_ERROR open_one(std::uint32_t position);
    PJI_ERROR close_one(std::uint32_t position);

    std::string m_user_name;
    PJI_CHAIN* m_chain;
    std::uint32_t m_pack_style;
    std::vector<ELEMENT> m_elements;
    PJI_ERROR m_error = PJI_NO_ERROR;
};

class JAPI {
public:
    // The name of the chain's cable: with with_port "name [port]" (or
    // "name on server [port]"), the text pji_find_hardware finds the cable
    // by; else the cable's hardware name alone. Empty, with *error set
    // (PJI_UNKNOWN_HARDWARE when no attached cable has that chain), on
    // failure; *error is PJI_NO_ERROR on success (error may be null).
    static std::string get_hardware_name_string(PJI_CHAIN* chain, PJI_ERROR* error, bool with_port);
    // The same as a new NUL-terminated text (the caller frees it with
    // delete[]); null on failure.
    static char* get_hardware_name(PJI_CHAIN* chain, PJI_ERROR* error, bool with_port);
    // Opens the device at position of chain with its claimed instructions.
    // With lock_chain the chain is locked (10000 ms) around the open; with
    // lock_device the opened device is locked (10000 ms) for this client's
    // scans, and the caller later unlocks and closes it. On failure nothing
    // stays open and *open is null.
    static PJI_ERROR open_pji_device(PJI_CHAIN* chain, std::uint32_t position, PJI_OPEN** open, const PJI_CLAIM* claims,
                                     std::uint32_t claim_count, const std::string& application_name, bool lock_chain,
                                     bool lock_device);
    // Finds the node of type node_id with the maker's manufacturer code (110)
    // on the debug hub of the device at position (below chain_length) and
    // opens the hub and the node into *hub and *node. With refresh the chain
    // is read again first; with lock the node is locked (10000 ms) for this
    // client's scans. info and node_index (each may be null) receive the
    // node's identification and index. Answers an SLD_ERROR: 0 on success,
    // SLD_NODE_NOT_FOUND (5) when the hub has no such node, SLD_NO_HUB when
    // the device has no hub; on failure nothing stays open, *hub is -1 and
    // *node 0.
    static int open_sld_node(PJI_CHAIN* chain, std::int32_t* hub, std::uint32_t* node, std::uint32_t position,
                             std::uint32_t chain_length, std::uint32_t node_id, bool refresh, bool lock,
                             SLD_NODE_INFO* info, std::uint32_t* node_index);
};
