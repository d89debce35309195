// The quad-SPI part table of the quad-SPI flash loader.
#include "pgme_qpfl_algorithm.h"

#include <iterator>

namespace {

// Holds the known quad-SPI flash parts as one constant array and looks rows up by identification.
// Five row macros, one for each group of shared settings, expand into most of the rows, so a
// change in a macro reaches each part built from it. The search walks the array from the top and
// takes the first row that fits, which makes the row order part of the behaviour. A closing row of
// zeros ends the search, and the row count given to callers leaves it out.
constexpr uint32_t MB = 1u << 20;
constexpr uint32_t K64 = 65536, K4 = 4096, K256 = 262144;

// maker, name, vendor mask, ids, density, sector, page us, program op, dies, FSR, C7,
// bulk s, sector s, erase op, address bits, read op, status size, status value,
// protect mask, write size, write value, QE check, alt QE, cfg op, cfg size, QE mask,
// alt size, alt value
#define T24(mk, nm, sel, id, mb, prot, bulk, dies, fsr)                                                                \
    {                                                                                                                  \
        mk, nm, sel, 0x0D, id, 0, mb *MB, K64, 5000, 0x02, dies, fsr, true, bulk, 3, 0xD8, 24, 0x03, 8, 0x00, prot, 8, \
            0x00, false, false, 0, 0, 0, 0, 0                                                                          \
    }
// Rows with 32 address bits. Unlike T24, the page time and the sector erase time are arguments,
// while the protect mask is fixed at 0xDC. The density is mb * MB in bits: 2048 gives 2^31, which
// still fits in 32 bits, but 4096 would wrap to 0.
#define T32(mk, nm, sel, id, mb, bulk, dies, fsr, page, sec)                                                          \
    {                                                                                                                 \
        mk, nm, sel, 0x0D, id, 0, mb *MB, K64, page, 0x02, dies, fsr, true, bulk, sec, 0xD8, 32, 0x03, 8, 0x00, 0xDC, \
            8, 0x00, false, false, 0, 0, 0, 0, 0                                                                      \
    }
// Rows with 4096-byte sectors erased by 0x20. The expected status value is 0x40 rather than 0, and
// the protect mask 0xFC covers that bit, so the value to write is 0x40 as well.
#define LYS(id, mb, bulk, bits)                                                                                       \
    {                                                                                                                 \
        "Lysmoor", nm_of(mb), -1, 0x5D, id, 0, mb *MB, K4, 3000, 0x02, 1, false, false, bulk, 1, 0x20, bits, 0x03, 8, \
            0x40, 0xFC, 8, 0x40, false, false, 0, 0, 0, 0, 0                                                          \
    }
// Rows that need a quad enable: the register read with 0x35 has its enable bit at 0x02, and the
// status write is 16 bits wide with the value 0x0002. The ext argument separates rows with equal
// ids but other sector sizes.
#define OSK(id, ext, mb, sector, page, prog, bulk, sec, erase, bits, read)                                           \
    {                                                                                                                \
        "Oskaro", nm_of(mb), -1, 0x4B, id, ext, mb *MB, sector, page, prog, 1, false, false, bulk, sec, erase, bits, \
            read, 8, 0x00, 0x9C, 16, 0x0002, true, false, 0x35, 8, 0x02, 0, 0                                        \
    }
// Same quad-enable settings as OSK, but with 4096-byte sectors and vendor mask 4, so these rows
// are eligible only when bit 2 of the vendor bits is set.
#define DRV(id, mb, bulk)                                                                                         \
    {                                                                                                             \
        "Dravik", nm_of(mb), 4, 0x6E, id, 0, mb *MB, K4, 3000, 0x02, 1, false, false, bulk, 1, 0x20, 24, 0x03, 8, \
            0x00, 0x9C, 16, 0x0002, true, false, 0x35, 8, 0x02, 0, 0                                              \
    }

// Sizes without a case fall to the 2Gb label, so a row of a new density needs its own case here.
// The row macros can name this function before its definition because they expand further down, in
// k_parts.
constexpr const char* nm_of(uint32_t mb)
{
    switch (mb) {
        case 4:
            return "QSPI_4Mb";
        case 8:
            return "QSPI_8Mb";
        case 16:
            return "QSPI_16Mb";
        case 32:
            return "QSPI_32Mb";
        case 64:
            return "QSPI_64Mb";
        case 128:
            return "QSPI_128Mb";
        case 256:
            return "QSPI_256Mb";
        case 512:
            return "QSPI_512Mb";
        case 1024:
            return "QSPI_1024Mb";
        default:
            return "QSPI_2Gb";
    }
}

// Pembry rows (vendor bit 0) share their ids with the Tamsell rows that
// follow; the first eligible row wins.
const PGME_QPFL_PART k_parts[] = {
    T24("PEMBRY", nm_of(16), 1, 0xBA15, 16, 0x9C, 250, 1, false),
    T24("PEMBRY", nm_of(32), 1, 0xBA16, 32, 0x9C, 250, 1, false),
    T24("PEMBRY", nm_of(64), 1, 0xBA17, 64, 0xDC, 250, 1, false),
    T24("PEMBRY", nm_of(128), 1, 0xBA18, 128, 0xDC, 250, 1, false),
    T24("PEMBRY", nm_of(128), 1, 0xBB18, 128, 0xDC, 250, 1, false),
    T32("PEMBRY", nm_of(256), 1, 0xBA19, 256, 250, 1, false, 5000, 3),
    T32("PEMBRY", nm_of(256), 1, 0xBB19, 256, 250, 1, false, 5000, 3),
    T32("PEMBRY", nm_of(512), 1, 0xBA20, 512, 460, 1, false, 5000, 3),
    T32("PEMBRY", nm_of(512), 1, 0xBB20, 512, 480, 2, true, 5000, 3),
    T32("PEMBRY", nm_of(1024), 1, 0xBB21, 1024, 480, 4, true, 5000, 3),
    {"Quenfel", nm_of(16), 2,    0x3A, 0x8600, 0,    16 * MB, K4,   3000, 0x02, 1,    false, false, 28, 1,
     0x20,      24,        0x03, 8,    0x00,   0x8C, 8,       0x00, true, true, 0x3F, 8,     0x80,  8,  0x80},
    LYS(0x2014, 8, 15, 24),
    LYS(0x2015, 16, 30, 24),
    LYS(0x2415, 16, 30, 24),
    LYS(0x2515, 16, 30, 24),
    LYS(0x5E16, 32, 50, 24),
    LYS(0x2017, 64, 80, 24),
    LYS(0x2018, 128, 200, 24),
    LYS(0x2019, 256, 400, 32),
    T24("Tamsell", nm_of(16), -1, 0xBA15, 16, 0x9C, 250, 1, false),
    T24("Tamsell", nm_of(32), -1, 0xBA16, 32, 0x9C, 250, 1, false),
    T24("Tamsell", nm_of(64), -1, 0xBA17, 64, 0xDC, 250, 1, false),
    T24("Tamsell", nm_of(128), -1, 0xBA18, 128, 0xDC, 250, 1, false),
    T24("Tamsell", nm_of(128), -1, 0xBB18, 128, 0xDC, 250, 1, false),
    T32("Tamsell", nm_of(256), -1, 0xBA19, 256, 250, 1, false, 5000, 3),
    T32("Tamsell", nm_of(256), -1, 0xBB19, 256, 250, 1, false, 5000, 3),
    T32("Tamsell", nm_of(512), -1, 0xBA20, 512, 480, 2, true, 5000, 3),
    T32("Tamsell", nm_of(512), -1, 0xBB20, 512, 480, 2, true, 5000, 3),
    T32("Tamsell", nm_of(1024), -1, 0xBA21, 1024, 480, 4, true, 5000, 3),
    T32("Tamsell", nm_of(1024), -1, 0xBB21, 1024, 480, 4, true, 5000, 3),
    T32("Tamsell", nm_of(2048), -1, 0xBA22, 2048, 460, 4, true, 1800, 1),
    T32("Tamsell", nm_of(2048), -1, 0xBB22, 2048, 460, 4, true, 1800, 1),
    OSK(0x0215, 0, 32, K64, 3000, 0x02, 64, 2, 0xD8, 24, 0x03),
    OSK(0x0216, 0, 64, K64, 3000, 0x02, 128, 2, 0xD8, 24, 0x03),
    OSK(0x2018, 1, 128, K64, 3000, 0x02, 256, 2, 0xD8, 24, 0x03),
    OSK(0x2018, 0, 128, K256, 3000, 0x02, 256, 8, 0xD8, 24, 0x03),
    OSK(0x0219, 1, 256, K64, 750, 0x12, 330, 11, 0xDC, 32, 0x13),
    OSK(0x0219, 0, 256, K256, 750, 0x12, 330, 11, 0xDC, 32, 0x13),
    OSK(0x0220, 0, 512, K256, 750, 0x12, 460, 3, 0xDC, 32, 0x13),
    DRV(0x4013, 4, 4),
    DRV(0x4014, 8, 6),
    DRV(0x4015, 16, 10),
    DRV(0x4016, 32, 15),
    DRV(0x4017, 64, 30),
    DRV(0x4018, 128, 40),
    {"", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, false, false, 0, 0, 0, 0, 0},
};

}  // namespace

// The count is the array length less the closing row of zeros; n_rows may be null.
const PGME_QPFL_PART* pgme_qpfl_part_table(size_t* n_rows)
{
    if (n_rows) *n_rows = std::size(k_parts) - 1;
    return k_parts;
}

// A row is eligible when its vendor mask is -1 or shares a bit with vendor_bits. Maker 0x0D with
// device 0xBA18 gives the PEMBRY row for vendor_bits 1, but the Tamsell row for vendor_bits 0. For
// device 0x0219 of maker 0x4B, extended 1 gives 64 KiB sectors, 0 gives 256 KiB, and another value
// finds nothing.
const PGME_QPFL_PART* pgme_qpfl_find_part(uint32_t manufacturer, uint32_t device, uint32_t extended, int vendor_bits)
{
    // The maker's two parts that share an id differ in the fifth id byte.
    const bool by_extended = manufacturer == 0x4B && (device == 0x2018 || device == 0x0219);
    // Stops at the first row whose maker, device and sector size are all zero, so a real row needs
    // at least one of them set.
    for (const PGME_QPFL_PART* p = k_parts; p->manufacturer_id || p->device_id || p->sector_size; ++p)
        if ((p->vendor_mask == -1 || (p->vendor_mask & vendor_bits) != 0) && p->manufacturer_id == manufacturer &&
            p->device_id == device && (!by_extended || p->extended_id == extended))
            return p;
    return nullptr;
}
