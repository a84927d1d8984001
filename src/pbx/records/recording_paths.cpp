#include "pbx/records/recording_paths.h"

#include "core/format.h"
#include "pbx/mailbox/mailbox_paths.h"

str personal_recording_path(int account, int number)
{
    return prompt_personal_path(account, str(number, 0));
}

str ivrnode_recording_file(int account)
{
    return format("recordings/ivr%d.wav", format_arg_int(account));
}
