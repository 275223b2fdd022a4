"""The CNF formula: an ordered list of clauses over a variable pool."""

from copy import deepcopy
from typing import IO, List, Optional

from brantel.formulas._clauses import append_int_clause, append_int_clauses, append_prefixed_clauses
from brantel.formulas.tolvane import CNFException, NewLineStreamer, Tolvane, VarManager, print_clauses, print_comments

__all__ = ["CNF", "CNFException"]

# The steps of add_clause. A class that keeps all of them may have its plain
# int clauses added natively, with the very same effects.
_CLAUSE_STEPS = ("_get_lit_clause", "_extend_vars_literals", "set_minimum_vars", "_add_clause")


class CNF(Tolvane):
    """A formula in conjunctive normal form: a list of clauses, each a list of
    DIMACS literals (or modelling variables, numbered by the formula's
    variable pool), and a header of comments.

    >>> from brantel.formulas import CNF
    >>> cnf = CNF()
    >>> cnf.add_clauses([[1, -2], [2, 3]])
    >>> cnf.clauses, cnf.max_var()
    ([[1, -2], [2, 3]], 3)
    """
    ftype = "cnf"

    _native_add_clause = True
    _native_add_clauses = True

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        cls._native_add_clause = all(getattr(cls, step) is getattr(CNF, step) for step in _CLAUSE_STEPS)
        cls._native_add_clauses = cls._native_add_clause and cls.add_clause is CNF.add_clause

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.clauses = []

    def num_clauses(self) -> int:
        """The number of clauses.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clauses([[1], [-1, 2]])
        >>> cnf.num_clauses()
        2
        """
        return len(self.clauses)

    def satisfied(self, model: List[int]) -> Optional[bool]:
        """Whether the model (a list of literals) satisfies every clause: True,
        False when it falsifies one, None when it leaves one undecided.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clauses([[1, -2], [2, 3]])
        >>> cnf.satisfied([1, 2, -3]), cnf.satisfied([-1, 2]), cnf.satisfied([1])
        (True, False, None)
        """
        return Tolvane._verify(self.clauses, model)

    def copy(self) -> "CNF":
        """A deep copy: clauses, comments and variable pool.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clause([1, 2])
        >>> copied = cnf.copy()
        >>> copied.add_clause([-1])
        >>> cnf.num_clauses(), copied.num_clauses()
        (1, 2)
        """
        copied = CNF()
        copied.clauses = deepcopy(self.clauses)
        copied._header = deepcopy(self._header)
        copied.var_manager = deepcopy(self.var_manager)
        return copied

    def add_clauses(self, clauses: List[List[int]]) -> None:
        """Adds every clause of the list, in order.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clauses([[1, 2], [-2]])
        >>> cnf.clauses
        [[1, 2], [-2]]
        """
        if self._native_add_clauses:
            append_int_clauses(self, clauses, VarManager)
            return
        for clause in clauses:
            self.add_clause(clause)

    def add_clause(self, clause: List[int]) -> None:
        """Adds one clause; the variable count grows to its largest variable.
        An empty clause raises CNFException.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clause([-4, 1])
        >>> cnf.clauses, cnf.max_var()
        ([[-4, 1]], 4)
        """
        pool = self.var_manager
        if self._native_add_clause and type(pool) is VarManager and append_int_clause(self.clauses, pool, clause):
            return
        literals = self._get_lit_clause(clause)
        self._extend_vars_literals(literals)
        self._add_clause(literals)

    def _add_prefixed_clauses(self, prefix, clauses: List[List[int]]) -> None:
        """add_clauses of [prefix] + clause for every clause of `clauses`. A
        clause list that only `clauses` refers to may get the prefix in place
        and become the formula's own, so the caller drops `clauses` after."""
        pool = self.var_manager
        if not (self._native_add_clauses and type(pool) is VarManager
                and append_prefixed_clauses(self.clauses, pool, prefix, clauses)):
            self.add_clauses([[prefix] + list(clause) for clause in clauses])

    def _write_dimacs(self, stream: Optional[IO] = None) -> None:
        streamer = NewLineStreamer(stream)
        print_comments(streamer, self._header)
        streamer.print("p cnf %d %d" % (self.max_var(), self.num_clauses()))
        print_clauses(streamer, self.clauses)

    def _add_clause(self, clause) -> None:
        self.clauses.append(clause)

    def shuffle(self, vars=True, clauses=True, literals=True, polarity=True, seed=None) -> None:
        """Renames the variables, flips their polarity and reorders the literals
        and the clauses at random, each step when its flag is true; the same seed
        gives the same result.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clauses([[1, -2], [2, 3], [-1, -3]])
        >>> cnf.shuffle(seed=7)
        >>> cnf.num_clauses(), cnf.max_var()
        (3, 3)
        """
        rnd = self._gen_rnd(seed)
        if vars:
            shuffle = self._gen_shuffle_vars(vars, polarity, rnd)
            for clause in self.clauses:
                self._shuffle_vars(clause, shuffle, literals, rnd)
        if clauses:
            self.clauses = self._shuffle_clauses(self.clauses, clauses, rnd)

    def _get_clauses_by_size(self):
        counts = {}
        for clause in self.clauses:
            size = len(clause)
            counts[size] = counts.get(size, 0) + 1
        return sorted(counts.items())

    def _get_frequency(self):
        # Counts by variable in a map, not a table of max_var slots: a single
        # literal 2^31 - 1 would make that table many gigabytes.
        max_var = self.max_var()
        table = {}
        for clause in self.clauses:
            for lit in clause:
                var = abs(lit)
                if not 0 < var <= max_var:
                    raise AssertionError()
                counts = table.get(var)
                if counts is None:
                    counts = table[var] = [0, 0]
                counts[lit < 0] += 1
        return [(var, table[var][0], table[var][1]) for var in sorted(table)]

    def _get_num_literals(self, frequency) -> int:
        total = 0
        for entry in frequency:
            total += entry[1] + entry[2]
        return total

    def statistics(self) -> dict:
        """Counts of the formula: variables that occur, the largest variable,
        clauses, clauses by size, occurrences of each variable (positive,
        negative) and literals.

        >>> from brantel.formulas import CNF
        >>> cnf = CNF()
        >>> cnf.add_clauses([[1, -2], [2]])
        >>> stats = cnf.statistics()
        >>> stats["clauses_by_size"], stats["frequency"], stats["n_lits"]
        ([(1, 1), (2, 1)], [(1, 1, 0), (2, 1, 1)], 3)
        """
        frequency = self._get_frequency()
        stats = {
            "n_vars": len(frequency),
            "max_var": self.max_var(),
            "n_clauses": self.num_clauses(),
            "clauses_by_size": self._get_clauses_by_size(),
            "frequency": frequency,
        }
        stats["n_lits"] = self._get_num_literals(stats["frequency"])
        return stats
