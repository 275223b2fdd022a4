#!/bin/bash
# Called by the configurator once per evaluation. The arguments are the
# configurator's own, handed on unchanged to the scenario's entry script,
# which sits in the same folder as this script. CDPATH is cleared so that cd
# prints nothing into the output that the configurator reads. The folder is
# cut from $0 by the shell itself: a dirname process on every evaluation
# cost more than the rest of this script.
case $0 in
    */*) scenario_dir=${0%/*} ;;
    *) scenario_dir=. ;;
esac
scenario_dir="$(CDPATH= cd -- "${scenario_dir:-/}" && pwd)"
# The interpreter's path as the file system spells it: a quoted here-document
# takes every character of it literally, quotes and dollars included, and
# read takes it whole, backslashes included, without starting a process.
IFS= read -r python <<'__INTERPRETER_PATH__'
__@PYTHON#@PATH#__
__INTERPRETER_PATH__
exec "$python" "$scenario_dir/python_gavrel.py" wrapper-args "$@"
