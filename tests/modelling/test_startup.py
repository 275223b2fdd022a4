import subprocess
import sys

import brantel.modelling as front
from brantel.modelling import modelling

NODE_CLASSES = [
    "ExpressionProperties", "Expression", "AbelianSemiGroup", "UnitaryExpression", "BiExpression",
    "Constraint", "ExplicitConstraint", "Equality", "ImplicitConstraint", "LessThan",
    "LessOrEqual", "GreaterThan", "GreaterOrEqual", "ExpressionVariable", "ExpressionConstant",
    "BoolConstant", "Bool", "Int", "Add", "Substract", "And", "Xor", "Or", "Not", "Minus", "If",
    "Iff", "Multiply", "Power", "Representor",
]


def test_classes_are_bound_in_creation_order():
    names = [name for name in vars(modelling) if name in NODE_CLASSES]
    assert names == NODE_CLASSES


def test_imported_names():
    from brantel.formulas.cnf import CNF
    from brantel.encoders.pb import Encoder
    from brantel.modelling.yelpin import parse_boolean_environment
    assert modelling.DimacsCNF is CNF
    assert modelling.Encoder is Encoder
    assert modelling.parse_boolean_environment is parse_boolean_environment
    assert modelling.__doc__ is None
    namespace = {}
    exec("from brantel.modelling.modelling import *", namespace)
    assert {"reduce", "gcd", "tabulate", "itertools", "DimacsCNF"} <= set(namespace)


def test_base_chains():
    m = modelling
    assert m.Bool.__mro__ == (m.Bool, m.ExpressionVariable, m.Expression, object)
    assert m.LessThan.__mro__ == (m.LessThan, m.ExplicitConstraint, m.Constraint, m.Expression, object)
    assert m.Substract.__mro__ == (m.Substract, m.BiExpression, m.Expression, object)
    assert m.Multiply.__mro__ == (m.Multiply, m.AbelianSemiGroup, m.Expression, object)
    for cls in (m.Representor, m.ExpressionProperties, m.Expression):
        assert cls.__bases__ == (object,)


def test_printer_tables_hold_the_module_classes():
    held = [cls for row in modelling.Representor.priorities for cls in row]
    held += [cls for row in modelling.Representor.associative_rules for cls in row[:2]]
    for cls in held:
        assert getattr(modelling, cls.__name__) is cls
    assert modelling.ExpressionVariable.name_pattern is modelling.ExpressionVariable.name_pattern


def test_front_reexports_the_module_classes():
    for name in NODE_CLASSES:
        assert getattr(front, name) is getattr(modelling, name)


def test_failed_import_leaves_no_module_behind():
    script = (
        "import sys\n"
        "sys.modules['tabulate'] = None\n"
        "try:\n"
        "    import brantel.modelling.modelling\n"
        "except ImportError:\n"
        "    print('brantel.modelling.modelling' in sys.modules)\n"
    )
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert result.stdout == "False\n"
