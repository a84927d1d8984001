#include "pbx/mailbox/mailbox_paths.h"

#include "core/format.h"

str prompt_name_path(int account)
{
    return format("recordings/name%d.wav", format_arg_int(account));
}

str prompt_personal_path(int account, const str& key)
{
    return format("recordings/personal%d-%s.wav", format_arg_int(account), format_arg_str(key));
}
