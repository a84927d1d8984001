// Placeholder until the provisioning history is kept (SEAMS.md): no
// account has generated files.
#include "web/provisioning/generated_history.h"

str generated_files_json(int)
{
    return str("{\"count\":0,\"history\":[]}");
}

void clear_generated_files(int) {}

str generated_file_content(int, int)
{
    return str();
}

str generated_file_content_type(int, int)
{
    return str("text/plain");
}
