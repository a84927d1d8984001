// The trace of star codes handed to the star-code dialogue; see ringing_seams.h.
#include "pbx/leg/ringing_seams.h"

#include "core/format.h"
#include "db/schema.h"
#include "db/schema_columns.h"
#include "db/table.h"
#include "pbx/account/accounts.h"
#include "pbx/presence/dialog_state.h"
#include "server/prompt_commands.h"
#include "system/registry.h"
#include "system/settings_table.h"

ringing_seams_record ringing_seams;
