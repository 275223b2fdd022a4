"""The quantified CNF formula: quantifier levels over a matrix of clauses,
with the free variables tracked."""

from copy import deepcopy
from typing import IO, List, Optional, Tuple

from brantel.formulas.cnf import CNF
from brantel.formulas.tolvane import NewLineStreamer, Tolvane, _int_text, print_clauses, print_comments
from brantel.internalutils.kinds import type_name
from brantel.internalutils.memory import memory_left

__all__ = ["QCNF", "QCNFException"]

# A set of ints peaked at 55 to 71 bytes per element while it grew.
_BYTES_PER_FREE_VAR = 72
# Up to this many new free variables (64 MiB of set) the memory left is not
# read: the check costs nothing on the variables formulas usually take.
_FREE_VARS_ALWAYS_ROOM = 2 ** 26 // _BYTES_PER_FREE_VAR


class QCNFException(Exception):
    """Invalid QCNF operation."""


class QCNF(Tolvane):
    """A quantified formula: levels of alternating quantifiers ("e" exists, "a"
    for all) over a matrix of clauses; variables of the matrix that no level
    binds are free.

    >>> from brantel.formulas import QCNF
    >>> qcnf = QCNF()
    >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
    >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
    >>> import sys
    >>> qcnf.write_dimacs(sys.stdout)
    p cnf 3 3
    a 1 0
    e 2 3 0
    1 2 0
    -1 3 0
    -2 -3 0
    """
    E = "e"
    A = "a"
    QUANTIFIERS = (E, A)

    # QDIMACS readers (load_qcnf, depqbf) read plain text only, whatever
    # the file's name.
    _packs_by_name = False

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._matrix = CNF()
        self.free_vars = set()
        self.quants = []

    def num_clauses(self) -> int:
        """The number of clauses of the matrix.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.num_clauses()
        3
        """
        return self._matrix.num_clauses()

    def num_quant_levels(self) -> int:
        """The number of quantifier levels.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.num_quant_levels()
        2
        """
        return len(self.quants)

    @property
    def clauses(self) -> List[List[int]]:
        """The clauses of the matrix.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.clauses[0]
        [1, 2]
        """
        return self._matrix.clauses

    def is_fully_quantified(self) -> bool:
        """Whether every variable of the matrix is bound by a level.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.is_fully_quantified()
        True
        >>> qcnf.add_clause([4])
        >>> qcnf.is_fully_quantified(), qcnf.free_vars
        (False, {4})
        """
        return not self.free_vars

    def quant_level(self, index: int) -> Tuple[str, List[int]]:
        """The (quantifier, variables) pair of level `index`; QCNFException when
        there is no such level.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.quant_level(1)
        ('e', [2, 3])
        """
        self._check_quant_index(index)
        return self.quants[index]

    def _check_quant_index(self, index: int) -> None:
        if index < 0 or index >= len(self.quants):
            raise QCNFException("Index {} out of quant levels range [0-{}].".format(index, len(self.quants)))

    def new_var(self) -> int:
        """A fresh variable, free until a level binds it.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.new_var(), qcnf.free_vars
        (4, {4})
        """
        var = super().new_var()
        self.free_vars.add(var)
        return var

    def _check_room_for_free_vars(self, count) -> None:
        # A set holds each free variable: a formula that declares a variable
        # near 2^31 would need over a hundred gigabytes, and the system would
        # end the process (or another one) before the set is full. A count
        # that is no int is left to the pool's own checks.
        if not isinstance(count, int) or count <= _FREE_VARS_ALWAYS_ROOM:
            return
        bytes_left = memory_left()
        if bytes_left is not None and count * _BYTES_PER_FREE_VAR > bytes_left:
            raise MemoryError(
                "{} new free variables need about {:.1f} GB in the set of free variables; this process can use "
                "{:.1f} GB more.".format(count, count * _BYTES_PER_FREE_VAR / 2 ** 30, bytes_left / 2 ** 30))

    def _update_range_free_vars(self, prev: int) -> None:
        self.free_vars.update(range(prev + 1, self.max_var() + 1))

    def extend_vars(self, how_many: int) -> None:
        """Reserves `how_many` more variables, all free.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.extend_vars(2)
        >>> sorted(qcnf.free_vars)
        [4, 5]
        """
        prev = self.max_var()
        self._check_room_for_free_vars(how_many)
        super().extend_vars(how_many)
        self._update_range_free_vars(prev)

    def set_minimum_vars(self, minimum: int) -> None:
        """Makes the variable count at least `minimum`; the new variables are free.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.set_minimum_vars(4)
        >>> qcnf.max_var(), qcnf.free_vars
        (4, {4})
        """
        prev = self.max_var()
        # Most calls raise the count by a clause's few variables: only a far
        # larger step reads the memory left. A minimum that cannot be
        # compared fails here as it would in the pool.
        if minimum > prev + _FREE_VARS_ALWAYS_ROOM:
            self._check_room_for_free_vars(minimum - prev)
        super().set_minimum_vars(minimum)
        self._update_range_free_vars(prev)

    def add_clause(self, clause: List[int]) -> None:
        """Adds a clause to the matrix; its new variables are free.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.add_clause([3, 5])
        >>> sorted(qcnf.free_vars)
        [4, 5]
        """
        # Modelling literals are numbered in this formula's pool: the
        # matrix's pool does not know the variables handed out here.
        prev = self.max_var()
        try:
            literals = self._get_lit_clause(clause)
        finally:
            self._update_range_free_vars(prev)
        matrix_vars = self._matrix.max_var()
        self._matrix.add_clause(literals)
        try:
            self.set_minimum_vars(self._matrix.max_var())
        except MemoryError:
            # The set of free variables cannot take the clause's: the matrix,
            # which only this formula holds, gives the clause back, so that
            # the refusal leaves the formula as it was.
            self._matrix.clauses.pop()
            self._matrix.var_manager._max_var = matrix_vars
            raise

    def add_clauses(self, clauses: List[List[int]]) -> None:
        """Adds every clause of the list to the matrix.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.num_clauses()
        3
        """
        for clause in clauses:
            self.add_clause(clause)

    def _extend_vars(self, values) -> None:
        largest = max(abs(value) for value in values)
        self.set_minimum_vars(largest)
        self._matrix.set_minimum_vars(largest)

    def get_quant_levels(self) -> List[Tuple[str, List[int]]]:
        """A copy of the levels, outermost first.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.get_quant_levels()
        [('a', [1]), ('e', [2, 3])]
        """
        return deepcopy(self.quants)

    def split_quant(self) -> Tuple[List[List[int]], List[List[int]]]:
        """The variable lists of the existential levels and of the universal ones.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.split_quant()
        ([[2, 3]], [[1]])
        """
        return self.filter_quantifier(QCNF.E), self.filter_quantifier(QCNF.A)

    def append_quant_set(self, quantifier: str, variables: List[int]) -> None:
        """Adds an innermost level. QCNFException for an unknown quantifier, the
        quantifier of the level before, a variable that is not positive or one
        that a level binds already.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_set("e", [1, 2])
        >>> qcnf.append_quant_set("e", [3])
        Traceback (most recent call last):
        ...
        brantel.formulas.qcnf.QCNFException: Found two succeeding levels with the same quantifier: e
        """
        if quantifier not in QCNF.QUANTIFIERS:
            raise QCNFException("Unexpected quantifier: " + str(quantifier))
        last_quantifier = self.quants[-1][0] if self.quants else None
        if quantifier == last_quantifier:
            raise QCNFException("Found two succeeding levels with the same quantifier: {}".format(quantifier))
        max_var = self.max_var()
        for value in variables:
            if not isinstance(value, int):
                # A float or a numpy int would pass the checks below and
                # become the pool's counter.
                raise TypeError("A quantifier level holds int variables, found {!r} of type {}".format(
                    value, type_name(value)))
            if value <= 0:
                raise QCNFException("Expected positive positively quantified variables")
            if value <= max_var and value not in self.free_vars:
                raise QCNFException("Found variable " + str(value) + " already quantified")
        self._extend_vars(variables)
        for value in variables:
            self.free_vars.discard(value)
        self.quants.append((quantifier, variables))

    def append_quant_sets(self, sets) -> None:
        """Adds every (quantifier, variables) level of the list, in order.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.num_quant_levels()
        2
        """
        for quantifier, variables in sets:
            self.append_quant_set(quantifier, variables)

    def copy(self) -> "QCNF":
        """A deep copy: levels, matrix, free variables, comments and pool.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> copied = qcnf.copy()
        >>> copied.append_quant_set("a", [4])
        >>> qcnf.num_quant_levels(), copied.num_quant_levels()
        (2, 3)
        """
        copied = QCNF()
        copied._matrix = self._matrix.copy()
        copied._header = deepcopy(self._header)
        copied.var_manager = deepcopy(self.var_manager)
        copied.quants = deepcopy(self.quants)
        copied.free_vars = set(self.free_vars)
        return copied

    def _write_dimacs(self, stream: Optional[IO] = None) -> None:
        streamer = NewLineStreamer(stream)
        print_comments(streamer, self._header)
        streamer.print("p cnf %d %d" % (self.max_var(), self._matrix.num_clauses()))
        for quantifier, variables in self.quants:
            # A variable that a level holds twice is written once: QDIMACS
            # readers stop on a variable quantified twice (depqbf aborts).
            streamer.print(quantifier, " ".join(map(_int_text, dict.fromkeys(variables))), "0")
        print_clauses(streamer, self.clauses)

    def filter_quantifier(self, f_quantifier: str) -> List[List[int]]:
        """The variable lists of the levels with quantifier `f_quantifier`.

        >>> from brantel.formulas import QCNF
        >>> qcnf = QCNF()
        >>> qcnf.append_quant_sets([("a", [1]), ("e", [2, 3])])
        >>> qcnf.add_clauses([[1, 2], [-1, 3], [-2, -3]])
        >>> qcnf.filter_quantifier("a")
        [[1]]
        """
        return [list(variables) for quantifier, variables in self.quants if quantifier == f_quantifier]
