from argparse import ArgumentParser
import sys
import re
from brantel.blackbox import SystemBlackBox
from .pavrine import Pavrine

# The layout of the arguments each configurator calls its target program with.
_WRAPPER_POSITIONALS = {
    "smac": ("instance", "instance_specifics", "cutoff", "runlen", "seed"),
    "gga": ("instance", "cutoff", "seed"),
}


def matching_output(content: str, reg: str):
    pattern = re.compile(reg)
    result = None
    for line in content.splitlines():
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


def _print(text):
    print(text, flush=True)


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

    def get_blackbox(self):
        gavrel_path = self.configurator._get_gavrel_path()
        arguments = [sys.executable, str(gavrel_path), "args", SystemBlackBox.Instance, SystemBlackBox.Seed]
        arguments += self.params
        return SystemBlackBox(arguments=arguments, constraints=self.configurator.constraints)

    def main(self):
        _print("INSTANCE: " + str(self.args.instance) + ", SEED: " + str(self.args.seed))
        _print("PARAMETERS: " + _namespace_text(self.args))
        blackbox = self.get_blackbox()
        blackbox.run(self.args.instance, self.args.seed, constraints=self.configurator.constraints)
        self.report_result(blackbox)
        sys.exit(blackbox.returncode)

    def report_error(self, blackbox):
        _print("----- STDOUT -----")
        _print(str(blackbox.stdout))
        _print("----- STDERR -----")
        _print(str(blackbox.stderr))

    def report_result(self, blackbox: SystemBlackBox):
        configurator = self.configurator
        record = blackbox.completed_enforcer
        run_obj = configurator.run_obj
        if record["solver_status"] == 1:
            status, quality = "ABORT", 0
            self.report_error(blackbox)
        else:
            status, quality = self._status_and_quality(blackbox, record, run_obj)
        self._print_result_line(status, quality, record)

    def _status_and_quality(self, blackbox, record, run_obj):
        configurator = self.configurator
        quality = record["usr_time"]
        if run_obj == "quality":
            quality = matching_output(blackbox.stdout, configurator.quality_regex)
        if record["max_mem"] is not None:
            return "MEMOUT", quality
        timed_out = record["max_cpu_time"] is not None or record["max_wall_time"] is not None
        if timed_out and (run_obj == "runtime" or quality is None):
            if configurator.template_name == "smac":
                quality = configurator.cost_max
            return "TIMEOUT", quality
        if (run_obj == "runtime" and record["solver_status"] == 0) or \
                (run_obj == "quality" and quality is not None):
            return "SUCCESS", quality
        self.report_error(blackbox)
        return "CRASHED", quality

    def _print_result_line(self, status, quality, record):
        template_name = self.configurator.template_name
        if template_name == "smac":
            args = self.args
            _print("Result of this algorithm run: " + ", ".join(str(field) for field in (
                status, record["cpu_time"], args.runlen, quality, args.seed, args.instance_specifics)))
        elif template_name == "gga":
            if status == "ABORT":
                _print("GGA " + status)
            elif status == "SUCCESS":
                _print("GGA " + status + " " + str(quality))
            else:
                _print("GGA " + status + " " + str(self.configurator.cost_max))


def zintook_main(configurator: Pavrine, args, params):
    return Zintook(configurator, args, params).main()
