"""Solver parameters: set, get, keyword arguments at creation, get_config."""
import os

import pytest

from brantel.solvers.sat import Cadical, CryptoMiniSat, Glucose41

KEY_VALUE = ("TypeError", "parameter must be a key (string) and its value (int, float, bool or str).")

CASES = {
    "bool overload": ("s = Scripted(); s.set('k', True); s.get('log')", ("ok", "'set bool k 1;'")),
    "int overload": ("s = Scripted(); s.set('k', 1); s.get('log')", ("ok", "'set int k 1;'")),
    "double overload": ("s = Scripted(); s.set('k', 1.5); s.get('log')", ("ok", "'set double k 1.500000;'")),
    "text overload": ("s = Scripted(); s.set('k', 'v'); s.get('log')", ("ok", "'set text k v;'")),
    "keywords in written order": ("Scripted(seed=3, verbose=True).get('log')",
                                  ("ok", "'set int seed 3;set bool verbose 1;'")),
    "positional arguments ignored": ("Scripted(1, 'x').get('log')", ("ok", "''")),
    "int beyond 32 bits": ("Scripted().set('k', 2 ** 40)", KEY_VALUE),
    "None value": ("Scripted().set('k', None)", KEY_VALUE),
    "key not a str": ("Scripted().set(1, 1)", KEY_VALUE),
    "text with NUL": ("Scripted().set('k', 'a\\0b')", KEY_VALUE),
    "bad keyword value at creation": ("Scripted(k=[1])", KEY_VALUE),
    "numpy int value": ("import numpy; Scripted().set('seed', numpy.int64(3))",
                        ("TypeError", KEY_VALUE[1] + " Found a value of type numpy.int64, which int() or float() "
                                                     "converts.")),
    "numpy float at creation": ("import numpy; Scripted(k=numpy.float32(0.5))",
                                ("TypeError", KEY_VALUE[1] + " Found a value of type numpy.float32, which int() or "
                                                             "float() converts.")),
    "one argument": ("Scripted().set('k')", ("TypeError", "parameter must be a key and its value.")),
    "three arguments": ("Scripted().set('k', 1, 2)", ("TypeError", "parameter must be a key and its value.")),
    "get needs a str": ("Scripted().get(1)", ("TypeError", "parameter must be a string.")),
    "get int": ("Scripted().get('int')", ("ok", "-7")),
    "get unsigned int": ("Scripted().get('uint')", ("ok", "7")),
    "get long": ("Scripted().get('long')", ("ok", str(-(1 << 40)))),
    "get unsigned long": ("Scripted().get('ulong')", ("ok", str(1 << 40))),
    "get float": ("Scripted().get('float')", ("ok", "1.5")),
    "get double": ("Scripted().get('double')", ("ok", "0.25")),
    "get bool": ("Scripted().get('bool')", ("ok", "True")),
    "last set wins": ("Scripted().get('twice')", ("ok", "'second'")),
    "nothing stored": ("Scripted().get('undef')", ("TypeError", "parameter type not supported.")),
    "set not implemented": ("Bare().set('k', True)",
                            ("NotImplementedError", "On method `set` on key `k` with type `bool`.")),
    "set not implemented at creation": ("Bare(seed=3)",
                                        ("NotImplementedError", "On method `set` on key `seed` with type `int`.")),
    "get not implemented": ("Bare().get('k')", ("NotImplementedError", "Not implemented exception: get")),
    "set unknown key": ("Thrower().set('seed', 1)", ("KeyError", "Key seed not found in parameters list.")),
    "get unknown key": ("Thrower().get('seed')", ("KeyError", "Key seed not found in parameters list.")),
    "creation unknown key": ("Thrower(seed=1)", ("KeyError", "Key seed not found in parameters list.")),
    "get illegal state": ("Thrower().get('illegal')", ("TypeError", "Illegal method call on solver on this state")),
    "set illegal state": ("Thrower().set('illegal', 1)",
                          ("TypeError", "Illegal method call on solver on this state")),
    "creation illegal state": ("Thrower(illegal=1)", ("TypeError", "Illegal method call on solver on this state")),
    "config of a type": ("Scripted.get_config()", ("ok", repr({"params": {
        "p": {"type": "bool", "domain": [False, True], "default": True},
        "n": {"type": "integer", "domain": [2, 20], "default": 7},
        "x": {"type": "real", "domain": [0.5, 2.5], "default": 1.0},
    }}))),
    "config through an object": ("Scripted().get_config() == Scripted.get_config()", ("ok", "True")),
    "no config export": ("Bare.get_config()",
                         ("TypeError", "ERROR loading the configuration. List of options not available. ")),
}


@pytest.fixture(scope="module")
def results(probe):
    return probe({name: code for name, (code, _) in CASES.items()})


@pytest.mark.parametrize("name", CASES)
def test_parameter_operations(results, name):
    assert results[name] == CASES[name][1]


@pytest.mark.parametrize("solver_type", [Cadical, CryptoMiniSat, Glucose41])
def test_real_plugins_publish_and_apply_their_parameters(solver_type):
    config = solver_type.get_config()["params"]
    assert config["seed"]["type"] == "integer"
    assert all(list(record) == ["type", "domain", "default"] for record in config.values())
    solver = solver_type(seed=7)
    assert solver.get("seed") == 7
    with pytest.raises(KeyError):
        solver.set("no_such_parameter", 1)
    with pytest.raises(KeyError):
        solver.get("no_such_parameter")


def test_cadical_options_only_change_before_clauses():
    solver = Cadical()
    solver.set("phase", False)
    assert solver.get("phase") == 0
    solver.add_clause([1])
    with pytest.raises(TypeError, match="Illegal method call on solver on this state"):
        solver.set("seed", 1)


SEED = "TypeError: Parameter seed takes an integer in [0, "
SWITCH = "TypeError: Parameter phase takes a bool in [False, True]."


@pytest.mark.parametrize(
    "solver_type, key, value, expected",
    [
        *[(solver_type, "seed", value, SEED) for solver_type in ("Cadical", "CryptoMiniSat", "Glucose41")
          for value in (-5, True, 1.5, "'x'")],
        ("Cadical", "reduceint", 5, "TypeError: Parameter reduceint takes an integer in [10, 1000000]."),
        ("Cadical", "phase", 7, SWITCH),
        ("Cadical", "phase", 0.5, SWITCH),
        ("Cadical", "no_such_option", 1.5, "KeyError: 'Key no_such_option not found in parameters list.'"),
        ("CryptoMiniSat", "threads", 10 ** 6,
         f"TypeError: Parameter threads takes an integer in [1, {os.cpu_count() * 4}]."),
        ("CryptoMiniSat", "no_such_option", True, "KeyError: 'Key no_such_option not found in parameters list.'"),
        ("Cadical", "phase", True, "1"),
        ("Cadical", "phase", 0, "0"),
        # Beyond the published ones: the library's parameters it also takes.
        ("CryptoMiniSat", "verbosity", 2, "2"),
        ("CryptoMiniSat", "threads", 2, "2"),
    ],
)
def test_plugins_refuse_values_out_of_range_or_of_another_type(last_outcome, solver_type, key, value, expected):
    setup = f"from brantel.solvers.sat import {solver_type}\ns = {solver_type}()\n"
    outcome = last_outcome(setup, f"s.set({key!r}, {value}) or s.get({key!r})")[-1]
    assert outcome.startswith(expected), outcome


@pytest.mark.parametrize("solver_type", [Cadical, CryptoMiniSat, Glucose41])
def test_both_ends_of_every_published_domain_are_accepted(solver_type):
    for name, record in solver_type.get_config()["params"].items():
        for end in record["domain"]:
            solver = solver_type()
            solver.set(name, end)
            assert solver.get(name) == end
