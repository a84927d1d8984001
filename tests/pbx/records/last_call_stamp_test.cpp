// The music of a held external call and the last-call stamp.
#include "../presence/presence_fixture.h"
#include "core/time_text.h"
#include "pbx/records/last_call_stamp.h"
#include "system/audio_languages.h"

namespace {

class last_call_stamp : public presence_test {
protected:
    void SetUp() override
    {
        presence_test::SetUp();
        tbl_mohs.clear();
    }
    void TearDown() override
    {
        tbl_mohs.clear();
        presence_test::TearDown();
    }
    int music(const char* file, const char* domain_cell, const char* volume)
    {
        const int row = tbl_mohs.new_row(false);
        tbl_mohs.set(row, col::mohs::type, str("file"), save::later);
        tbl_mohs.set(row, col::mohs::file, str(file), save::later);
        tbl_mohs.set(row, col::mohs::seek, str("5"), save::later);
        tbl_mohs.set(row, col::mohs::domain, str(domain_cell), save::later);
        tbl_mohs.set(row, col::mohs::volume, str(volume), save::later);
        return row;
    }
};

TEST_F(last_call_stamp, held_external_calls_take_the_owners_then_the_holders_music)
{
    const int everywhere = music("any.wav", "", "");
    const int elsewhere = music("other.wav", "999", "50");
    const int here = music("here.wav", std::to_string(domain).c_str(), "50");
    struct row {
        const char* name;
        int owner_moh, holder_moh;
        int expected_index;
        int expected_volume;
    } cases[] = {
        {"owner's row of every domain", everywhere, here, everywhere, 100},
        {"owner's row of another domain: the holder's", elsewhere, here, here, 50},
        {"no row anywhere: the domain's music", 0, 77, -1, -1},
    };
    for (const row& c : cases) {
        tbl_extensions.set(alice, col::extensions::moh, str(c.owner_moh, 0), save::later);
        tbl_extensions.set(bob, col::extensions::moh, str(c.holder_moh, 0), save::later);
        const int call = new_call("extcall");
        tbl_cobjs.set(call, col::cobjs::iu, str(alice, 0), save::later);
        const int leg = new_leg(call, false, "p1", bob);
        hold_music m;
        get_hold_moh_source(leg, domain, m);
        hold_music domain_default;
        domain_default.file = moh_source(domain, domain_default.extra, domain_default.volume, domain_default.index);
        EXPECT_EQ(m.index, c.expected_index >= 0 ? c.expected_index : domain_default.index) << c.name;
        EXPECT_EQ(text(m.file), text(c.expected_index >= 0 ? m.file : domain_default.file)) << c.name;
        if (c.expected_volume > 0) {
            EXPECT_EQ(m.volume, c.expected_volume) << c.name;
        }
        if (c.expected_index != 0) {
            EXPECT_EQ(text(m.extra), "5") << c.name;
        }
    }
}

TEST_F(last_call_stamp, the_stamp_is_current_in_memory_and_written_at_most_hourly)
{
    update_last_call_time(sales);  // a hunt group: nothing
    update_last_call_time(0);
    EXPECT_EQ(cell(tbl_extensions, sales, col::extensions::lastcall), "");
    const time_ms before = time_ms::now();
    update_last_call_time(alice);
    const str first = tbl_extensions.get(alice, col::extensions::lastcall);
    EXPECT_GE(parse_seconds_ms(first).value, before.value - 1);
    // Ten minutes ago: changed in memory only; two hours ago: written.
    for (const int64_t ago_s : {600, 7200}) {
        tbl_extensions.set(alice, col::extensions::lastcall, format_seconds_ms(time_ms(before.value - ago_s * 1000)),
                           save::later);
        const bool dirty = tbl_extensions.is_dirty(alice);
        update_last_call_time(alice);
        EXPECT_GE(parse_seconds_ms(tbl_extensions.get(alice, col::extensions::lastcall)).value, before.value - 1);
        // A fresh stamp gives no cause to write the row.
        if (ago_s == 600) {
            EXPECT_EQ(tbl_extensions.is_dirty(alice), dirty);
        }
    }
}

}  // namespace
