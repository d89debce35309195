// The SVF command buffer: blocks that never move, written front to back.
#include "pgmtq_svf_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

// Passes bytes from one writing thread to one reading thread through a fixed table of blocks. The
// writer calls reserve() for a whole record and then the put functions, so a record never
// straddles two blocks. An atomic block count publishes each new table entry to at(), which steps
// forward to the block it needs and lets release_passed() free those behind it, making the room
// that reserve() may be waiting for. The bytes have no lock of their own: a position may be read
// only after the writer has released it.
auto PGMTQ_SVF_BUFFER::allocate(std::uint64_t n) -> std::unique_ptr<std::uint8_t[], LARGE_FREE>
{
    const std::size_t bytes = std::size_t(n);
    return std::unique_ptr<std::uint8_t[], LARGE_FREE>(static_cast<std::uint8_t*>(pgmio_large_alloc(bytes)),
                                                       LARGE_FREE{bytes});
}

PGMTQ_SVF_BUFFER::PGMTQ_SVF_BUFFER(std::uint32_t size, std::uint64_t window) : m_window(window)
{
    const std::uint64_t n = std::max<std::uint64_t>(size, 1);
    // Not zero-filled: only released bytes are read, and pages the file's
    // records never reach are never touched.
    m_blocks[0].data = allocate(n);
    m_blocks[0].start = 0;
    m_blocks[0].size = n;
    m_block_count.store(1, std::memory_order_release);
    m_block_end = n;
    m_capacity = n;
    m_held = m_peak_held = n;
}

bool PGMTQ_SVF_BUFFER::reserve(std::uint64_t n)
{
    if (m_write + n <= m_block_end) return true;
    if (m_write + n > PGMTQ_SVF_BUFFER_LIMIT || m_write_block + 1 >= MAX_BLOCKS) return false;
    const std::uint64_t size = std::max<std::uint64_t>(n, PGMTQ_SVF_BUFFER_BLOCK);
    {
        // With a first block as large as the window, the second is added at once, as m_released
        // and m_write_block are both 0. The third waits until the reader enters the second.
        // Without that equality test the writer could wait forever for a block it is still
        // filling.
        std::unique_lock<std::mutex> lock(m_room_mutex);
        // With a window: wait until the new block fits beside the blocks
        // held, or the reader holds only the block being written.
        if (m_window != 0)
            m_room.wait(lock, [&] { return m_cancelled || m_released == m_write_block || m_held + size <= m_window; });
        if (m_cancelled) return false;
        m_held += size;
        m_peak_held = std::max(m_peak_held, m_held);
    }
    BLOCK& b = m_blocks[m_write_block + 1];
    try {
        b.data = allocate(size);
    } catch (const std::bad_alloc&) {
        const std::lock_guard<std::mutex> lock(m_room_mutex);
        m_held -= size;
        return false;
    }
    // The unused tail of the old block is skipped without a gap in positions: at position 90 of a
    // 100-byte block, a 20-byte record opens a block that starts at 90.
    b.start = m_write;
    b.size = size;
    ++m_write_block;
    // The block is complete before the reader can see it.
    m_block_count.store(m_write_block + 1, std::memory_order_release);
    m_block_end = m_write + size;
    m_capacity = m_block_end;
    return true;
}

void PGMTQ_SVF_BUFFER::put(std::uint8_t byte)
{
    const BLOCK& b = m_blocks[m_write_block];
    b.data[m_write - b.start] = byte;
    ++m_write;
}

void PGMTQ_SVF_BUFFER::put_u32(std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) put(std::uint8_t(value >> shift));
}

void PGMTQ_SVF_BUFFER::put_bytes(const std::uint8_t* bytes, std::uint32_t n)
{
    const BLOCK& b = m_blocks[m_write_block];
    // memcpy must not get a null pointer even for 0 bytes, so an empty field is skipped.
    if (n != 0) std::memcpy(b.data.get() + (m_write - b.start), bytes, n);
    m_write += n;
}

void PGMTQ_SVF_BUFFER::cancel()
{
    // Taking the lock keeps the flag from changing between the writer's test and its sleep, which
    // would lose the wake-up.
    const std::lock_guard<std::mutex> lock(m_room_mutex);
    m_cancelled = true;
    m_room.notify_all();
}

std::uint64_t PGMTQ_SVF_BUFFER::held() const
{
    const std::lock_guard<std::mutex> lock(m_room_mutex);
    return m_held;
}

std::uint64_t PGMTQ_SVF_BUFFER::peak_held() const
{
    const std::lock_guard<std::mutex> lock(m_room_mutex);
    return m_peak_held;
}

void PGMTQ_SVF_BUFFER::release_passed() const
{
    // Only the reader writes m_released: its own read needs no lock.
    if (m_window == 0 || m_released >= m_read_block) return;
    const std::lock_guard<std::mutex> lock(m_room_mutex);
    for (; m_released < m_read_block; ++m_released) {
        BLOCK& b = m_blocks[m_released];
        b.data.reset();
        m_held -= b.size;
    }
    m_room.notify_all();
}

std::uint8_t PGMTQ_SVF_BUFFER::at(std::uint32_t position) const
{
    // Acquire pairs with the release store in reserve(), so each entry counted here is seen with
    // its data, start and size filled in.
    const std::size_t count = m_block_count.load(std::memory_order_acquire);
    while (m_read_block + 1 < count && m_blocks[m_read_block + 1].start <= position) ++m_read_block;
    release_passed();
    const BLOCK& b = m_blocks[m_read_block];
    if (position < b.start || position - b.start >= b.size) return 0;
    return b.data[position - b.start];
}

void PGMTQ_SVF_BUFFER::copy_out(std::uint32_t position, std::uint8_t* out, std::uint32_t n) const
{
    while (n != 0) {
        (void)at(position);  // moves the reader's block to the one holding position
        const BLOCK& b = m_blocks[m_read_block];
        if (position < b.start || position - b.start >= b.size) {
            std::memset(out, 0, n);
            return;
        }
        // Copies to the end of this block at most: 300 bytes with 120 left take 120 now and 180 in
        // the next pass.
        const std::uint64_t k = std::min<std::uint64_t>(n, b.size - (position - b.start));
        std::memcpy(out, b.data.get() + (position - b.start), std::size_t(k));
        out += k;
        position += std::uint32_t(k);
        n -= std::uint32_t(k);
    }
}
