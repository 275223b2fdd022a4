import pytest

from brantel.modelling import (
    Add, And, Bool, BoolConstant, Equality, ExpressionProperties, If, Iff, ImplicitConstraint,
    Int, LessThan, Minus, Multiply, Not, Or, Power, Representor, Substract, Xor,
)

a, b, c = Bool("a"), Bool("b"), Bool("c")
x, y, z = Int("x"), Int("y"), Int("z")


def forced(node):
    return node.with_properties(ExpressionProperties(force_parenthesis=True))


@pytest.mark.parametrize("tree, text", [
    (And(Or(a, b), c), "(a | b) & c"),
    (Or(And(a, b), c), "a & b | c"),
    (If(If(a, b), c), "a -> b -> c"),
    (If(a, If(b, c)), "a -> (b -> c)"),
    (Iff(If(a, b), c), "a -> b <-> c"),
    (If(a, Iff(b, c)), "a -> (b <-> c)"),
    (Minus(Add(x, y)), "-(x + y)"),
    (Not(Not(a)), "~~a"),
    (Not(And(a, b)), "~(a & b)"),
    (And(Not(a), b), "~a & b"),
    (And(And(a, b), c), "a & b & c"),
    (And(a, And(b, c)), "a & b & c"),
    (Substract(Add(x, y), z), "x + y - z"),
    (Substract(x, Add(y, z)), "x - (y + z)"),
    (Add(Substract(x, y), z), "(x - y) + z"),
    (Power(x, Power(y, z)), "x ** (y ** z)"),
    (Equality(Add(x, y), z), "x + y == z"),
    (And(Equality(x, y), a), "(x == y) & a"),
    (Or(a, b, c), "a | b | c"),
    (Add(Multiply(2, x), y), "2 * x + y"),
    # Texts that must read back as the same tree.
    (Power(Minus(x), y), "(-x) ** y"),
    (Power(Not(a), y), "(~a) ** y"),
    (If(Iff(a, b), c), "(a <-> b) -> c"),
    (Power(Power(x, y), z), "(x ** y) ** z"),
    (Add(x, Substract(y, z)), "x + (y - z)"),
    (Equality(Equality(a, b), c), "(a == b) == c"),
    (LessThan(LessThan(x, y), z), "(x < y) < z"),
    # A negation of a one-operand chain negates all that the chain holds.
    (Not(Or(Or(a, b))), "~(a | b)"),
    (Not(Or(And(a, b))), "~(a & b)"),
    (Minus(Add(Add(x, y))), "-(x + y)"),
    (Not(Or(a)), "~a"),
])
def test_minimal_parentheses(tree, text):
    assert str(tree) == text
    assert repr(tree) == text


def test_modes():
    tree = And(Or(a, b), c)
    assert tree.represent("force") == tree.represent(True) == "((a | b) & c)"
    assert Not(And(a, b)).represent("force") == "~(a & b)"
    group = forced(And(a, b))
    assert str(Or(group, c)) == "(a & b) | c"
    assert Or(group, c).represent("simplify") == Or(group, c).represent(False) == "a & b | c"
    assert str(group) == "(a & b)" and group.represent("simplify") == "a & b"
    assert str(forced(Not(a))) == "(~a)"


@pytest.mark.parametrize("mode", [(1,), 1, "other", 0])
def test_bad_mode(mode):
    with pytest.raises(ValueError, match="^Unexpected parenthesis param "):
        And(a, b).represent(mode)
    assert a.represent(mode) == "a"


def test_leaves_and_plain_values():
    for mode in [None, "force", "simplify"]:
        assert a.represent(mode, latex=True) == "a"
    assert str(BoolConstant.True_Constant) == "True"
    assert Representor.represent(5) == "5"


def test_force_list_uses_identity():
    inner = And(a, b)
    tree = Or(inner, c)
    assert tree.represent([And(a, b)]) == "a & b | c"
    assert tree.represent([inner]) == "(a & b) | c"
    assert tree.represent([c]) == "a & b | c"
    assert tree.represent([tree]) == "(a & b | c)"
    shared = Or(a, b)
    assert And(shared, Not(shared)).represent([shared]) == "(a | b) & ~(a | b)"
    negation = Not(a)
    assert negation.represent([negation]) == "(~a)"


def test_implicit_constraint():
    wrapped = ImplicitConstraint(LessThan(x + y, 2))
    assert str(wrapped) == "x + y < 2"
    assert wrapped.represent() == "(x + y < 2)"
    assert ImplicitConstraint(a & b).represent(True) == "(a & b)"


def test_latex():
    assert If(a, Not(b)).represent(latex=True) == r"$a \rightarrow \neg{}b$"
    assert Iff(a, Xor(b, c)).represent(latex=True) == r"$a \leftrightarrow b \oplus c$"
    assert Representor.to_latex("a <- b | c") == r"$a \leftarrow b \vee c$"


def test_represent_by_step():
    assert Or(And(a, b), c).represent_by_step() == {"a & b | c", "(a & b) | c"}


def test_class_without_priority():
    from brantel.modelling import AbelianSemiGroup

    class Bag(AbelianSemiGroup):
        symbol = "#"

        def __init__(self, *args):
            super().__init__()
            self.operands = self._unpack_args(args)
    assert str(Bag(a, b)) == "a # b"
    with pytest.raises(ValueError, match="^Unexpected type "):
        str(Bag(a, Or(b, c)))


def _printed_operands_first(root, father=None, primary=True, parenthesis=None):
    """The printing as nested calls do it: the operands' texts first, then
    the node's own parentheses and layout around them."""
    from brantel.modelling import Expression, ExpressionConstant, ExpressionVariable
    if not isinstance(root, Expression) or isinstance(root, (ExpressionVariable, ExpressionConstant)):
        return str(root)
    mode = Representor._clean_parenthesis_param(parenthesis)
    texts = [_printed_operands_first(operand, root, index == 0, mode)
             for index, operand in enumerate(root.list_operands())]
    return Representor.generate_str(root, texts, Representor.should_have_parens(father, root, primary, mode))


def _random_tree(rng, depth, boolean=True):
    if depth == 0 or rng.random() < 0.2:
        return rng.choice([a, b, c, BoolConstant.True_Constant] if boolean else [x, y, 3])
    if boolean:
        kind = rng.choice([Not, And, Or, Xor, If, Iff, Equality, LessThan])
        operands_boolean = kind not in (Equality, LessThan)
    else:
        kind = rng.choice([Minus, Add, Multiply, Substract, Power])
        operands_boolean = False
    arity = 1 if kind in (Not, Minus) else rng.randint(2, 4) if kind in (And, Or, Xor, Add, Multiply) else 2
    tree = kind(*[_random_tree(rng, depth - 1, operands_boolean) for _ in range(arity)])
    return forced(tree) if rng.random() < 0.15 else tree


def test_same_text_as_printing_operands_first():
    import random
    rng = random.Random(11)
    for _ in range(1500):
        tree = _random_tree(rng, 5)
        nodes = [tree] + (tree.rec_list_operands() if hasattr(tree, "rec_list_operands") else [])
        for mode in [None, False, True, rng.sample(nodes, min(3, len(nodes)))]:
            assert Representor.represent(tree, parenthesis=mode) == _printed_operands_first(tree, parenthesis=mode)
    wrapped = ImplicitConstraint(If(a, Or(b, c)))
    assert wrapped.represent(True, latex=True) == Representor.to_latex(_printed_operands_first(wrapped, None, True,
                                                                                              True))
