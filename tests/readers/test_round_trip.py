import pytest

WEIGHTED = (
    "c weighted\nc\nc  indented\np wcnf 4 6 100\n100 1 2 0\nh -3 0\n7 -1 0\n4 4 0\n2.5 3 -4 0\n"
    "0.125 -2 0\n"
)


def test_satlib_formulas_read_back_equal(quellon, satlib, tmp_path):
    paths = sorted(satlib.glob("*.cnf"))
    assert paths
    for path in paths:
        formula = quellon.load_cnf(str(path))
        written = tmp_path / path.name
        formula.write_dimacs_file(str(written))
        again = quellon.load_cnf(str(written))
        assert (again.clauses, again._header, again.max_var()) == (formula.clauses, formula._header, formula.max_var())


@pytest.mark.parametrize("layout", ["classic", "simplified"])
def test_weighted_formula_reads_back_equal(quellon, dimacs, tmp_path, layout):
    formula = quellon.load_wcnf(dimacs(WEIGHTED))
    written = tmp_path / "again.wcnf"
    formula.write_dimacs_file(str(written), format=layout)
    again = quellon.load_wcnf(str(written))
    fields = ("hard_clauses", "soft_clauses", "_sum_soft_weights", "_header")
    assert [getattr(again, name) for name in fields] == [getattr(formula, name) for name in fields]
    assert formula._header == ["weighted", "", " indented"]
