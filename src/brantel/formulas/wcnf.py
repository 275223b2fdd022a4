"""The weighted CNF formula of MaxSAT: hard clauses and weighted soft
clauses over a variable pool."""

import math
import numbers
import operator
import sys
from copy import deepcopy
from typing import IO, List, Optional, Union

from brantel.formulas.packing import dimacs_file
from brantel.internalutils.kinds import is_empty, type_name
from brantel.formulas.tolvane import (CNFException, NewLineStreamer, Tolvane, check_stream, print_clauses,
                                      print_comments, print_weighted_clauses)

__all__ = ["WCNF", "WCNFException"]

_FORMATS = ["classic", "simplified"]


class WCNFException(Exception):
    """Invalid WCNF operation."""


class WCNF(Tolvane):
    """A weighted formula for MaxSAT: hard clauses (weight 0, INF_WEIGHT) that a
    model must satisfy and soft clauses with positive weights; the cost of a
    model is the weight of the soft clauses it falsifies.

    >>> from brantel.formulas import WCNF
    >>> wcnf = WCNF()
    >>> wcnf.add_clauses([[1, 2], [-1, 2]])
    >>> wcnf.add_clause([-2], weight=3)
    >>> wcnf.add_clause([1], weight=2)
    >>> wcnf.hard_clauses, wcnf.soft_clauses
    ([[1, 2], [-1, 2]], [(3, [-2]), (2, [1])])
    """
    INF_WEIGHT = 0

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.hard_clauses = []
        self.soft_clauses = []
        self._sum_soft_weights = 0

    def sum_soft_weights(self) -> Union[int, float]:
        """The total weight of the soft clauses.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.sum_soft_weights()
        5
        """
        return self._sum_soft_weights

    def num_clauses(self) -> int:
        """The number of hard and soft clauses.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.num_clauses()
        4
        """
        return len(self.hard_clauses) + len(self.soft_clauses)

    def top_weight(self) -> Union[int, float]:
        """An int above the total soft weight: the weight of hard clauses in
        the classic DIMACS format. Soft weights that add up past the
        floating-point range give inf.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.top_weight()
        6
        """
        if self._sum_soft_weights == math.inf:
            return math.inf
        # Above the sum even for real weights: a float sum such as 1e+20
        # plus 1 is 1e+20 again, and a hard clause written with it would
        # read back as a soft one.
        return math.floor(self._sum_soft_weights) + 1

    def feasible(self, model: List[int]) -> Optional[bool]:
        """Whether the model satisfies every hard clause (None when it leaves one
        undecided).

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.feasible([1, 2]), wcnf.feasible([-1, -2])
        (True, False)
        """
        return Tolvane._verify(self.hard_clauses, model)

    def copy(self) -> "WCNF":
        """A deep copy: clauses, weights, comments and variable pool.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> copied = wcnf.copy()
        >>> copied.add_clause([2], weight=1)
        >>> wcnf.sum_soft_weights(), copied.sum_soft_weights()
        (5, 6)
        """
        copied = WCNF()
        copied.soft_clauses = deepcopy(self.soft_clauses)
        copied.hard_clauses = deepcopy(self.hard_clauses)
        copied._header = deepcopy(self._header)
        copied._sum_soft_weights = self._sum_soft_weights
        copied.var_manager = deepcopy(self.var_manager)
        return copied

    def add_clauses(self, clauses: List[List[int]], weight: int = INF_WEIGHT) -> None:
        """Adds every clause of the list with the same weight (hard by default).

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> len(wcnf.hard_clauses)
        2
        """
        for clause in clauses:
            self.add_clause(clause, weight)

    def add_clause(self, clause: List[int], weight: int = INF_WEIGHT) -> None:
        """Adds one clause: hard with weight 0 (the default), soft otherwise.
        A negative weight raises WCNFException.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.soft_clauses[0]
        (3, [-2])
        """
        literals = self._get_lit_clause(clause)
        self._extend_vars_literals(literals)
        self._add_clause(literals, weight)

    def cost(self, assignment: List[int], inverse: bool = False) -> Union[int, float]:
        """The weight of the soft clauses that the assignment falsifies, or with
        `inverse` the weight of those it satisfies.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.cost([1, 2]), wcnf.cost([1, 2], inverse=True)
        (3, 2)
        """
        if is_empty(assignment):
            return 0 if inverse else self._sum_soft_weights
        ordered = self._get_ordered_interpretation(assignment)
        if inverse and self._sum_soft_weights == math.inf:
            # inf less the unsatisfied weight says nothing of the satisfied one.
            return _weight_sum(weight for weight, clause in self.soft_clauses
                               if self._satisfied_clause(clause, ordered))
        unsatisfied = self._cost_full_interpretation(ordered)
        return self._sum_soft_weights - unsatisfied if inverse else unsatisfied

    def _get_ordered_interpretation(self, interpret):
        ordered = [None] * max(len(interpret), self.max_var())
        for lit in interpret:
            var = abs(lit)
            if var == 0:
                raise ValueError("Unexpected variable 0 in model while getting the cost")
            index = var - 1
            if index >= len(ordered):
                ordered.extend([None] * (var - len(ordered)))
            if ordered[index] is not None:
                raise ValueError("Found literals {} and {} while getting the cost".format(lit, ordered[index]))
            ordered[index] = lit
        return ordered

    def _cost_full_interpretation(self, assignment):
        return _weight_sum(weight for weight, clause in self.soft_clauses
                           if not self._satisfied_clause(clause, assignment))

    def _satisfied_clause(self, clause, assignment) -> bool:
        for lit in clause:
            if assignment[abs(lit) - 1] == lit:
                return True
        return False

    def write_dimacs(self, stream: Optional[IO] = None, format: str = "classic") -> None:
        """Writes the formula to `stream`: "classic" (hard clauses weighted with
        the top weight) or "simplified" (hard clauses marked h).

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clause([1, 2])
        >>> wcnf.add_clause([-1], weight=4)
        >>> import sys
        >>> wcnf.write_dimacs(sys.stdout)
        p wcnf 2 2 5
        5 1 2 0
        4 -1 0
        """
        if stream is None:
            stream = sys.stdout
        check_stream(stream)
        self._write_dimacs(stream=stream, format=format)
        stream.write("\n")

    def write_dimacs_file(self, file_path: str, format: str = "classic") -> None:
        """Writes the formula to the file `file_path` in the given format; a
        file named *.gz is gzip-compressed and one named *.bz2
        bzip2-compressed.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.write_dimacs_file("example.wcnf")
        >>> open("example.wcnf").readline()
        'p wcnf 2 4 6\\n'
        """
        with dimacs_file(file_path) as file:
            self.write_dimacs(file, format)

    def _write_dimacs(self, stream: Optional[IO] = None, format: str = "classic") -> None:
        if format not in _FORMATS:
            raise ValueError("Unexpected format for write_dimacs {}.Expected options are: {}".format(format, _FORMATS))
        hard_prefix = self.top_weight() if format == "classic" else "h"
        if hard_prefix == math.inf:
            # Refused before the first line: the stream gets all or nothing.
            raise WCNFException("The soft weights add up past the floating-point range, so no top weight "
                                "marks the hard clauses in the classic format; the simplified format "
                                "marks them with h")
        streamer = NewLineStreamer(stream)
        print_comments(streamer, self._header)
        if format == "classic":
            streamer.print("p wcnf", self.max_var(), self.num_clauses(), hard_prefix)
        print_clauses(streamer, self.hard_clauses, "{} ".format(hard_prefix))
        print_weighted_clauses(streamer, self.soft_clauses)

    def _add_clause(self, literals, weight) -> None:
        # An int, by far the common weight, is let through by its type alone.
        if type(weight) is not int and not isinstance(weight, (int, float)):
            if not isinstance(weight, numbers.Integral):
                # A text fails the comparison with a message that names no
                # weight.
                raise TypeError("The weight of a clause is an int or a float, found {!r} of type {}".format(
                    weight, type_name(weight)))
            # A numpy int, as a weight taken from an array is, would be
            # summed in 64 bits that wrap: it counts as the int it stands for.
            weight = operator.index(weight)
        if weight == WCNF.INF_WEIGHT:
            self.hard_clauses.append(literals)
        elif weight == math.inf:
            # No DIMACS file can hold it, nor a top weight above it.
            raise WCNFException("Unexpected infinite weight while adding clauses: a hard clause takes the weight "
                                + str(WCNF.INF_WEIGHT))
        elif weight > 0:
            total = _weight_sum((self._sum_soft_weights, weight))
            self.soft_clauses.append((weight, literals))
            self._sum_soft_weights = total
        elif math.isnan(weight):
            raise WCNFException("Unexpected negative weight while adding clauses: the weight is nan, where a soft "
                                "clause takes a weight above 0")
        else:
            raise WCNFException("Unexpected negative weight while adding clauses")

    def _check_weight(self, weight) -> None:
        if weight <= 0:
            raise CNFException("Soft clause weight can not be under 1.")

    def shuffle(self, vars=True, soft_clauses=True, hard_clauses=True, literals=True, polarity=True,
                seed=None) -> None:
        """Renames and flips the variables and reorders literals, soft clauses and
        hard clauses at random, each step when its flag is true.

        >>> from brantel.formulas import WCNF
        >>> wcnf = WCNF()
        >>> wcnf.add_clauses([[1, 2], [-1, 2]])
        >>> wcnf.add_clause([-2], weight=3)
        >>> wcnf.add_clause([1], weight=2)
        >>> wcnf.shuffle(seed=3)
        >>> wcnf.num_clauses(), wcnf.sum_soft_weights()
        (4, 5)
        """
        rnd = self._gen_rnd(seed)
        if vars:
            shuffle = self._gen_shuffle_vars(vars, polarity, rnd)
            for _, clause in self.soft_clauses:
                self._shuffle_vars(clause, shuffle, literals, rnd)
            for clause in self.hard_clauses:
                self._shuffle_vars(clause, shuffle, literals, rnd)
        if soft_clauses:
            self.soft_clauses = self._shuffle_clauses(self.soft_clauses, soft_clauses, rnd)
        if hard_clauses:
            self.hard_clauses = self._shuffle_clauses(self.hard_clauses, hard_clauses, rnd)


def _weight_sum(weights):
    """The sum of positive weights from the int 0. An int too large for a
    float, added to a float, makes a sum past the floating-point range: inf,
    as floats that add up past it give."""
    total = 0
    for weight in weights:
        try:
            total += weight
        except OverflowError:
            total = math.inf
    return total
