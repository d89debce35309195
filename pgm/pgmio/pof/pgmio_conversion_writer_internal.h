// State of one call of the conversion output writer, shared by its
// programming-object road and its raw road (not exported).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core_fileio.h"
#include "pgmio_f2p_export.h"
#include "pgmio_option_enums.h"

class PGMIO_CCF;
class PGMIO_FILE_OPTIONS;

struct PGMIO_CONVERSION_RUN {
    PGMIO_CONVERSION_RUN(std::vector<PGMIO_LOGICAL_PAGE*>& p, std::vector<PGMIO_LOGICAL_PAGE*>& pr, PGMIO_CCF& c,
                         std::vector<std::string>* wr, uint32_t r)
        : pages(p), pr_pages(pr), ccf(c), written(wr), ratio(r)
    {}
    std::vector<PGMIO_LOGICAL_PAGE*>& pages;
    std::vector<PGMIO_LOGICAL_PAGE*>& pr_pages;
    PGMIO_CCF& ccf;
    std::vector<std::string>* written;
    uint32_t ratio;
    PGMIO_FILE_OPTIONS* options = nullptr;
    PGMIO_CONFIG_SCHEME mode = PGMIO_CONFIG_PS;
    FIO_PATH output;
    bool result = true;
    bool did_not_fit = false;
    bool incomplete = false;
    // The programming-object road failed its job precheck: the raw road
    // then writes nothing.
    bool precheck_failed = false;

    // Appends "<kind> ; <path>" (with the compression ratio when asked).
    void describe(const std::string& kind, const std::string& path, bool with_ratio);
};

// Steps of the programming-object road: configuration device, flash
// mapping, pages, programming images, automatic raw programming data files
// and the programming object files.
void pgmio_conversion_pof_road(PGMIO_CONVERSION_RUN& run);

// A name read from an input file made fit to be one component of an output
// file name: characters other than letters, digits, '-', '_' and '.' become
// '_', and a leading '.' becomes '_' (no "..", no hidden files).
std::string pgmio_safe_file_component(const std::string& name);
