import copy
import operator
import sys

from sly import Lexer, Parser


def _print_line(text):
    """Prints `text` on standard output; a character that the output's
    encoding cannot hold (an ASCII locale, a lone surrogate) is written as
    its backslash escape instead of ending the parse."""
    stream = sys.stdout
    try:
        print(text, file=stream)
    except UnicodeEncodeError:
        encoding = stream.encoding
        print(text.encode(encoding, "backslashreplace").decode(encoding), file=stream)


class YelpinLexer(Lexer):
    tokens = {NAME, NUMBER, NOT, XOR, TRUE, FALSE, AND, ANDAL, OR, ORAL,
              PLUS, TIMES, MINUS, DIVIDE, LTEQ, LT, GTEQ, GT,
              IF, IMPLIES, IFF, EQUALS, POWER, LPAREN, RPAREN}
    ignore = " \t"

    # A keyword is a whole name: "ORDER", "Truex" and "IMPLIESx" are names,
    # as the printer writes them. Among the operators, table order is
    # priority order, so the longer ones come before their prefixes.
    NAME = r"[a-zA-Z][_a-zA-Z0-9]*"
    NAME["AND"] = ANDAL
    NAME["OR"] = ORAL
    NAME["True"] = TRUE
    NAME["False"] = FALSE
    NAME["IMPLIES"] = IMPLIES
    NUMBER = r"\d+"
    NOT = r"\~"
    AND = r"&"
    XOR = r"\^"
    OR = r"\|"
    IF = r"->"
    IFF = r"<->"
    EQUALS = r"=="
    LTEQ = r"<="
    LT = r"<"
    GTEQ = r">="
    GT = r">"
    PLUS = r"\+"
    MINUS = r"-"
    POWER = r"\*\*"
    TIMES = r"\*"
    DIVIDE = r"/"
    LPAREN = r"\("
    RPAREN = r"\)"

    @_(r"\n+")
    def ignore_newline(self, t):
        self.lineno += t.value.count("\n")

    def error(self, t):
        _print_line("Illegal character '%s'" % t.value[0])
        self.index += 1


class _SyntaxFailure(Exception):
    pass


def _is_expression(value):
    from brantel.modelling.modelling import Expression
    return isinstance(value, Expression)


def _connective_operands(*values):
    # A number is no truth value: "17 AND b" is badly written, not a fault of
    # the modelling layer. Between two numbers "&", "|" and "^" stay the host's
    # bitwise operators.
    if not all(_is_expression(value) for value in values):
        raise _SyntaxFailure()


def _join(cls, left, right, combine):
    """left combined with right; a chain "x1 op x2 op ..." grows in place.

    Rebuilding the chain for every operand, as the operators do, makes a
    long chain quadratic. The chain on the left was built by this parse and
    is held by nothing else, and appending right gives the very node that
    the operator would build.
    """
    if type(left) is cls and left._properties.can_unify_not_expression() and not (
            type(right) is cls and right._properties.can_unify_not_expression()):
        if left.is_fully_boolean() and not right.is_fully_boolean():
            raise TypeError("Unexpected non boolean operand in a boolean expression")
        left.operands.append(right)
        return left
    return combine(left, right)


def _boolean_join(cls, left, right, combine):
    if _is_expression(left) or _is_expression(right):
        _connective_operands(left, right)
        return _join(cls, left, right, combine)
    return combine(left, right)


class YelpinParser(Parser):
    tokens = YelpinLexer.tokens

    precedence = (
        ("nonassoc", EQUALS, LTEQ, LT, GTEQ, GT),
        ("left", IFF),
        ("left", IF, IMPLIES),
        ("left", PLUS, MINUS),
        ("left", TIMES, DIVIDE),
        ("left", OR, ORAL),
        ("left", XOR),
        ("left", AND, ANDAL),
        ("right", UMINUS),
        ("right", NOT),
        ("right", POWER),
    )

    def __init__(self):
        self.expression = None

    # Error recovery would resume after the bad token and could hand back a
    # fragment of the text as if it were the whole expression ("a == b == c"
    # would give c), so any syntax error abandons the parse.
    def error(self, p):
        raise _SyntaxFailure()

    @_("expr")
    def statement(self, p):
        self.expression = p.expr
        return p.expr

    @_("expr PLUS expr")
    def expr(self, p):
        from brantel.modelling import Add
        return _join(Add, p.expr0, p.expr1, operator.add)

    @_("expr AND expr")
    def expr(self, p):
        from brantel.modelling import And
        return _boolean_join(And, p.expr0, p.expr1, operator.and_)

    @_("expr XOR expr")
    def expr(self, p):
        from brantel.modelling import Xor
        return _boolean_join(Xor, p.expr0, p.expr1, operator.xor)

    @_("expr OR expr")
    def expr(self, p):
        from brantel.modelling import Or
        return _boolean_join(Or, p.expr0, p.expr1, operator.or_)

    @_("expr ANDAL expr")
    def expr(self, p):
        from brantel.modelling import And
        return _boolean_join(And, p.expr0, p.expr1, operator.and_)

    @_("expr ORAL expr")
    def expr(self, p):
        from brantel.modelling import Or
        return _boolean_join(Or, p.expr0, p.expr1, operator.or_)

    @_("expr MINUS expr")
    def expr(self, p):
        return p.expr0 - p.expr1

    @_("NOT expr")
    def expr(self, p):
        return ~p.expr

    @_("expr TIMES expr")
    def expr(self, p):
        from brantel.modelling import Multiply
        return _join(Multiply, p.expr0, p.expr1, operator.mul)

    @_("expr DIVIDE expr")
    def expr(self, p):
        return p.expr0 / p.expr1

    @_("expr POWER expr")
    def expr(self, p):
        return p.expr0 ** p.expr1

    @_("expr EQUALS expr")
    def expr(self, p):
        return p.expr0 == p.expr1

    @_("expr LTEQ expr")
    def expr(self, p):
        return p.expr0 <= p.expr1

    @_("expr LT expr")
    def expr(self, p):
        return p.expr0 < p.expr1

    @_("expr GTEQ expr")
    def expr(self, p):
        return p.expr0 >= p.expr1

    @_("expr GT expr")
    def expr(self, p):
        return p.expr0 > p.expr1

    @_("expr IF expr")
    def expr(self, p):
        from brantel.modelling import If
        _connective_operands(p.expr0, p.expr1)
        return If(p.expr0, p.expr1)

    @_("expr IMPLIES expr")
    def expr(self, p):
        from brantel.modelling import If
        _connective_operands(p.expr0, p.expr1)
        return If(p.expr0, p.expr1)

    @_("expr IFF expr")
    def expr(self, p):
        from brantel.modelling import Iff
        _connective_operands(p.expr0, p.expr1)
        return Iff(p.expr0, p.expr1)

    @_("MINUS expr %prec UMINUS")
    def expr(self, p):
        return -p.expr

    @_("LPAREN expr RPAREN")
    def expr(self, p):
        from brantel.modelling.modelling import ExpressionProperties
        # A parenthesised plain number has no properties to mark.
        if not _is_expression(p.expr):
            return p.expr
        # Only the group's own node is copied: its operands belong to this
        # parse alone, and copying whole groups nested k deep would copy the
        # innermost k times.
        group = copy.copy(p.expr)
        group._properties = ExpressionProperties(force_parenthesis=True)
        return group

    @_("NUMBER")
    def expr(self, p):
        return int(p.NUMBER)

    # The shared constants, the ones that "a & True" puts in the tree: they
    # take part in the connectives and the problem layer knows them.
    @_("TRUE")
    def expr(self, p):
        from brantel.modelling import BoolConstant
        return BoolConstant.True_Constant

    @_("FALSE")
    def expr(self, p):
        from brantel.modelling import BoolConstant
        return BoolConstant.False_Constant

    @_("NAME")
    def expr(self, p):
        from brantel.modelling import Bool
        return Bool(name=p.NAME)


def parse_boolean_environment(text):
    lexer = YelpinLexer()
    parser = YelpinParser()
    try:
        parser.parse(lexer.tokenize(text))
    except _SyntaxFailure:
        return None
    return parser.expression
