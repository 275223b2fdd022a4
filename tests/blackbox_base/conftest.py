import pytest

from brantel.tuning import Int


@pytest.fixture
def kestrum():
    return pytest.importorskip("brantel.blackbox.kestrum")


@pytest.fixture
def tunable(kestrum):
    """A fresh configurable class per test, so class-level defaults never leak between tests."""
    class Tunable(kestrum.BlackBox):
        config = {"alpha": Int(0, 10, 3),
                  "beta": {"type": "categorical", "domain": ["x", "y"], "default": "x"},
                  "gamma": 5}
    return Tunable


class RecordingParser:
    """Stands in for the line parser: matches "name value" lines and counts parses."""
    parses = 0

    def __init__(self, parsing_info, second=None):
        RecordingParser.parses += 1
        self.names = parsing_info
        self.parsed = {}

    def process_line(self, line):
        name, _, value = line.partition(" ")
        if name in self.names:
            self.parsed[name] = value


@pytest.fixture
def recording_parser(monkeypatch):
    internalutils = pytest.importorskip("brantel.internalutils")
    RecordingParser.parses = 0
    monkeypatch.setattr(internalutils, "GeneralParser", RecordingParser)
    return RecordingParser


@pytest.fixture
def output_box(kestrum):
    """A parsing black box whose run produces the output it was given."""
    class OutputBox(kestrum.ParsingBlackBox):
        def __init__(self, parsing_info):
            self.parsing_info = parsing_info
            self.output = None
            self.info_requests = 0
            super().__init__()

        def get_parsing_info(self):
            self.info_requests += 1
            return self.parsing_info

        @property
        def stdout(self):
            if self.output is None:
                raise ValueError("Run Blackbox before checking for output")
            return self.output

        @property
        def stderr(self):
            return ""

        def run(self, output):
            super().run()
            self.output = output
    return OutputBox
