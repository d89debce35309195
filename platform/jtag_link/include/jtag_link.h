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
// The server owns the cables (served by cable drivers, see
// jtag_link_driver.h; the simulated cable of jtag_sim.h is the one shipped),
// their JTAG chains, the devices opened on them, chain and device locks and
// the scans. It starts on first use. Any thread may call it; calls are
// served one at a time. Besides, it keeps the user-defined devices, known
// by IDCODE, mask, instruction length and name, between runs in the user's
// registry store (sys_registry) under PJI_SERVER_REGISTRY_KEY.
//
// Clients: this process is one client of the server. A device or a chain
// locked by another client (another program, or the foreign client of
// jtag_sim.h) is waited for until the timeout; then the call answers
// PJI_CHAIN_BUSY (pji_lock_chain), PJI_CHAIN_LOCKED_BY_OTHER or
// PJI_DEVICE_IN_USE (pji_lock), and pji_get_error_info names the other
// application.
//
// Bit order everywhere: bit i of a bit sequence is bit i % 8 of byte i / 8.
// A chain is TDI -> position 0 -> position 1 -> ... -> last position -> TDO.
#pragma once

#include <cstdint>
#include <string>
#include <memory>
#include <vector>

class REG_STORE;

enum PJI_ERROR : std::uint32_t {
    PJI_NO_ERROR = 0,
    PJI_DATA_REFUSED = 1,            // a passive-serial device did not take its data
    PJI_NOT_RESPONDING = 2,          // the device does not answer (passive serial: CONF_DONE stayed low)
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

    // Errors of the server's own checks.
    PJI_INVALID_HANDLE = 103,     // an unknown or closed handle, or another client's
    PJI_SCAN_OUT_OF_RANGE = 104,  // an offset or length outside the scan, a missing buffer
    PJI_NOT_SUPPORTED = 105,      // the cable cannot do this (port missing, parameter unknown)
};

// Handles of the server's objects. They are owned by the server; callers
// only pass them back.
struct PJI_CHAIN;  // one JTAG chain of a cable
struct PJI_OPEN;   // one opened device (or the whole chain)

// One cable, as pji_find_hardware fills it in. The texts belong to the
// server and stay valid until the process ends.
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
// of the server and tap_position is not used. Defining a device again with
// the same IDCODE (compared under the mask), mask, instruction length and
// name (any case) changes nothing and succeeds.
// With a chain, the definition names the device without IDCODE at that
// position (instruction length 1 to 255): pji_read_device_chain then reports
// its instruction length and name (its IDCODE stays 0). A position whose
// device has an IDCODE, or that holds the same definition already, answers
// PJI_CHAIN_IN_USE (36), which is not a failure. A chain handle the server
// does not hold gives PJI_UNKNOWN_HARDWARE, a position past the chain
// PJI_INVALID_PARAMETER.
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
// The server's local user-defined devices, as the device tools list them:
// the same records, order and count protocol as pji_get_defined_devices.
PJI_ERROR pji_get_local_brenmor_devices(std::uint32_t* count, PJI_DEVICE* devices);

// Where the server keeps its state: by default the user's registry store
// (REG_STORE::user_store). Tests hand in a store of their own; null returns
// to the default.
void pji_server_set_store(std::shared_ptr<REG_STORE> store);

// ---------------------------------------------------------------------------
// Cables and chains.
// ---------------------------------------------------------------------------

// Finds a cable and fills *hardware. By number: values below
// PJI_FIRST_PERSISTENT_ID are the 1-based index of the cable in the server's
// list, others its persistent id. By name: "name", "name [port]" or
// "name on server [port]", any case; PJI_MULTIPLE_HARDWARE (1) when several
// cables match. When no cable matches the server waits for one to attach
// until timeout_ms has passed (0: no wait), then answers
// PJI_UNKNOWN_HARDWARE.
inline constexpr std::uint32_t PJI_FIRST_PERSISTENT_ID = 0x10000;
inline constexpr std::uint32_t PJI_MULTIPLE_HARDWARE = 1;
PJI_ERROR pji_find_hardware(std::uint32_t index_or_id, PJI_HARDWARE* hardware, std::uint32_t timeout_ms);
PJI_ERROR pji_find_hardware(const char* name, PJI_HARDWARE* hardware, std::uint32_t timeout_ms);

// Writes the chain's cable as "name", "name [port]" or
// "name on server [port]" into buffer (size bytes with the terminating NUL;
// a longer text is cut). PJI_INVALID_PARAMETER for a null buffer or size 0.
PJI_ERROR pji_print_hardware_name(PJI_CHAIN* chain, char* buffer, std::uint32_t size);

// The attached cables as "name [port], name [port]", for messages that
// name what is there ("none" when no cable is attached).
std::string pji_attached_hardware_text();

// Locks the chain for this client: no other client locks it, opens its
// devices for locking or locks one of them until pji_unlock_chain. Another
// client's lock is waited for until timeout_ms, then PJI_CHAIN_BUSY (88);
// the chain locked by this client already gives PJI_CHAIN_IN_USE (36).
PJI_ERROR pji_lock_chain(PJI_CHAIN* chain, std::uint32_t timeout_ms);
// Releases this client's chain lock (nothing to do when it holds none).
PJI_ERROR pji_unlock_chain(PJI_CHAIN* chain);

// Reads the devices of the chain, TDI side first. *count is the buffer's size
// in records; a null buffer or too few records answer PJI_TOO_MANY_DEVICES
// (47) with *count set to the number of devices. Each record: the IDCODE
// (0 for a device without one), mask 0, the instruction length (0 when the
// server knows none: a device without IDCODE that is not defined), the
// device's feature word and its name ("" when unknown). With scan set the
// server scans the chain first when it has not been scanned yet (else
// PJI_CHAIN_NOT_READY, 38); with the clock auto-adjust of the cable on, a
// scan may change its JTAG clock.
PJI_ERROR pji_read_device_chain(PJI_CHAIN* chain, std::uint32_t* count, PJI_DEVICE* devices, bool scan);
// pji_read_device_chain into a list of the chain's size (asked for first):
// devices holds the records on success and nothing on an error.
PJI_ERROR pji_read_device_records(PJI_CHAIN* chain, std::vector<PJI_DEVICE>& devices, bool scan);
// Scans the chain again: resets every TAP and reads the IDCODEs; the
// definitions made with pji_define_device stay.
PJI_ERROR pji_scan_device_chain(PJI_CHAIN* chain);

// Parameters of a chain's cable. Numbers: "JtagClock" (Hz),
// "JtagClockAutoAdjust" (0/1), "MaxShiftLen" (bits, read only),
// "Set_TCK_Frequency_KHz" and "Set_TCK_Frequency_Control" (with control 1
// the JTAG clock is the set frequency, with 0 the cable's own clock again).
// Other names are the cable's: a number or a byte buffer set is kept and
// read back. PJI_NOT_SUPPORTED for a name the cable does not know, or a
// read-only one; a buffer read with too small a buffer answers
// PJI_TOO_MANY_DEVICES with *size set to the value's length.
// A buffer read hands the cable the *size bytes of the buffer as its
// request (batches of the in-socket programming unit, see jtag_sim.h).
PJI_ERROR pji_get_parameter(PJI_CHAIN* chain, const char* name, std::uint32_t* value);
PJI_ERROR pji_set_parameter(PJI_CHAIN* chain, const char* name, std::uint32_t value);
PJI_ERROR pji_get_parameter(PJI_CHAIN* chain, const char* name, std::uint8_t* buffer, std::uint32_t* size);
PJI_ERROR pji_set_parameter(PJI_CHAIN* chain, const char* name, const std::uint8_t* buffer, std::uint32_t size);

// ---------------------------------------------------------------------------
// Opening devices. An open handle belongs to the client that opened it; a
// closed handle, or another client's, gives PJI_INVALID_HANDLE.
// ---------------------------------------------------------------------------

// Opens the device at position. The claims name the instruction codes the
// opener will load (type 0); every instruction but BYPASS and IDCODE is
// claimed by one client at a time, and a claim that another client holds,
// or a code wider than the instruction register, refuses the open with
// PJI_CHAIN_NOT_READY (38). The chain must be known: a device of unknown
// instruction length in it gives PJI_BAD_JTAG_CHAIN (87).
PJI_ERROR pji_open_device(PJI_CHAIN* chain, std::uint32_t position, PJI_OPEN** open, const PJI_CLAIM* claims,
                          std::uint32_t claim_count, const char* application_name);

// Opens the whole chain as one device. Type 1: the JTAG chain (scans shift
// the whole chain, the caller gives every bit); 2: the passive-serial port,
// 3: the active-serial port (cables with PJI_FEATURE_ACTIVE_SERIAL), whose
// transfers come with the serial device models.
inline constexpr std::uint32_t PJI_CHAIN_TYPE_JTAG = 1;
inline constexpr std::uint32_t PJI_CHAIN_TYPE_PASSIVE_SERIAL = 2;
inline constexpr std::uint32_t PJI_CHAIN_TYPE_ACTIVE_SERIAL = 3;
PJI_ERROR pji_open_entire_device_chain(PJI_CHAIN* chain, PJI_OPEN** open, std::uint32_t chain_type,
                                       const char* application_name);

// Locks an open device (or chain) for this client's scans. Pack style 0, 1
// or 2 says how queued scans may be packed; the simulated cable packs none.
// Another client's lock of the device or of the whole chain is waited for
// until timeout_ms, then PJI_DEVICE_IN_USE (43); another client's chain
// lock gives PJI_CHAIN_LOCKED_BY_OTHER (50). Locking again is no error.
// A scan on a handle that is not locked locks it for that scan.
PJI_ERROR pji_lock(PJI_OPEN* open, std::uint32_t timeout_ms, std::uint32_t pack_style);
PJI_ERROR pji_unlock(PJI_OPEN* open);
// Releases the handle: its lock, its claims, its progress callback and its
// queued reads (not delivered).
PJI_ERROR pji_close_device(PJI_OPEN* open);

// The application that held the device or chain when this thread's last
// call answered PJI_DEVICE_IN_USE, PJI_CHAIN_LOCKED_BY_OTHER or
// PJI_CHAIN_BUSY; "" before any such answer. Never null.
const char* pji_get_error_info();

// Called during long data-register shifts (of 65536 bits or more) with the
// bits of the handle's data shifted so far: increasing, the last equal to
// the scan's length. (null, null) unregisters it.
using PJI_PROGRESS_CALLBACK = void (*)(void* context, std::uint32_t bits_done);
PJI_ERROR pji_register_progress_callback(PJI_OPEN* open, PJI_PROGRESS_CALLBACK callback, void* context);

// ---------------------------------------------------------------------------
// Scans. On a device handle the server keeps the other devices of the chain
// in BYPASS (loaded with every instruction scan) and shifts their bits
// itself; on a whole-chain handle the caller gives the whole chain. Every
// IR or DR scan walks all TAPs from where they are through Select, Capture,
// Shift, Exit1 and Update to Run-Test/Idle.
// ---------------------------------------------------------------------------

// Flags of the DR scans.
// No flag: the scan is done now and read data are valid on return.
inline constexpr std::uint32_t PJI_DR_QUEUE_READ = 0x01;  // read data valid after pji_flush
// Of pji_access_dr_repeat_multiple only, see there.
inline constexpr std::uint32_t PJI_DR_RETRY_UNTIL_READY = 0x02;
inline constexpr std::uint32_t PJI_DR_FAIL_PATTERN = 0x04;
inline constexpr std::uint32_t PJI_DR_IDLE_BEFORE_RETRY = 0x08;
inline constexpr std::uint32_t PJI_DR_NOW = 0x10;       // done now; earlier queued reads delivered too
inline constexpr std::uint32_t PJI_DR_MORE = 0x20;      // not the last piece: stays in Shift-DR
inline constexpr std::uint32_t PJI_DR_CONTINUE = 0x40;  // not the first piece: goes on shifting
inline constexpr std::uint32_t PJI_DR_FLAGS = 0x7F;

// Instruction scan of one handle. The value holds the instruction, bit i of
// the instruction in bit i; capture (may be null) receives the captured IR
// bits; a value wider than the register gives PJI_SCAN_OUT_OF_RANGE. On a
// whole-chain handle the value is the whole chain's instruction register (at
// most 32 bits). Flags: 0.
PJI_ERROR pji_access_ir(PJI_OPEN* open, std::uint32_t instruction, std::uint32_t* capture, std::uint32_t flags);
// The same with the instruction as length bits of tdi; capture (may be null)
// receives length bits. On a device handle length is its instruction length.
PJI_ERROR pji_access_ir(PJI_OPEN* open, std::uint32_t length, const std::uint8_t* tdi, std::uint8_t* capture,
                        std::uint32_t flags);
// The most devices one chain operation addresses at once, and so the
// longest chain the programs handle (the count limit of the *_multiple
// calls below: a larger count gives PJI_INVALID_PARAMETER).
inline constexpr std::uint32_t PJI_MAX_CHAIN_DEVICES = 1024;

// One instruction scan loading instructions[i] into the device of opens[i]
// (handles of one chain, one per device, of device handles); captures (may
// be null) receives each device's captured IR.
PJI_ERROR pji_access_ir_multiple(std::uint32_t count, PJI_OPEN* const* opens, const std::uint32_t* instructions,
                                 std::uint32_t* captures);

// Data scan of length bits through the handle's device. Scan bits
// [write_offset, write_offset + write_length) are taken from write_data
// (bit 0 on), the others shift 0; read_length bits from read_offset go to
// read_data (bit 0 on). A range past length, or a missing buffer for a
// non-zero length, gives PJI_SCAN_OUT_OF_RANGE.
PJI_ERROR pji_access_dr(PJI_OPEN* open, std::uint32_t length, std::uint32_t flags, std::uint32_t write_offset,
                        std::uint32_t write_length, const std::uint8_t* write_data, std::uint32_t read_offset,
                        std::uint32_t read_length, std::uint8_t* read_data);
// One data scan through the devices of opens[i] at once, entry i as for
// pji_access_dr. The write arrays (offsets, lengths, data) are null together
// for no write part, and so are the read arrays.
PJI_ERROR pji_access_dr_multiple(std::uint32_t count, std::uint32_t flags, PJI_OPEN* const* opens,
                                 const std::uint32_t* lengths, const std::uint32_t* write_offsets,
                                 const std::uint32_t* write_lengths, const std::uint8_t* const* write_data,
                                 const std::uint32_t* read_offsets, const std::uint32_t* read_lengths,
                                 std::uint8_t* const* read_data);
// One data scan of length bits into each device of opens, each from its own
// write_data[i]. With PJI_DR_RETRY_UNTIL_READY the read bits (read_length
// bits from read_offset, at most 32) of every device must show
// (bits & ready_mask) == ready_value, else the scan is repeated with the
// same data (after one Run-Test/Idle clock with PJI_DR_IDLE_BEFORE_RETRY),
// at most max_retries times; then PJI_NOT_RESPONDING. With
// PJI_DR_FAIL_PATTERN and both fail patterns given, bits with
// (bits & fail_mask) == fail_value give PJI_NOT_RESPONDING at once. The
// patterns are little-endian bytes of (read_length + 7) / 8 bytes; read_data
// (may be null) receives the last scan's read bits.
PJI_ERROR pji_access_dr_repeat_multiple(std::uint32_t count, std::uint32_t flags, PJI_OPEN* const* opens,
                                        std::uint32_t length, std::uint32_t write_offset, std::uint32_t write_length,
                                        const std::uint8_t* const* write_data, std::uint32_t read_offset,
                                        std::uint32_t read_length, std::uint8_t* const* read_data,
                                        const std::uint8_t* ready_mask, const std::uint8_t* ready_value,
                                        const std::uint8_t* fail_mask, const std::uint8_t* fail_value,
                                        std::uint32_t max_retries);

// Clocks count bits on the whole chain as they are: TDI bits (null: all 0),
// TMS bits (null: all 0), TDO bits into tdo (may be null). TDO reads 0 on
// clocks outside the Shift states.
PJI_ERROR pji_any_sequence(PJI_OPEN* open, std::uint32_t count, const std::uint8_t* tdi, const std::uint8_t* tms,
                           std::uint8_t* tdo);
// The same with one TMS pattern byte: clock i gets bit i % 8 of it.
PJI_ERROR pji_any_sequence(PJI_OPEN* open, std::uint32_t count, const std::uint8_t* tdi, std::uint8_t tms_pattern,
                           std::uint8_t* tdo);

// Delivers the chain's queued reads into their buffers.
PJI_ERROR pji_flush(PJI_OPEN* open);
// Moves the TAPs to Run-Test/Idle and clocks them there clocks times.
PJI_ERROR pji_run_test_idle(PJI_OPEN* open, std::uint32_t clocks);
// Waits the given microseconds (with the cable's clock).
PJI_ERROR pji_delay(PJI_OPEN* open, std::uint32_t microseconds);
// The time of a client that waits on the devices (a loader polling a flash
// until its time limit), and its sleep: the system's steady clock, or with
// BRENMOR_SIM_TIME=virtual the server's simulated clock, which each read
// moves on by 1 ms, so that a poll that never sleeps still reaches its limit
// and a limit never depends on how busy the machine is.
std::uint64_t pji_client_time_us();
void pji_client_sleep_us(std::uint64_t us);

// ---------------------------------------------------------------------------
// The active-serial port of a cable (feature PJI_FEATURE_ACTIVE_SERIAL): it
// talks to the serial configuration flash of an FPGA while the FPGA's
// configuration-control pin is held low. Any open handle of the cable's
// chain (also one of chain type 3) reaches it. Cables without the port
// answer PJI_NOT_SUPPORTED; while the configuration-control pin is not
// driven low the flash answers PJI_NOT_RESPONDING.
// ---------------------------------------------------------------------------

// Pins of pji_direct_pin_control.
inline constexpr std::uint32_t PJI_PIN_CONFIG_CONTROL = 0x02;
inline constexpr std::uint32_t PJI_PIN_CHIP_SELECT = 0x08;

// One command frame: n_out bits from out (first byte first, addresses
// big-endian), then n_in bits read into in. Both are whole bytes.
PJI_ERROR pji_active_serial_command(PJI_OPEN* open, std::uint32_t n_out, const std::uint8_t* out,
                                    std::uint32_t n_in, std::uint8_t* in);
// Polls: sends the frame until the first byte read, masked with mask,
// equals value and the second byte (when n_in reads two) masked with mask2
// equals value2. limit is the number of polls after the first (0: one
// poll). PJI_NOT_RESPONDING (2) when the limit runs out; in holds the last
// answer.
PJI_ERROR pji_active_serial_command_repeat(PJI_OPEN* open, std::uint32_t n_out, const std::uint8_t* out,
                                           std::uint32_t n_in, std::uint8_t* in, std::uint8_t mask,
                                           std::uint8_t value, std::uint8_t mask2, std::uint8_t value2,
                                           std::uint32_t limit);
// Drives the port's pins named in mask (PJI_PIN_...) to their bits in
// values; the others keep their level. pins (may be null) reads every pin
// back.
PJI_ERROR pji_direct_pin_control(PJI_OPEN* open, std::uint32_t mask, std::uint32_t values, std::uint32_t* pins);
// ---------------------------------------------------------------------------
// The passive-serial port of a cable: it clocks one bitstream into a daisy
// chain of FPGAs (the SRAM FPGAs of the cable's chain, in chain order), each
// taking its own bitstream and passing the clock on. It is reached through a
// handle of chain type 2 (pji_open_entire_device_chain).
// ---------------------------------------------------------------------------

// Sends n_bits bits of data (bit i in bit i % 8 of byte i / 8); *bits_sent
// receives the bits the devices took. PJI_DATA_REFUSED (1): a device refused
// its data, *bits_sent is where its bitstream began; PJI_NOT_RESPONDING (2):
// every bit went out but CONF_DONE stayed low. The handle's progress callback
// is called with the bits sent so far. A handle of another chain type gives
// PJI_INVALID_PARAMETER, a chain without FPGAs on the port PJI_NOT_SUPPORTED.
PJI_ERROR pji_passive_serial_download(PJI_OPEN* open, const std::uint8_t* data, std::uint32_t n_bits,
                                      std::uint32_t* bits_sent);

// Five TMS-1 clocks: every TAP to Test-Logic-Reset.
PJI_ERROR pji_test_logic_reset(PJI_OPEN* open);
