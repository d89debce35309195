// The glue between one chain element and the frame-bits generator
// (prog_bitsgen): the generator flow that turns the element's programming
// image into its bit-vector list 0, with the element's programmer-bit
// overrides, the generator feedback and the setting-driven overrides.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class PGM_CHAIN_ELEMENT;
class FBGEN_IGEN;
struct PGMIO_FBGEN_BIT_ACCESS_ENTRY;
struct BITASM_DATA;
struct BITASM_MSG;
struct BITASM_SOF_DEVICE_INFO;

class PGMIO_FBGEN_PROXY {
public:
    explicit PGMIO_FBGEN_PROXY(PGM_CHAIN_ELEMENT* element);
    ~PGMIO_FBGEN_PROXY();
    PGMIO_FBGEN_PROXY(const PGMIO_FBGEN_PROXY&) = delete;
    PGMIO_FBGEN_PROXY& operator=(const PGMIO_FBGEN_PROXY&) = delete;

    // Creates the element's programmer-bit overrides once and hands them to
    // the element.
    void create_bit_access();
    // A new override entry (a copy of the value bytes); the caller appends it.
    PGMIO_FBGEN_BIT_ACCESS_ENTRY* make_bit_access_entry(std::string block_name, std::string group_name,
                                                        std::string option_name, const uint8_t* value, uint32_t n_bits);
    // Builds the element's bit-vector lists; see the flows in the source.
    // False, with one error naming the design and the step, when loading,
    // generating or a programmer-bit override fails.
    bool generate_bitstream();
    // A special bitstream of the bitstream assembler ("seu", "ru", ...).
    // False with an error when the design path holds "|" or no block came back.
    bool create_special_bitstream(const std::string& kind, std::string settings, bool post_messages);

    // Steps of the generator flow (callable one by one).
    bool apply_programmer_bits();
    bool load_design_data();
    bool load_bit_access_option_bits();
    void apply_generator_settings();
    void process_generator_feedback();
    void apply_option_bit_overrides();
    void write_dynamic_data_overrides();
    void collect_generated_frames();
    static void apply_linear_data_mask(uint8_t*& array, uint32_t n_bits, const std::string& prefix,
                                       const std::string& kind);
    static void apply_rectangle_data_mask(uint8_t*& array, uint32_t n_bits, const std::string& prefix,
                                          const std::string& kind);
    static std::vector<uint32_t> parse_number_list(std::string text);

    // The generator of the running flow (null before one was made).
    FBGEN_IGEN* get_generator() const { return m_generator.get(); }

private:
    // The bitstream-assembler half of generate_bitstream and its branch for
    // the device-manager helper designs.
    bool generate_assembler_bitstream();
    bool generate_helper_bitstream(const std::string& helper_name);
    // Posts the one error of a failed generator step; returns false.
    bool generator_failed(const std::string& step) const;

    PGM_CHAIN_ELEMENT* m_element = nullptr;
    std::unique_ptr<FBGEN_IGEN> m_generator;
    class PGMIO_FBGEN_BIT_ACCESS* m_bit_access = nullptr;  // owned by the element
};

// A printf-style format with one integer conversion applied to value.
std::string pgmio_sprintf_uint(const char* format, uint32_t value);

class PGMIO_BIT_VECTOR;

// Fills the element from its raw binary programming file (".rbf") of an
// assembler-flow device: device, list 0, programming image, file time and
// the file's traits. False when the file is not such a file (nothing
// changed) or when it is refused (an error message was posted).
bool pgmio_identify_rbf_device(PGM_CHAIN_ELEMENT* element);
// Puts the engineering chain loader and the engineering certificate of the
// element's UID in front of the list (loader first); false, the list
// unchanged, when the element's device or installation has none.
bool pgmio_add_engineering_cert(PGM_CHAIN_ELEMENT* element, std::deque<PGMIO_BIT_VECTOR*>* list);
// The family name the firmware store keys a device family PCF name by: a
// trailing "_family" is dropped (abc_family gives abc); "_family" anywhere
// else, or alone, is an internal error.
std::string pgmio_firmware_family_name(const std::string& family_pcf);
// Writes the design root key that the element's SRAM object file carries
// into a new owner-only temporary ".bky" file and returns its path (the
// caller removes it); empty when there is no key or it cannot be written.
std::string pgmio_write_design_root_key_temp_file(const PGM_CHAIN_ELEMENT* element);
// Posts the assembler's messages in order (information, or warnings when
// flagged) and empties the list.
void pgmio_post_bitasm_messages(std::vector<BITASM_MSG>& messages);
// The errors of an SRAM object file that the assembler cannot build.
void pgmio_report_unsupported_sof(const BITASM_SOF_DEVICE_INFO* info, const std::string& file_name);
// Appends one bit vector per assembler data block to the element's list
// `index` (which must exist and be empty); with make_image the element also
// gets a programming image of their bytes.
void pgmio_store_bitasm_data(std::vector<BITASM_DATA>& data, uint8_t index, PGM_CHAIN_ELEMENT* element,
                             bool make_image);
// Reduces list 0 to a copy of its last firmware descriptor (as a general
// vector) with its main image count refreshed; false, unchanged, when the
// list has none.
bool pgmio_keep_cmf_descriptor(PGM_CHAIN_ELEMENT* element);
