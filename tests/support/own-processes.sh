#!/bin/sh
# Runs a command in a PID namespace of its own with its own /proc, so what it starts sees only the
# processes of this run: the application's process sampler then finds no Codex process of anyone
# else on the machine, and a check's outcome does not depend on what else runs there. Every process
# of the run ends with the command.
#   sh own-processes.sh COMMAND [ARGS...]
# Where a namespace cannot be made (no unshare, or not permitted: it needs root or user
# namespaces), the command runs as it is, after a line on stderr saying the machine's processes are
# visible to it.
set -u
if command -v unshare >/dev/null 2>&1; then
  if reason=$(unshare --pid --fork --mount-proc true 2>&1); then
    # A shell is the namespace's first process: it reaps what is orphaned there without a word.
    exec unshare --pid --fork --mount-proc sh -c '"$@"; exit $?' own-processes "$@"
  fi
else
  reason="unshare is not installed"
fi
echo "own-processes: no PID namespace for this run ($reason); the checks see every process on this machine" >&2
exec "$@"
