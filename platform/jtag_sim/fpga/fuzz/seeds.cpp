// Writes the seed corpus of the FPGA models' fuzz targets: the frame
// memory's state image (first byte 0), a configuration to decode (1) and a
// PR stream (2); the fuse block's and the key storage's state images.
#include <string>
#include <vector>

#include "pgm_fuzz_support.h"
#include "jtag_sim_frames.h"
#include "../jtag_sim_fuses.h"
#include "../jtag_sim_keys.h"

int main(int argc, char** argv)
{
    std::string root;
    if (!PGM_FUZZ::seeds_root(argc, argv, root)) return 2;
    SIM_FRAME_MEMORY frames;
    std::vector<std::uint32_t> words(80);
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<std::uint32_t>(0x01020304u * (i + 1));
    frames.set(8, 10, words);
    PGM_FUZZ::Bytes state{0};
    const std::vector<std::uint8_t> image = frames.save_image();
    state.insert(state.end(), image.begin(), image.end());
    PGM_FUZZ::write_seed(root, "frame_memory_fuzz", "state", state);
    PGM_FUZZ::Bytes configuration{1};
    for (std::uint32_t w : words)
        for (int b = 0; b < 4; ++b) configuration.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    PGM_FUZZ::write_seed(root, "frame_memory_fuzz", "configuration", configuration);
    PGM_FUZZ::Bytes stream{2};
    for (std::uint16_t w : {0x0001, 0x0002, 0x5A5A, 0xA5A5, 0x0003, 0x0000}) {
        stream.push_back(static_cast<std::uint8_t>(w));
        stream.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    PGM_FUZZ::write_seed(root, "frame_memory_fuzz", "pr_stream", stream);

    PGM_FUZZ::write_seed(root, "fuse_state_fuzz", "blank", SIM_HPS_FUSES().save_image());
    SIM_KEY_DESCRIPTION key;
    key.present = true;
    key.variant = 2;
    PGM_FUZZ::write_seed(root, "key_state_fuzz", "blank", SIM_KEY_STORAGE(key, std::string()).save_image());
    return 0;
}
