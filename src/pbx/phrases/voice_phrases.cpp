// See voice_phrases.h. The number rules follow how the recordings are cut:
// one prompt for every number up to 23, tens and units above, hundreds and
// thousands as words, and a single "two thousand" prompt so that the years
// of this century read naturally.
#include "pbx/phrases/voice_phrases.h"

#include "core/format.h"
#include "pbx/call/call_language.h"
#include "pbx/number/number_formats.h"
#include "pbx/locale/timezones.h"

namespace {

// The largest number that has words: below a million.
constexpr int64_t largest_spoken = 999999;

void add_item(str& list, const str& item)
{
    if (item.is_empty())
        return;
    if (!list.is_empty())
        list.append_char(' ');
    list.append(item);
}

str number_prompt(int64_t n)
{
    return format("$a/bi_%s.wav", format_arg_str(str(n, 0)));
}

// The decimal value of a text of digits, or -1 when it has no digit, a
// byte other than a digit, or more digits than any spoken number has.
int64_t small_decimal(const str& text)
{
    if (text.is_empty() || !text.is_digits())
        return text.is_empty() ? 0 : -1;
    int start = 0;
    while (start < text.length() - 1 && text.at(start) == '0')
        start++;
    if (text.length() - start > 7)
        return -1;
    return text.substr_from(start).to_int64();
}

// A prefix field of the text read as a non-negative number: a text that
// is not numeric reads 0, one too long to say reads -1.
int64_t field_value(const str& text)
{
    int digits = 0;
    while (digits < text.length() && text.at(digits) >= '0' && text.at(digits) <= '9')
        digits++;
    if (digits == 0)
        return 0;
    return small_decimal(text.left(digits));
}

// The digits that begin a field.
str leading_digits(const str& text)
{
    int digits = 0;
    while (digits < text.length() && text.at(digits) >= '0' && text.at(digits) <= '9')
        digits++;
    return text.left(digits);
}

// A part of an amount, its leading digits read as a whole number (none
// reads 0). A million and more has no words: its digits are spoken one
// by one, so that a large balance is not read as nothing.
str say_amount_part(const str& text, const str& language)
{
    const str digits = leading_digits(text);
    const int64_t value = small_decimal(digits);
    if (value >= 0 && value <= largest_spoken)
        return say_number(value, language);
    int start = 0;
    while (start < digits.length() - 1 && digits.at(start) == '0')
        start++;
    return say_digits(digits.substr_from(start));
}

bool twelve_hour_clock(const str& language)
{
    return language == "en" || language == "au" || language == "uk";
}

const str& month_prompt(int index)
{
    // Function-local statics are built once, safely against two threads.
    static const str months[12] = {"$a/bi_jan.wav", "$a/bi_feb.wav", "$a/bi_mar.wav", "$a/bi_apr.wav",
                                   "$a/bi_may.wav", "$a/bi_jun.wav", "$a/bi_jul.wav", "$a/bi_aug.wav",
                                   "$a/bi_sep.wav", "$a/bi_oct.wav", "$a/bi_nov.wav", "$a/bi_dec.wav"};
    if (index < 0 || index > 11)
        index = 0;
    return months[index];
}

// The groups of a display form cut at every '-', empty ones kept.
std::vector<str> dash_groups(const str& text)
{
    std::vector<str> groups;
    int start = 0;
    for (int i = 0; i <= text.length(); i++)
        if (i == text.length() || text.at(i) == '-') {
            groups.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    return groups;
}

str say_group(const str& group, const str& language)
{
    const int length = group.length();
    if (length == 2 && language == "fr" && group.is_digits() && group.at(0) != '0')
        return say_number(group.to_int(), language);
    str list;
    int pos = 0;
    while (pos < length) {
        int size = 3;
        if (length % 4 == 0)
            size = 4;
        else if (length % 3 == 1 && pos == length - 4)
            size = 4;
        if (pos > 0)
            add_item(list, str("space5"));
        add_item(list, say_digits(group.substr(pos, size)));
        pos += size;
    }
    return list;
}

}  // namespace

bool is_dial_char(unsigned char c)
{
    return (c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == '-' || c == '.';
}

bool is_dial_string(const str& text)
{
    if (text.is_empty())
        return false;
    for (int i = 0; i < text.length(); i++)
        if (!is_dial_char(text.at(i)))
            return false;
    return true;
}

str say_digits_lang(const str& text, const str& language)
{
    const str folder = language.is_empty() ? str("$a") : format("audio_%s", format_arg_str(language));
    str list;
    for (int i = 0; i < text.length(); i++) {
        const unsigned char c = text.at(i);
        const char* name = nullptr;
        switch (c) {
        case '*':
            name = "star";
            break;
        case '#':
            name = "pound";
            break;
        case '+':
            name = "plus";
            break;
        case '-':
            name = "minus";
            break;
        case '.':
            name = "dot";
            break;
        default:
            break;
        }
        if (name)
            add_item(list, format("%s/bi_%s.wav", format_arg_str(folder), format_arg_cstr(name)));
        else if (c >= '0' && c <= '9')
            add_item(list, format("%s/bi_%s.wav", format_arg_str(folder), format_arg_str(str(char(c), 1))));
    }
    return list;
}

str say_digits(const str& text)
{
    return say_digits_lang(text, str());
}

str say_press_digit(int digit)
{
    if (digit < 0 || digit > 9)
        return str();
    return format("$a/bi_press_%d.wav", format_arg_int(digit));
}

str say_press_key(const str& key, const str& language)
{
    str name = key;
    if (key == "#")
        name = str("pound");
    else if (key == "*")
        name = str("star");
    if (language.is_empty())
        return format("$a/bi_press_%s.wav", format_arg_str(name));
    return format("audio_%s/bi_press_%s.wav", format_arg_str(language), format_arg_str(name));
}

str say_number(int64_t n, const str& language)
{
    if (n < -largest_spoken || n > largest_spoken)
        return str();
    if (n < 0) {
        str list("$a/bi_minus.wav");
        add_item(list, say_number(-n, language));
        return list;
    }
    if (n <= 23)
        return number_prompt(n);
    if (n <= 99) {
        const int64_t units = n % 10;
        const int64_t tens = n - units;
        if (language == "de") {
            str list;
            if (units == 1)
                list = str("$a/bi_1n.wav $a/mb_and.wav ");
            else if (units > 1)
                list = format("$a/bi_%s.wav $a/mb_and.wav ", format_arg_str(str(units, 0)));
            list.append(number_prompt(tens));
            return list;
        }
        str list = number_prompt(tens);
        if (units > 0)
            add_item(list, number_prompt(units));
        return list;
    }
    if (n <= 999) {
        const int64_t hundreds = n / 100;
        str list = hundreds == 1 ? str("$a/bi_100.wav") : number_prompt(hundreds) + str(" $a/bi_100.wav");
        if (n - 100 * hundreds > 0)
            add_item(list, say_number(n - 100 * hundreds, language));
        return list;
    }
    if (n >= 2000 && n <= 2098) {
        str list("$a/bi_2000.wav");
        if (n > 2000)
            add_item(list, say_number(n - 2000, language));
        return list;
    }
    const int64_t thousands = n / 1000;
    str list = say_number(thousands, language);
    add_item(list, str("$a/bi_1000.wav"));
    if (n - 1000 * thousands > 0)
        add_item(list, say_number(n - 1000 * thousands, language));
    return list;
}

str say_decimal(const str& text, const str& language)
{
    // The forms a stored balance may take and the charging reads as money:
    // blanks around it and a sign. A balance below zero says so, also when
    // its whole part is 0 (-0.05).
    const str amount = text.trim(str(" \t\r\n"));
    const bool negative = amount.at(0) == '-';
    const str magnitude = negative || amount.at(0) == '+' ? amount.substr_from(1) : amount;
    const str fraction_text = magnitude.field(1, '.');
    str list(negative ? "$a/bi_minus.wav" : "");
    add_item(list, say_amount_part(magnitude.field(0, '.'), language));
    if (fraction_text.is_empty())
        return list;
    add_item(list, say_digits(str(".")));
    // The zeros that lead the fraction are spoken one by one: 3.05 is not
    // 3.5. A fraction of zeros only is all zeros.
    const str digits = leading_digits(fraction_text);
    int zeros = 0;
    while (zeros < digits.length() && digits.at(zeros) == '0')
        zeros++;
    for (int i = 0; i < zeros; i++)
        add_item(list, number_prompt(0));
    if (zeros < digits.length() || zeros == 0)
        add_item(list, say_amount_part(digits.substr_from(zeros), language));
    return list;
}

str say_time(const str& time, const str& language)
{
    const int64_t hours = field_value(time.field(0, ':'));
    const int64_t minutes = field_value(time.field(1, ':'));
    if (hours < 0 || minutes < 0)
        return str();
    if (!twelve_hour_clock(language)) {
        str list = say_number(hours, language);
        add_item(list, str("$a/bi_oclock.wav"));
        if (minutes > 0)
            add_item(list, say_number(minutes, language));
        return list;
    }
    const int64_t spoken_hour = hours == 0 ? 12 : hours > 12 ? hours - 12 : hours;
    str list = say_number(spoken_hour, language);
    if (minutes != 0) {
        if (minutes >= 1 && minutes <= 9)
            add_item(list, str("$a/bi_0.wav"));
        add_item(list, say_number(minutes, language));
    } else {
        add_item(list, str("$a/bi_oclock.wav"));
    }
    add_item(list, str(hours > 11 ? "$a/bi_pm.wav" : "$a/bi_am.wav"));
    return list;
}

str say_local_time(const str& local_time, const str& language)
{
    return say_time(local_time.word(3, str(" ")), language);
}

str say_date(time_ms date, time_ms now, const str& language, const str& zone)
{
    const str date_text = format_local_time(int64_t(date.seconds()), zone);
    const str now_text = format_local_time(int64_t(now.seconds()), zone);
    const str blank(" ");
    const str spoken_time = say_local_time(date_text, language);
    const str year = date_text.word(0, blank), month = date_text.word(1, blank), day = date_text.word(2, blank);
    const str& month_item = month_prompt(int(field_value(month)) - 1);
    const str day_item = format("$a/bi_%sth.wav", format_arg_str(str(field_value(day), 0)));
    if (year != now_text.word(0, blank))
        return format("%s %s %s space10 %s", format_arg_str(month_item), format_arg_str(day_item),
                      format_arg_str(say_number(field_value(year), language)), format_arg_str(spoken_time));
    if (month != now_text.word(1, blank) || day != now_text.word(2, blank)) {
        const int64_t before = int64_t(now.seconds()) - 86400;
        const str yesterday = format_local_time(before, zone);
        if (yesterday.word(0, blank) == year && yesterday.word(1, blank) == month && yesterday.word(2, blank) == day)
            return format("$a/bi_yesterday.wav %s", format_arg_str(spoken_time));
        return format("%s %s space10 %s", format_arg_str(month_item), format_arg_str(day_item),
                      format_arg_str(spoken_time));
    }
    return format("$a/bi_today.wav %s", format_arg_str(spoken_time));
}

str say_phone_number(int call, int domain, const str& number)
{
    const str language = get_call_language(call);
    const str display = format_number_for_display(domain, to_global_number(domain, number));
    str list;
    bool first = true;
    for (const str& group : dash_groups(display)) {
        if (!first)
            add_item(list, str("space5"));
        first = false;
        add_item(list, say_group(group, language));
    }
    return list;
}
