from builtins import isinstance
import copy
from brantel.formulas.cnf import CNF as DimacsCNF
from brantel.encoders.pb import Encoder
from .yelpin import parse_boolean_environment
import uuid
import re
import itertools
from tabulate import tabulate
from math import gcd
from functools import reduce


# The problem and translation classes (TruthTable, Problem,
# ExactDictionaryComparator, CNFTranslator) are created here, before the
# node classes: their methods only look the node classes up when they run.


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
        for a, b in zip(mine, theirs):
            if not Expression._exactly_equal_constant(a, b):
                return False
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
        for operand in self.list_operands():
            if isinstance(operand, Expression) and operand.find_exactly_equals(o) is not None:
                return operand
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
        raise TypeError("Unexpected operand: " + str(type(o)))

    @staticmethod
    def _unify_or_instantiate(a, b, cls):
        if any(isinstance(c, Expression) and not c._properties.can_unify_not_expression() for c in (a, b)):
            # A node kept apart never takes the other operand in, but it may
            # join the other side's chain as one operand: "a & b & (c | d)"
            # must read as the same conjunction as "a & b & ~c".
            for c, d in ((a, b), (b, a)):
                if isinstance(c, Expression) and c._properties.can_unify_not_expression():
                    merged = c.unify(d, cls, True)
                    if merged is not None:
                        return merged
            return cls(a, b)
        both_expressions = isinstance(a, Expression) and isinstance(b, Expression)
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
            mapped = [operand.map_tree(f) if isinstance(operand, Expression) else f(operand)
                      for operand in tree.list_operands()]
            tree = f(tree.__class__(*mapped))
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
        value = hash(self.__class__)
        for operand in self.list_operands():
            value ^= hash(operand)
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
        for operand in self.list_operands():
            if not operand.is_fully_boolean():
                raise TypeError("Unexpected non boolean operand in a boolean expression")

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

    def unify(self, o, cls, is_primary):
        if not isinstance(self, cls):
            return None
        # A node kept apart joins as one operand, its own operands stay inside it.
        if isinstance(o, cls) and o._properties.can_unify_not_expression():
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


class ExplicitConstraint(Constraint):
    def list_operands(self):
        return [self.left, self.right]


class Equality(ExplicitConstraint):
    symbol = "=="

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                == self._evaluate_constant(self.right, interpretation))


class ImplicitConstraint(Constraint):
    def __init__(self, constr):
        if not constr.is_fully_boolean():
            raise ValueError(str(constr) + " expression must be fully boolean")
        super().__init__()
        self.constr = constr

    def __str__(self):
        return str(self.constr)

    def list_operands(self):
        return [self.constr]

    def evaluate(self, interpretation):
        return self._evaluate_constant(self.constr, interpretation)


class LessThan(ExplicitConstraint):
    symbol = "<"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                < self._evaluate_constant(self.right, interpretation))


class LessOrEqual(ExplicitConstraint):
    symbol = "<="

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                <= self._evaluate_constant(self.right, interpretation))


class GreaterThan(ExplicitConstraint):
    symbol = ">"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                > self._evaluate_constant(self.right, interpretation))


class GreaterOrEqual(ExplicitConstraint):
    symbol = ">="

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                >= self._evaluate_constant(self.right, interpretation))


class ExpressionVariable(Expression):
    name_pattern = re.compile("[a-zA-Z][A-Za-z0-9_]*")

    def __init__(self, name, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.name = name
        self.name = self._check_name()

    def _check_name(self):
        if self.name is None:
            return str(uuid.uuid4()).replace("-", "")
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

    def evaluate(self, interpretation):
        total = 0
        for operand in self.operands:
            total += self._evaluate_constant(operand, interpretation)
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

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                - self._evaluate_constant(self.right, interpretation))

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

    def evaluate(self, interpretation):
        for operand in self.operands:
            if not self._evaluate_constant(operand, interpretation):
                return False
        return True

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result &= op
        return result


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

    def evaluate(self, interpretation):
        first = self._evaluate_constant(self.operands[0], interpretation)
        result = first ^ self._evaluate_constant(self.operands[1], interpretation)
        for operand in self.operands[2:]:
            result ^= self._evaluate_constant(operand, interpretation)
        return result

    @staticmethod
    def operate(*ops):
        result = ops[0]
        for op in ops[1:]:
            result ^= op
        return result


class Or(AbelianSemiGroup):
    symbol = "|"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)
        self.assert_boolean_operands()

    def evaluate(self, interpretation):
        for operand in self.operands:
            if self._evaluate_constant(operand, interpretation):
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

    def evaluate(self, interpretation):
        return not self._evaluate_constant(self.operand, interpretation)

    @staticmethod
    def operate(a):
        return ~a


class Minus(UnitaryExpression):
    symbol = "-"

    def __init__(self, operand):
        super().__init__()
        self.operand = operand

    def evaluate(self, interpretation):
        return -self._evaluate_constant(self.operand, interpretation)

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

    def evaluate(self, interpretation):
        if not self._evaluate_constant(self.left, interpretation):
            return True
        return self._evaluate_constant(self.right, interpretation)

    def is_fully_boolean(self):
        return True

    @staticmethod
    def operate(a, b):
        if not a:
            return True
        return b


class Iff(BiExpression):
    symbol = "<->"

    def __init__(self, left, right):
        super().__init__()
        self.left = left
        self.right = right
        self.assert_boolean_operands()

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                == self._evaluate_constant(self.right, interpretation))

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


class Multiply(AbelianSemiGroup):
    symbol = "*"

    def __init__(self, *args):
        super().__init__()
        self.operands = self._unpack_args(args)

    def evaluate(self, interpretation):
        product = 1
        for operand in self.operands:
            product *= self._evaluate_constant(operand, interpretation)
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

    def evaluate(self, interpretation):
        return (self._evaluate_constant(self.left, interpretation)
                ** self._evaluate_constant(self.right, interpretation))

    @staticmethod
    def operate(a, b):
        return a ** b

    def is_fully_boolean(self):
        return False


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
            return len(son.list_operands()) >= 2
        # Power is right-associative when read back, so a power as the base of
        # a power keeps its parentheses.
        if father.__class__ is son.__class__ and not isinstance(son, Power):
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
        if not isinstance(root, Expression) or isinstance(root, (ExpressionVariable, ExpressionConstant)):
            return str(root)
        parenthesis = Representor._clean_parenthesis_param(parenthesis)
        operands = [Representor.represent(operand, father=root, is_primary_operand=(position == 0),
                                          parenthesis=parenthesis)
                    for position, operand in enumerate(root.list_operands())]
        parens = Representor.should_have_parens(father, root, is_primary_operand, parenthesis)
        text = Representor.generate_str(root, operands, parens)
        if latex:
            text = Representor.to_latex(text)
        return text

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
