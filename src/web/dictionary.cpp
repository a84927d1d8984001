// Placeholder; see dictionary.h and SEAMS.md.
#include "web/dictionary.h"

void load_dictionary()
{
}
