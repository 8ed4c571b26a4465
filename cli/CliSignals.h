// The companion's answer to the signals that end it: temporary files being written go first.
#pragma once

// Installs handlers for SIGTERM, SIGINT and SIGHUP that remove the temporary files of the saves
// in progress, then end the program by the same signal with its default action. Never fails.
void CliRemoveTemporaryFilesOnSignals();
