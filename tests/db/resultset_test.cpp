#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "core/str.h"
#include "db/resultset.h"

static std::vector<int> rows_of(const resultset& s)
{
    std::vector<int> out;
    for (auto it = s.cbegin(); it != s.cend(); ++it)
        out.push_back(*it);
    return out;
}

static resultset set_of(std::initializer_list<int> rows)
{
    resultset s;
    for (int r : rows)
        s.insert(r);
    return s;
}

static resultset set_of(const std::vector<int>& rows)
{
    resultset s;
    for (int r : rows)
        s.insert(r);
    return s;
}

TEST(resultset, empty_set_begins_at_its_end)
{
    resultset s;
    EXPECT_TRUE(s.begin() == s.end());
    EXPECT_TRUE(s.cbegin() == s.cend());
    EXPECT_TRUE(s.rbegin() == s.rend());
    EXPECT_TRUE(s.is_empty());
    EXPECT_EQ(s.size(), 0);
}

TEST(resultset, steps_across_a_block_boundary)
{
    resultset s = set_of({255, 256});
    EXPECT_EQ(s.get_body().blocks.size(), 2u);
    auto it = s.find(255);
    it++;
    EXPECT_EQ(*it, 256);
    it--;
    EXPECT_EQ(*it, 255);
    auto c = s.cbegin();
    ++c;
    EXPECT_EQ(*c, 256);
    --c;
    EXPECT_EQ(*c, 255);
}

TEST(resultset, back_from_end_gives_highest_and_forward_from_highest_ends)
{
    resultset s = set_of({3, 700, 9000});
    auto it = s.end();
    it--;
    EXPECT_EQ(*it, 9000);
    it++;
    EXPECT_EQ(it.row, -1);
    EXPECT_TRUE(it == s.end());
    auto r = s.rbegin();
    EXPECT_EQ(*r, 9000);
    r++;
    EXPECT_EQ(*r, 700);
    r++;
    EXPECT_EQ(*r, 3);
    r++;
    EXPECT_TRUE(r == s.rend());
    auto cr = s.crbegin();
    EXPECT_EQ(*cr, 9000);
}

TEST(resultset, erasing_the_only_row_of_a_block_removes_the_block)
{
    resultset s = set_of({5, 600});
    s.erase(600);
    EXPECT_EQ(s.get_body().blocks.size(), 1u);
    s.erase(5);
    EXPECT_TRUE(s.get_body().blocks.empty());
    EXPECT_TRUE(s == resultset());
}

// Blocks emptied in some sets and made in others, in turn: each set holds
// exactly its own rows, whatever block numbers came and went before.
TEST(resultset, blocks_emptied_and_made_again_hold_only_their_rows)
{
    struct step {
        int set;
        int row;
        bool add;
    };
    const step steps[] = {{0, 5, true},     {0, 255, true},   {1, 256, true},  {0, 5, false},   {0, 255, false},
                          {2, 70000, true}, {1, 256, false},  {2, 70001, true}, {0, 511, true},  {1, 3, true},
                          {2, 70000, false}, {2, 70001, false}, {2, 1, true},    {1, 300000, true}, {0, 511, false}};
    resultset sets[3];
    std::set<int> expected[3];
    for (const step& s : steps) {
        if (s.add) {
            sets[s.set].insert(s.row);
            expected[s.set].insert(s.row);
        } else {
            sets[s.set].erase(s.row);
            expected[s.set].erase(s.row);
        }
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(sets[i].size(), int64_t(expected[i].size())) << i;
            std::vector<int> rows;
            for (int r = sets[i].first_row(); r >= 0; r = sets[i].row_after(r))
                rows.push_back(r);
            EXPECT_EQ(rows, std::vector<int>(expected[i].begin(), expected[i].end())) << i;
            for (const auto& [number, block] : sets[i].get_body().blocks)
                EXPECT_FALSE(block_is_empty(block)) << i << " " << number;
        }
    }
}

// A set that was never written and every copy of it share one empty body;
// the first change of any of them gives that one its own, so the others
// stay empty, whatever the change.
TEST(resultset, empty_sets_and_their_copies_change_apart)
{
    enum change { insert_row, merge_set, intersect_set, assign_set };
    const change changes[] = {insert_row, merge_set, intersect_set, assign_set};
    for (change c : changes) {
        resultset fresh;
        resultset copy(fresh);
        resultset assigned;
        assigned = fresh;
        EXPECT_TRUE(copy.shares_body_with(fresh)) << c;
        copy.erase(7);
        switch (c) {
        case insert_row:
            copy.insert(7);
            break;
        case merge_set:
            copy.merge(set_of({7}));
            break;
        case intersect_set:
            copy = resultset_intersect(set_of({7, 300}), set_of({7, 600}));
            break;
        case assign_set:
            copy = set_of({7});
            break;
        default:
            FAIL() << "unknown change " << c;
        }
        EXPECT_EQ(rows_of(copy), std::vector<int>({7})) << c;
        EXPECT_TRUE(fresh.is_empty()) << c;
        EXPECT_TRUE(assigned.is_empty()) << c;
        EXPECT_EQ(fresh.first_row(), -1) << c;
        EXPECT_TRUE(resultset_intersect(fresh, copy).is_empty()) << c;
    }
}

TEST(resultset, copy_keeps_old_rows_when_the_original_changes)
{
    resultset a = set_of({1, 2});
    resultset b(a);
    EXPECT_TRUE(a.shares_body_with(b));
    EXPECT_EQ(a.get_body().references, 2);
    a.insert(3);
    EXPECT_FALSE(a.shares_body_with(b));
    EXPECT_EQ(rows_of(a), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(rows_of(b), (std::vector<int>{1, 2}));
    EXPECT_EQ(b.get_body().references, 1);
    // Inserting a present row still detaches a shared body.
    resultset c(b);
    c.insert(1);
    EXPECT_FALSE(c.shares_body_with(b));
}

TEST(resultset, assignment_shares_and_self_assignment_keeps)
{
    resultset a = set_of({4});
    resultset b;
    b = a;
    EXPECT_TRUE(a.shares_body_with(b));
    EXPECT_EQ(a.get_body().references, 2);
    resultset& self = b;
    b = self;
    EXPECT_EQ(a.get_body().references, 2);
    EXPECT_EQ(rows_of(b), (std::vector<int>{4}));
}

TEST(resultset, intersect_and_union_cases)
{
    struct intersect_case {
        std::vector<int> a, b, expected;
    } cases[] = {
        {{1, 300}, {300, 600}, {300}},
        {{1, 2}, {600, 700}, {}},
        {{}, {1}, {}},
        {{5, 6, 7, 1000}, {6, 7, 1000, 2000}, {6, 7, 1000}},
    };
    for (const auto& c : cases) {
        resultset a, b;
        for (int r : c.a)
            a.insert(r);
        for (int r : c.b)
            b.insert(r);
        resultset both = resultset_intersect(a, b);
        EXPECT_EQ(rows_of(both), c.expected);
        EXPECT_EQ(both.size(), int64_t(c.expected.size()));
        if (c.expected.empty()) {
            EXPECT_TRUE(both.get_body().blocks.empty());
        }
    }
    resultset three = set_of({1, 2, 3});
    resultset none;
    resultset u = resultset_union(three, none);
    EXPECT_TRUE(u.shares_body_with(three));
    resultset u2 = resultset_union(none, three);
    EXPECT_TRUE(u2.shares_body_with(three));
    resultset u3 = resultset_union(set_of({1, 500}), set_of({2}));
    EXPECT_EQ(rows_of(u3), (std::vector<int>{1, 2, 500}));
}

TEST(resultset, insert_twice_counts_once)
{
    resultset s;
    s.insert(9);
    s.insert(9);
    EXPECT_EQ(s.size(), 1);
}

TEST(resultset, text_form)
{
    EXPECT_EQ(set_of({1, 5, 300}).to_text(), str("[1,5,300]"));
    EXPECT_EQ(resultset().to_text(), str("[]"));
}

TEST(resultset, single_row_constructor)
{
    resultset s(7);
    EXPECT_EQ(s.size(), 1);
    EXPECT_EQ(*s.begin(), 7);
}

TEST(resultset, subtract_merge_and_insert_range)
{
    resultset a = set_of({1, 2, 3, 400});
    a.subtract(set_of({2, 400, 999}));
    EXPECT_EQ(rows_of(a), (std::vector<int>{1, 3}));
    a.merge(set_of({3, 800}));
    EXPECT_EQ(rows_of(a), (std::vector<int>{1, 3, 800}));
    a.subtract(a);
    EXPECT_TRUE(a.is_empty());

    resultset src = set_of({10, 20, 30, 40});
    resultset dst;
    dst.insert_range(src.find(20), src.find(40));
    EXPECT_EQ(rows_of(dst), (std::vector<int>{20, 30}));
    dst.insert_range(src.cbegin(), src.cend());
    EXPECT_EQ(rows_of(dst), (std::vector<int>{10, 20, 30, 40}));
}

TEST(resultset, merge_unites_blocks_and_leaves_the_merged_set_alone)
{
    struct merge_case {
        std::vector<int> into, from, united;
    };
    const merge_case cases[] = {
        {{}, {5, 300}, {5, 300}},
        {{5, 300}, {}, {5, 300}},
        {{1, 2, 255}, {2, 3, 256, 511, 512}, {1, 2, 3, 255, 256, 511, 512}},
        {{0, 100000}, {7, 99999, 100000}, {0, 7, 99999, 100000}},
        {{10, 20}, {10, 20}, {10, 20}},
    };
    for (const merge_case& c : cases) {
        resultset into = set_of(c.into);
        const resultset from = set_of(c.from);
        const resultset kept = into;
        into.merge(from);
        EXPECT_EQ(rows_of(into), c.united);
        EXPECT_EQ(into.size(), int64_t(c.united.size()));
        EXPECT_EQ(rows_of(from), c.from) << "the merged set changes";
        EXPECT_EQ(rows_of(kept), c.into) << "a handle sharing the old body changes";
    }
    // Merged with itself, or with a handle of its own body.
    resultset a = set_of({4, 900});
    const resultset same = a;
    a.merge(a);
    a.merge(same);
    EXPECT_EQ(rows_of(a), (std::vector<int>{4, 900}));
    // An empty set takes the other's body; a change afterwards is its own.
    resultset empty;
    empty.merge(same);
    empty.insert(1);
    EXPECT_EQ(rows_of(same), (std::vector<int>{4, 900}));
    EXPECT_EQ(rows_of(empty), (std::vector<int>{1, 4, 900}));
}

TEST(resultset, erase_at_and_find)
{
    resultset s = set_of({8, 9});
    EXPECT_TRUE(s.find(10) == s.end());
    s.erase_at(s.find(8));
    EXPECT_EQ(rows_of(s), (std::vector<int>{9}));
    EXPECT_FALSE(s.contains(8));
    EXPECT_TRUE(s.contains(9));
}

TEST(resultset, a_walker_whose_row_left_the_set_steps_on)
{
    // The row's whole block goes away: the step still reaches the next row
    // instead of staying where it is.
    resultset s = set_of({100, 1000, 1001});
    auto it = s.begin();
    EXPECT_EQ(*it, 100);
    s.erase(100);
    it++;
    EXPECT_EQ(*it, 1000);
    auto back = s.find(1001);
    s.erase(1001);
    s.erase(1000);
    s.insert(50);
    back--;
    EXPECT_EQ(*back, 50);
    // A walk that erases each row as it goes visits every row and ends.
    resultset w = set_of({1, 256, 512, 513, 5000});
    std::vector<int> seen;
    int steps = 0;
    for (auto i = w.begin(); i != w.end() && steps < 100; steps++) {
        seen.push_back(*i);
        w.erase(*i);
        i++;
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 256, 512, 513, 5000}));
}

TEST(resultset, block_helpers)
{
    row_block b;
    EXPECT_TRUE(block_is_empty(b));
    EXPECT_EQ(block_next_set(b, 0), -1);
    EXPECT_EQ(block_prev_set(b, 255), -1);
    block_set_bit(b, 0);
    block_set_bit(b, 31);
    block_set_bit(b, 32);
    block_set_bit(b, 255);
    EXPECT_EQ(block_next_set(b, 1), 31);
    EXPECT_EQ(block_next_set(b, 33), 255);
    EXPECT_EQ(block_prev_set(b, 254), 32);
    EXPECT_EQ(block_prev_set(b, 30), 0);
    EXPECT_EQ(block_prev_set(b, 31), 31);
    block_clear_bit(b, 255);
    EXPECT_EQ(block_next_set(b, 33), -1);
    EXPECT_TRUE(block_test_bit(b, 32));
    row_block c = b;
    EXPECT_TRUE(block_equal(b, c));
    block_clear_bit(c, 0);
    EXPECT_TRUE(block_differs(b, c));
    for (uint32_t v : {0u, 1u, 0xFFFFFFFFu, 0x80000001u, 0x12345678u})
        EXPECT_EQ(popcount32(v), __builtin_popcount(v));
}

TEST(resultset, intersections_into_and_limited)
{
    resultset a = set_of({1, 2, 3, 4, 700});
    resultset b = set_of({2, 3, 700, 900});
    resultset c = set_of({3, 700});
    resultset out = set_of({55});
    resultset_intersect_into(out, a, b);
    EXPECT_EQ(rows_of(out), (std::vector<int>{2, 3, 700}));
    resultset lim;
    resultset_intersect_limited(lim, a, b, 1);
    EXPECT_EQ(rows_of(lim), (std::vector<int>{2}));
    resultset all;
    resultset_intersect_limited(all, a, b, 0);
    EXPECT_EQ(rows_of(all), (std::vector<int>{2, 3, 700}));
    resultset lim3;
    resultset_intersect3_limited(lim3, a, b, c, 1);
    EXPECT_EQ(rows_of(lim3), (std::vector<int>{3}));
    // Any order and any sizes give the same rows.
    const resultset* sets[] = {&a, &b, &c};
    int order[] = {0, 1, 2};
    do {
        resultset o3;
        resultset_intersect3_into(o3, *sets[order[0]], *sets[order[1]], *sets[order[2]]);
        EXPECT_EQ(rows_of(o3), (std::vector<int>{3, 700}));
    } while (std::next_permutation(order, order + 3));
    resultset same1 = set_of({1, 2}), same2 = set_of({2, 3}), same3 = set_of({2, 4});
    resultset o;
    resultset_intersect3_into(o, same1, same2, same3);
    EXPECT_EQ(rows_of(o), (std::vector<int>{2}));
}

TEST(resultset, matches_a_std_set_under_random_changes)
{
    std::mt19937 rng(12345);
    resultset s;
    std::set<int> model;
    std::vector<resultset> snapshots;
    std::vector<std::set<int>> snapshot_models;
    for (int step = 0; step < 20000; step++) {
        int row = int(rng() % 3000);
        switch (rng() % 4) {
        case 0:
        case 1:
            s.insert(row);
            model.insert(row);
            break;
        case 2:
            s.erase(row);
            model.erase(row);
            break;
        case 3:
            if (snapshots.size() < 20) {
                snapshots.push_back(s);
                snapshot_models.push_back(model);
            }
            break;
        }
        if (step % 500 == 0) {
            ASSERT_EQ(s.size(), int64_t(model.size()));
            ASSERT_EQ(rows_of(s), std::vector<int>(model.begin(), model.end()));
            std::vector<int> backwards;
            for (auto it = s.crbegin(); it != s.crend(); it++)
                backwards.push_back(*it);
            ASSERT_EQ(backwards, std::vector<int>(model.rbegin(), model.rend()));
        }
    }
    for (size_t i = 0; i < snapshots.size(); i++)
        EXPECT_EQ(rows_of(snapshots[i]), std::vector<int>(snapshot_models[i].begin(), snapshot_models[i].end()));
}

// The intersections walk the block maps side by side and jump ahead with a
// look-up when one set is much sparser: sets of very different densities and
// spans are checked against a plain set intersection.
TEST(resultset, intersections_match_a_plain_set_intersection)
{
    std::mt19937 gen(20);
    struct shape {
        int span;   // rows drawn from [0, span)
        int count;  // draws
    };
    const shape shapes[] = {{300, 50}, {100000, 40}, {100000, 5000}, {2000000, 200}, {5000, 4000}, {1, 1}};
    for (const shape& sa : shapes) {
        for (const shape& sb : shapes) {
            for (const shape& sc : shapes) {
                std::set<int> ra, rb, rc;
                resultset a, b, c;
                for (int i = 0; i < sa.count; i++) {
                    int r = int(gen() % unsigned(sa.span));
                    ra.insert(r);
                    a.insert(r);
                }
                for (int i = 0; i < sb.count; i++) {
                    int r = int(gen() % unsigned(sb.span));
                    rb.insert(r);
                    b.insert(r);
                }
                for (int i = 0; i < sc.count; i++) {
                    int r = int(gen() % unsigned(sc.span));
                    rc.insert(r);
                    c.insert(r);
                }
                std::vector<int> ab, abc;
                for (int r : ra)
                    if (rb.count(r)) {
                        ab.push_back(r);
                        if (rc.count(r))
                            abc.push_back(r);
                    }
                resultset out;
                resultset_intersect_into(out, a, b);
                EXPECT_EQ(rows_of(out), ab);
                EXPECT_EQ(out.size(), int64_t(ab.size()));
                resultset out3;
                resultset_intersect3_into(out3, a, b, c);
                EXPECT_EQ(rows_of(out3), abc);
                resultset lim;
                resultset_intersect_limited(lim, a, b, 3);
                std::vector<int> first3(ab.begin(), ab.begin() + std::min<size_t>(3, ab.size()));
                EXPECT_EQ(rows_of(lim), first3);
                resultset lim3;
                resultset_intersect3_limited(lim3, a, b, c, 0);
                EXPECT_EQ(rows_of(lim3), abc);
            }
        }
    }
}

// copy_rows writes what a walk of the set gives, in its order, cut at the
// room given, and answers the whole count either way.
TEST(resultset, copy_rows_writes_the_walk_up_to_the_room)
{
    const struct {
        std::vector<int> rows;
        int64_t room;
    } cases[] = {
        {{}, 4},
        {{0, 31, 32, 255}, 4},
        {{0, 31, 32, 255}, 2},
        {{7, 256, 300, 511, 512, 70000}, 8},
        {{7, 256, 300, 511, 512, 70000}, 3},
        {{5}, 0},
    };
    for (const auto& c : cases) {
        const resultset s = set_of(c.rows);
        std::vector<int> out(c.rows.size() + 1, -1);
        const int64_t n = s.copy_rows(out.data(), c.room);
        EXPECT_EQ(n, int64_t(c.rows.size()));
        const std::vector<int> walked = rows_of(s);
        const size_t written = std::min(walked.size(), size_t(c.room));
        EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + long(written)),
                  std::vector<int>(walked.begin(), walked.begin() + long(written)));
        EXPECT_EQ(out[written], -1) << "wrote past the room";
    }
}
