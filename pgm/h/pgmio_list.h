// PGMIO_LIST: the exported list template over a standard vector, used for
// the chains of a conversion page, the pages, the flash partitions and the
// HEX inputs of a conversion job. It adds position-based insertion and
// removal, block moves and an indexed read that never fails.
//
// A list owns its storage and its value items. A list of pointers never
// deletes what its items point to: removing an item, clearing, assigning or
// destroying the list leaves the pointees to their owners.
#pragma once

#include <algorithm>
#include <vector>

// The item an out-of-range get_item returns for a list of T. Pointer lists
// answer a null pointer; a value type whose default item is not its value-
// initialised object (a partition, a HEX input) specialises this template
// beside its own class, before any list of it reads an item:
//
//   template <> struct PGMIO_LIST_DEFAULT_ITEM<HEX_FILE> {
//       static HEX_FILE make() { return HEX_FILE(FIO_PATH(), 0, false); }
//   };
template <class T>
struct PGMIO_LIST_DEFAULT_ITEM {
    static T make() { return T(); }
};

template <class T>
class PGMIO_LIST : public std::vector<T> {
public:
    typedef std::vector<T> BASE;

    // Index that stands for the end of the list in add_item and del_item.
    static constexpr unsigned END = 0xFFFFFFFFu;

    PGMIO_LIST() = default;
    PGMIO_LIST(const PGMIO_LIST& other) = default;
    PGMIO_LIST(PGMIO_LIST&& other) noexcept = default;
    virtual ~PGMIO_LIST() = default;

    PGMIO_LIST& operator=(const PGMIO_LIST& other)
    {
        if (this != &other) BASE::operator=(other);
        return *this;
    }
    PGMIO_LIST& operator=(PGMIO_LIST&& other) noexcept
    {
        if (this != &other) BASE::operator=(std::move(other));
        return *this;
    }

    // Inserts a copy of item before position index; index END or the item
    // count appends. Returns false (list unchanged) for an index past the end.
    bool add_item(const T& item, unsigned index)
    {
        const size_t n = BASE::size();
        if (index == END || index == n) {
            BASE::push_back(item);
            return true;
        }
        if (index < n) {
            BASE::insert(BASE::begin() + index, item);
            return true;
        }
        return false;
    }

    // Removes the item at index; index END removes the last item. Returns
    // false for an empty list or an index past the last item.
    bool del_item(unsigned index)
    {
        const size_t n = BASE::size();
        if (n == 0) return false;
        if (index == END || index == n - 1) {
            BASE::pop_back();
            return true;
        }
        if (index < n - 1) {
            BASE::erase(BASE::begin() + index);
            return true;
        }
        return false;
    }

    // The item at index. Past the end, a read-only list answers the shared
    // default item of T; a writable list answers a fresh copy of it, so a
    // caller writing through the reference never changes what later
    // out-of-range reads return. That copy is per thread and is reset by
    // the next out-of-range call on the same thread.
    T& get_item(unsigned index)
    {
        if (index < BASE::size()) return (*this)[index];
        thread_local T scratch = default_item();
        scratch = default_item();
        return scratch;
    }
    const T& get_item(unsigned index) const
    {
        if (index < BASE::size()) return (*this)[index];
        return default_item();
    }

    // The default item of T, built once on first use (safe under concurrent
    // first use) and kept until the process ends.
    static const T& default_item()
    {
        static const T item = PGMIO_LIST_DEFAULT_ITEM<T>::make();
        return item;
    }

    unsigned n_items() const { return static_cast<unsigned>(BASE::size()); }

    // Moves the block of count items starting at first by delta places
    // (positive: towards the end). The block keeps its order; the items it
    // passes over close up on its other side. Returns false, list unchanged,
    // when first or count is negative, the block does not lie inside the
    // list, or the target position is outside it.
    bool move(int first, int count, int delta)
    {
        if (first < 0 || count < 0) return false;
        const long long n = static_cast<long long>(BASE::size());
        const long long f = first, c = count, d = delta;
        const long long target = d > 0 ? f + c + d : f + d;
        if (target < 0) return false;
        if (d > 0 ? target > n : target >= n) return false;
        if (f + c > n) return false;
        auto base = BASE::begin();
        if (d < 0) {
            std::rotate(base + target, base + f, base + f + c);
        } else if (d > 0) {
            std::rotate(base + f, base + f + c, base + target);
        }
        return true;
    }
    bool move_up(int first, int count) { return move(first, count, -1); }
    bool move_down(int first, int count) { return move(first, count, 1); }

    // Removes every item (pointees are left alone); always true.
    bool clr_list()
    {
        BASE::clear();
        return true;
    }
};
