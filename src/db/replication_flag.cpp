#include "db/replication_flag.h"

bool replication_enabled = false;
