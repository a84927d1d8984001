// Phones that take their keys as plain speed-dial lists: one line per key
// assigning the key's parameter to its number, whatever the kind.
#include "core/format.h"
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"

namespace {

str write_speed_dial_list(int account, const str& mac, const char* line_format)
{
    const key_writer_frame f = open_key_writer(account, mac);
    std::vector<str> texts;
    for (const phone_button& k : f.keys)
        texts.push_back(
            format(line_format, format_arg_str(line_value(k.number)), format_arg_str(line_value(k.parameter))));
    return join_key_texts(texts);
}

} // namespace

str write_shandong_keys(int account, const str& mac)
{
    // The number goes in as written (the family's template says %d of it).
    return write_speed_dial_list(account, mac, "pb_num%s=%s\n");
}

str write_vtech2_keys(int account, const str& mac)
{
    return write_speed_dial_list(account, mac, "autodial_settings.cfg.autodial_%s=%s");
}

str write_vtech3_keys(int account, const str& mac)
{
    return write_speed_dial_list(account, mac, "pfk.%s.quick_dial = %s");
}
