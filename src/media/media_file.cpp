// Placeholder; see media_file.h and SEAMS.md.
#include "media/media_file.h"

#include <unistd.h>

void media_file_thread()
{
    for (;;)
        sleep(3600);
}
