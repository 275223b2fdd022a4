import os

from brantel.blackbox import ExecutionConstraints, SystemBlackBox
from brantel.internalutils.files import written_whole
from .pavrine import CONFIGURABLE_TYPE_LIST, GAVREL_TYPE, Pavrine, _FILE_NAME_SPELLING
from .categories import CATEGORICAL_TYPES, check_smac_categorical_values

# The classic form of the parameter file, the one that every SMAC reads
# alike: the Java releases ignore a type word (an "integer" became a real)
# and keep quotes as part of the value, and they read no condition but "in".
_PARAM_LINE = "{param_name} {domain_start}{param_domain}{domain_end} [{param_default}]{modifier}"
_CONDITION_LINE = "{child} | {parent} in {{{value}}}"

# SMAC3's own default for the option, which the Java releases do not have:
# a line with it would only make them refuse the whole file.
_DEFAULT_COST_FOR_CRASH = float(2 ** 31 - 1)

# Option names that both the Java releases and SMAC3 read; SMAC3 alone
# also knows "train_inst_fn" and "cutoff".
_OPTION_NAMES = {"cutoff": "cutoff_time"}
# Read by SMAC3 only for functions it runs itself, never for a wrapper
# (runsolver holds every evaluation to the limit), and unknown to the Java
# releases.
_UNWRITTEN_OPTIONS = ("memory_limit",)
# Unless told otherwise, every SMAC takes the program to be deterministic and
# passes it one fixed seed, -1 from the Java releases and 0 from SMAC3, which
# a solver's seed option may refuse: every evaluation would crash. A program
# that takes a seed is randomised, and both readers take this line. A
# caller's own option, under either name both read, stands.
_DETERMINISTIC_OPTIONS = ("deterministic", "algo-deterministic")
_RANDOMISED_LINE = "deterministic = false\n"

# SMAC's scenario reader cuts a line at "#" and splits it at every "=", and
# it splits the algo line as a shell would: a scenario folder holding one of
# these makes the three paths of the file unreadable, and a value holding
# one of the first four is not the value written.
_SCENARIO_LINE_SYNTAX = "#=\n\r"
_COMMAND_SYNTAX = "'\"\\"
# The Java releases read the instance file as comma-separated fields with
# double quotes and backslash escapes: a path holding one of these is cut
# into an instance and its specifics, makes the file unreadable, or loses
# the backslash.
_INSTANCE_LINE_SYNTAX = ",\"\\"
# The Java releases name each run after the scenario folder and put that
# name into a pattern's replacement, where "$" refers to a group: they stop
# at once ("Illegal group reference").
_RUN_NAME_SYNTAX = "$"


def _check_scenario_text(what, text, syntax, file="scenario file"):
    found = sorted(set(text) & set(syntax))
    if found:
        raise ValueError("The " + what + " " + repr(text) + " holds " + repr(found[0])
                         + ", which SMAC's " + file + " cannot hold (no " + " ".join(map(repr, syntax)) + ")")


def _check_file_text(what, text, syntax, file="scenario file"):
    _check_scenario_text(what, text, syntax, file)
    _check_utf8(what, text, file)


def _check_utf8(what, text, file):
    # SMAC reads its files as UTF-8 text: SMAC3 stops at once on a name that
    # is not UTF-8, and a reader that replaces such bytes would hand the
    # wrapper the name of another file.
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise ValueError("The " + what + " " + repr(text) + " is not UTF-8 text, which SMAC's " + file
                         + " cannot hold: SMAC reads its files as UTF-8") from None


class SMACScenario(Pavrine):
    """Handles the creation of all the needed files to use the SMAC AC tool over a configurable function."""

    def __init__(self, gavrel: GAVREL_TYPE, constraints: ExecutionConstraints, run_obj: str,
                 global_cfg: CONFIGURABLE_TYPE_LIST = None, data_kwarg: str = None,
                 seed_kwarg: str = None, input_data: str = None, quality_regex: str = None,
                 cost_for_crash: float = _DEFAULT_COST_FOR_CRASH, **scenario_kwargs):
        super().__init__("smac", gavrel, [] if global_cfg is None else global_cfg, constraints,
                         run_obj, data_kwarg, seed_kwarg, quality_regex,
                         input_data=input_data, cost_max=cost_for_crash)
        self.scenario_kwargs = scenario_kwargs
        # The limit that runs are held to is the one SMAC has to plan with;
        # only without one does the caller's own value stand, and SMAC gets
        # no line at all rather than the text None.
        if constraints.s_real_memory is not None:
            scenario_kwargs["memory_limit"] = constraints.s_real_memory
        elif "memory_limit" in scenario_kwargs and scenario_kwargs["memory_limit"] is None:
            del scenario_kwargs["memory_limit"]
        scenario_kwargs["run_obj"] = self.run_obj
        scenario_kwargs["cost_for_crash"] = cost_for_crash
        # A caller's cutoff under the name the file is written with is the
        # same option: a second line would override it in every SMAC.
        if not {"cutoff", _OPTION_NAMES["cutoff"]} & set(scenario_kwargs):
            if constraints.s_wall_time is None:
                raise ValueError("Expected to find either constraints.s_wall_time or cutoff attribute set")
            scenario_kwargs["cutoff"] = constraints.s_wall_time

    def _check_generation(self, out_dir):
        super()._check_generation(out_dir)
        check_smac_categorical_values(self._generate_params_to_config())
        _check_file_text("scenario folder", str(out_dir), _SCENARIO_LINE_SYNTAX + _COMMAND_SYNTAX)
        _check_scenario_text("name of the scenario folder", out_dir.resolve().name, _RUN_NAME_SYNTAX, "run names")
        for key, value in self.scenario_kwargs.items():
            _check_file_text("scenario option", str(key), _SCENARIO_LINE_SYNTAX)
            _check_file_text("value of the scenario option " + str(key), str(value), _SCENARIO_LINE_SYNTAX)
        for instance in self._get_instances():
            _check_file_text("instance", str(instance), _INSTANCE_LINE_SYNTAX, "instance file")

    def _generate_inst_file(self, out_dir):
        with written_whole(out_dir / "instances.txt", **_FILE_NAME_SPELLING) as instances:
            for instance in self._get_instances():
                instances.write(str(instance) + "\n")

    def _generate_params_file(self, out_dir):
        parameters = self._generate_params_to_config()
        _, constraint_by_child = self._generate_constraints_tree()
        check_smac_categorical_values(parameters)
        with written_whole(out_dir / "params.pcs", **_FILE_NAME_SPELLING) as pcs:
            for name, info in parameters.items():
                pcs.write(_param_line(name, info) + "\n")
            for child, parent, value in constraint_by_child.values():
                pcs.write(_CONDITION_LINE.format(child=child, parent=parent, value=value) + "\n")

    def _generate_scenario_file(self, out_dir):
        with written_whole(out_dir / "scenario.txt", **_FILE_NAME_SPELLING) as scenario:
            scenario.write("algo = " + str(out_dir / "wrapper.sh") + "\n")
            scenario.write("paramfile = " + str(out_dir / "params.pcs") + "\n")
            scenario.write("instance_file = " + str(out_dir / "instances.txt") + "\n")
            for key, value in self.scenario_kwargs.items():
                if key in _UNWRITTEN_OPTIONS or (key == "cost_for_crash" and value == _DEFAULT_COST_FOR_CRASH):
                    continue
                scenario.write(_OPTION_NAMES.get(key, str(key)) + " = " + str(value) + "\n")
            if self._passes_seed() and not set(_DETERMINISTIC_OPTIONS) & set(self.scenario_kwargs):
                scenario.write(_RANDOMISED_LINE)

    def _passes_seed(self):
        if self.seed_kwarg is None:
            return False
        # A black box's program sees the seed only through the token in its
        # command; a black box class has no command until it is built, so it
        # counts as taking the seed.
        if isinstance(self.gavrel, SystemBlackBox):
            return any(SystemBlackBox.Seed in word for word in map(_word_text, self.gavrel.arguments))
        return True


def _word_text(word):
    word = os.fspath(word) if isinstance(word, os.PathLike) else word
    return word if isinstance(word, str) else ""


def _param_line(name, info):
    param_type, domain, default = info["type"], info["domain"], info["default"]
    categorical = param_type in CATEGORICAL_TYPES
    return _PARAM_LINE.format(
        param_name=name,
        domain_start="{" if categorical else "[",
        param_domain=",".join(str(value) for value in domain),
        domain_end="}" if categorical else "]",
        param_default=default,
        modifier="i" if param_type == "integer" else "",
    )
