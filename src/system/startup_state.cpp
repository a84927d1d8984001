#include "system/startup_state.h"

const char pbx_version[] = "0.1.0";
const char pbx_build_date[] = __DATE__;
const char pbx_build_time[] = __TIME__;

str program_path;
str server_dir;
bool daemon_mode = true;
bool corruption_check = true;
bool startup_use_ipv4 = true;
bool startup_use_ipv6 = true;
int profiling_threshold = 1000;
bool core_dumps = false;
str key_log_destination;
time_ns process_start_time;
