// Placeholder bodies; the caller-presentation work replaces them.
#include "pbx/caller_presentation.h"

name_addr normalize_caller_name_addr(int, int, const name_addr& caller)
{
    return caller;
}

name_addr apply_adrbook_name(int, int, const name_addr& caller)
{
    return caller;
}

str get_caller_language(int, const str&)
{
    return str();
}

str get_ringback_file(int)
{
    return str();
}
