from pathlib import Path
import json
import shlex
from stat import S_IEXEC
from brantel.internalutils import is_exe
from brantel.internalutils.files import written_whole
from .pavrine import _FILE_NAME_SPELLING


def save_configs_generic(configs, output_path, scenario_path, name):
    output_path = Path(output_path)
    scenario_path = Path(scenario_path)
    if not scenario_path.is_dir():
        raise FileNotFoundError("Scenario path does not exist")
    gavrel_path = str((scenario_path / "python_gavrel.py").resolve())
    if not is_exe(gavrel_path):
        raise ValueError("Scenario path is not a valid configuration scenario")
    if output_path.exists() or output_path.is_symlink():
        raise FileExistsError("Output directory already exists")
    output_path.mkdir()
    for position, config in enumerate(configs.values()):
        base_name = str(name) if len(configs) == 1 else str(name) + "-" + str(position)
        json_path = output_path / (base_name + ".json")
        with written_whole(json_path, "w+") as json_file:
            json.dump(config, json_file, indent=4)
        script_path = output_path / (base_name + ".sh")
        # Quoted, so that folders with blanks or shell characters in their
        # names are passed as one word each and never run as commands.
        with written_whole(script_path, "w+", **_FILE_NAME_SPELLING) as script:
            script.write("#!/bin/bash\n")
            script.write("python3 " + shlex.quote(gavrel_path) + ' json "$1" "$2" '
                         + shlex.quote(str(json_path.resolve())) + "\n")
        script_path.chmod(script_path.stat().st_mode | S_IEXEC)
