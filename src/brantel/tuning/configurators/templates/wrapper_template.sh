#!/bin/bash
# Called by the configurator once per evaluation. The arguments are the
# configurator's own, handed on unchanged to the scenario's entry script,
# which sits in the same folder as this script.
scenario_dir="$(cd -- "$(dirname -- "$0")" && pwd)"
exec '__@PYTHON#@PATH#__' "$scenario_dir/python_gavrel.py" wrapper-args "$@"
