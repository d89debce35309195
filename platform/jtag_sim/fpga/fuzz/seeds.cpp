// Writes the seed corpus of the FPGA models' fuzz targets: the frame
// memory's state image (first byte 0), a configuration to decode (1) and a
// PR stream (2); the fuse block's and the key storage's state images; a
// flash stream of two CRAM frames and the closing write-last-frame block.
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
    {
        // Two CRAM frames (two zero words, the layout word 0x40000, four data
        // words, the CRC word) and the closing block, as the generator lays them.
        auto put = [](PGM_FUZZ::Bytes& out, std::uint32_t w) {
            for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
        };
        auto crc16 = [](const PGM_FUZZ::Bytes& d, std::size_t from) {
            std::uint16_t crc = 0xFFFF;
            for (std::size_t i = from; i < d.size(); ++i) {
                crc ^= d[i];
                for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>(crc & 1 ? (crc >> 1) ^ 0xA001 : crc >> 1);
            }
            return crc;
        };
        PGM_FUZZ::Bytes flash(32, 0xFF);
        for (std::uint32_t f = 0; f < 2; ++f) {
            put(flash, 0);
            put(flash, 0);
            put(flash, 0x40000);
            const std::size_t data = flash.size();
            for (std::uint32_t k = 0; k < 4; ++k) put(flash, 0x11111111u * (f + k + 1));
            put(flash, crc16(flash, data));
        }
        const std::size_t block = flash.size();
        for (std::uint32_t w : {0x000064ECu, 2u, 0u, 0u}) put(flash, w);
        put(flash, crc16(flash, block));
        for (std::uint32_t w : {0x0000FBAEu, 0u, 0u, 0u}) put(flash, w);
        PGM_FUZZ::write_seed(root, "as_stream_fuzz", "stream", flash);
    }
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
