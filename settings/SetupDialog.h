#pragma once
#include "settings/Settings.h"

#include <string>

namespace atr {

// The line that names this version of the plugin in the setup dialog.
std::string versionLine();

// The modal setup dialog (dialog resource 100) owned by parent: shows the
// settings and, when the user presses OK, takes the choices into settings and
// saves them (true). Cancel, closing the window or a dialog that cannot be
// shown leave settings and the INI file alone (false).
bool showSetupDialog(void* parent, Settings& settings);

} // namespace atr
