// jtag_link: the client of the JTAG server, which owns the download cables,
// their JTAG chains and the devices on them.
//
// On this platform the server runs inside the process. Every call returns a
// PJI_ERROR (PJI_NO_ERROR = 0 on success). Calls that return a list follow
// one protocol: called with no buffer, or with a buffer that is too small,
// they set the count to the number of records and answer
// PJI_TOO_MANY_DEVICES (47); the caller then calls again with a buffer of
// that many records.
//
// What the server offers so far: the user-defined devices, known by IDCODE,
// mask, instruction length and name, which it keeps between runs in the
// user's registry store (sys_registry) under PJI_SERVER_REGISTRY_KEY.
// Hardware, chains, device opening, locks and scans come with the cable
// model; their handle types are declared here already.
#pragma once

#include <cstdint>
#include <memory>

class REG_STORE;

enum PJI_ERROR : std::uint32_t {
    PJI_NO_ERROR = 0,
    PJI_NOT_RESPONDING = 2,          // the device does not answer
    PJI_UNKNOWN_HARDWARE = 32,       // no such cable, or an unknown chain handle
    PJI_CHAIN_IN_USE = 36,           // the chain is locked by this client already
    PJI_CHAIN_NOT_READY = 38,        // chain not scanned yet, or claims refused
    PJI_DEVICE_IN_USE = 43,          // another application uses the device
    PJI_TOO_MANY_DEVICES = 47,       // buffer missing or too small; count filled in
    PJI_CHAIN_LOCKED_BY_OTHER = 50,  // another application holds the chain
    PJI_CANCELLED = 80,              // the caller cancelled the operation
    PJI_SERVER_UNREACHABLE = 81,     // the server's host cannot be reached
    PJI_SERVER_NOT_RUNNING = 82,
    PJI_SERVER_OUT_OF_MEMORY = 83,
    PJI_PORT_IN_USE = 85,
    PJI_HARDWARE_UNAVAILABLE = 86,  // the server cannot reach the cable
    PJI_BAD_JTAG_CHAIN = 87,
    PJI_CHAIN_BUSY = 88,
    PJI_HARDWARE_DISABLED = 90,

    // Errors of the user-device registry.
    PJI_INVALID_PARAMETER = 100,   // null pointer, empty or too long name, IR length above 255
    PJI_DEVICE_NOT_DEFINED = 101,  // undefining a device the server does not hold
    PJI_STATE_UNAVAILABLE = 102,   // the server's stored state cannot be read or written
};

// Handles of the server's objects. They are owned by the server; callers
// only pass them back.
struct PJI_CHAIN;  // one JTAG chain of a cable
struct PJI_OPEN;   // one opened device (or the whole chain)

// One cable, as pji_find_hardware will fill it in.
struct PJI_HARDWARE {
    PJI_CHAIN* chain;
    std::uint32_t persistent_id;  // stays the same while the cable is attached
    const char* hw_name;
    const char* port;        // null when the cable has no port text
    const char* server;      // null for a cable on this machine
    std::uint32_t features;  // PJI_FEATURE_... bits
};

// Feature bits of PJI_HARDWARE::features.
inline constexpr std::uint32_t PJI_FEATURE_SOCKET_ADAPTER = 0x4;
inline constexpr std::uint32_t PJI_FEATURE_IN_SOCKET = 0x400;
inline constexpr std::uint32_t PJI_FEATURE_ACTIVE_SERIAL = 0x2000;

// One device: of a chain read from a cable, or a definition.
struct PJI_DEVICE {
    std::uint32_t device_id;           // the IDCODE; 0 = the device has none
    std::uint32_t mask;                // don't-care bits of device_id (1 = not compared)
    std::uint32_t instruction_length;  // 0 when unknown; definitions take 0..255
    std::uint32_t features;            // 0 for a definition
    const char* device_name;
};

// An instruction that an opened device will be sent.
struct PJI_CLAIM {
    std::uint32_t type;  // 0 = instruction code
    std::uint32_t value;
};

// The registry key under which the server keeps its state and its users
// keep theirs (user flash parts, ...).
inline constexpr const char* PJI_SERVER_REGISTRY_KEY = "Software\\Pembry Corporation\\JTAGServer";

// ---------------------------------------------------------------------------
// User-defined devices. They let the server (and the device lists built from
// it) recognise devices that no device database knows. A definition matches
// an IDCODE read from a chain when the IDCODE equals device_id in every bit
// that mask does not mark as don't-care. Definitions are kept in the order
// they were made; several may share a name (one per IDCODE) or an IDCODE.
// ---------------------------------------------------------------------------

// Defines a device. With chain null the definition is a user-defined device
// of the server and tap_position is not used; definitions for one position
// of a chain come with the cable model (a chain handle the server does not
// hold gives PJI_UNKNOWN_HARDWARE). Defining a device again with the same
// IDCODE (compared under the mask), mask, instruction length and name (any
// case) changes nothing and succeeds.
PJI_ERROR pji_define_device(PJI_CHAIN* chain, std::uint32_t tap_position, const PJI_DEVICE* device);

// Removes the user-defined device with the same IDCODE (compared under the
// mask), mask, instruction length and name (any case);
// PJI_DEVICE_NOT_DEFINED when there is none.
PJI_ERROR pji_undefine_device(const PJI_DEVICE* device);

// Lists the user-defined devices in the order they were defined. *count is
// the buffer's size in records; with devices null or too few records the
// answer is PJI_TOO_MANY_DEVICES with *count set to the number of records
// (no records at all: PJI_NO_ERROR with *count 0). On success *count is the
// number of records filled. The name texts belong to the server and stay
// valid until the process ends.
PJI_ERROR pji_get_defined_devices(std::uint32_t* count, PJI_DEVICE* devices);

// Where the server keeps its state: by default the user's registry store
// (REG_STORE::user_store). Tests hand in a store of their own; null returns
// to the default.
void pji_server_set_store(std::shared_ptr<REG_STORE> store);
