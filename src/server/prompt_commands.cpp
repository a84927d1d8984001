#include "server/prompt_commands.h"

#include "server/srv_bridge.h"

str resolve_audio_names(const str&, const str& prompt_list)
{
    return prompt_list;
}

void post_when_prompts_ready(const str&, const str&, const str& command)
{
    nastel_post(command);
}
