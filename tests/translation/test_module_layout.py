import inspect

import brantel.modelling as front
from brantel.modelling import modelling

TRANSLATION_NAMES = ["TruthTable", "Problem", "ExactDictionaryComparator", "CNFTranslator",
                     "PBNormalization", "DistributiveCNF", "SymbolicCNF"]
FUNCTIONS = ["_find_negation", "_is_tautology", "_has_equals", "_check_tautology", "resolve"]


def test_translation_classes_come_first_and_last():
    names = list(vars(modelling))
    position = names.index
    assert [position(n) for n in TRANSLATION_NAMES[:4]] == sorted(position(n) for n in TRANSLATION_NAMES[:4])
    assert position("CNFTranslator") < position("ExpressionProperties")
    assert position("Representor") < position("PBNormalization") < position("DistributiveCNF") < position("SymbolicCNF")
    assert [n for n in names if n in FUNCTIONS] == FUNCTIONS
    assert position("SymbolicCNF") < position("_find_negation")
    for name in TRANSLATION_NAMES:
        assert getattr(modelling, name).__bases__ == (object,)
    for name in FUNCTIONS:
        assert inspect.signature(getattr(modelling, name)).parameters
        assert all(p.default is p.empty for p in inspect.signature(getattr(modelling, name)).parameters.values())


def test_star_import_brings_resolve_but_not_the_helpers():
    namespace = {}
    exec("from brantel.modelling.modelling import *", namespace)
    assert "resolve" in namespace and "_find_negation" not in namespace


def test_front_reexports_the_translation_names():
    for name in TRANSLATION_NAMES + ["resolve"]:
        assert getattr(front, name) is getattr(modelling, name)
