// The catalogue of the messages between the halves, every message of it
// through the one encoder and the one decoder: a value for each field, of
// its kind (two for a list), encoded in the catalogue's order, decoded back
// equal; decoded again from the elements reversed and with tags the
// message does not declare between them, equal as well.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "system/bridge/srv_catalogue.h"

namespace {

str sample(const bridge_field& f, int n)
{
    const std::string tail = std::to_string(f.tag) + "-" + std::to_string(n);
    switch (f.kind) {
    case bridge_kind::text: return str(("t" + tail).c_str());
    case bridge_kind::integer: return str(std::to_string(n == 0 ? -int(f.tag) : int(f.tag) * 1000).c_str());
    case bridge_kind::flag: return str(n == 0 ? "true" : "false");
    case bridge_kind::raw: return str(std::string("\x00\xff", 2).append(tail).c_str(), int(tail.size()) + 2);
    case bridge_kind::group: return tlv_encode(1, str(tail.c_str()));
    }
    return str();
}

bridge_values samples(std::span<const bridge_field> fields)
{
    bridge_values values;
    for (const bridge_field& f : fields)
        for (int n = 0; n < (f.list ? 2 : 1); n++)
            values.emplace_back(&f, sample(f, n));
    return values;
}

// The elements of the value of a one-element message.
str inner(const str& message, int& outer_tag)
{
    str rest = message, value;
    EXPECT_TRUE(tlv_decode_next(rest, outer_tag, value));
    EXPECT_TRUE(rest.is_empty());
    return value;
}

void expect_equal(const bridge_values& got, const bridge_values& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_EQ(got[i].first, want[i].first) << i;
        EXPECT_TRUE(got[i].second == want[i].second) << want[i].first->name;
    }
}

void round_trip(const srv_catalogue_entry& e)
{
    SCOPED_TRACE(std::string(e.operation) + " (" + std::to_string(e.tag) + ")");
    const bridge_values values = samples(e.fields);
    const str message = bridge_encode(e.tag, e.fields, values);
    int outer = -1;
    const str elements = inner(message, outer);
    EXPECT_EQ(outer, e.tag);
    expect_equal(bridge_decode(e.fields, elements), values);

    // In any order, with unknown tags among them: a tag no field of the
    // message has goes before every element.
    int unknown = 0;
    while (unknown < 256 && bridge_find_field(e.fields, unknown) != nullptr)
        unknown++;
    ASSERT_LT(unknown, 256);
    str reversed;
    str rest = elements, value;
    int tag = 0;
    std::vector<std::pair<int, str>> parts;
    while (tlv_decode_next(rest, tag, value))
        parts.emplace_back(tag, value);
    // Lists keep their own order: reverse whole runs of fields, not the
    // values of one list.
    std::vector<std::vector<std::pair<int, str>>> runs;
    for (const auto& p : parts) {
        if (runs.empty() || runs.back().front().first != p.first)
            runs.emplace_back();
        runs.back().push_back(p);
    }
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        tlv_append(reversed, unknown, str("skip me"));
        for (const auto& [t, v] : *run)
            tlv_append(reversed, t, v);
    }
    bridge_reader reader(e.fields, reversed);
    while (reader.next(value) != nullptr) {
    }
    EXPECT_EQ(reader.skipped(), int(runs.size()));
    expect_equal(bridge_decode(e.fields, reversed), values);
}

}  // namespace

TEST(bridge_catalogue, every_command_and_event_encodes_and_decodes_back)
{
    for (const srv_catalogue_entry& e : srv_command_catalogue)
        round_trip(e);
    for (const srv_catalogue_entry& e : srv_event_catalogue)
        round_trip(e);
}

// One tag is one field within a message: the decoder could not tell two
// fields of one tag apart. And each message has a field list.
TEST(bridge_catalogue, a_message_declares_each_tag_once)
{
    auto check = [](const srv_catalogue_entry& e) {
        std::set<int> seen;
        for (const bridge_field& f : e.fields)
            EXPECT_TRUE(seen.insert(f.tag).second) << e.operation << ": tag " << int(f.tag) << " twice";
    };
    for (const srv_catalogue_entry& e : srv_command_catalogue)
        check(e);
    for (const srv_catalogue_entry& e : srv_event_catalogue)
        check(e);
}

TEST(bridge_catalogue, a_single_field_keeps_its_last_value_and_a_list_every_value)
{
    const std::span<const bridge_field> fields = dialog_request_fields::set_listener;
    str elements;
    tlv_append(elements, tlv_port_number, str("4"));
    tlv_append(elements, dialog_request_fields::add.tag, str("5"));
    tlv_append(elements, tlv_port_number, str("6"));
    tlv_append(elements, dialog_request_fields::add.tag, str("7"));
    const bridge_values got = bridge_decode(fields, elements);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, &fields[0]);
    EXPECT_TRUE(got[0].second == "6");
    EXPECT_TRUE(got[1].second == "5");
    EXPECT_TRUE(got[2].second == "7");
}
