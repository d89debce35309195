// The mailbox of a simulated secure-device-manager FPGA. A data register of
// 33 bits behind the instruction SDM_MAILBOX_INSTRUCTION: a DR scan whose bit
// 32 is set hands bits 0-31 to the device as the next word of a command
// packet (jtag_sdm_mailbox.def); every DR scan captures the next word of the
// device's reply with bit 32 set, or all zeros when no reply word waits.
// When a packet is complete the device runs it at once.
//
// The device keeps what the commands leave: configuration data, fuse banks
// (one-time programmable: writes OR into the rows), the quad-SPI and SD/MMC
// flashes behind the device manager, the service root key, the count of
// eFuse cache reloads, the PUF activation data and a wrapped key.
// PUF_ACTIVATE (argument: PUF type 1-3, 0 for 1) answers the device data block: 1608
// bytes of activation data, the reliability score (97), a zero word and a
// 624-byte attestation certificate; PUF_LOAD takes a type and the 402 words
// of activation data and keeps them in the PUF store of its quad-SPI flash
// (below); WRAPPED_KEY_LOAD takes 1 to 1024 key words and keeps them in the
// wrapped-key store of its quad-SPI flash (below). WRAP_KEY takes an AES
// root-key certificate (SDM_AES_CERT_WORDS words or more: the 16-byte head
// with magic 0x25D04E7F and type 2, then the content with magic 0xD0850CAA,
// storage byte 3 (off-chip) and wrap byte 2 (IID PUF) or 3 (Orvix PUF) at
// content bytes 4 and 5, the IV at 16 and the key at 32; a signature may
// follow) and answers the key wrapped for off-chip storage, SDM_WKEY_WORDS
// words: SDM_WKEY_MAGIC, the wrap byte, the four IV words and the twenty key
// words each XOR-ed with a word of the device's PUF (sdm_sim_puf_word of
// the wrap byte). The state lives as long as the simulated TAP does.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jtag_link.h"
#include "jtag_sdm_mailbox.h"
#include "jtag_sim.h"

inline constexpr std::uint32_t SDM_MAILBOX_INSTRUCTION = 0x0A;
inline constexpr std::uint32_t SDM_MAILBOX_DR_LENGTH = 33;
// Status types of SDM_CMD_GET_STATUS, in argument order.
inline constexpr const char* SDM_STATUS_TYPES[] = {"CONFIG", "RSU", "PR", "PROV", "TRNG"};
inline constexpr std::uint32_t SDM_FLASH_BYTES = 1u << 20;  // each simulated flash behind the device manager
inline constexpr std::uint32_t SDM_PUF_DATA_WORDS = 402;    // 1608 bytes of PUF activation data
inline constexpr std::uint32_t SDM_PUF_BLOCK_WORDS = 560;   // the block PUF_ACTIVATE answers (2240 bytes)
// The PUF store in the quad-SPI flash: one slot per PUF type (1-3) from
// SDM_PUF_FLASH_ADDRESS, each the word SDM_PUF_FLASH_MAGIC, the byte count
// and the bytes (packed as the flash commands pack them). An erased slot
// holds no PUF data; erasing or programming the flash there clears it.
inline constexpr std::uint32_t SDM_PUF_FLASH_ADDRESS = 0x000E0000;
inline constexpr std::uint32_t SDM_PUF_FLASH_SLOT_BYTES = 0x1000;
inline constexpr std::uint32_t SDM_PUF_FLASH_MAGIC = 0x31465550;  // "PUF1"
// The slot of a PUF type (0 stands for type 1, as in PUF_ACTIVATE).
inline constexpr std::uint32_t sdm_puf_flash_slot(std::uint32_t puf_type)
{
    return SDM_PUF_FLASH_ADDRESS + (puf_type > 1 && puf_type <= 3 ? puf_type - 1 : 0) * SDM_PUF_FLASH_SLOT_BYTES;
}
// The wrapped-key store after the PUF slots: the word SDM_WKEY_FLASH_MAGIC,
// the byte count and the key's bytes; erased, it holds no key.
inline constexpr std::uint32_t SDM_WKEY_FLASH_ADDRESS = SDM_PUF_FLASH_ADDRESS + 3 * SDM_PUF_FLASH_SLOT_BYTES;
inline constexpr std::uint32_t SDM_WKEY_FLASH_SLOT_BYTES = 0x2000;  // room for 1024 key words
inline constexpr std::uint32_t SDM_WKEY_FLASH_MAGIC = 0x31594B57;   // "WKY1"
// WRAP_KEY: the certificate words it needs at least, and its answer.
inline constexpr std::uint32_t SDM_AES_CERT_WORDS = 32;  // 16-byte head, 112-byte content
inline constexpr std::uint32_t SDM_WKEY_WORDS = 26;
inline constexpr std::uint32_t SDM_WKEY_MAGIC = 0x59454B57;  // "WKEY"
// Word i of the PUF of a device with that IDCODE, for a wrap selection.
inline constexpr std::uint32_t sdm_sim_puf_word(std::uint32_t idcode, std::uint32_t wrap, std::uint32_t i)
{
    return (idcode ^ (wrap << 24)) * 2654435761u + i * 0x9E3779B9u;
}

struct SDM_SIM_STATE {
    std::uint32_t idcode = 0;
    std::vector<std::uint32_t> config_data;
    bool configured = false;
    std::uint32_t configurations = 0;
    std::uint32_t efuse_reloads = 0;
    std::vector<std::uint32_t> service_root_key;
    bool service_root_key_volatile = false;
    std::map<std::uint32_t, std::vector<std::uint32_t>> fuse_banks;  // bank -> rows
    std::vector<std::uint8_t> qspi;                                  // qspi_bytes, erased 0xFF
    std::uint32_t qspi_bytes = SDM_FLASH_BYTES;
    // A worn cell: bit 0 of the byte at this quad-SPI flash address reads
    // inverted (-1: none), whatever was programmed there.
    std::int64_t qspi_flip = -1;
    std::vector<std::uint8_t> sdmmc;
    std::uint32_t challenges = 0;
    // PUF: the type activated or loaded last, its activation data (1608
    // bytes) and the number of activations; a wrapped key loaded.
    std::uint32_t puf_type = 0;
    std::vector<std::uint8_t> puf_data;
    std::uint32_t puf_activations = 0;
    std::vector<std::uint32_t> wrapped_key;
    std::vector<std::vector<std::uint32_t>> commands;  // every packet run, in order
    // Quad-SPI access (jtag_sim_sdm_qspi.cpp): QSPI_OPEN and QSPI_CLOSE
    // bracket it (outside, QSPI_SET_CS, QSPI_READ_DEVICE_REG, QSPI_ERASE,
    // QSPI_WRITE and QSPI_READ answer SDM_ERR_NOT_ALLOWED); QSPI_SET_CS
    // picks chip select 0; QSPI_READ_DEVICE_REG (command, byte count 1..8)
    // answers 0x9F with the four bytes of flash_id, 0xAF with the first
    // three, other commands with zeros.
    bool qspi_open = false;
    std::uint32_t qspi_opens = 0;
    std::uint32_t qspi_closes = 0;
    std::uint8_t flash_id[4] = {0x20, 0xBA, 0x19, 0x00};
    // Remote update: RSU_STATUS answers the two flag bytes (one word) and
    // the fourteen texts of the status record (each NUL-terminated, packed
    // as the flash commands pack bytes); RSU_IMAGE_UPDATE (address low,
    // high) and RSU_NOTIFY (bit 0 reset the retry counter, bit 1 clean the
    // log) are recorded in rsu_calls ("image_update 0x<address>",
    // "notify <bits>").
    std::uint8_t rsu_status_flags[2] = {0, 1};
    std::vector<std::string> rsu_status_texts = {"0x00100000", "0x00000000", "0x00000000", "0x00000000",
                                                 "0x00000000", "0x00000000", "0x00000000", "0x00000000",
                                                 "0x00000000", "0x00000000", "0x00000000", "0x00000000",
                                                 "0x00000000", "0x00000000"};
    std::vector<std::string> rsu_calls;
    // Device queries. GET_CHIPID answers chip_id (when empty, two words made
    // from the IDCODE); GET_BOOT_STATUS answers boot_status; GET_CONFIG_RECORD
    // answers the configuration status record: a word of the two flag bytes
    // (byte 0: the device gives the first text only; byte 1: the seven
    // further texts are valid), three words holding the eleven status bytes
    // (each 0 or 1), then the nine texts (first, second, seven further),
    // each NUL-terminated, packed as the flash commands pack bytes.
    std::vector<std::uint32_t> chip_id;
    std::vector<std::uint32_t> boot_status = {0x00000000, 0x00000001};
    std::uint8_t config_status_flags[2] = {0, 1};
    std::uint8_t config_status_bytes[11] = {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    std::vector<std::string> config_status_texts = {"0x00000000", "0x0001", "0x00", "0x00", "0x00",
                                                    "0x00",       "0x00",   "0x00", "0x00"};
    // Commands that answer SDM_ERR_NOT_ALLOWED, as a failing device would.
    std::vector<std::uint32_t> failing_commands;
};

// The flash bytes of an .rpd image: the quad-SPI flash holds the file's bytes
// in file order (each 32-bit word least significant byte first).
inline constexpr bool SDM_RPD_LITTLE_ENDIAN = true;
// A programming image's control blocks (the remote-update pointer block and
// sub-partition table the firmware writers make, and the locator words) are
// stored with every byte's bit order reversed; programmed into the flash, as
// an .rpd written with bit reversal holds them, they read back in plain
// order (magic word first).
inline constexpr bool SDM_IMAGE_BLOCKS_BIT_REVERSED = true;
// Places n bytes of a programming image at a flash address as programming
// puts them there (each byte's bits reversed back); false, nothing written,
// for a range past the flash (which is erased to its size first when empty).
bool sdm_sim_place_image_block(SDM_SIM_STATE& state, std::uint32_t address, const std::uint8_t* bytes,
                               std::size_t n);
// Writes a remote-update layout into a flash (erased first when empty): the
// locator at 0x1F00 naming two copies each of a configuration pointer block
// (at 0x8000, 0x9000; pointers 0x100000, empty, 0x200000) and a
// sub-partition table (at 0xA000, 0xB000; partitions BOOT_INFO, FACTORY_IMAGE,
// SPT0, SPT1, CPB0, CPB1, P1).
void sdm_sim_write_rsu_layout(std::vector<std::uint8_t>& flash);

// The mailbox of the device at the position of a simulated chain, attached
// on first use (PJI_UNKNOWN_HARDWARE for a chain that is not simulated,
// PJI_INVALID_PARAMETER for a position past it or a device whose
// instruction register is too short for the mailbox instruction). *state
// then points at the device's state (owned by the simulated TAP).
PJI_ERROR pji_sim_sdm_mailbox(PJI_CHAIN* chain, std::uint32_t position, SDM_SIM_STATE** state);

// A device manager's mailbox register for a device of that IDCODE, its flash
// as the device line gives it (rsu layout, qspi= size, rpd= bytes). The
// simulated chain puts one behind the mailbox instruction of every
// device-manager FPGA; pji_sim_sdm_mailbox finds it there.
std::shared_ptr<PJI_SIM_DATA_REGISTER> sdm_sim_make_mailbox(
    std::uint32_t idcode, bool rsu_layout, std::uint32_t flash_bytes,
    const std::shared_ptr<const std::vector<std::uint8_t>>& flash_image);

// The state behind a mailbox register that sdm_sim_make_mailbox made (null
// for any other register).
SDM_SIM_STATE* sdm_sim_mailbox_state(const std::shared_ptr<PJI_SIM_DATA_REGISTER>& mailbox);

// Runs one command packet on a state and gives the reply (header, then
// data). The mailbox register uses it; tests may call it directly.
std::vector<std::uint32_t> sdm_sim_run_command(SDM_SIM_STATE& state, const std::vector<std::uint32_t>& packet);
// The quad-SPI access commands of sdm_sim_run_command; false for a code that
// is none of them.
bool sdm_sim_run_qspi_command(SDM_SIM_STATE& state, std::uint32_t code, const std::vector<std::uint32_t>& args,
                              std::vector<std::uint32_t>& reply);
