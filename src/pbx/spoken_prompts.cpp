// See spoken_prompts.h; say_digits, say_number, say_time and say_decimal are placeholders (SEAMS.md).
#include "pbx/spoken_prompts.h"

#include <ctime>

#include "core/format.h"

namespace {

void add_word(str& list, const str& word)
{
    if (!list.is_empty())
        list.append_char(' ');
    list.append(word);
}

// The file stem of a key's name: "star" and "pound" for the two signs.
str key_name(const str& key)
{
    if (key == "*")
        return str("star");
    if (key == "#")
        return str("pound");
    return key;
}

}  // namespace

str say_digits_lang(const str& text, const str&)
{
    return say_digits(text);
}

str say_date(const str& time, const str&, const str& language, const str&)
{
    const time_t seconds = time_t(time.to_int64());
    struct tm parts = {};
    localtime_r(&seconds, &parts);
    return say_time(format("%d:%d", format_arg_int(parts.tm_hour), format_arg_int(parts.tm_min)), language);
}

str say_digits(const str& text)
{
    str list;
    for (int i = 0; i < text.length(); i++) {
        char c = char(text.at(i));
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        const bool spoken = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '*' || c == '#';
        if (spoken)
            add_word(list, format("$a/bi_%s.wav", format_arg_str(key_name(str(c, 1)))));
    }
    return list;
}

str say_number(int number, const str& language)
{
    if (language.is_empty())
        return format("$a/bi_%d.wav", format_arg_int(number));
    return format("audio_%s/bi_%d.wav", format_arg_str(language), format_arg_int(number));
}

str say_decimal(const str& amount_text, const str& language)
{
    str list;
    for (int i = 0; i < amount_text.length(); i++) {
        const char c = char(amount_text.at(i));
        if (c >= '0' && c <= '9')
            add_word(list, say_number(c - '0', language));
    }
    return list;
}

str say_press_digit(int digit)
{
    if (digit < 0 || digit > 9)
        return str();
    return format("$a/bi_press_%d.wav", format_arg_int(digit));
}

str say_press_key(const str& key, const str& language)
{
    if (language.is_empty())
        return format("$a/bi_press_%s.wav", format_arg_str(key_name(key)));
    return format("audio_%s/bi_press_%s.wav", format_arg_str(language), format_arg_str(key_name(key)));
}

str say_time(const str& time, const str& language)
{
    const int colon = time.find_char(':');
    if (colon < 0)
        return str();
    str list = say_number(time.left(colon).to_int(), language);
    const str minutes = say_number(time.substr_from(colon + 1).to_int(), language);
    if (!minutes.is_empty()) {
        if (!list.is_empty())
            list.append_char(' ');
        list.append(minutes);
    }
    return list;
}
