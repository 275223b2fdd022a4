"""Plug-in discovery at import of the native module."""
import shutil

import pytest

MODULE_NAMES = "sorted(n for n in vars(quellon) if not n.startswith('__'))"
IMPORT = "from brantel.solvers.sat import quellon\n"
SOLVER_TYPE_NAMES = IMPORT + "print(sorted(t.__qualname__ for t in quellon.PyiSAT.__subclasses__()))"


def test_empty_variable_loads_nothing(run_python):
    done = run_python(IMPORT + f"print({MODULE_NAMES})", solvers="")
    assert done.stdout.strip() == "['PyiSAT', 'fast_int', 'fast_int_list', 'load_cnf', 'load_wcnf']"


def test_unset_variable_loads_the_package_plugins(run_python):
    done = run_python(
        "import brantel.solvers.sat as sat\n"
        "print(sat.Cadical.__name__, sat.CryptoMiniSat.__name__, sat.Glucose41 is sat.CryptoMiniSat)\n"
        "print(sorted(sat.__all__))"
    )
    assert done.stdout.splitlines() == ["Cadical CryptoMiniSat True", "['Cadical', 'CryptoMiniSat', 'Glucose41']"]


@pytest.mark.parametrize(
    "file_name, stem",
    [
        ("libabc.so", "libabc"),
        ("a.b.so", "a"),
        ("X.SO", "X"),
        ("s" * 60 + ".so", "s" * 50),
        (".x.so", None),
        ("libabc.so.1", None),
        ("notes.txt", None),
    ],
)
def test_file_name_rules(tmp_path, plugin_folders, run_python, file_name, stem):
    shutil.copy(plugin_folders["good"] / "bare.so", tmp_path / file_name)
    done = run_python(
        IMPORT + "print([(t.__name__, t.__module__) for t in quellon.PyiSAT.__subclasses__()])", solvers=tmp_path
    )
    assert done.stdout.strip() == (f"[('{stem}', 'sat.solvers')]" if stem else "[]")


def test_every_folder_and_repeated_folders_register_their_plugins(tmp_path, plugin_folders, run_python):
    second = tmp_path / "second"
    second.mkdir()
    shutil.copy(plugin_folders["good"] / "bare.so", second / "other.so")
    good = plugin_folders["good"]
    done = run_python(
        IMPORT + "types = quellon.PyiSAT.__subclasses__()\n"
        "print(sorted(t.__qualname__ for t in types))\n"
        "bares = [t for t in types if t.__qualname__ == 'bare']\n"
        "print(all(t() is not None for t in types), bares[0] is not bares[1], quellon.Bare is bares[1])",
        solvers=f"{good}:{second}::/no/such/folder:{good}:",
    )
    assert done.returncode == 0, done.stderr
    once = ["bare", "legacy", "scripted", "thrower"]
    assert done.stdout.splitlines() == [str(sorted(once * 2 + ["other"])), "True True True"]


def test_plugin_in_a_deep_folder_loads(tmp_path, plugin_folders, run_python):
    deep = tmp_path.joinpath(*["nested_folder_name"] * 20)
    deep.mkdir(parents=True)
    shutil.copy(plugin_folders["good"] / "bare.so", deep / "bare.so")
    assert len(str(deep / "bare.so")) > 300
    done = run_python(IMPORT + "print(quellon.Bare.__name__)", solvers=deep)
    assert done.stdout.strip() == "bare"


def test_unloadable_file_ends_the_import_with_status_1(tmp_path, run_python):
    (tmp_path / "junk.so").write_text("not a library")
    done = run_python(IMPORT + "print('imported')", solvers=tmp_path)
    assert done.returncode == 1
    assert "junk.so" in done.stderr and "imported" not in done.stdout


def test_missing_required_export_is_reported_before_any_call(plugin_folders, run_python):
    done = run_python(IMPORT + "print('imported')", solvers=plugin_folders["broken"])
    assert done.returncode == 1
    assert "destroy_isat_solver" in done.stderr and "imported" not in done.stdout


def test_second_initialisation_has_no_solver_types(plugin_folders, run_python):
    done = run_python(
        "import importlib, sys\n" + IMPORT + "first = quellon\n"
        "del sys.modules['brantel.solvers.sat.quellon']\n"
        "again = importlib.import_module('brantel.solvers.sat.quellon')\n"
        f"print(again is not first, hasattr(first, 'Bare'), {MODULE_NAMES.replace('quellon', 'again')})",
        solvers=plugin_folders["good"],
    )
    assert done.stdout.strip() == "True True ['PyiSAT', 'fast_int', 'fast_int_list', 'load_cnf', 'load_wcnf']"


@pytest.mark.parametrize(
    "code, expected",
    [
        ("quellon.PyiSAT()", "TypeError: Error creating Solver"),
        ("class Own(quellon.PyiSAT): pass\nOwn()", "TypeError: Error creating Solver"),
        ("class Own(quellon.Scripted): pass\ns = Own(k=1)\nprint(s.get('log'), type(s).get_config()['params']['n'])",
         "set int k 1; {'type': 'integer', 'domain': [2, 20], 'default': 7}"),
        ("hash(quellon.Scripted())", "TypeError: unhashable type: 'Scripted'"),
    ],
)
def test_types_without_their_own_plugin(plugin_folders, run_python, code, expected):
    done = run_python(
        IMPORT + "try:\n" + "".join(f"    {line}\n" for line in code.splitlines())
        + "except TypeError as error:\n    print('TypeError:', error)",
        solvers=plugin_folders["good"],
    )
    assert done.stdout.strip() == expected, done.stderr
