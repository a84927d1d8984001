// The voice phrase builder: digits, keys, numbers, decimals, times, dates
// and telephone numbers as prompt lists.
#include "pbx/phrases/voice_phrases.h"

#include <ctime>

#include "../call_test_fixture.h"

namespace {

std::string s(const str& v) { return std::string(v.data(), size_t(v.length())); }

// "bi_3 bi_dot" -> "$a/bi_3.wav $a/bi_dot.wav": the tables name prompts.
std::string prompts(const std::string& names)
{
    std::string out, word;
    auto flush = [&]() {
        if (word.empty())
            return;
        if (!out.empty())
            out += ' ';
        out += (word.rfind("space", 0) == 0 || word.rfind("audio_", 0) == 0) ? word : "$a/" + word + ".wav";
        word.clear();
    };
    for (char c : names) {
        if (c == ' ')
            flush();
        else
            word += c;
    }
    flush();
    return out;
}

TEST(voice_phrases, dial_strings)
{
    EXPECT_FALSE(is_dial_string(str()));
    EXPECT_FALSE(is_dial_string(str("12a")));
    EXPECT_TRUE(is_dial_string(str("+49-89.1")));
    EXPECT_TRUE(is_dial_string(str("*#0")));
    EXPECT_EQ(s(say_digits(str("1a#"))), prompts("bi_1 bi_pound"));
    EXPECT_EQ(s(say_digits(str("+-.*"))), prompts("bi_plus bi_minus bi_dot bi_star"));
    EXPECT_EQ(s(say_digits_lang(str("7"), str("de"))), "audio_de/bi_7.wav");
    EXPECT_EQ(s(say_digits(str("abc"))), "");
}

TEST(voice_phrases, keys)
{
    EXPECT_EQ(s(say_press_digit(10)), "");
    EXPECT_EQ(s(say_press_digit(-1)), "");
    EXPECT_EQ(s(say_press_digit(4)), "$a/bi_press_4.wav");
    EXPECT_EQ(s(say_press_key(str("#"), str())), "$a/bi_press_pound.wav");
    EXPECT_EQ(s(say_press_key(str("*"), str())), "$a/bi_press_star.wav");
    EXPECT_EQ(s(say_press_key(str("5"), str("fr"))), "audio_fr/bi_press_5.wav");
}

TEST(voice_phrases, numbers)
{
    struct row {
        int64_t n;
        const char* language;
        const char* spoken;
    } const rows[] = {
        {0, "", "bi_0"},
        {21, "de", "bi_21"},
        {23, "en", "bi_23"},
        {24, "de", "bi_4 mb_and bi_20"},
        {31, "de", "bi_1n mb_and bi_30"},
        {45, "de", "bi_5 mb_and bi_40"},
        {45, "en", "bi_40 bi_5"},
        {30, "de", "bi_30"},
        {100, "en", "bi_100"},
        {250, "en", "bi_2 bi_100 bi_50"},
        {1000, "en", "bi_1 bi_1000"},
        {2024, "en", "bi_2000 bi_20 bi_4"},
        {2000, "en", "bi_2000"},
        {2099, "en", "bi_2 bi_1000 bi_90 bi_9"},
        {999999, "en", "bi_9 bi_100 bi_90 bi_9 bi_1000 bi_9 bi_100 bi_90 bi_9"},
        {1000000, "en", ""},
        {-7, "en", "bi_minus bi_7"},
        {-1000000, "en", ""},
        {INT64_MIN, "en", ""},
        {INT64_MAX, "en", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.n);
        const std::string expected = prompts(r.spoken);
        EXPECT_EQ(s(say_number(r.n, str(r.language))), expected);
    }
}

// Twenty nines, digit by digit.
#define NINE_5 "bi_9 bi_9 bi_9 bi_9 bi_9"
#define NINE_20 NINE_5 " " NINE_5 " " NINE_5 " " NINE_5

TEST(voice_phrases, decimals)
{
    struct row {
        const char* text;
        const char* spoken;
    } const rows[] = {
        {"12", "bi_12"},
        {"3.05", "bi_3 bi_dot bi_0 bi_5"},
        {"3.5", "bi_3 bi_dot bi_5"},
        {"3.00", "bi_3 bi_dot bi_0 bi_0"},
        {"-0.05", "bi_minus bi_0 bi_dot bi_0 bi_5"},
        {"-12.5", "bi_minus bi_12 bi_dot bi_5"},
        {"3..5", "bi_3 bi_dot bi_5"},
        {"x.5", "bi_0 bi_dot bi_5"},
        {"7.", "bi_7"},
        {"+7", "bi_7"},
        {" 7.5\r\n", "bi_7 bi_dot bi_5"},
        {"\t-1.5 ", "bi_minus bi_1 bi_dot bi_5"},
        // A part of a million and more is read digit by digit.
        {"999999.5", "bi_9 bi_100 bi_90 bi_9 bi_1000 bi_9 bi_100 bi_90 bi_9 bi_dot bi_5"},
        {"1000000", "bi_1 bi_0 bi_0 bi_0 bi_0 bi_0 bi_0"},
        {"0012345678.25", "bi_1 bi_2 bi_3 bi_4 bi_5 bi_6 bi_7 bi_8 bi_dot bi_20 bi_5"},
        {"1.0012345678", "bi_1 bi_dot bi_0 bi_0 bi_1 bi_2 bi_3 bi_4 bi_5 bi_6 bi_7 bi_8"},
        {"99999999999999999999.5", NINE_20 " bi_dot bi_5"},
        {"1.99999999999999999999", "bi_1 bi_dot " NINE_20},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(s(say_decimal(str(r.text), str("en"))), prompts(r.spoken));
    }
    EXPECT_EQ(s(say_decimal(str("12"), str())), s(say_number(12, str())));
}

TEST(voice_phrases, times)
{
    struct row {
        const char* time;
        const char* language;
        const char* spoken;
    } const rows[] = {
        {"13:00", "de", "bi_13 bi_oclock"},
        {"9:05", "de", "bi_9 bi_oclock bi_5"},
        {"13:00", "en", "bi_1 bi_oclock bi_pm"},
        {"14:30", "uk", "bi_2 bi_30 bi_pm"},
        {"0:05", "au", "bi_12 bi_0 bi_5 bi_am"},
        {"12:00", "en", "bi_12 bi_oclock bi_pm"},
        {"11:59:30", "en", "bi_11 bi_50 bi_9 bi_am"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.time) + " " + r.language);
        EXPECT_EQ(s(say_time(str(r.time), str(r.language))), prompts(r.spoken));
    }
    EXPECT_EQ(s(say_local_time(str("2026 03 10 14:30:00 3"), str("de"))), prompts("bi_14 bi_oclock bi_30"));
}

time_ms at(int year, int month, int day, int hour)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    return time_ms(uint64_t(timegm(&t)) * 1000);
}

TEST(voice_phrases, dates_relative_to_now)
{
    const str zone("GMT");
    const time_ms now = at(2026, 3, 10, 15);
    EXPECT_EQ(s(say_date(at(2026, 3, 10, 9), now, str("de"), zone)), prompts("bi_today bi_9 bi_oclock"));
    EXPECT_EQ(s(say_date(at(2026, 3, 9, 9), now, str("de"), zone)), prompts("bi_yesterday bi_9 bi_oclock"));
    EXPECT_EQ(s(say_date(at(2026, 2, 5, 9), now, str("de"), zone)),
              prompts("bi_feb bi_5th space10 bi_9 bi_oclock"));
    EXPECT_EQ(s(say_date(at(2025, 12, 24, 9), now, str("de"), zone)),
              prompts("bi_dec bi_24th bi_2000 bi_5 mb_and bi_20 space10 bi_9 bi_oclock"));
    // On 1 January the last day of the year before keeps its year.
    EXPECT_EQ(s(say_date(at(2025, 12, 31, 9), at(2026, 1, 1, 8), str("de"), zone)),
              prompts("bi_dec bi_31th bi_2000 bi_5 mb_and bi_20 space10 bi_9 bi_oclock"));
}

class phone_numbers : public call_test {};

TEST_F(phone_numbers, groups_and_chunks)
{
    const int call = new_call("acd");
    tbl_cobjs.set(call, col::cobjs::lang, str("en"), save::later);
    struct row {
        const char* number;
        const char* spoken;
    } const rows[] = {
        {"123", "bi_1 bi_2 bi_3"},
        {"1234", "bi_1 bi_2 bi_3 bi_4"},
        {"1234567", "bi_1 bi_2 bi_3 space5 bi_4 bi_5 bi_6 bi_7"},
        {"1234567890", "bi_1 bi_2 bi_3 space5 bi_4 bi_5 bi_6 space5 bi_7 bi_8 bi_9 bi_0"},
        {"12345", "bi_1 bi_2 bi_3 space5 bi_4 bi_5"},
        {"12345678", "bi_1 bi_2 bi_3 bi_4 space5 bi_5 bi_6 bi_7 bi_8"},
        {"12-3456", "bi_1 bi_2 space5 bi_3 bi_4 bi_5 bi_6"},
        {"12--34", "bi_1 bi_2 space5 space5 bi_3 bi_4"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.number);
        EXPECT_EQ(s(say_phone_number(call, domain, str(r.number))), prompts(r.spoken));
    }
    // A French pair is a number unless it starts with a zero.
    tbl_cobjs.set(call, col::cobjs::lang, str("fr"), save::later);
    EXPECT_EQ(s(say_phone_number(call, domain, str("45-05"))), prompts("bi_40 bi_5 space5 bi_0 bi_5"));
}

}  // namespace
