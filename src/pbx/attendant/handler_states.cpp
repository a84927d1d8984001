// Placeholder bodies until this part of the call handler is built.
#include "pbx/attendant/call_handler.h"
#include "pbx/attendant/handler_prompts.h"

void call_handler::set_state(const str& name) { state = name; }
str call_handler::prompt_for_state() { return str(); }
void call_handler::play_prompt(const str& list) { (void)list; }

str pause_prompt(const str& gap)
{
    (void)gap;
    return str();
}

str menu_option_prompt(int call, int attendant, const str& prompt_column, const str& input_column,
                       const str& gap_column)
{
    (void)call, (void)attendant, (void)prompt_column, (void)input_column, (void)gap_column;
    return str();
}

bool attendant_greeting_file(int domain, int attendant, const str& file_column, const str& condition_column,
                             str& file)
{
    (void)domain, (void)attendant, (void)file_column, (void)condition_column, (void)file;
    return false;
}
