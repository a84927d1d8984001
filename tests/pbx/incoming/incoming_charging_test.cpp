// Incoming trunk calls are charged by the inbound rates of the domain's
// bill plan.
#include <gtest/gtest.h>

#include "pbx/call_test_fixture.h"
#include "pbx/billing/rates.h"
#include "pbx/incoming/incoming_calls.h"
#include "pbx/incoming/incoming_routing.h"
#include "pbx/incoming/incoming_source.h"

namespace {

class incoming_charging_test : public call_test {
protected:
    void SetUp() override
    {
        call_test::SetUp();
        tbl_billcfg.clear();
        load_all_rates();
        take_posted_commands();
    }
    void TearDown() override
    {
        tbl_billcfg.clear();
        load_all_rates();
        clear_hangup_timeouts();
        call_test::TearDown();
    }
    // A call from the carrier trunk to extension 41.
    int trunk_call_to_bob()
    {
        const int trunk = tbl_trunks.new_row(false);
        tbl_trunks.set(trunk, col::trunks::name, str("carrier"), save::later);
        tbl_trunks.set(trunk, col::trunks::domain, str(domain, 0), save::later);
        incoming_call_event e;
        e.port = str("7");
        e.call_id = str("inv-1@192.0.2.9");
        e.called_uri = sip_uri(str("sip:41@calls.example.com"));
        e.from = name_addr(str("<sip:+12125550140@carrier.example.net>;tag=f1"));
        e.to = name_addr(str("<sip:41@calls.example.com>"));
        e.source_text = str("udp:192.0.2.9:5070");
        e.trunk = str(trunk, 0);
        incoming_identity id;
        id.domain = domain;
        id.caller = name_addr(str("<sip:+12125550140@carrier.example.net>"));
        id.trunk = trunk;
        id.source = str("from");
        take_in_incoming_call(e, id);
        const resultset calls = tbl_cobjs.all_rows();
        return calls.size() == 1 ? tbl_cobjs.get(*calls.begin(), col::cobjs::leg).to_int() : 0;
    }
};

TEST_F(incoming_charging_test, an_inbound_rate_is_written_to_the_trunk_leg)
{
    const int plan = tbl_billcfg.new_row(false);
    const char* rates = "out,*,0.50,60,,\nin,*,0.02,30,0.10,I\n";
    tbl_billcfg.set(plan, col::billcfg::rates, str(rates), save::later);
    tbl_domains.set(domain, col::domains::bill_plan, str(plan, 0), save::later);
    load_rates(plan, str(rates));

    const int leg = trunk_call_to_bob();
    ASSERT_NE(leg, 0);
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cp), "0.02");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cd), "30");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cn), "0.1");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rate), "in");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cu), std::to_string(bob));
}

TEST_F(incoming_charging_test, without_an_inbound_rate_the_call_is_not_charged)
{
    const int plan = tbl_billcfg.new_row(false);
    tbl_billcfg.set(plan, col::billcfg::rates, str("out,*,0.50,60,,\n"), save::later);
    tbl_domains.set(domain, col::domains::bill_plan, str(plan, 0), save::later);
    load_all_rates();

    const int leg = trunk_call_to_bob();
    ASSERT_NE(leg, 0);
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::cd), "");
    EXPECT_EQ(cell(tbl_legs, leg, col::legs::rate), "");
}

}  // namespace
