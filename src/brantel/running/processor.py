"""Results of executed experiments: the table of their run logs, solver
scores and the check of the reported models."""
from pathlib import Path
from typing import Dict, Union
import numbers
import pandas as pd
import numpy as np
import os
import warnings
from brantel.running.parsing import ParsingInfo
from brantel.running import RunningScenario
from brantel.internalutils import general_parser
from brantel.running.reports import REPORT_COLUMNS, read_report
from brantel.running.scenario import report_path_of

_TRIM_PATH_VALUES = (False, True, "common", "full", "name")
_ADD_LOGS_VALUES = (False, True, "trimmed", "full")
_NO_BEST_COST = object()
# Every int up to this magnitude is a float of its own.
_FLOAT_EXACT_INTS = 2 ** 53
_REPORT_COLUMN_TYPES = {"exit_status": np.dtype("int64"), "signal": np.dtype("int64"), "limit": np.dtype("O"),
                        "run_cpu_time": np.dtype("float64"), "run_wall_time": np.dtype("float64")}


def _task_index(log_name):
    """The task index that ends a log name "<anything>_<seed>_<index>.o",
    or None for any other name.

    >>> _task_index("uf50.cnf_1_12.o"), _task_index("uf50_1_012.o"), _task_index("uf50_12.o")
    (12, None, None)
    """
    head, _, index = log_name[:-len(".o")].rpartition("_")
    if not log_name.endswith(".o") or "_" not in head or not (index.isascii() and index.isdigit()):
        return None
    # "012" is no task's index: a task's logs end in its index as written.
    return int(index) if index == str(int(index)) else None


def _log_files(output):
    """The files named like logs in the solver folders of `output`, none
    when it is missing. A folder that cannot be listed raises: passed over,
    as a pattern search does, its solver would be missing from the table
    without a word."""
    try:
        with os.scandir(output) as entries:
            solver_folders = [entry.path for entry in entries if entry.is_dir()]
    except (FileNotFoundError, NotADirectoryError):
        return
    for folder in solver_folders:
        with os.scandir(folder) as entries:
            for entry in entries:
                path = Path(entry.path)
                if path.match("*_*_*.o"):
                    yield path


def _discover_logs(output, tasks):
    # One listing of the solver folders, not one per task: matching every
    # log name against every task made ten thousand tasks take minutes.
    logs_by_index = {}
    for log_path in _log_files(output):
        task_index = _task_index(log_path.name)
        if task_index is not None:
            logs_by_index.setdefault(task_index, []).append(log_path)
    all_logs = {}
    solvers = set()
    seeds = set()
    for task_index, instance in enumerate(tasks):
        # Folder listings come in no fixed order; sorting keeps tables
        # reproducible from one call to the next.
        for log_path in sorted(logs_by_index.get(task_index, ())):
            solver = log_path.parent.name
            seed = log_path.stem.split("_")[-2]
            solvers.add(solver)
            seeds.add(seed)
            all_logs.setdefault(instance, []).append((log_path, seed, solver))
    return all_logs, solvers, seeds


def _parser_map(parsing_info, solvers):
    if isinstance(parsing_info, dict):
        for solver in sorted(solvers):
            if solver not in parsing_info:
                raise ValueError("No parsing info found for the solver " + str(solver))
        parsers = parsing_info
    else:
        parsers = {solver: parsing_info for solver in sorted(solvers)}
    for value in parsers.values():
        if not isinstance(value, ParsingInfo):
            raise TypeError("unexpected instance of " + str(type(value)) + " in parsing_info")
    return parsers


def _relative_to_prefix(text, prefix):
    return os.path.relpath(text, prefix or os.curdir)


def _instance_label(instance, trim_path, instance_prefix):
    if trim_path == "name":
        return Path(instance).name
    if trim_path is True or trim_path == "common":
        return _relative_to_prefix(str(instance), instance_prefix)
    return instance


def _logs_value(log_text, add_logs, logs_prefix):
    if add_logs == "full":
        return log_text
    return _relative_to_prefix(log_text, logs_prefix)


def parse_scenario(path: str, parsing_info: Union[ParsingInfo, Dict[str, ParsingInfo]], trim_path="common",
                   add_logs: bool = False, simplify_index: bool = True, time_scale: str = "s") -> pd.DataFrame:
    """Reads the run logs of an executed experiment into one table.

    :param path: folder of the executed run scenario.
    :param parsing_info: one ParsingInfo for every solver, or a dictionary from solver folder name to ParsingInfo.
    :param trim_path: instance labels: "common" or True (relative to the common prefix of the tasks), "name"
        (the file name), "full" or False (the instance path unchanged).
    :param add_logs: adds a "logs_path" column: True or "trimmed" (relative to the common prefix of the logs),
        "full" (the log path unchanged); False adds none.
    :param simplify_index: drops the seed level of the rows when there is one seed, and the solver level of the
        columns when there is one solver.
    :param time_scale: unit of the time values: "s" for seconds, "ms" for milliseconds.
    :returns: a DataFrame with one row per instance (and seed) and one column per filter (and solver). When the
        runs have the limiter's reports beside their logs (as `run_experiment` keeps them), each solver also has
        the columns "exit_status", "signal" (that ended the command), "limit" (that the limiter stopped it for:
        "cpu time", "wall time" or "memory") and the run's "run_cpu_time" and "run_wall_time".
    """
    if trim_path not in _TRIM_PATH_VALUES:
        raise ValueError("invalid trim_path value")
    if add_logs not in _ADD_LOGS_VALUES:
        raise ValueError("invalid add_logs value")

    scenario = RunningScenario.load_from_path(Path(path))
    output = Path(scenario.logs) / "output"
    all_logs, solvers, seeds = _discover_logs(output, scenario.tasks)
    if not all_logs:
        raise ValueError("No logs found")
    parsers = _parser_map(parsing_info, solvers)
    reported = any(report_path_of(log_path).exists() for logs in all_logs.values() for log_path, _, _ in logs)

    seed_simplified = simplify_index and len(seeds) == 1
    solver_simplified = simplify_index and len(solvers) == 1

    columns = {}

    def add_column(solver, name, col):
        key = name if simplify_index and len(solvers) == 1 else (solver, name)
        columns.setdefault(key, col)

    time_types = list(scenario._get_time_types())
    for solver, parser in parsers.items():
        if seed_simplified:
            add_column(solver, "seed", np.dtype("int64"))
        for name, tag in parser.tags.items():
            if tag.save_history:
                add_column(solver, name, np.dtype("O"))
                continue
            add_column(solver, name, tag.numpy_type())
            if tag.timestamp:
                for time_type in time_types:
                    add_column(solver, time_type + "_time_" + name, np.dtype("float64"))
        if reported:
            for name in REPORT_COLUMNS:
                add_column(solver, name, _REPORT_COLUMN_TYPES[name])
        if add_logs:
            add_column(solver, "logs_path", np.dtype("O"))
    if solver_simplified:
        add_column(None, "solver", np.dtype("O"))
    if not columns:
        raise ValueError("Nothing to parse. Please expand ParsingInfo")

    instance_prefix = os.path.commonprefix([str(task) for task in scenario.tasks])
    logs_prefix = os.path.commonprefix([str(log_path) for logs in all_logs.values() for log_path, _, _ in logs])

    _warn_of_shared_labels(all_logs, trim_path, instance_prefix)
    data = {}
    index = []
    unique_index = set()
    for instance, logs in all_logs.items():
        for log_path, seed, solver in logs:
            parser = parsers[solver]
            parsed = general_parser(log_path, parser, scenario.timestamp, scenario._get_time_types(), time_scale)
            log_text = str(log_path)
            label = _instance_label(instance, trim_path, instance_prefix)
            row = {}
            if seed_simplified:
                row["seed"] = seed
                row_label = label
            else:
                row_label = (label, seed)
            if row_label not in unique_index:
                index.append(row_label)
                unique_index.add(row_label)
            if solver_simplified:
                row["solver"] = solver
            if add_logs:
                row["logs_path"] = _logs_value(log_text, add_logs, logs_prefix)
            report_path = report_path_of(log_path)
            if reported and report_path.exists():
                row.update(read_report(report_path, time_scale))
            row.update(parsed)
            for name, value in row.items():
                key = name if solver_simplified else (solver, name)
                data.setdefault(key, {})[row_label] = value

    return _assemble(columns, data, index, seed_simplified, solver_simplified)


def _warn_of_shared_labels(all_logs, trim_path, instance_prefix):
    # Two instances of one label share their rows, and the later one's
    # values replace the earlier one's: the table alone cannot show it.
    instances_of_label = {}
    for instance in all_logs:
        instances_of_label.setdefault(_instance_label(instance, trim_path, instance_prefix), []).append(instance)
    for label, instances in instances_of_label.items():
        if len(instances) > 1:
            warnings.warn("The instances " + ", ".join(map(str, instances)) + " share the label " + repr(label)
                          + ": they share its rows, where the last one's values replace the others' (trim_path=\"common\" or "
                          "\"full\" keeps them apart)", stacklevel=3)


def _assemble(columns, data, index, seed_simplified, solver_simplified):
    if seed_simplified:
        row_index = pd.Index(index)
    else:
        row_index = pd.MultiIndex.from_tuples(index, names=["instance", "seed"])
    keys = list(columns)
    cells = {}
    for position, key in enumerate(keys):
        values = data.get(key, {})
        cells_of_column = [values.get(label, np.nan) for label in index]
        column = pd.Series(cells_of_column, index=row_index, dtype=object)
        if not _holds_ints_past_floats(cells_of_column):
            column = column.infer_objects()
        if columns[key] == np.dtype("float64") and _all_times(column):
            # Times of filters that never matched come as None; as NaN the
            # column stays numeric.
            column = column.astype("float64")
        cells[position] = column
    table = pd.DataFrame(cells, index=row_index)
    table.columns = pd.Index(keys) if solver_simplified else pd.MultiIndex.from_tuples(keys)
    return table


def _holds_ints_past_floats(values):
    """Whether an int among the values lies past the range in which a float
    holds every int. Such a column keeps its values as ints: as floats
    (the type inferred beside a missing value, or the one a column takes
    when it is joined with a float column) a cost of 2^53 + 1 would read
    as 2^53, and the check of the model that gave it would refute it."""
    return any(type(value) is int and not -_FLOAT_EXACT_INTS <= value <= _FLOAT_EXACT_INTS for value in values)


def _all_times(column):
    return all(_is_missing(value) or isinstance(value, numbers.Real) for value in column)


def _is_missing(value):
    return value is None or (pd.api.types.is_scalar(value) and bool(pd.isna(value)))


def _grouped(values, positions):
    """``positions`` grouped by their entry of ``values``, the groups in
    order of first appearance. A position whose entry is missing is in
    none: no value compares equal to it.

    >>> _grouped(["a", "b", None, "a"], range(4))
    {'a': [0, 3], 'b': [1]}
    """
    groups = {}
    for position in positions:
        value = values[position]
        if not _is_missing(value):
            groups.setdefault(value, []).append(position)
    return groups


def _all_rows_grouped(column):
    values = column.tolist()
    return _grouped(values, range(len(values)))


def average_over_seeds(df, column):
    # Rows are grouped in one pass: selecting the rows of each instance
    # anew made thousands of instances take minutes.
    solver_rows = _all_rows_grouped(df["solver"])
    instances = df["instance"].tolist()
    counted = df[column].tolist()
    solvers = []
    values = []
    for solver in df["solver"].unique():
        accumulated = 0
        # A run without an instance belongs to no instance's average.
        for positions in _grouped(instances, solver_rows.get(solver, ())).values():
            present = sum(1 for position in positions if not _is_missing(counted[position]))
            accumulated += present / len(positions)
        solvers.append(solver)
        values.append(float(accumulated))
    return pd.DataFrame({column: values}, index=pd.Index(solvers, dtype=object), dtype="float64")


# A solver that gives up prints a status line too ("s UNKNOWN", or
# "s INDETERMINATE" at its own time limit): that run solved nothing.
_UNDECIDED_STATUSES = frozenset({"UNKNOWN", "INDETERMINATE"})


def _is_undecided(status):
    return isinstance(status, str) and status.strip() in _UNDECIDED_STATUSES


def _column(df, name):
    return df[name].tolist() if name in df.columns else [None] * len(df)


def _status_is(status, word):
    return isinstance(status, str) and status.strip() == word


def _wrong_answers(df):
    """The runs whose answer the checked models of a `verify`d table refute:
    a model that does not satisfy the formula, and UNSATISFIABLE on an
    instance for which some run gave a model that does."""
    if "verified" not in df.columns or "model" not in df.columns:
        return [False] * len(df)
    statuses, models, verified = _column(df, "sat"), df["model"].tolist(), df["verified"].tolist()
    instances = df["instance"].tolist()
    # A reshaped table may hold numpy's booleans, or NaN where no check was made.
    checked = [isinstance(model, list) and not _is_missing(check) for model, check in zip(models, verified)]
    refuted = [was_checked and not check for was_checked, check in zip(checked, verified)]
    satisfiable = {instance for instance, was_checked, check in zip(instances, checked, verified)
                   if was_checked and check and not _is_missing(instance)}
    return [wrong or (_status_is(status, "UNSATISFIABLE") and instance in satisfiable)
            for wrong, status, instance in zip(refuted, statuses, instances)]


def _solved_runs(df):
    # A status line alone does not make a run solved: a program may print one
    # and then crash, print one when the limiter stops it, or print a wrong
    # one. What the table knows of each run is taken into account.
    statuses = _column(df, "sat")
    reads_status = "sat" in df.columns
    stopped = [not (_is_missing(limit) and _is_missing(signal))
               for limit, signal in zip(_column(df, "limit"), _column(df, "signal"))]
    return [not (reads_status and (_is_missing(status) or _is_undecided(status))) and not halted and not wrong
            for status, halted, wrong in zip(statuses, stopped, _wrong_answers(df))]


def solved(df):
    """Whether each run of a long results table solved its instance: it has a
    status ("sat") other than UNKNOWN or INDETERMINATE; when the table has
    the limiter's columns, it ended by itself ("limit" and "signal" are
    missing); and when `verify` checked the table, no checked model refutes
    its answer (its own model, for SATISFIABLE; any run's satisfying model
    of the instance, for UNSATISFIABLE).

    >>> import pandas as pd
    >>> runs = pd.DataFrame({"instance": ["a.cnf"] * 4, "solver": ["s"] * 4,
    ...                      "sat": ["SATISFIABLE", "SATISFIABLE", "UNKNOWN", None],
    ...                      "limit": [None, "wall time", None, None], "signal": [None, 15, None, None]})
    >>> solved(runs).tolist()
    [True, False, False, False]
    """
    if "sat" not in df.columns:
        raise KeyError('df does not have a "sat" column')
    return pd.Series(_solved_runs(df), index=df.index, dtype=bool, name="solved")


def num_solved(df):
    runs = pd.DataFrame({"solver": df["solver"].tolist(), "instance": df["instance"].tolist(),
                         "sat": [status if run_solved else None
                                 for status, run_solved in zip(df["sat"], _solved_runs(df))]},
                        dtype=object)
    return average_over_seeds(runs, "sat")


def par_score(df, objective, par, max_value):
    # A text would be repeated by the factor into the penalty, or compared
    # with the values.
    for name, meaning, value in (("par", "the penalty factor, a number", par),
                                 ("max_value", "the limit, a number in the unit of the column "
                                  + repr(objective), max_value)):
        if isinstance(value, (str, bytes)):
            raise TypeError("par_score: " + name + " is " + meaning + ", found " + repr(value))
    result = df.copy(deep=True)
    penalised = []
    # The value of a run that did not solve its instance (a crash, a stop by
    # the limiter, a wrong answer) is no solving time.
    for value, run_solved in zip(result[objective], _solved_runs(result)):
        if value is None or np.isnan(value) or value > max_value or not run_solved:
            value = par * max_value
        penalised.append(value)
    result["par_{}".format(par)] = penalised
    return result


class LazyVerify:
    def __init__(self, input, formula_type):
        self.input = input
        self.formula_type = formula_type
        self.formula = None

    def _load_formula(self):
        from brantel.formulas.loaders import load_cnf, load_wcnf
        if self.formula_type == "sat":
            self.formula = load_cnf(self.input)
        else:
            self.formula = load_wcnf(self.input)

    def verify(self, model, cost):
        from brantel.solvers.sat.utils.loaders import _verify
        if self.formula is None:
            self._load_formula()
        return _verify(model, self.formula, cost)


def verify(df):
    result = df.copy(deep=True)
    if "model" not in result.columns:
        raise KeyError('df does not have a "model" column')
    instances = result["instance"].tolist()
    models = result["model"].tolist()
    maxsat = "cost" in result.columns
    costs = result["cost"].tolist() if maxsat else [None] * len(models)

    # A row without an instance has nothing to be checked against.
    verified = [False] * len(models)
    rows_of_instance = {}
    for position, instance in enumerate(instances):
        if not _is_missing(instance):
            rows_of_instance.setdefault(instance, []).append(position)

    for instance, positions in rows_of_instance.items():
        checker = LazyVerify(instance, "maxsat" if maxsat else "sat")
        for position in positions:
            model = models[position]
            if not isinstance(model, list):
                continue
            try:
                verified[position] = checker.verify(model, costs[position])
            except OverflowError:
                verified[position] = False
    result["verified"] = verified
    return result


def _as_cost(value):
    # Integral costs compare as integers; a real cost keeps its fraction, so a
    # best cost is never lower than any run achieved.
    if isinstance(value, numbers.Number):
        integral = int(value)
        return integral if integral == value else value
    return int(value)


def virtual_best_solver(df):
    if "cost" not in df.columns:
        raise KeyError('df does not have a "cost" column')
    if "time_cost" not in df.columns:
        # No parsed table has it: the caller names the time that breaks ties.
        raise KeyError('df does not have a "time_cost" column: give the time of each run\'s cost under that name, '
                       'such as a timestamped "cost" filter\'s "wall_time_cost" column')
    with_cost = df[np.array([not _is_missing(cost) for cost in df["cost"]], dtype=bool)]
    rows_of_instance = _all_rows_grouped(with_cost["instance"])
    costs, times, solvers = (with_cost[name].tolist() for name in ("cost", "time_cost", "solver"))
    instances = []
    rows = []
    for instance in with_cost["instance"].unique():
        best_cost, best_time, best_solver = float("inf"), float("inf"), None
        for position in rows_of_instance.get(instance, ()):
            opt, time = _as_cost(costs[position]), times[position]
            if opt < best_cost or (opt == best_cost and time < best_time):
                best_cost, best_time, best_solver = opt, time, solvers[position]
        instances.append(instance)
        rows.append((best_cost, best_time, best_solver))
    return pd.DataFrame(rows, columns=["cost", "time_cost", "solver"],
                        index=pd.Index(instances, dtype=object))


def get_scores(df):
    best = virtual_best_solver(df)
    best_costs = dict(zip(best.index, best["cost"]))
    rows_of_instance = _all_rows_grouped(df["instance"])
    solvers, costs = df["solver"].tolist(), df["cost"].tolist()
    rows = []
    for instance in df["instance"].unique():
        best_cost = best_costs.get(instance, _NO_BEST_COST)
        # A run without a solver belongs to no pair.
        for solver, positions in _grouped(solvers, rows_of_instance.get(instance, ())).items():
            scores = [_row_score(costs[position], best_cost) for position in positions]
            rows.append((sum(scores) / len(scores), solver, instance))
    return pd.DataFrame(rows, columns=["score", "solver", "instance"])


def _row_score(cost, best_cost):
    if _is_missing(cost):
        return 0.0
    if cost == 0:
        return 1.0
    if best_cost is _NO_BEST_COST:
        return 1.0
    return best_cost / cost


def get_scores_solvers(df):
    scores = get_scores(df)
    solvers = []
    means = []
    for solver in scores["solver"].unique():
        solvers.append(solver)
        means.append(scores[scores["solver"] == solver]["score"].mean())
    return pd.DataFrame({"score": means}, index=pd.Index(solvers, dtype=object), dtype="float64")
