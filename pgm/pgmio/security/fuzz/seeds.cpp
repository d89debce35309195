// Seeds of the security targets: compact certificates of each kind whose
// subtype is decoded from the content, fuse parameter files, and PUF data
// (a device block, an activation data file, a wrapped key).
#include <cstdio>
#include <string>

#include "pgm_fuzz_support.h"

namespace {

std::string le(uint32_t v)
{
    std::string out;
    for (unsigned i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
    return out;
}

// Header (magic, size, reserved, type) and the content.
std::string cert(uint32_t type, const std::string& content)
{
    return le(0x25D04E7F) + le(uint32_t(16 + content.size())) + le(0) + le(type) + content;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus root>\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    std::string standard(40, '\0');
    standard.replace(36, 4, le(0x100));
    PGM_FUZZ::write_seed(root, "compact_cert_fuzz", "standard.bin", cert(1, standard));
    std::string key(112, '\0');
    key[4] = 3;
    key[5] = 2;
    PGM_FUZZ::write_seed(root, "compact_cert_fuzz", "aes_key.bin", cert(2, key));
    std::string fuse = le(0) + le(0) + le(4) + le(0xFFFFFFFF);
    fuse.resize(64, '\0');
    PGM_FUZZ::write_seed(root, "compact_cert_fuzz", "fuse.bin", cert(5, fuse));
    PGM_FUZZ::write_seed(root, "compact_cert_fuzz", "kill.bin", cert(8, std::string(112, '\0')));
    // A certificate followed by a key-chain block: header, a 48-byte root
    // hash, a 16-byte key and an 8-byte signature.
    std::string chain = le(0x314E4843) + le(96) + le(48) + le(16) + le(8) + le(0) + std::string(72, '\x5A');
    PGM_FUZZ::write_seed(root, "compact_cert_fuzz", "signed.bin", cert(8, std::string(112, '\0')) + chain);
    PGM_FUZZ::write_seed(root, "fuse_file_fuzz", "options.fuse",
                         "dis_jtag = Blown\nstartup_delay = 4ms\npubkey_size = 384\nowner_id = 0x1F\n"
                         "key_cancel = 0, 31\nuser_fuses = 0x0123456789ABCDEF\n");
    PGM_FUZZ::write_seed(root, "fuse_file_fuzz", "counters.fuse",
                         "pts_counter = 495\npts_counter_base = 0xFF\nsvn_counter_2 = 0x40\nrma_counter = 6\n");
    std::string puf(2240, '\0');
    for (size_t i = 0; i < puf.size(); ++i) puf[i] = char(i * 13);
    PGM_FUZZ::write_seed(root, "puf_file_fuzz", "block.bin", puf);
    PGM_FUZZ::write_seed(root, "puf_file_fuzz", "activation.puf", puf.substr(0, 1608));
    PGM_FUZZ::write_seed(root, "puf_file_fuzz", "key.wkey", puf.substr(0, 64));
    return 0;
}
