// The procedures' dialogs in interactive mode.
#pragma once

#include "procedures.h"

namespace coprocessor_plugin {

// Shows the procedure's dialog filled from settings. Returns false when the
// user cancels; on OK, settings hold the user's choices.
bool run_dialog(const Procedure &procedure, Settings &settings, gint32 image, gint32 drawable);

} // namespace coprocessor_plugin
