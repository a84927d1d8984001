#include "pbx/buttons/key_writer_frame.h"

#include "core/format.h"
#include "core/log.h"
#include "core/text_util.h"
#include "pbx/account/account_names.h"
#include "pbx/buttons/button_profiles.h"

key_writer_frame open_key_writer(int account, const str& mac)
{
    key_writer_frame frame;
    frame.account = account;
    frame.domain = get_account_domain(account);
    frame.codes = read_domain_key_codes(frame.domain);
    load_button_profile(frame.domain, account, mac, frame.keys);
    return frame;
}

str join_key_texts(const std::vector<str>& texts)
{
    return str_join(texts, '\n');
}

namespace {

str without_bytes(const str& value, const char* bytes)
{
    bool found = false;
    for (const char* b = bytes; *b; b++)
        found = found || value.contains_char(*b);
    if (!found)
        return value;
    str out;
    for (int i = 0; i < value.length(); i++) {
        const char c = static_cast<char>(value.at(i));
        bool drop = false;
        for (const char* b = bytes; *b; b++)
            drop = drop || c == *b;
        if (!drop)
            out.append_char(c);
    }
    return out;
}

bool is_name_byte(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
}

} // namespace

str line_value(const str& value)
{
    return without_bytes(value, "\r\n");
}

str quoted_line_value(const str& value)
{
    return without_bytes(value, "\r\n\"");
}

bool is_plain_key_number(const str& number)
{
    for (int i = 0; i < number.length(); i++)
        if (!is_name_byte(number.at(i)) && number.at(i) != ' ')
            return false;
    return true;
}

bool is_name_piece(const str& piece, bool first_of_name)
{
    for (int i = 0; i < piece.length(); i++)
        if (!is_name_byte(piece.at(i)))
            return false;
    if (!first_of_name)
        return true;
    if (piece.is_empty())
        return false;
    const unsigned char c = piece.at(0);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

void log_skipped_key(const key_writer_frame& frame, const char* family, const phone_button& key)
{
    PBX_LOG_DOMAIN(fac_prov, 4, frame.domain, "%s keys: skipping key %j of type %s, its number cannot be a setting name",
                   format_arg_cstr(family), format_arg_str(key.number), format_arg_str(line_value(key.type)));
}
