// prog_bitassembler: what the file-information reports read beyond the
// readers of prog_bitassembler.h: the option records and version texts of
// an open design, the sections of raw binary files and their signature
// chains.
//
// Raw binary files made of sections: each section starts with a 4096-byte
// first block (the firmware section "CMF" first, marked by BITASM_CMF_MAGIC
// at 0 with its descriptor at 1024; every other section by
// BITASM_SECTION_MAGIC at 0), followed by its 4096-byte signature block.
// analyze_bitstream splits such a file by the section lengths of the
// descriptors: one piece per section (its first block and what follows up
// to the next section), typed by the section name ("CMF" 2, "IO" 3, "CORE"
// 4, "PR" 5, "ASIC" 6, "HPIO" 7, "DCIO" 8, "HPS" 9, "FBRC" 12, "DPB" 13,
// else BITASM_DATA_GENERAL). The file descriptor (BITASM_RBF_DESCRIPTOR_MARK,
// u16 name length, name, tagged values) lies in the firmware block at
// BITASM_CMF_DESCRIPTOR_OFFSET.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "prog_bitassembler.h"
#include "prog_options.h"

// The packets of an SRAM object or partial mask file that hold the text
// forms (PB::parse_options_text) of its option record and of its second
// option record; a record that cannot be read makes the file unreadable.
// A file without the second record's packet reports one that names its
// device and holds the PR identities of its PR bitstream id packets.
constexpr uint16_t BITASM_PTAG_OPTIONS = 60;
constexpr uint16_t BITASM_PTAG_SECOND_OPTIONS = 61;

constexpr uint32_t BITASM_CMF_MAGIC = 0x62294895;
constexpr uint32_t BITASM_SECTION_MAGIC = 0x97566593;
constexpr uint32_t BITASM_CMF_DESCRIPTOR_OFFSET = 256;
// Where the firmware section's own descriptor (BITASM_SECTION_MAGIC, the
// section length at +8, the name "CMF" at +12) lies in its first block.
constexpr uint32_t BITASM_CMF_SECTION_DESCRIPTOR_OFFSET = 1024;

// What an open design tells besides BITASM_SOF_DEVICE_INFO.
struct BITASM_DESIGN_REPORT {
    std::string family;                                 // family code name, lower case ("" when not told)
    std::string software_version;                       // of the software that wrote the file
    std::shared_ptr<const PB::OPTIONS> options;         // the option record (null: none)
    std::shared_ptr<const PB::OPTIONS> second_options;  // the second option record (null: none)
    // Scripted only: further integer traits of the device information, and
    // a problem met while the file was read (the reader is still handed
    // out, with these in the device information).
    std::map<std::string, int> int_traits;
    std::string error_condition, error_detail;
};

// One signature chain of a section.
struct BITASM_SIGNATURE_CHAIN_ENTRY {
    std::string curve, x, y;
};
struct BITASM_SIGNATURE_CHAIN_INFO {
    int32_t n_entries = 0;
    int32_t offset = 0;
    std::string fuse, permission, cancel_id;
    std::vector<BITASM_SIGNATURE_CHAIN_ENTRY> entries;
};

struct BITASM_REPORT {
    // The report of an open reader (null for an unknown reader). A file's
    // software version is its creator text.
    static const BITASM_DESIGN_REPORT* get_design_report(void* reader);
    // What the reader of a scripted file (BITASM_MGR::set_script) reports
    // besides the script; kept until clear_scripts.
    static void set_script_report(const std::string& path, const BITASM_DESIGN_REPORT& report);
    // The signature chains of a section, given its first block and its
    // 4096-byte signature block. The table at 64 of the signature block
    // marks the chains (family "fosket": four word pairs, both words not 0;
    // else eight words, not 0); the first word of a mark is the offset of
    // the chain record in the signature block: u32 entry count, u32 fuse,
    // u32 permission, u32 cancel ID (0: none), then up to four entries of
    // three u32 (curve, x, y). Records past the block are left out.
    static void analyze_signature_block(const uint8_t* first_block, const uint8_t* signature_block,
                                        const std::string& family, std::vector<BITASM_SIGNATURE_CHAIN_INFO>& chains);
};
