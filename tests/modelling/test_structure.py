import pytest

from brantel.modelling import (
    Add, And, Bool, BoolConstant, ExpressionConstant, ExpressionProperties, If, Iff, Int,
    Not, Or,
)


class TestExactlyEquals:
    def test_foreign_objects_are_not_equal(self, abc):
        a = abc[0]
        for other in [1, "a", None]:
            assert a.exactly_equals(other) is False
            assert (a & abc[1]).exactly_equals(other) is False

    def test_class_and_name(self):
        assert not Bool("x").exactly_equals(Int("x"))
        assert Bool("x").exactly_equals(Bool("x"))

    def test_operand_order_counts_but_not_for_the_hash(self, abc):
        a, b, _ = abc
        assert not And(a, b).exactly_equals(And(b, a))
        assert hash(And(a, b)) == hash(And(b, a))

    def test_nesting_and_length_count(self, abc):
        a, b, c = abc
        assert not And(And(a, b), c).exactly_equals(And(a, b, c))
        assert not And(a, b).exactly_equals(And(a, b, c))
        assert not And(a, b, c).exactly_equals(And(a, b))

    def test_identity_short_cut(self, abc):
        node = And(*abc)

        def explode():
            raise AssertionError("operands visited")
        node.list_operands = explode
        assert node.exactly_equals(node)

    def test_properties_are_ignored(self, abc):
        a, b, _ = abc
        forced = And(a, b).with_properties(ExpressionProperties(force_parenthesis=True))
        assert forced.exactly_equals(And(a, b))

    def test_plain_values_never_equal_nodes(self, xyz):
        x = xyz[0]
        assert not Add(x, 2).exactly_equals(Add(x, ExpressionConstant(2)))
        assert Add(x, 2).exactly_equals(Add(x, 2))

    def test_constants(self):
        assert ExpressionConstant(1).exactly_equals(ExpressionConstant(True))
        assert hash(ExpressionConstant(1)) == hash(ExpressionConstant(True))
        assert not ExpressionConstant(True).exactly_equals(BoolConstant.True_Constant)

    def test_hash_cancels_equal_operands(self, abc):
        a, b, _ = abc
        assert hash(a) == hash(b) == hash(Bool)
        assert hash(And(a, a)) == hash(And)

    def test_a_node_used_twice_is_compared_once(self, abc, monkeypatch):
        def doubled(leaf, depth):
            tree = leaf
            for _ in range(depth):
                tree = And(tree, Not(tree))
            return tree

        a, b, _ = abc
        mine, theirs, other = doubled(a, 16), doubled(Bool("a"), 16), doubled(b, 16)
        listed = []
        list_operands = And.list_operands
        monkeypatch.setattr(And, "list_operands", lambda node: listed.append(node) or list_operands(node))
        assert mine.exactly_equals(theirs) and not mine.exactly_equals(other)
        assert len(listed) <= 4 * 16

    def test_operands_made_when_asked_are_compared_each_time(self, abc, rows_made_when_asked):
        Rows = rows_made_when_asked
        # Each conjunction is made anew and dropped once compared, so a later
        # one may take the address of one compared before: that pair of
        # addresses must not pass for a pair found equal.
        a, b, c = abc
        d = Bool("d")
        wrongly_equal = []
        for count in range(1, 41):
            for position in range(count):
                mine = And(*[Rows((a, b)) for _ in range(count)])
                theirs = And(*[Rows((c, d)) if i == position else Rows((a, b)) for i in range(count)])
                if mine.exactly_equals(theirs):
                    wrongly_equal.append((count, position))
        assert wrongly_equal == []

    def test_find_exactly_equals(self, abc):
        a, b, c = abc
        inner = Or(b, Not(c))
        tree = And(a, inner)
        assert tree.find_exactly_equals(And(Bool("a"), Or(b, Not(c)))) is tree
        assert tree.find_exactly_equals(Bool("a")) is a
        assert tree.find_exactly_equals(Not(Bool("c"))) is inner
        assert tree.find_exactly_equals(Bool("d")) is None
        with pytest.raises(TypeError, match="^Expected an Expression but found <class 'int'>$"):
            tree.find_exactly_equals(3)


class TestTraversal:
    def test_rec_list_operands_is_breadth_first(self, abc):
        a, b, c = abc
        negation = Not(c)
        disjunction = Or(b, negation)
        assert And(a, disjunction).rec_list_operands() == [a, disjunction, b, negation, c]
        assert a.rec_list_operands() == []

    def test_map_tree_identity_rebuilds_inner_nodes(self, abc):
        a, b, c = abc
        forced = Or(b, c).with_properties(ExpressionProperties(force_parenthesis=True))
        tree = And(a, forced)
        copy = tree.map_tree(lambda n: n)
        assert copy.exactly_equals(tree) and copy is not tree
        assert copy.operands[0] is a
        assert copy.operands[1] is not forced
        assert copy.operands[1]._properties.force_parenthesis is False

    def test_map_tree_visits_post_order(self, xyz):
        x = xyz[0]
        seen = []
        (x + 3).map_tree(lambda n: seen.append(n) or n)
        assert seen[0] is x and seen[1] == 3 and isinstance(seen[2], Add)

    def test_map_tree_with_several_functions(self, abc):
        a, b, c = abc

        def negate_leaves(n):
            return Not(n) if isinstance(n, Bool) else n

        def drop_double_negation(n):
            return n.operand.operand if isinstance(n, Not) and isinstance(n.operand, Not) else n

        tree = Or(And(a, b), Not(c))
        together = tree.map_tree([negate_leaves, drop_double_negation])
        apart = tree.map_tree(negate_leaves).map_tree(drop_double_negation)
        assert together.exactly_equals(apart)
        assert together.exactly_equals(Or(And(Not(a), Not(b)), c))

    def test_map_tree_on_a_leaf(self, abc):
        assert abc[0].map_tree(lambda n: 42) == 42

    def test_map_tree_convergence(self, abc):
        a, b, c = abc
        tree = And(a, b)
        result = tree.map_tree_convergence(lambda n: n)
        assert result is not tree and result.exactly_equals(tree)

        def unfold(n):
            if isinstance(n, If):
                return Or(Not(n.left), n.right)
            if isinstance(n, Iff):
                return And(If(n.left, n.right), If(n.right, n.left))
            return n
        rewritten = Iff(a, b).map_tree_convergence(unfold)
        assert rewritten.exactly_equals(And(Or(Not(a), b), Or(Not(b), a)))

    def test_map_convergence(self, abc):
        a, b, _ = abc
        calls = []

        def strip(n):
            calls.append(n)
            return n.operand if isinstance(n, Not) else n
        assert Not(Not(a)).map_convergence(strip) is a
        assert len(calls) == 3

    def test_flatten(self, abc):
        a, b, c = abc
        d = Bool("d")
        assert And(a, And(b, c), d).flatten().exactly_equals(And(a, d, b, c))
        assert And(And(a, b), And(c, d)).flatten().exactly_equals(And(a, b, c, d))
        inner = Or(b, Or(c, d))
        flat = And(a, inner).flatten()
        assert flat.operands[1] is inner
        assert Or(Or(a, b), c).try_flatten().exactly_equals(Or(c, a, b))
        negation = Not(a)
        assert negation.try_flatten() is negation

    def test_try_simplify_constants(self, abc, xyz):
        x, y, _ = xyz
        folded = Add(2, x, 3, y).try_simplify_constants()
        assert folded.exactly_equals(Add(5, x, y))
        pair = Add(x, y)
        assert pair.try_simplify_constants() is pair
        conjunction = And(BoolConstant.True_Constant, abc[0])
        assert conjunction.try_simplify_constants() is conjunction
        assert Add(4).try_simplify_constants().exactly_equals(Add(4))

    def test_base_simplification_uses_operate(self, abc):
        a, b, _ = abc
        negation = Not(a)
        rebuilt = negation.try_simplify_constants()
        assert rebuilt is not negation and rebuilt.exactly_equals(negation)
        with pytest.raises(NotImplementedError, match="^On type "):
            (a == b).try_simplify_constants()

    def test_tseytin_simplify_base(self, abc):
        node = And(*abc)
        assert node.tseytin_simplify() is node
