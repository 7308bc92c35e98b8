#pragma once

#include "app/client/CtlClient.h"
#include "app/client/CtlCommandLine.h"

namespace lumenkey::ctl {

// keys, keys set, keys clear, keys paint and live: the colours per key of the
// running program. Exit status as every command's.
int runKeyCommand(const CtlCommand& command, Client& client);

// keys names: every key's name, legend and group, from the key table alone
// (no running program needed).
int printKeyNames();

} // namespace lumenkey::ctl
