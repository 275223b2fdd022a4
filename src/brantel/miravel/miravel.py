"""Scenarios: named runnables and the limits of an experiment, stored in a
folder on disk and executed from it in later processes."""
import inspect
import types
from pathlib import Path
from typing import Any, Union
from brantel.blackbox import ExecutionConstraints
import json
import stat
import pickle
import sys
import importlib.util
import os
from brantel.internalutils import ErrorHandlerParser, path_or_err
from brantel.internalutils.files import damaged_file_message, load_json, written_whole
from brantel.internalutils.output import discard_standard_output, reader_gone


class GlobalMiravelAnnotation:
    def __init__(self):
        self.execution = False

    def set_execution_flag(self):
        self.execution = True


miravel_annotation = GlobalMiravelAnnotation()

SCENARIO_GAVREL_NAME = "python_gavrel.py"

_TEMPLATE_FOLDER_NAME = "templates"
_GAVREL_TEMPLATE_NAME = "python_gavrel_template.py"

_EXECUTION_EXISTS_TAIL = (
    " where one exists already.\n"
    "Moreover, you are trying to do that while executing an scenario.\n"
    "This error probably happened because you are creating your scenario in the same file that is "
    "imported at runtime by BrantEl without using if __name__ == \"__main__\"\n"
    "You can fix this by either defining the scenario generation in a separate file or adding "
    "if __name__ == \"__main__\" before calling generate_scenario()"
)

_PICKLE_ERROR = (
    "Scenario generation with BrantEl requires pickling of objects.\n"
    "There was an error trying to serialize your objects and dumping them into the scenario.\n"
    "Please reformat your code so it is compatible with pickle"
)


def _module_file(module):
    file = getattr(module, "__file__", None)
    return None if file is None else Path(file).resolve()


def _importable_elsewhere(name, location):
    # A module of this name that the search path finds before the user's own
    # file (or that is already imported from another file) must never be run
    # in its place, nor be shadowed by it.
    if not name.isidentifier():
        return True
    loaded = sys.modules.get(name)
    if loaded is not None:
        return _module_file(loaded) != location
    try:
        spec = importlib.util.find_spec(name)
    except (ImportError, ValueError):
        return True
    return spec is not None and (spec.origin is None or Path(spec.origin).resolve() != location)


def _free_module_name(stem):
    name = "_brantel_user_" + "".join(c if c.isalnum() else "_" for c in stem)
    candidate, counter = name, 0
    while candidate in sys.modules:
        counter += 1
        candidate = name + "_" + str(counter)
    return candidate


def _loaded_from(location: Path):
    """The module, other than the main program, already loaded from the file
    at `location`, or None."""
    try:
        wanted = os.stat(location)
    except OSError:
        wanted = None
    for name, module in list(sys.modules.items()):
        if name == "__main__":
            continue
        file = getattr(module, "__file__", None)
        # A file that resolves to `location` is that very file: one stat of
        # each rules out the others, whose resolving took most of the time
        # that loading a scenario takes.
        if file is None or wanted is not None and not _is_file(file, wanted):
            continue
        if Path(file).resolve() == location:
            return module
    return None


def _is_file(file, wanted):
    try:
        return os.path.samestat(os.stat(file), wanted)
    except (OSError, ValueError):
        return False


def _append_to_search_path(entry: str):
    # A process that loads scenarios over and over (a notebook, a tuning
    # campaign) would otherwise grow the search path by two entries a load,
    # and every import that finds nothing walks all of them: after a few
    # hundred loads such an import took tens of milliseconds. An entry met
    # again finds nothing the first one did not.
    if entry not in sys.path:
        sys.path.append(entry)


def _import_user_module(module_path: Path):
    location = module_path.resolve()
    loaded = _loaded_from(location)
    if loaded is not None:
        return loaded
    name = module_path.stem
    if _importable_elsewhere(name, location):
        name = _free_module_name(name)
    spec = importlib.util.spec_from_file_location(name, str(location))
    if spec is None:
        raise ImportError("Cannot load the scenario's program from " + str(location))
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    try:
        spec.loader.exec_module(module)
    except BaseException:
        del sys.modules[name]
        raise
    return module


class Miravel:
    """A scenario: named runnables (functions, black-box classes or objects),
    the execution constraints of their runs and the scenario function, stored
    in a folder by `generate_miravel` and run from it by the scenario command.

    >>> from brantel.blackbox import ExecutionConstraints, RunSolver, SystemBlackBox
    >>> from brantel.miravel import Miravel
    >>> cadical = SystemBlackBox(["cadical", "--seed=" + SystemBlackBox.Seed, SystemBlackBox.Instance])
    >>> scenario = Miravel({"cadical": cadical}, ExecutionConstraints(RunSolver(), s_wall_time=60), print)
    >>> scenario.get_command("cadical", "example.cnf", 3)[1:]
    ['--seed=3', 'example.cnf']
    """
    PKL_NAME = "miravel.pkl"
    JSON_NAME = "miravel.json"

    def __init__(self, runnables, constraints, scenario_gavrel):
        self._scenario_dir = None
        self.runnables = runnables.copy()
        self._check_runnables()
        self.scenario_gavrel = scenario_gavrel
        self.at_creation_cwd = os.getcwd()
        self.constraints = None
        self._init_contraints(constraints)

    @property
    def scenario_dir(self):
        if self._scenario_dir is None:
            raise ValueError("Scenario directory not yet defined for this scenario")
        return self._scenario_dir

    def _init_contraints(self, constraints):
        if not isinstance(constraints, ExecutionConstraints):
            raise TypeError("Expected constraints to be ExecutionConstraints, found " + str(type(constraints)))
        self.constraints = constraints

    def _check_runnables(self):
        if not isinstance(self.runnables, dict):
            raise ValueError("Expected runnables as dictionary")
        from brantel.blackbox import BlackBox
        for runnable in self.runnables.values():
            is_function = isinstance(runnable, types.FunctionType)
            is_kestrum_obj = not inspect.isclass(runnable) and isinstance(runnable, BlackBox)
            is_kestrum_cls = inspect.isclass(runnable) and issubclass(runnable, BlackBox)
            if not (is_function or is_kestrum_obj or is_kestrum_cls):
                name = getattr(runnable, "__name__", None)
                raise TypeError("Runnable " + (repr(runnable) if name is None else str(name))
                                + " is neither of [a function OR a blackbox (class OR object)]")

    def _get_insance_kestrum(self, runnable_id: Any):
        runnable = self.runnables[runnable_id]
        if not self._is_kestrum_cls(runnable):
            return runnable
        try:
            return runnable()
        except Exception as error:
            raise TypeError(
                "Exeception while trying to instantiate the BlackBox class: <" + runnable.__name__
                + "> in running\nMake sure your BlackBox class can be instantiated without parameters "
                "and does not raise exceptions\nIf necessary, consider using a BlackBox object instead"
            ) from error

    @staticmethod
    def _is_kestrum_cls(val):
        from brantel.blackbox import BlackBox
        return inspect.isclass(val) and issubclass(val, BlackBox)

    def run_raw(self, runnable_id: Any, *args, **kwargs):
        from brantel.blackbox import SystemBlackBox, BlackBoxRedirection
        runnable = self._get_insance_kestrum(runnable_id)
        if isinstance(runnable, SystemBlackBox):
            # A scenario run writes straight to the console, unlimited: the
            # limits belong to the experiment's own runner.
            kwargs["stdout"] = BlackBoxRedirection.Process
            kwargs["stderr"] = BlackBoxRedirection.Process
            kwargs["constraints"] = SystemBlackBox._DISABLE_CONSTRAINTS
        if isinstance(runnable, types.FunctionType):
            return runnable(*args, **kwargs)
        return runnable.run(*args, **kwargs)

    def get_command(self, runnable_id: Any, instance: str, seed: int = None):
        from brantel.blackbox import SystemBlackBox
        runnable = self._get_insance_kestrum(runnable_id)
        if not isinstance(runnable, SystemBlackBox):
            raise TypeError("Can only extract commands from SystemBlackBox.\nFailed to extract command from "
                            + type(runnable).__name__)
        command = runnable._substitute_args(instance, seed, runnable.constraints)
        command = runnable.format_config(command)
        runnable._verify_args(command)
        return command

    def _get_abstract_template_folder(self):
        return Path(__file__).resolve().parent / _TEMPLATE_FOLDER_NAME

    @staticmethod
    def _get_module_path():
        main_file = getattr(sys.modules["__main__"], "__file__", None)
        if main_file is None:
            # A notebook or an interactive prompt: the scenario's functions
            # and classes live only in that session.
            raise TypeError("The main program is an interactive session (a notebook or a prompt) and has no file"
                            " to load the scenario from; generate the scenario from a program saved in a file")
        if main_file.startswith("<") and main_file.endswith(">"):
            # A program read from standard input has a name but no file, so
            # a later load could not import its classes and functions.
            raise TypeError("The main program " + main_file + " has no file to load the scenario from;"
                            " generate the scenario from a program saved in a file")
        return Path(main_file).resolve().as_posix()

    def _get_gavrel_path(self):
        return Path(self.scenario_dir) / SCENARIO_GAVREL_NAME

    def generate_miravel(self, path: Union[str, Path]):
        self._create_folder(path)
        self._fill_folder(path)

    def _create_folder(self, path):
        """Makes the new scenario folder `path`, which no other call can
        have made: one that makes it at the same moment gets the error of a
        folder that exists."""
        path = Path(path)
        self._scenario_dir = path.resolve()
        # A main program without a file is refused before anything is made.
        self._get_module_path()
        try:
            os.makedirs(path)
        except FileExistsError:
            raise self._exists_error() from None

    def _exists_error(self):
        if miravel_annotation.execution:
            return ValueError("You have tried to create a new scenario in " + str(self._scenario_dir)
                              + _EXECUTION_EXISTS_TAIL)
        return ValueError("Directory or File " + str(self._scenario_dir) + " already exists")

    def _fill_folder(self, path):
        path = Path(path)
        module_path = self._get_module_path()
        with written_whole(path / Miravel.JSON_NAME, "w+") as settings:
            json.dump({"module_path": module_path}, settings, indent=4)
        gavrel_path = path / SCENARIO_GAVREL_NAME
        with written_whole(gavrel_path, "wb") as gavrel:
            gavrel.write((self._get_abstract_template_folder() / _GAVREL_TEMPLATE_NAME).read_bytes())
        gavrel_path.chmod(gavrel_path.stat().st_mode | stat.S_IEXEC)
        self.save_pickle(path)

    def save_pickle(self, path: Union[str, Path]):
        with written_whole(Path(path) / Miravel.PKL_NAME, "wb") as stored:
            try:
                pickle.dump(self, stored)
            except OSError:
                # The file could not be written (a full disk, a quota): the
                # objects themselves are fine.
                raise
            except Exception as error:
                raise ValueError(_PICKLE_ERROR) from error

    @staticmethod
    def load_pickle(module_path, scenario_path) -> 'Miravel':
        module_path = Path(module_path)
        _append_to_search_path(str(module_path.parent))
        # The program is loaded from the file the scenario recorded, so a
        # program named like another module never brings that module's code.
        user_module = _import_user_module(module_path)

        class CustomUnpickler(pickle.Unpickler):
            def find_class(self, module, name):
                if module == "__main__":
                    return getattr(user_module, name)
                if module == "pathlib._local" and sys.version_info < (3, 13):
                    # Where 3.13 and later keep the path classes: a scenario
                    # they stored still loads on the versions before.
                    module = "pathlib"
                return super().find_class(module, name)

        stored_path = scenario_path / Miravel.PKL_NAME
        with open(stored_path, "rb") as stored:
            try:
                return CustomUnpickler(stored).load()
            except (EOFError, pickle.UnpicklingError) as error:
                raise type(error)(damaged_file_message(stored_path, error)) from error

    @staticmethod
    def load_from_path(path):
        _append_to_search_path(str(path))
        folder = Path(path)
        module_path = load_json(folder / Miravel.JSON_NAME)["module_path"]
        return Miravel.load_pickle(module_path, folder)

    @staticmethod
    def run_main_template(scenario_path: Path):
        gavrel_file = str((Path(scenario_path) / SCENARIO_GAVREL_NAME).resolve())
        spec = importlib.util.spec_from_file_location(SCENARIO_GAVREL_NAME, gavrel_file)
        gavrel_module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(gavrel_module)
        gavrel_module.main()


class MiravelContext:
    def __init__(self, original_wd, scenario_path, **kwargs):
        self.original_wd = original_wd
        self.scenario_path = scenario_path
        self.kwargs = kwargs


def miravel_gavrel(context: MiravelContext):
    os.chdir(str(context.scenario_path))
    scenario = Miravel.load_from_path(".")
    miravel_annotation.set_execution_flag()
    scenario.scenario_gavrel(scenario, context)


class CliMiravel:
    def parse_args(self):
        parser = ErrorHandlerParser(description="Brantel Scenario CLI")
        parser.add_argument("scenario_path", type=path_or_err, help="Path to the scenario")
        # Arguments after the folder belong to the scenario function, which
        # reads them from the process's own argument list.
        parsed, _ = parser.parse_known_args()
        try:
            is_scenario = (parsed.scenario_path / SCENARIO_GAVREL_NAME).is_file()
        except OSError as error:
            # A folder the user may not search.
            parser.error("argument scenario_path: " + str(parsed.scenario_path) + " cannot be looked into ("
                         + error.strerror + ")")
        if not is_scenario:
            parser.error("argument scenario_path: " + str(parsed.scenario_path)
                         + " is not a scenario folder (it holds no " + SCENARIO_GAVREL_NAME + ")")
        return parsed


# The exit status of a shell command that Ctrl-C ended.
_EXIT_INTERRUPTED = 130
# That of one ended by SIGPIPE, a write after its reader had gone.
_EXIT_READER_GONE = 141


def run_to_ctrl_c(run):
    """Calls `run()` as the body of a program that runs a scenario; Ctrl-C
    ends the program with one line on standard error and the exit status 130,
    in place of a traceback. A reader of its output that has gone (the
    program piped into head) ends it quietly, with the status 141 that a
    shell gives a program ended by that.

    >>> run_to_ctrl_c(lambda: print("scenario done"))
    scenario done
    """
    try:
        run()
        if sys.stdout is not None:
            # Met here, a reader gone is still the program's to answer.
            sys.stdout.flush()
    except KeyboardInterrupt:
        # Ctrl-C is how a scenario run is ended early, not a fault: what the
        # scenario function had finished stays, an experiment goes on from
        # there when the same command is given again.
        print("\n" + os.path.basename(sys.argv[0]) + ": stopped by Ctrl-C", file=sys.stderr)
        sys.exit(_EXIT_INTERRUPTED)
    except BrokenPipeError:
        # Another pipe of the scenario function's own is its fault to trace.
        if not reader_gone():
            raise
        discard_standard_output()
        sys.exit(_EXIT_READER_GONE)


def miravel_cli():
    args = CliMiravel().parse_args()
    run_to_ctrl_c(lambda: Miravel.run_main_template(Path(args.scenario_path)))
