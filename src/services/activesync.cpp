#include "services/activesync.h"

void activesync_timer_sync(int)
{
}
