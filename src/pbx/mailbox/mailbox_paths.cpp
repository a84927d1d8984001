#include "pbx/mailbox/mailbox_paths.h"

#include "core/format.h"
#include "pbx/account/account_types.h"
#include "pbx/account/accounts.h"
#include "pbx/mailbox/mailbox_call.h"

str prompt_name_path(int account)
{
    return format("recordings/name%d.wav", format_arg_int(account));
}

str prompt_personal_path(int account, const str& key)
{
    return format("recordings/personal%d-%s.wav", format_arg_int(account), format_arg_str(key));
}

str personal_recording_path(int account, const str& kind)
{
    if (!is_extension(account))
        return str();
    if (kind.left(8) == "personal") {
        const str key = kind.substr_from(8);
        return key.is_integer() ? prompt_personal_path(account, key) : str();
    }
    if (kind == "name")
        return prompt_name_path(account);
    if (kind == "ringback")
        return prompt_ringback_path(account);
    return str();
}

str picture_file_path(int account)
{
    static const str prefix("http://{x-pre-http}/images/");
    const str picture = get_account_setting(account, "picture");
    const int at = picture.find(prefix);
    if (at < 0)
        return str();
    const str name = picture.substr_from(at + prefix.length());
    // Only files of "recordings" are ever named.
    if (name.is_empty() || name.contains_char('/') || name.contains_char('\\') || name == "." || name == "..")
        return str();
    return format("recordings/%s", format_arg_str(name));
}
