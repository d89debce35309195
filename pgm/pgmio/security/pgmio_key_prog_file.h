// The security-key programming files of one chain element (private): the
// key material, the STAPL program compiled to byte code (the EKP file,
// compressed by default), its STAPL copy and its SVF files. Every file that
// carries the key is readable by its owner only; the temporary STAPL and
// byte-code files are private and removed on every path.
#pragma once

#include <cstdint>
#include <string>

#include "core_fileio.h"
#include "pgmio_key_prog_text.h"

class PGM_CHAIN_ELEMENT;

// The job flags that shape the files.
struct PGMIO_KEY_PROG_OPTIONS {
    uint32_t support_level = 0;       // design-security support level of the job
    bool key_secure = false;          // PGM_GEN_KEY_SECURE_EKP
    bool keep_stapl = false;          // PGM_GEN_JAM_EKP
    bool uncompressed = false;        // PGM_GEN_UNCMP_EKP
    bool svf = false;                 // PGM_GEN_SVF_EKP
    bool skip_creator_notes = false;  // setting "pgmio_test_skip_pof_creator_id"
};

// The key material of a marked element (code 72 reads the ICB data of
// pof_file). False, after a posted message, when the element cannot get a
// program.
bool pgmio_key_prog_material(PGM_CHAIN_ELEMENT& element, const PGMIO_KEY_PROG_OPTIONS& options,
                             const FIO_PATH& pof_file, PGMIO_KEY_PROG_MATERIAL& material);

// Writes the EKP file of an element (and its STAPL copy and SVF files when
// asked). False, after a posted message, when the EKP file is not complete.
bool pgmio_generate_element_key_prog_file(PGM_CHAIN_ELEMENT& element, const PGMIO_KEY_PROG_OPTIONS& options,
                                          const FIO_PATH& pof_file);

// The byte-code compiler: 0 on success. The default calls jbc2_compile.
using PGMIO_KEY_PROG_COMPILER = int (*)(const std::string& stapl_file, const std::string& output_file,
                                        std::string* message);
// Installs a compiler (null restores the default); returns the previous one.
PGMIO_KEY_PROG_COMPILER pgmio_set_key_prog_compiler(PGMIO_KEY_PROG_COMPILER compiler);

// The ICB marker word of the flash-based family: marks the key area of the
// configuration block as valid.
constexpr uint32_t PGMIO_ICB_KEY_MARKER = 0x4B455956u;
