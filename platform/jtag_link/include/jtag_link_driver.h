// jtag_link_driver: the interface between the JTAG server and its cable
// drivers. A driver lists its cables and opens a cable's chain; an open
// chain runs whole-chain scans on 64-bit words (bit i of a scan is bit
// i % 64 of word i / 64), raw TMS/TDI sequences, and the cable's parameters.
// The server builds the handle-level scans (bypass bits, offsets) on top.
// Drivers are called by one thread at a time.
#pragma once

#include "jtag_link.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// One cable of a driver.
struct PJI_DRIVER_CABLE {
    std::string hw_name;
    std::string port;    // "" when the cable has no port text
    std::string server;  // "" for a cable on this machine
    std::uint32_t features = 0;
};

// The IEEE 1149.1 TAP controller states.
enum class PJI_TAP_STATE : std::uint8_t {
    TEST_LOGIC_RESET,
    RUN_TEST_IDLE,
    SELECT_DR,
    CAPTURE_DR,
    SHIFT_DR,
    EXIT1_DR,
    PAUSE_DR,
    EXIT2_DR,
    UPDATE_DR,
    SELECT_IR,
    CAPTURE_IR,
    SHIFT_IR,
    EXIT1_IR,
    PAUSE_IR,
    EXIT2_IR,
    UPDATE_IR,
};
inline constexpr unsigned PJI_TAP_STATE_COUNT = 16;

enum class PJI_SCAN_KIND { IR, DR };

// How a scan starts and ends: a whole scan, or one piece of a scan that
// stays in its Shift state between pieces.
inline constexpr unsigned PJI_PIECE_MORE = 0x1;      // stay in Shift after this piece
inline constexpr unsigned PJI_PIECE_CONTINUE = 0x2;  // go on from the Shift state

// One open chain of a cable.
class PJI_DRIVER_CHAIN {
public:
    virtual ~PJI_DRIVER_CHAIN() = default;

    // Walks every TAP from where it is through Select, Capture and the Shift
    // state of kind, shifts n_bits of tdi in (tdo receives the bits out; it
    // may be null), and goes on through Exit1 and Update to Run-Test/Idle.
    // The piece flags leave out the start or the end.
    virtual PJI_ERROR scan(PJI_SCAN_KIND kind, std::uint64_t n_bits, const std::uint64_t* tdi, std::uint64_t* tdo,
                           unsigned piece) = 0;
    // Clocks n_bits raw: tdi and tms bits (null: zeros), tdo bits out (may be
    // null; 0 on clocks outside the Shift states).
    virtual PJI_ERROR sequence(std::uint64_t n_bits, const std::uint64_t* tdi, const std::uint64_t* tms,
                               std::uint64_t* tdo) = 0;
    // To Run-Test/Idle, then clocks times there.
    virtual PJI_ERROR run_test_idle(std::uint64_t clocks) = 0;
    // Five TMS-1 clocks.
    virtual PJI_ERROR test_logic_reset() = 0;
    // Waits (the server's clock runs the time).
    virtual PJI_ERROR delay(std::uint64_t microseconds) = 0;
    virtual PJI_TAP_STATE tap_state() const = 0;

    // Parameters, as pji_get_parameter / pji_set_parameter describe them.
    virtual PJI_ERROR get_parameter(const std::string& name, std::uint32_t& value) = 0;
    virtual PJI_ERROR set_parameter(const std::string& name, std::uint32_t value) = 0;
    virtual PJI_ERROR get_parameter(const std::string& name, std::vector<std::uint8_t>& value) = 0;
    virtual PJI_ERROR set_parameter(const std::string& name, const std::vector<std::uint8_t>& value) = 0;
    // Called after the server has read the chain (the cable may adjust its
    // clock then).
    virtual void chain_scanned() {}
    // A device without IDCODE at position k that the cable's set-up already
    // describes (as the user would define it there): its instruction length
    // and name. False when there is none.
    virtual bool predefined_device(std::size_t k, std::uint32_t& ir_length, std::string& name) const
    {
        (void)k, (void)ir_length, (void)name;
        return false;
    }
    // The name under which the server reports the device at position k
    // in place of its database name (a name of the form NAME/REST, as the
    // server gives device variants). False when the cable gives none.
    virtual bool reported_name(std::size_t k, std::string& name) const
    {
        (void)k, (void)name;
        return false;
    }
    // The cable's one-bit dummy positions, TDI side first (empty: none or
    // unknown). A dummy bit captures 1 where an IDCODE would start, so the
    // chain reading takes it as one bit whatever it reads.
    virtual std::vector<bool> dummy_positions() const { return {}; }
    // Called when the last handle of the chain is closed (a simulated
    // device keeps what the session wrote).
    virtual void released() {}

    // The active-serial port (cables without one answer PJI_NOT_SUPPORTED):
    // one command frame to the serial flash, n_out bits from out (first byte
    // first), then n_in bits read into in.
    virtual PJI_ERROR active_serial_command(std::uint32_t n_out, const std::uint8_t* out, std::uint32_t n_in,
                                            std::uint8_t* in)
    {
        (void)n_out, (void)out, (void)n_in, (void)in;
        return PJI_NOT_SUPPORTED;
    }
    // The time until the flash behind the active-serial port finishes its
    // program or erase, when the cable can tell (a simulated flash knows
    // it); 0 when it is ready or the cable cannot tell. Status polling waits
    // that long at once instead of polling through it.
    virtual std::uint64_t active_serial_busy_us() { return 0; }
    // Drives the port's pins named in mask to their bits in values (the
    // others keep their level) and reads every pin back into *pins.
    virtual PJI_ERROR direct_pin_control(std::uint32_t mask, std::uint32_t values, std::uint32_t* pins)
    {
        (void)mask, (void)values, (void)pins;
        return PJI_NOT_SUPPORTED;
    }
    // The passive-serial port (cables without one answer PJI_NOT_SUPPORTED):
    // clocks n_bits of data into the daisy chain of FPGAs, as
    // pji_passive_serial_download describes; progress is called with the
    // bits sent so far.
    virtual PJI_ERROR passive_serial_download(const std::uint8_t* data, std::uint64_t n_bits,
                                              std::uint64_t* bits_sent,
                                              const std::function<void(std::uint64_t)>& progress)
    {
        (void)data, (void)n_bits, (void)progress;
        if (bits_sent) *bits_sent = 0;
        return PJI_NOT_SUPPORTED;
    }
};

class PJI_CABLE_DRIVER {
public:
    virtual ~PJI_CABLE_DRIVER() = default;
    virtual std::vector<PJI_DRIVER_CABLE> list_cables() = 0;
    // Opens the chain of cable index (of list_cables); null with *error set
    // when it cannot.
    virtual std::unique_ptr<PJI_DRIVER_CHAIN> open_chain(std::size_t index, PJI_ERROR* error) = 0;
};

// Adds a driver to the server; its cables attach at once (after the
// built-in driver's). Returns the driver's id for pji_server_remove_driver.
std::uint32_t pji_server_add_driver(std::unique_ptr<PJI_CABLE_DRIVER> driver);
// Detaches the driver's cables (their handles become unknown) and drops it.
void pji_server_remove_driver(std::uint32_t id);

// ---------------------------------------------------------------------------
// What the server offers its drivers.
// ---------------------------------------------------------------------------

// The server's clock (see jtag_link_hooks.h): its time, and a wait on it that
// lets other threads into the server meanwhile.
std::uint64_t pji_server_now_us();
void pji_server_sleep_us(std::uint64_t us);
// A driver shifted secret bits (design-security key bits) in the current
// call: its call log line keeps no scan data.
void pji_server_secret_shifted();
// pji_define_device for a position of a chain.
PJI_ERROR pji_server_define_at_position(PJI_CHAIN* chain, std::uint32_t position, const PJI_DEVICE* device);
// Defines several devices as pji_define_device without a chain does, with
// the user's store written once for all of them; the first failure is
// answered (the others are still defined).
PJI_ERROR pji_define_devices(const PJI_DEVICE* devices, std::size_t count);
// The file that holds the server's stored state (empty for a store in memory).
std::string pji_server_store_path();

// The driver the server attaches first whenever it starts (the simulated
// cable's, which sets its factory when its library loads). The factory
// answers null when there is no cable to attach. Returns the factory before.
std::function<std::unique_ptr<PJI_CABLE_DRIVER>()> pji_server_set_builtin_driver(
    std::function<std::unique_ptr<PJI_CABLE_DRIVER>()> factory);
// Replaces the built-in driver by driver (null: none); the handles of its
// cables before become unknown.
void pji_server_replace_builtin_driver(std::unique_ptr<PJI_CABLE_DRIVER> driver);
// Runs f under the server's lock with the driver chain behind a chain handle
// (null when the handle is unknown) and answers what f answers.
PJI_ERROR pji_server_with_driver_chain(PJI_CHAIN* chain, const std::function<PJI_ERROR(PJI_DRIVER_CHAIN*)>& f);
