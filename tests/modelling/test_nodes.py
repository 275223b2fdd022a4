import re

import pytest

from brantel.modelling import (
    Add, And, Bool, BoolConstant, Equality, ExpressionConstant, ExpressionProperties,
    ExpressionVariable, GreaterThan, ImplicitConstraint, Int, LessOrEqual, LessThan,
    Minus, Multiply, Not, Or, Power, Substract, Xor,
)
from brantel.modelling.modelling import Expression

NOT_BOOLEAN = "Unexpected non boolean operand in a boolean expression"


class TestConstruction:
    @pytest.mark.parametrize("args, count", [((), 0), ((Bool("a"),), 1)])
    def test_xor_needs_two_operands(self, args, count):
        with pytest.raises(ValueError, match="^Expected at least two operands, found %d$" % count):
            Xor(*args)

    def test_operand_lists_are_unpacked_one_level(self, abc):
        a, b, c = abc
        for args in [(a, b, c), ([a, b, c],), ((a, b), c), ([a], [b, c])]:
            assert And(*args).operands == [a, b, c]
        assert Xor([a, b]).operands == [a, b]
        assert Add([1, 2], 3).operands == [1, 2, 3]
        assert Add([[1, 2]], 3).operands == [[1, 2], 3]
        assert And().operands == [] and Or().operands == []

    @pytest.mark.parametrize("build", [
        lambda x: Not(x), lambda x: And(Bool("a"), x), lambda x: Or(x),
        lambda x: Xor(x, Bool("a")),
    ])
    def test_boolean_connectives_refuse_integer_operands(self, build):
        with pytest.raises(TypeError, match=NOT_BOOLEAN):
            build(Int("n") + 1)

    def test_operand_without_boolean_answer(self, abc):
        a = abc[0]
        with pytest.raises(AttributeError):
            And(a, 1)
        with pytest.raises(NotImplementedError, match="^On type "):
            And(a, ExpressionConstant(True))
        with pytest.raises(NotImplementedError, match="^On type "):
            ExpressionVariable("v").is_fully_boolean()

    def test_comparisons_accept_anything(self):
        node = LessThan("text", None)
        assert node.left == "text" and node.right is None

    def test_implicit_constraint_needs_boolean(self, xyz):
        x = xyz[0]
        with pytest.raises(ValueError, match="^x expression must be fully boolean$"):
            ImplicitConstraint(x)
        with pytest.raises(AttributeError):
            ImplicitConstraint(3)

    def test_fixed_answers(self, abc, xyz):
        a, b, _ = abc
        x, _, _ = xyz
        assert a.is_literal() and not x.is_fully_boolean()
        assert Not(a).is_unitary() and not Add(x, 1).is_unitary()
        assert And(a, b).unify(a, And, True) is not None
        assert Not(a).unify(b, And, True) is None
        assert Minus.symbol == Substract.symbol == "-"
        assert not hasattr(ImplicitConstraint, "symbol")

    def test_not_is_literal_only_around_a_variable(self, abc):
        a, b, _ = abc
        assert Not(a).is_literal()
        assert not Not(Not(a)).is_literal()
        assert not Not(a & b).is_literal()

    def test_list_operands_is_a_copy(self, abc):
        a, b, _ = abc
        node = And(a, b)
        node.list_operands().append(a)
        assert node.operands == [a, b]
        assert a.list_operands() is not a.list_operands()


class TestProperties:
    def test_with_properties_deep_copies(self, abc):
        a, b, _ = abc
        node = And(a, b)
        marked = ExpressionProperties(force_parenthesis=True)
        copy = node.with_properties(marked)
        assert copy is not node and copy._properties is marked
        assert copy.operands[0] is not a and copy.operands[0].exactly_equals(a)
        assert node._properties.force_parenthesis is False

    def test_unify(self):
        plain, other, forced = ExpressionProperties(), ExpressionProperties(), ExpressionProperties(True)
        assert plain.unify(other) is plain
        assert forced.unify_not_expression() is forced
        with pytest.raises(ValueError, match="^Cannot unify "):
            plain.unify(forced)


class TestLeaves:
    @pytest.mark.parametrize("name", ["a", "x12", "a_b_", "Z9_z"])
    def test_valid_names(self, name):
        assert Bool(name).name == name
        assert Int(name).name == name

    @pytest.mark.parametrize("name", ["1a", "_a", "a-b", "a b", "é", ""])
    def test_invalid_names(self, name):
        with pytest.raises(ValueError, match="^Invalid name " + re.escape(name) + "$"):
            Bool(name)
        with pytest.raises(ValueError, match="^Invalid name "):
            Int(name)

    @pytest.mark.parametrize("name, text", [(1, "1: a variable's name must be a str, not int"),
                                            (b"a", "b'a': a variable's name must be a str, not bytes")])
    def test_names_that_are_not_texts(self, name, text):
        for cls in (Bool, Int):
            with pytest.raises(TypeError, match="^Invalid name " + re.escape(text) + "$"):
                cls(name)

    def test_generated_names(self):
        first, second = Bool(None), Bool(None)
        assert re.fullmatch("[0-9a-f]{32}", first.name)
        assert first.name != second.name

    @pytest.mark.parametrize("value", [1, 0, "True", None])
    def test_bool_constant_refuses_non_bools(self, value):
        with pytest.raises(TypeError, match="^Expected a bool constant, found " + re.escape(str(type(value)))):
            BoolConstant(value)

    def test_shared_constants(self):
        assert BoolConstant.True_Constant is BoolConstant.True_Constant
        assert BoolConstant.True_Constant.constant is True
        assert BoolConstant.False_Constant.constant is False
        assert BoolConstant(True) is not BoolConstant.True_Constant
        assert ExpressionConstant(5).constant == 5

    def test_extra_constructor_arguments_are_refused(self):
        with pytest.raises(TypeError):
            Bool("a", 1)
        with pytest.raises(TypeError):
            ExpressionConstant(1, 2)

    def test_parse(self):
        parsed = Bool.parse("a & b")
        assert isinstance(parsed, And)
        assert [o.name for o in parsed.operands] == ["a", "b"]


class TestOperators:
    def test_truth_testing_is_refused(self, abc):
        a, b, c = abc
        message = "^Expression should not be evaluted to a Python boolean expression$"
        for attempt in [lambda: bool(a), lambda: not a, lambda: a != b,
                        lambda: a in [b], lambda: {a, b}, lambda: bool(a == b)]:
            with pytest.raises(ValueError, match=message):
                attempt()

    def test_equality_and_mirrored_comparisons(self, abc, xyz):
        a = abc[0]
        x = xyz[0]
        assert isinstance(a == a, Equality)
        mirrored = 1 < x
        assert isinstance(mirrored, GreaterThan) and mirrored.left is x and mirrored.right == 1
        eq = True == x  # noqa: E712
        assert isinstance(eq, Equality) and eq.left is x and eq.right is BoolConstant.True_Constant
        assert isinstance(x <= 3, LessOrEqual)

    @pytest.mark.parametrize("operand", [1.5, "s", None, [1]])
    def test_unexpected_operands(self, abc, operand):
        with pytest.raises(TypeError, match="^Unexpected operand: " + re.escape(str(type(operand))) + " "):
            abc[0] + operand

    def test_float_bound_message_names_value_and_remedy(self, abc):
        with pytest.raises(TypeError) as error:
            Add(abc) <= 1.5
        assert str(error.value) == ("Unexpected operand: <class 'float'> (1.5): an operand is an expression,"
                                    " an int or a bool, so weights and bounds are ints")

    def test_merging_order(self, abc):
        a, b, c = abc
        w = Bool("w")
        assert (a & b & c).operands == [a, b, c]
        assert (a & (b & c)).operands == [b, c, a]
        assert ((a & b) & (c & w)).operands == [a, b, c, w]
        assert (a ^ b ^ c).operands == [a, b, c]
        nested = (a & b) | c
        assert isinstance(nested, Or) and isinstance(nested.operands[0], And)

    def test_arithmetic_shapes(self, xyz):
        x, y, z = xyz
        assert (x + 3).operands == [x, 3]
        assert (3 + x).operands == [3, x]
        assert (3 + (x + y)).operands == [x, y, 3]
        assert (2 * x * y).operands == [2, x, y]
        chain = x - y - z
        assert isinstance(chain, Substract) and isinstance(chain.left, Substract)
        power = x ** y ** z
        assert isinstance(power, Power) and isinstance(power.right, Power)
        assert isinstance(2 ** x, Power) and (2 ** x).left == 2
        assert isinstance(-Bool("a"), Minus)

    def test_host_bools_become_shared_constants(self, abc):
        a = abc[0]
        node = a & True
        assert node.operands[1] is BoolConstant.True_Constant
        assert node._properties is a._properties

    def test_integer_into_a_connective(self, abc, xyz):
        with pytest.raises(AttributeError):
            abc[0] & 1
        with pytest.raises(TypeError, match=NOT_BOOLEAN):
            ~xyz[0]

    def test_properties_of_results(self, abc):
        a, b, c = abc
        pair = a & b
        assert pair._properties is a._properties
        merged = pair & c
        assert merged._properties is not a._properties
        assert merged._properties.force_parenthesis is False

    def test_forced_operand_is_not_merged(self, abc):
        a, b, c = abc
        group = (a & b).with_properties(ExpressionProperties(force_parenthesis=True))
        for node in [group & c, c & group]:
            assert len(node.operands) == 2
            assert any(o is group for o in node.operands)
            assert node._properties.force_parenthesis is False

    def test_forced_operand_joins_a_chain_whole(self, abc):
        a, b, c = abc
        d = Bool("d")
        group = (c & d).with_properties(ExpressionProperties(force_parenthesis=True))
        for node in [(a & b) & group, group & (a & b)]:
            assert isinstance(node, And) and len(node.operands) == 3
            assert node.operands[:2] == [a, b] and node.operands[2] is group
        assert (a | b | Or(c, d)).operands[2:] == [c, d]

    def test_unify_direction(self, abc):
        a, b, c = abc
        pair = And(a, b)
        assert pair.unify(c, And, False).operands == [c, a, b]
        assert pair.unify(c, And, True).operands == [a, b, c]
        assert Or(a, b).unify(c, And, True) is None

    def test_dispatch_equality(self, abc, xyz):
        from brantel.modelling import Iff
        a, b, _ = abc
        assert isinstance(Expression._dispatch_equality(a, b), Iff)
        assert isinstance(Expression._dispatch_equality(a, xyz[0]), Equality)

    def test_long_sums_from_lists(self):
        terms = [Bool("v%d" % i) for i in range(10000)]
        assert len(Add(terms).operands) == 10000
        assert len(And(terms).operands) == 10000
        assert len(Multiply(2, terms).operands) == 10001
