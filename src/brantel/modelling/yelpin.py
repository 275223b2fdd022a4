from sly import Lexer, Parser


class YelpinLexer(Lexer):
    tokens = {NAME, NUMBER, NOT, XOR, TRUE, FALSE, AND, ANDAL, OR, ORAL,
              PLUS, TIMES, MINUS, DIVIDE, LTEQ, LT, GTEQ, GT,
              IF, IMPLIES, IFF, EQUALS, POWER, LPAREN, RPAREN}
    ignore = " \t"

    # Table order is priority order: the first rule that matches wins, so the
    # keywords split a word that starts with them ("ORDER" is OR, DER) and
    # the longer operators come before their prefixes.
    ANDAL = r"AND"
    ORAL = r"OR"
    TRUE = r"True"
    FALSE = r"False"
    IMPLIES = r"IMPLIES"
    NAME = r"[a-zA-Z][_a-zA-Z0-9]*"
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
        print("Illegal character '%s'" % t.value[0])
        self.index += 1


class _SyntaxFailure(Exception):
    pass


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
        return p.expr0 + p.expr1

    @_("expr AND expr")
    def expr(self, p):
        return p.expr0 & p.expr1

    @_("expr XOR expr")
    def expr(self, p):
        return p.expr0 ^ p.expr1

    @_("expr OR expr")
    def expr(self, p):
        return p.expr0 | p.expr1

    @_("expr ANDAL expr")
    def expr(self, p):
        return p.expr0 & p.expr1

    @_("expr ORAL expr")
    def expr(self, p):
        return p.expr0 | p.expr1

    @_("expr MINUS expr")
    def expr(self, p):
        return p.expr0 - p.expr1

    @_("NOT expr")
    def expr(self, p):
        return ~p.expr

    @_("expr TIMES expr")
    def expr(self, p):
        return p.expr0 * p.expr1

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
        return If(p.expr0, p.expr1)

    @_("expr IMPLIES expr")
    def expr(self, p):
        from brantel.modelling import If
        return If(p.expr0, p.expr1)

    @_("expr IFF expr")
    def expr(self, p):
        from brantel.modelling import Iff
        return Iff(p.expr0, p.expr1)

    @_("MINUS expr %prec UMINUS")
    def expr(self, p):
        return -p.expr

    @_("LPAREN expr RPAREN")
    def expr(self, p):
        from brantel.modelling.modelling import Expression, ExpressionProperties
        # A parenthesised plain number has no properties to mark.
        if not isinstance(p.expr, Expression):
            return p.expr
        return p.expr.with_properties(ExpressionProperties(force_parenthesis=True))

    @_("NUMBER")
    def expr(self, p):
        return int(p.NUMBER)

    @_("TRUE")
    def expr(self, p):
        from brantel.modelling import ExpressionConstant
        return ExpressionConstant(True)

    @_("FALSE")
    def expr(self, p):
        from brantel.modelling import ExpressionConstant
        return ExpressionConstant(False)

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
