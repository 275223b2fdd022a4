"""Stand-in for the docker client, installed as `docker` first on PATH by the tests.

Every call is logged to calls.jsonl in $FAKE_DOCKER_STATE. The engine holds
the repositories listed in $FAKE_DOCKER_IMAGES (comma separated). A "run"
behaves as $FAKE_DOCKER_SOLVER says: "cadical" runs the Debian solver on the
mounted instance, "sleep" waits until "kill" stops it, "timeout" exits 124,
"crash" exits 139, "bytes" writes undecodable output before a status line.
"""

import json
import os
import signal
import sys
import time

STATE = os.environ["FAKE_DOCKER_STATE"]


def log(words):
    with open(os.path.join(STATE, "calls.jsonl"), "a") as calls:
        calls.write(json.dumps(words) + "\n")


def held_images():
    return [name for name in os.environ.get("FAKE_DOCKER_IMAGES", "").split(",") if name]


def parse_run(words):
    options = {"env": {}, "volumes": []}
    position = 0
    while words[position].startswith("-"):
        option = words[position]
        if option == "--rm":
            position += 1
            continue
        value = words[position + 1]
        if option == "--name":
            options["name"] = value
        elif option == "-e":
            key, _, setting = value.partition("=")
            options["env"][key] = setting
        elif option == "-v":
            options["volumes"].append(value.rsplit(":", 1))
        position += 2
    return options, words[position], words[position + 1:]


def run(words):
    options, image, arguments = parse_run(words)
    host_folder = dict((target, source) for source, target in options["volumes"])["/data"]
    instance = os.path.join(host_folder, arguments[0])
    with open(os.path.join(STATE, options["name"] + ".pid"), "w") as pid_file:
        pid_file.write(str(os.getpid()))
    # Bytes, as a mount hands them over, whatever this process's locale.
    with open(instance, "rb") as source, open(os.path.join(STATE, "instance.cnf"), "wb") as copy:
        copy.write(source.read())
    sys.stderr.write("c fake container " + image + "\n")
    sys.stderr.flush()
    solver = os.environ.get("FAKE_DOCKER_SOLVER", "cadical")
    if solver == "cadical":
        os.execvp("cadical", ["cadical", "-q", instance])
    if solver == "sleep":
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(137))
        open(os.path.join(STATE, "started"), "w").close()
        time.sleep(30)
        return 0
    if solver == "timeout":
        print("c out of time")
        return 124
    if solver == "crash":
        print("c segmentation fault")
        return 139
    if solver == "bytes":
        sys.stdout.flush()
        sys.stdout.buffer.write(b"c caf\xe9\ns SATISFIABLE\nv 1 0\n")
        return 10
    raise SystemExit("unknown FAKE_DOCKER_SOLVER " + solver)


def main(words):
    log(words)
    command = words[0]
    if command == "info":
        if os.environ.get("FAKE_DOCKER_ENGINE_DOWN"):
            print("Cannot connect to the Docker daemon")
            return 1
        return 0
    if command == "images":
        for name in held_images():
            print(name)
        return 0
    if command == "image" and words[1] == "inspect":
        return 0 if words[2] in held_images() else 1
    if command == "pull":
        print("pulled " + words[1])
        return 0
    if command == "kill":
        with open(os.path.join(STATE, words[1] + ".pid")) as pid_file:
            os.kill(int(pid_file.read()), signal.SIGTERM)
        return 0
    if command == "run":
        return run(words[1:])
    raise SystemExit("unexpected docker command " + command)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
