// The ASD data writers (private to progio and its tests). Three formats,
// told apart by the fourth byte of the magic "ASD": 0x00 (20-byte header,
// one-bit tags), 0x12 (32-byte header with tag size, tag map and design
// checksum) and 0x16 (as 0x12 with 6-byte frame-info entries).
#pragma once

#include <cstdint>
#include <vector>

#include "pgmio_side_files_export.h"

inline constexpr const char* PGMIO_SENSITIVITY_MAP_SOURCE = "pgm/pgmio/pgmio_sensitivity_map";
inline constexpr const char* PGMIO_SENSITIVITY_DATA_SOURCE = "pgm/pgmio/pgmio_sensitivity_data";
inline constexpr const char* PGMIO_SENSITIVITY_SCRIBE_SOURCE = "pgm/pgmio/pgmio_sensitivity_scribe";
inline constexpr const char* PGMIO_TE_IMG_SOURCE = "pgm/pgmio/pgmio_te_img";

// The 0x00 format.
class PGMIO_SENSITIVITY_SCRIBE {
public:
    PGMIO_SENSITIVITY_SCRIBE(PGMIO_SENSITIVITY_MAP_DATA* data, PGMIO_SENSITIVITY_DEFINITION* def);
    PGMIO_SENSITIVITY_SCRIBE(const PGMIO_SENSITIVITY_SCRIBE&) = delete;
    PGMIO_SENSITIVITY_SCRIBE& operator=(const PGMIO_SENSITIVITY_SCRIBE&) = delete;
    virtual ~PGMIO_SENSITIVITY_SCRIBE() = default;

    virtual uint32_t get_magic() const { return 0x00445341u; }
    virtual uint32_t get_header_len() const { return 20; }
    virtual void compute_lengths();
    virtual uint32_t get_total_len() const;
    virtual void write_asd_header(uint8_t* out) const;
    virtual bool write_frame_info(uint8_t* frame_info, uint32_t asd_frame, uint32_t offset_map, uint32_t offset);
    virtual bool write_tag_map(uint8_t* out) const;

    // Fills the map data's output buffer; false after a posted error.
    bool write_asd_data();

    uint32_t get_bit_tag_size() const { return m_bit_tag_size; }
    uint32_t get_sensitivity_data_len() const { return m_sensitivity_data_len; }

protected:
    void base_lengths(uint32_t frame_info_entry_bytes);
    void compute_data_offsets();
    bool write_sensitivity_data();
    bool write_compressed_sensitivity_data();
    // ORs the tags of frame address f into the data block at block.
    void fill_data_block(uint8_t* block, uint32_t frame, uint32_t offset_map) const;
    // The 0xFF entry of a skipped frame address (8-bit control blocks).
    void write_skip_entry(uint32_t frame);
    // Bytes of the data block of offset map m: t x ceil(entries / 8).
    uint32_t block_len(uint32_t offset_map) const;
    uint8_t* frame_info() { return m_data->m_output.data() + m_header_len; }
    uint8_t* sensitivity_data()
    {
        return m_data->m_output.data() + m_header_len + m_frame_info_len + m_offset_maps_len;
    }

    PGMIO_SENSITIVITY_DEFINITION* m_def;
    PGMIO_SENSITIVITY_MAP_DATA* m_data;
    uint32_t m_data_width = 0;
    uint32_t m_frame_count = 0;
    uint32_t m_bit_tag_size = 1;
    uint32_t m_header_len = 0;
    uint32_t m_frame_info_len = 0;
    uint32_t m_single_offset_map_len = 0;
    uint32_t m_offset_maps_len = 0;
    uint32_t m_sensitivity_data_len = 0;
    std::vector<uint32_t> m_frame_data_offsets;
};

// The 0x12 format (record-described devices of families with ASD data).
class PGMIO_SENSITIVITY_SCRIBE_1 : public PGMIO_SENSITIVITY_SCRIBE {
public:
    PGMIO_SENSITIVITY_SCRIBE_1(PGMIO_SENSITIVITY_MAP_DATA* data, PGMIO_SENSITIVITY_DEFINITION* def, uint32_t checksum);

    uint32_t get_magic() const override { return 0x12445341u; }
    uint32_t get_header_len() const override { return 32; }
    void compute_lengths() override;
    uint32_t get_total_len() const override;
    void write_asd_header(uint8_t* out) const override;
    bool write_tag_map(uint8_t* out) const override;

protected:
    uint32_t m_sensitivity_tag_map_len = 0;
    uint32_t m_checksum = 0;
};

// The 0x16 format (control-file-described devices).
class PGMIO_SENSITIVITY_SCRIBE_2 : public PGMIO_SENSITIVITY_SCRIBE_1 {
public:
    using PGMIO_SENSITIVITY_SCRIBE_1::PGMIO_SENSITIVITY_SCRIBE_1;

    uint32_t get_magic() const override { return 0x16445341u; }
    void compute_lengths() override;
    bool write_frame_info(uint8_t* frame_info, uint32_t asd_frame, uint32_t offset_map, uint32_t offset) override;
};

// Stores a value below 2^24 as three little-endian bytes.
void pgmio_sensitivity_put_u24(uint8_t* out, uint32_t value);

// The library's debug channel (level 2 for progress lines).
void pgmio_debug_print(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes a test-engineering image from bounded buffers: bytes beyond
// cram_bytes (iocsr_bytes) read as zero.
bool pgmio_te_img_write(const uint8_t* cram, std::size_t cram_bytes, const uint8_t* iocsr, std::size_t iocsr_bytes,
                        const DIZ_IVOICE* device, const std::string& name);

// A definition read from an archive that the writers can use: validate(),
// and for record devices column frames and fewer than 255 offset maps.
bool pgmio_sensitivity_usable(const PGMIO_SENSITIVITY_DEFINITION& def, bool record_device, std::string& reason);
