"""The file a formula is written to, packed as its name says.

A name that ends in ".gz" or ".bz2" tells every reader how to unpack the
file: the readers of this package take ".bz2" for bzip2, and other solvers
choose gzip or bzip2 by the name alone. Plain text under such a name is
refused by them, and by the bzip2 reader here."""

import bz2
import gzip
import io
import os
from contextlib import contextmanager
from typing import IO, Iterator

from brantel.internalutils.files import written_whole

# The level the gzip program uses: level 9 takes several times as long for
# a file a few per cent smaller.
_GZIP_LEVEL = 6
_BZIP2_LEVEL = 9


def _packer(path: str):
    if path.endswith(".gz"):
        # No file name in the header: the one at hand is the temporary one.
        return lambda raw: gzip.GzipFile(filename="", mode="wb", fileobj=raw, compresslevel=_GZIP_LEVEL)
    if path.endswith(".bz2"):
        return lambda raw: bz2.BZ2File(raw, "wb", compresslevel=_BZIP2_LEVEL)
    return None


@contextmanager
def dimacs_file(file_path, packed: bool = True) -> Iterator[IO[str]]:
    """A text file open for writing at `file_path`, in UTF-8 whatever the
    locale (the readers read comments as UTF-8), that takes its name only
    once it is written whole. With `packed`, a name ending in ".gz" gives a
    gzip file and one ending in ".bz2" a bzip2 file; any other name, or
    `packed` false, plain text.

    >>> import gzip
    >>> from brantel.formulas.packing import dimacs_file
    >>> with dimacs_file("example.cnf.gz") as file:
    ...     _ = file.write("p cnf 1 1\\n1 0\\n")
    >>> gzip.open("example.cnf.gz", "rt").read()
    'p cnf 1 1\\n1 0\\n'
    """
    packer = _packer(os.fsdecode(file_path)) if packed else None
    if packer is None:
        with written_whole(file_path, "w+", encoding="utf-8") as file:
            yield file
        return
    with written_whole(file_path, "wb") as raw:
        text = io.TextIOWrapper(packer(raw), encoding="utf-8")
        try:
            yield text
        finally:
            # Closing writes the packing's last block while the raw file,
            # which written_whole closes, is still open: before the file
            # takes its name, or before a failed one goes away.
            text.close()
