// Internals of the conversion job shared with its tests.
#pragma once

#include <string>

// Writes a copy of an SRAM object file with an HPS boot image embedded:
// (SRAM object file, new file, HPS image), all full paths. Returns an error
// text, empty on success.
typedef std::string (*PGMIO_CCF_HPS_EMBEDDER)(const std::string& sof, const std::string& new_sof,
                                              const std::string& hps);

// Installs the embedder the job uses (null restores the built-in one, which
// refuses: embedding a boot image belongs to the bitstream assembler, which
// does not offer it yet). Returns the previous one.
PGMIO_CCF_HPS_EMBEDDER pgmio_ccf_set_hps_embedder(PGMIO_CCF_HPS_EMBEDDER embedder);
