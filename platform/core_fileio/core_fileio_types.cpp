// The file-kind tables: extension types and file types with their texts.
#include "core_fileio.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace {

// Maps numeric file-kind ids to extensions and descriptions, and file texts back to ids. Two
// constant tables hold the rows, one per numbering, and the public functions differ mainly in
// which table they pass to the shared search templates. Id lookups scan for a matching row and
// turn a miss into an empty string. Text lookups first reduce the text to a lower-case dotted
// extension, then scan for it and turn a miss into 0. Nothing here changes after start-up, so
// calls may come in any order.
struct KIND_ROW {
    std::uint16_t id;
    const char* extension;  // with its dot
    const char* description;
};

// Extensions must be lower case with a leading dot, because the search compares them exactly with
// a normalised text. Each id and each extension occurs once here, so converting an id to its
// extension and back gives the same id.
constexpr KIND_ROW EXTENSION_TABLE[] = {
    {FIO_MIF_EXT, ".mif", "Memory Initialization File"},
    {FIO_HEX_EXT, ".hex", "Hexadecimal (Orvix-Format) File"},
    {FIO_AMIF_EXT, ".amif", "Memory Address Map File"},
    {FIO_BIN_EXT, ".bin", "HPS Data Binary File"},
    {FIO_FBIN_EXT, ".fbin", "HPS Data Flash Binary File"},
    {FIO_EBIN_EXT, ".ebin", "Encrypted HPS Data File"},
    {FIO_CDF_EXT, ".cdf", "Chain Description File"},
    {FIO_SOF_EXT, ".sof", "SRAM Object File"},
    {FIO_POF_EXT, ".pof", "Programmer Object File"},
    {FIO_JAM_EXT, ".jam", "JEDEC STAPL Format File"},
    {FIO_JBC_EXT, ".jbc", "Jam STAPL Byte Code File"},
    {FIO_SVF_EXT, ".svf", "Serial Vector Format File"},
    {FIO_HEXOUT_EXT, ".hexout", "Hexadecimal (Orvix-Format) Output File"},
    {FIO_RBF_EXT, ".rbf", "Raw Binary File"},
    {FIO_MSF_EXT, ".msf", "Mask Settings File"},
    {FIO_SMSF_EXT, ".smsf", "PMSF Verification File"},
    {FIO_PMSF_EXT, ".pmsf", "Partial-Masked SRAM Object File"},
    {FIO_PSM_EXT, ".psm", "Partial SRAM Mask File"},
    {FIO_PPB_EXT, ".ppb", "Programming Bitstream Wrapper File"},
    {FIO_ISC_EXT, ".isc", "IEEE 1532 Data File"},
    {FIO_MAP_EXT, ".map", "Memory Map File"},
    {FIO_TTF_EXT, ".ttf", "Tabular Text File"},
    {FIO_COF_EXT, ".cof", "Conversion Setup File"},
    {FIO_RPD_EXT, ".rpd", "Raw Programming Data File"},
    {FIO_BUD_EXT, ".bud", "User-Defined Device File"},
    {FIO_JIC_EXT, ".jic", "JTAG Indirect Configuration File"},
    {FIO_JCF_EXT, ".jcf", "JCF Chain File"},
    {FIO_KCF_EXT, ".kcf", "KCF Chain File"},
    {FIO_FLHEX_EXT, ".flhex", "Flash Hexadecimal File"},
    {FIO_EKP_EXT, ".ekp", "Encryption Key Programming File"},
    {FIO_HIOF_EXT, ".hiof", "HPS I/O Configuration File"},
    {FIO_DAT_EXT, ".dat", "Data File"},
    {FIO_PFG_EXT, ".pfg", "Programming File Generator Setup File"},
    {FIO_PEM_EXT, ".pem", "PEM Key File"},
    {FIO_BKY_EXT, ".bky", "Public Root Key File"},
    {FIO_BEK_EXT, ".bek", "Encryption Key File"},
    {FIO_FUSE_EXT, ".fuse", "Fuse File"},
    {FIO_HPS_FUSE_EXT, ".hpsfs", "HPS Fuse Settings File"},
    {FIO_SECDATA_EXT, ".sdat", "Raw Security Data File"},
    {FIO_ZIP_EXT, ".zip", "Firmware Source File"},
    {FIO_PUF_EXT, ".puf", "PUF Data File"},
    {FIO_WKEY_EXT, ".wkey", "Wrapped Key File"},
    {FIO_CCERT_EXT, ".ccert", "Compact Certificate File"},
    {FIO_RIM_EXT, ".rim", "Reference Integrity Manifest File"},
    {FIO_WBF_EXT, ".wbf", "Writeback File"},
    {FIO_WBFTXT_EXT, ".wbftxt", "Writeback Text File"},
};

// Ids here are not interchangeable with those above: 84 is ".msf" in this table but ".sof" in the
// other. Row order matters for ".mif", which has two rows: a text lookup stops at the first,
// giving 39, and never yields 49.
constexpr KIND_ROW FILE_TYPE_TABLE[] = {
    {FIO_FILE_TYPE_MIF, ".mif", "Memory Initialization File"},
    {FIO_FILE_TYPE_HEX, ".hex", "Hexadecimal (Orvix-Format) File"},
    {FIO_FILE_TYPE_MIF_DEFAULT, ".mif", "Memory Initialization File"},
    {FIO_FILE_TYPE_LOCK, ".blk", "Lock File"},
    {FIO_FILE_TYPE_EKP, ".ekp", "Encryption Key Programming File"},
    {FIO_FILE_TYPE_BIN, ".bin", "Binary Data File"},
    {FIO_FILE_TYPE_JIC, ".jic", "JTAG Indirect Configuration File"},
    {FIO_FILE_TYPE_SOF, ".sof", "SRAM Object File"},
    {FIO_FILE_TYPE_POF, ".pof", "Programmer Object File"},
    {FIO_FILE_TYPE_RBF, ".rbf", "Raw Binary File"},
    {FIO_FILE_TYPE_MSF, ".msf", "Mask Settings File"},
    {FIO_FILE_TYPE_PMSF, ".pmsf", "Partial-Masked SRAM Object File"},
    {FIO_FILE_TYPE_CDF, ".cdf", "Chain Description File"},
    {FIO_FILE_TYPE_ISC, ".isc", "IEEE 1532 Data File"},
    {FIO_FILE_TYPE_BKY, ".bky", "Public Root Key File"},
    {FIO_FILE_TYPE_BEK, ".bek", "Encryption Key File"},
    {FIO_FILE_TYPE_FUSE, ".fuse", "Fuse File"},
    {FIO_FILE_TYPE_PUF, ".puf", "PUF Data File"},
    {FIO_FILE_TYPE_WKEY, ".wkey", "Wrapped Key File"},
};

// N is deduced from the array, so the scan covers a whole table of either size. The returned
// pointer refers to a static row and stays valid; callers must handle null, which id 0 always
// gives.
template <std::size_t N>
const KIND_ROW* find_id(const KIND_ROW (&table)[N], std::uint16_t id)
{
    for (const KIND_ROW& row : table)
        if (row.id == id) return &row;
    return nullptr;
}

// The extension part of a text that may be "sof", ".sof", a file name or a
// path, lower-cased, with its dot.
std::string dotted_extension_of(std::string_view text)
{
    // The directory goes first so that a dot in a folder name is not taken for the extension:
    // "v1.2/a.SOF" becomes "a.SOF", then "SOF", and finally ".sof".
    std::size_t slash = text.find_last_of('/');
    if (slash != std::string_view::npos) text.remove_prefix(slash + 1);
    std::size_t dot = text.find_last_of('.');
    // Without a dot the whole remaining name counts as the extension, which is how a bare "sof"
    // works.
    if (dot != std::string_view::npos) text.remove_prefix(dot + 1);
    // Reached for an empty text, a trailing slash or a trailing dot, as in "a."; the result then
    // has no dot either.
    if (text.empty()) return std::string();
    std::string ext = ".";
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for bytes above 0x7F.
    for (char c : text) ext += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// The first matching row wins. The 0 returned for a miss equals both FIO_NO_EXT and
// FIO_FILE_TYPE_NONE, so one template serves both numberings.
template <std::size_t N>
std::uint16_t find_extension(const KIND_ROW (&table)[N], const std::string& text)
{
    std::string ext = dotted_extension_of(text);
    if (ext.empty()) return 0;
    for (const KIND_ROW& row : table)
        if (ext == row.extension) return row.id;
    return 0;
}

}  // namespace

std::string FIO_EXTENSION_TYPE_INFO::get_extension_string(FIO_EXTENSION_TYPE type)
{
    const KIND_ROW* row = find_id(EXTENSION_TABLE, type);
    return row ? row->extension : "";
}

std::string FIO_EXTENSION_TYPE_INFO::get_description(FIO_EXTENSION_TYPE type)
{
    const KIND_ROW* row = find_id(EXTENSION_TABLE, type);
    return row ? row->description : "";
}

FIO_EXTENSION_TYPE FIO_EXTENSION_TYPE_INFO::get_extension_type(const std::string& text)
{
    return find_extension(EXTENSION_TABLE, text);
}

std::string fio_get_extension_string(FIO_EXTENSION_TYPE type)
{
    return FIO_EXTENSION_TYPE_INFO::get_extension_string(type);
}

FIO_EXTENSION_TYPE fio_get_extension_type(const std::string& text)
{
    return find_extension(EXTENSION_TABLE, text);
}

// The null check comes before the std::string is built, since constructing one from null is
// undefined. The explicit conversion also selects the string overload; passing the pointer on
// would call this function again.
FIO_EXTENSION_TYPE fio_get_extension_type(const char* text)
{
    return text ? fio_get_extension_type(std::string(text)) : FIO_NO_EXT;
}

FIO_EXTENSION_TYPE fio_get_extension_type(const FIO_PATH& path)
{
    std::string ext = path.extension();
    // A path without an extension stops here. Passed on as text, a file named "sof" would be read
    // as a bare extension and give 84.
    return ext.empty() ? FIO_NO_EXT : fio_get_extension_type(ext);
}

// Both 39 and 49 give ".mif", so the id cannot always be recovered from the extension.
std::string fio_get_default_extension_string(FIO_FILE_TYPE type)
{
    const KIND_ROW* row = find_id(FILE_TYPE_TABLE, type);
    return row ? row->extension : "";
}

std::string fio_get_file_type_description(FIO_FILE_TYPE type)
{
    const KIND_ROW* row = find_id(FILE_TYPE_TABLE, type);
    return row ? row->description : "";
}

FIO_FILE_TYPE fio_get_file_type(const std::string& text)
{
    return find_extension(FILE_TYPE_TABLE, text);
}

FIO_FILE_TYPE fio_get_file_type(const char* text)
{
    return text ? fio_get_file_type(std::string(text)) : FIO_FILE_TYPE_NONE;
}

// Uses only the path's extension, as the extension-type overload does, but searches the other
// table: "a.sof" gives 75 here and 84 there.
FIO_FILE_TYPE fio_get_file_type(const FIO_PATH& path)
{
    std::string ext = path.extension();
    return ext.empty() ? FIO_FILE_TYPE_NONE : fio_get_file_type(ext);
}
