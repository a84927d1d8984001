#include "pbx/conferences.h"

void start_scheduled_conferences()
{
}
