"""The quantified CNF formula: quantifier levels over a matrix of clauses,
with the free variables tracked."""

import sys
from copy import deepcopy
from typing import IO, List, Tuple

from brantel.formulas.cnf import CNF
from brantel.formulas.tolvane import NewLineStreamer, Tolvane, print_clauses, print_comments

__all__ = ["QCNF", "QCNFException"]


class QCNFException(Exception):
    """Invalid QCNF operation."""


class QCNF(Tolvane):
    E = "e"
    A = "a"
    QUANTIFIERS = (E, A)

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._matrix = CNF()
        self.free_vars = set()
        self.quants = []

    def num_clauses(self) -> int:
        return self._matrix.num_clauses()

    def num_quant_levels(self) -> int:
        return len(self.quants)

    @property
    def clauses(self) -> List[List[int]]:
        return self._matrix.clauses

    def is_fully_quantified(self) -> bool:
        return not self.free_vars

    def quant_level(self, index: int) -> Tuple[str, List[int]]:
        self._check_quant_index(index)
        return self.quants[index]

    def _check_quant_index(self, index: int) -> None:
        if index < 0 or index >= len(self.quants):
            raise QCNFException("Index {} out of quant levels range [0-{}].".format(index, len(self.quants)))

    def new_var(self) -> int:
        var = super().new_var()
        self.free_vars.add(var)
        return var

    def _update_range_free_vars(self, prev: int) -> None:
        self.free_vars.update(range(prev + 1, self.max_var() + 1))

    def extend_vars(self, how_many: int) -> None:
        prev = self.max_var()
        super().extend_vars(how_many)
        self._update_range_free_vars(prev)

    def set_minimum_vars(self, minimum: int) -> None:
        prev = self.max_var()
        super().set_minimum_vars(minimum)
        self._update_range_free_vars(prev)

    def add_clause(self, clause: List[int]) -> None:
        # Modelling literals are numbered in this formula's pool: the
        # matrix's pool does not know the variables handed out here.
        prev = self.max_var()
        try:
            literals = self._get_lit_clause(clause)
        finally:
            self._update_range_free_vars(prev)
        self._matrix.add_clause(literals)
        self.set_minimum_vars(self._matrix.max_var())

    def add_clauses(self, clauses: List[List[int]]) -> None:
        for clause in clauses:
            self.add_clause(clause)

    def _extend_vars(self, values) -> None:
        largest = max(abs(value) for value in values)
        self.set_minimum_vars(largest)
        self._matrix.set_minimum_vars(largest)

    def get_quant_levels(self) -> List[Tuple[str, List[int]]]:
        return deepcopy(self.quants)

    def split_quant(self) -> Tuple[List[List[int]], List[List[int]]]:
        return self.filter_quantifier(QCNF.E), self.filter_quantifier(QCNF.A)

    def append_quant_set(self, quantifier: str, variables: List[int]) -> None:
        if quantifier not in QCNF.QUANTIFIERS:
            raise QCNFException("Unexpected quantifier: " + str(quantifier))
        last_quantifier = self.quants[-1][0] if self.quants else None
        if quantifier == last_quantifier:
            raise QCNFException("Found two succeeding levels with the same quantifier: {}".format(quantifier))
        max_var = self.max_var()
        for value in variables:
            if value <= 0:
                raise QCNFException("Expected positive positively quantified variables")
            if value <= max_var and value not in self.free_vars:
                raise QCNFException("Found variable " + str(value) + " already quantified")
        self._extend_vars(variables)
        for value in variables:
            self.free_vars.discard(value)
        self.quants.append((quantifier, variables))

    def append_quant_sets(self, sets) -> None:
        for quantifier, variables in sets:
            self.append_quant_set(quantifier, variables)

    def copy(self) -> "QCNF":
        copied = QCNF()
        copied._matrix = self._matrix.copy()
        copied._header = deepcopy(self._header)
        copied.var_manager = deepcopy(self.var_manager)
        copied.quants = deepcopy(self.quants)
        copied.free_vars = set(self.free_vars)
        return copied

    def _write_dimacs(self, stream: IO = sys.stdout) -> None:
        streamer = NewLineStreamer(stream)
        print_comments(streamer, self._header)
        streamer.print("p cnf %d %d" % (self.max_var(), self._matrix.num_clauses()))
        for quantifier, variables in self.quants:
            streamer.print(quantifier, " ".join(map(str, variables)), "0")
        print_clauses(streamer, self.clauses)

    def filter_quantifier(self, f_quantifier: str) -> List[List[int]]:
        return [list(variables) for quantifier, variables in self.quants if quantifier == f_quantifier]
