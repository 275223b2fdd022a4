"""Formula base: the variable pool, the comment header, literal and model
checks, the DIMACS write frame and the shuffling helpers shared by every
formula kind."""

import io
import numbers
import os
import random
import re
import sys
from abc import ABC, abstractmethod
from collections.abc import Iterable, Sized
from itertools import islice
from typing import IO, List, Optional, Union

from brantel.formulas.packing import dimacs_file
from brantel.internalutils.kinds import type_name

# Lines are handed to the stream in blocks of this many, so that writing a
# large formula costs a few thousand writes rather than one per line.
_LINES_PER_BLOCK = 4096

# The line breaks a text-mode reader recognises; a comment is written as one
# comment line per piece, so that no piece can pass for a clause.
_LINE_BREAK = re.compile(r"\r\n|\r|\n")

# isinstance(value, int) as a function that builtins can map without a frame
# per literal: clauses of plain integers skip the pool's conversion.
_is_int = int.__instancecheck__


class NewLineStreamer:
    """Writes lines to a stream, with a line feed between two lines and none
    after the last one."""

    def __init__(self, stream):
        self.stream = stream
        self.printed_before = False

    def print(self, *parts):
        stream = sys.stdout if self.stream is None else self.stream
        if self.printed_before:
            stream.write("\n")
        stream.write(" ".join([str(part) for part in parts]))
        self.printed_before = True


def print_lines(streamer: NewLineStreamer, lines) -> None:
    """Prints every text of the iterable `lines` as one line of `streamer`."""
    lines = iter(lines)
    block = list(islice(lines, _LINES_PER_BLOCK))
    while block:
        streamer.print("\n".join(block))
        block = list(islice(lines, _LINES_PER_BLOCK))


def print_comments(streamer: NewLineStreamer, comments: List[str]) -> None:
    """Prints one "c " line per line of every comment."""
    print_lines(streamer, ("c " + piece
                           for comment in comments
                           for piece in _LINE_BREAK.split(comment)))


# A literal or a weight of True or False is an int of the interpreter, but
# its str ("True") is no number a reader takes: numbers are written as ints.
_int_text = int.__repr__


def _weight_text(weight) -> str:
    return _int_text(weight) if isinstance(weight, int) else str(weight)


def print_clauses(streamer: NewLineStreamer, clauses, prefix: str = "") -> None:
    """Prints one line per clause: the prefix, the literals joined by blanks
    and the closing 0."""
    separator = " 0\n" + prefix
    for start in range(0, len(clauses), _LINES_PER_BLOCK):
        block = clauses[start:start + _LINES_PER_BLOCK]
        streamer.print(prefix + separator.join([" ".join(map(_int_text, clause)) for clause in block]) + " 0")


def print_weighted_clauses(streamer: NewLineStreamer, weighted_clauses) -> None:
    """Prints one line per (weight, clause) pair: the weight, the literals
    joined by blanks and the closing 0."""
    for start in range(0, len(weighted_clauses), _LINES_PER_BLOCK):
        block = weighted_clauses[start:start + _LINES_PER_BLOCK]
        streamer.print(" 0\n".join([_weight_text(weight) + " " + " ".join(map(_int_text, clause))
                                    for weight, clause in block]) + " 0")


class CNFException(Exception):
    """Invalid CNF operation."""


# The text of an int literal: a refused value that reads like one is told
# apart by its type, or the message would seem to refuse the number itself.
_INT_TEXT = re.compile(r"-?[0-9]+")


def _unexpected_literal(lit) -> str:
    from brantel.modelling.modelling import Expression
    text = str(lit)
    message = "Unexpected literal " + text
    if isinstance(lit, Expression) or not _INT_TEXT.fullmatch(text):
        return message
    message += " of type {}: a literal is an int, a Bool or the Not of a Bool".format(type_name(lit))
    if isinstance(lit, numbers.Integral):
        message += " (int() converts the number, and an array's tolist() every number in it)"
    return message


def _check_var_count(operation: str, value) -> None:
    # A float or a numpy number would become the pool's counter, and every
    # variable drawn after it a number of that type.
    if not isinstance(value, int):
        raise TypeError("{} takes an int, found {!r} of type {}".format(operation, value, type_name(value)))


def check_stream(stream) -> None:
    """Refuses a file name given where an open stream is written to.

    >>> check_stream("example.cnf")
    Traceback (most recent call last):
    ...
    TypeError: write_dimacs writes to an open text stream, such as sys.stdout or an open file, found the file name 'example.cnf'; write_dimacs_file writes to a named file
    """
    # The name would fail only at the first write, as having no "write".
    if isinstance(stream, (str, os.PathLike)):
        raise TypeError("write_dimacs writes to an open text stream, such as sys.stdout or an open file, found the "
                        "file name {!r}; write_dimacs_file writes to a named file".format(str(stream)))


def _clause_literals(clause) -> list:
    """The literals of `clause` as a new list; raises when it has none or is
    no collection of literals."""
    # The common case first, with no test of abstract classes.
    if type(clause) is list:
        if not clause:
            raise CNFException("Clause without literals.")
        return list(clause)
    # Tested by size, not by truth value: the truth value of a numpy array
    # raises, and so does that of a modelling expression given as a clause.
    if isinstance(clause, Sized):
        if len(clause) == 0:
            raise CNFException("Clause without literals.")
    elif not isinstance(clause, Iterable):
        from brantel.modelling.modelling import Expression
        if not isinstance(clause, Expression) and not clause:
            raise CNFException("Clause without literals.")
        raise TypeError("A clause is a list of literals such as [1, -2], found {!r} of type {}; add_clauses takes "
                        "a list of such lists".format(clause, type_name(clause)))
    return list(clause)


class VarManager:
    """The variable pool of a formula: a counter of DIMACS variables and the
    two-way map between modelling variable names and their numbers."""

    def __init__(self):
        self._max_var = 0
        self.mapping = {}
        self.inverse_mapping = {}

    def extend_vars(self, how_many: int) -> None:
        _check_var_count("extend_vars", how_many)
        if how_many < 0:
            raise ValueError("Cannot extend a negative quantity")
        self._max_var += how_many

    def set_minimum_vars(self, minimum: int) -> None:
        _check_var_count("set_minimum_vars", minimum)
        if minimum > self._max_var:
            self._max_var = minimum

    def add_var(self, lit: "Expression") -> int:
        from brantel.modelling.modelling import Expression
        if not isinstance(lit, Expression):
            raise TypeError("Argument lit should be an Expression")
        name = lit.name
        var = self.new_var()
        self.mapping[name] = var
        self.inverse_mapping[var] = name
        return var

    def max_var(self) -> int:
        return self._max_var

    def new_var(self) -> int:
        self._max_var += 1
        return self._max_var

    def get_lit(self, lit: "Expression", insert: bool = True) -> int:
        # Integers are by far the common case; they need no modelling class.
        if isinstance(lit, int):
            return lit
        from brantel.modelling.modelling import Expression, Not
        if not isinstance(lit, Expression) or not lit.is_literal():
            raise ValueError(_unexpected_literal(lit))
        negative = isinstance(lit, Not)
        if negative:
            lit = lit.operand
        var = self.mapping.get(lit.name)
        if var is None:
            if not insert:
                raise KeyError("Literal " + str(lit) + " not found")
            var = self.add_var(lit)
        return -var if negative else var

    def decode_dimacs(self, model):
        from brantel.modelling import Bool, Not
        decoded = []
        for lit in model:
            name = self.inverse_mapping.get(abs(lit))
            if name is None:
                continue
            var = Bool(name)
            decoded.append(Not(var) if lit < 0 else var)
        return decoded


def _check_pool(var_manager) -> None:
    # Any pool-like object is taken, but clauses or a formula in its place
    # would fail only at the first clause added, as having no pool method.
    if isinstance(var_manager, (list, tuple)):
        raise TypeError("A formula is made with an optional variable pool (a VarManager), found {!r} of type {}; "
                        "add_clauses adds clauses to the formula".format(var_manager, type_name(var_manager)))
    if isinstance(var_manager, Tolvane):
        raise TypeError("A formula is made with an optional variable pool (a VarManager), found a {}; its "
                        "var_manager shares its pool, and its copy() copies it".format(type_name(var_manager)))


class Tolvane(ABC):
    """Base of the formula kinds: a variable pool, possibly shared, and a
    comment header."""

    # Whether write_dimacs_file packs a file named *.gz or *.bz2 as its
    # name says.
    _packs_by_name = True

    def __init__(self, var_manager=None):
        if var_manager is None:
            var_manager = VarManager()
        _check_pool(var_manager)
        self.var_manager = var_manager
        self._header = []

    def to_dimacs(self, clause):
        """The clause with modelling variables replaced by their DIMACS numbers.

        >>> from brantel.formulas import CNF
        >>> from brantel.modelling import Bool
        >>> CNF().to_dimacs([Bool("a"), ~Bool("b"), Bool("a")])
        [1, -2, 1]
        """
        return self._get_lit_clause(clause)

    def _get_lit_clause(self, clause):
        literals = _clause_literals(clause)
        if not all(map(_is_int, literals)):
            get_lit = self.var_manager.get_lit
            literals = [get_lit(lit) for lit in literals]
        return literals

    def extend_vars(self, how_many: int) -> None:
        """Reserves `how_many` more variables.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.extend_vars(3)
        >>> cnf.max_var()
        3
        """
        return self.var_manager.extend_vars(how_many)

    def set_minimum_vars(self, minimum):
        """Makes the variable count at least `minimum`.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.set_minimum_vars(5)
        >>> cnf.max_var()
        5
        """
        self.var_manager.set_minimum_vars(minimum)

    def max_var(self) -> int:
        """The highest variable of the formula's pool.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clause([2, -7])
        >>> cnf.max_var()
        7
        """
        return self.var_manager.max_var()

    def decode_dimacs(self, model):
        """The DIMACS model as modelling literals.

        >>> from brantel.formulas import CNF
        >>> from brantel.modelling import Bool
        >>> cnf = CNF()
        >>> cnf.add_clause([Bool("a"), Bool("b")])
        >>> cnf.decode_dimacs([1, -2])
        [a, ~b]
        """
        return self.var_manager.decode_dimacs(model)

    def header(self) -> List[str]:
        """A copy of the comment lines.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_comment("made by hand")
        >>> cnf.header()
        ['made by hand']
        """
        from copy import deepcopy
        return deepcopy(self._header)

    def new_var(self) -> int:
        """A fresh variable, one above the highest.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clause([1, 2])
        >>> cnf.new_var()
        3
        """
        return self.var_manager.new_var()

    @staticmethod
    def _verify(clauses, model):
        model = set(model)
        undefined = False
        for clause in clauses:
            satisfied = Tolvane._verify_clause(clause, model)
            if satisfied is False:
                return False
            if satisfied is None:
                undefined = True
        return None if undefined else True

    @staticmethod
    def _verify_clause(clause, model):
        satisfied = False
        for lit in clause:
            if lit in model:
                return True
            if -lit not in model:
                satisfied = None
        return satisfied

    @abstractmethod
    def _write_dimacs(self, stream: Optional[IO] = None) -> None:
        """Writes the formula's lines, without a line feed after the last."""

    def write_dimacs(self, stream: Optional[IO] = None, *args, **kwargs) -> None:
        """Writes the formula in DIMACS to `stream` (standard output by default).

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_comment("example")
        >>> cnf.add_clauses([[1, -2], [2]])
        >>> import sys
        >>> cnf.write_dimacs(sys.stdout)
        c example
        p cnf 2 2
        1 -2 0
        2 0
        """
        if stream is None:
            stream = sys.stdout
        check_stream(stream)
        self._write_dimacs(*args, stream=stream, **kwargs)
        stream.write("\n")

    def write_dimacs_file(self, file_path: str, *args, **kwargs) -> None:
        """Writes the formula in DIMACS to the file `file_path`; a CNF file
        named *.gz is gzip-compressed and one named *.bz2 bzip2-compressed,
        while a QCNF file is plain text whatever its name.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clause([1, -2])
        >>> cnf.write_dimacs_file("example.cnf")
        >>> open("example.cnf").read().splitlines()
        ['p cnf 2 1', '1 -2 0']
        """
        with dimacs_file(file_path, self._packs_by_name) as file:
            self.write_dimacs(file, *args, **kwargs)

    def add_comment(self, comment: Union[str, List[str]]) -> None:
        """Adds a comment line, or every line of a list, to the header.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_comment(["first", "second"])
        >>> cnf.header()
        ['first', 'second']
        """
        if isinstance(comment, str):
            self._header.append(comment)
        elif comment and isinstance(comment, list):
            if not all(isinstance(text, str) for text in comment):
                raise CNFException("All comments must be of type string.")
            self._header.extend(comment)
        else:
            raise CNFException(
                "String of list of strings is expected. "
                + "No method to add '{}' comment of type {}.".format(comment, type(comment)))

    def _extend_vars_literals(self, clause):
        if not clause:
            raise CNFException("Clause without literals.")
        if type(clause) is not list:
            clause = list(clause)
        if 0 in clause:
            # The literals before the 0 still raise the pool.
            for lit in clause:
                var = abs(lit)
                if var == 0:
                    raise CNFException("Clause cannot contain variable 0.")
                self.set_minimum_vars(var)
        # Raising the pool to the largest variable once has the same effect
        # as raising it literal by literal.
        self.set_minimum_vars(max(map(abs, clause)))

    def _check_literals(self, clause):
        if not clause:
            raise CNFException("Clause without literals.")
        max_var = self.var_manager.max_var()
        for lit in clause:
            var = abs(lit)
            if var == 0:
                raise CNFException("Clause cannot contain variable 0.")
            if max_var < var:
                raise CNFException("Clause contains variable {}, not defined by new_var()".format(var))

    def _check_clauses(self, clauses):
        if not clauses:
            raise CNFException("Clauses must be a list of clauses.")
        for clause in clauses:
            self._check_literals(clause)

    def _gen_shuffle_vars(self, mapping_list, polarity, rnd):
        n = self.max_var()
        explicit = isinstance(mapping_list, (list, tuple))
        if (explicit and len(mapping_list) != n) or \
                (isinstance(polarity, (list, tuple)) and len(polarity) != n):
            raise ValueError("Expected list mapping variables and polarities to have length {}".format(n))
        if explicit:
            if any(var < 0 for var in mapping_list):
                raise ValueError("Expected polarities to be described by the polarity parameter.\n"
                                 "Variables in the vars list should all be positive")
            if sorted(mapping_list) != list(range(1, n + 1)):
                raise ValueError("Expected the vars list to be a permutation of the variables 1 to {}".format(n))
            # A tuple cannot take the signs of the polarity step.
            mapping = mapping_list if isinstance(mapping_list, list) else list(mapping_list)
        else:
            mapping = list(range(1, n + 1))
            rnd.shuffle(mapping)
        if polarity is True:
            for i in range(len(mapping)):
                mapping[i] *= rnd.choice([-1, 1])
        elif polarity:
            signs = [polarity[i] for i in range(len(mapping))]
            for sign in signs:
                if sign not in [-1, 1]:
                    raise ValueError("Expected polarities to be -1 or 1, found " + str(sign))
            for i, sign in enumerate(signs):
                mapping[i] *= sign
        return mapping

    def _shuffle_clauses(self, clauses, mapping_list, rnd):
        if not isinstance(mapping_list, (list, tuple)):
            rnd.shuffle(clauses)
            return clauses
        size = len(clauses)
        if len(mapping_list) != size:
            raise ValueError("Expected list mapping clauses to index of size {}".format(size))
        from copy import deepcopy
        shuffled = [None] * size
        placed = set()
        for to, frm in enumerate(mapping_list):
            if frm >= size or frm < 0:
                raise ValueError("Unexpected shuffle index clause: " + str(frm))
            # A clause placed twice must not be one list in two places.
            shuffled[to] = deepcopy(clauses[frm]) if frm in placed else clauses[frm]
            placed.add(frm)
        return shuffled

    def _shuffle_vars(self, clause, shuffle, literals, rnd):
        for i, lit in enumerate(clause):
            to = shuffle[abs(lit) - 1]
            clause[i] = -to if lit < 0 else to
        if literals:
            rnd.shuffle(clause)

    def _gen_rnd(self, seed):
        return random if seed is None else random.Random(seed)

    def __str__(self):
        buffer = io.StringIO()
        self._write_dimacs(stream=buffer)
        text = buffer.getvalue()
        buffer.close()
        return text

    def __repr__(self):
        return str(self)
