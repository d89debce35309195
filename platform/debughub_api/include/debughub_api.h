// debughub_api: the on-chip debug hubs of the devices on a JTAG chain and
// the nodes behind them (hub and node discovery, node locks, node
// instruction and data access), over the JTAG server client.
//
// A hub sits behind two user instructions of its device: 0x00E selects the
// virtual instruction register (a node instruction in the low m_width bits,
// the node's address above it), 0x00C the addressed node's data register.
// Opening a hub reads its identification word and those of its nodes.
//
// Every call answers an SLD_ERROR (0 on success). Hardware is named by the
// JTAG server's cable text ("name [port]"); devices by the texts of
// sld_get_device ("@<position + 1>: <name>"). Texts and lists handed out
// belong to the library and stay valid until the process ends. Handles are
// this process's; any thread may call (one call at a time is served).
#pragma once

#include <cstdint>

enum SLD_ERROR : int {
#define SLD_ERROR(name, code, text) name = code,
#include "debughub_api_errors.def"
#undef SLD_ERROR
};

// The text of an answer ("unknown answer" for a code not in the list).
const char* sld_error_text(int code);

// One node of a hub.
struct SLD_NODE_INFO {
    std::uint32_t manufacturer_id = 0;  // 11 bits
    std::uint32_t node_id = 0;          // the node's type, 8 bits
    std::uint32_t version = 0;          // 5 bits
    std::uint32_t instance = 0;         // 8 bits
};

// The cable text of the JTAG server's hardware with that persistent id (or
// 1-based index); SLD_UNKNOWN_HARDWARE when there is none.
SLD_ERROR sld_get_hardware_name(std::uint32_t hardware_id, const char** hardware_name);
// Makes sure the hardware's chain has been read (scans it when the server
// has not yet).
SLD_ERROR sld_refresh_device(const char* hardware_name);
// The devices of the hardware's chain, TDI side first.
SLD_ERROR sld_get_device(const char* hardware_name, std::uint32_t* count, const char* const** devices);

// Opens the hub of a device: SLD_NO_HUB for a device without one;
// SLD_IN_USE when another application holds the device.
SLD_ERROR sld_hub_open(const char* hardware_name, const char* device, std::uint32_t* hub);
SLD_ERROR sld_hub_get_number_of_nodes(std::uint32_t hub, std::uint32_t* count);
// Node index 0 .. count-1 (address index + 1).
SLD_ERROR sld_hub_get_node_info(std::uint32_t hub, std::uint32_t node_index, SLD_NODE_INFO* info);
// Closes the hub and every node still open on it.
SLD_ERROR sld_hub_close(std::uint32_t hub);

SLD_ERROR sld_node_open(std::uint32_t hub, std::uint32_t node_index, std::uint32_t* node);
// Locks the node's device for this client's scans: SLD_IN_USE when another
// application holds it after timeout_ms, SLD_ALREADY_LOCKED when this node
// is locked already.
SLD_ERROR sld_node_lock_manual(std::uint32_t node, std::uint32_t timeout_ms);
SLD_ERROR sld_node_unlock(std::uint32_t node);
SLD_ERROR sld_node_close(std::uint32_t node);

// Loads a node instruction (at most m_width bits); capture (may be null)
// receives the captured bits of the virtual instruction register. Flags: 0.
SLD_ERROR sld_node_access_ir(std::uint32_t node, std::uint32_t instruction, std::uint32_t* capture,
                             std::uint32_t flags);
// Shifts length bits (1 .. 2^24) through the node's data register: write
// (may be null: zeros) goes in, read (may be null) receives what comes out,
// bit i in bit i % 8 of byte i / 8. Flags: 0.
SLD_ERROR sld_node_access_dr(std::uint32_t node, std::uint32_t length, const std::uint8_t* write, std::uint8_t* read,
                             std::uint32_t flags);
// Idle clocks in Run-Test/Idle, a wait in microseconds, and the delivery of
// what the node's scans have queued.
SLD_ERROR sld_node_rti(std::uint32_t node, std::uint32_t clocks);
SLD_ERROR sld_node_delay(std::uint32_t node, std::uint32_t microseconds);
SLD_ERROR sld_node_flush(std::uint32_t node);
