// Tests of the rescan command, the wallet transaction JSON and the history
// commands.
