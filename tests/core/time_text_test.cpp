#include "core/time_text.h"

#include <gtest/gtest.h>

#include <string>

#include "core/log.h"
#include "log_fixture.h"

namespace {

std::string text_of(const str& s)
{
    return std::string(s.data(), static_cast<size_t>(s.length()));
}

class time_text_test : public log_fixture {};

TEST_F(time_text_test, hexadecimal_form)
{
    EXPECT_EQ(text_of(time_to_hex(time_ns(1))), "0100000000000000");
    EXPECT_EQ(text_of(time_to_hex(time_ms(0x0123456789abcdefull))), "efcdab8967452301");
    EXPECT_EQ(text_of(time_to_hex(time_ns(-1))), "ffffffffffffffff");
    EXPECT_EQ(time_from_hex(str("0100000000000000")).value, 1);
    EXPECT_EQ(time_from_hex(str("EFCDAB8967452301")).value, 0x0123456789abcdefll);
    EXPECT_EQ(time_from_hex(str()).value, 0);
    EXPECT_EQ(time_from_hex(str("01000000000000")).value, 0);          // 14 digits
    EXPECT_EQ(time_from_hex(str("010000000000000g")).value, 0);        // not hexadecimal
    EXPECT_EQ(time_from_hex(str("010000000000000000")).value, 0);      // 9 bytes
    const int64_t samples[] = {0, 1, 1700000000123456789ll, -5};
    for (int64_t v : samples)
        EXPECT_EQ(time_from_hex(time_to_hex(time_ns(v))).value, v);
}

TEST_F(time_text_test, seconds_with_milliseconds)
{
    struct case_ {
        uint64_t ms;
        const char* text;
    };
    const case_ cases[] = {{5, "0.005"}, {0, "0.000"}, {1005, "1.005"}, {1700000000123ull, "1700000000.123"},
                            {4294967295999ull, "4294967295.999"}, {20010ull, "20.010"}};
    for (const case_& c : cases) {
        EXPECT_EQ(text_of(format_seconds_ms(time_ms(c.ms))), c.text);
        EXPECT_EQ(parse_seconds_ms(str(c.text)).value, c.ms);
    }
    EXPECT_EQ(parse_seconds_ms(str("1.5")).value, 1005u);
    EXPECT_EQ(parse_seconds_ms(str("42")).value, 42000u);
    EXPECT_EQ(parse_seconds_ms(str("")).value, 0u);
}

// Stamps read back from a cell or a setting are cut as the text's
// point-separated fields are (runs of points, a field ending at CR or LF)
// and each read as an unsigned number; odd texts read the same way.
TEST_F(time_text_test, seconds_with_milliseconds_from_odd_texts)
{
    const char* const texts[] = {"..5.25", "5..25", "5.", ".", "..", " 7. 3", "+7.+3", "12\r.5", "12\n", "\r\n",
                                 "a.5", "4294967296.1", "1.2.3", "1.5abc", "\t9.\t8", "1.\r5", "-3.4", "7 .8",
                                 "12345678", "123456789.5", "1234567.890", "99999999999.1", "12345678\r.5",
                                 "1234567890.12345678", "12345678.+5", "1798765432..007"};
    for (const char* t : texts) {
        const str text(t);
        const uint64_t expected =
            uint64_t(text.field(0, '.').to_unsigned()) * 1000 + text.field(1, '.').to_unsigned();
        EXPECT_EQ(parse_seconds_ms(text).value, expected) << t;
    }
    EXPECT_EQ(parse_seconds_ms(str("..5.25")).value, 5025u);
    EXPECT_EQ(parse_seconds_ms(str("12\r.5")).value, 12005u);
    EXPECT_EQ(parse_seconds_ms(str("4294967296.1")).value, 1u);
}

TEST_F(time_text_test, clock_log_lines)
{
    set_log_level(fac_general, str("7"));
    log_scheduler_precision();
    log_tick(time_ns(1));
    set_log_level(fac_general, str("8"));
    log_scheduler_precision();
    ASSERT_EQ(global_log.records.size(), 2u);
    EXPECT_EQ(text_of(global_log.records[0].text), "tick: 0100000000000000");
    EXPECT_EQ(global_log.records[0].level, 5);
    EXPECT_EQ(text_of(global_log.records[1].text),
              "Scheduler precision is " + std::to_string(scheduler_precision_us) + " us");
    EXPECT_EQ(global_log.records[1].level, 8);
}

}  // namespace
