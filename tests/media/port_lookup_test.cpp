#include "call_port_fixture.h"
#include "media/call_port.h"
#include "media/call_port_map.h"
#include "media/port_lookup.h"
#include "system/threads.h"

namespace {

class port_lookup : public call_port_test {};

// Takes the port into use under the Call-ID (none when empty), as the
// server half's allocation leaves it.
void use_call_port(int index, const str& call_id, bool sending)
{
    call_port* port = get_call_port(index);
    port->index = index;
    port->sending = sending;
    port->call_id = call_id;
    if (!call_id.is_empty())
        call_port_map.emplace(call_id, index);
}

}  // namespace

TEST_F(port_lookup, resolves_numbers_and_call_ids_as_separate_elements)
{
    use_call_port(12, str("a84b4c76e66710@pc33"), false);
    use_call_port(7, str(), false);
    use_call_port(77, str(), false);
    use_call_port(5, str("77"), false);   // a Call-ID that reads as a number

    struct row {
        const char* number;
        const char* call_id;
        int expected;
        const char* log;   // the line expected, or nullptr
    } const rows[] = {
        {"12", "", 12, nullptr},                                       // in use
        {"13", "", -1, "lookup_index error: Call port index is 13"},   // free
        {" 7 ", "", 7, nullptr},                                       // blanks around
        {"\t7", "", 7, nullptr},
        {"007", "", 7, nullptr},                                       // digits alone, up to six
        {"000012", "", 12, nullptr},
        {"0000012", "", -1, "lookup_index error: Call port index is 1024"},   // seven: too many
        {"999999", "", -1, "lookup_index error: Call port index is 999999"},
        {"1024", "", -1, "lookup_index error: Call port index is 1024"},
        {"-1", "", -1, "lookup_index error: Call port index is -1"},
        {"", "", -1, "lookup_index error: Call port index is -1"},     // nothing named
        {"7x", "", -1, "lookup_index error: Call port index is -1"},   // not a number
        {"99999999999999999999", "", -1, "lookup_index error: Call port index is 1024"},
        {"-99999999999999999999", "", -1, "lookup_index error: Call port index is -1"},
        {"", "a84b4c76e66710@pc33", 12, nullptr},                      // mapped Call-ID
        {"", "unknown@pc33", -1, "lookup_index error: Call port index is -1"},
        // A numeric Call-ID never selects the port of that number: "77" is
        // port 5's Call-ID, and "12" is nobody's.
        {"", "77", 5, nullptr},
        {"", "12", -1, "lookup_index error: Call port index is -1"},
        // The Call-ID element wins over the number element.
        {"7", "a84b4c76e66710@pc33", 12, nullptr},
    };
    srv_run_mutex.lock("test", 1);
    for (const row& r : rows) {
        start_log_capture();
        EXPECT_EQ(lookup_index(port_reference{str(r.number), str(r.call_id)}), r.expected)
            << "'" << r.number << "' '" << r.call_id << "'";
        if (r.log)
            EXPECT_TRUE(log_has(r.log)) << r.log;
        else
            EXPECT_TRUE(captured_log().empty()) << r.number << " " << r.call_id;
    }
    srv_run_mutex.unlock("test", 2);
}

TEST_F(port_lookup, a_released_port_is_no_longer_found)
{
    use_call_port(3, str("c@h"), false);
    srv_run_mutex.lock("test", 1);
    EXPECT_EQ(lookup_index(str("3"), str()), 3);
    get_call_port(3)->index = -1;
    EXPECT_EQ(lookup_index(str("3"), str()), -1);
    EXPECT_EQ(lookup_index(str(), str("c@h")), -1);  // still mapped, but free
    EXPECT_TRUE(log_has("lookup_index error: Call port index is 3"));
    srv_run_mutex.unlock("test", 2);
}
