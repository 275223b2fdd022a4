"""Access to the solver images of the satex collection through the docker client.

The catalogue is what the local docker engine holds under the namespace
`DOCKER_NS`; an image that is asked for but missing is pulled before it runs.
Every docker command is started from an argument list, never through a shell.
"""

import fnmatch
import shutil
import subprocess

DOCKER_NS = "satex"


def check_docker():
    """Return the words that start a docker command, once the engine answers.

    Raises FileNotFoundError when no docker client is on the search path and
    subprocess.CalledProcessError (with the client's output) when the engine
    cannot be reached.
    """
    docker = shutil.which("docker")
    if docker is None:
        raise FileNotFoundError("docker client not found on the search path")
    docker_argv = [docker]
    _run_checked(docker_argv + ["info"])
    return docker_argv


def image_reference(image_name):
    """The reference docker knows a collection image by."""
    return DOCKER_NS + "/" + image_name


class Repository:
    """The catalogue of collection images that match one query record.

    `query` is a record with either the fields (`pattern`, `refresh_list`) or
    (`all`, `refresh_list`). A pattern is a shell-style wildcard pattern over
    image names, so a plain name matches only itself. `images` maps each
    matching image name to its docker reference, in the engine's listing order.
    The listing is read from the engine every time a catalogue is built, so it
    is never stale and `refresh_list` has nothing to refresh.
    """

    def __init__(self, query):
        self.query = query
        self.images = {
            name: image_reference(name)
            for name in _local_image_names()
            if _matches(query, name)
        }


def prepare_image(record, *where):
    """Make one image available to docker before it runs.

    Called either as prepare_image(record, docker_argv, image_reference) or as
    prepare_image(record, image_name). The image is pulled when `record.pull`
    is set or when the engine does not hold it yet; with `record.pretend` the
    pull command is printed instead of run. Returns nothing.
    """
    if len(where) == 2:
        docker_argv, reference = where
    elif len(where) == 1:
        docker_argv, reference = check_docker(), image_reference(where[0])
    else:
        raise TypeError(
            "prepare_image takes a run record followed by either "
            "(docker_argv, image_reference) or (image_name)"
        )
    docker_argv = list(docker_argv)
    if not record.pull and _is_local(docker_argv, reference):
        return
    command = docker_argv + ["pull", reference]
    if record.pretend:
        print(" ".join(command))
        return
    _run_checked(command)


def _matches(query, name):
    if hasattr(query, "pattern"):
        return fnmatch.fnmatchcase(name, query.pattern)
    return bool(query.all)


def _local_image_names():
    listing = _run_checked(check_docker() + ["images", "--format", "{{.Repository}}"])
    prefix = DOCKER_NS + "/"
    names = []
    for repository in listing.splitlines():
        repository = repository.strip()
        name = repository[len(prefix):]
        if repository.startswith(prefix) and name and name not in names:
            names.append(name)
    return names


def _is_local(docker_argv, reference):
    inspection = subprocess.run(
        docker_argv + ["image", "inspect", reference],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    return inspection.returncode == 0


class DockerCommandError(subprocess.CalledProcessError):
    """A docker command that failed; its text ends with the client's last
    line, which says why (an engine that is not running, for example)."""

    def __str__(self):
        lines = (self.output or b"").decode("utf-8", errors="replace").strip().splitlines()
        return super().__str__() + (" " + lines[-1].strip() if lines else "")


def _run_checked(command):
    """Run a docker command and return its output; its output also travels
    with the CalledProcessError raised for a failing status."""
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if completed.returncode != 0:
        raise DockerCommandError(completed.returncode, command, output=completed.stdout)
    return completed.stdout.decode("utf-8", errors="replace")
