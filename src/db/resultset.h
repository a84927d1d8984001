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
// - The body keeps the rows as bits, 256 rows to a block, in an ordered map by
//   block number; a block with no bit set is never kept.
// - The counter is a plain int: a body and every handle sharing it belong to
//   one thread at a time (the control half, under ctrl_run_mutex).
// - A position (iterator) holds a row number and a pointer to the handle, not
//   to the body: it follows the handle across detaches, and the handle must
//   outlive it. A position whose row was erased through the same handle steps
//   on to the next row in its direction.
#include <cstdint>
#include <map>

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

struct resultset_body {
    int references = 1;
    int64_t row_count = 0;
    std::map<int, row_block> blocks;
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
