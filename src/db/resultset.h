#pragma once
// resultset: a set of row numbers, the answer of table searches and the row
// set under each value of a value index.
//
// Contract:
// - A resultset is a handle to a shared, reference-counted body. Copying or
//   assigning a handle costs one counter increment; the body is copied only
//   when a shared set is about to change (copy-on-write). So a search may hand
//   out the set of a value index unchanged, and later changes to the index
//   leave the caller's copy as it was. A set that was never written shares
//   one constant empty body that is neither counted nor freed, so making
//   one allocates nothing.
// - The body keeps the rows as bits, 256 rows to a block, in a list ordered
//   by block number (block_list); a block with no bit set is never kept.
// - The counter is a plain int: a body and every handle sharing it belong to
//   one thread at a time (the control half, under ctrl_run_mutex).
// - A position (iterator) holds a row number and a pointer to the handle, not
//   to the body: it follows the handle across detaches, and the handle must
//   outlive it. A position whose row was erased through the same handle steps
//   on to the next row in its direction.
#include <cstdint>
#include <map>
#include <utility>

class str;

struct row_block {
    uint32_t words[8] = {};
};

bool block_equal(const row_block& a, const row_block& b);
bool block_differs(const row_block& a, const row_block& b);
bool block_is_empty(const row_block& b);
// The lowest set bit at or above bit (the highest at or below), -1 when none.
int block_next_set(const row_block& b, int bit);
int block_prev_set(const row_block& b, int bit);
void block_set_bit(row_block& b, int bit);
void block_clear_bit(row_block& b, int bit);
bool block_test_bit(const row_block& b, int bit);
int popcount32(uint32_t word);

// One block of a set and its number (row / 256).
struct numbered_block {
    int first = 0;
    row_block second;
};

// A set's blocks in increasing order of their numbers, in one array; the
// first one lies in the list itself. Most sets hold rows of one block (a
// value held by a few rows, a table of fewer than 256 rows), so that they
// make no allocation for it, find it without a walk down a tree, and leave
// it without rebalancing one. Iterators are pointers, made invalid by an
// insertion or an erasure, as with a vector.
class block_list {
public:
    using iterator = numbered_block*;
    using const_iterator = const numbered_block*;

    block_list() = default;
    block_list(const block_list& other) { copy_from(other); }
    block_list& operator=(const block_list& other);
    ~block_list() { delete[] heap; }

    iterator begin() { return items(); }
    iterator end() { return items() + used; }
    const_iterator begin() const { return items(); }
    const_iterator end() const { return items() + used; }
    bool empty() const { return used == 0; }
    size_t size() const { return size_t(used); }
    size_t count(int number) const { return find(number) != end() ? 1 : 0; }

    // The first block numbered at least number (above it), end() when none.
    iterator lower_bound(int number)
    {
        // Few blocks: a walk from the bottom costs less than a halving
        // search, and most sets have one.
        numbered_block* b = items();
        if (used > 4)
            return search(number);
        int i = 0;
        while (i < used && b[i].first < number)
            i++;
        return b + i;
    }
    const_iterator lower_bound(int number) const { return const_cast<block_list*>(this)->lower_bound(number); }
    iterator upper_bound(int number)
    {
        iterator at = lower_bound(number);
        return at != end() && at->first == number ? at + 1 : at;
    }
    const_iterator upper_bound(int number) const { return const_cast<block_list*>(this)->upper_bound(number); }
    iterator find(int number)
    {
        iterator at = lower_bound(number);
        return at != end() && at->first == number ? at : end();
    }
    const_iterator find(int number) const { return const_cast<block_list*>(this)->find(number); }

    // Puts block numbered number before at, which must be its place in the
    // order; the new block's position.
    iterator insert_at(iterator at, int number, const row_block& block);
    // As insert_at, at the place the order gives when hint is not it.
    iterator emplace_hint(iterator hint, int number, const row_block& block);
    // The block numbered number, and whether it was put there now (with
    // block's words) or was there already (unchanged).
    std::pair<iterator, bool> try_emplace(int number, const row_block& block);
    void erase(iterator at);
    void clear() { used = 0; }

private:
    numbered_block* items() { return heap ? heap : &first_item; }
    const numbered_block* items() const { return heap ? heap : &first_item; }
    void copy_from(const block_list& other);
    // lower_bound over many blocks.
    iterator search(int number);

    numbered_block first_item;
    numbered_block* heap = nullptr;   // all the blocks once there is more than one
    int used = 0;
    int room = 1;
};

struct resultset_body {
    int references = 1;
    int64_t row_count = 0;
    block_list blocks;
};

class resultset {
public:
    class iterator;
    class const_iterator;
    class reverse_iterator;
    class const_reverse_iterator;

    resultset();
    explicit resultset(int row);
    resultset(const resultset& other);
    resultset& operator=(const resultset& other);
    ~resultset();

    int64_t size() const { return body->row_count; }
    bool is_empty() const { return body->row_count == 0; }
    bool contains(int row) const;
    iterator find(int row);
    const_iterator find(int row) const;
    bool operator==(const resultset& other) const;
    bool operator!=(const resultset& other) const { return !(*this == other); }
    // "[1,5,300]": the rows in increasing order.
    str to_text() const;

    void insert(int row);
    void erase(int row);
    void erase_at(const iterator& at);
    void clear();
    void subtract(const resultset& other);
    void merge(const resultset& other);
    // Inserts the rows from first up to, not including, last.
    void insert_range(const_iterator first, const_iterator last);

    iterator begin();
    const_iterator begin() const;
    const_iterator cbegin() const;
    reverse_iterator rbegin();
    const_reverse_iterator crbegin() const;
    iterator end();
    const_iterator end() const;
    const_iterator cend() const;
    reverse_iterator rend();
    const_reverse_iterator crend() const;

    // The lowest and highest row, -1 for an empty set.
    int first_row() const;
    int last_row() const;
    // The lowest row above row and the highest below it, -1 when none. The
    // row itself need not be in the set.
    int row_after(int row) const;
    int row_before(int row) const;
    // Writes the rows in increasing order into out until room of them are
    // written, in one walk of the blocks; the number of rows in the set.
    int64_t copy_rows(int* out, int64_t room) const;
    // row_after, with whether row's block is in the set (holds_block_of),
    // from the one look for that block.
    int row_after_held(int row, bool& held) const;
    // Whether block row / 256 is present; a step from a row whose block left
    // the set is logged (a caller changed the set while walking it).
    bool holds_block_of(int row) const;

    const resultset_body& get_body() const { return *body; }
    bool shares_body_with(const resultset& other) const { return body == other.body; }

    // Gives this handle a private body when it shares one.
    void detach();

private:
    friend resultset resultset_intersect(const resultset& a, const resultset& b);
    resultset_body* body;
    void release();
};

// The four kinds of position. Row -1 is the end. Two positions are equal when
// both are at the end, or when they name the same handle and the same row.
class resultset::iterator {
public:
    iterator() = default;
    iterator(resultset* s, int r) : row(r), set(s) {}
    int operator*() const { return row; }
    bool operator==(const iterator& o) const { return (row < 0 && o.row < 0) || (set == o.set && row == o.row); }
    bool operator!=(const iterator& o) const { return !(*this == o); }
    iterator& operator++();
    void operator++(int) { ++*this; }
    iterator& operator--();
    void operator--(int) { --*this; }
    int row = -1;
    resultset* set = nullptr;
};

class resultset::const_iterator {
public:
    const_iterator() = default;
    const_iterator(const resultset* s, int r) : row(r), set(s) {}
    const_iterator(const iterator& it) : row(it.row), set(it.set) {}
    int operator*() const { return row; }
    bool operator==(const const_iterator& o) const { return (row < 0 && o.row < 0) || (set == o.set && row == o.row); }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }
    const_iterator& operator++();
    void operator++(int) { ++*this; }
    const_iterator& operator--();
    void operator--(int) { --*this; }
    int row = -1;
    const resultset* set = nullptr;
};

// The reverse kinds step towards lower rows with ++.
class resultset::reverse_iterator {
public:
    reverse_iterator() = default;
    reverse_iterator(resultset* s, int r) : row(r), set(s) {}
    int operator*() const { return row; }
    bool operator==(const reverse_iterator& o) const { return (row < 0 && o.row < 0) || (set == o.set && row == o.row); }
    bool operator!=(const reverse_iterator& o) const { return !(*this == o); }
    reverse_iterator& operator++();
    void operator++(int) { ++*this; }
    int row = -1;
    resultset* set = nullptr;
};

class resultset::const_reverse_iterator {
public:
    const_reverse_iterator() = default;
    const_reverse_iterator(const resultset* s, int r) : row(r), set(s) {}
    int operator*() const { return row; }
    bool operator==(const const_reverse_iterator& o) const { return (row < 0 && o.row < 0) || (set == o.set && row == o.row); }
    bool operator!=(const const_reverse_iterator& o) const { return !(*this == o); }
    const_reverse_iterator& operator++();
    void operator++(int) { ++*this; }
    int row = -1;
    const resultset* set = nullptr;
};

// New sets; neither argument changes. The union starts from the larger set
// (sharing its body) and inserts the smaller one.
resultset resultset_union(const resultset& a, const resultset& b);
resultset resultset_intersect(const resultset& a, const resultset& b);

// out becomes the rows in both (all three); its former content is released.
void resultset_intersect_into(resultset& out, const resultset& a, const resultset& b);
void resultset_intersect3_into(resultset& out, const resultset& a, const resultset& b, const resultset& c);
// Adds to out (not emptied first) the common rows in increasing order, walking
// the smallest set; stops once out holds limit rows (limit 0: no limit).
void resultset_intersect_limited(resultset& out, const resultset& a, const resultset& b, int limit);
void resultset_intersect3_limited(resultset& out, const resultset& a, const resultset& b, const resultset& c,
                                  int limit);
