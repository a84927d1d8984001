// Event 3: a trunk's address, white-listed in the control half's access
// lists as the server half asks, and malformed events dropped.
#include "core/tlv_message.h"
#include "net/access_list.h"
#include "system/bridge/srv_catalogue.h"
#include "server/trusted_commands.h"
#include "server_fixture.h"
#include "system/threads.h"

namespace {

// The value of the one event 3 posted since the queue was last emptied.
str take_trusted_event()
{
    event_queue.mutex.lock("take_trusted_event", 1);
    std::vector<str> taken;
    taken.swap(event_queue.events);
    event_queue.mutex.unlock("take_trusted_event", 2);
    str found;
    for (str outer : taken) {
        int tag = 0;
        str value;
        while (tlv_decode_next(outer, tag, value))
            if (tag == evt_trusted_address)
                found = value;
    }
    return found;
}

// The handler runs in the job thread, which holds the control half's lock.
void handle(const str& value)
{
    ctrl_run_mutex.lock("trusted_addresses", 1);
    handle_trusted_address(value);
    ctrl_run_mutex.unlock("trusted_addresses", 2);
}

ip_address address(const char* text, int port)
{
    return ip_address(parse_ip(str(text)), port);
}

class trusted_addresses : public server_test {
protected:
    void SetUp() override
    {
        server_test::SetUp();
        clear_access_lists();
        take_trusted_event();
    }
    void TearDown() override
    {
        clear_access_lists();
        server_test::TearDown();
    }
};

}  // namespace

TEST_F(trusted_addresses, a_port_narrows_the_entry_to_that_port)
{
    struct {
        const char* address;
        int port;
        int list;
        const char* same_port_other_list;
    } cases[] = {
        {"198.51.100.1", 5060, 1, "udp"},
        {"2001:db8::5", 5061, 2, "tcp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        out_trusted_address(address(c.address, c.port), c.list, 0, str("Trunk carrier"));
        const str value = take_trusted_event();
        ASSERT_FALSE(value.is_empty());
        handle(value);
        EXPECT_EQ(check_address_lists(address(c.address, c.port), c.list), 1);
        EXPECT_EQ(check_address_lists(address(c.address, c.port + 1), c.list), 0);
        EXPECT_EQ(check_address_lists(address(c.address, c.port), 3 - c.list), 0);
    }
    // Without a port the whole address is trusted, on every port.
    out_trusted_address(address("192.0.2.30", 0), 2, 0, str("Trunk carrier"));
    handle(take_trusted_event());
    EXPECT_EQ(check_address_lists(address("192.0.2.30", 5060), 2), 1);
    EXPECT_EQ(check_address_lists(address("192.0.2.30", 40000), 2), 1);
    EXPECT_EQ(check_address_lists(address("192.0.2.31", 5060), 2), 0);
}

TEST_F(trusted_addresses, malformed_events_are_dropped)
{
    const str good_address = tlv_encode(tlv_ip_address, parse_ip(str("192.0.2.40")));
    const str cases[] = {
        tlv_encode(tlv_ip_address, str("\x01\x02\x03", 3)) + tlv_encode_int(107, 1),
        good_address + tlv_encode(tlv_port, str("70000")) + tlv_encode_int(107, 1),
        good_address + tlv_encode(tlv_port, str("-1")) + tlv_encode_int(107, 1),
        good_address + tlv_encode_int(107, 9),
        good_address,   // no list
        good_address + tlv_encode_int(107, 1) + tlv_encode(48, str("forever")),
    };
    for (const str& value : cases) {
        reset_log();
        handle(value);
        EXPECT_EQ(check_address_lists(address("192.0.2.40", 5060), 1), 0);
    }
}
