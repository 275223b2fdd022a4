import os
import shutil
import sys
from pathlib import Path

import pytest

from brantel.miravel.miravel import CliMiravel, Miravel, MiravelContext, miravel_gavrel


def printed(output):
    return dict(line.split(" ", 1) for line in output.splitlines())


def test_the_console_command_runs_the_stored_scenario(generated, run_python, tmp_path):
    done = run_python("-c", "from brantel.miravel.miravel import miravel_cli; miravel_cli()",
                      "scenario", "json", "--extra=1", cwd=tmp_path)
    assert printed(done.stdout) == {
        "cwd": str(generated.resolve()),
        "argv": "['scenario', 'json', '--extra=1']",
        "flag": "True",
        "context": str(generated.resolve()) + " MiravelContext",
        "result": "42",
    }


def test_the_installed_command_and_the_entry_script(generated, run_python, tmp_path):
    command = shutil.which("brantel-scenario", path=str(Path(sys.executable).parent))
    if command is None:
        pytest.skip("console command not installed beside this interpreter")
    import subprocess
    done = subprocess.run([command, "scenario"], cwd=str(tmp_path), capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert printed(done.stdout)["result"] == "42"
    # the tuning run-time starts the entry script as a program, with its own sub-command
    done = run_python(generated / "python_gavrel.py", "args", "x", cwd=tmp_path)
    assert printed(done.stdout)["argv"] == "['args', 'x']"
    assert printed(done.stdout)["cwd"] == str(generated.resolve())


@pytest.mark.parametrize("folder, says", [("missing", "missing does not exist"),
                                           ("plain", "plain is not a scenario folder")])
def test_the_console_command_needs_a_scenario_folder(run_python, tmp_path, folder, says):
    (tmp_path / "plain").mkdir()
    done = run_python("-c", "from brantel.miravel.miravel import miravel_cli; miravel_cli()",
                      folder, cwd=tmp_path, check=False)
    assert done.returncode == 2
    assert "Brantel Scenario CLI" in done.stderr and says in done.stderr
    assert "Traceback" not in done.stderr


def test_the_console_command_names_a_scenario_folder_it_cannot_look_into(ordinary_user):
    scenario = ordinary_user.folder / "scenario"
    scenario.mkdir()
    (scenario / "python_gavrel.py").touch()
    scenario.chmod(0)
    done = ordinary_user.run("import sys\nfrom brantel.miravel.miravel import miravel_cli\n"
                             "sys.argv = ['brantel-scenario', 'scenario']\nmiravel_cli()")
    assert done.returncode == 2
    assert "argument scenario_path: scenario cannot be looked into (Permission denied)" in done.stderr
    assert "Traceback" not in done.stderr


def test_parse_args_keeps_unknown_arguments_for_the_scenario(tmp_path, monkeypatch):
    (tmp_path / "python_gavrel.py").touch()
    monkeypatch.setattr(sys, "argv", ["brantel-scenario", str(tmp_path), "wrapper-args", "--x"])
    parsed = CliMiravel().parse_args()
    assert parsed.scenario_path == tmp_path
    assert sys.argv[2:] == ["wrapper-args", "--x"]


ENTRY_SCRIPT = '''
import os
from pathlib import Path
with open(Path(__file__).with_name("loads.log"), "a") as log:
    log.write(__name__ + "\\n")


def main():
    os.chdir("/")
    with open(Path(__file__).with_name("loads.log"), "a") as log:
        log.write("main " + str(Path(__file__).is_absolute()) + "\\n")
'''


def test_run_main_template_loads_the_entry_script_afresh_by_its_absolute_path(write_program, tmp_path,
                                                                            monkeypatch):
    folder = tmp_path / "scenario"
    write_program(folder, "python_gavrel.py", ENTRY_SCRIPT)
    for _ in range(2):
        monkeypatch.chdir(tmp_path)
        Miravel.run_main_template(Path("scenario"))
    assert (folder / "loads.log").read_text() == "python_gavrel.py\nmain True\n" * 2
    assert "python_gavrel.py" not in sys.modules


def test_run_main_template_without_entry_script(tmp_path):
    with pytest.raises(FileNotFoundError):
        Miravel.run_main_template(tmp_path)


def test_miravel_gavrel_moves_into_the_folder_and_hands_over_the_context(generated, isolated_imports,
                                                                       fresh_flag, monkeypatch, capsys):
    monkeypatch.chdir(generated.parent)
    context = MiravelContext("/original", generated, origin="test")
    miravel_gavrel(context)
    out = printed(capsys.readouterr().out)
    assert os.getcwd() == str(generated.resolve()) == out["cwd"]
    assert fresh_flag.execution is True and out["flag"] == "True"
    assert out["context"] == str(generated) + " MiravelContext"
    assert context.kwargs == {"origin": "test"}
    assert MiravelContext("/o", generated).kwargs == {}


def test_the_scenario_function_receives_the_loaded_scenario_and_the_context_itself(
        constraints, fake_main, write_program, tmp_path, isolated_imports, fresh_flag, monkeypatch):
    recorder = write_program(tmp_path / "lib", "recorder_h12.py", """
        received = []

        def record(scenario, context):
            received.append((scenario, context))
    """)
    monkeypatch.syspath_prepend(str(recorder.parent))
    import recorder_h12
    Miravel({}, constraints, recorder_h12.record).generate_miravel(tmp_path / "s")
    context = MiravelContext(str(tmp_path), tmp_path / "s")
    miravel_gavrel(context)
    (scenario, received_context), = recorder_h12.received
    assert received_context is context
    assert type(scenario) is Miravel and scenario.scenario_dir == (tmp_path / "s").resolve()


SLOW_PROGRAM = '''
import sys
import time
from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.miravel import Miravel


def wait_for_ctrl_c(scenario, context):
    print("started", flush=True)
    time.sleep(60)


if __name__ == "__main__":
    Miravel({}, ExecutionConstraints(RunSolver(), s_wall_time=5), wait_for_ctrl_c).generate_miravel(sys.argv[1])
'''


# The two ways to run a scenario: the console command, and its entry
# script started directly.
@pytest.mark.parametrize("command, program_name", [
    (["-c", "from brantel.miravel.miravel import miravel_cli; miravel_cli()", "scenario"], "-c"),
    (["scenario/python_gavrel.py"], "python_gavrel.py"),
])
def test_ctrl_c_ends_a_scenario_run_with_one_line(write_program, run_python, tmp_path, command, program_name):
    import signal
    import subprocess
    program = write_program(tmp_path, "slow_scenario.py", SLOW_PROGRAM)
    run_python(program, "scenario", cwd=tmp_path)
    console = subprocess.Popen([sys.executable] + command, cwd=str(tmp_path), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    assert console.stdout.readline() == "started\n"
    console.send_signal(signal.SIGINT)
    _, errors = console.communicate(timeout=30)
    assert console.returncode == 130
    assert errors.strip() == program_name + ": stopped by Ctrl-C"


CHATTY_PROGRAM = '''
import os
import sys
from brantel.blackbox import ExecutionConstraints, RunSolver
from brantel.miravel import Miravel


def chatter(scenario, context):
    lines = int(sys.argv[-1])
    if lines < 0:
        # A pipe of the scenario's own whose reader has gone.
        reader, writer = os.pipe()
        os.close(reader)
        os.write(writer, b"x")
    for number in range(lines):
        print("line", number)


if __name__ == "__main__":
    Miravel({}, ExecutionConstraints(RunSolver(), s_wall_time=5), chatter).generate_miravel(sys.argv[1])
'''


def _pipe_without_reader():
    reader, writer = os.pipe()
    os.close(reader)
    return writer


def _socket_without_peer():
    # As a program that runs the scenario with its output on a socket
    # gives it, once that program has gone.
    import socket
    ours, peer = socket.socketpair()
    peer.close()
    return ours.detach()


@pytest.mark.parametrize("command", [
    ["-c", "from brantel.miravel.miravel import miravel_cli; miravel_cli()", "scenario"],
    ["scenario/python_gavrel.py"],
], ids=["console command", "entry script"])
@pytest.mark.parametrize("lines, output, status, traceback", [
    (3, _pipe_without_reader, 141, False), (100000, _pipe_without_reader, 141, False),
    (100000, _socket_without_peer, 141, False), (-1, _pipe_without_reader, 1, True),
], ids=["a few lines", "many lines", "many lines to a socket", "a pipe of its own"])
def test_a_scenario_run_whose_reader_went_away_ends_quietly(write_program, run_python, tmp_path, command, lines,
                                                            output, status, traceback):
    import subprocess
    run_python(write_program(tmp_path, "chatty_scenario.py", CHATTY_PROGRAM), "scenario", cwd=tmp_path)
    writer = output()
    try:
        # The program's own broken pipe is met while its output is read.
        done = subprocess.run([sys.executable] + command + [str(lines)], cwd=str(tmp_path),
                              stdout=subprocess.PIPE if traceback else writer, stderr=subprocess.PIPE, text=True,
                              timeout=60)
    finally:
        os.close(writer)
    assert done.returncode == status
    assert ("BrokenPipeError" in done.stderr) == traceback, done.stderr
    assert traceback or done.stderr == ""
