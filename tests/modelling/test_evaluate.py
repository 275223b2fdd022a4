import pytest

from brantel.modelling import (
    Add, And, Bool, BoolConstant, Equality, If, Iff, Int, LessThan, Minus, Multiply, Not, Or,
    Power, Substract, Xor,
)


@pytest.mark.parametrize("node, expected", [
    (And(), True), (Or(), False), (Add(), 0), (Multiply(), 1),
])
def test_empty_nodes(node, expected):
    assert node.evaluate({}) is expected or node.evaluate({}) == expected


def test_missing_variable():
    with pytest.raises(KeyError):
        Bool("x").evaluate({})


def test_short_circuits_skip_missing_names(abc):
    a = abc[0]
    y = Bool("y")
    assert And(a, y).evaluate({"a": False}) is False
    assert Or(Not(a), y).evaluate({"a": False}) is True
    assert If(a, y).evaluate({"a": False}) is True
    with pytest.raises(KeyError):
        Xor(a, y).evaluate({"a": False})


@pytest.mark.parametrize("node, interpretation, expected", [
    (If(Bool("a"), Bool("b")), {"a": True, "b": 7}, 7),
    (Iff(Bool("a"), Bool("b")), {"a": 2, "b": True}, False),
    (Not(Bool("a")), {"a": 0}, True),
    (Xor(Bool("a"), Bool("b"), Bool("c")), {"a": True, "b": True, "c": True}, True),
    (Xor(Bool("a"), Bool("b")), {"a": 1, "b": 2}, 3),
    (Add(Bool("a"), Bool("b"), Bool("c")), {"a": True, "b": False, "c": True}, 2),
    (LessThan(Add(Bool("a"), Bool("b"), Bool("c")), 2), {"a": True, "b": False, "c": True}, False),
    (Substract(Int("x"), 3), {"x": 10}, 7),
    (Power(Int("x"), Int("y")), {"x": 2, "y": 5}, 32),
    (Minus(Multiply(2, Int("x"))), {"x": 4}, -8),
    (Equality(Int("x") + 1, 3), {"x": 2}, True),
    (Int("x") >= 3, {"x": 2}, False),
])
def test_evaluate(node, interpretation, expected):
    result = node.evaluate(interpretation)
    assert result == expected and type(result) is type(expected)


def test_constants_ignore_the_interpretation():
    assert BoolConstant.True_Constant.evaluate({}) is True
    assert (Bool("a") & False).evaluate({"a": True}) is False


def test_node_in_the_interpretation_is_refused():
    with pytest.raises(ValueError):
        Not(Bool("a")).evaluate({"a": Bool("b")})


def test_xor_with_one_operand_fails_to_evaluate():
    lone = Xor(Bool("a"), Bool("b"))
    lone.operands = lone.operands[:1]
    with pytest.raises(IndexError):
        lone.evaluate({"a": True})
    assert Xor.operate(5) == 5


class TestOperate:
    @pytest.mark.parametrize("cls, args, expected", [
        (Iff, (2, True), True), (Iff, (2, 0), False), (Iff, (0, 0), True), (Iff, (True, 7), 7),
        (If, (0, 5), True), (If, (1, 5), 5),
        (Not, (True,), -2), (Minus, (3,), -3),
        (Add, (5,), 5), (Multiply, (2, 3, 4), 24), (And, (6, 3), 2), (Or, (4, 1), 5),
        (Substract, (7, 2), 5), (Power, (2, 3), 8),
    ])
    def test_values(self, cls, args, expected):
        assert cls.operate(*args) == expected

    def test_no_arguments(self):
        with pytest.raises(IndexError):
            Add.operate()

    def test_on_nodes_builds_nodes(self, xyz):
        x = xyz[0]
        assert Add.operate(x, 3).exactly_equals(x + 3)
        assert isinstance(Not.operate(Bool("a")), Not)

    def test_classes_without_operate(self):
        with pytest.raises(NotImplementedError, match="^On type " + str(Equality).replace(".", r"\.") + "$"):
            Equality.operate(1, 1)
