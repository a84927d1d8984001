// Placeholder; see codec_table.h and SEAMS.md.
#include "media/codec_table.h"

void init_codec_table()
{
}
