// The configuration frames of a simulated word-frame FPGA and the engine
// that rewrites them from a partial-reconfiguration (PR) stream.
//
// Frame memory. A full JTAG configuration of a word-frame device is a run of
// core frames, each of L 32-bit words (bit i of the stream in bit i % 32 of
// word i / 32): a start word (0x13E84 for the first frame, 0 for the middle
// ones, 0x9F42 for the last), the body of L - 2 words (six zero pad words,
// the data words, the EDCRC word), and a closing word whose upper half is the
// CRC-16 (reflected 0xA001, start 0xFFFF) of every bit of the frame before it.
// The decoder finds the first frame, learns L from its CRC word, and takes
// frame after frame up to the last one; a frame that breaks the layout leaves
// the memory unconfigured. The memory keeps each frame's body; it lives in
// the state folder between runs, as a powered board keeps its configuration.
//
// PR engine. 16-bit words, low half first, make 32-bit words; the words make
// instructions: an 18-bit opcode, then per kind a value, a body and a CRC
// word (the same CRC-16 over the instruction's words with the CRC word as 0,
// in the upper half). A frame address register (AR) is cleared by CLEAR_AR,
// armed by ASSERT_AR and moved by the skips (right/down forward, left/up
// back). LOAD_FIRST opens a region; each data instruction (AND, AND_NOT, OR,
// SCRUB; first, regular, last or single frame) combines its body with the
// frame at the AR, the AR moving on after each frame but the region's last;
// WRITE_LAST writes the region into the memory (the valued form leaves the
// AR after the region, the plain form on its last frame). PR_DONE ends a
// cycle. A wrong CRC word gives CRC_ERROR; an unknown opcode, a frame outside
// the device, a data instruction outside a region or a K4 frame gives
// PR_ERROR. Zero words and all-ones words between instructions are padding;
// a header (0x8001A65C) is passed up to its third sync word (0x6A6A6A6A).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The device's opcode table (49 entries).
inline constexpr std::uint32_t SIM_PR_OPCODES[49] = {
    0x00000, 0x368C1, 0x09F42, 0x3F783, 0x13E84, 0x25645, 0x1A1C6, 0x2C907,  //
    0x27D08, 0x115C9, 0x2E24A, 0x18A8B, 0x3438C, 0x02B4D, 0x3DCCE, 0x0B40F,  //
    0x2B4D0, 0x1DC11, 0x22B92, 0x14353, 0x38A54, 0x0E295, 0x31516, 0x07DD7,  //
    0x1C52A, 0x064EC, 0x0FBAE, 0x193B0, 0x10CF2, 0x0AD34, 0x03276, 0x32760,  //
    0x04FA1, 0x3B822, 0x0D0E3, 0x219E4, 0x17125, 0x286A6, 0x1EE67, 0x25645,  //
    0x368C1, 0x3F783, 0x2C907, 0x18A8B, 0x02B4D, 0x1A1C6, 0x00000, 0x09F42,  //
    0x00000};

// The CRC word of n words whose last is the CRC's place (taken as 0).
std::uint32_t sim_pr_crc_word(const std::uint32_t* words, std::size_t n);

class SIM_FRAME_MEMORY {
public:
    // path: the state file ("" keeps nothing between runs).
    explicit SIM_FRAME_MEMORY(std::string path = {}) : m_path(std::move(path)) {}

    bool configured() const { return m_frames != 0; }
    std::uint32_t frame_count() const { return m_frames; }
    std::uint32_t body_words() const { return m_body; }
    // Body word w of frame f (both in range).
    std::uint32_t word(std::uint32_t f, std::uint32_t w) const { return m_words[std::size_t(f) * m_body + w]; }
    // A frame to change (the memory then counts as changed).
    std::uint32_t* frame(std::uint32_t f)
    {
        ++m_changes;
        return m_words.data() + std::size_t(f) * m_body;
    }
    const std::uint32_t* frame(std::uint32_t f) const { return m_words.data() + std::size_t(f) * m_body; }

    // Takes a full configuration (n bits, bit i in bit i % 64 of word i / 64);
    // false with the reason when it holds no complete run of frames (the
    // memory is then unconfigured).
    bool decode(const std::uint64_t* bits, std::uint64_t n, std::string* why);
    void clear();
    // The configuration model that brings the frames may decode them only
    // when they are wanted: refresh() asks it to.
    void set_refresh(std::function<void()> refresh) { m_refresh = std::move(refresh); }
    void refresh()
    {
        if (m_refresh) m_refresh();
    }
    void set(std::uint32_t frames, std::uint32_t body_words, std::vector<std::uint32_t> words);

    // The state file: "SIMFRM1\n", frame count, body words (little-endian
    // u32 each), then the words. An empty image is an unconfigured memory.
    std::vector<std::uint8_t> save_image() const;
    bool load_image(const std::vector<std::uint8_t>& image, std::string* error);
    // From and to the state file (no path: nothing); load reports a bad file,
    // save writes only a memory changed since the last load or save.
    bool load(std::string* error);
    bool save(std::string* error) const;

private:
    std::string m_path;
    std::function<void()> m_refresh;
    std::uint32_t m_frames = 0;
    std::uint32_t m_body = 0;
    std::vector<std::uint32_t> m_words;
    std::uint64_t m_changes = 0;
    mutable std::uint64_t m_saved_changes = 0;
};

class SIM_PR_ENGINE {
public:
    enum RESULT { RUNNING, DONE, CRC_ERROR, PR_ERROR };

    explicit SIM_PR_ENGINE(SIM_FRAME_MEMORY& memory) : m_memory(memory) {}
    // A new PR request: double asks for two PR_DONE cycles.
    void start(bool double_cycle);
    // One 16-bit data word; the result so far (DONE, CRC_ERROR and PR_ERROR stay).
    RESULT take(std::uint16_t word);
    RESULT result() const { return m_result; }
    std::uint32_t address() const { return m_ar; }
    // Why the engine stopped with an error.
    const std::string& why() const { return m_why; }
    // Instructions taken in this request (0: the stream is not a plain one).
    std::uint64_t instructions() const { return m_instructions; }

private:
    enum NEED { COMPLETE, MORE, BAD };
    NEED step();
    NEED need(std::size_t n) const { return m_pos + n <= m_words.size() ? COMPLETE : MORE; }
    NEED crc_checked(std::size_t n);
    NEED fail(RESULT r, std::string why);

    SIM_FRAME_MEMORY& m_memory;
    RESULT m_result = RUNNING;
    std::string m_why;
    bool m_double = false;
    std::uint32_t m_done = 0;
    std::uint64_t m_instructions = 0;
    bool m_low_seen = false;
    std::uint16_t m_low = 0;
    std::vector<std::uint32_t> m_words;  // words not yet consumed, from m_pos
    std::size_t m_pos = 0;
    std::uint32_t m_syncs_to_pass = 0;  // inside a header
    std::uint32_t m_ar = 0;
    bool m_in_region = false;
    bool m_region_open = false;  // a first frame has been taken, no last frame yet
    // The region's frames, written at WRITE_LAST.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> m_region;
};
