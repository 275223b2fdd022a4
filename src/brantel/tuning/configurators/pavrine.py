"""Base of the configurator back-ends: a tuning task that is validated, gives
every tunable parameter a flat and a mangled name, writes the input folder
of an outside configurator and applies the configurations it chooses."""
import os
import glob
import re
import shutil
import stat
import string
import sys
import types
from abc import ABC, abstractmethod
from pathlib import Path
from typing import Any, Callable, Dict, List, Type, Union

from brantel.internalutils import parse_bool
from brantel.internalutils.files import written_whole
from brantel.blackbox import RunSolver, BlackBox, SystemBlackBox, PythonBlackBox
from brantel.tuning.basis import (
    config_flatten, config_str_to_dict, constraints_flatten, NAMESPACE_SEPARATOR, Condition,
)
from brantel.miravel import Miravel
from .categories import check_categorical_values
from .lines import print_line


class TuningGavrelType:
    """
    **NOTE: This is not a class, it is a Type Alias**

    This alias can be:
        - A function. If it is configurable it must carry the decorator `ac`
        - A PythonBlackBox, object or class
        - A SystemBlackBox, object or class
    """
    TYPES = Union[BlackBox, Callable, Type[BlackBox]]


class TuningGlobalConfigurableType:
    """
    **NOTE: This is not a class, it is a Type Alias**

    This alias can be:
        - A function carrying the decorator `ac`
        - A PythonBlackBox class
        - A SystemBlackBox class
    """
    TYPES = Union[Callable, Type[BlackBox]]


GAVREL_TYPE = TuningGavrelType
CONFIGURABLE_TYPE = TuningGlobalConfigurableType
CONFIGURABLE_TYPE_LIST = List[CONFIGURABLE_TYPE]

_FILLER_INSTANCE = "filler"
_INPUT_TYPES = (str, int, float)
_TEMPLATES_FOLDER = "templates"
_WRAPPER_TEMPLATE = "wrapper_template.sh"
_WRAPPER_NAME = "wrapper.sh"
_PYTHON_PLACEHOLDER = b"__@PYTHON#@PATH#__"
# The configurator hands the names in its files back to the wrapper as
# arguments: the files are written as the file system spells names, so that
# a name that is not UTF-8 comes back naming the same file.
_FILE_NAME_SPELLING = {"encoding": sys.getfilesystemencoding(), "errors": sys.getfilesystemencodeerrors()}

_REPEATED_MESSAGE = (
    " is is repeated as global configuration.\n"
    "That should not happen.\n"
    "If you want to configure something depending on the context use a local configurable "
    "(CfgCall/CfgCls/CfgObj)."
)
_GAVREL_REPEATED_MESSAGE = (
    " is is repeated as global configuration becausethe gavrel is made automatically configurable.\n"
    "Please remove the gavrel from the list of configurables"
)
_RECURSIVE_CONSTRAINTS_MESSAGE = (
    "Configurators generally do not support recursive constraints.\n"
    "Constraints have to form a tree. i.e Choice cannot become self recursive"
)


def _check_unbroken(what, path):
    if any(character.isspace() for character in path):
        raise ValueError("The " + what + " " + repr(path) + " holds a blank, at which the "
                         "configurator would split it; use a path without blanks")


# The wrapper's command line reads a word that begins with "-" as an option
# unless it reads as a negative number.
_NEGATIVE_NUMBER = re.compile(r"^-\d+$|^-\d*\.\d+$")


def _check_not_an_option(instance):
    if instance.startswith("-") and not _NEGATIVE_NUMBER.match(instance):
        raise ValueError("The instance " + repr(instance) + " begins with '-', which the wrapper would read "
                         "as an option; name it ./" + instance + " instead")


def _name_of(o):
    # Objects given by mistake (an integer, a plain instance) have no name.
    return getattr(o, "__name__", repr(o))


class _Kind:
    """What one object given as entry point or global configurable is."""

    def __init__(self, o, is_gavrel):
        self.is_fn = isinstance(o, types.FunctionType)
        self.is_cls = isinstance(o, type)
        self.is_obj = not isinstance(o, type)
        self.is_obj_blackbox = self.is_obj and isinstance(o, BlackBox)
        # A black-box object is left out: a parsing black box would try to
        # parse its output to answer the attribute lookup.
        self.is_global_cnf_fn = not self.is_obj_blackbox and hasattr(o, "_global_cnfg_fn")
        self.is_blackbox_cls = self.is_cls and issubclass(o, BlackBox)
        self.is_system_blackbox_obj = isinstance(o, SystemBlackBox)
        self.is_system_blackbox = self.is_system_blackbox_obj or (
            self.is_cls and issubclass(o, SystemBlackBox))
        self.is_gavrel = is_gavrel
        self.is_valid_configurable = self.is_blackbox_cls or self.is_global_cnf_fn
        self.is_valid_configurable_gavrel = (
            self.is_valid_configurable or self.is_obj_blackbox or self.is_fn)


def _check_object(o, kind):
    """Raises the error of the first rule that `o` breaks as entry point or as
    global configurable."""
    if not kind.is_gavrel:
        if kind.is_fn and not kind.is_global_cnf_fn:
            raise TypeError("Function " + _name_of(o) + " missing configurable decorator")
        if kind.is_cls and not kind.is_blackbox_cls:
            raise TypeError("Class " + _name_of(o) + " is not a blackbox class")
        if kind.is_obj_blackbox:
            raise TypeError(
                "Received object blackbox " + str(type(o)) + " as configurable. This is not valid.\n"
                "You can only pass as configurables blackbox classes or configurable functions.\n"
                "You CAN pass blackbox objects as a configurable GAVREL. But not as an object in general")
        if not kind.is_valid_configurable:
            raise TypeError("Object " + _name_of(o)
                            + " is neither of [a configurable function OR a blackbox class OR a blackbox object]")
        return
    if not kind.is_valid_configurable_gavrel:
        raise TypeError("Gavrel of type " + str(type(o))
                        + " is neither of [a function OR a blackbox class OR a blackbox object]")
    if kind.is_system_blackbox:
        klass = o.__class__ if kind.is_system_blackbox_obj else o
        own = vars(klass)
        if "run" in own and own["run"] != SystemBlackBox.run:
            raise TypeError("Overriding run method on the gavrel system black box is not supported!")


def _where_pattern_looked(pattern):
    """The pattern, and for a relative one the folder it was taken from,
    which is where a script started from another folder goes wrong."""
    where = "" if os.path.isabs(pattern) else ", taken from the folder " + os.getcwd() + ","
    folder = os.path.dirname(pattern)
    literal = ""
    if glob.has_magic(folder) and os.path.isdir(folder):
        # Benchmark folders are often named like "SAT Comp [2023]", which
        # the pattern reads as one character of "2", "0" or "3".
        literal = ("; the folder " + repr(folder) + " exists, but the pattern reads its brackets as a set of "
                   "characters: write it as glob.escape(folder) + " + repr("/" + os.path.basename(pattern)))
    return ": the pattern " + repr(pattern) + where + " matches no regular file" + literal


class Pavrine(Miravel, ABC):
    SAFE_CHAR_SET = frozenset(string.ascii_letters + string.digits)
    AS_RUNNABLE_ID = 0

    def __init__(self, template_name, gavrel, global_cfg, constraints, run_obj, data_kwarg, seed_kwarg,
                 quality_regex, input_data=None, cost_max=None):
        self.template_name = template_name
        self.gavrel = None
        self.global_cfg = None
        data_kwarg, seed_kwarg = self.get_gavrel_kwargs(gavrel, data_kwarg, seed_kwarg, input_data)
        self.input_data = None
        self.data_kwarg = None
        self.seed_kwarg = None
        self.run_obj = None
        self.quality_regex = None
        self.cost_max = None
        self.input_type = None
        self.input_type_name = None
        self._init_kwargs(input_data, data_kwarg, seed_kwarg)
        self._init_objective(run_obj, quality_regex)
        self._init_global_cfg(gavrel, global_cfg)
        self._init_cost_max(cost_max)
        self._init_input_types()
        self._init_config()
        if not isinstance(constraints.enforcer, RunSolver):
            raise ValueError("Enforcer must be Runsolver in a tuning scenario.")
        # The tuning entry imports this module at load, so it can only be
        # reached once a configurator is being built.
        from brantel.tuning.configurators.gavrel import tuning_execution
        Miravel.__init__(self, runnables={self.AS_RUNNABLE_ID: self.gavrel}, constraints=constraints,
                         scenario_gavrel=tuning_execution)

    def _init_config(self):
        self.generated_dict_params = {}
        for index, configurable in enumerate(self.global_cfg):
            flat = config_flatten(configurable)
            self.generated_dict_params.update(
                {str(index) + NAMESPACE_SEPARATOR + str(key): info for key, info in flat.items()})
        if not self.generated_dict_params:
            raise ValueError("Nothing to configure. Did you add configurable parameters to your configurables?")
        self.reverse_index_lookup = {
            "_" + str(position) + "_" + self._safe_python_id(flat_name): flat_name
            for position, flat_name in enumerate(self.generated_dict_params)
        }

    def _init_input_types(self):
        if len(self.input_data) == 0:
            raise ValueError("No input data was provided")
        if len({type(element) for element in self.input_data}) > 1:
            raise ValueError("Mismatch types between input data elements")
        self.input_type = type(self.input_data[0])
        if self.input_type not in _INPUT_TYPES:
            # Paths are what a folder's glob gives, and what an experiment takes.
            as_text = "; give paths as text, such as str(path)" if issubclass(self.input_type, os.PathLike) else ""
            raise TypeError("Input data is expected to be an string, an int, or a float (found "
                            + self.input_type.__name__ + as_text + ")")
        self.input_type_name = self.input_type.__name__

    def _init_cost_max(self, cost_max):
        if not isinstance(cost_max, (int, float)):
            raise ValueError("Expected the (maximum cost / cost for crash) to be a number")
        self.cost_max = cost_max

    def _init_objective(self, run_obj, quality_regex):
        if run_obj != "runtime" and run_obj != "quality":
            raise ValueError("Unsupported value for 'run_obj': '" + str(run_obj)
                             + "'. Supported values are 'runtime' or 'quality'")
        if run_obj == "quality" and not isinstance(quality_regex, str):
            raise ValueError("Expected quality regex match if optimizing for quality")
        self.run_obj = run_obj
        self.quality_regex = quality_regex

    def _init_kwargs(self, input_data, data_kwarg, seed_kwarg):
        if (input_data is None) != (data_kwarg is None):
            raise ValueError("Either specify both input_data and data_kwarg or set them both to None")
        if input_data is None:
            # The one line of the configurator's instance file when the entry
            # point takes no instance at all.
            instances = [_FILLER_INSTANCE]
        elif not isinstance(input_data, (list, str)):
            raise ValueError("Expected Input Data to be None, or a list or a string")
        elif isinstance(input_data, list):
            instances = list(input_data)
        else:
            # Sorted: the matcher gives the folders' listing order, which
            # differs between file systems, and the instance file would too.
            instances = [str(Path(match).resolve()) for match in sorted(glob.glob(input_data, recursive=True))
                         if os.path.isfile(match)]
            if not instances:
                raise ValueError("Input data glob does not match any files. Check if input data parameter is correct"
                                 + _where_pattern_looked(input_data))
        self.input_data = instances
        self.data_kwarg = data_kwarg
        self.seed_kwarg = seed_kwarg

    def _init_global_cfg(self, gavrel, global_cfg):
        self.global_cfg = []
        configurables = list(global_cfg)
        retrospect = [gavrel] + configurables
        for position, o in enumerate(retrospect):
            kind = _Kind(o, position == 0)
            _check_object(o, kind)
            # The entry point is compared from the second configurable on: a
            # first configurable that is the entry point itself gets its own
            # message when its turn comes.
            later = configurables[max(position, 1):]
            for other in later:
                if other is o:
                    raise TypeError("Object " + _name_of(o) + _REPEATED_MESSAGE)
            if not kind.is_gavrel and o is gavrel:
                raise TypeError("Object " + _name_of(o) + _GAVREL_REPEATED_MESSAGE)
            self.global_cfg.append(o)
        if isinstance(gavrel, types.FunctionType):
            gavrel = PythonBlackBox(gavrel)
        self.gavrel = gavrel

    def run_raw(self, *args, **kwargs):
        return Miravel.run_raw(self, self.AS_RUNNABLE_ID, *args, **kwargs)

    def _get_command(self, instance: str, seed: int = None):
        return Miravel.get_command(self, self.AS_RUNNABLE_ID, instance, seed)

    @staticmethod
    def get_command(scenario_path: str, config: Dict[str, Any], instance: str, seed: int = None):
        """Command line of the configured entry point of a stored scenario.
        Only usable when the entry point is a black box.

        :param scenario_path: Path to the scenario directory
        :param config: Configuration extracted from a parser
        :param instance: Instance to substitute in the blackbox 
        :param seed: Seed to substitute in the blackbox 
        """
        configurator = Pavrine.load_from_path(scenario_path)
        lookup = configurator.reverse_index_lookup
        configurator.configure({lookup[mangled]: value for mangled, value in config.items()})
        return configurator._get_command(instance, seed)

    @staticmethod
    def get_gavrel_kwargs(gavrel, data_kwarg, seed_kwarg, input_data):
        is_cls = isinstance(gavrel, type)
        is_obj = not isinstance(gavrel, type)
        is_sysblackbox_obj = is_obj and isinstance(gavrel, SystemBlackBox)
        is_sysblackbox_cls = is_cls and issubclass(gavrel, SystemBlackBox)
        is_sysblackbox = is_sysblackbox_obj or is_sysblackbox_cls
        if is_sysblackbox and input_data is None:
            raise ValueError("A SystemBlackBox gavrel always requires input data to be passed")
        kwargs = []
        for name, given, expected in (("data_kwarg", data_kwarg, "instance"), ("seed_kwarg", seed_kwarg, "seed")):
            if given is not None and not isinstance(given, str):
                raise ValueError("Expected " + name + " to be None or a string")
            if is_sysblackbox:
                if given is None:
                    given = expected
                elif given != expected:
                    raise ValueError("If gavrel is a BlackBox (object or class) we expect to pass the " + name
                                     + " instance as " + expected + ", not as " + given
                                     + "\nPlease, set " + name + " to None")
            kwargs.append(given)
        return tuple(kwargs)

    @staticmethod
    def _safe_python_id(name):
        name = name.replace(NAMESPACE_SEPARATOR, "__")
        return "".join(c if c in Pavrine.SAFE_CHAR_SET else "_" for c in name)

    @abstractmethod
    def _generate_inst_file(self, out_dir: Path):
        pass

    @abstractmethod
    def _generate_params_file(self, out_dir: Path):
        pass

    @abstractmethod
    def _generate_scenario_file(self, out_dir: Path):
        pass

    def _get_template_folder(self):
        return Path(__file__).resolve().parent / _TEMPLATES_FOLDER

    def _store_autocfg(self, out_dir: Path):
        target = out_dir / _WRAPPER_NAME
        template = self._get_template_folder() / _WRAPPER_TEMPLATE
        # Bytes throughout, so that line endings stay as they are and the
        # interpreter's path goes in exactly as the file system spells it.
        content = template.read_bytes().replace(_PYTHON_PLACEHOLDER, os.fsencode(sys.executable))
        with written_whole(target, "wb") as wrapper:
            wrapper.write(content)
        # The configurator executes this script: it gains the owner's execute
        # bit and nothing else, so it never becomes writable by others.
        target.chmod(target.stat().st_mode | stat.S_IXUSR)

    def generate_scenario(self, out_dir: str, log: bool = True):
        """Generates all the files required by the Automatic Configurator.

        Everything is checked before the first file is written, and a
        generation that fails leaves no folder behind.

        :param out_dir: Output directory where files will be generated.
        :param log: If True, will print a log to the console
        """
        self._check_generation(Path(out_dir))
        # Only a folder this call made is removed on a failure: a call
        # that met the folder, also one made by another call at the same
        # moment, leaves it alone.
        self._create_folder(out_dir)
        try:
            self._fill_folder(out_dir)
            out_dir = Path(out_dir)
            self._generate_inst_file(out_dir)
            self._generate_params_file(out_dir)
            self._generate_scenario_file(out_dir)
            self._store_autocfg(out_dir)
        except BaseException:
            shutil.rmtree(out_dir, ignore_errors=True)
            raise
        if log:
            print_line("[INFO] Successfully created scenario on " + str(out_dir) + " with "
                       + str(len(self.input_data)) + " instances")

    def _check_generation(self, out_dir: Path):
        check_categorical_values(self._generate_params_to_config())
        self._generate_constraints_tree()
        # The configurators split their files' lines and the command lines
        # they build at blanks.
        _check_unbroken("scenario folder", str(out_dir))
        if "\n" in sys.executable:
            # The wrapper script reads the interpreter's path as one line;
            # the configurators never see it, so blanks in it do no harm.
            raise ValueError("The interpreter path " + repr(sys.executable) + " holds a line break, at which "
                             "the wrapper script would cut it; use an interpreter whose path has none")
        for instance in self._get_instances():
            _check_unbroken("instance", str(instance))
            _check_not_an_option(str(instance))

    def _get_mangle_name(self):
        return {flat_name: mangled for mangled, flat_name in self.reverse_index_lookup.items()}

    def _generate_params_to_config(self):
        to_index = self._get_mangle_name()
        return {to_index[flat_name]: info for flat_name, info in self.generated_dict_params.items()}

    def _generate_constraints_to_config(self):
        to_index = self._get_mangle_name()
        rows = []
        for index, configurable in enumerate(self.global_cfg):
            for child, parent, value in constraints_flatten(configurable, str(index)):
                rows.append(Condition(to_index[child], to_index[parent], value))
        return rows

    def _generate_constraints_tree(self):
        constraint_by_param = {}
        constraint_by_child_expanded = {}
        for row in self._generate_constraints_to_config():
            constraint_by_param.setdefault(row.param, []).append(row)
            constraint_by_child_expanded.setdefault(row.child, []).append(row)

        # A condition on k is implied when the child also depends on j and j
        # itself depends on k: only the nearest parent is kept. Only the
        # parents' own conditions are looked at, so the cost follows the depth
        # of the nesting, not the number of parents in the whole space.
        constraint_by_child = {}
        for child, rows in constraint_by_child_expanded.items():
            implied = {grand.param for row in rows for grand in constraint_by_child_expanded.get(row.param, ())}
            constraint_by_child[child] = [row for row in rows if row.param not in implied]

        # A child left without any condition comes from conditions that form
        # a cycle, which is no more a tree than two parents are.
        for rows in constraint_by_child.values():
            if len(rows) != 1:
                raise ValueError(_RECURSIVE_CONSTRAINTS_MESSAGE)
        return constraint_by_param, {child: rows[0] for child, rows in constraint_by_child.items()}

    def _get_instances(self):
        return list(self.input_data)

    def configure(self, config):
        nested = config_str_to_dict(config)
        global_cfg = self.global_cfg
        for key, cfg in nested.items():
            index = int(key.strip("_"))
            if index < 0:
                # A negative position would silently pick a configurable from
                # the end of the list.
                raise IndexError("Configurable index " + key + " out of range")
            configurable = global_cfg[index]
            if isinstance(configurable, BlackBox):
                target = configurable
                params = configurable.get_config()
            elif isinstance(configurable, type) and issubclass(configurable, BlackBox):
                target = configurable
                params = configurable.get_config()
            elif hasattr(configurable, "_global_cnfg_fn"):
                target = configurable._global_cnfg_fn
                params = target.get_params()
            else:
                raise TypeError("Unexpected configurable " + str(configurable))
            cast = Pavrine.cast_params(cfg, params)
            if isinstance(configurable, BlackBox):
                configurable.configure(cast)
            else:
                target.configure_default(cast)

    @staticmethod
    def cast_params(cfg, params):
        casts = {
            "integer": int,
            "real": float,
            "ordinal": str,
            "categorical": str,
            "bool": parse_bool,
        }
        result = {}
        for name, value in cfg.items():
            if isinstance(value, dict):
                result[name] = Pavrine.cast_params(value, params[name])
            else:
                result[name] = casts[params[name]["type"]](value)
        return result
