#include "db/resultset.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "core/str.h"
#include "core/text_util.h"

// ---- block helpers ----

bool block_equal(const row_block& a, const row_block& b)
{
    for (int i = 0; i < 8; i++)
        if (a.words[i] != b.words[i])
            return false;
    return true;
}

bool block_differs(const row_block& a, const row_block& b)
{
    return !block_equal(a, b);
}

bool block_is_empty(const row_block& b)
{
    for (int i = 0; i < 8; i++)
        if (b.words[i] != 0)
            return false;
    return true;
}

int block_next_set(const row_block& b, int bit)
{
    if (bit < 0)
        bit = 0;
    for (int w = bit / 32; w < 8; w++) {
        uint32_t word = b.words[w];
        if (w == bit / 32)
            word &= ~uint32_t(0) << (bit % 32);
        if (word != 0)
            return w * 32 + __builtin_ctz(word);
    }
    return -1;
}

int block_prev_set(const row_block& b, int bit)
{
    if (bit > 255)
        bit = 255;
    for (int w = bit / 32; w >= 0 && bit >= 0; w--) {
        uint32_t word = b.words[w];
        if (w == bit / 32 && bit % 32 != 31)
            word &= (uint32_t(1) << (bit % 32 + 1)) - 1;
        if (word != 0)
            return w * 32 + 31 - __builtin_clz(word);
    }
    return -1;
}

void block_set_bit(row_block& b, int bit)
{
    b.words[bit / 32] |= uint32_t(1) << (bit % 32);
}

void block_clear_bit(row_block& b, int bit)
{
    b.words[bit / 32] &= ~(uint32_t(1) << (bit % 32));
}

bool block_test_bit(const row_block& b, int bit)
{
    return (b.words[bit / 32] >> (bit % 32)) & 1;
}

int popcount32(uint32_t v)
{
    // Parallel bit sums: pairs, nibbles, bytes, then a multiply to add bytes.
    v = v - ((v >> 1) & 0x55555555u);
    v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0Fu;
    return int((v * 0x01010101u) >> 24);
}

// ---- a set's blocks ----

block_list& block_list::operator=(const block_list& other)
{
    if (this != &other) {
        used = 0;
        copy_from(other);
    }
    return *this;
}

void block_list::copy_from(const block_list& other)
{
    if (other.used > room) {
        delete[] heap;
        heap = new numbered_block[size_t(other.used)];
        room = other.used;
    }
    std::memcpy(static_cast<void*>(items()), other.items(), sizeof(numbered_block) * size_t(other.used));
    used = other.used;
}

block_list::iterator block_list::search(int number)
{
    return std::lower_bound(items(), items() + used, number,
                            [](const numbered_block& item, int n) { return item.first < n; });
}

block_list::iterator block_list::insert_at(iterator at, int number, const row_block& block)
{
    const int i = int(at - items());
    if (used == room) {
        const int grown = room * 2;
        numbered_block* bigger = new numbered_block[size_t(grown)];
        std::memcpy(static_cast<void*>(bigger), items(), sizeof(numbered_block) * size_t(used));
        delete[] heap;
        heap = bigger;
        room = grown;
    }
    numbered_block* b = items();
    // A block put at the end (the usual place) moves nothing.
    if (i < used)
        std::memmove(static_cast<void*>(b + i + 1), b + i, sizeof(numbered_block) * size_t(used - i));
    b[i].first = number;
    b[i].second = block;
    used++;
    return b + i;
}

block_list::iterator block_list::emplace_hint(iterator hint, int number, const row_block& block)
{
    const bool fits = (hint == end() || number < hint->first) && (hint == begin() || (hint - 1)->first < number);
    return insert_at(fits ? hint : lower_bound(number), number, block);
}

std::pair<block_list::iterator, bool> block_list::try_emplace(int number, const row_block& block)
{
    iterator at = lower_bound(number);
    if (at != end() && at->first == number)
        return {at, false};
    return {insert_at(at, number, block), true};
}

void block_list::erase(iterator at)
{
    numbered_block* b = items();
    const int i = int(at - b);
    if (i + 1 < used)
        std::memmove(static_cast<void*>(b + i), b + i + 1, sizeof(numbered_block) * size_t(used - i - 1));
    used--;
}

// ---- handle and body ----

namespace {

// The body of every empty set that was never written: a new set (most
// searches find none or hand out an index's set) costs no allocation. It is
// never counted, changed or freed, so that handles on any thread may share
// it; a change gives the handle a body of its own first (detach). Made
// before the objects of other files, which may hold sets.
[[gnu::init_priority(101)]] resultset_body empty_body;

}  // namespace

resultset::resultset() : body(&empty_body) {}

resultset::resultset(int row) : body(&empty_body)
{
    insert(row);
}

resultset::resultset(const resultset& other) : body(other.body)
{
    if (body != &empty_body)
        body->references++;
}

resultset& resultset::operator=(const resultset& other)
{
    if (this == &other)
        return *this;
    if (other.body != &empty_body)
        other.body->references++;
    release();
    body = other.body;
    return *this;
}

resultset::~resultset()
{
    release();
}

void resultset::release()
{
    if (body != &empty_body && --body->references == 0)
        delete body;
    body = nullptr;
}

namespace {

// The handle may change its body in place: the body is its own, neither
// shared nor the constant empty one.
inline bool owns_body(const resultset_body* body)
{
    return body != &empty_body && body->references < 2;
}

}  // namespace

void resultset::detach()
{
    if (body == &empty_body) {
        body = new resultset_body;
        return;
    }
    if (body->references < 2)
        return;
    resultset_body* copy = new resultset_body;
    copy->row_count = body->row_count;
    copy->blocks = body->blocks;
    body->references--;
    body = copy;
}

bool resultset::contains(int row) const
{
    if (row < 0)
        return false;
    auto it = body->blocks.find(row / 256);
    return it != body->blocks.end() && block_test_bit(it->second, row % 256);
}

resultset::iterator resultset::find(int row)
{
    return iterator(this, contains(row) ? row : -1);
}

resultset::const_iterator resultset::find(int row) const
{
    return const_iterator(this, contains(row) ? row : -1);
}

bool resultset::operator==(const resultset& other) const
{
    if (body->row_count != other.body->row_count)
        return false;
    for (const auto& [number, block] : body->blocks) {
        auto it = other.body->blocks.find(number);
        if (it == other.body->blocks.end() || block_differs(block, it->second))
            return false;
    }
    return true;
}

str resultset::to_text() const
{
    std::vector<str> rows;
    for (int r = first_row(); r >= 0; r = row_after(r))
        rows.push_back(str(r, 0));
    return format("[%s]", format_arg_str(str_join(rows, ',')));
}

namespace {

using block_map = block_list;

// The block of number, made empty when missing.
row_block& block_of(block_map& blocks, int number)
{
    // Rows are mostly added at the top of a set, often its only block.
    if (!blocks.empty()) {
        numbered_block& last = *(blocks.end() - 1);
        if (last.first == number)
            return last.second;
        if (last.first < number)
            return blocks.insert_at(blocks.end(), number, row_block())->second;
    }
    auto at = blocks.lower_bound(number);
    if (at != blocks.end() && at->first == number)
        return at->second;
    return blocks.insert_at(at, number, row_block())->second;
}

// An emptied block leaves its set.
void drop_block(block_map& blocks, block_map::iterator block)
{
    blocks.erase(block);
}

}  // namespace

// Sets change mostly at their top block, often their only one, through a
// handle that owns its body: the bit is set or cleared there directly, and
// only a new or emptied block, or a shared body, takes the general way.
void resultset::insert(int row)
{
    if (row < 0) {
        detach();
        return;
    }
    if (!owns_body(body))
        detach();
    const int number = row / 256;
    const uint32_t bit = uint32_t(1) << (row % 32);
    block_list& blocks = body->blocks;
    if (!blocks.empty()) {
        numbered_block& last = *(blocks.end() - 1);
        if (last.first == number) {
            uint32_t& word = last.second.words[(row % 256) / 32];
            if ((word & bit) == 0) {
                word |= bit;
                body->row_count++;
            }
            return;
        }
    }
    row_block& block = block_of(blocks, number);
    if (block_test_bit(block, row % 256))
        return;
    block_set_bit(block, row % 256);
    body->row_count++;
}

void resultset::erase(int row)
{
    if (row < 0 || body->row_count == 0)
        return;
    if (!owns_body(body))
        detach();
    auto it = body->blocks.find(row / 256);
    if (it == body->blocks.end())
        return;
    uint32_t& word = it->second.words[(row % 256) / 32];
    const uint32_t bit = uint32_t(1) << (row % 32);
    if ((word & bit) == 0)
        return;
    body->row_count--;
    word &= ~bit;
    // The block can only have emptied when its word did.
    if (word == 0 && block_is_empty(it->second))
        drop_block(body->blocks, it);
}

void resultset::erase_at(const iterator& at)
{
    erase(at.row);
}

void resultset::clear()
{
    if (body->row_count == 0)
        return;
    detach();
    body->blocks.clear();
    body->row_count = 0;
}

void resultset::subtract(const resultset& other)
{
    // Walk a copy of the handle: subtracting a set from itself must not
    // step through the body it is emptying.
    resultset source(other);
    for (int r = source.first_row(); r >= 0; r = source.row_after(r))
        erase(r);
}

void resultset::merge(const resultset& other)
{
    // Block by block, not row by row: a union of day ranges of thousands of
    // rows costs a few word operations per block. An empty set takes the
    // other's body as it stands (copy-on-write), a set merged with its own
    // body stays as it is.
    if (other.is_empty() || shares_body_with(other))
        return;
    if (is_empty()) {
        *this = other;
        return;
    }
    resultset source(other);
    detach();
    for (const auto& [number, block] : source.body->blocks) {
        auto [at, added] = body->blocks.try_emplace(number, block);
        if (added) {
            for (uint32_t word : block.words)
                body->row_count += popcount32(word);
            continue;
        }
        for (int i = 0; i < 8; i++) {
            body->row_count += popcount32(block.words[i] & ~at->second.words[i]);
            at->second.words[i] |= block.words[i];
        }
    }
}

void resultset::insert_range(const_iterator first, const_iterator last)
{
    if (first.set == nullptr)
        return;
    resultset source(*first.set);
    for (int r = first.row; r >= 0 && !(last.row >= 0 && r == last.row); r = source.row_after(r))
        insert(r);
}

// ---- positions ----

int64_t resultset::copy_rows(int* out, int64_t room) const
{
    int64_t written = 0;
    for (const numbered_block& block : body->blocks) {
        // Two words at a time: a set of a few rows has most of them zero.
        const uint32_t* words = block.second.words;
        for (int w = 0; w < 8; w += 2) {
            uint64_t pair = uint64_t(words[w]) | uint64_t(words[w + 1]) << 32;
            for (; pair != 0; pair &= pair - 1) {
                if (written == room)
                    return body->row_count;
                out[written++] = block.first * 256 + w * 32 + __builtin_ctzll(pair);
            }
        }
    }
    return body->row_count;
}

int resultset::first_row() const
{
    if (body->blocks.empty())
        return -1;
    auto it = body->blocks.begin();
    return it->first * 256 + block_next_set(it->second, 0);
}

int resultset::last_row() const
{
    if (body->blocks.empty())
        return -1;
    auto it = std::prev(body->blocks.end());
    return it->first * 256 + block_prev_set(it->second, 255);
}

int resultset::row_after(int row) const
{
    bool held = false;
    return row_after_held(row, held);
}

int resultset::row_after_held(int row, bool& held) const
{
    held = false;
    if (row < 0)
        return first_row();
    int number = row / 256, bit = row % 256;
    auto it = body->blocks.lower_bound(number);
    if (it != body->blocks.end() && it->first == number) {
        held = true;
        if (bit < 255) {
            int next = block_next_set(it->second, bit + 1);
            if (next >= 0)
                return number * 256 + next;
        }
        // The blocks lie in order: the one after it is the next.
        ++it;
    }
    if (it == body->blocks.end())
        return -1;
    return it->first * 256 + block_next_set(it->second, 0);
}

int resultset::row_before(int row) const
{
    if (row <= 0)
        return -1;
    int number = row / 256, bit = row % 256;
    auto it = body->blocks.find(number);
    if (it != body->blocks.end() && bit >= 1) {
        int prev = block_prev_set(it->second, bit - 1);
        if (prev >= 0)
            return number * 256 + prev;
    }
    it = body->blocks.lower_bound(number);
    if (it == body->blocks.begin())
        return -1;
    --it;
    return it->first * 256 + block_prev_set(it->second, 255);
}

bool resultset::holds_block_of(int row) const
{
    return row >= 0 && body->blocks.count(row / 256) != 0;
}

// A step from a row whose block has left the set means the walker changed the
// set under its own feet; it is logged, and the step goes on to the next row
// in its direction rather than staying put (which would loop for ever).
static void note_lost_block(const char* text)
{
    if (is_log_enabled(fac_general, 2))
        log_add_message_global(fac_general, 2, 0, str(text), str());
}

static int step_forward(const resultset* set, int row, const char* text)
{
    if (row < 0 || set == nullptr)
        return -1;
    bool held = false;
    const int next = set->row_after_held(row, held);
    if (!held)
        note_lost_block(text);
    return next;
}

static int step_back(const resultset* set, int row, const char* text)
{
    if (set == nullptr)
        return -1;
    if (row < 0)
        return set->last_row();
    if (!set->holds_block_of(row))
        note_lost_block(text);
    return set->row_before(row);
}

resultset::iterator& resultset::iterator::operator++()
{
    row = step_forward(set, row, "resultset #1");
    return *this;
}

resultset::iterator& resultset::iterator::operator--()
{
    row = step_back(set, row, "resultset #3");
    return *this;
}

resultset::const_iterator& resultset::const_iterator::operator++()
{
    row = step_forward(set, row, "resultset #2");
    return *this;
}

resultset::const_iterator& resultset::const_iterator::operator--()
{
    row = step_back(set, row, "resultset #4");
    return *this;
}

resultset::reverse_iterator& resultset::reverse_iterator::operator++()
{
    row = row < 0 ? -1 : step_back(set, row, "resultset #3");
    return *this;
}

resultset::const_reverse_iterator& resultset::const_reverse_iterator::operator++()
{
    row = row < 0 ? -1 : step_back(set, row, "resultset #4");
    return *this;
}

resultset::iterator resultset::begin() { return iterator(this, first_row()); }
resultset::const_iterator resultset::begin() const { return const_iterator(this, first_row()); }
resultset::const_iterator resultset::cbegin() const { return const_iterator(this, first_row()); }
resultset::reverse_iterator resultset::rbegin() { return reverse_iterator(this, last_row()); }
resultset::const_reverse_iterator resultset::crbegin() const { return const_reverse_iterator(this, last_row()); }
resultset::iterator resultset::end() { return iterator(this, -1); }
resultset::const_iterator resultset::end() const { return const_iterator(this, -1); }
resultset::const_iterator resultset::cend() const { return const_iterator(this, -1); }
resultset::reverse_iterator resultset::rend() { return reverse_iterator(this, -1); }
resultset::const_reverse_iterator resultset::crend() const { return const_reverse_iterator(this, -1); }

// ---- combining sets ----

resultset resultset_union(const resultset& a, const resultset& b)
{
    const resultset& larger = b.size() < a.size() ? a : b;
    const resultset& smaller = b.size() < a.size() ? b : a;
    resultset result(larger);
    for (int r = smaller.first_row(); r >= 0; r = smaller.row_after(r))
        result.insert(r);
    return result;
}

// Moves it forward to the first block numbered at least target. The smaller
// set's blocks are visited in order and the larger list is walked beside
// them: a few steps from where the last block was found usually reach the
// next one. When the larger list holds many times more blocks, its matches
// lie far apart, so a halving search costs less than the steps; max_steps
// is then 0.
static block_map::const_iterator advance_to(const block_map& blocks, block_map::const_iterator it, int target,
                                            int max_steps)
{
    for (int steps = 0; steps < max_steps; steps++) {
        if (it == blocks.end() || it->first >= target)
            return it;
        ++it;
    }
    return it == blocks.end() || it->first >= target ? it : blocks.lower_bound(target);
}

static int steps_for(const block_map& walked, const block_map& other)
{
    return other.size() > 4 * walked.size() ? 0 : 16;
}

resultset resultset_intersect(const resultset& a, const resultset& b)
{
    resultset result;
    bool a_smaller = a.get_body().blocks.size() <= b.get_body().blocks.size();
    const block_map& walked = (a_smaller ? a : b).get_body().blocks;
    const block_map& other = (a_smaller ? b : a).get_body().blocks;
    int max_steps = steps_for(walked, other);
    auto o = other.begin();
    for (const auto& [number, block] : walked) {
        o = advance_to(other, o, number, max_steps);
        if (o == other.end())
            break;
        if (o->first != number)
            continue;
        row_block both;
        int count = 0;
        for (int i = 0; i < 8; i++) {
            both.words[i] = block.words[i] & o->second.words[i];
            count += popcount32(both.words[i]);
        }
        if (count != 0) {
            result.detach();
            auto& out = result.body->blocks;
            out.emplace_hint(out.end(), number, both);
            result.body->row_count += count;
        }
    }
    return result;
}

void resultset_intersect_into(resultset& out, const resultset& a, const resultset& b)
{
    out = resultset_intersect(a, b);
}

void resultset_intersect3_into(resultset& out, const resultset& a, const resultset& b, const resultset& c)
{
    const resultset* sets[3] = {&a, &b, &c};
    int first = 2;
    if (a.size() < b.size() && a.size() < c.size())
        first = 0;
    else if (b.size() < a.size() && b.size() < c.size())
        first = 1;
    // The two others in argument order; on equal counts the later one is
    // taken as the smaller.
    int x = first == 0 ? 1 : 0, y = first == 2 ? 1 : 2;
    int second = sets[y]->size() <= sets[x]->size() ? y : x;
    int third = second == y ? x : y;
    out = resultset_intersect(resultset_intersect(*sets[first], *sets[second]), *sets[third]);
}

// Adds the rows of a block (bits of both) in increasing order to out; false
// once out holds limit rows.
static bool add_rows_limited(resultset& out, int number, const row_block& both, int limit)
{
    for (int bit = block_next_set(both, 0); bit >= 0; bit = bit < 255 ? block_next_set(both, bit + 1) : -1) {
        out.insert(number * 256 + bit);
        if (limit != 0 && out.size() >= limit)
            return false;
    }
    return true;
}

// The smallest set's blocks are walked in order while the others' maps are
// walked beside them (advance_to), so each block costs a few steps or one
// look-up, not a look-up per row.
void resultset_intersect_limited(resultset& out, const resultset& a, const resultset& b, int limit)
{
    const resultset& walked = a.size() < b.size() ? a : b;
    const resultset& other = a.size() < b.size() ? b : a;
    const block_map& others = other.get_body().blocks;
    int max_steps = steps_for(walked.get_body().blocks, others);
    auto o = others.begin();
    for (const auto& [number, block] : walked.get_body().blocks) {
        o = advance_to(others, o, number, max_steps);
        if (o == others.end())
            return;
        if (o->first != number)
            continue;
        row_block both;
        for (int i = 0; i < 8; i++)
            both.words[i] = block.words[i] & o->second.words[i];
        if (!add_rows_limited(out, number, both, limit))
            return;
    }
}

void resultset_intersect3_limited(resultset& out, const resultset& a, const resultset& b, const resultset& c,
                                  int limit)
{
    const resultset *walked, *o1, *o2;
    if (a.size() < b.size() && a.size() < c.size()) {
        walked = &a, o1 = &b, o2 = &c;
    } else if (b.size() < a.size() && b.size() < c.size()) {
        walked = &b, o1 = &a, o2 = &c;
    } else {
        walked = &c, o1 = &a, o2 = &b;
    }
    const block_map& m1 = o1->get_body().blocks;
    const block_map& m2 = o2->get_body().blocks;
    int steps1 = steps_for(walked->get_body().blocks, m1);
    int steps2 = steps_for(walked->get_body().blocks, m2);
    auto i1 = m1.begin();
    auto i2 = m2.begin();
    for (const auto& [number, block] : walked->get_body().blocks) {
        i1 = advance_to(m1, i1, number, steps1);
        i2 = advance_to(m2, i2, number, steps2);
        if (i1 == m1.end() || i2 == m2.end())
            return;
        if (i1->first != number || i2->first != number)
            continue;
        row_block both;
        for (int i = 0; i < 8; i++)
            both.words[i] = block.words[i] & i1->second.words[i] & i2->second.words[i];
        if (!add_rows_limited(out, number, both, limit))
            return;
    }
}
