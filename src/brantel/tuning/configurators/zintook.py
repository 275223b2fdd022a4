from argparse import ArgumentParser
import copy
import math
import os
import sys
import re
from pathlib import Path
from brantel.blackbox import SystemBlackBox
from brantel.internalutils.lineparser import without_stamp
from brantel.internalutils.programs import is_exe
from .lines import print_line
from .pavrine import Pavrine

# The layout of the arguments each configurator calls its target program with.
_WRAPPER_POSITIONALS = {
    "smac": ("instance", "instance_specifics", "cutoff", "runlen", "seed"),
    "gga": ("instance", "cutoff", "seed"),
}


def matching_output(content: str, reg: str, stamped: bool = False):
    pattern = re.compile(reg)
    result = None
    for line in content.splitlines():
        if stamped:
            line = without_stamp(line)
        match = pattern.match(line)
        if match:
            result = match.group(1)
    return result


def set_wrapper_subparser(configurator: Pavrine, parent: ArgumentParser):
    parser = parent.add_parser(
        "wrapper-args",
        help="Execute a configuration workload with the given parameters by creating a subprocess "
             "and enforcing the constraints")
    parser.set_defaults(action=zintook_main)
    for name in _WRAPPER_POSITIONALS.get(configurator.template_name, ()):
        parser.add_argument(name)


def configuration_from_pairs(reverse_index_lookup, params):
    """The configuration named by the configurator's "-<mangled name> value"
    arguments, keyed by flattened parameter name."""
    names, values = params[0::2], params[1::2]
    # The first character of a name is the dash.
    return {reverse_index_lookup[name[1:]]: value for name, value in zip(names, values)}


def _is_system_blackbox(entry):
    return isinstance(entry, SystemBlackBox) or (
        isinstance(entry, type) and issubclass(entry, SystemBlackBox))


# The child interpreter's own statuses: 0 for a run that worked, 1 when the
# stored scenario could not be loaded (the configuration run cannot go on).
_CHILD_SUCCESS_STATUSES = (0,)
_ABORT_STATUS = 1
# A program that could not be started at all, as a shell reports it.
_NOT_STARTED_STATUS = 127


# A quality that every configurator reads as the same finite number.
_DECIMAL_NUMBER = re.compile(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?")

# The file that only the scenario folder of that configurator holds.
_CONFIGURATOR_FILES = (("scenario.txt", "smac"), ("settings.txt", "gga"))


def abort_unloaded_scenario(scenario_folder, wrapper_args, message):
    """Ends an evaluation whose stored scenario could not be loaded with the
    ABORT result, in the protocol of the configurator whose folder it is.

    Without a result line a configurator takes the evaluation for one
    crashed configuration and spends its whole budget on the same failure.
    """
    folder = Path(scenario_folder)
    template_name = next((name for file_name, name in _CONFIGURATOR_FILES if (folder / file_name).is_file()), None)
    fields = dict(zip(_WRAPPER_POSITIONALS.get(template_name, ()), wrapper_args))
    _print_failure(template_name, message, "ABORT", 0, fields)
    sys.exit(_ABORT_STATUS)


def _print_failure(template_name, message, status, quality, fields, cost_max=None):
    """The result of an evaluation that failed before its program ran."""
    print_line("----- ERROR -----")
    print_line(message)
    _print_result_line(template_name, status, quality, 0.0, fields, cost_max)


def _print_result_line(template_name, status, quality, cpu_time, fields, cost_max):
    """The configurator's result line; `fields` holds the arguments it
    called the wrapper with, by name."""
    if template_name == "smac":
        print_line("Result of this algorithm run: " + ", ".join(str(field) for field in (
            status, cpu_time, fields.get("runlen"), quality, fields.get("seed"), fields.get("instance_specifics"))))
    elif template_name == "gga":
        if status == "ABORT":
            print_line("GGA " + status)
        elif status == "SUCCESS":
            print_line("GGA " + status + " " + str(quality))
        else:
            print_line("GGA " + status + " " + str(cost_max))


def _namespace_text(args):
    # The parser's own text form follows the order in which the attributes
    # were set, which changed between interpreter versions; the log line keeps
    # them by name so that it reads the same everywhere.
    fields = ", ".join(name + "=" + repr(value) for name, value in sorted(vars(args).items()))
    return type(args).__name__ + "(" + fields + ")"


class Zintook:
    def __init__(self, configurator: Pavrine, args, params):
        self.configurator = configurator
        self.args = args
        self.params = params
        self.success_statuses = _CHILD_SUCCESS_STATUSES
        self.direct = False
        self.cutoff = None

    def get_blackbox(self):
        gavrel_path = self.configurator._get_gavrel_path()
        arguments = [sys.executable, str(gavrel_path), "args", SystemBlackBox.Instance, SystemBlackBox.Seed]
        arguments += self.params
        return SystemBlackBox(arguments=arguments, constraints=self.configurator.constraints)

    def get_direct_blackbox(self):
        """The entry point's own program, configured here and run without a
        second interpreter in between, so that the times measured are the
        program's own."""
        configurator = self.configurator
        configurator.configure(configuration_from_pairs(configurator.reverse_index_lookup, self.params))
        entry = configurator._get_insance_kestrum(Pavrine.AS_RUNNABLE_ID)
        command = configurator._get_command(self.args.instance, self.args.seed)
        blackbox = SystemBlackBox(arguments=command, unbuffer=entry.unbuffer,
                                  constraints=configurator.constraints)
        blackbox.success_statuses = entry.success_statuses
        self.success_statuses = entry.success_statuses
        self.direct = True
        return blackbox

    def run_constraints(self):
        """The scenario's limits, with the CPU limit lowered to the
        configurator's cutoff when that is the lower one: a run capped by
        the configurator must end at the cap, as a time-out."""
        constraints = self.configurator.constraints
        cutoff = _number(getattr(self.args, "cutoff", None))
        if cutoff is None or cutoff <= 0 or not math.isfinite(cutoff):
            return constraints
        if constraints.s_cpu_time is not None and cutoff >= constraints.s_cpu_time:
            return constraints
        self.cutoff = cutoff
        capped = copy.copy(constraints)
        capped.s_cpu_time = cutoff
        return capped

    def main(self):
        print_line("INSTANCE: " + str(self.args.instance) + ", SEED: " + str(self.args.seed))
        print_line("PARAMETERS: " + _namespace_text(self.args))
        if len(self.params) % 2:
            # Dropped, the name would leave its parameter at the default: the
            # result would be that of another configuration than the one asked.
            self.report_failure("The configurator's parameter " + self.params[-1] + " comes without a value",
                                "ABORT", 0)
            sys.exit(_ABORT_STATUS)
        constraints = self.run_constraints()
        limiter = constraints.enforcer.path
        if not is_exe(limiter):
            # Every evaluation would crash alike: the configurator would
            # spend its whole budget on configurations that never ran.
            self.report_failure("The limiter " + limiter + " is not a file that this user may execute", "ABORT", 0)
            sys.exit(_ABORT_STATUS)
        if _is_system_blackbox(self.configurator.gavrel):
            # Relative paths of the task were written against the folder
            # the scenario was created in.
            os.chdir(self.configurator.at_creation_cwd)
            try:
                blackbox = self.get_direct_blackbox()
            except Exception:
                import traceback
                # What the child interpreter would have ended with status 1
                # for: a configuration the stored scenario cannot take.
                self.report_failure(traceback.format_exc().rstrip("\n"), "ABORT", 0)
                sys.exit(_ABORT_STATUS)
        else:
            blackbox = self.get_blackbox()
        try:
            blackbox.run(self.args.instance, self.args.seed, constraints=constraints)
        except OSError as error:
            quality = 0.0 if self.configurator.run_obj == "runtime" else self.configurator.cost_max
            self.report_failure(str(error), "CRASHED", quality)
            sys.exit(_NOT_STARTED_STATUS)
        if blackbox._forwarded_signals:
            _end_stopped(blackbox._forwarded_signals[0])
        self.report_result(blackbox)
        status = blackbox.returncode
        if self.direct and status in self.success_statuses:
            # A solver's own success statuses (10, 20) are a run that worked,
            # which the child interpreter reports as 0.
            status = 0
        sys.exit(status)

    def report_error(self, blackbox):
        print_line("----- STDOUT -----")
        print_line(str(blackbox.stdout))
        print_line("----- STDERR -----")
        print_line(str(blackbox.stderr))

    def report_failure(self, message, status, quality):
        """The result of an evaluation that failed before its program ran."""
        _print_failure(self.configurator.template_name, message, status, quality, vars(self.args),
                       self.configurator.cost_max)

    def report_result(self, blackbox: SystemBlackBox):
        configurator = self.configurator
        record = blackbox.completed_enforcer
        run_obj = configurator.run_obj
        if not self.direct and record["solver_status"] == _ABORT_STATUS:
            status, quality = "ABORT", 0
            self.report_error(blackbox)
        else:
            status, quality = self._status_and_quality(blackbox, record, run_obj)
        if status == "MEMOUT" and configurator.template_name == "smac":
            # The Java releases of SMAC know no such status: they take the
            # line for one they cannot read, a crash whose quality is 0, the
            # best there is. A crash is what every release reads alike.
            print_line("----- ERROR -----")
            print_line("runsolver stopped the run at its memory limit")
            status = "CRASHED"
        if run_obj == "quality" and configurator.template_name == "smac" and (
                status == "CRASHED" or quality is None):
            # SMAC reads the field as a number; a failed run costs what the
            # scenario says a crash costs.
            quality = configurator.cost_max
        _print_result_line(configurator.template_name, status, quality, record["cpu_time"], vars(self.args),
                           configurator.cost_max)

    def _reached_cutoff(self, record):
        return self.cutoff is not None and record["cpu_time"] is not None \
            and record["cpu_time"] >= self.cutoff

    def _status_and_quality(self, blackbox, record, run_obj):
        configurator = self.configurator
        quality = record["usr_time"]
        if run_obj == "quality":
            # A program's quality line reads the same with or without the
            # limiter's time stamps in front of it.
            quality = matching_output(blackbox.stdout, configurator.quality_regex,
                                      getattr(blackbox, "completed_stamped", False))
            if quality is not None and not _DECIMAL_NUMBER.fullmatch(quality):
                # The configurators read the field as a number: the Java
                # releases of SMAC took a text such as "foo" for a quality
                # of 0, the best there is, and a "1,5" shifted the fields
                # after it. Such a run found no quality.
                print_line("The quality " + repr(quality) + " that quality_regex found is not a decimal number")
                quality = None
        if record["max_mem"] is not None:
            return "MEMOUT", quality
        timed_out = record["max_cpu_time"] is not None or record["max_wall_time"] is not None \
            or self._reached_cutoff(record)
        if timed_out and (run_obj == "runtime" or quality is None):
            if configurator.template_name == "smac":
                quality = configurator.cost_max
            return "TIMEOUT", quality
        # A limit that ended a run which had printed its quality leaves that
        # quality standing; otherwise the program must have ended well.
        ended_well = record["solver_status"] in self.success_statuses
        if (timed_out or ended_well) and (run_obj == "runtime" or quality is not None):
            return "SUCCESS", quality
        self.report_error(blackbox)
        return "CRASHED", quality


def _end_stopped(signum):
    """Ends an evaluation that the configurator stopped (a configurator
    that gives up on a run terminates its wrapper) as that signal would
    have: the run was cut short from outside, so its end is no result of
    the configuration, and a result line would be read as one (a crash, or
    a success with the quality printed so far)."""
    print("The wrapper received " + signum.name + " and stopped the run: this evaluation has no result",
          file=sys.stderr, flush=True)
    sys.exit(128 + signum)


def _number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def zintook_main(configurator: Pavrine, args, params):
    return Zintook(configurator, args, params).main()
