#pragma once
// Captures the global log for the media tests.
#include <string>
#include <vector>

void start_media_log();
void stop_media_log();
std::vector<std::string> media_log();
bool media_log_has(const std::string& text);
