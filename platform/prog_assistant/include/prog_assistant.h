// Fault-injection data (FID) of a device, as the fault-injection file code
// asks for it: the CRAM frame and bit conversions of the frame-based
// families (type-1 data) and the sector grid with its sector types and
// frame masks of the sector-based family (type-2 data).
//
// A device's data is the text file <device database>/programmer/fid/<PCF
// name in upper case>.fid. Lines: blank or '#' comment lines, else
//
//   fid <algo_type>                        once, first (0, 1, 2: type 1; 3: type 2)
//   type1 <img_frame_size> <img_bit_size> <bs_frame_size> <bs_bit_size>
//         <edcrc_frame_size> <edcrc_bit_size>       (one line)
//   grid <rows> <columns>                  type 2: the sector grid (1..255 each)
//   sector_type <id> <name> <frames> <bits_per_frame> <bytes_per_frame>
//   frame <hex bytes>                      the next frame mask of the last
//                                          sector_type (bytes_per_frame bytes)
//   sector <column> <row> <index> <type id>
//   img_frame <bitstream frame> <image frame or ->     type 1: frame maps
//   edcrc_frame <image frame> <EDCRC frame or ->       (default: the same
//                                          number while below the type1 count)
//   cram <EDCRC frame> <hex bytes>         type 1: its sensitive CRAM bits
//                                          (edcrc_bit_size / 8 bytes)
//   bs_bit <EDCRC bit> <bitstream bit or ->  type 1: bit maps (default: the
//   img_bit <EDCRC bit> <image bit or ->     same bit; '-' has no position)
//   smh_frame <EDCRC frame> <ASD frame or ->  type 1: the frame of a
//                                          sensitivity map that holds the
//                                          EDCRC frame (default: the same
//                                          number; '-': none)
//   smh_sector <sector index> <ASD frame>  type 2: the map frame of the
//                                          sector's frame 0 (default: the
//                                          frames of all sectors of lower
//                                          index, counted up)
// Within a map frame, bit i of an EDCRC frame (type 1) or of a sector frame
// (type 2) is position i of the frame's offset map.
//
// Type-1 sizes are at most 1048576 each and edcrc_bit_size a multiple of 8
// when cram lines are given.
//
// A sector type id is below 16 (the sector table keeps four bits of it).
// Every sector type has exactly <frames> frame lines (1..65535 frames,
// 1..4096 bytes each, bits_per_frame at most 8 x bytes_per_frame); a
// sector lies inside the grid, on a free position, with a new index below
// 65536 and a known type. A type's info list holds the indices of its
// sectors. A file that breaks any rule gives no data (get_fid() null) and a
// reason (get_error()).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct NPCF_FID_TYPE1 {
    uint32_t img_frame_size = 0;
    uint32_t img_bit_size = 0;
    uint32_t bs_frame_size = 0;
    uint32_t bs_bit_size = 0;
    uint32_t edcrc_frame_size = 0;
    uint32_t edcrc_bit_size = 0;
};

// One sector type of the sector-based family.
struct NPCF_FID_TYPE2_DATA {
    uint32_t type_id = 0;
    std::string name;
    std::vector<uint32_t> infos;  // the sector indices of this type
    uint32_t frame_size = 0;      // frames of the sector
    uint32_t bits_per_frame = 0;
    uint32_t bit_size_in_byte = 0;  // bytes of one frame mask
    std::vector<std::vector<uint8_t>> frames;
};

struct NPCF_FID {
    uint16_t algo_type = 0;
    std::unique_ptr<NPCF_FID_TYPE1> type1;
    std::unique_ptr<std::vector<NPCF_FID_TYPE2_DATA>> type2;
};

class FIDQ_ASSISTANT {
public:
    // Reads the FID file of the device named by its PCF name. cram and
    // cram_bits describe the design's CRAM image (kept for a sensitivity
    // map check); flag and pof_id are recorded.
    FIDQ_ASSISTANT(const std::string& pcf, const uint8_t* cram, uint32_t cram_bits, bool flag, uint32_t pof_id);
    virtual ~FIDQ_ASSISTANT();
    FIDQ_ASSISTANT(const FIDQ_ASSISTANT&) = delete;
    FIDQ_ASSISTANT& operator=(const FIDQ_ASSISTANT&) = delete;

    // Reads FID text (the file format above) in place of the device's file.
    bool parse(const std::string& text);
    // The path of a device's FID file.
    static std::string fid_path(const std::string& pcf);

    const NPCF_FID* get_fid() const { return m_fid.get(); }
    const std::string& get_error() const { return m_error; }

    // Sensitivity maps (".smh": the ASD data as a HEX file, formats 0x00,
    // 0x12 and 0x16). set_smh reads one and checks every offset, length,
    // map number, data offset and offset-map entry against the data; for
    // the formats 0x12 and 0x16 a non-zero crc must equal the checksum the
    // map holds. Results: SMH_LOADED (0), else nothing is loaded (a map
    // loaded before is dropped) and the code tells why.
    enum SMH_RESULT : int {
        SMH_LOADED = 0,
        SMH_UNREADABLE = 1,     // no file, not a HEX file, or larger than a device can need
        SMH_BAD_MAGIC = 2,      // not "ASD" with format 0x00, 0x12 or 0x16
        SMH_BAD_LAYOUT = 3,     // an offset, length, map number or entry lies past the data
        SMH_CRC_MISMATCH = 4,   // the checksum is not the design's
        SMH_NO_FID = 5,         // the device has no fault-injection data
    };
    virtual int set_smh(const std::string& path, uint32_t crc);
    // Reads the ASD bytes themselves (set_smh without the HEX file).
    int set_smh_data(const std::vector<uint8_t>& bytes, uint32_t crc);
    virtual bool is_valid_smh() const { return m_smh != nullptr; }
    // The region-id mask of a bit's tag in the loaded map (format 0x00: tag
    // 1 is region 1), 0 for none. Type 1: frame is the EDCRC frame and the
    // sector index is not used; type 2: a frame of the sector. flag1: the
    // bit has no place in the map (no map frame, or an offset-map entry
    // without position); flag2: its tag has no region in the tag map.
    virtual uint32_t get_smh_region(uint32_t sector_index, uint32_t frame, uint32_t bit, bool& flag1,
                                    bool& flag2) const;

    // The sector grid (0 without type-2 data).
    virtual uint32_t get_device_row_sector() const;
    virtual uint32_t get_device_column_sector() const;
    // The sector at a grid position: true with its index; false (index
    // untouched) when the position holds none.
    virtual bool convert_xy_to_sector_index(uint32_t column, uint32_t row, uint32_t& index) const;
    // The type record of a sector (null when the index is unknown).
    virtual const NPCF_FID_TYPE2_DATA* convert_sector_index_to_sector(uint32_t index) const;
    // Whether bit of frame of the sector is a CRAM bit: set in its type's
    // frame mask.
    virtual bool check_fid_is_cram_bit(uint32_t sector_index, uint32_t frame, uint32_t bit) const;

    // Type-1 frame and bit conversions (frame-based families). is_cram_bit:
    // a sensitive CRAM bit of the FID data; with smh, also in a region of
    // the loaded map.
    virtual bool is_cram_bit(uint32_t edcrc_frame, uint32_t bit, bool smh) const;
    virtual uint32_t convert_edcrc_to_bs_bit(uint32_t bit, bool flag) const;
    virtual uint32_t convert_edcrc_to_img_bit(uint32_t bit, bool flag) const;
    virtual bool valid_bs_to_img_frame(uint32_t bs_frame) const;
    virtual uint32_t convert_bs_to_img_frame(uint32_t bs_frame) const;
    virtual bool valid_img_to_edcrc_frame(uint32_t img_frame) const;
    virtual uint32_t convert_img_to_edcrc_frame(uint32_t img_frame, bool flag) const;

    const std::string& get_pcf() const { return m_pcf; }
    uint32_t get_pof_id() const { return m_pof_id; }

    // A loaded sensitivity map.
    struct SMH_MAP {
        uint32_t bit_tag_size = 1;
        // Per map frame: its offset map and the byte offset of its block in
        // the data; frames without a block have no offset map (NO_MAP).
        static constexpr uint32_t NO_MAP = 0xFFFFFFFFu;
        std::vector<std::pair<uint32_t, uint32_t>> frames;
        std::vector<std::vector<uint16_t>> offset_maps;
        std::vector<uint8_t> data;
        std::vector<uint16_t> tag_regions;  // region mask of tag v at v - 1
    };

private:
    uint32_t smh_frame_of(uint32_t sector_index, uint32_t frame) const;

    std::unique_ptr<SMH_MAP> m_smh;
    std::map<uint32_t, uint32_t> m_smh_frames;   // EDCRC frame -> map frame
    std::map<uint32_t, uint32_t> m_smh_sectors;  // sector index -> map frame of its frame 0
    std::string m_pcf;
    uint32_t m_pof_id = 0;
    std::unique_ptr<NPCF_FID> m_fid;
    std::string m_error;
    uint32_t m_rows = 0;
    uint32_t m_columns = 0;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> m_positions;  // (column, row) -> sector index
    std::map<uint32_t, size_t> m_sector_types;                      // sector index -> type2 entry
    // Type-1 maps (0xFFFFFFFF: no position) and sensitive bits.
    std::map<uint32_t, uint32_t> m_img_frames, m_edcrc_frames, m_bs_bits, m_img_bits;
    std::map<uint32_t, std::vector<uint8_t>> m_cram_bits;
};
