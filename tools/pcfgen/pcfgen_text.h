// Authoring side of the programming records: reads the readable text form
// of a device's records (data/devdb/pcf/*.txt) into PGMIO_PCF_FILE_INFO
// records and writes the part that a programming-record file carries.
//
// Text form: one statement per line, '#' starts a comment, numbers are
// decimal or 0x-hexadecimal. A record is "record" ... "end"; inside it
// (flags, format, prog_mode, pfg_file_mask, ieee1532, enable_f2p,
// compression, option_bits, idcode, shift_register, data_position, jtag,
// f2p, spare_rows, brevako, device and asc at most once):
//
//   flags <v>                      record flags
//   format <kind>                  record format kind written to the file (0)
//   field <col> <row> <n_cols> <n_rows> <mask> <flags> <offset>
//   field_bits <bits> <mask> <flags> <offset>
//                                  a field at 0/0 whose column and row counts
//                                  carry the bit count (low and high 16 bits)
//   exception <col> <row> <mask> <array_addr>
//   jedec <col> <row> <count> <mask> <flags>
//                                  flags 6: <count> words packed from column
//                                  <col> row <row> on, the mask's bits lowest
//                                  first (a word-line PROM's array in order)
//   sid <word>...                  one silicon id (every id has the same length)
//   param <name>=<v>...            settings of the last silicon id's parameter
//                                  block ("flags=<v>" for its flags word)
//   sequence <word>...             appends programming sequence words
//   ptag <file kind> <tag>...      packet tags of a programming-file kind
//   option <option> <addr> <size> <polarity> <mask> <position> [<hex default>]
//   prog_mode <mask> <virtual mask>
//   pfg_file_mask <v>   ieee1532 <0|1>   enable_f2p <0|1>   compression <0|1>
//   option_bits <n>     idcode <code> <mask>   shift_register <n>
//   data_position <n> <n x n values>
//   jtag <user_code_bytes> <dr_length> <condone_index> <nstatus_index> <ir_length>
//   instr <slot> <code>            slot 0..66; unset slots are all ones
//   f2p <frame_bits> <device_id> <embedded_id> <parallel_frame_size> <cfg_dev>
//       <n_frames> <cram_size> <cb_data_width>
//   f2p_padding <index> <v>   f2p_cff <index> <v>
//   spare_rows <row_size> <row>...
//   brevako <n_cols> <n_rows> <n_long_cols> <words_short_col> <words_long_col>
//           <bits_per_shift> <error_verify_bits> <cff_bits> <total_unvm_size>
//           <unvm_start_addr> <cff_bit_index> <addr_reg_length>
//           <program_done_index> <security_index> <test_security_index>
//   device <mode> <jam_type> <sram_cfg> <programmable> <labs> <rows> <gia>
//          <adsr> <pdsr> <mcsc> <wlsr> <msrwl> <status> <ghdsr> <ghiodsr>
//   gia_mask <index> <mask>
//   usercode <bit_index> <word_line> <gia> <gia_offset>
//   dreskan <siid> <option_bits_addr> <top_address> <block_address>...
//   cfi <siid0> <siid1> <name> <word_typ_us> <word_max_us> <buff_typ_us>
//       <buff_max_us> <check_status> <buffer_bytes> <top_boot> <nand_blocks>
//       <nand_pages_per_block> <nand_bus_width> <nand_page_spare>
//       <nand_bad_block_location> <nand_compatible_commands> <is_nand>
//   eram <start_col> <start_row> <row_step> <n_row> <col_size> <eram_offset>
//        <row_size> <add_cnt_rev_offset> <n_add_cnt_bits> <n_col> <mem_type> <do_edcrc>
//   asc <info> <page_size> <sector_size> <siid> <protection>
//   internal_flash <block enum> <size> <address>
//   lutram <offset>...
//   iocsr <start> <end> <continuity>
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "pgmio_pcf_info_export.h"

struct PCFGEN_RECORD {
    PGMIO_PCF_FILE_INFO* info = nullptr;  // owned by the holder of the list
    std::uint16_t format_kind = 0;
};

class PCFGEN_TEXT {
public:
    // Parses the text; on success the records are appended to records (the
    // caller deletes their infos) and true is returned; otherwise error names
    // the line and the fault and records is left unchanged.
    static bool parse(const std::string& text, const std::string& source_name, std::vector<PCFGEN_RECORD>& records,
                      std::string& error);
    static bool parse_file(const std::string& path, std::vector<PCFGEN_RECORD>& records, std::string& error);
    static void release(std::vector<PCFGEN_RECORD>& records);
};

class PCFGEN_WRITER {
public:
    // Writes the file header and the records in the layout of the reader.
    // False (error set) when a record cannot be represented.
    static bool write(const std::vector<PCFGEN_RECORD>& records, std::ostream& out, std::string& error);
    // Writes to a temporary file beside path and renames it into place.
    static bool write_file(const std::vector<PCFGEN_RECORD>& records, const std::string& path, std::string& error);
};
