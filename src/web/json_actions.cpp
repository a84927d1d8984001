// Placeholder; see json_actions.h and SEAMS.md.
#include "web/json_actions.h"

std::vector<int> json_action_levels;

void json_action_request(tcp_connection&, int level, const str&, int& status, str& reason, str& answer)
{
    json_action_levels.push_back(level);
    status = 404;
    reason = str("Not Found");
    answer.clear();
}
