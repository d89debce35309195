// Chain description files, inside progio: the tokenizer shared by the chain
// file readers and the user parts reader, and the chain-element operations
// that the reader and the writer call.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "jtag_link.h"
#include "pgmio_chain_element_export.h"

// File kinds of the tokenizer.
enum PGMIO_CDF_FILE_KIND : int {
    PGMIO_CDF_KIND_CDF = 0,
    PGMIO_CDF_KIND_JCF = 1,
    PGMIO_CDF_KIND_KCF = 2,
    PGMIO_CDF_KIND_USER_PARTS = 3
};

// Splits a chain file into tokens. Token characters are letters, digits,
// '-' and '_' (JCF and KCF files add '.', '/', ':' and '\'); every other
// character separates tokens. "/* ... */" is a blank; a double quote starts
// a token that runs to the next double quote and keeps its case, while an
// unquoted token is lower-cased. The file is read in blocks of BUFFER_SIZE.
//
// Bounds: the tokenizer stops reading (as at the end of the file) and posts
// why, with at most the first QUOTED_BYTES characters of what it quotes, at
// a file larger than MAX_FILE_BYTES (before reading it), a line longer than
// MAX_LINE_BYTES, a token longer than MAX_TOKEN_BYTES, a control byte, or a
// byte outside printable ASCII between tokens (inside quotes and comments
// such bytes are text). The reader then reports a syntax error at that line.
class PGMIO_CDF_IFILE {
public:
    static constexpr uint32_t BUFFER_SIZE = 500000;
    // A chain of the longest length the JTAG server handles with 16 KiB of
    // text per device.
    static constexpr uint64_t MAX_FILE_BYTES = uint64_t(16) << 20;
    // A device line with every item and all its flash loader files.
    static constexpr uint32_t MAX_LINE_BYTES = 256u << 10;
    // A full-length path.
    static constexpr uint32_t MAX_TOKEN_BYTES = 4096;
    // A device name, as the JTAG server bounds it.
    static constexpr uint32_t MAX_NAME_BYTES = 255;
    // The most devices (or user parts) of one file.
    static constexpr uint32_t MAX_DEVICES = PJI_MAX_CHAIN_DEVICES;
    // Characters of a bad name or line quoted in a message.
    static constexpr uint32_t QUOTED_BYTES = 80;

    PGMIO_CDF_IFILE(const FIO_PATH& file, int kind);
    PGMIO_CDF_IFILE(const PGMIO_CDF_IFILE&) = delete;
    PGMIO_CDF_IFILE& operator=(const PGMIO_CDF_IFILE&) = delete;

    // The next character outside comments; "0" once the file is used up.
    char next_char();
    // The next token; empty at the end of the file.
    PGMIO_CDF_IFILE& read_token(std::string& token);
    // The next token as a decimal number. A token that is not all digits,
    // that does not fit an int or that is missing gives 0 and sets
    // m_bad_number until the next read_number.
    PGMIO_CDF_IFILE& read_number(int& value);
    // Whether the last token read was quoted.
    bool last_quoted() const { return m_last_quoted; }
    bool is_token_char(char c) const;
    // Posts that the file cannot be read for the reason and stops reading;
    // the first refusal is the one posted.
    void refuse(const std::string& reason);
    // Refuses a device name longer than MAX_NAME_BYTES; true when refused.
    bool refuse_long_name(const std::string& name);
    // Whether reading stopped at a bound.
    bool refused() const { return m_refused; }

    int m_line_count = 0;        // newlines consumed so far
    bool m_end_reached = false;  // the last block read delivered nothing
    bool m_file_opened = false;  // the file existed and its first block was read
    bool m_bad_number = false;

private:
    // The next character; false at the end of the file.
    bool get(char& c);
    bool take_byte(char& c);
    void refill();

    // Whether a byte between tokens is one a chain file may hold there.
    bool separator_ok(char c);

    std::ifstream m_in;
    std::string m_path;
    bool m_refused = false;
    uint32_t m_line_bytes = 0;  // bytes of the current line taken so far
    bool m_in_comment = false;
    bool m_pushed = false;
    char m_pushed_char = 0;
    std::unique_ptr<char[]> m_buffer;
    const char* m_pos = nullptr;
    uint32_t m_consumed = 0;
    uint32_t m_in_block = 0;
    int m_kind = PGMIO_CDF_KIND_CDF;
    bool m_last_quoted = false;
};

// What the writer needs to know of an element's flash devices and children.
struct PGMIO_CDF_FLASH_INFO {
    // Name of the device of each flash device (index = flash index; empty
    // when there is none); the count is the number of flash devices.
    std::vector<std::string> sec_devices;
    // Per child, in child order: operation mask, display name, file.
    struct CHILD {
        uint32_t operation_mask = 0;
        std::string display_name;
        FIO_PATH file;
    };
    std::vector<CHILD> children;
    bool is_pfl = false;  // the element's file targets a parallel flash loader
    bool is_sfl = false;  // the element's file is a serial flash loader image
};

// The chain-element operations of the chain description reader and writer
// that come from the element's file loading, child flash devices, helper
// images and EKP files. The installed set is process-wide; the default set
// loads files, builds record trees and attaches EKP files and fuse helper
// images through the element's own members, answers for an element without
// a programming image as the element does, and hands the child-flash
// operations to the element.
class PGMIO_CDF_ELEMENT_OPS {
public:
    virtual ~PGMIO_CDF_ELEMENT_OPS() = default;

    // Loads the element's programming file (its path is set).
    virtual bool create_chain_element(PGM_CHAIN_ELEMENT* element, bool pcf_tree, const FIO_PATH* search_path,
                                      bool bv_list, PGMIO_CONFIG_SCHEME scheme, bool option1, bool option2,
                                      bool precheck_rbf);
    // Builds the programming-record tree of an element that has a device.
    virtual bool create_pcf_tree(PGM_CHAIN_ELEMENT* element, bool device_only);
    // Attaches an EKP file.
    virtual bool set_ekp_path(PGM_CHAIN_ELEMENT* element, const FIO_PATH& path);
    // One flash device behind a parallel loader, without data.
    virtual bool setup_cfi_child_device(PGM_CHAIN_ELEMENT* element, const std::string& name, bool add_page);
    // One flash device and the data of its child from a file (flash index
    // `flash` of a multi-flash element, else the only one).
    virtual bool setup_cfi_child_device(PGM_CHAIN_ELEMENT* element, const std::string& name, const FIO_PATH& file,
                                        int flash);
    // Several flash devices, one per name; the element's image is copied,
    // set up and its flash mapping merged back.
    virtual bool setup_cfi_child_devices(PGM_CHAIN_ELEMENT* element, const std::vector<std::string>& names);
    virtual bool set_flash_index(PGM_CHAIN_ELEMENT* element, unsigned flash);
    // One serial flash device behind a serial loader.
    virtual bool setup_child_device(PGM_CHAIN_ELEMENT* element, const std::string& name);
    // Loads a child's data from a file.
    virtual bool load_child_data(PGM_CHAIN_ELEMENT* element, const FIO_PATH& file, bool sfl);
    virtual bool set_child_operation_mask(PGM_CHAIN_ELEMENT* element, uint32_t mask, unsigned child);
    // Attaches the fuse helper image to an element without a programming file.
    virtual bool setup_fuse_helper_image(PGM_CHAIN_ELEMENT* element);
    // Flash devices and children of an element, for the writer.
    virtual bool describe_flash(PGM_CHAIN_ELEMENT* element, PGMIO_CDF_FLASH_INFO& info);
};

// The installed operations (the default set when none is installed).
PGMIO_CDF_ELEMENT_OPS& pgmio_cdf_element_ops();
// Installs a set (null restores the default); returns the previous one.
PGMIO_CDF_ELEMENT_OPS* pgmio_cdf_set_element_ops(PGMIO_CDF_ELEMENT_OPS* ops);

// The first QUOTED_BYTES characters of a name or line for a message, with
// "..." when it is longer.
std::string pgmio_cdf_quoted(const std::string& text);

// Posts EPGMIO_SYNTAX_ERROR for a chain description or user parts file.
void pgmio_cdf_post_syntax_error(int line, const FIO_PATH& file);

// Whether a device name reads back as one unquoted token.
bool pgmio_cdf_plain_name(const std::string& name);

// Reads the header every chain description and user parts file opens with
// ("JedecChain; FileRevision(JESD32A); [DefaultPath(..);] [DefaultMfr(..);]").
// On success `tok` holds the first token after it; false on a syntax error.
bool pgmio_cdf_read_header(PGMIO_CDF_IFILE& in, std::string& tok, std::string& default_mfr);

// The opening lines of a chain description or user parts file (with the
// product comment unless in regression-test mode).
std::string pgmio_cdf_header_text(bool regtest);
