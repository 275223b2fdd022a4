"""Modelling of Boolean and pseudo-Boolean expressions."""
from .modelling import (
    ExpressionProperties, Expression, AbelianSemiGroup, UnitaryExpression, BiExpression,
    Constraint, ExplicitConstraint, Equality, ImplicitConstraint,
    LessThan, LessOrEqual, GreaterThan, GreaterOrEqual,
    ExpressionVariable, ExpressionConstant, BoolConstant, Bool, Int,
    Add, Substract, And, Xor, Or, Not, Minus, If, Iff, Multiply, Power,
    Representor,
)
