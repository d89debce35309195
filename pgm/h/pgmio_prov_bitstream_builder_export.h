// Builder of non-JTAG provisioning bitstreams: a raw binary file that a
// secure-device-manager device runs to provision itself (owner root-key
// hashes, fuse rows, security options, user fuses, compact certificates, an
// AES key into eFuses or battery-backed RAM, the service root key, eFuse
// write disable). The inputs are collected for one device, checked, turned
// into two lists of command actions, and the bitstream assembler builds the
// file's bytes from the device's provisioning firmware and the actions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class DIZ_IVOICE;
class FIO_PATH;
class PGMIO_FUSE;
class PGMIO_KEY_BYTES;

// Bytes read from a file (a compact certificate); owned.
struct PGMIO_BYTE_DATA {
    std::vector<uint8_t> bytes;
};

// One command action handed to the assembler: its code and its data, either
// its own bytes or bytes the builder holds (action 40: the held key itself).
struct PGMIO_PROV_ACTION {
    uint32_t code = 0;
    std::vector<uint8_t> data;
    const uint8_t* held = nullptr;
    uint32_t held_size = 0;
    const uint8_t* bytes() const { return held != nullptr ? held : data.data(); }
    uint32_t size() const { return held != nullptr ? held_size : uint32_t(data.size()); }
};

// What the assembler is asked for: the device, its programming-data names,
// the firmware source, IDCODE value and mask, the settings text and the two
// action lists.
struct PGMIO_PROV_ASSEMBLY {
    std::string device_name;
    std::string pcf;
    std::string family_pcf;
    std::string firmware_source;
    uint32_t idcode = 0;
    uint32_t idcode_mask = 0;
    std::string settings;
    const std::vector<PGMIO_PROV_ACTION>* list_a = nullptr;
    const std::vector<PGMIO_PROV_ACTION>* list_b = nullptr;
};

class PGMIO_PROVISION_BITSTREAM_BUILDER {
public:
    // The assembler's special bitstream of kind "dpb": the data blocks of the
    // file in order (none on failure). By default the bitstream assembler's
    // (BITASM_MGR::create_special_bitstream).
    using ASSEMBLER = std::function<std::vector<std::vector<uint8_t>>(const PGMIO_PROV_ASSEMBLY&)>;
    // The ordering-number enumeration (all ones when unknown) and hash (all
    // ones when unknown) of a device name. By default the device library's
    // (the part of the name, its enumeration, else its hash).
    using ORDERING_LOOKUP = std::function<void(const std::string& name, uint32_t& opn_enum, uint64_t& opn_hash)>;

    // The process-wide builder (created on first use).
    static PGMIO_PROVISION_BITSTREAM_BUILDER* builder();

    PGMIO_PROVISION_BITSTREAM_BUILDER(const PGMIO_PROVISION_BITSTREAM_BUILDER&) = delete;
    PGMIO_PROVISION_BITSTREAM_BUILDER& operator=(const PGMIO_PROVISION_BITSTREAM_BUILDER&) = delete;
    ~PGMIO_PROVISION_BITSTREAM_BUILDER();

    // Drops every input; no device, key storage 0, flags false, no actions.
    void reset();
    bool set_device(const std::string& name);
    bool add_bky_files(const std::vector<std::string>& files);
    bool add_fuse_file(const std::string& path);
    bool add_ccert_files(const std::vector<std::string>& files);
    bool add_bek_file(const std::string& path, const std::string& password);
    bool set_security_key_storage(const std::string& storage);
    void set_enable_service_root_key(bool on) { m_service_root_key = on; }
    void set_non_volatile_key(bool on) { m_non_volatile_key = on; }
    void set_efuse_write_disable(bool on) { m_efuse_write_disable = on; }
    void set_firmware_source(const std::string& source) { m_firmware_source = source; }
    // Checks the inputs, builds the actions and writes the bitstream file.
    bool write_bitstream(const std::string& output_path);

    // The action lists of the last write_bitstream.
    const std::vector<PGMIO_PROV_ACTION>& get_actions_a() const { return m_actions_a; }
    const std::vector<PGMIO_PROV_ACTION>& get_actions_b() const { return m_actions_b; }
    uint32_t get_key_storage() const { return m_key_storage; }

    // The assembler's settings text from the ordering data of a device.
    static std::string format_replacement_string(uint32_t opn_enum, uint64_t opn_hash);
    // Writes count bytes to standard output in hexadecimal, eight a line.
    static void debug_post_data(const uint8_t* bytes, uint32_t count);

    // Outside services; a null function restores the default.
    void set_assembler(ASSEMBLER assembler);
    void set_ordering_lookup(ORDERING_LOOKUP lookup);

private:
    PGMIO_PROVISION_BITSTREAM_BUILDER();

    struct ROOT_KEY {
        std::string path;
        std::vector<uint8_t> fuse_info;
    };
    struct COUNTER_CERT {
        uint32_t subtype = 0;
        PGMIO_BYTE_DATA cert;
    };

    bool is_input_file_available(const std::string& path, uint32_t file_type) const;
    bool add_fuse_ccert_data(const std::string& path, std::vector<uint8_t> bytes);
    bool add_aes_ccert_data(const std::string& path, std::vector<uint8_t> bytes);
    bool is_duplicate_fuse_counter_value_ccert(uint32_t subtype, const std::vector<uint8_t>& bytes) const;
    static uint32_t get_ccert_fuse_counter_value(const std::vector<uint8_t>& bytes);
    void clear_encryption_key();
    bool is_requirement_complete() const;
    bool generate_command_actions();
    void generate_bky_actions();
    void generate_efuse_actions();
    void generate_ccert_actions();
    bool generate_encryption_key_actions();
    std::string generate_replacement_string() const;
    bool generate_bitstream(const FIO_PATH& output);
    uint32_t volatility() const { return m_non_volatile_key ? 0u : 0x80000000u; }
    void add_action(std::vector<PGMIO_PROV_ACTION>& list, uint32_t code, std::vector<uint8_t> data);

    std::vector<ROOT_KEY> m_root_keys;
    std::vector<PGMIO_BYTE_DATA> m_cancel_certs;
    std::vector<PGMIO_BYTE_DATA> m_maker_cancel_certs;
    std::vector<COUNTER_CERT> m_counter_certs;
    // Key material lives in locked pages (zeroed when dropped): the AES
    // certificate, the encryption key and the data of the key action (11
    // with the AES certificate, or 36).
    std::unique_ptr<PGMIO_KEY_BYTES> m_aes_cert;
    std::unique_ptr<PGMIO_KEY_BYTES> m_encryption_key;
    std::unique_ptr<PGMIO_KEY_BYTES> m_key_action;
    std::unique_ptr<PGMIO_FUSE> m_fuse;
    std::string m_device_name;
    const DIZ_IVOICE* m_device = nullptr;  // not owned
    std::string m_firmware_source;
    bool m_service_root_key = false;
    bool m_non_volatile_key = false;
    bool m_efuse_write_disable = false;
    uint32_t m_key_storage = 0;
    std::vector<PGMIO_PROV_ACTION> m_actions_a;
    std::vector<PGMIO_PROV_ACTION> m_actions_b;
    ASSEMBLER m_assembler;
    ORDERING_LOOKUP m_ordering_lookup;
};
