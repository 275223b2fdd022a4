"""A translation is the same, byte for byte, in every process: no order in it
may come from the hashes of strings, which differ from one process to the
next."""
import os
import subprocess
import sys
import textwrap

import pytest

TRANSLATIONS = textwrap.dedent(
    """
    import io
    from brantel.modelling import Add, And, Bool, If, Iff, Not, Or, Problem, Xor

    a, b, c, d, e, f = (Bool(name) for name in ("zeta", "alpha", "m", "b", "x1", "kappa"))
    problem = Problem(Or(And(a, b), Xor(c, d), If(e, Iff(f, a)), Not(b & c)))
    for constraint in (Add([a, b, c, d]) < 2, Add([a, b, c, d, e, f]) <= 3, Add([a, b, c]) > 1,
                       2 * a + 3 * b - 4 * c + d >= 1, Add([a, b, c, d]) == 2, -3 * e + 5 * f + 7 * c <= 6,
                       (Add([a, b, c]) <= 1) | (e & f), ~(Add([c, d, e, f]) >= 3)):
        problem.add_constr(constraint)
    cnf = problem.to_cnf_dimacs()
    text = io.StringIO()
    cnf.write_dimacs(stream=text)
    print(text.getvalue(), list(cnf.var_manager.mapping.items()))
    """
)

ENCODINGS = textwrap.dedent(
    """
    from brantel.encoders.pb import Encoder

    literals = [1, -2, 3, 4, -5, 6, 7]
    # Some encodings take some bounds only: a refusal is printed as well.
    def show(encode, *arguments, **keywords):
        try:
            print(keywords["encoding"], encode(*arguments, **keywords))
        except ValueError as refused:
            print(refused)

    for encoding in Encoder.card_encodings():
        for encode in (Encoder.at_most_one, Encoder.at_least_one):
            show(encode, literals, encoding=encoding)
        for encode in (Encoder.at_most_k, Encoder.exactly_k):
            show(encode, literals, 3, encoding=encoding)
    for encoding in Encoder.pb_encodings():
        show(Encoder.at_least_k, literals, 7, weights=[1, 2, 3, 4, 5, 2, 1], encoding=encoding)
    print(Encoder.init_inc_at_most_k(literals, 4, encoding="totalizer")[:2])
    """
)


def _output(code, hash_seed):
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "PYTHONHASHSEED": str(hash_seed)})
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.parametrize("code", [TRANSLATIONS, ENCODINGS], ids=["problem", "encoders"])
def test_the_same_input_gives_the_same_clauses_under_any_hash_seed(code):
    first = _output(code, 0)
    assert first and _output(code, 1) == first
