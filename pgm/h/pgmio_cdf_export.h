// Chain description files: reading a chain (chain description file, JCF and
// KCF files) into new chain elements, writing a chain back as a chain
// description file, saving and reading the user-defined devices as a user
// parts file, and a short text summary of a chain description file.
//
// PGMIO_CDF keeps no state between calls. The chain handed to read() must be
// empty; on success it holds new elements that the caller owns and deletes,
// on failure it is empty again.
#pragma once

#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_chain_element_export.h"

class PGMIO_CDF_IFILE;

// Answer of the update callback of read() when a JCF file defines a user
// device differently from the device list.
enum PGM_UPDATE_DEVICE_CODE : int {
    PGM_UPDATE_DEVICE_REDEFINE = 0,  // redefine the device with the file's values
    PGM_UPDATE_DEVICE_KEEP = 1,      // keep the existing definition (any other value too)
    PGM_UPDATE_DEVICE_REJECT = 2     // the read fails
};

// (device name, value in the file, value in the device list)
typedef PGM_UPDATE_DEVICE_CODE (*PGM_UPDATE_DEVICE_CALLBACK)(const std::string* name, const std::string* file_value,
                                                             const std::string* db_value);

class PGMIO_CDF {
public:
    // The manufacturer code of the maker's devices (bits 1..8 of their
    // IDCODEs), written after "DefaultMfr(" and required after "MfrCode(".
    static constexpr unsigned MFR_CODE = 0xDD;
    // At most this many child operation masks and parallel flash loader
    // files per device line.
    static constexpr unsigned MAX_CHILD_ITEMS = 16;
    // At most this many IDCODEs per part of a user parts file.
    static constexpr unsigned MAX_USER_PART_IDCODES = 64;

    // Reads a chain description file (.cdf), a JCF or a KCF file, chosen by
    // the extension (any case). Posts what went wrong and returns false.
    static bool read(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                     PGM_UPDATE_DEVICE_CALLBACK callback, bool partial);

    // Writes the chain as a chain description file. Everything is checked
    // before the file is touched; the text goes to a temporary file beside
    // the target that is renamed into place, so a failure leaves the earlier
    // file (or none). Changes only the flash index of multi-flash elements.
    static bool write(const FIO_PATH& file, PGM_PROGRAMMING_MODE mode, const std::vector<PGM_CHAIN_ELEMENT*>& chain);

    // Saves every user-defined device as a user parts file.
    static bool write_usr_parts(const FIO_PATH& file);
    // Defines every part of a user parts file. On failure only the parts
    // this read created are undefined again.
    static bool read_usr_parts(const FIO_PATH& file);

    // "name,programming file,10;" per element of a chain description file;
    // null when the file cannot be read. Release with free_cdf_jtag_info_str.
    static char* get_cdf_jtag_info_str(const FIO_PATH& file);
    static void free_cdf_jtag_info_str(char** str);

private:
    static bool read_cdf_file(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                              bool partial);
    static bool read_kcf_file(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain);
    static bool read_jcf_file(const FIO_PATH& file, PGM_PROGRAMMING_MODE& mode, std::vector<PGM_CHAIN_ELEMENT*>& chain,
                              PGM_UPDATE_DEVICE_CALLBACK callback);
    static bool read_user_device_from_jcf(PGMIO_CDF_IFILE& in, unsigned long& ir_length, unsigned long& second,
                                          unsigned long& idcode, unsigned int& line);
    static bool add_user_device(std::string name, unsigned long ir_length, unsigned long idcode);
};
