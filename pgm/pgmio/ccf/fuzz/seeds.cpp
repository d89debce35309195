// Seeds of the setup-file targets: setup files written by the job's own
// writer for a few configuration devices, and older text setups.
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"
#include "pgmio_ccf_export.h"
#include "pgmio_cpf_advanced_options_export.h"

namespace {

// Builds starting inputs for the two setup-file fuzz targets and stores them under the corpus root
// given on the command line. For the XML target, a two-page job with a hex file is filled in
// memory, written by the job's own writer to a temporary file, read back and stored under a seed
// name. All XML seeds share that temporary path, so each is read back before the next call
// overwrites it. The text seeds are literal strings that go straight to the corpus.
void xml_seed(const char* root, const std::string& name, const std::string& device, bool pof)
{
    PGMIO_FILE_OPTIONS options;
    options.set_create_pof_file(pof);
    PGMIO_CPF_ADVANCED_OPTIONS advanced;
    PGMIO_CCF job(FIO_PATH("out.pof"), device, &options, 1, 2, false, 10.0, 1.0, false, false);
    job.set_cpf_advanced_options(&advanced);
    job.set_page_number(0, 0);
    job.set_page_number(1, 1);
    job.set_page_user_name("first", 0);
    // No SOF file is added here, so nothing has ranked the pages; both entries are pushed by hand
    // to match the page count of 2.
    job.get_rankings()->push_back({PGMIO_COF_SOF_PAGE, 0});
    job.get_rankings()->push_back({PGMIO_COF_SOF_PAGE, 1});
    HEX_FILE hex(FIO_PATH("data.hex"), 0, true);
    hex.m_absolute = false;
    job.add_hex_file(&hex, 0, 16, 0xFFFFFFFFu);
    const std::string path = PGM_FUZZ::temp_dir() + "/seed.cof";
    // A seed is stored only when the writer reports success, so a device whose setup cannot be
    // written yields no seed.
    if (job.write_cof(FIO_PATH(path))) PGM_FUZZ::write_seed(root, "cof_reader_fuzz", name, PGM_FUZZ::read_file(path));
}

}  // namespace

int main(int argc, char** argv)
{
    // The corpus root is the sole argument; any other count ends with status 2 before a seed is
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    PGM_FUZZ::init();
    xml_seed(argv[1], "none.cof", "NONE", false);
    xml_seed(argv[1], "krd2.cof", "KRD2P20", true);
    xml_seed(argv[1], "cfi.cof", "CFI_64MB", true);
    xml_seed(argv[1], "dreskan.cof", "KRDE64", true);
    // The text target adds the leading '[' itself.
    PGM_FUZZ::write_seed(argv[1], "ccf_text_fuzz", "v1.ccf",
                         std::string("CCF Format]\nVersion=1\n[Output]\nFilename=o.hexout\nConfiguration device=None\n"
                                     "Data width=4\n[Hexout Options]\nHexout start address=256\n[Input]\n"
                                     "File tree count=4\n[Input tree item 0]\ntype=2\nPage 0=1\n"
                                     "[Input tree item 1]\ntype=5\n[Input tree item 2]\ntype=1\n"
                                     "[Input tree item 3]\ntype=4\nFilepath=a.hex\nAddressing mode=1\n"));
    PGM_FUZZ::write_seed(argv[1], "ccf_text_fuzz", "v2.ccf",
                         std::string("CCF Format]\nVersion=2\n[Output]\nFilename=o.pof\nConfiguration device=KRDE64\n"
                                     "Mode=6\n[POF KRD16 Options]\nJTAG user code=1A2B\nClock frequency=25\n"
                                     "Clock divisor=2\n"));
    return 0;
}
