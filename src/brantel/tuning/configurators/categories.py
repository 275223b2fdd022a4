"""Categorical values that the configurators' parameter files can hold."""
import string

# Both parameter files list a categorical domain between braces, split at
# commas, and the configurators split their lines and the command lines they
# build at blanks: a value holding one of these would reach the tuned code as
# other values than those declared. A quote is kept as part of the value by
# the Java releases of SMAC and dropped by SMAC3.
_SYNTAX_CHARACTERS = frozenset(",'{}")

# The characters of a value that SMAC3's reader of the parameter file takes.
# It drops every quote of a line before reading it, so a value with a double
# quote would reach the tuned code without it; any other character (a
# non-ASCII letter, "=", "|", "#") makes the whole file unreadable.
_SMAC_CHARACTERS = frozenset(string.ascii_letters + string.digits + "_-@.:;\\/?!$%&*+<>")

CATEGORICAL_TYPES = ("categorical", "ordinal", "bool")


def _unwritable(value):
    text = str(value)
    return any(character in _SYNTAX_CHARACTERS or character.isspace() for character in text)


def _unreadable_by_smac(value):
    return not set(str(value)) <= _SMAC_CHARACTERS


def _categorical_values(parameters):
    for name, info in parameters.items():
        if info["type"] in CATEGORICAL_TYPES:
            for value in list(info["domain"]) + [info["default"]]:
                yield name, value


def check_categorical_values(parameters):
    """Refuse, before any file is written, a categorical value (domain or
    default) of the table `parameters` (mangled name to parameter info)
    that the parameter files cannot hold."""
    for name, value in _categorical_values(parameters):
        if _unwritable(value):
            raise ValueError("Categorical parameter " + name + " has the value "
                             + repr(value) + ", which the configurator's parameter file "
                             "cannot hold (no commas, quotes, braces or blanks)")


def check_smac_categorical_values(parameters):
    """As `check_categorical_values`, for the narrower reader of SMAC."""
    check_categorical_values(parameters)
    for name, value in _categorical_values(parameters):
        if _unreadable_by_smac(value):
            raise ValueError("Categorical parameter " + name + " has the value "
                             + repr(value) + ", which SMAC's parameter file cannot hold (it reads "
                             "ASCII letters, digits and the characters " + "".join(sorted(
                                 _SMAC_CHARACTERS - set(string.ascii_letters + string.digits))) + ")")
