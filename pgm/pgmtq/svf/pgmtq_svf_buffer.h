// The SVF command buffer: the parse thread appends binary records, the
// execute thread reads them from the front, and the data semaphore counts
// the bytes written and not yet taken.
//
// Records (numbers 32-bit, most significant byte first; data fields
// ceil(length / 8) bytes, least significant byte first):
//   RUNTEST  0x10, flags, count, [run state], [end state]
//   SIR/SDR  0x20/0x30 | fields (0x01 TDI, 0x02 TDO, 0x04 MASK), length, fields
//   STATE    0x40, n, n states
//   ENDIR/ENDDR 0x50/0x60, state
//   FREQUENCY 0x70, Hz
//   HIR/HDR/TIR/TDR 0x80/0x90/0xA0/0xB0 | fields, length (may be 0), fields
//   end      0xF0, DE AD BE EF, records including this one, bytes including this one
//
// Room: the first block has the size the run asks for. A record that does
// not fit there goes into a further block, added before its bytes are
// stored; blocks never move, so the reader follows them by their start
// positions. Positions stay contiguous across blocks. The positions written
// are limited to PGMTQ_SVF_BUFFER_LIMIT bytes.
//
// A buffer with a window streams: a block is given back as soon as the
// reader has passed it, and the writer waits before adding a block while the
// blocks held would pass the window (a record larger than the window waits
// until the reader holds only the block being written). A run's memory is
// then bounded by the window and its largest record, not by the file.
#pragma once

#include <QSemaphore>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "pgmio_bitfield_export.h"

inline constexpr std::uint8_t PGMTQ_SVF_CODE_RUNTEST = 0x10;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_SIR = 0x20;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_SDR = 0x30;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_STATE = 0x40;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_ENDIR = 0x50;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_ENDDR = 0x60;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_FREQUENCY = 0x70;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_HIR = 0x80;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_HDR = 0x90;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_TIR = 0xA0;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_TDR = 0xB0;
inline constexpr std::uint8_t PGMTQ_SVF_CODE_END = 0xF0;
inline constexpr std::uint8_t PGMTQ_SVF_FIELD_TDI = 0x01;
inline constexpr std::uint8_t PGMTQ_SVF_FIELD_TDO = 0x02;
inline constexpr std::uint8_t PGMTQ_SVF_FIELD_MASK = 0x04;
inline constexpr std::uint32_t PGMTQ_SVF_END_MARKER = 0xDEADBEEF;
inline constexpr std::uint32_t PGMTQ_SVF_END_RECORD_SIZE = 13;

// The largest buffer a run may build (bytes), and the size of the blocks
// added when the first one is full (a larger record gets a block of its own).
inline constexpr std::uint64_t PGMTQ_SVF_BUFFER_LIMIT = 1ull << 30;
inline constexpr std::uint32_t PGMTQ_SVF_BUFFER_BLOCK = 1u << 20;
// The window of a run's buffer (bytes held ahead of the execute thread).
inline constexpr std::uint64_t PGMTQ_SVF_BUFFER_WINDOW = 16ull << 20;

// A data field's bytes, on either side of the buffer: storage that grows
// without being zeroed first (every byte is written before it is read).
using PGMTQ_SVF_FIELD = std::vector<std::uint8_t, PGMIO_UNSET_ALLOCATOR<std::uint8_t>>;

class PGMTQ_SVF_BUFFER {
public:
    // size: bytes of the first block (at least one byte is allocated);
    // window: 0 keeps every block (a parse with no reader), else the bytes
    // of blocks held at most while the reader follows.
    explicit PGMTQ_SVF_BUFFER(std::uint32_t size, std::uint64_t window = 0);
    PGMTQ_SVF_BUFFER(const PGMTQ_SVF_BUFFER&) = delete;
    PGMTQ_SVF_BUFFER& operator=(const PGMTQ_SVF_BUFFER&) = delete;

    // ---- Writer (parse thread) ------------------------------------------
    // Makes room for a record of n bytes at the write position: true when
    // it fits (in the current block or in a new one), false when the buffer
    // would pass its limit or was cancelled while waiting for the reader to
    // free room. Nothing is written.
    bool reserve(std::uint64_t n);
    // Whether a record of n bytes fits without a new block (reserve() then
    // never waits).
    bool fits(std::uint64_t n) const { return m_write + n <= m_block_end; }
    // Stores at the write position and advances it; only within the room
    // reserve() gave for the record.
    void put(std::uint8_t byte);
    void put_u32(std::uint32_t value);
    void put_bytes(const std::uint8_t* bytes, std::uint32_t n);
    std::uint32_t write_position() const { return m_write; }
    // The first position past the blocks added so far.
    std::uint64_t capacity() const { return m_capacity; }
    // Ends every wait of the writer (the reader has stopped): reserve()
    // then fails where it would wait.
    void cancel();
    // Bytes of the blocks held now, and the most held at once.
    std::uint64_t held() const;
    std::uint64_t peak_held() const;

    // ---- Reader (execute thread) ----------------------------------------
    // The byte at position (released by the writer); 0 past what exists.
    // With a window, the reader moves forward only: the blocks before the
    // one holding position are given back.
    std::uint8_t at(std::uint32_t position) const;
    // The n bytes from position (released by the writer) into out.
    void copy_out(std::uint32_t position, std::uint8_t* out, std::uint32_t n) const;

    // The data semaphore: bytes released and not yet taken.
    QSemaphore& semaphore() { return m_semaphore; }

private:
    // Blocks of image size take large memory (huge pages, given back whole).
    struct LARGE_FREE {
        std::size_t n_bytes;  // value-initialised (0) in an empty pointer
        void operator()(std::uint8_t* p) const noexcept { pgmio_large_free(p, n_bytes); }
    };
    struct BLOCK {
        std::unique_ptr<std::uint8_t[], LARGE_FREE> data;
        std::uint64_t start = 0;  // position of its first byte
        std::uint64_t size = 0;
    };
    static constexpr std::size_t MAX_BLOCKS = 1100;
    static std::unique_ptr<std::uint8_t[], LARGE_FREE> allocate(std::uint64_t n);
    // Gives back the blocks before the reader's (with a window).
    void release_passed() const;

    // Blocks given back by the reader lose their data (mutable: the
    // reader's side is const).
    mutable std::array<BLOCK, MAX_BLOCKS> m_blocks;
    const std::uint64_t m_window;
    mutable std::mutex m_room_mutex;
    mutable std::condition_variable m_room;
    mutable std::uint64_t m_held = 0;  // bytes of blocks not given back
    mutable std::uint64_t m_peak_held = 0;
    mutable std::size_t m_released = 0;  // blocks given back (all before the reader's)
    bool m_cancelled = false;
    std::atomic<std::size_t> m_block_count{0};
    // Writer's state.
    std::size_t m_write_block = 0;
    std::uint64_t m_block_end = 0;  // the first position past the current block
    std::uint32_t m_write = 0;
    std::uint64_t m_capacity = 0;
    // Reader's last block (only the execute thread reads).
    mutable std::size_t m_read_block = 0;
    QSemaphore m_semaphore{0};
};
