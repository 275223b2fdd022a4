"""A plug-in whose own shared library is missing, as on a machine where a
wheel was installed without the Debian library its plug-in links against."""
import subprocess
from pathlib import Path

HERE = Path(__file__).parent


def test_a_plugin_missing_its_library_is_named_with_the_loader_text(tmp_path, compile_command, interface_include,
                                                                   run_python):
    needed = tmp_path / "libneeded.so"
    (tmp_path / "needed.cpp").write_text("int needed_answer() { return 42; }\n")
    subprocess.run(compile_command(tmp_path / "needed.cpp", needed, interface_include), check=True)
    folder = tmp_path / "plugins"
    folder.mkdir()
    plugin = folder / "bare.so"
    # Linked although nothing calls into it, as a solver library would be.
    subprocess.run(compile_command(HERE / "plugins" / "bare.cpp", plugin, interface_include)
                   + ["-Wl,--no-as-needed", "-L" + str(tmp_path), "-lneeded", "-Wl,-rpath," + str(tmp_path)],
                   check=True)
    needed.unlink()
    done = run_python("from brantel.solvers.sat import quellon\nprint('imported')", solvers=folder)
    assert done.returncode == 1 and "imported" not in done.stdout
    assert done.stderr.splitlines() == [
        "libneeded.so: cannot open shared object file: No such file or directory",
        "the solver plug-in " + str(plugin) + " cannot be loaded"]
