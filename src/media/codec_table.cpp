// Placeholder; see codec_table.h and SEAMS.md.
#include "media/codec_table.h"

void init_codec_table()
{
}

int64_t codec_preference_builds = 0;

void init_codec_preference()
{
    codec_preference_builds++;
}
