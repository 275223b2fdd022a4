from argparse import ArgumentParser
import os
import json
import re
import sys
from pathlib import Path
from brantel.internalutils import parse_bool
from brantel.internalutils.output import discard_standard_output
from brantel.miravel.miravel import SCENARIO_GAVREL_NAME
from .pavrine import Pavrine
from brantel.blackbox import BlackBox, SystemBlackBox
from .lines import print_line
from .zintook import set_wrapper_subparser, configuration_from_pairs


def _command_line(context):
    """The arguments after the entry script; when the scenario console
    started the scenario, the folder it was given stands in for the script."""
    arguments = sys.argv[1:]
    started_by_console = context is not None and Path(sys.argv[0]).name != SCENARIO_GAVREL_NAME
    if started_by_console and arguments and \
            Path(context.original_wd, arguments[0]).resolve() == Path(context.scenario_path).resolve():
        return arguments[1:]
    return arguments


def tuning_execution(configurator, context):
    parser = ArgumentParser()
    subparsers = parser.add_subparsers(title="command", help="Action to perform with the scenario")
    subparsers.required = True
    subparsers.dest = "command"
    set_execution_subparser(subparsers)
    set_wrapper_subparser(configurator, subparsers)
    args, params = _parsed_command_line(parser, _command_line(context))
    args.action(configurator, args, params)


# A configuration's parameters come after the sub-command's positionals as
# "-<mangled name> value" pairs, and a mangled name begins with its position.
_FIRST_PAIR = re.compile(r"-_\d+_")


def _parsed_command_line(parser, arguments):
    """The parsed arguments and the leftovers, the configuration's pairs
    last and as given. The pairs are not handed to the parser: it files each
    name as an unknown option after a search over all the options (10^4
    parameters took 3 s per evaluation), and it would take a value such as
    "-h" for its own option."""
    first_pair = next((index for index, word in enumerate(arguments) if _FIRST_PAIR.match(word)), len(arguments))
    args, params = parser.parse_known_args(arguments[:first_pair])
    return args, params + arguments[first_pair:]


def set_execution_subparser(parent):
    json_parser = parent.add_parser("json", help="Execute a given configuration")
    json_parser.set_defaults(action=main)
    json_parser.add_argument("instance")
    json_parser.add_argument("seed", type=int)
    json_parser.add_argument("cfg_json")

    args_parser = parent.add_parser("args", help="Execute a configuration workload with the given parameters")
    args_parser.set_defaults(action=main)
    args_parser.add_argument("instance")
    args_parser.add_argument("seed", type=int)


_INSTANCE_CONVERSIONS = {"int": int, "str": str, "float": float, "bool": parse_bool}

# The status with which an evaluation child tells the wrapper that this one
# configuration failed (CRASHED); 1 stays for a scenario that cannot be
# loaded, which ends the whole configuration run (ABORT).
_FAILED_RUN_STATUS = 2


class TuningGavrel:
    """One call of the tuned entry point with one configuration, read from a
    JSON file ("json") or from name/value pairs of the command line ("args")."""

    def __init__(self, configurator: Pavrine, args, params):
        self.configurator = configurator
        self.args = args
        self.params = params
        self.input_type = configurator.input_type_name
        self.cwd = configurator.at_creation_cwd

    def parse_args(self):
        reverse_index_lookup = self.configurator.reverse_index_lookup
        if self.args.command == "json":
            raw = {}
            if self.args.cfg_json:
                # JSON text is UTF-8 whatever the locale.
                with open(self.args.cfg_json, encoding="utf-8") as cfg_file:
                    raw = json.load(cfg_file)
            return {_flattened_name(reverse_index_lookup, key, self.args.cfg_json): value
                    for key, value in raw.items()}
        return configuration_from_pairs(reverse_index_lookup, self.params)

    def get_instance(self):
        return _INSTANCE_CONVERSIONS[self.input_type](self.args.instance)

    def prepare_kwargs(self):
        data_kwarg = self.configurator.data_kwarg
        seed_kwarg = self.configurator.seed_kwarg
        instance = self.get_instance()
        kwargs = {}
        if data_kwarg is not None:
            kwargs[data_kwarg] = instance
        if seed_kwarg is not None:
            kwargs[seed_kwarg] = self.args.seed
        return kwargs

    def prepare_gavrel(self):
        gavrel = self.configurator.gavrel
        if isinstance(gavrel, BlackBox):
            return gavrel.run
        if isinstance(gavrel, type) and issubclass(gavrel, BlackBox):
            return gavrel().run
        return gavrel

    def main(self):
        config = self.parse_args()
        self.configurator.configure(config)
        kwargs = self.prepare_kwargs()
        # Relative paths of the task (instances, for one) were written
        # against the folder the scenario was created in.
        os.chdir(self.cwd)
        if self.args.command == "args":
            self.run_evaluation(kwargs)
            return
        entry = self.kept_entry()
        result = self.configurator.run_raw(**kwargs)
        _print_return_value(result)
        if isinstance(entry, SystemBlackBox):
            # A saved configuration's script stands in for the configured
            # program, so whoever calls it must see how that program ended.
            if not entry.succeeded:
                _report_failed_program(entry)
            sys.exit(_shell_status(entry.returncode))

    def kept_entry(self):
        """The entry point, with a black box class replaced by the object
        that will run, so that how its program ended can be read after."""
        configurator = self.configurator
        entry = configurator.gavrel
        if isinstance(entry, type) and issubclass(entry, SystemBlackBox):
            entry = configurator._get_insance_kestrum(Pavrine.AS_RUNNABLE_ID)
            configurator.runnables[Pavrine.AS_RUNNABLE_ID] = entry
        return entry

    def run_evaluation(self, kwargs):
        """The configured call as one evaluation of the configurator: an
        exception of the entry point, or a black box whose program failed,
        ends the process with the status of a failed run."""
        try:
            entry = self.kept_entry()
            self.configurator.run_raw(**kwargs)
        except Exception:
            import traceback
            traceback.print_exc()
            sys.exit(_FAILED_RUN_STATUS)
        if isinstance(entry, SystemBlackBox) and not entry.succeeded:
            _report_failed_program(entry)
            sys.exit(_FAILED_RUN_STATUS)


class _UnknownParameter(KeyError):
    """A KeyError with the unknown name as its argument, whose text also says
    which file named it and which names the scenario has."""

    def __init__(self, mangled, explanation):
        super().__init__(mangled)
        self.explanation = explanation

    def __str__(self):
        return repr(self.args[0]) + ": " + self.explanation


def _flattened_name(reverse_index_lookup, mangled, cfg_json):
    try:
        return reverse_index_lookup[mangled]
    except KeyError:
        raise _UnknownParameter(mangled, "the configuration file " + str(cfg_json)
                                + " names it, but it is not a parameter of this scenario; its parameters are "
                                + ", ".join(sorted(map(str, reverse_index_lookup)))) from None


def _report_failed_program(entry):
    print("The program of " + type(entry).__name__ + " ended with status "
          + str(entry.returncode) + ", which is not one of its success statuses "
          + str(tuple(entry.success_statuses)), file=sys.stderr, flush=True)


def _print_return_value(result):
    """The line after a saved configuration's call. A reader that has gone
    (the script piped into head) misses only this line: the exit status that
    follows still tells how the call ended."""
    try:
        print_line("c Return value: " + str(result))
    except BrokenPipeError:
        discard_standard_output()


def _shell_status(returncode):
    """The exit status a shell would give for the program's end: its own
    status, or 128 plus the signal that killed it (a scenario's own run has
    no limiter in between)."""
    if returncode < 0:
        return 128 - returncode
    return returncode


def main(configurator: Pavrine, args, params):
    return TuningGavrel(configurator, args, params).main()
