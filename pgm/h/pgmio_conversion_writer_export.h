// The conversion output writer: the last step of every conversion, which
// writes every file the job's options ask for from the pages the bitstream
// builder made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pgmio_f2p_export.h"

class DIZ_IVOICE;
class PGMIO_CCF;

// Writes the outputs of one conversion job: page i of pages is page i of
// the job, pr_pages are its partial-reconfiguration pages (possibly none).
// written, when given, receives one description line per file written.
// ratio (0: none) is copied into the descriptions. The caller keeps its
// pages; their lines may hold other vectors afterwards (signing). True when
// every requested output was written.
bool pgmio_write_conversion_outputs(std::vector<PGMIO_LOGICAL_PAGE*>& pages, std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages,
                                    PGMIO_CCF& ccf, std::vector<std::string>* written, uint32_t ratio);

// The same for a single bitstream (partial reconfiguration): copies of the
// list's vectors on the last data line of one page. The list is unchanged.
bool pgmio_write_pages_from_bit_vectors(const PGMIO_BV_LIST& list, PGMIO_CCF& ccf, std::vector<std::string>* written,
                                        uint32_t ratio);

// Writes one page made of copies of the lines' vectors (line i of the page
// from lists[i]) through the conversion output writer; the caller's lists
// are not changed.
bool pgmio_write_page_from_line_lists(const std::vector<PGMIO_BV_LIST*>& lists, PGMIO_CCF& ccf,
                                      const DIZ_IVOICE* device, std::vector<std::string>* receipt, uint32_t ratio);

// Runs an outside signing (or update) program on the bytes of the list:
// command is the program and its arguments (no shell); the input and the
// output file paths are appended. The output must have the input's length;
// it is copied back into the vectors in list order. False, vectors
// unchanged, after EPGMIO_FAIL_TO_UPDATE_BITSTREAM (action, program) and the
// program's output lines as EPGMIO_FAIL_TO_UPDATE_BITSTREAM_REASON.
bool pgmio_run_signing_command(PGMIO_BV_LIST& list, const std::vector<std::string>& command, const std::string& action);

// Writes the helper image of the job (the image the programmer loads first
// so that the device reaches its flash) as a raw binary file at the job's
// helper file path; helper_kind is 1 (QSPI) for Active Serial x4, 3
// (SDMMC) for SD/MMC, else 0 (the first element of chain 0 of page 0 is the
// helper). False, nothing written, when the helper device does not take a
// helper image (device information "support_helper_image"), nothing was
// built for it or signing fails; false also after a failed file write
// (its error posted).
bool pgmio_create_helper_image(PGMIO_CCF& ccf, int helper_kind);

// Converts an append-update job (remote or local update of an existing
// configuration-device image): page 0 is the base image loaded into the
// first element of chain 0 of page 0, pages[0] the new image's logical
// page. The job must have two pages (internal error otherwise).
bool write_rmt_upd_pof(std::vector<PGMIO_LOGICAL_PAGE*>& pages, PGMIO_CCF& ccf);
