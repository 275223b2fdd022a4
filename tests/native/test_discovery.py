"""Plug-in discovery at import of the native module."""
import shutil
import subprocess
import textwrap

import pytest

# The module's public names: its private functions are no solver type.
MODULE_NAMES = "sorted(n for n in vars(quellon) if not n.startswith('_'))"
IMPORT = "from brantel.solvers.sat import quellon\n"
SHIPPED = ("Cadical", "CryptoMiniSat", "Glucose41")
# The solver types other than the package's own plug-ins.
LISTED_TYPES = f"[t for t in quellon.PyiSAT.__subclasses__() if t.__qualname__ not in {SHIPPED}]"


@pytest.mark.parametrize("solvers", [None, "", "own folder", "own folder via a link"])
def test_the_package_plugins_load_once_whatever_the_variable(tmp_path, run_python, interface_include, solvers):
    own = interface_include.parent / "plugins"
    if solvers == "own folder":
        solvers = own
    elif solvers == "own folder via a link":
        (tmp_path / "link").symlink_to(own)
        solvers = tmp_path / "link"
    done = run_python(
        "import brantel.solvers.sat as sat\n"
        "print([getattr(sat, name).__name__ for name in sat.__all__])\n"
        f"print({MODULE_NAMES.replace('quellon', 'sat.quellon')})",
        solvers=solvers,
    )
    assert done.stdout.splitlines() == [
        str(list(SHIPPED)), str(sorted(SHIPPED + ("PyiSAT", "fast_int", "fast_int_list", "load_cnf", "load_wcnf")))]
    assert done.stderr == ""


def test_the_package_plugins_load_after_the_listed_folders(plugin_folders, run_python):
    done = run_python(
        "from brantel.solvers.sat import Cadical, quellon\n"
        "names = [t.__qualname__ for t in quellon.PyiSAT.__subclasses__()]\n"
        "print(sorted(names[:4]), sorted(names[4:]), Cadical().solve())",
        solvers=plugin_folders["good"],
    )
    assert done.stdout.strip() == f"['bare', 'legacy', 'scripted', 'thrower'] {list(SHIPPED)} True", done.stderr


NAMED_CADICAL = textwrap.dedent(
    """
    #include "isat.h"
    class Own : public iSAT {
    public:
        bool addClause(const std::vector<int>&) override { return false; }
    };
    extern "C" {
    const char* name_isat_solver() { return "Cadical"; }
    iSAT* create_isat_solver() { return new Own(); }
    void destroy_isat_solver(iSAT* solver) { delete static_cast<Own*>(solver); }
    }
    """
)


def test_a_listed_plugin_keeps_its_name_and_a_later_one_is_skipped_with_a_warning(
        tmp_path, run_python, compile_command, interface_include):
    (tmp_path / "own.cpp").write_text(NAMED_CADICAL)
    subprocess.run(compile_command(tmp_path / "own.cpp", tmp_path / "mine.so", interface_include), check=True)
    done = run_python(
        "import warnings\nwarnings.simplefilter('always')\n"
        "from brantel.solvers.sat import Cadical\nprint(Cadical.__qualname__, Cadical().add_clause([1]))",
        solvers=tmp_path,
    )
    assert done.stdout.strip() == "mine False"
    warning = [line for line in done.stderr.splitlines() if "RuntimeWarning" in line]
    assert len(warning) == 1
    assert f"{tmp_path / 'mine.so'} already provides Cadical" in warning[0]
    assert "plugins/Cadical.so is skipped" in warning[0]


def test_of_two_plugins_with_one_name_in_a_folder_the_first_in_sorted_order_is_kept(
        plugin_folders, run_python, unsorted_folder):
    bare = plugin_folders["good"] / "bare.so"
    folder = unsorted_folder(["b.so", "a.so", "c.so"], fill=lambda path: shutil.copy(bare, path))
    done = run_python(IMPORT + f"print(quellon.Bare.__qualname__, [t.__qualname__ for t in {LISTED_TYPES}])",
                      solvers=folder)
    assert done.stdout.strip() == "a ['a']"
    skipped = [line.split(" in ")[1].split(" is skipped")[0] for line in done.stderr.splitlines()
               if "RuntimeWarning" in line]
    assert skipped == [str(folder / "b.so"), str(folder / "c.so")]


def test_a_skipped_plugin_fails_the_import_when_warnings_are_errors(plugin_folders, run_python):
    good = plugin_folders["good"]
    done = run_python("import warnings\nwarnings.simplefilter('error')\n" + IMPORT, solvers=f"{good}:{good}")
    assert done.returncode == 1
    assert "RuntimeWarning: solver plug-in" in done.stderr and "already provides" in done.stderr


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
    done = run_python(IMPORT + f"print([(t.__name__, t.__module__) for t in {LISTED_TYPES}])", solvers=tmp_path)
    assert done.stdout.strip() == (f"[('{stem}', 'sat.solvers')]" if stem else "[]")


def test_every_folder_registers_its_plugins_once_per_name(tmp_path, plugin_folders, run_python):
    second = tmp_path / "second"
    second.mkdir()
    shutil.copy(plugin_folders["good"] / "bare.so", second / "other.so")
    good = plugin_folders["good"]
    done = run_python(
        IMPORT + f"types = {LISTED_TYPES}\n"
        "print(sorted(t.__qualname__ for t in types))\n"
        "print(all(t() is not None for t in types), quellon.Bare.__qualname__)",
        solvers=f"{good}:{second}::/no/such/folder:{good}:",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["['bare', 'legacy', 'scripted', 'thrower']", "True bare"]
    skipped = sorted(line.split(" is skipped: ")[1] + " / " + line.split(" in ")[1].split(" is skipped")[0]
                     for line in done.stderr.splitlines())
    expected = [(good / "bare.so", second / "other.so", "Bare")] + [
        (good / f"{stem}.so", good / f"{stem}.so", stem.capitalize()) for stem in ("bare", "legacy", "scripted", "thrower")]
    assert skipped == sorted(f"{first} already provides {name} / {later}" for first, later, name in expected)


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


def test_the_cadical_plugin_exports_its_entry_points_and_none_of_the_library(interface_include):
    # Were the library's functions exported, each of its calls per literal
    # added would go through the plug-in's symbol table.
    nm = shutil.which("nm") or pytest.skip("no nm")
    plugin = interface_include.parent / "plugins" / "Cadical.so"
    listing = subprocess.run([nm, "-D", "--defined-only", "-C", str(plugin)], capture_output=True, text=True,
                             check=True).stdout
    exported = {line.split()[-1] for line in listing.splitlines() if line.split()[1:2] == ["T"]}
    assert {"name_isat_solver", "create_isat_solver", "destroy_isat_solver", "configurable_isat_solver"} <= exported
    # Functions only: the plug-in's own code carries the type information of
    # the library's interface class it derives from.
    assert not [line for line in listing.splitlines() if line.split()[1:2] in (["T"], ["W"]) and "CaDiCaL::" in line]
