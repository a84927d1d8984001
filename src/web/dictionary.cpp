// Placeholder; see dictionary.h and SEAMS.md.
#include "web/dictionary.h"

void load_dictionary()
{
}

str translate_text(const str& page, const str& item, const str& language)
{
    (void)page;
    (void)language;
    return item;
}
