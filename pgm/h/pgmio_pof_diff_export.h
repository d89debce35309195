// The difference of two configuration PROM images (remote update): the page
// that the new image adds to the reference image, written alone as a HEX
// file, a STAPL or byte-code file, or a programming object file. The kind
// follows the extension of the difference file's path.
#pragma once

#include <cstdint>

#include "core_fileio.h"

class PGMIO_BITFIELD;
class DIZ_IVOICE;

class PGMIO_POF_DIFF {
public:
    // reference: the image the device holds; image: the new full image;
    // device: the PROM. Nothing given is owned. append: the conversion
    // appends a remote-update page. value is kept and not used.
    PGMIO_POF_DIFF(const PGMIO_BITFIELD* reference, const PGMIO_BITFIELD* image, const DIZ_IVOICE* device,
                   const FIO_PATH& diff_path, const FIO_PATH& output_path, const FIO_PATH& reference_path, bool append,
                   uint32_t value);
    PGMIO_POF_DIFF(const PGMIO_POF_DIFF&) = default;
    PGMIO_POF_DIFF& operator=(const PGMIO_POF_DIFF&) = delete;
    ~PGMIO_POF_DIFF() = default;

    // Compares the images and writes the difference file; false (after a
    // message) when the pair is rejected or the file cannot be written.
    bool create_file();

private:
    bool initial_check();
    bool load_geometry();
    bool compare_data(uint32_t table_offset, uint32_t page_field_base, uint8_t page);
    bool create_hex_file(const uint8_t* image, uint32_t start, uint32_t n_bits, uint32_t option_addr);
    bool create_jam_file(const uint8_t* image, uint32_t start, uint32_t n_bits);
    bool create_pof_file(const uint8_t* image, uint32_t start, uint32_t n_bits);
    bool check_all_ones(const uint8_t* data, uint32_t table_offset, uint8_t page, const uint8_t* table_image);
    bool reject(const char* why);
    // A new image of the whole PROM, all ones, holding the page (and with
    // append the option area) of the source image.
    PGMIO_BITFIELD* build_prom_image(const uint8_t* image, uint32_t start, uint32_t n_bits) const;

    FIO_PATH m_diff_path;
    FIO_PATH m_output_path;
    FIO_PATH m_reference_path;
    const PGMIO_BITFIELD* m_fir_bitfield;
    const PGMIO_BITFIELD* m_sec_bitfield;
    const DIZ_IVOICE* m_device;
    [[maybe_unused]] uint32_t m_value;  // kept for copies; no step reads it yet
    bool m_append;
    // From the device's programming record: the option area's byte address
    // and the PROM's last byte address.
    uint32_t m_option_bits_addr = 0;
    uint32_t m_top_address = 0;
    uint32_t m_option_reg_bits = 0;
};
