import os
import subprocess
import sys

import pytest

from brantel.modelling import (
    Add, And, Bool, BoolConstant, Equality, GreaterThan, If, Iff, LessOrEqual, Minus,
    Multiply, Not, Or, Power, Substract, Xor,
)
from brantel.modelling.yelpin import YelpinLexer, parse_boolean_environment as parse

a, b, c, x = Bool("a"), Bool("b"), Bool("c"), Bool("x")


def kinds(text):
    return [(t.type, t.value) for t in YelpinLexer().tokenize(text)]


class TestLexer:
    @pytest.mark.parametrize("text, expected", [
        ("a AND b OR c", [("NAME", "a"), ("ANDAL", "AND"), ("NAME", "b"), ("ORAL", "OR"), ("NAME", "c")]),
        ("a and b", [("NAME", "a"), ("NAME", "and"), ("NAME", "b")]),
        ("ORDER ANDY", [("NAME", "ORDER"), ("NAME", "ANDY")]),
        ("DOOR", [("NAME", "DOOR")]),
        ("Truex IMPLIESy Falsey", [("NAME", "Truex"), ("NAME", "IMPLIESy"), ("NAME", "Falsey")]),
        ("True IMPLIES False", [("TRUE", "True"), ("IMPLIES", "IMPLIES"), ("FALSE", "False")]),
        ("true TRUE False", [("NAME", "true"), ("NAME", "TRUE"), ("FALSE", "False")]),
        ("a<->b", [("NAME", "a"), ("IFF", "<->"), ("NAME", "b")]),
        ("a->b", [("NAME", "a"), ("IF", "->"), ("NAME", "b")]),
        ("a<-b", [("NAME", "a"), ("LT", "<"), ("MINUS", "-"), ("NAME", "b")]),
        ("x**2*3", [("NAME", "x"), ("POWER", "**"), ("NUMBER", "2"), ("TIMES", "*"), ("NUMBER", "3")]),
        ("007", [("NUMBER", "007")]),
        ("x_1<=>=", [("NAME", "x_1"), ("LTEQ", "<="), ("GTEQ", ">=")]),
        ("~&^|+/()==", [("NOT", "~"), ("AND", "&"), ("XOR", "^"), ("OR", "|"), ("PLUS", "+"),
                        ("DIVIDE", "/"), ("LPAREN", "("), ("RPAREN", ")"), ("EQUALS", "==")]),
        ("", []),
        (" \t\n\n ", []),
    ])
    def test_tokens(self, text, expected):
        assert kinds(text) == expected

    @pytest.mark.parametrize("text, expected, bad", [
        ("1.5", [("NUMBER", "1"), ("NUMBER", "5")], "."),
        ("a = b", [("NAME", "a"), ("NAME", "b")], "="),
        ("_x", [("NAME", "x")], "_"),
    ])
    def test_illegal_characters_are_reported_and_skipped(self, capsys, text, expected, bad):
        assert kinds(text) == expected
        assert capsys.readouterr().out == "Illegal character '%s'\n" % bad

    # The text comes as a command-line argument: bytes that are not UTF-8
    # reach the lexer as lone surrogates.
    @pytest.mark.parametrize("encoding, argument, printed", [
        ("ascii", "caf\u00e9 & b".encode(), b"Illegal character '\\xe9'\n"),
        ("utf-8", "caf\u00e9 & b".encode(), "Illegal character '\u00e9'\n".encode()),
        ("utf-8", b"caf\xe9 & b", b"Illegal character '\\udce9'\n"),
    ])
    def test_illegal_character_that_the_output_cannot_hold_is_escaped(self, encoding, argument, printed):
        code = "import sys; from brantel.modelling.yelpin import parse_boolean_environment; " \
               "print(parse_boolean_environment(sys.argv[1]))"
        done = subprocess.run([sys.executable, "-c", code, argument], capture_output=True,
                              env=dict(os.environ, PYTHONIOENCODING=encoding))
        assert (done.returncode, done.stdout) == (0, printed + b"caf & b\n"), done.stderr

    def test_line_numbers(self, capsys):
        tokens = list(YelpinLexer().tokenize("a\n\nb\r\nc"))
        assert [(t.value, t.lineno) for t in tokens] == [("a", 1), ("b", 3), ("c", 4)]
        assert capsys.readouterr().out == "Illegal character '\r'\n"


class TestParser:
    @pytest.mark.parametrize("text, expected", [
        ("a", a),
        ("a & b", And(a, b)),
        ("a AND b", And(a, b)),
        ("a | b & c", Or(a, And(b, c))),
        ("a & b | c", Or(And(a, b), c)),
        ("a ^ b | c", Or(Xor(a, b), c)),
        ("a & b ^ c", Xor(And(a, b), c)),
        ("a AND b OR c", Or(And(a, b), c)),
        ("a IMPLIES b", If(a, b)),
        ("a -> b -> c", If(If(a, b), c)),
        ("a <-> b <-> c", Iff(Iff(a, b), c)),
        ("a <-> b -> c", Iff(a, If(b, c))),
        ("a -> b <-> c", Iff(If(a, b), c)),
        ("a + b & c", Add(a, And(b, c))),
        ("2 * x + a", Add(Multiply(2, x), a)),
        ("a - b - c", Substract(Substract(a, b), c)),
        ("a ** b ** c", Power(a, Power(b, c))),
        ("x + 1 <= 2", LessOrEqual(Add(x, 1), 2)),
        ("3 < a", GreaterThan(a, 3)),
        ("a -> b == c", Equality(If(a, b), c)),
        ("-a ** 2", Minus(Power(a, 2))),
        ("-a * b", Multiply(Minus(a), b)),
        ("~a & b", And(Not(a), b)),
        ("a - -b", Substract(a, Minus(b))),
        ("~~a", Not(Not(a))),
        ("--a", Minus(Minus(a))),
        ("a\n&\nb", And(a, b)),
        ("True", BoolConstant(True)),
        ("true", Bool("true")),
        ("a == True", Equality(a, BoolConstant(True))),
        ("a & True", And(a, BoolConstant(True))),
        ("~False", Not(BoolConstant(False))),
        ("True -> False | a", If(BoolConstant(True), Or(BoolConstant(False), a))),
        ("ORDER & Truex", And(Bool("ORDER"), Bool("Truex"))),
        ("IMPLIESx IMPLIES x", If(Bool("IMPLIESx"), x)),
        ("a & b & (c & x)", And(a, b, And(c, x))),
        ("a + b + 1 + 2", Add(a, b, 1, 2)),
        ("2 * x * 3", Multiply(2, x, 3)),
        ("a | b | c ^ x ^ a", Or(a, b, Xor(c, x, a))),
        ("(1 + 2) * x", Multiply(3, x)),
    ])
    def test_trees(self, text, expected):
        assert parse(text).exactly_equals(expected)

    @pytest.mark.parametrize("text, expected", [
        ("3", 3), ("(3)", 3), ("((1 + 2))", 3), ("1 + 2", 3), ("7 / 2", 3.5),
        ("2 ** 10", 1024), ("1 < 2", True), ("-3", -3), ("6 & 3 | 8", 10),
    ])
    def test_plain_values(self, text, expected):
        result = parse(text)
        assert result == expected and type(result) is type(expected)

    def test_parenthesised_group_stays_apart(self):
        tree = parse("(a & b) & c")
        assert len(tree.operands) == 2
        assert tree.operands[0]._properties.force_parenthesis is True
        assert len(parse("a & b & c").operands) == 3

    @pytest.mark.parametrize("text", ["", "a +", "(a", "-", "a b", "a == b == c", "a < b <= c", "a & & b",
                                      "17 AND b", "a & 1", "1 | a", "a ^ 2", "a -> 1", "1 <-> a", "1 -> 2"])
    def test_syntax_errors_give_none(self, text):
        assert parse(text) is None

    def test_illegal_character_alone(self, capsys):
        assert parse("!") is None
        assert capsys.readouterr().out == "Illegal character '!'\n"

    def test_action_errors_pass_through(self):
        with pytest.raises(TypeError):
            parse("a / b")
        with pytest.raises(TypeError, match="non boolean"):
            parse("a -> b + c")
        with pytest.raises(TypeError, match="non boolean"):
            parse("a & b & (x + 1)")

    @pytest.mark.parametrize("operator, cls", [("&", And), ("AND", And), ("|", Or), ("^", Xor), ("+", Add)])
    def test_a_long_chain_is_built_once_and_extended(self, monkeypatch, operator, cls):
        built = []
        init = cls.__init__
        monkeypatch.setattr(cls, "__init__", lambda node, *args: built.append(node) or init(node, *args))
        tree = parse((" %s " % operator).join("x%d" % i for i in range(10 ** 4)))
        assert len(built) == 1 and tree is built[0]
        assert [operand.name for operand in tree.operands] == ["x%d" % i for i in range(10 ** 4)]

    def test_printed_constants_read_back(self):
        for tree in [a & BoolConstant(True), ~BoolConstant(False) | a, a & True]:
            assert parse(str(tree)).exactly_equals(tree), str(tree)

    def test_each_name_is_a_new_variable(self):
        tree = parse("a & a")
        assert tree.operands[0] is not tree.operands[1]

    def test_bool_parse_is_the_parser(self):
        assert Bool.parse("a <-> b").exactly_equals(Iff(a, b))


@pytest.mark.parametrize("text, printed", [
    ("(" * 20000 + "a & b" + ")" * 20000, "(a & b)"),
    ("(" * 20000 + "a", None),
    ("v" * 10 ** 6 + " | a", "v" * 10 ** 6 + " | a"),
    ("a\t&\n\n  b  \n", "a & b"),
    ("a $ b", None),
    ("a & ö", None),
], ids=["deep parentheses", "unclosed", "long name", "odd whitespace", "unknown token", "non-ascii"])
def test_hostile_texts_read_or_give_none(capsys, text, printed):
    tree = parse(text)
    assert (tree if tree is None else str(tree)) == printed
    assert capsys.readouterr().out in ("", "Illegal character '$'\n", "Illegal character 'ö'\n")
