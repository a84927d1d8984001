#include "system/file_notify.h"

void notify_file_changed(int) {}

void notify_file_deleted(int) {}
