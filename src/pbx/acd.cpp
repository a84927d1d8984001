#include "pbx/acd.h"

void acd_keep_alive()
{
}
