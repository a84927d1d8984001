// The index of registrations by source address: Call-IDs under each address
// in the order they were listed, with counts, whatever the order in which
// pairs are added and removed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sip/registration_intake.h"

namespace {

using listing = std::vector<std::pair<std::string, std::string>>;

// The model: pairs in the order they were first listed.
void model_add(listing& model, const std::string& key, const std::string& call_id)
{
    for (const auto& pair : model)
        if (pair.first == key && pair.second == call_id)
            return;
    model.emplace_back(key, call_id);
}

void model_remove(listing& model, const std::string& key, const std::string& call_id)
{
    for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->first == key && it->second == call_id) {
            model.erase(it);
            return;
        }
    }
}

std::vector<std::string> model_under(const listing& model, const std::string& key)
{
    std::vector<std::string> out;
    for (const auto& pair : model)
        if (pair.first == key)
            out.push_back(pair.second);
    return out;
}

std::vector<std::string> index_under(registration_address_index& index, const std::string& key)
{
    std::vector<std::string> out;
    auto [from, to] = index.equal_range(str(key.c_str()));
    for (auto it = from; it != to; ++it)
        out.emplace_back(it->second.data(), size_t(it->second.length()));
    return out;
}

struct step {
    bool add;
    const char* key;
    const char* call_id;
};

void check_steps(const std::vector<step>& steps, const char* name)
{
    const std::vector<std::string> keys = {"10.0.0.1:5060", "10.0.0.2:5060", "10.0.0.3:5060"};
    registration_address_index index;
    listing model;
    int n = 0;
    for (const step& s : steps) {
        if (s.add) {
            index.add(str(s.key), str(s.call_id));
            model_add(model, s.key, s.call_id);
        } else {
            index.remove(str(s.key), str(s.call_id));
            model_remove(model, s.key, s.call_id);
        }
        n++;
        EXPECT_EQ(index.size(), model.size()) << name << " step " << n;
        for (const std::string& key : keys) {
            EXPECT_EQ(index_under(index, key), model_under(model, key)) << name << " step " << n << " " << key;
            EXPECT_EQ(index.count(str(key.c_str())), model_under(model, key).size()) << name << " step " << n;
        }
    }
}

}  // namespace

TEST(registration_address_index, keeps_listing_order_and_counts_through_adds_and_removes)
{
    const char* a = "10.0.0.1:5060";
    const char* b = "10.0.0.2:5060";
    const char* c = "10.0.0.3:5060";
    const struct {
        const char* name;
        std::vector<step> steps;
    } cases[] = {
        {"one key, newest removed then added behind",
         {{true, a, "1"}, {true, a, "2"}, {true, a, "3"}, {false, a, "3"}, {true, a, "4"}, {false, a, "4"},
          {false, a, "2"}, {true, a, "5"}}},
        {"oldest and middle removed",
         {{true, a, "1"}, {true, a, "2"}, {true, a, "3"}, {false, a, "1"}, {true, a, "4"}, {false, a, "3"},
          {true, a, "5"}}},
        {"a key emptied and listed again",
         {{true, a, "1"}, {false, a, "1"}, {true, a, "2"}, {true, a, "3"}, {false, a, "3"}, {false, a, "2"},
          {true, a, "6"}}},
        {"keys side by side",
         {{true, b, "1"}, {true, a, "2"}, {true, c, "3"}, {true, b, "4"}, {true, a, "5"}, {false, b, "4"},
          {true, b, "6"}, {false, a, "5"}, {false, a, "2"}, {true, a, "7"}, {true, c, "8"}, {false, c, "3"}}},
        {"repeats and unknown pairs change nothing",
         {{true, a, "1"}, {true, a, "1"}, {true, a, "2"}, {true, a, "1"}, {false, a, "9"}, {false, b, "1"},
          {true, a, "3"}}},
    };
    for (const auto& c : cases)
        check_steps(c.steps, c.name);
}

TEST(registration_address_index, a_long_mixed_run_matches_the_model)
{
    // A fixed pseudo-random run over three keys and a few Call-IDs each.
    static const char* const keys[] = {"10.0.0.1:5060", "10.0.0.2:5060", "10.0.0.3:5060"};
    static const char* const ids[] = {"c0", "c1", "c2", "c3", "c4", "c5"};
    std::vector<step> steps;
    uint32_t state = 12345;
    for (int i = 0; i < 600; i++) {
        state = state * 1103515245u + 12345u;
        const uint32_t r = state >> 8;
        steps.push_back({(r & 3) != 0 && (r & 3) != 3 ? true : (r & 8) != 0, keys[(r >> 4) % 3], ids[(r >> 7) % 6]});
    }
    check_steps(steps, "mixed");
}
