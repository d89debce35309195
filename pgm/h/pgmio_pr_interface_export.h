// The partial-reconfiguration interface of the conversion tools: merging the
// mask files of separately compiled regions (MSF) or their partial SOFs
// (PMSF), making a PMSF from a region's MSF and a SOF, checking that a PR
// revision keeps the static bits of the base revision, reading a PMSF into a
// one-element conversion job and writing its PR bitstream, and encrypting
// processor-system (HPS) data.
//
// Every operation answers true or false; false always follows a posted
// message (or, for the invariance check, the debug lines of the differing
// bytes). Nothing is written unless every check passed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_fileio.h"

class PGMIO_BITFIELD;
class PGMIO_CCF;
class PGMIO_PR_MASK;

class PGMIO_PR_INTERFACE {
public:
    // Merges two files of the kind ext (FIO_MSF_EXT or FIO_PMSF_EXT) into
    // output: the union of the PR masks and, for PMSF, each region's bits
    // from its own file.
    static bool merge_pr_files(const FIO_PATH& input1, const FIO_PATH& input2, const FIO_PATH& output,
                               FIO_EXTENSION_TYPE ext);
    // Merges count >= 2 files through a chain of two-file merges whose
    // intermediate outputs are "<output base>__<m>.<ext>" beside the output.
    static bool merge_pr_files(const FIO_PATH* inputs, const FIO_PATH& output, FIO_EXTENSION_TYPE ext, int count);

    // The PMSF of a region: the SOF's image with the MSF's masks,
    // sensitivity map and PR bitstream id.
    static bool pgmio_pr_generate_pmsf(const FIO_PATH& msf, const FIO_PATH& sof, const FIO_PATH& pmsf);
    // True when every bit of the MSF's change mask has the same value in
    // both SOF images; each differing byte is named on the debug channel.
    // *bits_compared (may be null) tells whether the files were read and
    // fit each other, so that a false result means differing invariant bits.
    static bool pgmio_pr_verify_invariance(const FIO_PATH& msf, const FIO_PATH& base_sof, const FIO_PATH& pr_sof,
                                           bool* bits_compared = nullptr);
    // Adds the PMSF as element 0 of chain 0 of page 0 of the job, with its
    // compression settings; smsf and sof may be null.
    static bool read_pmsf_file(PGMIO_CCF* ccf, FIO_PATH& pmsf, bool compress, bool dynamic_compression,
                               bool seu_recovery, FIO_PATH* smsf, FIO_PATH* sof);

    // Writes the PR bitstream of the job's single PMSF element to the job's
    // output file (encrypted by the key-file tool for families 15 and 50).
    static bool process_pr_commands(PGMIO_CCF* ccf);
    // Writes an encrypted copy of the element's HPS data (hps_data, or the
    // data wrapped in a PR-style header when the element asks for one) to
    // the job's output file.
    static bool process_hps_data_encryption(PGMIO_CCF* ccf, FIO_PATH hps_data);

private:
    friend class PGMIO_PR_INTERFACE_PROBE;  // the unit tests of the merges

    static bool merge_pr_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_PR_MASK** merged);
    static bool merge_change_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_freeze_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_freeze_ram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_initialized_eram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2,
                                             std::vector<unsigned char>** out);
    static bool merge_ram_powerdown_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_eram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_lutram_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_lutram_prev_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_v27_up_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_v27_down_masks(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_kind(int kind, PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, std::vector<unsigned char>** out);
    static bool merge_byte_array(std::vector<unsigned char>* array1, std::vector<unsigned char>* array2,
                                 std::vector<unsigned char>** out);
    static bool merge_pr_bitfields(PGMIO_PR_MASK* mask1, PGMIO_PR_MASK* mask2, PGMIO_BITFIELD* image1,
                                   PGMIO_BITFIELD* image2, PGMIO_BITFIELD** merged);

    static bool is_static_msf(const FIO_PATH& path);
    static bool have_same_part_name(const std::string& a, const std::string& b);
    static std::string string_to_lowercase(const std::string& text);
};
