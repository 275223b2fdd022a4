from builtins import isinstance
import copy
from brantel.formulas._numbering import (literal_kind, literal_numbers, map_by_name, number_sum_variables,
                                         number_variables)
from brantel.formulas.cnf import CNF as DimacsCNF
from brantel.formulas.tolvane import VarManager
from brantel.encoders.pb import Encoder
from brantel.internalutils.kinds import type_name
from .yelpin import parse_boolean_environment
import uuid
import re
import reprlib
import itertools
from tabulate import tabulate
from math import gcd
from functools import reduce
from operator import attrgetter, is_


_name_of = attrgetter("name")


# The tree operations never recurse once per level of the tree: a tree a
# hundred thousand levels deep would pass the interpreter's recursion limit,
# and raising that limit lets the C recursion of any other thread overflow
# its stack. The printing, mapping and comparison walks keep their open
# nodes on a list. Evaluation and the Tseitin encoding go through hooks that
# node classes may define themselves, so the built-in hooks are written as
# steps: generators that yield each operand they need and are sent back its
# value or literal. One loop runs the steps of a whole tree on a stack of
# generators, in exactly the order the nested calls would take.


def _run_steps(steps, operand_steps, operand_result):
    """The result of `steps`. Each operand it yields is answered either by
    the operand's own steps, operand_steps(operand), run on the same stack,
    or, when that is None, by operand_result(operand)."""
    stack = [steps]
    sent = None
    while True:
        try:
            operand = stack[-1].send(sent)
        except StopIteration as finished:
            stack.pop()
            if not stack:
                return finished.value
            sent = finished.value
            continue
        nested = operand_steps(operand)
        if nested is None:
            sent = operand_result(operand)
        else:
            stack.append(nested)
            sent = None


def _no_steps(operand):
    return None


# The problem and translation classes (TruthTable, Problem,
# ExactDictionaryComparator, CNFTranslator) are created here, before the
# node classes: their methods only look the node classes up when they run.


class TruthTable:
    def __init__(self, *problems: "Problem"):
        self.problems = list(problems)
        self._verify_types()

    def _verify_types(self):
        for problem in self.problems:
            if not isinstance(problem, Problem):
                raise ValueError("Unexpected type " + str(type(problem)))

    def add_problem(self, problem: "Problem"):
        self.problems.append(problem)
        try:
            self._verify_types()
        except ValueError:
            # A rejected object left in the list would make every later call fail.
            self.problems.pop()
            raise

    def print(self, variable_order=None):
        if variable_order is None:
            variable_order = []
        print(self._truth_table(variable_order=variable_order))

    def _truth_table(self, variable_order=None):
        if variable_order is None:
            variable_order = []
        all_vars = {}
        for problem in self.problems:
            for name, var in problem.mapping.items():
                if name in all_vars and not all_vars[name].exactly_equals(var):
                    raise ValueError("Internal Error. Expected formula manipulation to be exactly equal")
                all_vars[name] = var
        rows = []
        row = []
        variables = []
        seen_vars = set()
        for var in variable_order:
            if not isinstance(var, ExpressionVariable):
                raise ValueError("Expected VariableExpression not type " + str(type(var)))
            if var.name in seen_vars:
                raise ValueError("Repeated variable " + var.name + " found in variable_order")
            row.append(var.name)
            variables.append(var.name)
            seen_vars.add(var.name)
        for name in all_vars:
            if name is None or name in seen_vars:
                continue
            row.append(name)
            variables.append(name)
        for problem in self.problems:
            row.append(problem.represent())
        rows.append(row)
        for assignment in itertools.product([False, True], repeat=len(variables)):
            interpretation = dict(zip(variables, assignment))
            data = [1 if value else 0 for value in assignment]
            for problem in self.problems:
                data.append(1 if problem.evaluate(interpretation) else 0)
            rows.append(data)
        text = tabulate(rows, headers="firstrow", tablefmt="pretty")
        return "\n".join(text.split("\n")[1:-1])


class Problem:
    """A set of Boolean and pseudo-Boolean constraints over `Bool` variables;
    `to_cnf_dimacs` translates it into a `CNF`, numbering the variables in
    the order they are first met.

    >>> from brantel.modelling import Add, Bool, Problem
    >>> a, b, c = Bool("a"), Bool("b"), Bool("c")
    >>> problem = Problem(a | b)
    >>> _ = problem.add_constr(Add([a, b, c]) <= 1)
    >>> cnf = problem.to_cnf_dimacs()
    >>> cnf.var_manager.mapping["a"], cnf.var_manager.mapping["b"]
    (1, 2)
    >>> from brantel.solvers.sat import Cadical
    >>> solver = Cadical()
    >>> solver.add_clauses(cnf.clauses)
    >>> solver.solve()
    True
    >>> model = solver.model()
    >>> [name for name in "abc" if model[cnf.var_manager.mapping[name] - 1] > 0] in (["a"], ["b"])
    True
    """
    def __init__(self, expr=None, name=None):
        self.mapping = {}
        self.found_true_constant = False
        self.found_false_constant = False
        self.constraints = []
        self.name = name
        if expr is not None:
            self.add_constr(expr)

    def add_var(self, var):
        if not isinstance(var, Bool):
            raise TypeError("Expected variable to be a Bool object, but found " + str(type(var)))
        self.mapping[var.name] = var

    @staticmethod
    def _as_constr(constr):
        if isinstance(constr, Constraint):
            return constr
        return ImplicitConstraint(constr)

    def evaluate(self, interpretation):
        return And(*self.constraints).evaluate(interpretation)

    def add_constr(self, constraint):
        constraint = Problem._as_constr(constraint)
        literal_sum = _literal_sum(constraint)
        if literal_sum is not None and type(self).add_var is Problem.add_var:
            self.constraints.append(constraint)
            _map_literal_variables(self.mapping, literal_sum)
            return constraint
        operands = constraint.rec_list_operands()
        # Every variable is checked before anything is stored, so that a
        # refused constraint leaves the problem as it was.
        for operand in operands:
            if isinstance(operand, ExpressionVariable) and not isinstance(operand, Bool):
                raise TypeError("Expected variable to be a Bool object, but found " + str(type(operand)))
        self.constraints.append(constraint)
        for operand in operands:
            if isinstance(operand, ExpressionVariable):
                self.add_var(operand)
            elif operand is BoolConstant.True_Constant:
                self.found_true_constant = True
            elif operand is BoolConstant.False_Constant:
                self.found_false_constant = True
        return constraint

    def to_cnf_dimacs(self):
        translator = CNFTranslator()
        if _translate_lone_sum(self, translator):
            return translator.formula
        _register_variables(translator, list(self.mapping.values()))
        if self.found_true_constant:
            translator.tseytin_encode(BoolConstant.True_Constant)
        if self.found_false_constant:
            translator.tseytin_encode(BoolConstant.False_Constant)
        for constraint in self.constraints:
            translator.add_constr(constraint)
        return translator.formula

    def represent(self):
        if self.name is not None:
            return self.name
        if len(self.constraints) == 1:
            return self.constraints[0].represent()
        operands = [constraint.constr if isinstance(constraint, ImplicitConstraint) else constraint
                    for constraint in self.constraints]
        return And(*operands).represent()

    def __repr__(self):
        return ("<Problem" + "\n" + "Mapping: " + str(self.mapping) + "\n"
                + "Constraints: " + str(self.constraints) + ">")


class ExactDictionaryComparator:
    def __init__(self, obj):
        self.obj = obj

    def __eq__(self, o):
        if type(self) != type(o):
            raise TypeError("ExactDictionaryComparator is only intended to be used as a dict wrapper")
        return self.obj is o.obj

    def __hash__(self):
        return hash(self.obj)


class CNFTranslator:
    def __init__(self):
        self.formula = DimacsCNF()
        self.encoding_level = 0
        self.implicit_cnf_level = 0

    def max_var(self, *args, **kwargs):
        return self.formula.max_var(*args, **kwargs)

    def add_clause(self, *args, **kwargs):
        return self.formula.add_clause(*args, **kwargs)

    def add_clauses(self, *args, **kwargs):
        return self.formula.add_clauses(*args, **kwargs)

    def set_minimum_vars(self, *args, **kwargs):
        return self.formula.var_manager.set_minimum_vars(*args, **kwargs)

    def new_var(self):
        return self.formula.new_var()

    def index_var(self, name):
        return self.formula.var_manager.mapping[name]

    def var(self, var):
        return self.formula.var_manager.add_var(var)

    # The literal of each node reified during one encoding, by the node's id,
    # the node kept beside it so that the id stays its own: a node used twice,
    # as the rewrite of an equivalence uses both its sides, is encoded once.
    # Not the constants, each occurrence of which gets a variable of its own.
    _reified = None

    def tseytin_encode(self, expr):
        if self._reified is not None:
            return _run_encoding(self, self._encoding_steps(expr))
        self._reified = {}
        try:
            return _run_encoding(self, self._encoding_steps(expr))
        finally:
            self._reified = None

    def _encoding_steps(self, expr):
        # The top of a constraint (its wrapped expression, the operands of a
        # top conjunction and the disjunctions right under it) is asserted as
        # clauses; everything below is reified into a literal.
        result = None
        self.encoding_level += 1
        if self.encoding_level == 1 and isinstance(expr, ImplicitConstraint):
            self.implicit_cnf_level += 1
            result = yield from _reification_steps(expr, self)
            self.implicit_cnf_level -= 1
        elif self.encoding_level == 2 and self.implicit_cnf_level == 1 and isinstance(expr, (And, Or)):
            flattened = expr.try_flatten()
            self.implicit_cnf_level += 1
            yield from _assertion_steps(flattened, self)
            self.implicit_cnf_level -= 1
        elif self.implicit_cnf_level == 2 and self.encoding_level == 3 and isinstance(expr, Or):
            yield from _assertion_steps(expr.try_flatten(), self)
        else:
            reified = self._reified
            once = reified is not None and isinstance(expr, Expression) and not isinstance(expr, _ENCODED_EACH_TIME)
            known = reified.get(id(expr)) if once else None
            if known is not None:
                result = known[1]
            else:
                result = yield from _reification_steps(expr, self)
                if result is None:
                    raise Exception("Result of the reification should be a literal")
                if once:
                    reified[id(expr)] = (expr, result)
        self.encoding_level -= 1
        return result

    def add_constr(self, const):
        def try_simplify(node):
            if not isinstance(node, Expression):
                return node
            return node.tseytin_simplify()

        literal_sum = _literal_sum(const)
        if literal_sum is None:
            const = _rewritten_for_encoding(const, try_simplify)
        elif type(self) is CNFTranslator and type(const) is not Equality:
            # What to_cnf_dimacs makes of the comparison, with the sum found
            # once; a sum of literals has no node the simplification changes.
            self.add_clause([_translate_unit_sum(self, *_bound_of_sum(const, literal_sum))])
            return
        const.to_cnf_dimacs(self)


def _run_encoding(cnf_env, steps):
    """Runs encoding steps; the operands they yield are encoded as
    cnf_env.tseytin_encode would, on the same stack unless a subclass of the
    translator encodes them its own way."""
    if type(cnf_env).tseytin_encode is CNFTranslator.tseytin_encode:
        return _run_steps(steps, cnf_env._encoding_steps, None)
    return _run_steps(steps, _no_steps, cnf_env.tseytin_encode)


def _stepwise_tseytin(self, cnf_env):
    return _run_encoding(cnf_env, self._tseytin_steps(cnf_env))


def _stepwise_implicit_cnf_encode(self, cnf_env):
    return _run_encoding(cnf_env, self._implicit_cnf_steps(cnf_env))


def _reification_steps(node, cnf_env):
    """node.tseytin(cnf_env), as steps when the hook is a built-in one."""
    if getattr(type(node), "tseytin", None) is _stepwise_tseytin:
        return (yield from node._tseytin_steps(cnf_env))
    return node.tseytin(cnf_env)


def _assertion_steps(node, cnf_env):
    """node.implicit_cnf_encode(cnf_env), as steps when the hook is a built-in one."""
    if getattr(type(node), "implicit_cnf_encode", None) is _stepwise_implicit_cnf_encode:
        return (yield from node._implicit_cnf_steps(cnf_env))
    return node.implicit_cnf_encode(cnf_env)


def _operand_literal_steps(node, cnf_env):
    """node.tseytin_operands(cnf_env), as steps unless a subclass lists its
    operand literals its own way."""
    if type(node).tseytin_operands is not Expression.tseytin_operands:
        return node.tseytin_operands(cnf_env)
    literals = []
    for operand in node.list_operands():
        literals.append((yield operand))
    return literals


class ExpressionProperties:
    def __init__(self, force_parenthesis=False):
        self.force_parenthesis = force_parenthesis

    def can_unify(self, o):
        return self.force_parenthesis == o.force_parenthesis

    def can_unify_not_expression(self):
        return not self.force_parenthesis

    def unify(self, o):
        if self.can_unify(o):
            return self
        raise ValueError("Cannot unify " + str(o))

    def unify_not_expression(self):
        return self


class Expression:
    def __init__(self):
        self._properties = ExpressionProperties()

    def __bool__(self):
        # `==` builds an Equality node, so a node used as a truth value is
        # almost always a comparison written by mistake.
        raise ValueError("Expression should not be evaluted to a Python boolean expression")

    @staticmethod
    def _exactly_equal_constant(a, b):
        a_is_expression = isinstance(a, Expression)
        b_is_expression = isinstance(b, Expression)
        if a_is_expression != b_is_expression:
            return False
        if a_is_expression:
            return a.exactly_equals(b)
        return a == b

    def _exactly_equal_operands(self, o):
        mine = self.list_operands()
        theirs = o.list_operands()
        if len(mine) != len(theirs):
            return False
        # One iterator of operand pairs per level entered: a pair of inner
        # nodes compared the built-in way is entered here, as exactly_equals
        # would enter it, instead of in a nested call.
        pending = [zip(mine, theirs)]
        # A pair met again along another path (a node used twice in both
        # trees) was found equal the first time, as the walk ends at the
        # first difference; walking it again makes such trees exponential.
        # The pair is kept with its ids: operands a node makes when asked
        # are dropped once compared, and others may then take their ids.
        entered = {}
        while pending:
            for a, b in pending[-1]:
                if isinstance(a, Expression) and isinstance(b, Expression) and _compares_here(type(a)):
                    if a.__class__ is not b.__class__:
                        return False
                    pair = (id(a), id(b))
                    if b is a or pair in entered:
                        continue
                    entered[pair] = (a, b)
                    mine = a.list_operands()
                    theirs = b.list_operands()
                    if len(mine) != len(theirs):
                        return False
                    pending.append(zip(mine, theirs))
                    break
                if not Expression._exactly_equal_constant(a, b):
                    return False
            else:
                pending.pop()
        return True

    def exactly_equals(self, o):
        if self.__class__ is not o.__class__:
            return False
        if o is self:
            return True
        return self._exactly_equal_operands(o)

    def find_exactly_equals(self, o):
        if not isinstance(o, Expression):
            raise TypeError("Expected an Expression but found " + str(o.__class__))
        if self.exactly_equals(o):
            return self
        # Pre-order, one iterator of operands per level entered; a match
        # anywhere below returns the direct operand it lies under.
        pending = [iter(self.list_operands())]
        direct = None
        while pending:
            for operand in pending[-1]:
                if not isinstance(operand, Expression):
                    continue
                if len(pending) == 1:
                    direct = operand
                if type(operand).find_exactly_equals is not Expression.find_exactly_equals:
                    if operand.find_exactly_equals(o) is not None:
                        return direct
                elif operand.exactly_equals(o):
                    return direct
                else:
                    pending.append(iter(operand.list_operands()))
                    break
            else:
                pending.pop()
        return None

    def with_properties(self, properties):
        duplicate = copy.deepcopy(self)
        duplicate._properties = properties
        return duplicate

    @staticmethod
    def _evaluate_constant(a, interpretation):
        if not isinstance(a, Expression):
            return a
        return a.evaluate(interpretation)

    @staticmethod
    def _dispatch_equality(a, b):
        if a.is_fully_boolean() and b.is_fully_boolean():
            return Iff(a, b)
        return Equality(a, b)

    # The comparisons never merge: each builds one constraint node.
    def __eq__(self, o):
        return Equality(self, Expression._constant_to_expression(o))

    def __and__(self, o):
        """Conjunction; merges into an And on either side.

        A chain a1 & a2 & ... & ak is quadratic in k: use And(list) instead."""
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), And)

    def __rand__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, And)

    def __or__(self, o):
        """Disjunction; merges into an Or on either side.

        A chain a1 | a2 | ... | ak is quadratic in k: use Or(list) instead."""
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), Or)

    def __ror__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, Or)

    def __lt__(self, o):
        return LessThan(self, Expression._constant_to_expression(o))

    def __le__(self, o):
        return LessOrEqual(self, Expression._constant_to_expression(o))

    def __gt__(self, o):
        return GreaterThan(self, Expression._constant_to_expression(o))

    def __ge__(self, o):
        return GreaterOrEqual(self, Expression._constant_to_expression(o))

    def __add__(self, o):
        """Sum; merges into an Add on either side.

        A chain x1 + x2 + ... + xk is quadratic in k: use Add(list) instead."""
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), Add)

    def __radd__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, Add)

    def __xor__(self, o):
        """Exclusive or; merges into a Xor on either side.

        A chain a1 ^ a2 ^ ... ^ ak is quadratic in k: use Xor(list) instead."""
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), Xor)

    def __rxor__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, Xor)

    def __sub__(self, o):
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), Substract)

    def __rsub__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, Substract)

    def __invert__(self):
        return Not(self)

    def __neg__(self):
        return Minus(self)

    def __mul__(self, o):
        """Product; merges into a Multiply on either side.

        A chain x1 * x2 * ... * xk is quadratic in k: use Multiply(list) instead."""
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), Multiply)

    def __rmul__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, Multiply)

    def __pow__(self, o):
        return Expression._unify_or_instantiate(self, Expression._constant_to_expression(o), Power)

    def __rpow__(self, o):
        return Expression._unify_or_instantiate(Expression._constant_to_expression(o), self, Power)

    @staticmethod
    def _constant_to_expression(o):
        # bool first: a bool is also an int.
        if isinstance(o, bool):
            return BoolConstant.True_Constant if o else BoolConstant.False_Constant
        if isinstance(o, (Expression, int)):
            return o
        raise TypeError("Unexpected operand: " + str(type(o)) + " (" + repr(o) + "): an operand is an "
                        "expression, an int or a bool, so weights and bounds are ints")

    @staticmethod
    def _unify_or_instantiate(a, b, cls):
        a_is_node = isinstance(a, Expression)
        b_is_node = isinstance(b, Expression)
        if ((a_is_node and not a._properties.can_unify_not_expression())
                or (b_is_node and not b._properties.can_unify_not_expression())):
            # A node kept apart never takes the other operand in, but it may
            # join the other side's chain as one operand: "a & b & (c | d)"
            # must read as the same conjunction as "a & b & ~c".
            for c, d in ((a, b), (b, a)):
                if isinstance(c, Expression) and c._properties.can_unify_not_expression():
                    merged = c.unify(d, cls, True)
                    if merged is not None:
                        return merged
            return cls(a, b)
        both_expressions = a_is_node and b_is_node
        if both_expressions and not a._properties.can_unify(b._properties):
            return cls(a, b)
        for c, d in ((a, b), (b, a)):
            if isinstance(c, Expression):
                merged = c.unify(d, cls, True)
                if merged is not None:
                    return merged
        e = cls(a, b)
        if both_expressions:
            e._properties = a._properties.unify(b._properties)
        else:
            for c in (a, b):
                if isinstance(c, Expression):
                    e._properties = c._properties.unify_not_expression()
        return e

    def unify(self, o, cls, is_primary):
        return None

    def list_operands(self):
        raise NotImplementedError("On type " + str(self.__class__))

    def map_tree(self, fn):
        functions = fn if isinstance(fn, (list, tuple)) else [fn]
        tree = self
        for f in functions:
            tree = _map_tree_once(tree, f)
        return tree

    def map_tree_convergence(self, fn):
        previous = self
        current = self.map_tree(fn)
        while not current.exactly_equals(previous):
            previous = current
            current = previous.map_tree(fn)
        return current

    def map_convergence(self, fn):
        previous = self
        current = fn(self)
        while not current.exactly_equals(previous):
            previous = current
            current = fn(previous)
        return current

    def __hash__(self):
        # The hash of every node below, walked without recursion: the
        # interpreter's hash reaches a node's __hash__ through the C stack.
        value = 0
        pending = [self]
        while pending:
            node = pending.pop()
            if isinstance(node, Expression) and type(node).__hash__ is Expression.__hash__:
                value ^= hash(node.__class__)
                pending.extend(node.list_operands())
            else:
                value ^= hash(node)
        return value

    def rec_list_operands(self):
        result = []
        level = self.list_operands()
        while level:
            result.extend(level)
            next_level = []
            for operand in level:
                if isinstance(operand, Expression):
                    next_level.extend(operand.list_operands())
            level = next_level
        return result

    def is_fully_boolean(self):
        raise NotImplementedError("On type " + str(self.__class__))

    def tseytin_simplify(self):
        return self

    def assert_boolean_operands(self):
        _assert_boolean(type(self), self.list_operands())

    def __repr__(self):
        return str(self)

    def __str__(self):
        return self.represent()

    def represent(self, parenthesis=None, latex=False):
        return Representor.represent(self, parenthesis=parenthesis, latex=latex)

    def represent_by_step(self):
        return Representor.represent_by_step(self)

    def is_clause(self):
        return False

    def is_literal(self):
        return False

    def is_unitary(self):
        return False

    def try_simplify_constants(self):
        return self.__class__.operate(*self.list_operands())

    def try_flatten(self):
        return self

    @classmethod
    def operate(cls, *ops):
        raise NotImplementedError("On type " + str(cls))

    def tseytin_operands(self, cnf_env):
        return [cnf_env.tseytin_encode(operand) for operand in self.list_operands()]

    def tseytin_reified(self, cnv_env):
        raise NotImplementedError("Not implemented on class " + str(self.__class__))

    def distributive_cnf(self, debug=False):
        if not self.is_fully_boolean():
            raise Exception("Cannot express " + str(self) + " as a distributive cnf")
        return DistributiveCNF.to_cnf(self, debug)


def _boolean_query(value, role):
    """The `is_fully_boolean` of `value`, which plays `role`; a value that
    has none, such as a number or a list, raises the interpreter's
    AttributeError with what the value is and what was expected of it."""
    try:
        return value.is_fully_boolean
    except AttributeError as error:
        raise AttributeError("{}: {} is an expression over Bool variables, such as a | ~b, found {} of type {}"
                             .format(error, role, reprlib.repr(value), type_name(value))) from None


def _assert_boolean(kind, operands):
    """The operand check of the Boolean connective `kind` on `operands`."""
    role = "an operand of " + kind.__name__
    for operand in operands:
        if not _boolean_query(operand, role)():
            raise TypeError("Unexpected non boolean operand in a boolean expression")


def _compares_here(kind):
    # Nodes of this kind are compared by Expression's own two methods.
    return kind.exactly_equals is Expression.exactly_equals and (
        kind._exactly_equal_operands is Expression._exactly_equal_operands)


def _map_tree_once(tree, f, results=None):
    """One pass of map_tree's inner-node form with one function: each node
    is rebuilt from its operands mapped left to right and then given to f,
    with a stack of open nodes in place of the nested calls; an operand that
    maps itself (a leaf) is asked to. With a dict of `results`, an inner
    node met again is not mapped again: the result of its first mapping,
    recorded there by the node's id beside the node, takes its place. The
    node is kept so that its id stays its own: operands a node makes when
    asked are dropped once mapped, and others may then take their ids."""
    # Each open node: the node, its operands, the results of those mapped so far.
    open_nodes = [(tree, tree.list_operands(), [])]
    while True:
        node, operands, mapped = open_nodes[-1]
        for position in range(len(mapped), len(operands)):
            operand = operands[position]
            if not isinstance(operand, Expression):
                mapped.append(f(operand))
            elif type(operand).map_tree is not Expression.map_tree:
                mapped.append(operand.map_tree(f))
            elif results is not None and id(operand) in results:
                mapped.append(results[id(operand)][1])
            else:
                open_nodes.append((operand, operand.list_operands(), []))
                break
        else:
            open_nodes.pop()
            result = f(node.__class__(*mapped))
            if results is not None:
                results[id(node)] = (node, result)
            if not open_nodes:
                return result
            open_nodes[-1][2].append(result)


def _rewritten_for_encoding(constraint, f):
    """constraint.map_tree_convergence(f) for the translation, where a node
    used twice in the tree is rewritten once per pass and its result used
    twice in turn. The rewrite of an equivalence uses each of its sides
    twice; mapped once per path, a chain of n equivalences grew to 2^n
    nodes, all of them then encoded. f gives equal results for equal nodes,
    so the tree is the one map_tree_convergence gives, up to that sharing."""
    kind = type(constraint)
    if kind.map_tree_convergence is not Expression.map_tree_convergence or kind.map_tree is not Expression.map_tree:
        return constraint.map_tree_convergence(f)
    changed = False

    def noting_changes(node):
        nonlocal changed
        result = f(node)
        # The rebuild unpacks a list or a tuple that a sum holds.
        changed = changed or result is not node or isinstance(node, (list, tuple))
        return result

    # A pass in which f gave back everything it was given rebuilt the tree
    # as it was, so the comparison with its input, which most constraints
    # would pay for a whole tree, is known to hold.
    previous = constraint
    current = _map_tree_once(constraint, noting_changes, {})
    while changed and not current.exactly_equals(previous):
        changed = False
        previous = current
        current = _map_tree_once(previous, noting_changes, {})
    return current


_value_of_operand = Expression._evaluate_constant


def _stepwise_evaluate(self, interpretation):
    # Each operand's value is what _evaluate_constant, looked up on the node,
    # makes of it; the built-in one is followed down on the same stack.
    if type(self)._evaluate_constant is not _value_of_operand:
        return _run_steps(self._evaluation_steps(), _no_steps,
                          lambda operand: self._evaluate_constant(operand, interpretation))

    def operand_steps(operand):
        if isinstance(operand, Expression) and _evaluates_in_steps(type(operand)):
            return operand._evaluation_steps()
        return None

    return _run_steps(self._evaluation_steps(), operand_steps,
                      lambda operand: _value_of_operand(operand, interpretation))


def _evaluates_in_steps(kind):
    return getattr(kind, "evaluate", None) is _stepwise_evaluate and kind._evaluate_constant is _value_of_operand


class _OperandsOnFirstRead:
    """The `operands` of a chain node: cut from the chain's shared list the
    first time they are read, and from then on the node's own list."""

    def __get__(self, node, owner=None):
        if node is None:
            return self
        state = node.__dict__
        chain = state.get("_chain")
        if chain is None:
            # Another thread may have cut the list and dropped the chain
            # since this read looked for the node's own list.
            if "operands" in state:
                return state["operands"]
            raise AttributeError("'{}' object has no attribute 'operands'".format(type(node).__name__))
        shared, length = chain
        # setdefault: a node read by two threads at once ends up with one list.
        operands = state.setdefault("operands", shared[:length])
        state.pop("_chain", None)
        return operands


# Merging by operators builds a new node per step, each holding the operands
# so far: a chain x1 + x2 + ... + xk copied and checked its growing list at
# every step, k^2 work (sum() of 10^5 literals took minutes). The nodes of a
# chain share one list instead, which only ever grows at its end; a chain
# node (`_chain` in its dict) sees the first `length` items of it. Its
# operands passed its class's check when it was built and, unread, cannot
# have changed since, so a merge onto it checks only what is added.
def _extend_chain(node, o, absorbed, cls):
    """What cls(*(node's operands + added)) builds, with `added` the
    operands of `o` when `absorbed`, else `o` itself."""
    chain = _unread_chain(node, cls)
    other = _unread_chain(o, cls) if absorbed else None
    if other is not None:
        # Checked when `o` was built, by the same class.
        added = given = other[0][:other[1]]
    elif absorbed or isinstance(o, (list, tuple)):
        given = o.operands if absorbed else [o]
        added = AbelianSemiGroup._unpack_args(node, given)
        if any(isinstance(operand, (list, tuple)) for operand in added):
            # The constructor unpacks these one level further.
            chain = None
    else:
        added = given = [o]
    if chain is None:
        return _as_chain_start(cls(*(node.operands + given)))
    if other is None and _CHAIN_CHECKS[cls][1]:
        _assert_boolean(cls, added)
    shared, length = chain
    end = length + len(added)
    if len(shared) == length:
        shared.extend(added)
        # Another thread may have grown the list between the test and the
        # extension; the items are only ours if they are the ones we added.
        if not all(map(is_, shared[length:end], added)):
            shared = shared[:length] + added
    else:
        shared = shared[:length] + added
    merged = cls.__new__(cls)
    Expression.__init__(merged)
    merged._chain = (shared, end)
    return merged


def _unread_chain(node, cls):
    """The shared list and length of `node` when it is a chain node of
    exactly `cls` whose operands were neither read nor set since it was
    built; None otherwise."""
    if type(node) is not cls:
        return None
    state = node.__dict__
    return None if "operands" in state else state.get("_chain")


def _as_chain_start(node):
    """`node`, just built by its constructor and held by no one else, made a
    chain node, unless it holds a list or a tuple, which the next merge is
    to unpack."""
    if any(isinstance(operand, (list, tuple)) for operand in node.operands):
        return node
    state = node.__dict__
    shared = state.pop("operands")
    state["_chain"] = (shared, len(shared))
    return node


class AbelianSemiGroup(Expression):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)

    def _unpack_args(self, args):
        unpacked = []
        for arg in args:
            if isinstance(arg, (list, tuple)):
                unpacked.extend(arg)
            else:
                unpacked.append(arg)
        return unpacked

    def try_flatten(self):
        return self.flatten()

    def flatten(self):
        cls = self.__class__
        to_expand = self.list_operands()
        kept = []
        while to_expand:
            next_to_expand = []
            for operand in to_expand:
                if isinstance(operand, cls):
                    next_to_expand.extend(operand.list_operands())
                else:
                    kept.append(operand)
            to_expand = next_to_expand
        return cls(*kept)

    def try_simplify_constants(self):
        cls = self.__class__
        folded = None
        has_folded = False
        rest = []
        for operand in self.operands:
            if isinstance(operand, Expression):
                rest.append(operand)
            elif not has_folded:
                folded = operand
                has_folded = True
            else:
                folded = cls.operate(folded, operand)
        if not has_folded:
            return self
        return cls(folded, *rest)

    def list_operands(self):
        return list(self.operands)

    # A node that an operator merged has its operands in a list shared along
    # its chain (see _extend_chain) until they are first read.
    operands = _OperandsOnFirstRead()

    def __getstate__(self):
        # Copies and pickles hold the operands as a node built by hand does:
        # reading them turns a chain node into one, and once they are set by
        # hand the chain is no longer theirs.
        getattr(self, "operands", None)
        self.__dict__.pop("_chain", None)
        return self.__dict__

    def unify(self, o, cls, is_primary):
        if not isinstance(self, cls):
            return None
        # A node kept apart joins as one operand, its own operands stay inside it.
        absorbed = isinstance(o, cls) and o._properties.can_unify_not_expression()
        if is_primary and cls in _CHAIN_CHECKS and cls.__init__ is _CHAIN_CHECKS[cls][0]:
            return _extend_chain(self, o, absorbed, cls)
        if absorbed:
            operands = self.operands + o.operands if is_primary else o.operands + self.operands
        else:
            operands = self.operands + [o] if is_primary else [o] + self.operands
        return cls(*operands)


class UnitaryExpression(Expression):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)

    def is_unitary(self):
        return True

    def list_operands(self):
        return [self.operand]


class BiExpression(Expression):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)

    def list_operands(self):
        return [self.left, self.right]


class Constraint(Expression):
    def __init__(self):
        super().__init__()

    def is_fully_boolean(self):
        return True

    def to_cnf_dimacs(self, cnf_env):
        var = cnf_env.tseytin_encode(self)
        cnf_env.add_clause([var])


class ExplicitConstraint(Constraint):
    def list_operands(self):
        return [self.left, self.right]


class Equality(ExplicitConstraint):
    symbol = "=="

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) == (yield self.right)

    def tseytin(self, cnf_env):
        low = cnf_env.tseytin_encode(LessOrEqual(self.left, self.right))
        if not isinstance(low, int):
            raise Exception("Reified low must be an integer, found " + str(low.__class__))
        high = cnf_env.tseytin_encode(GreaterOrEqual(self.left, self.right))
        if not isinstance(high, int):
            raise Exception("Reified high must be an integer, found " + str(high.__class__))
        r = cnf_env.new_var()
        for side in [low, high]:
            cnf_env.add_clause([-r, side])
        cnf_env.add_clause([r, -low, -high])
        return r


class ImplicitConstraint(Constraint):
    def __init__(self, constr):
        if not _boolean_query(constr, "a constraint")():
            raise ValueError(str(constr) + " expression must be fully boolean")
        super().__init__()
        self.constr = constr

    def __str__(self):
        return str(self.constr)

    def list_operands(self):
        return [self.constr]

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.constr)

    tseytin = _stepwise_tseytin

    def _tseytin_steps(self, cnf_env):
        return (yield self.constr)

    def to_cnf_dimacs(self, cnf_env):
        var = cnf_env.tseytin_encode(self)
        if var is None:
            return
        if isinstance(self.constr, And):
            raise TypeError("Expected reified literal")
        cnf_env.add_clause([var])


class LessThan(ExplicitConstraint):
    symbol = "<"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) < (yield self.right)

    def tseytin(self, cnf_env):
        return _translate_comparison(self, cnf_env)

    def _tseytin_without_norm(self, cnf_env, bidirectional=True, use_var=None):
        weights, variables, bound = PBNormalization.extract(self)
        # Taken before any test: a trivial comparison still gets its literal.
        r = use_var if use_var is not None else cnf_env.new_var()
        if bound <= 0:
            cnf_env.add_clause([-r])
            return r
        if bound > sum(weights):
            cnf_env.add_clause([r])
            return r
        k = bound - 1
        lits = []
        for x in variables:
            if not isinstance(x, (Bool, Not)):
                raise TypeError("Expected a Bool or a Not, but found " + str(x.__class__))
            lits.append(cnf_env.tseytin_encode(x))
        max_var, clauses = Encoder.at_most_k(literals=lits, bound=k, weights=weights,
                                             max_var=cnf_env.max_var())
        cnf_env.set_minimum_vars(max_var)
        cnf_env.add_clauses([[-r] + list(clause) for clause in clauses])
        if bidirectional:
            opposite = PBNormalization.normalize(GreaterOrEqual(self.left, self.right))
            opposite._tseytin_without_norm(cnf_env, bidirectional=False, use_var=-r)
        return r


class LessOrEqual(ExplicitConstraint):
    symbol = "<="

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) <= (yield self.right)

    def tseytin(self, cnf_env):
        return _translate_comparison(self, cnf_env)


class GreaterThan(ExplicitConstraint):
    symbol = ">"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) > (yield self.right)

    def tseytin(self, cnf_env):
        return _translate_comparison(self, cnf_env)


class GreaterOrEqual(ExplicitConstraint):
    symbol = ">="

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) >= (yield self.right)

    def tseytin(self, cnf_env):
        return _translate_comparison(self, cnf_env)


def _translate_comparison(comparison, cnf_env):
    unit_sum = _unit_sum_bound(comparison)
    if unit_sum is None:
        return PBNormalization.normalize(comparison)._tseytin_without_norm(cnf_env)
    return _translate_unit_sum(cnf_env, *unit_sum)


def _literal_sum(constraint):
    """(literals, plain) for a sum of `Bool` and `Not(Bool)` nodes compared
    with a plain int by one of the exact comparison classes, `plain` when no
    literal is negated; None for any other constraint."""
    if type(constraint) not in (LessOrEqual, LessThan, GreaterOrEqual, GreaterThan, Equality):
        return None
    left = constraint.left
    if type(constraint.right) is not int or type(left) is not Add:
        return None
    literals = left.operands
    kind = literal_kind(literals, Bool, Not)
    return None if kind == 0 else (literals, kind == 1)


def _unit_sum_bound(comparison):
    """A sum of literals compared with an int, as the normalisation would make
    it: (literals, negated, bound) for "fewer than `bound` of the
    literals, each negated when `negated`, hold". None for any other
    comparison, which takes the normalisation passes."""
    if type(comparison) is Equality:
        return None
    literal_sum = _literal_sum(comparison)
    return None if literal_sum is None else _bound_of_sum(comparison, literal_sum)


def _bound_of_sum(comparison, literal_sum):
    literals = literal_sum[0]
    kind, right, count = type(comparison), comparison.right, len(literals)
    if kind is LessThan:
        return literals, False, right
    if kind is LessOrEqual:
        return literals, False, right + 1
    if kind is GreaterThan:
        return literals, True, count - right
    return literals, True, count - right + 1


def _map_literal_variables(mapping, literal_sum):
    # Problem.add_constr meets a sum's variables level by level: those of the
    # sum itself first, then those under its negations.
    literals, plain = literal_sum
    negated = [] if plain else [literal.operand for literal in literals if type(literal) is Not]
    if negated:
        literals = [literal for literal in literals if type(literal) is Bool]
    for variables in (literals, negated):
        if not map_by_name(mapping, variables):
            mapping.update(zip(map(_name_of, variables), variables))


def _register_variables(translator, variables):
    """translator.var of every variable in turn; for the plain translator and
    pool, the run of Bools at the front is numbered in one native pass."""
    added = 0
    pool = translator.formula.var_manager
    if type(translator) is CNFTranslator and type(pool) is VarManager:
        added = number_variables(pool, variables, Bool)
    for var in variables[added:]:
        translator.var(var)


def _translate_lone_sum(problem, translator):
    """What to_cnf_dimacs makes of a problem that is one sum of each of its
    variables once, in the order they were mapped, compared with an int
    (not by ==): its variables are numbered, and the sum's literals with
    them, in one pass. False, with nothing done, for any other problem."""
    if len(problem.constraints) != 1 or problem.found_true_constant or problem.found_false_constant:
        return False
    constraint = problem.constraints[0]
    literal_sum = _literal_sum(constraint)
    formula = translator.formula
    pool = formula.var_manager
    if (literal_sum is None or type(constraint) is Equality or type(formula) is not DimacsCNF
            or type(pool) is not VarManager):
        return False
    numbers = number_sum_variables(pool, problem.mapping, literal_sum[0], Bool)
    if numbers is None:
        return False
    _, negated, bound = _bound_of_sum(constraint, literal_sum)
    formula.add_clause([_translate_numbered_sum(formula, pool, numbers, negated, bound)])
    return True


def _sum_directions(negated, bound, count):
    """The two cardinality bounds that reify a normalised sum of `count`
    literals, each as (at_least, limit): the one the reified literal's
    negation enforces, then the one the literal enforces."""
    if negated:
        return (True, count - bound + 1), (False, count - bound)
    return (False, bound - 1), (True, bound)


def _translate_numbered_sum(formula, pool, numbers, negated, bound):
    """_translate_unit_sum for a plain formula and pool, on the numbers the
    pool has just given the sum's variables: none is above the pool's
    counter, so the encoder is entered past its checks, and the clauses it
    made, ints only, are added without being checked again."""
    reified = pool.new_var()
    count = len(numbers)
    if bound <= 0 or bound > count:
        formula.add_clause([-reified if bound <= 0 else reified])
        return reified
    top = Encoder._append_unit_bounds(formula.clauses, numbers, _sum_directions(negated, bound, count),
                                      (-reified, reified), reified)
    pool.set_minimum_vars(top)
    return reified


def _literal_numbers(cnf_env, literals):
    if type(cnf_env) is not CNFTranslator:
        return [cnf_env.tseytin_encode(literal) for literal in literals]
    # What Bool.tseytin and Not.tseytin give, without their frames.
    return literal_numbers(cnf_env.formula.var_manager.mapping, literals, Bool)


def _translate_unit_sum(cnf_env, literals, negated, bound):
    # The clauses of LessThan._tseytin_without_norm on the normalised
    # comparison and on its opposite, each encoded once and added in bulk.
    # The encoder makes an at-least bound of literals into the at-most bound
    # of their negations, clause for clause, so no negated list is needed.
    # The plain translator's counter steps are its pool's, which is asked
    # directly.
    plain = type(cnf_env) is CNFTranslator and isinstance(cnf_env.formula, DimacsCNF)
    pool = cnf_env.formula.var_manager if plain else None
    counter = pool if plain and type(cnf_env.formula) is DimacsCNF and type(pool) is VarManager else cnf_env
    reified = counter.new_var()
    count = len(literals)
    if bound <= 0 or bound > count:
        cnf_env.add_clause([-reified if bound <= 0 else reified])
        return reified
    encoded = _literal_numbers(cnf_env, literals)
    for (at_least, limit), condition in zip(_sum_directions(negated, bound, count), (-reified, reified)):
        encode = Encoder.at_least_k if at_least else Encoder.at_most_k
        max_var, clauses = encode(literals=encoded, bound=limit, max_var=counter.max_var())
        counter.set_minimum_vars(max_var)
        if plain:
            cnf_env.formula._add_prefixed_clauses(condition, clauses)
        else:
            cnf_env.add_clauses([[condition] + list(clause) for clause in clauses])
    return reified


class ExpressionVariable(Expression):
    name_pattern = re.compile("[a-zA-Z][A-Za-z0-9_]*")

    def __init__(self, name, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.name = name
        self.name = self._check_name()

    def _check_name(self):
        if self.name is None:
            return str(uuid.uuid4()).replace("-", "")
        if not isinstance(self.name, str):
            raise TypeError("Invalid name " + repr(self.name) + ": a variable's name must be a str, not "
                            + type(self.name).__name__)
        if self.name_pattern.fullmatch(self.name) is None:
            raise ValueError("Invalid name " + str(self.name))
        return self.name

    def exactly_equals(self, o):
        if self.__class__ is not o.__class__:
            return False
        return self.name == o.name

    def evaluate(self, interpretation):
        return interpretation[self.name]

    def __str__(self):
        return self.name

    def list_operands(self):
        return []

    def map_tree(self, fn):
        return fn(self)


class ExpressionConstant(Expression):
    def __init__(self, constant, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.constant = constant

    def exactly_equals(self, o):
        if self.__class__ is not o.__class__:
            return False
        return self.constant == o.constant

    def evaluate(self, interpretation):
        return self.constant

    def __str__(self):
        return str(self.constant)

    def list_operands(self):
        return []

    def map_tree(self, fn):
        return fn(self)


class BoolConstant(ExpressionConstant):
    def __init__(self, constant, *args, **kwargs):
        if not isinstance(constant, bool):
            raise TypeError("Expected a bool constant, found " + str(type(constant)))
        super().__init__(constant, *args, **kwargs)

    def is_fully_boolean(self):
        return True

    def tseytin(self, cnf_env):
        # No sharing: every occurrence of a constant gets a variable of its own.
        v = cnf_env.new_var()
        cnf_env.add_clause([v if self.constant else -v])
        return v


# The operators put these two shared nodes in place of the host's True and
# False; the problem layer recognises them by identity.
BoolConstant.True_Constant = BoolConstant(True)
BoolConstant.False_Constant = BoolConstant(False)


class Bool(ExpressionVariable):
    def __init__(self, name):
        super().__init__(name)

    @staticmethod
    def parse(txt):
        return parse_boolean_environment(txt)

    def is_literal(self):
        return True

    def is_fully_boolean(self):
        return True

    def tseytin(self, cnf_env):
        return cnf_env.index_var(self.name)


class Int(ExpressionVariable):
    def __init__(self, name):
        super().__init__(name)

    def is_fully_boolean(self):
        return False


class Add(AbelianSemiGroup):
    symbol = "+"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        total = 0
        for operand in self.operands:
            total += yield operand
        return total

    def is_fully_boolean(self):
        return False

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result += op
        return result


class Substract(BiExpression):
    symbol = "-"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) - (yield self.right)

    @staticmethod
    def operate(a, b):
        return a - b

    def is_fully_boolean(self):
        return False


class And(AbelianSemiGroup):
    symbol = "&"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)
        self.assert_boolean_operands()

    def is_fully_boolean(self):
        return True

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        for operand in self.operands:
            if not (yield operand):
                return False
        return True

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result &= op
        return result

    tseytin = _stepwise_tseytin
    implicit_cnf_encode = _stepwise_implicit_cnf_encode

    def _tseytin_steps(self, cnf_env):
        literals = yield from _operand_literal_steps(self, cnf_env)
        v = cnf_env.new_var()
        cnf_env.add_clause([-x for x in literals] + [v])
        for x in literals:
            cnf_env.add_clause([-v, x])
        return v

    def _implicit_cnf_steps(self, cnf_env):
        # An operand that came back as None was asserted as its own clause.
        for x in (yield from _operand_literal_steps(self, cnf_env)):
            if x is not None:
                cnf_env.add_clause([x])


class Xor(AbelianSemiGroup):
    symbol = "^"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)
        if len(self.operands) < 2:
            raise ValueError("Expected at least two operands, found " + str(len(self.operands)))
        self.assert_boolean_operands()

    def is_fully_boolean(self):
        return True

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        first = yield self.operands[0]
        result = first ^ (yield self.operands[1])
        for operand in self.operands[2:]:
            result ^= yield operand
        return result

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result ^= op
        return result

    tseytin = _stepwise_tseytin

    def _tseytin_steps(self, cnf_env):
        if len(self.operands) != 2:
            return (yield self._as_complete_tree())
        l, r = yield from _operand_literal_steps(self, cnf_env)
        v = cnf_env.new_var()
        cnf_env.add_clauses([[-l, -r, -v], [l, r, -v], [l, -r, v], [-l, r, v]])
        return v

    def _as_complete_tree(self):
        def group_pairs(iterable):
            iterator = iter(iterable)
            return list(itertools.zip_longest(iterator, iterator, fillvalue=None))

        pairs = group_pairs(self.operands)
        while len(pairs) > 1:
            level = [Xor(x1, x2) if x2 is not None else x1 for x1, x2 in pairs]
            pairs = group_pairs(level)
        x1, x2 = pairs[0]
        return Xor(x1, x2)


class Or(AbelianSemiGroup):
    symbol = "|"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)
        self.assert_boolean_operands()

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        for operand in self.operands:
            if (yield operand):
                return True
        return False

    def is_fully_boolean(self):
        return True

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result |= op
        return result

    def is_clause(self):
        return all(operand.is_literal() for operand in self.operands)

    tseytin = _stepwise_tseytin
    implicit_cnf_encode = _stepwise_implicit_cnf_encode

    def _tseytin_steps(self, cnf_env):
        literals = yield from _operand_literal_steps(self, cnf_env)
        v = cnf_env.new_var()
        cnf_env.add_clause(literals + [-v])
        for x in literals:
            cnf_env.add_clause([v, -x])
        return v

    def _implicit_cnf_steps(self, cnf_env):
        clause = [x for x in (yield from _operand_literal_steps(self, cnf_env)) if x is not None]
        if clause:
            cnf_env.add_clause(clause)
        else:
            # A formula cannot hold the empty clause; a variable that must be
            # both false (the empty disjunction) and true asserts the same.
            v = cnf_env.new_var()
            cnf_env.add_clause([-v])
            cnf_env.add_clause([v])


class Not(UnitaryExpression):
    symbol = "~"

    def __init__(self, operand):
        super().__init__()
        self.operand = operand
        self.assert_boolean_operands()

    def is_literal(self):
        if not isinstance(self.operand, ExpressionVariable):
            return False
        return self.operand.is_literal()

    def is_fully_boolean(self):
        return True

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return not (yield self.operand)

    @staticmethod
    def operate(a):
        # Inverting a bool is deprecated since 3.12; its int gives the same.
        return ~int(a) if isinstance(a, bool) else ~a

    tseytin = _stepwise_tseytin

    def _tseytin_steps(self, cnf_env):
        literals = yield from _operand_literal_steps(self, cnf_env)
        if len(literals) != 1:
            raise Exception("Expected a single var_operand, but found " + str(len(literals)))
        return -literals[0]


class Minus(UnitaryExpression):
    symbol = "-"

    def __init__(self, operand):
        super().__init__()
        self.operand = operand

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return -(yield self.operand)

    @staticmethod
    def operate(a):
        return -a

    def is_fully_boolean(self):
        return False


class If(BiExpression):
    symbol = "->"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right
        self.assert_boolean_operands()

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        if not (yield self.left):
            return True
        return (yield self.right)

    def is_fully_boolean(self):
        return True

    @staticmethod
    def operate(a, b):
        if not a:
            return True
        return b

    def tseytin_simplify(self):
        return Or(Not(self.left), self.right)


class Iff(BiExpression):
    symbol = "<->"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right
        self.assert_boolean_operands()

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) == (yield self.right)

    def is_fully_boolean(self):
        return True

    @staticmethod
    def operate(a, b):
        if a:
            if b:
                return b
            return False
        if b:
            return False
        return True

    def tseytin_simplify(self):
        return And(If(self.left, self.right), If(self.right, self.left))


class Multiply(AbelianSemiGroup):
    symbol = "*"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        product = 1
        for operand in self.operands:
            product *= yield operand
        return product

    def is_fully_boolean(self):
        return False

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result *= op
        return result


class Power(BiExpression):
    symbol = "**"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    evaluate = _stepwise_evaluate

    def _evaluation_steps(self):
        return (yield self.left) ** (yield self.right)

    @staticmethod
    def operate(a, b):
        return a ** b

    def is_fully_boolean(self):
        return False


# The classes whose operator chains share one list: each one's own
# constructor, which a chain step stands in for, and whether it checks that
# its operands are Boolean.
_CHAIN_CHECKS = {Add: (Add.__init__, False), Multiply: (Multiply.__init__, False),
                 And: (And.__init__, True), Or: (Or.__init__, True), Xor: (Xor.__init__, True)}


# Nodes the translation encodes at every occurrence: variables and their
# negations add no clause, and each occurrence of a constant gets a
# variable of its own.
_ENCODED_EACH_TIME = (ExpressionVariable, ExpressionConstant, Not)


# Stands for an operand's text in a node's layout; no symbol holds it.
_OPERAND_MARK = "\0"


class Representor:
    priorities = [
        [Constraint],
        [ExpressionVariable, ExpressionConstant],
        [If, Iff],
        [Or],
        [Xor],
        [And],
        [Add, Substract],
        [Multiply],
        [Minus, Not],
        [Power],
    ]
    # Only the rows whose bare text the parser reads back as the same tree:
    # an equivalence on the left of an implication, or a difference after a
    # sum, would be read back grouped the other way.
    associative_rules = [
        [Substract, Add, True],
        [Iff, If, True],
    ]

    @staticmethod
    def get_priority(op):
        for priority, classes in enumerate(Representor.priorities):
            if isinstance(op, tuple(classes)):
                return priority
        raise ValueError("Unexpected type " + str(op.__class__))

    @staticmethod
    def should_have_parens(father, son, is_primary_operand, parenthesis):
        if parenthesis is True and not son.is_unitary():
            return True
        if isinstance(parenthesis, list) and any(forced is son for forced in parenthesis):
            return True
        if isinstance(son, Expression) and son._properties.force_parenthesis and parenthesis is not False:
            return True
        if father is None:
            return False
        if isinstance(father, UnitaryExpression):
            # A chain of one operand prints as that operand alone, so what it
            # wraps decides: ~Or(a | b) is ~(a | b), not ~a | b.
            while isinstance(son, AbelianSemiGroup) and len(son.list_operands()) == 1:
                son = son.list_operands()[0]
                if not isinstance(son, Expression):
                    return False
            return len(son.list_operands()) >= 2
        # Power is right-associative when read back, so a power as the base of
        # a power keeps its parentheses; comparisons do not chain at all when
        # read back, so a comparison on the left of its own kind keeps them too.
        if father.__class__ is son.__class__ and not isinstance(son, (Power, ExplicitConstraint)):
            if isinstance(son, AbelianSemiGroup) or is_primary_operand:
                return False
        for father_class, son_class, primary in Representor.associative_rules:
            if father.__class__ is father_class and son.__class__ is son_class:
                if is_primary_operand == primary:
                    return False
        return Representor.get_priority(father) >= Representor.get_priority(son)

    @staticmethod
    def _clean_parenthesis_param(parenthesis):
        if parenthesis is None:
            return None
        if isinstance(parenthesis, (list, bool)):
            return parenthesis
        if isinstance(parenthesis, str) and parenthesis == "simplify":
            return False
        if isinstance(parenthesis, str) and parenthesis == "force":
            return True
        raise ValueError("Unexpected parenthesis param " + str(parenthesis))

    @staticmethod
    def represent(root, father=None, is_primary_operand=True, parenthesis=None, latex=False):
        leaves = (ExpressionVariable, ExpressionConstant)
        if not isinstance(root, Expression) or isinstance(root, leaves):
            return str(root)
        # The text is written as one list of pieces, each node's own pieces
        # between those of its operands: joined node by node, a tree n
        # levels deep copied its text n times (10^5 levels: 37 s). A node's
        # pieces (parentheses, symbol, separators) are what generate_str makes
        # with a marker for each operand's text, and are decided once its
        # operands are done, as nested calls would decide them: their places
        # are kept open in the list until then. Each open node: the node, its
        # father, whether it is its father's first operand, its parenthesis
        # mode, its operands and the places kept for its pieces.
        pieces = []
        open_nodes = [(root, father, is_primary_operand, Representor._clean_parenthesis_param(parenthesis),
                       root.list_operands(), [])]
        while True:
            node, node_father, primary, mode, operands, places = open_nodes[-1]
            for position in range(len(places), len(operands)):
                places.append(len(pieces))
                pieces.append(None)
                operand = operands[position]
                if not isinstance(operand, Expression) or isinstance(operand, leaves):
                    pieces.append(str(operand))
                else:
                    open_nodes.append((operand, node, position == 0, Representor._clean_parenthesis_param(mode),
                                       operand.list_operands(), []))
                    break
            else:
                open_nodes.pop()
                parens = Representor.should_have_parens(node_father, node, primary, mode)
                layout = Representor.generate_str(node, [_OPERAND_MARK] * len(operands), parens)
                own_pieces = layout.split(_OPERAND_MARK)
                for place, piece in zip(places, own_pieces):
                    pieces[place] = piece
                pieces.append(own_pieces[-1])
                if not open_nodes:
                    text = "".join(pieces)
                    return Representor.to_latex(text) if latex else text

    @staticmethod
    def to_latex(str_repr):
        substitutions = [
            ("<->", "\\leftrightarrow"),
            ("->", "\\rightarrow"),
            ("<-", "\\leftarrow"),
            ("~", "\\neg{}"),
            ("&", "\\wedge"),
            ("|", "\\vee"),
            ("^", "\\oplus"),
        ]
        for symbol, macro in substitutions:
            str_repr = str_repr.replace(symbol, macro)
        return "$" + str_repr + "$"

    @staticmethod
    def represent_by_step(root):
        descendants = root.rec_list_operands()
        texts = set()
        for choice in itertools.product([True, False], repeat=len(descendants)):
            forced = [node for node, chosen in zip(descendants, choice) if chosen]
            texts.add(Representor.represent(root, parenthesis=forced))
        return texts

    @staticmethod
    def generate_str(root, operands, parenthesis):
        if isinstance(root, ImplicitConstraint):
            return operands[0]
        if isinstance(root, UnitaryExpression):
            # The parentheses enclose the whole unary node: "(-x) ** y" reads
            # back as a power of a negation, "-(x) ** y" would not.
            text = root.symbol + operands[0]
        else:
            text = (" " + root.symbol + " ").join(operands)
        if parenthesis:
            text = "(" + text + ")"
        return text


# PBNormalization, DistributiveCNF and SymbolicCNF follow here, then the
# symbolic resolution functions (_find_negation, _is_tautology, _has_equals,
# _check_tautology, resolve).


class PBNormalization:
    @staticmethod
    def normalize_direction(c):
        if isinstance(c, GreaterThan):
            turned = LessThan(c.right, c.left)
        elif isinstance(c, GreaterOrEqual):
            turned = GreaterThan(c.left, c.right - 1)
        elif isinstance(c, LessOrEqual):
            turned = LessThan(c.left - 1, c.right)
        else:
            return c
        return turned.map_tree(PBNormalization.normalize_direction)

    @staticmethod
    def check_operands(c):
        if isinstance(c, (Iff, If, Xor, And, Or, Power)):
            raise ValueError("Unexpected Operand " + str(c))
        return c

    @staticmethod
    def check_unit(c):
        if isinstance(c, Multiply):
            operands = c.operands
            return (len(operands) == 2 and type(operands[0]) is int
                    and isinstance(operands[1], Expression) and operands[1].is_literal())
        return isinstance(c, Expression) and c.is_literal()

    @staticmethod
    def collapse_not(c):
        if isinstance(c, Not) and isinstance(c.operand, Not):
            return c.operand.operand
        return c

    @staticmethod
    def parse_unit(c):
        if isinstance(c, Multiply) and PBNormalization.check_unit(c):
            return c.operands[0], c.operands[1]
        if isinstance(c, Expression) and c.is_literal():
            return 1, c
        raise ValueError("Cannot parse Unit")

    @staticmethod
    def check_structure(c):
        if not isinstance(c, LessThan):
            return c
        left, right = c.left, c.right
        if not isinstance(right, int):
            raise TypeError("Expected RHS to be an integer, but found " + str(type(right)))
        if isinstance(left, Add):
            for operand in left.list_operands():
                if not PBNormalization.check_unit(operand):
                    raise Exception("Failed unit check for operand " + str(operand))
        elif not PBNormalization.check_unit(left):
            raise Exception("Failed unit check for " + str(left))
        return c

    @staticmethod
    def reinterpret_sum(c):
        if isinstance(c, Substract):
            return Add(c.left, Minus(c.right))
        return c

    @staticmethod
    def collapse_constants(c):
        if isinstance(c, Minus):
            operand = c.operand
            if isinstance(operand, Minus):
                return operand.operand
            if isinstance(operand, (Multiply, ExpressionVariable)) or (
                    isinstance(operand, Expression) and operand.is_literal()):
                return operand * -1
        elif isinstance(c, Add) and len(c.operands) == 1:
            return c.operands[0]
        elif isinstance(c, Multiply):
            operands = c.list_operands()
            negated_at = None
            constant_at = None
            for position, operand in enumerate(operands):
                if isinstance(operand, Minus) and isinstance(operand.operand, Expression):
                    negated_at = position
                elif not isinstance(operand, Expression):
                    constant_at = position
                if negated_at is not None and constant_at is not None:
                    break
            if negated_at is not None and constant_at is not None:
                # -e * k is e * -k: the sign moves onto the constant.
                negated = operands[negated_at].operand
                constant = operands[constant_at]
                for position in sorted((negated_at, constant_at), reverse=True):
                    del operands[position]
                return Multiply(negated, Minus(constant), *operands)
        if isinstance(c, Expression) and not isinstance(c, (ExpressionVariable, Constraint)):
            return c.try_flatten().try_simplify_constants()
        return c

    @staticmethod
    def reorder_sides(c):
        if not isinstance(c, LessThan):
            raise TypeError("Expected LessThan expression but found " + str(c.__class__))

        def split(side):
            if isinstance(side, Add):
                operands = side.list_operands()
            elif isinstance(side, (Multiply, ExpressionVariable)):
                operands = [side]
            elif isinstance(side, Not) and isinstance(side.operand, ExpressionVariable):
                operands = [side]
            elif isinstance(side, Expression):
                raise TypeError("Unexpected type " + str(side.__class__))
            else:
                operands = [side]
            consts = []
            units = []
            for operand in operands:
                if isinstance(operand, Expression):
                    units.append(operand)
                else:
                    consts.append(operand)
            return consts, units

        def pack_addition(elements):
            if len(elements) > 1:
                return Add(*elements)
            return elements[0]

        l_const, l_unit = split(c.left)
        r_const, r_unit = split(c.right)
        nr = r_const + [-const for const in l_const]
        nl = l_unit + [-unit for unit in r_unit]
        if not nr:
            nr = [0]
        if not nl:
            raise ValueError("Expected a term in the comparison " + str(c))
        return LessThan(pack_addition(nl), pack_addition(nr))

    @staticmethod
    def normalize(c):
        if not c.is_fully_boolean():
            raise ValueError("Expression " + str(c) + " is not fully boolean")
        c = c.map_tree(PBNormalization.normalize_direction)
        c = c.map_tree(PBNormalization.collapse_constants)
        c.map_tree(PBNormalization.check_operands)
        c = c.map_tree_convergence(PBNormalization.collapse_not)
        c = c.map_tree_convergence([PBNormalization.reinterpret_sum, PBNormalization.collapse_constants])
        c = PBNormalization.reorder_sides(c)
        c = c.map_tree_convergence([PBNormalization.reinterpret_sum, PBNormalization.collapse_constants])
        PBNormalization.check_structure(c)
        return c

    @staticmethod
    def extract(c):
        if not isinstance(c, LessThan):
            raise TypeError("Expected a constraint of type LessThan, but found " + str(c.__class__))
        weights = []
        variables = []
        terms = c.left.list_operands() if isinstance(c.left, Add) else [c.left]
        for term in terms:
            weight, literal = PBNormalization.parse_unit(term)
            weights.append(weight)
            variables.append(literal)
        if not isinstance(c.right, int):
            raise TypeError("Expected right operand to be an integer, but found " + str(c.right.__class__))
        bound = c.right
        for i in range(len(weights)):
            if weights[i] < 0:
                # -w * x < b is w * ~x < b + w.
                variables[i] = Not(variables[i])
                weights[i] = -weights[i]
                bound += weights[i]
            variables[i] = variables[i].map_tree_convergence(PBNormalization.collapse_not)
        if bound < 0:
            return weights, variables, bound
        kept_weights = []
        kept_variables = []
        for weight, variable in zip(weights, variables):
            if weight < 0:
                raise ValueError("Weights should be >= 0")
            if weight != 0:
                kept_weights.append(weight)
                kept_variables.append(variable)
        weights = [min(weight, bound) for weight in kept_weights]
        variables = kept_variables
        gcd_value = reduce(gcd, weights + [bound])
        if gcd_value > 1:
            weights = [weight // gcd_value for weight in weights]
            bound = bound // gcd_value
        return weights, variables, bound


class DistributiveCNF:
    @staticmethod
    def first_step(c):
        if isinstance(c, If):
            return Or(Not(c.left), c.right)
        if isinstance(c, Iff):
            return And(If(c.left, c.right), If(c.right, c.left)).map_tree(DistributiveCNF.first_step)
        if isinstance(c, Xor):
            tree = c._as_complete_tree()
            operands = tree.list_operands()
            if len(operands) != 2:
                raise ValueError("Internal Error. Expected formula to only have two operands.")
            x1, x2 = operands
            return Not(Iff(x1, x2)).map_tree(DistributiveCNF.first_step)
        if isinstance(c, (And, Or, Not, ExpressionVariable)):
            return c
        raise TypeError("Cannot express " + str(c) + " as a distributive cnf")

    @staticmethod
    def second_step(c):
        if not isinstance(c, Not):
            return c
        operand = c.operand
        if isinstance(operand, ExpressionVariable):
            return c
        if isinstance(operand, Not):
            return operand.operand
        if isinstance(operand, And):
            return Or([Not(x) for x in operand.list_operands()])
        if isinstance(operand, Or):
            return And([Not(x) for x in operand.list_operands()])
        return c

    @staticmethod
    def third_step(c):
        if not isinstance(c, (And, Or)):
            return c
        cls = c.__class__
        operands = c.list_operands()
        same_cls = []
        first_and = None
        distributive = []
        for position, operand in enumerate(operands):
            if isinstance(operand, cls):
                same_cls.append(position)
            if first_and is None and isinstance(operand, And):
                first_and = operand
            elif isinstance(operand, And) or operand.is_literal():
                distributive.append(operand)
        if same_cls:
            acc_op = []
            for position in reversed(same_cls):
                acc_op.extend(operands[position].list_operands())
                del operands[position]
            return cls(acc_op + operands)
        if cls is And or first_and is None:
            return c
        return And([Or(distributive + [y]) for y in first_and.list_operands()])

    @staticmethod
    def to_cnf(c, debug=False):
        first = c.map_tree(DistributiveCNF.first_step)
        if debug:
            print("First step\t", first)
        second_pre = first
        second_post = second_pre.map_tree(DistributiveCNF.second_step)
        while not second_pre.exactly_equals(second_post):
            if debug:
                print("Mid Second step\t", second_post)
            second_pre = second_post
            second_post = second_pre.map_tree(DistributiveCNF.second_step)
        if debug:
            print("Second step\t", second_post)
        third_pre = second_post
        third_post = third_pre.map_tree(DistributiveCNF.third_step)
        while not third_pre.exactly_equals(third_post):
            if debug:
                print("Mid Third step\t", third_post)
            third_pre = third_post
            third_post = third_pre.map_tree(DistributiveCNF.third_step)
        if debug:
            print("Third step\t", third_post)
        return third_post


class SymbolicCNF:
    def __init__(self):
        self.clauses = []

    def add_clause(self, clause):
        self.check_clause(clause)
        self.clauses.append(clause)

    @staticmethod
    def _evaluate_clause(clause, interpretation):
        for literal in clause:
            if literal.evaluate(interpretation):
                return True
        return False

    def evaluate(self, interpretation):
        for clause in self.clauses:
            if not self._evaluate_clause(clause, interpretation):
                return False
        return True

    @staticmethod
    def check_clause(clause):
        if not isinstance(clause, list):
            raise ValueError("Not a clause (not a list)")
        for literal in clause:
            if not literal.is_literal():
                raise ValueError("Not in clausal form")

    def __getitem__(self, i):
        return self.clauses[i]


def _find_negation(l1, c):
    # Double negations are not simplified, so the negation is looked for in
    # both directions.
    for position, l2 in enumerate(c):
        if Not(l1).exactly_equals(l2) or Not(l2).exactly_equals(l1):
            return position
    return None


def _is_tautology(c):
    for position, literal in enumerate(c):
        if _find_negation(literal, c[position + 1:]) is not None:
            return True
    return False


def _has_equals(l1, c):
    for literal in c:
        if l1.exactly_equals(literal):
            return True
    return False


def _check_tautology(c):
    if _is_tautology(c):
        raise ValueError("Tautologies are not allowed as clauses")


def resolve(c1, c2):
    SymbolicCNF.check_clause(c1)
    _check_tautology(c1)
    SymbolicCNF.check_clause(c2)
    _check_tautology(c2)
    resolved = []
    clashing = None
    for literal in c1:
        if _find_negation(literal, c2) is None:
            resolved.append(literal)
        elif clashing is None:
            clashing = literal
        elif not literal.exactly_equals(clashing):
            # Two different clashing literals: no resolvent.
            return None
    for literal in c2:
        # A clause is a set of literals: every copy of the clashing negation
        # goes, on this side as on the first.
        clashes = clashing is not None and _find_negation(clashing, [literal]) is not None
        if clashes or _has_equals(literal, resolved):
            continue
        resolved.append(literal)
    return resolved
