// jtag_sim: the simulated cable of the JTAG server, and what tests and the
// benchmark need of the server besides the pji_* calls.
//
// The simulated cable reads a chain file: the file named by the environment
// variable BRENMOR_SIM_CHAIN, else by the setting jtag_sim_chain_file; with
// neither no simulated cable attaches. Lines ('#' starts a comment):
//
//   cable <hardware name> <port> [server=<host>] [features=<n>] [clock=<Hz>]
//         [auto_adjust=0|1] [adjusted_clock=<Hz>] [max_shift=<bits>|none] [state=<folder>]
//         [adapter=<id>] [socket=empty|one|two|backwards|broken:<channel>]
//         [prom=<words>] [prom_id=<8 characters>] [prom_rev=<n>] [tdo=stuck1|stuck0]
//   device <name> [idcode=none] [flash <serial flash> [flash <serial flash>|none]...] [bits=<n>]
//          [ps_bits=<n>] [conf_done=low] [refuse] [es] [siid=<text>] [cfgdev[=<idcode>]]
//          [usercode=<n>] [idcode_change=<k>:<idcode>] [defined] [rsu] [fid=<n>] [dsm_fail]
//          [name=<text>] [qspi=<bytes>] [rpd=<file>]
//   dummy
//   socket <name>   (after a cable line with adapter=: that device in its socket)
//   tap idcode=<n> ir=<2..32>   (a TAP no device of the database describes)
//   hub [version=<0..31>] [m_width=<1..24>]
//   node pr [version=<n>] [internal_host] [enhanced] [never_ready] [frozen]
//           [fifo_stuck] [crc_error=<word>] [pr_error=<word>] [incompatible=<word>]
//   node sfl [version=<n>] [prepad=<0..64>] [never_grant] [untimed] [dead_page=<a>] [stuck_sector=<a>] [flip=<a>]
//   node qpfl [version=<n>] [parts=<1..4>] [recovery] [ready_after=<status reads>] [old_id] [io=dual|quad]
//   node pfl [version=<n>] [cfi=<Mbit>] [ip=<Mbit>] [width=8|16] [set=1|2]
//            [flashes=<1..16>] [option=<byte address>] [never_granted] [long_erase] [pair]
//            [fifo_fail=<64 KB block>]... [autoselect=<device>:<ext1>:<ext2>]
//            [query=<file>] [timed] [stuck] [fail=<64 KB block>]...
//   node npfl [version=<n>] [nand=<code>] [rba=<n>] [bad=<block>]... [failing=<block>]...
//             [worn=<block>:<n>]... [wp] [nogrant] [grant_after=<n>] [rewrite] [old_id]
//   node kdv_ip [count=<1..8>] [depth=<0..12>] [fail_status=<k>] [fail_block=<a>:<n>] [over_report]
//   node id=<0..255> [manufacturer=<0..2047>] [version=<n>] [instance=<0..255>]
//   define <name> idcode=<n> ir=<1..255> [mask=<n>]
//
// A name with blanks is written in double quotes. Each cable line starts a
// cable; its device lines follow in chain order, TDI side first. A device
// names a device of the device database (its instruction length and capture,
// IDCODE, instruction codes and boundary-scan length come from there);
// idcode=none makes it a device without IDCODE; "flash" puts a serial
// configuration flash of the prog_devices flash list behind it, reached
// through the cable's active-serial port (the first such device's flash).
// The flash keeps its contents between runs in the state folder (state=,
// else "jtag_sim_state" in the user's configuration folder), owner-only.
// A device whose device information gives a configuration delay and a
// configuration-start instruction is an SRAM FPGA: that instruction opens a
// register that counts the bits shifted through it (the bits of the other
// devices of the scan not counted), and CONF_DONE, in the boundary-scan cell
// jtag_condone_cell, is high when a configuration shift brought exactly
// bits=<n> bits (any number when not given) and the line does not say
// conf_done=low. On the cable's passive-serial port the SRAM FPGAs of the
// chain form a daisy chain, each taking ps_bits=<n> bits (default: bits=;
// the last device without a size takes the rest); "refuse" makes a device
// refuse its data there.
// A qpfl node drives the device's flash and parts - 1 erased copies of it
// as a quad-SPI loader (jtag_sim_qspi.h); the copies live as long as the
// chain.
// max_shift=none makes a cable that does not know the "MaxShiftLen" parameter.
// adapter= and socket= give the cable the programming unit of in-socket
// programming: "b" reads the adapter id; "g" starts the continuity test of
// the socket ("one" device answers every channel asked for; "empty" none;
// "two" also both presence channels of word 1; "backwards" the mirrored
// channels; "broken:<c>" all but channel c), whose verdict "c" and words "d"
// read back (see pji_sim_get_parameter_log).
// A socket line puts a word-line CPLD of the device database into the
// socket: a device whose information gives its adapter wiring
// (socket_pins: pin names and channels, socket_sdin, socket_rdin,
// socket_sco: channels in bit order) and its silicon ID
// (socket_silicon_id; values placed in row 0 by the value rule of its LABs,
// wordline_labs, and row order "C" for the interleaved dies). Its array
// lives as long as the chain.
// prom= puts a one-time-programmable PROM of that many 16-bit words into
// the socket, with the silicon ID prom_id= ("KRD1-P24" unless given) and
// the revision word prom_rev= (3); its parameters are described in
// jtag_sim_socket_prom.h.
// A device of family 50 with a 10-bit instruction register (the
// system-on-chip FPGA) has the fuse block of its processor system (see
// pji_sim_get_device_log); its fuses are kept in the state folder.
// "es" makes a device of die type 987 its engineering sample, which answers
// the engineering-sample test: instruction 5 selects a register of zeros
// 1317 bits long less the shorter side of the chain around the device.
// A flash CPLD whose device information gives its user-flash instructions
// (ufm_*) has a user flash holding its ten-character silicon-ID text
// (siid=; default the device information's ufm_silicon_id, else
// "PEMBRY0000"; "\\0" a NUL character; see
// jtag_sim_cpld.h). "cfgdev" gives it the identification logic of the
// configuration-device variant, which answers
// the configuration-device IDCODE (0x0100A0DD unless given). Its log holds
// "user flash enable", "user flash address <a>", "user flash read <a>" and
// "user flash disable".
// A device of family 26 whose device information gives its krd2_*
// instructions is a KRD2 configuration device (see pji_sim_krd2 below);
// siid= gives its silicon ID text there ("A9800" or "A9801"). A device of
// family 69 whose device information gives its dreskan_* instructions is a
// DRESKAN PROM (see pji_sim_dreskan below); one whose information gives
// its wordline_* instructions a word-line CPLD (pji_sim_wordline_cpld), as
// is one whose information gives the tx7_* instructions (the TX7S kind).
// A flash CPLD whose information also gives its cpld_* instructions has
// the whole flash (pji_sim_flash_cpld).
// A flash-based FPGA whose device information gives its configuration-flash
// instructions (cfg_flash_*) has the configuration flash of
// jtag_sim_cfgflash.h: bit 2 of its IR capture shows whether the flash
// holds the preparation words (sram_cfg_flash_word_a at three locations,
// sram_cfg_flash_word_b at one); its contents are kept in the state folder;
// its log holds "flash enter", "flash erase", "flash write <a>" and "flash
// exit". The same flash answers the flash algorithm's instructions (sector
// and page erase, margins, real-time ISP, DSM status: dsm_fail reads 0;
// factory ID: fid=) and reconfigures the device when it leaves programming
// mode ("reconfigured from flash" with the done words). While a design
// configured over JTAG runs, its debug hub shows the helper IP (node 24;
// a "node kdv_ip" line sets its memories and scripted faults; see
// jtag_sim_kdv_ip.h).
// Hub and node lines give the device before them (instruction register of
// 4 bits or more) an on-chip debug hub, reached through its user
// instructions 0x00E (virtual instruction) and 0x00C (node data), with its
// nodes in address order (1, 2, ...; at most 255). "pr" is the
// partial-reconfiguration IP (the maker's code 110, node type 113, version
// 2 unless given): internal_host and enhanced set its information bits;
// never_ready, frozen and fifo_stuck make a PR request never ready, a reset
// never release the freeze and the data FIFO never drain (its words never
// reach the controller, so the request never ends); crc_error=,
// pr_error= and incompatible= end the operation with that error after so
// many data words. sfl, pfl, qpfl and npfl are loader nodes (the maker's
// code, node ids 4, 5, 11, 12): sfl is the serial flash loader over the flash
// of its device line (see jtag_sim_sfl.h; prepad= registers between TDI and the
// flash; never_grant refuses the flash access; untimed starts every flash
// frame after the last program or erase ended; dead_page=, stuck_sector= and
// flip= byte addresses give its first flash a page that does not program, a
// sector whose erase never ends and a bit stored inverted), pfl the parallel flash loader over flashes= erased CFI flash
// devices of cfi= Mbit (64) on a bus of width= bits (16) with command set
// set= (1), the loader addressing ip= Mbit (the flash's size) with its
// option bits at option= (see jtag_sim_pfl.h; their contents live as long
// as the chain, held per page written; query= names an authored part's
// query file, from the chain file's folder). npfl is the NAND flash loader over a
// NAND flash of its own (see jtag_sim_npfl.h). Every device line's flash is
// modelled; the active-serial port reaches the first. Up to three "flash"
// words make a cascade on chip selects 0 to 2 of the device's loader
// ("flash none": an empty socket after chip 0). Every flash keeps its
// contents in the state folder, saved when the chain's last handle closes.
// Chain faults: tdo=stuck1 / stuck0 makes the cable's TDO read that level
// whatever the chain shifts out; idcode_change=<k>:<idcode> makes a device's
// IDCODE register capture the other IDCODE from its k-th capture on.
// usercode=<n> gives a device a 32-bit USERCODE register capturing n, selected
// by the device information's jtag_usercode_instruction (7 unless given).
// "defined" (with idcode=none) makes the server know the device at its
// position by its name and instruction length, as a user definition there
// would.
// A device-manager FPGA's quad-SPI flash holds qspi=<bytes> (a power of two
// from 64 KiB to 64 MiB; 1 MiB unless given); rpd=<file> fills it from the
// start with a raw programming data file's bytes (jtag_sim_sdm.h says how
// they map; a relative path is taken from the chain file's folder), before
// the layout of "rsu".
// name=<text> (1 to 64 characters) is the name the server reports for the
// device in place of its database name, as it reports device variants
// ("GLM196/ES").
// A define line makes the server know a device by its IDCODE (the mask's
// set bits not compared), as a user definition in its set-up would: the
// device is in the lists of pji_get_defined_devices from the time the file
// is loaded (a name like "A/B" or "P(X|Y)" lists devices that share the
// IDCODE).
// "dummy" is a TAP of a one-bit instruction register and no IDCODE; it
// captures 1 as a programmer's dummy bit does. With auto_adjust=1, reading
// the chain sets the JTAG clock to adjusted_clock. An unknown device, a bad
// value or an option given twice on a line (flash and the loaders' block
// lists aside) is reported with the file's name and line, and no cable of
// the file attaches.
#pragma once

#include "jtag_link.h"
#include "jtag_link_driver.h"
#include "jtag_link_hooks.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// Chains from text.
// ---------------------------------------------------------------------------

// Replaces the simulated cables by those of a chain file's text (the name
// is used in error messages). False, with the reason in *error (file, line
// and text) and no simulated cable attached, when the text is not valid.
// Handles of the cables before become unknown.
bool pji_sim_load_chain_text(const std::string& text, const std::string& name = "<text>", std::string* error = nullptr);
// pji_sim_reset (jtag_link_hooks.h) detaches the simulated cables; the next
// call of the server reads the chain file again.

// ---------------------------------------------------------------------------
// Device models: data registers per instruction.
// ---------------------------------------------------------------------------

// A data register that a device model adds to a simulated TAP. Bits are
// held in 64-bit words, bit i in bit i % 64 of word i / 64.
class PJI_SIM_DATA_REGISTER {
public:
    virtual ~PJI_SIM_DATA_REGISTER() = default;
    virtual std::uint32_t length() const = 0;
    // Capture-DR: fill the length() bits of the register.
    virtual void capture(std::uint64_t* bits) = 0;
    // Update-DR: the length() bits shifted in.
    virtual void update(const std::uint64_t* bits) = 0;
    // A register that watches every bit as it passes (a flash loader's
    // counter window) says so here; its TAP then hands it each run of k
    // Shift-DR bits instead of shifting them, and out takes the k bits that
    // leave towards TDO.
    // Update-IR of its TAP, with the instruction loaded (every register
    // the TAP holds hears it, selected or not).
    virtual void instruction_loaded(std::uint64_t /*instruction*/) {}
    virtual bool streams() const { return false; }
    virtual void stream(const std::uint64_t* in, std::uint64_t* out, std::uint64_t k)
    {
        (void)in;
        (void)out;
        (void)k;
    }
};

// Selects reg when the TAP at position holds instruction code (null: the
// TAP's own register again). PJI_UNKNOWN_HARDWARE / PJI_INVALID_PARAMETER
// for a chain that is not simulated or a position past it.
PJI_ERROR pji_sim_set_data_register(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t code,
                                    std::shared_ptr<PJI_SIM_DATA_REGISTER> reg);
// The register set for instruction code at position (null: none).
PJI_ERROR pji_sim_get_data_register(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t code,
                                    std::shared_ptr<PJI_SIM_DATA_REGISTER>* reg);

// The placeholder ("dummy") TAPs of a simulated chain: one flag per TAP in
// chain order, non-zero for a placeholder. PJI_UNKNOWN_HARDWARE for a chain
// that is not simulated.
PJI_ERROR pji_sim_get_placeholders(PJI_CHAIN* chain, std::vector<std::uint8_t>* flags);

// What a simulated TAP holds now.
struct PJI_SIM_DEVICE_STATE {
    PJI_TAP_STATE tap_state = PJI_TAP_STATE::TEST_LOGIC_RESET;
    std::uint32_t ir_length = 0;
    std::uint64_t instruction = 0;        // the instruction register's update latch
    std::uint64_t ir_shift = 0;           // the instruction shift register
    std::uint32_t dr_length = 0;          // the data register selected at the last Capture-DR
    std::vector<std::uint64_t> dr_shift;  // its shift register
    std::uint32_t idcode = 0;             // 0: none
    std::uint32_t idcode_instruction = 0;
    std::uint32_t bsr_length = 0;
    std::uint32_t sample_instruction = 0;
    std::uint32_t extest_instruction = 0;
    // An SRAM FPGA: CONF_DONE, and the configuration bits that JTAG brought
    // since the last configuration start (bit i in bit i % 64 of word i / 64;
    // a passive-serial load is counted, its data not kept).
    bool conf_done = false;
    std::uint64_t configuration_bits = 0;
    std::vector<std::uint64_t> configuration_data;
    // A device-manager FPGA whose device line says "rsu": its quad-SPI flash
    // starts with a remote-update layout (sdm_sim_write_rsu_layout); its
    // flash size (qspi=) and the bytes an rpd= file preloads (null: none).
    bool sdm_rsu_layout = false;
    std::uint32_t sdm_flash_bytes = 0;
    std::shared_ptr<const std::vector<std::uint8_t>> sdm_flash_image;
    // A configuration device: how often it started the configuration of the FPGA it serves.
    std::uint32_t configuration_starts = 0;
};
PJI_ERROR pji_sim_get_device_state(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_DEVICE_STATE* state);
// Sets the level of boundary-scan cell `cell` of the device at position, as
// its pin would drive it: every later capture of the register reads it.
// PJI_INVALID_PARAMETER for a cell past the device's register.
PJI_ERROR pji_sim_set_bsr_cell(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t cell, bool level);

// What the device models of a simulated TAP have logged, in order: the fuse
// block of a processor system logs "boot fuse <b>", "uaf row <r> column <c>",
// "uaf read row <j>", "lockout <name>" and "secure fuse read"; the parallel
// flash loader node of a device logs "configuration request" when its
// information register is written with bits 0 and 1 set; an SRAM FPGA
// with a serial flash logs "reload from flash: CONF_DONE high|low" (see
// jtag_sim_sram.h).
PJI_ERROR pji_sim_get_device_log(PJI_CHAIN* chain, std::uint32_t position, std::vector<std::string>* log);
// Reads n bytes from address of the serial flash of the device at position
// (erased bytes read 0xFF; the chips of a cascade follow one another, an
// empty socket reads erased). PJI_NOT_SUPPORTED when that device has no flash.
PJI_ERROR pji_sim_read_flash(PJI_CHAIN* chain, std::uint32_t position, std::uint64_t address, std::uint32_t n,
                             std::uint8_t* out);
// Programs n bytes at address of that device's first serial flash chip as a
// page program would (bits are only cleared; wraps past the end).
PJI_ERROR pji_sim_write_flash(PJI_CHAIN* chain, std::uint32_t position, std::uint64_t address, std::uint32_t n,
                              const std::uint8_t* bytes);

// The contents of CFI flash k (0-based) behind the parallel flash loader of
// the device at position, which tests may read and change (valid until the
// chain is replaced). PJI_NOT_SUPPORTED when there is no such flash.
PJI_ERROR pji_sim_cfi_flash(PJI_CHAIN* chain, std::uint32_t position, std::uint32_t k,
                            std::vector<std::uint8_t>** contents);

// The internal flash of a simulated flash-based FPGA (see
// jtag_sim_cfgflash.h), which tests may read and change (valid until the
// chain is replaced). Addresses are word addresses (byte address / 4).
class PJI_SIM_INTERNAL_FLASH {
public:
    virtual ~PJI_SIM_INTERNAL_FLASH() = default;
    virtual std::uint32_t word(std::uint32_t address) const = 0;  // erased: 0xFFFFFFFF
    virtual void set_word(std::uint32_t address, std::uint32_t value) = 0;
    // Every word that is not erased, by address.
    virtual std::map<std::uint32_t, std::uint32_t> programmed_words() const = 0;
    // The DSM status reads 0 from now on (JTAG secure mode).
    virtual void set_dsm_fails(bool fails) = 0;
    // The device left programming mode and runs the design of its flash.
    virtual bool runs_flash_design() const = 0;
    virtual bool in_programming_mode() const = 0;
    // The factory ID (fid=) and bits that every flash read (not the feature
    // row) gives inverted.
    virtual void set_factory_id(std::uint32_t id) = 0;
    virtual void set_read_flip(std::uint32_t bits) = 0;
    // DSM clears and sector or page erases that took effect.
    virtual unsigned clears() const = 0;
    virtual unsigned sector_erases() const = 0;
};
// PJI_NOT_SUPPORTED when the device at position has no internal flash.
PJI_ERROR pji_sim_internal_flash(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_INTERNAL_FLASH** flash);

// The one-letter parameters that the programming unit of an in-socket cable
// was given or asked for, in order: "<name>=0x<number>", "<name>=[<hex
// bytes>]" for a byte buffer, "<name>?" for a read.
PJI_ERROR pji_sim_get_parameter_log(PJI_CHAIN* chain, std::vector<std::string>* log);
// The words of the PROM in the socket of an in-socket cable (prom=), which
// tests may read and change (valid until the chain is replaced).
// PJI_NOT_SUPPORTED when the cable has none.
PJI_ERROR pji_sim_socket_prom(PJI_CHAIN* chain, std::vector<std::uint32_t>** words);

// Pin-command batches of the programming unit. A buffer read whose name is
// command letters followed by "M" sends one batch; the buffer holds the
// commands' payloads one after another (multi-byte fields little-endian):
// "y" wait (4 bytes, the unit does not wait); "j" level (1), channel (3);
// "L" pulse count (1), channel (3); "k" group (4), levels (4); "l" group
// (4), bits (4, not used); "i" value (1), channel (3) and "N" (4 bytes),
// not used; "a" n (1), then n group numbers (1 each). Channel c is bit
// c mod 8 of group (c < 40 ? 3 : 6) + c / 8. Each "a" answers with the level
// byte of every group it names, packed from the start of the buffer. A
// batch is logged as "<name>?[<payload hex>]". An unknown letter or a short
// payload answers PJI_INVALID_PARAMETER.
//
// The word-line CPLD in the socket (rows of 80 words; rows from
// short_rows_from hold 16): RCK pulses with RDIN 0 count the row, RDIN 15
// (16) starts bank 0 (128); SCK shifts the SDIN value (ones in the bits no
// SDIN pin carries) into an 80-word register at word 0; programming takes the zero bits of the register into
// the row (word i of
// a 16-word row from register word 5i); NTPW falling while TM and SS are
// high programs, while TM and BE are high (SS low) erases. LPT1 or MT
// raised latches the addressed row for reading, SS raised starts the next
// frame of 16 values, an SK pulse while SS is high moves to the next value,
// and value p of frame f is word 75 - 5p + f (16-word rows: 15 - p); SCO pin
// m shows its bit m. A "j" command acts on its pin even when the level
// stays; a "k" command only on the levels it changes.
struct PJI_SIM_SOCKET_CPLD {
    int sck = -1, rck = -1, ss = -1, tm = -1, mt = -1, ntpw = -1, be = -1, sk = -1, lpt1 = -1;  // channels
    std::vector<std::pair<int, std::uint32_t>> sdin, rdin;  // channel and the value bit it carries
    std::vector<int> sco;                                   // channel of read-value bit m
    std::uint32_t short_rows_from = 89;
    std::vector<std::vector<std::uint32_t>> rows;      // 256 rows of 80 words, erased: all ones
    // Row 0 reads these bits where the mask has a one while VPD is below
    // PROGRAM_MV (the identification reads); at PROGRAM_MV its array cells.
    std::vector<std::uint32_t> rom_value, rom_mask;
    // Erase and program pulses take effect only while the unit drives VCC and
    // VPD at PROGRAM_MV or more ("u"); the others count as unpowered.
    static constexpr std::uint32_t PROGRAM_MV = 11250;
    unsigned erases = 0, programs = 0, unpowered = 0;
    PJI_SIM_SOCKET_CPLD() : rows(256, std::vector<std::uint32_t>(80, 0xFFFFFFFFu)) {}
};
// Puts the device into the socket of the chain's cable (null: takes it out).
// PJI_NOT_SUPPORTED for a cable without a programming unit.
PJI_ERROR pji_sim_set_socket_cpld(PJI_CHAIN* chain, std::shared_ptr<PJI_SIM_SOCKET_CPLD> cpld);
// The word-line CPLD in the socket of the chain's cable (a chain file's
// socket line or pji_sim_set_socket_cpld), valid while it stays there.
// PJI_NOT_SUPPORTED when the socket holds none.
PJI_ERROR pji_sim_socket_cpld(PJI_CHAIN* chain, PJI_SIM_SOCKET_CPLD** cpld);

// The KRD2 configuration device at a position of a simulated chain (a
// device of family 26 whose device information gives its krd2_*
// instructions; its registers are described in jtag_sim_krd2.h). Tests may
// read and change it (valid until the chain is replaced). A device line's
// siid= gives its silicon ID text ("A9801" unless given; "A9800" is the
// older silicon whose reads need their address again every 128 words).
struct PJI_SIM_KRD2 {
    static constexpr std::uint32_t WORDS = 26496, WORDS_PER_LINE = 16;  // 1656 word lines
    static constexpr std::uint64_t ERASE_US = 2000, PROGRAM_US = 500;  // on the server's clock
    std::vector<std::uint64_t> array;  // erased: all ones
    std::uint32_t silicon_id = 0;
    bool fail = false;  // erases and programs end with the failure status
    unsigned address_loads = 0, erases = 0, configure_starts = 0, reads = 0;
    unsigned lost_writes = 0;  // writes and erases that came while the device was busy
    std::function<void()> after_read;  // called after every array read
    virtual ~PJI_SIM_KRD2() = default;
};
// PJI_NOT_SUPPORTED when the device at position is no KRD2.
PJI_ERROR pji_sim_krd2(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_KRD2** device);

// The design-security key storage of a simulated FPGA of a key family
// (families 6-9, 15, 19, 50, 54, 59-61 and 64-66 whose device information
// gives their key_* instructions; see jtag_sim_keys.h). Keys, locks and the
// tamper fuse are kept in the state folder. Tests may read and change it
// (valid until the chain is replaced).
struct PJI_SIM_KEY_STORAGE {
    struct HOLDS {
        bool volatile_key = false, volatile_lock = false, fuse_key = false, fuse_lock = false, tamper = false;
    };
    HOLDS holds;
    // The keys as shifted in, 64 bits a word (empty: none), and the fuse row.
    std::vector<std::uint64_t> volatile_key, fuse_key, fuse_bits;
    std::uint32_t scripted = 0;  // status bits ORed into the variant's word (not kept)
    bool prefix = false;         // every status read has a leading bit before the status (not kept)
    bool leading = false;        // that leading bit, or the one after a lock, reads 1 (not kept)
    bool keeps = true;           // false: keys shifted in never arrive (not kept)
    // The status word of the variant's table for what the device holds.
    virtual std::uint32_t status() const = 0;
    virtual std::uint32_t variant() const = 0;
    virtual ~PJI_SIM_KEY_STORAGE() = default;
};
// PJI_NOT_SUPPORTED when the device at position has no key storage.
PJI_ERROR pji_sim_key_storage(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_KEY_STORAGE** storage);

// The DRESKAN configuration PROM at a position of a simulated chain (a
// device of family 69 whose device information gives its dreskan_*
// instructions; a KRDE PROM sits behind its controller, reached through the
// controller's debug hub; registers in jtag_sim_dreskan.h). Tests may read
// and change it (valid until the chain is replaced).
struct PJI_SIM_DRESKAN {
    static constexpr std::uint64_t ERASE_US = 50000, PROGRAM_US = 100;  // on the server's clock
    std::map<std::uint32_t, std::uint16_t> words;  // by word address; absent: erased
    std::vector<std::uint32_t> blocks;              // the first word of every erase block
    std::vector<std::uint32_t> erased;              // the blocks erased, in order
    std::uint32_t idcode = 0x0100A1BB;              // the PROM's IDCODE
    std::uint32_t controller = 0;                   // the controller's IDCODE (a KRDE PROM)
    bool krde = false;
    std::uint16_t siid = 0;
    std::uint64_t isc_capture = 2;  // what the ISC register captures (10: accepted)
    bool isc = false;               // in ISC mode
    unsigned configs = 0;           // configuration starts
    // The update that comes within PROGRAM_US of a program word is the
    // cable's status poll, not a word (false: every update is a word, for a
    // cable that sends words back to back without polls).
    bool polls = true;
    std::uint16_t word(std::uint32_t address) const;
    virtual ~PJI_SIM_DRESKAN() = default;
};
// PJI_NOT_SUPPORTED when the device at position is no DRESKAN PROM.
PJI_ERROR pji_sim_dreskan(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_DRESKAN** device);

// The word-line CPLD at a position of a simulated chain (a device whose
// information gives its wordline_* instructions, the TX7AE family, or its
// tx7_* instructions, the TX7S family, whose WLs are kept in the row form:
// bit j of word k at k x L + j; registers in jtag_sim_wordline.h). Tests may read and change it (valid
// until the chain is replaced).
struct PJI_SIM_WORDLINE_CPLD {
    static constexpr std::uint64_t ERASE_US = 50000, PROGRAM_US = 5000;  // on the server's clock
    std::uint32_t length = 0, wlsr = 0;         // bits of a word line, of the word-line select register
    std::map<int, std::vector<bool>> memory;    // by word line; absent: erased (all ones)
    std::map<std::uint32_t, bool> rom;          // the silicon-ID bits of word line 1
    int erases = 0, pulses = 0, cut_short = 0;  // pulses that ended before their time did nothing
    std::vector<std::uint64_t> loaded;          // the instructions, in order
    // The boundary-scan register the pins were last held with (bit i: cell
    // bit i), whether they are held now, and the pulses that ended held.
    std::vector<bool> clamp;
    bool holding = false;
    int held_pulses = 0;
    std::vector<bool>& image(int wl);
    virtual ~PJI_SIM_WORDLINE_CPLD() = default;
};
// PJI_NOT_SUPPORTED when the device at position is no word-line CPLD.
PJI_ERROR pji_sim_wordline_cpld(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_WORDLINE_CPLD** device);

// The flash CPLD at a position of a simulated chain (a device whose
// information gives its ufm_* and cpld_* instructions; registers and timing
// in jtag_sim_cpld.h). Tests may read and change it (valid until the chain
// is replaced).
struct PJI_SIM_FLASH_CPLD {
    static constexpr std::uint64_t ERASE_US = 500000, PULSE_US = 50000, PROGRAM_US = 100;  // server's clock
    static constexpr unsigned ES_PULSES = 10;
    std::uint32_t ufm_start = 0, ufm_words = 0;
    std::map<std::uint32_t, std::uint16_t> words;     // by word address; absent: erased
    std::map<std::uint32_t, std::uint16_t> siid;      // the silicon-ID row: not erased
    std::map<std::uint32_t, std::uint16_t> marginal;  // bits that read inverted at low and high margin
    std::uint64_t hub = 0;                            // the identification words (nibbles, lowest first)
    bool isp = false, background = false, overridden = false;
    std::vector<std::uint32_t> erased;    // the address of every erase pulse, in order
    std::vector<std::uint32_t> loads;     // every address loaded
    std::vector<std::uint64_t> reads_by;  // the instruction of every flash read
    std::vector<std::uint64_t> loaded;    // every instruction loaded
    unsigned cut_short = 0;               // programs and pulses ended before their time
    std::uint32_t done_index = 0, security_index = 1, test_security_index = 2;
    std::uint16_t word(std::uint32_t address) const;
    bool bit(std::uint32_t index) const { return (word(index / 16) >> (index % 16)) & 1u; }
    bool done() const { return !bit(done_index); }  // programmed bits read 0
    bool secured() const { return !bit(security_index); }
    virtual ~PJI_SIM_FLASH_CPLD() = default;
};
// PJI_NOT_SUPPORTED when the device at position is no flash CPLD.
PJI_ERROR pji_sim_flash_cpld(PJI_CHAIN* chain, std::uint32_t position, PJI_SIM_FLASH_CPLD** device);
