// The number of line keys ("private") of a phone, for the "lines" tag.
#include "pbx/buttons/key_writer_frame.h"
#include "pbx/buttons/key_writers.h"
#include "pbx/buttons/line_keys.h"

void count_line_keys(int account, const str& mac, int& count)
{
    count = 0;
    const key_writer_frame f = open_key_writer(account, mac);
    for (const phone_button& k : f.keys)
        if (k.type.equals(button_kind::private_line))
            count++;
}

int count_private_keys(int account, const str& mac)
{
    int count = 0;
    count_line_keys(account, mac, count);
    return count;
}
