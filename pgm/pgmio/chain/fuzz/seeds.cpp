// Seeds of the chain-element targets: flash contents with option bits of
// each table format at a small option address; chain description files and
// a user parts file from their writers, JCF and KCF files in their form.
#include "pgm_fuzz_support.h"
#include "pgmio_cdf_export.h"
#include "pgmio_device_export.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Flash contents of n bytes: option address 16, check flags, then a table
// of the format with the given entries.
std::string flash_with_table(uint8_t format, const std::string& entries, uint8_t how)
{
    std::string flash(0x6000, '\0');
    flash[0] = 16;
    flash[4] = static_cast<char>(how);
    flash.replace(16, entries.size(), entries);
    flash[16 + 128] = static_cast<char>(format);
    return flash;
}

std::string le(uint32_t v, unsigned n)
{
    std::string out;
    for (unsigned i = 0; i < n; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// A chain description seed: the kind byte, then the file's text.
void chain_seed(const std::string& root, const std::string& name, char kind, const std::string& text)
{
    PGM_FUZZ::write_seed(root, "chain_description_fuzz", name, std::string(1, kind) + text);
}

int write_chain_seeds(const std::string& root)
{
    PGM_FUZZ::init();
    const std::string folder = PGM_FUZZ::temp_dir();
    // Chain description files of the writer, one per programming mode.
    std::vector<std::unique_ptr<PGM_CHAIN_ELEMENT>> owned;
    std::vector<PGM_CHAIN_ELEMENT*> chain;
    for (const char* name : {"UNL36", "ORB140", "TMB52"}) {
        owned.push_back(std::make_unique<PGM_CHAIN_ELEMENT>(DIZ_IVOICE_INDEX::lookup_device(name)));
        owned.back()->set_operation_mask(owned.size() - 1);
        chain.push_back(owned.back().get());
    }
    const PGM_PROGRAMMING_MODE modes[] = {PGM_PROGRAMMING_MODE_JTAG, PGM_PROGRAMMING_MODE_PS};
    for (PGM_PROGRAMMING_MODE mode : modes) {
        const FIO_PATH path(folder + "/seed.cdf");
        if (!PGMIO_CDF::write(path, mode, chain)) {
            std::fprintf(stderr, "seeds: the chain description writer failed\n");
            return 1;
        }
        const PGM_FUZZ::Bytes bytes = PGM_FUZZ::read_file(path.fullpath());
        chain_seed(root, "mode" + std::to_string(int(mode)) + ".cdf", 0, std::string(bytes.begin(), bytes.end()));
    }
    chain_seed(root, "asc.cdf", 0,
               "JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(DD);\n"
               "P ActionCode(Ign) Device PartName(KRDQ64) MfrSpec(OpMask(0));\nChainEnd;\n"
               "PembryBegin;\n\tChainType(asc);\nPembryEnd;\n");
    chain_seed(root, "user.jcf", 1, "JCF002 JTAG_CHAIN\ndevice_2 MyLogic 6 0 1234abcd\ndevice_1 TMB52\n");
    chain_seed(root, "chain.kcf", 2, "KCF002 KRON_CHAIN\ndevice_2 x b.sof\nDEVICE_1 x a.sof\n");
    // A user parts file of the writer, with two user devices.
    const unsigned ids[] = {0x0123abcd, 0x0F00000F};
    const unsigned masks[] = {0xFFFFFFFF, 0x0FFFFFFF};
    DIZ_IVOICE_INDEX::define_user_device("BoardLogic", 10, 2, ids, masks);
    DIZ_IVOICE_INDEX::define_user_device("NOID", 4, 0, nullptr, nullptr);
    const FIO_PATH parts(folder + "/parts.cdf");
    if (!PGMIO_CDF::write_usr_parts(parts)) {
        std::fprintf(stderr, "seeds: the user parts writer failed\n");
        return 1;
    }
    const PGM_FUZZ::Bytes bytes = PGM_FUZZ::read_file(parts.fullpath());
    chain_seed(root, "parts.cdf", 3, std::string(bytes.begin(), bytes.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    // Entry 0: 0 .. 2 units; entry 1 empty; the rest empty.
    std::string wide = le((0u << 1) | (2u << 17), 4);
    for (int i = 1; i < 8; ++i) wide += le(1, 4);
    std::string narrow = le(0, 2) + le(2u << 1, 2);
    for (int i = 2; i < 8; ++i) narrow += le(1, 2);
    PGM_FUZZ::write_seed(root, "option_bits_fuzz", "wide.bin", flash_with_table(3, wide, 4));
    PGM_FUZZ::write_seed(root, "option_bits_fuzz", "wide_nand.bin", flash_with_table(2, wide, 5));
    PGM_FUZZ::write_seed(root, "option_bits_fuzz", "narrow.bin", flash_with_table(0xFF, narrow, 0));
    return write_chain_seeds(root);
}
