// prog_bitassembler: the bitstream assembler's readers as the programming
// tools use them. It opens SRAM object, partial mask and writeback files of
// the devices whose configuration data it keeps itself, and tells the device
// of a raw binary file of a secure-device-manager device.
//
// File forms it reads:
//  - SRAM object and partial mask files: the packet container (kind text
//    "SOF", "SOF_1" or "PMSF", plain or gzip-compressed); it takes the
//    device name (tag 2), the programming mode (tag 52), the SLD data
//    (tag 29) and the PR bitstream ids (tags 51 and 63) and keeps every
//    other packet to itself;
//  - writeback files: ".wbf" is a packet container of kind "WBF" with a
//    device-name packet, ".wbftxt" a text whose line "device <name>" names
//    the device;
//  - raw binary files of such devices: they start with the 8-byte descriptor
//    mark "SDMIMG" (zero-padded), a u16 name length and the device name, or
//    are made of sections whose firmware block holds that descriptor
//    (prog_bitassembler_report.h).
//
// Firmware calls: the assembler patches firmware (CMF) sections and their
// descriptors in place. Each call is also recorded (BITASM_MGR::
// firmware_calls) so that callers can be checked against what they handed
// over; the record is cleared with clear_firmware_calls.
//
// Scripts: tests (and tools) can set, per file path, what the assembler
// answers instead of reading the file (BITASM_MGR::set_script).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The 8 bytes that open a raw binary file of a secure-device-manager device.
constexpr char BITASM_RBF_DESCRIPTOR_MARK[8] = {'S', 'D', 'M', 'I', 'M', 'G', '\0', '\0'};
// Section size of the analysis of a raw binary file; certificate size.
constexpr uint32_t BITASM_RBF_SECTION_BYTES = 4096;
constexpr uint32_t BITASM_ENG_CERT_BYTES = 8192;

struct BITASM_BASIC_INFO {
    bool support_bitasm = false;  // the assembler read the file and keeps it
    std::string device_name;
};

// What the assembler tells about the device of an SRAM object file.
struct BITASM_SOF_DEVICE_INFO {
    BITASM_BASIC_INFO basic_info;
    std::map<std::string, int> int_traits;  // e.g. "prog_mode"
    // Design features ("cvp_capable", "hps_present") and further values
    // ("hps_config_order": 1 processor system first, 2 after INIT_DONE).
    std::map<std::string, uint8_t> bool_traits;
    std::map<std::string, int> extra_int_traits;
    std::map<std::string, std::vector<uint8_t>> byte_traits;  // e.g. "device_design_bky"
    // Store a value under a name of 1 to 255 characters; a name already
    // present is replaced only with allow_duplication. False, nothing
    // stored, otherwise.
    bool set_bool_trait(const std::string& name, bool value, bool allow_duplication)
    {
        return set(bool_traits, name, uint8_t(value ? 1 : 0), allow_duplication);
    }
    bool set_int_trait(const std::string& name, int value, bool allow_duplication)
    {
        return set(int_traits, name, value, allow_duplication);
    }
    bool set_extra_int_trait(const std::string& name, int value, bool allow_duplication)
    {
        return set(extra_int_traits, name, value, allow_duplication);
    }

private:
    template <class T>
    static bool set(std::map<std::string, T>& map, const std::string& name, T value, bool allow_duplication)
    {
        if (name.empty() || name.size() >= 256 || (!allow_duplication && map.count(name) != 0)) return false;
        map[name] = value;
        return true;
    }

public:
    // A failed read: a non-empty detail text; the condition names the fault.
    std::string error_condition;
    std::string error_detail;
};

// Data types of assembled blocks (what each becomes in the programming
// tools: a firmware (CMF) descriptor, a main descriptor of one part, ...).
enum BITASM_DATA_TYPE : uint32_t {
    BITASM_DATA_GENERAL = 1,
    BITASM_DATA_CMF_DESCRIPTOR = 2,
    BITASM_DATA_IO_MAIN = 3,
    BITASM_DATA_FPGA_MAIN = 4,
    BITASM_DATA_PR_MAIN = 5,
    BITASM_DATA_ASIC_MAIN = 6,
    BITASM_DATA_HPIO_MAIN = 7,
    BITASM_DATA_DCIO_MAIN = 8,
    BITASM_DATA_HPS_MAIN = 9,
    BITASM_DATA_CERT_MAIN = 11,
    BITASM_DATA_FBRC_MAIN = 12,
    BITASM_DATA_DPB_MAIN = 13,
};

struct BITASM_DATA {
    std::string name;
    std::vector<uint8_t> bytes;
    uint32_t type = BITASM_DATA_GENERAL;
};

// A JTAG command handed to a special bitstream: its code and its data
// (data_size bytes, owned by the caller, read during the call only).
struct BITASM_JTAG_CMD_DATA {
    uint32_t code = 0;
    const uint8_t* data = nullptr;
    uint32_t data_size = 0;
};

// The block of a "dpb" special bitstream (data type BITASM_DATA_DPB_MAIN),
// all words u32 little-endian:
//   header: the mark "DPB1", the data type (13), the byte size of the block;
//   the settings text: its byte length, then its bytes;
//   command list A: the command count, then per command {code, data size,
//   data bytes}; then command list B the same way.
// Nothing follows list B. read_dpb_block reads such a block back.
struct BITASM_DPB_CONTENT {
    struct COMMAND {
        uint32_t code = 0;
        std::vector<uint8_t> data;
    };
    std::string settings;
    std::vector<COMMAND> list_a;
    std::vector<COMMAND> list_b;
};

// Byte sizes of the assembled sections: a firmware section holds its
// pointer block (and the main image count at BITASM_CMF_IMAGE_COUNT_OFFSET);
// each main descriptor is one fixed-size section.
constexpr uint32_t BITASM_CMF_SECTION_BYTES = 0x2000;
constexpr uint32_t BITASM_MAIN_SECTION_BYTES = 0x1000;
constexpr uint32_t BITASM_CMF_IMAGE_COUNT_OFFSET = 0x1FA0;

struct BITASM_MSG {
    bool is_warning = false;
    std::string text;
};

// What the analysis of a raw binary file tells.
struct BITASM_BITSTREAM_INFO {
    std::string opn;  // ordering part number of the device
    std::string family;
    uint32_t jtag_user_code = 0;
    uint32_t crc = 0;
    uint32_t prog_mode = 0;
    uint32_t hps_dap_split_mode = 0;
    bool skip_conf_done_check = false;
};

struct BITASM_RBF_INFO {
    std::string device_name;
    std::string kind;  // four-character kind of the bitstream ("PROV": device provisioning); "" when not told
};

// A scripted answer for one file path.
struct BITASM_SCRIPT {
    std::string device_name;
    std::string rbf_kind;  // the kind get_rbf_info reports
    bool support_bitasm = true;
    bool null_reader = false;      // hand out no reader handle
    // Design features and values reported with the device information.
    std::map<std::string, bool> bool_traits;
    std::map<std::string, int> extra_int_traits;
    std::map<std::string, std::vector<uint8_t>> byte_traits;
    bool whole_data = false;           // the reader hands out the finished bitstream at once
    std::vector<BITASM_MSG> messages;  // reported by the reader
    std::optional<int> prog_mode;  // the "prog_mode" trait
    std::optional<std::vector<uint8_t>> sld_data;
    bool sld_size_without_data = false;  // report a size but no buffer
    std::string error_condition;
    std::string error_detail;
};

// One recorded firmware call: its name, the pointer lists and values it was
// given, and the byte offset of a position within the data it was given.
struct BITASM_FIRMWARE_CALL {
    std::string name;
    std::vector<uint64_t> main_pointers;
    std::vector<uint64_t> decision_pointers;
    std::vector<uint64_t> puf_pointers;
    uint32_t value = 0;      // tweak or RSU version
    uint64_t offset = 0;     // following position - main descriptor (alias key tweak)
    std::string paths[3];    // embedded_bootloader_into_sof: input, output, bootloader;
                             // embedded_rbf_into_sof: input, output, firmware source
    bool swizzle = false;    // embedded_rbf_into_sof
    bool unswizzle = false;  // embedded_rbf_into_sof
};

// Pointer block of a firmware section, as update_cmf_main_image_pointers
// writes it (little-endian): the main pointer count and up to five main
// pointers, six decision pointers and two PUF pointers.
constexpr uint32_t BITASM_CMF_MAIN_COUNT_OFFSET = 0x1F00;
constexpr uint32_t BITASM_CMF_MAIN_POINTERS_OFFSET = 0x1F08;
constexpr uint32_t BITASM_CMF_DECISION_POINTERS_OFFSET = 0x1F30;
constexpr uint32_t BITASM_CMF_PUF_POINTERS_OFFSET = 0x1F90;
constexpr uint32_t BITASM_CMF_POINTER_BLOCK_END = 0x1FA0;
// The user RSU version field of a DCIO main descriptor, after the section
// name (mended: at 0x0C it overwrote the name "DCIO" the readers look for).
constexpr uint32_t BITASM_DCIO_RSU_VERSION_OFFSET = 0x10;
constexpr uint32_t BITASM_CMF_MAIN_POINTER_SLOTS = 5;
constexpr uint32_t BITASM_CMF_DECISION_POINTER_SLOTS = 6;
constexpr uint32_t BITASM_CMF_PUF_POINTER_SLOTS = 2;

class BITASM_MGR {
public:
    // Opens an SRAM object, partial mask or writeback file. Fills info (a
    // failed read leaves a detail text and returns null); the data and
    // message lists receive what the assembler reports. The handle is
    // released with delete_sof_reader_ptr.
    static void* get_sof_reader_ptr(const std::string& path, const std::string& smsf_path, BITASM_SOF_DEVICE_INFO& info,
                                    bool swizzle, bool unswizzle, bool flag, std::vector<BITASM_DATA>& data,
                                    std::vector<BITASM_DATA>& more_data, std::vector<BITASM_MSG>& messages,
                                    void* context);
    static void delete_sof_reader_ptr(void* reader);
    // Whether the reader was opened on this pair of files (full paths).
    static bool is_sof_reader_file_match(void* reader, const std::string& path, const std::string& smsf_path);

    // ---- assembling
    // The data blocks of one configuration phase of an open design (the
    // reader of get_sof_reader_ptr). Phase selectors: "FULL", "PERIPH",
    // "PR", "FPGA_FIRST", "HPS_FIRST_HPS_PHASE", "HPS_FIRST_FPGA_PHASE",
    // joined by '|' with "FPGA_FIRST" and "CVP_CAPABLE". The blocks are in
    // bitstream order: the firmware section first (none for "PR" and the
    // FPGA phase of a processor-system-first design), then the main
    // descriptors; each block is one section of a raw binary file (layout in
    // prog_bitassembler_report.h), and the firmware section holds the file
    // descriptor: the device, the design's JTAG user code ("USRC", 0 when
    // the design names none) and, when the design names it, its programming
    // mode ("PMOD"). The descriptors of the main sections carry the device's
    // JTAG ID (idcode, idcode_mask) and the settings of the design's option
    // record (clocks, power management, error detection, encryption, fuse
    // options) where the file reports read them. The bytes depend on the
    // design, the device, the firmware source and the phase. An unknown
    // selector or reader gives no blocks and an error message.
    static std::vector<BITASM_DATA> create_bitstream(const std::string& device, const std::string& pcf,
                                                     const std::string& family_pcf, const std::string& path,
                                                     const std::string& firmware_source, bool flag, uint32_t idcode,
                                                     uint32_t idcode_mask, const std::string& selector,
                                                     const BITASM_SOF_DEVICE_INFO* info, void* reader, int thread_count,
                                                     std::vector<BITASM_MSG>& messages);
    // The data blocks of a special bitstream: "seu", "ru", "spi", "sdmmc",
    // "cmf_only", "provision", "asic_writeback" (the design file named by
    // BITASM_XML_DESIGN_FILE=<path> in the '|'-separated settings) and
    // "dpb". Every call is recorded as a firmware call
    // "create_special_bitstream" (paths: kind, settings, device). An unknown
    // kind or an unreadable design file gives no blocks and an error
    // message.
    static std::vector<BITASM_DATA> create_special_bitstream(
        const std::string& device, const std::string& pcf, const std::string& family_pcf,
        const std::string& firmware_source, uint32_t idcode, uint32_t idcode_mask, const std::string& kind,
        std::vector<BITASM_MSG>& messages, const std::string& settings,
        const std::vector<BITASM_JTAG_CMD_DATA*>& commands_a, const std::vector<BITASM_JTAG_CMD_DATA*>& commands_b);
    // Writes the number of main images (count, or the number of main
    // pointers the block holds when count is 0) into a firmware section of
    // n_bytes bytes; recorded (value: the count written). False when the
    // section is too short.
    static bool update_cmf_main_image_count(uint8_t* data, uint64_t n_bytes, uint32_t count);
    // The official firmware of a family: a new[] buffer of size bytes (a
    // firmware section) and a text naming it; null (size 0) for an unknown
    // family, image name or hash ("SHA_256", "SHA_384") or release ("PROD").
    static uint8_t* get_official_firmware(const std::string& family, const std::string& pcf, const std::string& image,
                                          const std::string& hash, uint64_t& size, std::string& text,
                                          const std::string& release, const std::string& firmware_source);
    // The SLD data of an open file: a new[] buffer the caller delete[]s and
    // its size, or null with size 0.
    static uint8_t* get_sld_data(void* reader, uint32_t& size);
    // The device name of a raw binary file ("" when the file has none): from
    // the descriptor at its start or, in a file made of sections
    // (prog_bitassembler_report.h), in its firmware block.
    static void get_rbf_info(const std::string& path, uint32_t flag, BITASM_RBF_INFO& info);
    // The device name of a writeback file ("" when it cannot be read).
    static std::string read_asic_writeback_device(const std::string& path);
    // The check value (of the terminator), creator text and comment text of a
    // packet-container programming file (plain or compressed). Each output
    // may be null; nothing is changed unless the whole file could be walked
    // up to its terminator.
    static void read_legacy_pgm_file(const std::string& path, uint16_t* crc, std::string* creator,
                                     std::string* comment);

    // ---- firmware calls
    // Writes the pointer lists into the pointer block of the firmware bytes
    // (n_bytes of them): a non-empty main list replaces the count and the
    // main pointers (at most 5), a non-empty decision list the decision
    // pointers (at most 6), a non-empty PUF list the PUF pointers (at most
    // 2). False, nothing written, when a list is too long or the block lies
    // past n_bytes.
    static bool update_cmf_main_image_pointers(uint8_t* data, uint64_t n_bytes, const std::vector<uint64_t>& main,
                                               const std::vector<uint64_t>& decision, const std::vector<uint64_t>& puf);
    // Applies the alias key tweak to a main descriptor; following is the
    // position of the data after it (both within one firmware section).
    static void update_mdesc_alias_key_tweak(uint8_t* main_descriptor, uint8_t* following, uint32_t tweak);
    // Writes the user RSU version into a DCIO main descriptor of n_bytes
    // bytes (u32 at BITASM_DCIO_RSU_VERSION_OFFSET), given its signature
    // block; false, nothing written, when the descriptor is too short or a
    // buffer is missing.
    static bool update_dcio_mdesc_usr_rsu_ver(uint8_t* descriptor, uint64_t n_bytes, const uint8_t* signature_block,
                                              uint32_t version);
    // Writes the SRAM object file with the bootloader embedded to output:
    // an empty text on success, else the reason (nothing written).
    static std::string embedded_bootloader_into_sof(const std::string& sof, const std::string& output,
                                                    const std::string& bootloader);
    // Writes the SRAM object file with its configuration bitstream (built
    // with the firmware of the source, "" for the default one) embedded to
    // output. The source must be an SRAM object file that the assembler
    // reads; false, nothing written, otherwise or when output cannot be
    // written. Its reports are appended to messages (value is the thread
    // count in the recorded call).
    static bool embedded_rbf_into_sof(const std::string& sof, const std::string& output,
                                      const std::string& firmware_source, bool swizzle, bool unswizzle,
                                      uint32_t thread_count, std::vector<BITASM_MSG>& messages);
    static std::vector<BITASM_FIRMWARE_CALL> firmware_calls();
    static void clear_firmware_calls();

    // Signing-key files (".bky"): the mark "BKY1", a u32 little-endian byte
    // count n (at most 4096) and n bytes of fuse information (the hash of the
    // public key that the device's fuses hold). The fuse bytes of a readable
    // file, else none (info empty).
    static void get_bky_fuse_info(const std::string& path, std::vector<uint8_t>& info);
    // Encryption-key files (".bek"): the mark "BEK1", a 16-byte salt, a u32
    // little-endian key length n (1 to 64), n key bytes masked with a stream
    // drawn from the pass phrase and the salt, and a u32 check value of the
    // plain key. This masking is the file format of the stand-in, not
    // protection: real key files come from the suite's key tool. The key
    // bytes of a readable file whose pass phrase is right, else none.
    static void get_bek_fuse_info(const std::string& path, const std::string& passphrase, std::vector<uint8_t>& key);
    // Reads a "dpb" block (layout at BITASM_DPB_CONTENT) of n_bytes bytes;
    // false, content cleared, when the mark, the type, the size or any
    // length does not fit the bytes.
    static bool read_dpb_block(const uint8_t* bytes, uint64_t n_bytes, BITASM_DPB_CONTENT& content);
    // Writes such a file (for tools and tests); false when it cannot.
    static bool write_bek_file(const std::string& path, const std::string& passphrase, const std::vector<uint8_t>& key,
                               const uint8_t salt[16]);
    // The sub-device id of a raw image of a secure-device-manager device:
    // after the descriptor (BITASM_RBF_DESCRIPTOR_MARK, u16 name length,
    // name), the tag "DMIN" and a u32 little-endian id. 0 when the image has
    // none.
    static uint32_t get_dminfo_subdevice_id(const uint8_t* data, uint64_t n_bytes);

    // Writes a certificate file: the mark "BCRT", the kind text and every
    // data argument, each as a u32 little-endian length and its bytes (the
    // 32-bit values as four bytes, the flag as one). Written beside the
    // target and renamed; false when it cannot be written.
    static bool gen_cert(const std::string& kind, const std::string& path, const uint8_t* data, uint32_t n_data,
                         uint32_t value, const uint8_t* data2, const std::vector<std::vector<uint8_t>>& buffers,
                         uint32_t count, const std::string& text, bool flag);

    // ---- checks of finished files (deterministic; an empty text for a good
    // file, else the reason)
    // A firmware or boot image: readable, not empty, whole 32-bit words.
    static std::string analyze_bitstream(const std::string& path);
    // A raw binary file of a secure-device-manager device: the descriptor
    // (BITASM_RBF_DESCRIPTOR_MARK, u16 name length, the ordering part
    // number), then 8-byte entries of a four-character tag and a u32
    // little-endian value while the tag is known ("DMIN" sub-device id,
    // "USRC" JTAG user code, "CRC " CRC, "PMOD" programming mode, "DAPS"
    // processor-system debug split mode, "SKCD" skip the CONF_DONE check when
    // not 0); the file is whole 32-bit words. data receives the file in
    // sections of BITASM_RBF_SECTION_BYTES (the last may be shorter) and info
    // what the descriptor tells (family "SDM"). An empty text on success;
    // else the reason, with data and info left empty.
    static std::string analyze_bitstream(const std::string& path, std::vector<BITASM_DATA>& data,
                                         BITASM_BITSTREAM_INFO& info);

    // ---- firmware images and the engineering certificate store of the
    // installation. The stand-in keeps both in memory (register_* fill them;
    // tools and tests do); an installation without entries has none.
    // A new[] copy of the firmware registered for family, device PCF name,
    // file name and hash algorithm name (the caller delete[]s it) with its
    // size; null with size 0 when there is none. text receives the file name.
    static uint8_t* get_official_firmware(const std::string& family, const std::string& pcf, const std::string& file,
                                          const std::string& hash, uint32_t& size, std::string& text,
                                          const std::string& kind, const std::string& extra);
    // A new[] copy of the 8192-byte certificate stored for the UID, or null.
    static uint8_t* read_cert_database(const std::string& uid, bool flag, void* out1, void* out2, void* out3);
    static void register_official_firmware(const std::string& family, const std::string& pcf, const std::string& file,
                                           const std::string& hash, const std::vector<uint8_t>& bytes);
    // A certificate of another size than 8192 bytes is not stored.
    static bool register_cert(const std::string& uid, const std::vector<uint8_t>& bytes);
    static void clear_firmware_store();
    // A raw binary, firmware or compact-certificate file: readable and not
    // empty; a certificate's header size (word at 4) equals the file size
    // and its content is whole 8-byte units; other files are whole 32-bit
    // words, and a raw image of a secure-device-manager device holds its
    // whole descriptor. flag is kept for the callers that pass it.
    static std::string check_bitstream_integrity(const std::string& path, uint32_t flag);

    // Scripts, by full path.
    static void set_script(const std::string& path, const BITASM_SCRIPT& script);
    static void clear_scripts();
    // Number of reader handles not yet released.
    static size_t open_reader_count();
};
