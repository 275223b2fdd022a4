from brantel.running import runner


class RecordingBar:
    def __init__(self, total, initial, **options):
        self.done = initial
        self.postfixes = []

    def update(self, count):
        self.done += count

    def set_postfix(self, **fields):
        self.postfixes.append(fields)

    def close(self):
        pass


class CountedFuture:
    asked = 0

    def __init__(self, running):
        self._running = running

    def running(self):
        CountedFuture.asked += 1
        return self._running


def test_each_failure_shows_at_once_and_the_runs_are_counted_per_refresh(monkeypatch):
    CountedFuture.asked = 0
    clock = [100.0]
    monkeypatch.setattr(runner.time, "monotonic", lambda: clock[0])
    futures = [CountedFuture(index < 3) for index in range(50)]
    bar = runner._ProgressBar(RecordingBar, 50, 0)
    for failed in range(1, 41):
        bar.advance(futures, failed)
    assert [fields["failed"] for fields in bar._bar.postfixes] == list(range(1, 41))
    assert {fields["running"] for fields in bar._bar.postfixes} == {3}
    assert CountedFuture.asked == len(futures)

    futures[0]._running = False
    clock[0] += runner._ProgressBar._REFRESH_SECONDS
    bar.advance(futures, 40)
    assert bar._bar.postfixes[-1] == {"running": 2, "failed": 40} and bar._bar.done == 41
